// Glyph bytes and glyph programs.
//
// A glyph's bytes are fetched one at a time through the font stream, never
// more than the glyph's length.  Types 1 and 2 store each program byte
// scrambled with two keys of 17 and 19 bytes whose positions move in
// opposite directions, so the pair of positions repeats only every 323
// bytes.  Type 3 stores the program as variable-length codes of the
// font's tree, most significant bit first, running on from byte to byte.
// They are decoded from a register of fetched bits: the first 12 bits of
// a code through a table made from the tree when the font is opened,
// longer codes bit by bit.  The register is filled ahead only from the
// glyph's own bytes, and running out of them fails exactly where a
// byte-by-byte fetch would.  A render reads the bytes in place from the
// stream's buffer (GlyphBytes in glyph_stream.h), a window at most as long
// as what is left of the glyph, and moves the stream past them afterwards;
// types 1 and 2 descramble a whole window at once, through tables of the
// 323 pairs of key positions in the order the bytes step through them.
//
// The program is a list of commands over a current point in font units:
// absolute and relative points, runs of relative points, cubic curves,
// end of contour and end of glyph.  Every point is scaled to device pixels
// as it is made.  A curve is flattened into a number of points that grows
// with the square root of its largest second difference, each found by an
// integer de Casteljau construction that keeps quotients and remainders
// apart so that rounding does not pile up; curves of 3 and 4 steps, the
// most at text sizes, do it with the step count known at compile time,
// and a curve of 3 steps makes both its inner points, x and y, at once in
// the lanes of one vector.  For units up to 2048 the wrapping and scaling
// of a coordinate is one lookup of an entry that holds both.  The decoder
// itself (PointDecoder) is inline in outline_decoder.h, so that the outline
// walk runs it on local copies of these records; next_outline_point runs
// it once over the process-wide ones.
//
// Device points are held inside the bitmap: a point that a broken program
// puts beyond it is moved to the nearest edge.

#include "fontdrv.h"
#include "glyph_stream.h"
#include "keys.h"
#include "open_font.h"
#include "outline_decoder.h"

