// Outlines fitted to the pixel grid of one known size.
//
// The font driver truncates every point to the pixel it falls in and inks
// every pixel the outline passes through, while FreeType inks the pixels
// whose centres lie inside the outline.  So the driver draws a stem whose
// edges lie at a and b over the pixels floor(a) to floor(b), a pixel more
// than FreeType's round(a) to round(b) - 1; with both edges pulled in by
// half a pixel the two agree exactly, on every phase of the grid (but
// within half a unit of the file's 256 of a pixel centre).  A
// slanted edge passes through more pixels per row than a straight one and
// is pulled in further, by half a pixel times |nx| + |ny| of its unit
// normal (0.71 pixels at 45 degrees).  What the driver still adds (tips
// widened, strokes thinner than a pixel inked whole) differs from glyph to
// glyph, so the compiler renders each glyph with a few pulls around that
// one and keeps the one that agrees best with FreeType's sampling.
#pragma once

#include "glyph_program.h"
#include "source_font.h"

namespace qvzfont {

// The pull on a straight edge, in pixels at the fitted size.
constexpr double default_fit_inset = 0.5;

// The row boundary of the glyph box that a fitted outline's baseline lies
// on: the one nearest to where the placement puts it (em - descent below
// the top), so that the outline meets the grid in the same phase as
// FreeType's rendering, whose baseline is a pixel boundary too.
int fitted_baseline_row(const Placement& placement, int pixels);

// How far edges move in, in pixels: `x` on edges that run up and down
// (their normal along x), `y` on edges that run across.
struct Pull {
    double x = default_fit_inset;
    double y = default_fit_inset;
};

// The outline with every edge moved towards the inside by pull.x |nx| +
// pull.y |ny| of its unit normal; each point of a contour (on the curve or
// a control point) goes where the moved edges of the control polygon that
// meet there cross, at most twice the larger distance away.
Outline pull_in(const Outline& outline, Pull pull);

// An outline in font units (y up) in pixels of a glyph box of `pixels`
// rows (x right from the left edge, y down from the top).
Outline to_box_pixels(const Outline& font_units, const Placement& placement, int pixels);

// An outline in pixels of the glyph box, pulled in, in the box's grid
// space.
Outline box_to_grid(const Outline& box_pixels, int pixels, Pull pull);

}  // namespace qvzfont
