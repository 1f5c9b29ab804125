// Glyph programs read into contours in font units.
//
// Commands: 0 absolute point (from the origin), 1 relative point, 2 a run
// of relative points up to the pair (0, 0), 3 a cubic curve of three
// relative pairs (two controls and the end), 254 end of contour, 255 end
// of glyph.  A delta is added to a coordinate and the unit subtracted once
// when the sum reaches it; a broken program that still lands beyond the
// unit is held at the unit, as the renderer holds it at the bitmap's edge.

#include "glyph_outline.h"

#include "fontdrv.h"
#include "glyph_stream.h"
#include "open_font.h"
#include "outline_decoder.h"

namespace qv {

namespace {

// The current point, kept from one glyph to the next.
OutlinePoint current;
// Room for the pieces of a contour made at once: most contours of a
// hanzi have fewer.
constexpr size_t contour_room = 64;

// The piece lists of the contours of earlier glyphs, kept with their room
// so that reading glyph after glyph allocates nothing once warm.
std::vector<std::vector<OutlineSegment>> spare_pieces;

void recycle(std::vector<OutlineContour>& contours) {
    for (OutlineContour& c : contours) {
        c.segments.clear();
        spare_pieces.push_back(std::move(c.segments));
    }
    contours.clear();
}

// An empty contour, with room for its pieces.
void fresh(OutlineContour& c) {
    c.start = OutlinePoint{};
    if (!spare_pieces.empty()) {
        c.segments = std::move(spare_pieces.back());
        spare_pieces.pop_back();
    } else {
        c.segments = std::vector<OutlineSegment>();
        c.segments.reserve(contour_room);
    }
}

// The glyph's bytes are read as a render reads them, through a local copy
// of the byte stream's state (GlyphBytes), stored back at the end.
// Coded (Huffman) and scrambled programs each get a reader of their own,
// so that no byte asks which it is.
template <bool coded>
struct ProgramReader {
    int32_t x_unit;
    int32_t y_unit;
    OutlinePoint p;
    GlyphBytes bytes;

    [[gnu::always_inline]] int byte() {
        if constexpr (coded)
            return bytes.coded_byte();
        else
            return bytes.scrambled_byte();
    }
    // Reads one delta pair and moves the current point by it; false for
    // the pair (0, 0).
    [[gnu::always_inline]] bool step() {
        const int dx = byte();
        const int dy = byte();
        p.x = outline_detail::wrap(p.x, dx, x_unit);
        p.y = outline_detail::wrap(p.y, dy, y_unit);
        return dx != 0 || dy != 0;
    }
};

void add_point(OutlineContour& c, bool& open, const OutlinePoint& p) {
    if (!open) {
        c.start = p;
        open = true;
        return;
    }
    c.segments.push_back(OutlineSegment{false, {}, {}, p});
}

// Reads the glyph's commands into out until its end; a broken program
// throws RenderFailure.
template <bool coded>
void read_program(ProgramReader<coded>& r, GlyphOutline& out) {
    using namespace outline_detail;
    OutlineContour contour;
    fresh(contour);
    bool open = false;  // the contour has its first point
    for (;;) {
        const int command = r.byte();
        switch (command) {
        case cmd_absolute:
            r.p = OutlinePoint{};
            r.step();
            add_point(contour, open, r.p);
            break;
        case cmd_relative:
            r.step();
            add_point(contour, open, r.p);
            break;
        case cmd_run:
            while (r.step()) add_point(contour, open, r.p);
            break;
        case cmd_curve: {
            // A contour that begins with a curve begins where the curve
            // does.
            if (!open) add_point(contour, open, r.p);
            OutlineSegment s;
            s.curve = true;
            r.step();
            s.c1 = r.p;
            r.step();
            s.c2 = r.p;
            r.step();
            s.to = r.p;
            contour.segments.push_back(s);
            break;
        }
        case cmd_end_contour:
            if (open) {
                out.contours.push_back(std::move(contour));
                fresh(contour);
            } else {
                contour.segments.clear();
            }
            open = false;
            break;
        case cmd_end_glyph:
            contour.segments.clear();
            spare_pieces.push_back(std::move(contour.segments));
            // A glyph that ends inside a contour is broken, as for the
            // renderer.
            if (open) render_fail(fontdrv_result::bad_outline);
            return;
        default:
            render_fail(fontdrv_result::bad_outline);
        }
    }
}

template <bool coded>
int32_t read_glyph(int32_t glyph, GlyphOutline& out) {
    using namespace outline_detail;
    const FontState& f = font_state;
    ProgramReader<coded> r{f.x_unit, f.y_unit, current, {}};
    bool loaded = false;
    try {
        start_glyph(glyph);
        reset_glyph_decoding(glyph);
        r.bytes.load(!coded);
        loaded = true;
        read_program(r, out);
        r.bytes.store();
        current = r.p;
        return fontdrv_result::ok;
    } catch (const RenderFailure& failure) {
        if (loaded) r.bytes.store();
        current = r.p;
        recycle(out.contours);
        return failure.code;
    }
}

}  // namespace

int32_t fontdrv_outline(int32_t glyph, GlyphOutline& out) {
    recycle(out.contours);
    const FontState& f = font_state;
    if (!f.open) return fontdrv_result::no_font;
    if (glyph < 0 || glyph >= f.glyph_count) return fontdrv_result::bad_glyph;
    out.x_unit = f.x_unit;
    out.y_unit = f.y_unit;
    return f.type == 3 ? read_glyph<true>(glyph, out) : read_glyph<false>(glyph, out);
}

void reset_glyph_outline() { current = OutlinePoint{}; }

}  // namespace qv
