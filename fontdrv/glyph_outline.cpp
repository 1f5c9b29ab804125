// Glyph programs read into contours in font units.
//
// Commands: 0 absolute point (from the origin), 1 relative point, 2 a run
// of relative points up to the pair (0, 0), 3 a cubic curve of three
// relative pairs (two controls and the end), 254 end of contour, 255 end
// of glyph.  A delta is added to a coordinate and the unit subtracted once
// when the sum reaches it; a broken program that still lands beyond the
// unit is held at the unit, as the renderer holds it at the bitmap's edge.

#include "glyph_outline.h"

#include <algorithm>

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
// so that reading glyph after glyph allocates nothing once warm; each
// thread that makes contours has its own.
thread_local std::vector<std::vector<OutlineSegment>> spare_pieces;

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

// The sources of a program's bytes.  The open font's are read as a render
// reads them, through a local copy of the byte stream's state
// (GlyphBytes), stored back at the end; coded (Huffman) and scrambled
// programs each get a reader of their own, so that no byte asks which it
// is.  Each byte is also kept in the program: written through a pointer
// into room made beforehand, which the reader keeps in registers (a store
// of a byte could otherwise alias every field it keeps in memory).
struct ProgramRoom {
    uint8_t* next;
    uint8_t* end;
};
// More room behind the `used` bytes of the program.
ProgramRoom more_room(std::vector<uint8_t>& program, size_t used) {
    program.resize(2 * program.size() + 64);
    return ProgramRoom{program.data() + used, program.data() + program.size()};
}

template <bool coded>
struct FontBytes {
    GlyphBytes bytes;
    std::vector<uint8_t>* program = nullptr;
    ProgramRoom room{};
    [[gnu::always_inline]] int byte() {
        int b;
        if constexpr (coded)
            b = bytes.coded_byte();
        else
            b = bytes.scrambled_byte();
        if (room.next == room.end) [[unlikely]]
            room = more_room(*program, static_cast<size_t>(room.next - program->data()));
        *room.next++ = static_cast<uint8_t>(b);
        return b;
    }
    // Room for a glyph of `budget` file bytes, which give as many bytes
    // when scrambled and mostly fewer than twice as many when coded.  The
    // budget comes from the file's offsets, which a broken file may make
    // far larger than the file: the room grows as the bytes come.
    void begin(int32_t budget) {
        constexpr int32_t most_at_first = 1 << 14;
        const int32_t expected = budget < 0 ? 0 : std::min(budget, most_at_first);
        program->resize(static_cast<size_t>(expected) * (coded ? 2 : 1) + 16);
        room = ProgramRoom{program->data(), program->data() + program->size()};
    }
    void end() { program->resize(static_cast<size_t>(room.next - program->data())); }
};

// The bytes of a program read before; past its end the glyph ends.
struct ProgramBytes {
    const uint8_t* next;
    const uint8_t* end;
    [[gnu::always_inline]] int byte() { return next != end ? *next++ : outline_detail::cmd_end_glyph; }
};

template <class Source>
struct ProgramReader {
    int32_t x_unit;
    int32_t y_unit;
    OutlinePoint p;
    Source source;

    [[gnu::always_inline]] int byte() { return source.byte(); }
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

// Reads the glyph's commands until its end, into out's contours when
// `build` (otherwise only the current point and the rules are followed,
// and out is not touched); a broken program throws RenderFailure.
template <bool build, class Reader>
[[gnu::always_inline]] inline void read_program(Reader& r, GlyphOutline* out) {
    using namespace outline_detail;
    OutlineContour contour;
    if constexpr (build) fresh(contour);
    bool open = false;  // the contour has its first point
    const auto point = [&] {
        if constexpr (build)
            add_point(contour, open, r.p);
        else
            open = true;
    };
    for (;;) {
        const int command = r.byte();
        switch (command) {
        case cmd_absolute:
            r.p = OutlinePoint{};
            r.step();
            point();
            break;
        case cmd_relative:
            r.step();
            point();
            break;
        case cmd_run:
            while (r.step()) point();
            break;
        case cmd_curve: {
            // A contour that begins with a curve begins where the curve
            // does.
            if (!open) point();
            OutlineSegment s;
            s.curve = true;
            r.step();
            s.c1 = r.p;
            r.step();
            s.c2 = r.p;
            r.step();
            s.to = r.p;
            if constexpr (build) contour.segments.push_back(s);
            break;
        }
        case cmd_end_contour:
            if constexpr (build) {
                if (open) {
                    out->contours.push_back(std::move(contour));
                    fresh(contour);
                } else {
                    contour.segments.clear();
                }
            }
            open = false;
            break;
        case cmd_end_glyph:
            if constexpr (build) {
                contour.segments.clear();
                spare_pieces.push_back(std::move(contour.segments));
            }
            // A glyph that ends inside a contour is broken, as for the
            // renderer.
            if (open) render_fail(fontdrv_result::bad_outline);
            return;
        default:
            render_fail(fontdrv_result::bad_outline);
        }
    }
}

// Reads glyph `glyph` of the open font into `kept` as a program.
template <bool coded>
int32_t read_glyph(int32_t glyph, std::vector<uint8_t>& kept) {
    const FontState& f = font_state;
    ProgramReader<FontBytes<coded>> r{f.x_unit, f.y_unit, current, {}};
    r.source.program = &kept;
    bool loaded = false;
    try {
        start_glyph(glyph);
        reset_glyph_decoding(glyph);
        r.source.bytes.load(!coded);
        r.source.begin(glyph_stream.budget);
        loaded = true;
        read_program<false>(r, nullptr);
        r.source.bytes.store();
        r.source.end();
        current = r.p;
        return fontdrv_result::ok;
    } catch (const RenderFailure& failure) {
        if (loaded) {
            r.source.bytes.store();
            r.source.end();
        }
        current = r.p;
        return failure.code;
    }
}

}  // namespace

int32_t fontdrv_outline(int32_t glyph, GlyphOutline& out) {
    GlyphProgram program;
    const int32_t r = fontdrv_program(glyph, program);
    if (r == fontdrv_result::ok) {
        program_outline(program, out);
        return r;
    }
    recycle(out.contours);
    // A glyph of the open font that failed while it was read still gives
    // the font's units (never 0); without a font or such a glyph there
    // are none.
    if (program.x_unit != 0) {
        out.x_unit = program.x_unit;
        out.y_unit = program.y_unit;
    }
    return r;
}

int32_t fontdrv_program(int32_t glyph, GlyphProgram& out) {
    out.bytes.clear();
    const FontState& f = font_state;
    if (!f.open) return fontdrv_result::no_font;
    if (glyph < 0 || glyph >= f.glyph_count) return fontdrv_result::bad_glyph;
    out.x_unit = f.x_unit;
    out.y_unit = f.y_unit;
    out.start = current;
    return f.type == 3 ? read_glyph<true>(glyph, out.bytes) : read_glyph<false>(glyph, out.bytes);
}

void program_outline(const GlyphProgram& program, GlyphOutline& out) {
    recycle(out.contours);
    out.x_unit = program.x_unit;
    out.y_unit = program.y_unit;
    const uint8_t* bytes = program.bytes.data();
    ProgramReader<ProgramBytes> r{program.x_unit, program.y_unit, program.start,
                                  ProgramBytes{bytes, bytes + program.bytes.size()}};
    try {
        read_program<true>(r, &out);
    } catch (const RenderFailure&) {
        // Only a program cut short ends inside a contour: nothing is drawn.
        recycle(out.contours);
    }
}

void reset_glyph_outline() { current = OutlinePoint{}; }

}  // namespace qv