namespace qv {

GlyphStream glyph_stream;
OutlineDecoder outline;
OutlineScale outline_scale;

void start_glyph(int32_t glyph) {
    FontState& f = font_state;
    uint64_t position;
    if (f.type == 2) {
        position = type2_records_start + static_cast<uint64_t>(glyph) * static_cast<uint64_t>(f.record_length);
        glyph_stream.budget = f.record_length;
    } else {
        position = f.offsets[glyph];
        glyph_stream.budget = static_cast<int32_t>(f.offsets[glyph + 1] - f.offsets[glyph]);
    }
    if (!f.stream.seek(position)) render_fail(fontdrv_result::io);
}

void reset_glyph_decoding(int32_t glyph) {
    GlyphStream& g = glyph_stream;
    g.bits = 0;
    g.bit_count = 0;
    g.file_ended = false;
    g.pos17 = glyph % glyph_keys::size17;
    g.pos19 = glyph % glyph_keys::size19;
}

unsigned char descrambled[font_stream_buffer];

// A plain loop over byte tables, which the compiler can run many bytes at
// a time.
void descramble_window(const ByteWindow& w, int position) {
    const glyph_keys::CycleTables& t = glyph_keys::cycle_tables;
    const auto n = static_cast<size_t>(w.end - w.start);
    const uint8_t* key = t.key + position;
    const uint8_t* p17 = t.pos17 + position;
    const uint8_t* p19 = t.pos19 + position;
    for (size_t i = 0; i < n; ++i)
        descrambled[i] = static_cast<unsigned char>((key[i] ^ static_cast<uint8_t>(w.start[i] - p19[i])) + p17[i]);
}

ScrambledByte scrambled_past_window(ByteWindow w, int j) {
    const WindowByte r = fetch_past_window(w);
    const int next = (j + 1) % glyph_keys::cycle;
    descramble_window(r.window, next);
    return ScrambledByte{r.window, next, glyph_keys::descramble(r.byte, j)};
}

void sync_window(ByteWindow& w) {
    const auto used = static_cast<size_t>(w.next - w.start);
    font_state.stream.skip_buffered(used);
    w.budget -= static_cast<int32_t>(used);
    w.start = w.next;
}

ByteWindow open_window(int32_t budget, bool file_ended) {
    size_t available = 0;
    const unsigned char* p = font_state.stream.buffered(available);
    // Never longer than the glyph's rest, nor than the descrambling buffer.
    size_t left = budget > 0 ? static_cast<size_t>(budget) : 0;
    if (left > font_stream_buffer) left = font_stream_buffer;
    ByteWindow w;
    w.start = w.next = p;
    w.end = p + (available < left ? available : left);
    w.budget = budget;
    w.file_ended = file_ended;
    return w;
}

WindowByte fetch_past_window(ByteWindow w) {
    sync_window(w);
    const int c = font_state.stream.get();
    if (c < 0) render_fail(fontdrv_result::io);
    // The budget is checked before it is decreased, so that even the most
    // negative length of a broken offset table cannot overflow.
    if (w.budget <= 0) render_fail(fontdrv_result::glyph_overrun);
    return WindowByte{open_window(w.budget - 1, w.file_ended), c};
}

WindowByte read_ahead_past_window(ByteWindow w) {
    sync_window(w);
    if (w.budget <= 0 || w.file_ended) return WindowByte{w, -1};
    const int c = font_state.stream.get();
    if (c < 0) {
        w.file_ended = true;
        return WindowByte{w, -1};
    }
    return WindowByte{open_window(w.budget - 1, w.file_ended), c};
}

void glyph_bits_exhausted(ByteWindow w) {
    if (!w.file_ended) {
        // The window is empty here: the register took every byte it had.
        fetch_past_window(w);
    }
    render_fail(fontdrv_result::io);
}

// Every step consumes one bit, so a tree whose next fields loop still
// ends when the glyph's bytes run out.
DecodedByte decode_long_code(GlyphBytes b) {
    const FontState& f = font_state;
    int node = 1;
    for (;;) {
        if (b.bit_count == 0) {
            b.refill_bits();
            if (b.bit_count == 0) glyph_bits_exhausted(b.w);
        }
        const int bit = static_cast<int>(b.bits >> 63);
        b.bits <<= 1;
        --b.bit_count;
        const HuffNode h = node <= f.node_count ? f.nodes[static_cast<size_t>(node)] : HuffNode{};
        const int next_node = bit ? h.next1 : h.next0;
        if (next_node == 0) return DecodedByte{b, bit ? h.value1 : h.value0};
        node = next_node;
    }
}

int next_glyph_byte() {
    GlyphBytes b;
    b.load(font_state.type != 3);
    int p;
    try {
        p = font_state.type == 3 ? b.coded_byte() : b.scrambled_byte();
    } catch (const RenderFailure&) {
        b.store();
        throw;
    }
    b.store();
    return p;
}

namespace {
ScaleTable scale_tables[2];
}  // namespace

const ScaleTable* scale_table_for(int axis, int32_t unit, int32_t extent, uint64_t reciprocal) {
    if (unit < 1 || unit > scale_table_unit_limit) return nullptr;
    ScaleTable& t = scale_tables[axis];
    if (t.unit != unit || t.extent != extent) {
        for (int32_t v = 0; v <= 2 * unit; ++v) {
            // The wrapped coordinate of v = x + d (wrap with d = 0 from v,
            // which is what wrap(x, d) computes), and its scaled value.
            const int32_t x = outline_detail::wrap(v, 0, unit);
            t.entry[v] = ScaleEntry{x, outline_detail::divide_by_unit(x * extent, reciprocal, unit)};
        }
        t.unit = unit;
        t.extent = extent;
    }
    return &t;
}

int32_t curve_steps(int32_t m) { return outline_detail::root_steps(m); }

int32_t bezier_point(const int32_t p[4], int32_t k, int32_t n) {
    if (k == 0) return p[0];
    if (k == n) return p[3];
    int32_t h = (n + 1) / 2;
    int32_t m = n - k;
    int32_t q[3], r[3];
    for (int i = 0; i < 3; ++i) {
        int32_t s = m * p[i] + k * p[i + 1];
        q[i] = (s + h) / n;
        r[i] = s - q[i] * n;
    }
    for (int i = 0; i < 2; ++i) {
        int32_t t = (m * r[i] + k * r[i + 1] + h) / n + m * q[i] + k * q[i + 1];
        q[i] = (t + h) / n;
        r[i] = t - q[i] * n;
    }
    int32_t t = (m * r[0] + k * r[1] + h) / n + m * q[0] + k * q[1];
    return (t + h) / n;
}

void bezier_points(const int32_t cx[4], const int32_t cy[4], int32_t k, const CurveDivider& d,
                   int32_t& x, int32_t& y) {
    int32_t n = d.n;
    if (k == 0) {
        x = cx[0];
        y = cy[0];
        return;
    }
    if (k == n) {
        x = cx[3];
        y = cy[3];
        return;
    }
    if (n > max_fast_curve_steps) {
        x = bezier_point(cx, k, n);
        y = bezier_point(cy, k, n);
        return;
    }
    int32_t h = (n + 1) / 2;
    int32_t m = n - k;
    x = outline_detail::bezier_fast(cx, k, m, n, h, d.reciprocal);
    y = outline_detail::bezier_fast(cy, k, m, n, h, d.reciprocal);
}

namespace {

template <bool coded>
int next_point_of() {
    PointDecoder<coded> d;
    d.load();
    int event;
    try {
        event = d.next();
    } catch (const RenderFailure&) {
        d.store();
        throw;
    }
    d.store();
    return event;
}

}  // namespace

int next_outline_point() { return font_state.type == 3 ? next_point_of<true>() : next_point_of<false>(); }

}  // namespace qv
