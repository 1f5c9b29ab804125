// A glyph's outline in the font's own units: the contours of its program
// as lines and cubic curves, for writers of outline fonts.  The program is
// read with the same byte stream and the same rules as a render (wrapped
// deltas, runs, curves, end of contour and glyph); nothing is scaled or
// flattened.
#pragma once

#include <cstdint>
#include <vector>

namespace qv {

struct OutlinePoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const OutlinePoint&) const = default;
};

// One piece of a contour from the point before it: a line to `to`, or a
// cubic curve through the controls c1 and c2 to `to`.
struct OutlineSegment {
    bool curve = false;
    OutlinePoint c1, c2, to;
};

// A closed contour: its first point and the pieces from there; the last
// piece's end joins the first point again.
struct OutlineContour {
    OutlinePoint start;
    std::vector<OutlineSegment> segments;
};

struct GlyphOutline {
    int32_t x_unit = 0;  // the font's coordinate ranges
    int32_t y_unit = 0;
    std::vector<OutlineContour> contours;
};

// A glyph's program as fontdrv_program reads it from the open font: its
// command bytes once descrambled or decoded, the end of the glyph last, and
// the current point it starts from.  Read on the thread that has the font
// open; turned into contours by program_outline on any thread, so that a
// writer of many glyphs can read them in order and shape them elsewhere.
struct GlyphProgram {
    int32_t x_unit = 0;
    int32_t y_unit = 0;
    OutlinePoint start;
    std::vector<uint8_t> bytes;
};

// Reads glyph `glyph` of the open font into `out`: 0, or the result code a
// render of it gives for a damaged program (1, 256, 512; 8 without a font,
// 16 for a glyph number outside the font); on a failure the bytes are
// those read before it.  The current point carries over from one call to
// the next, as it does from render to render.
int32_t fontdrv_program(int32_t glyph, GlyphProgram& out);
// The contours of a program that fontdrv_program read without failure.
// Touches no state but its arguments and the calling thread's spare room.
void program_outline(const GlyphProgram& program, GlyphOutline& out);
// The two at once: the glyph's contours, or none and the result code of a
// failure.
int32_t fontdrv_outline(int32_t glyph, GlyphOutline& out);

// Back to the state at program start.
void reset_glyph_outline();

}  // namespace qv
