// Outlines that fill the same under the even-odd rule as under the
// non-zero rule.
//
// TrueType and CFF glyphs are drawn for the non-zero rule, and many build
// a stroke from contours that cross each other; the font driver fills
// even-odd, which leaves a hole wherever two such contours overlap.
// merge_overlaps finds the contours whose boundaries cross (another
// contour's or their own) and those that enclose them or lie among them,
// and replaces them by the boundary of the region their non-zero fill
// covers (Clipper's union), flattened into lines finely enough that no
// grid point moves (points within an eighth of a grid unit of the line
// through their neighbours are then dropped).  Every contour that lies apart from them stays as it
// is, curves and all, and a glyph without crossing contours comes back
// unchanged: there a hole is a hole however it winds (the even-odd
// reading of a few glyphs whose inner contours wind the wrong way, which
// draws them as they are meant).
#pragma once

#include "glyph_program.h"

namespace qvzfont {

// Lines stay within this fraction of the em of the curves they replace:
// a 32nd of a grid unit, far below the grid's rounding.
constexpr double merge_flatness_em = 1.0 / (32.0 * grid_unit);

// The outline (font units, y up, an em of `units_per_em`) with its
// crossing contours merged; `merged` (when given) tells whether any were.
Outline merge_overlaps(const Outline& font_units, int units_per_em, bool* merged = nullptr);

}  // namespace qvzfont
