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
// byte-by-byte fetch would.
//
// The program is a list of commands over a current point in font units:
// absolute and relative points, runs of relative points, cubic curves,
// end of contour and end of glyph.  Every point is scaled to device pixels
// as it is made.  A curve is flattened into a number of points that grows
// with the square root of its largest second difference, each found by an
// integer de Casteljau construction that keeps quotients and remainders
// apart so that rounding does not pile up.
//
// Device points are held inside the bitmap: a point that a broken program
// puts beyond it is moved to the nearest edge.

#include <array>

#include "fontdrv.h"
#include "internals.h"
#include "keys.h"

namespace qv {

GlyphStream glyph_stream;
OutlineDecoder outline;
OutlineScale outline_scale;

namespace {

constexpr int key17_size = 17;
constexpr int key19_size = 19;

constexpr int cmd_absolute = 0;
constexpr int cmd_relative = 1;
constexpr int cmd_run = 2;
constexpr int cmd_curve = 3;
constexpr int cmd_end_contour = 254;
constexpr int cmd_end_glyph = 255;

// Upper bound of the square-root iteration; it settles in far fewer
// rounds for every bend a bitmap of at most 32767 pixels can have.
constexpr int max_root_rounds = 64;

inline int fetch_file_byte() {
    int c = font_state.stream.get();
    if (c < 0) render_fail(fontdrv_result::io);
    // The budget is checked before it is decreased, so that even the most
    // negative length of a broken offset table cannot overflow.
    if (glyph_stream.budget <= 0) render_fail(fontdrv_result::glyph_overrun);
    --glyph_stream.budget;
    return c;
}

}  // namespace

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
    g.pos17 = glyph % key17_size;
    g.pos19 = glyph % key19_size;
}

namespace {

// Tops up the bit register from the glyph's bytes, never beyond them.
inline void refill_bits() {
    GlyphStream& g = glyph_stream;
    while (g.bit_count <= 56 && g.budget > 0 && !g.file_ended) {
        int c = font_state.stream.get();
        if (c < 0) {
            g.file_ended = true;
            break;
        }
        --g.budget;
        g.bits |= static_cast<uint64_t>(c) << (56 - g.bit_count);
        g.bit_count += 8;
    }
}

// A code needs a bit beyond the bytes fetched: the fetch of the next byte
// fails, with 1 when the file has ended, otherwise with 256.
[[noreturn]] void bits_exhausted() {
    if (!glyph_stream.file_ended) fetch_file_byte();
    render_fail(fontdrv_result::io);
}

inline void consume_bits(int n) {
    GlyphStream& g = glyph_stream;
    g.bits <<= n;
    g.bit_count -= n;
}

// A code longer than the lookup: bit by bit from the root.  Every step
// consumes one bit, so a tree whose next fields loop still ends when the
// glyph's bytes run out.
[[gnu::noinline]] int decode_long_code() {
    GlyphStream& g = glyph_stream;
    const FontState& f = font_state;
    int node = 1;
    for (;;) {
        if (g.bit_count == 0) {
            refill_bits();
            if (g.bit_count == 0) bits_exhausted();
        }
        int bit = static_cast<int>(g.bits >> 63);
        consume_bits(1);
        const HuffNode h = node <= f.node_count ? f.nodes[node] : HuffNode{};
        int next = bit ? h.next1 : h.next0;
        if (next == 0) return bit ? h.value1 : h.value0;
        node = next;
    }
}

}  // namespace

namespace {

// The body of next_glyph_byte, inlined into the outline decoder.
[[gnu::always_inline]] inline int glyph_byte() {
    GlyphStream& g = glyph_stream;
    if (font_state.type == 3) {
        if (g.bit_count < huff_lookup_bits) refill_bits();
        unsigned entry = font_state.huff_table[static_cast<size_t>(g.bits >> (64 - huff_lookup_bits))];
        if (entry & huff_leaf) {
            int length = static_cast<int>((entry >> 8) & 0xF);
            if (length <= g.bit_count) {
                consume_bits(length);
                return static_cast<int>(entry & 0xFF);
            }
            // The code's bits are not all there: the glyph ends inside it.
            consume_bits(g.bit_count);
            bits_exhausted();
        }
        return decode_long_code();
    }
    int b = fetch_file_byte();
    int p = ((key17[g.pos17] ^ key19[g.pos19] ^ (b - g.pos19)) + g.pos17) & 0xFF;
    g.pos17 = g.pos17 == 0 ? key17_size - 1 : g.pos17 - 1;
    g.pos19 = g.pos19 == key19_size - 1 ? 0 : g.pos19 + 1;
    return p;
}

}  // namespace

int next_glyph_byte() { return glyph_byte(); }

int32_t curve_steps(int32_t m) {
    int32_t a = 3 * m + 1;
    if (a <= 3) return 1;
    int32_t v = a / 2;
    int32_t s = (v + 1) / 2;
    for (int round = 0; round < max_root_rounds; ++round) {
        int32_t t = (s + v / s + 1) / 2;
        if (t == s) break;
        s = t;
    }
    return s + 1;
}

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

namespace {
// ceil(2^36 / n) for every step count with a fast division, made once at
// compile time so that a curve's set-up divides nothing.
constexpr auto curve_reciprocals = [] {
    std::array<uint64_t, max_fast_curve_steps + 1> table{};
    for (uint64_t n = 1; n < table.size(); ++n) table[n] = ((uint64_t{1} << 36) + n - 1) / n;
    return table;
}();
}  // namespace

CurveDivider::CurveDivider(int32_t steps) : n(steps) {
    if (steps >= 1 && steps <= max_fast_curve_steps) reciprocal = curve_reciprocals[static_cast<size_t>(steps)];
}

namespace {

constexpr int reciprocal_shift = 36;

// x / n for 0 <= x < 2^25.
inline int32_t divide_unsigned(int32_t x, uint64_t reciprocal) {
    return static_cast<int32_t>((static_cast<uint64_t>(x) * reciprocal) >> reciprocal_shift);
}
// x / n truncated toward zero, for |x| < 2^25.
inline int32_t divide(int32_t x, uint64_t reciprocal) {
    uint64_t magnitude = static_cast<uint64_t>(x < 0 ? -static_cast<int64_t>(x) : x);
    auto q = static_cast<int32_t>((magnitude * reciprocal) >> reciprocal_shift);
    return x < 0 ? -q : q;
}

// bezier_point's construction.  The sums s of the first level are never
// negative, and every remainder lies in -h..n-1-h, so a level's first term
// is at least -h and the numerators T + h are never negative either: only
// the first terms need the signed division.
inline int32_t bezier_fast(const int32_t p[4], int32_t k, int32_t m, int32_t n, int32_t h, uint64_t rec) {
    int32_t s0 = m * p[0] + k * p[1];
    int32_t s1 = m * p[1] + k * p[2];
    int32_t s2 = m * p[2] + k * p[3];
    int32_t q0 = divide_unsigned(s0 + h, rec), q1 = divide_unsigned(s1 + h, rec), q2 = divide_unsigned(s2 + h, rec);
    int32_t r0 = s0 - q0 * n, r1 = s1 - q1 * n, r2 = s2 - q2 * n;
    int32_t t0 = divide(m * r0 + k * r1 + h, rec) + m * q0 + k * q1;
    int32_t t1 = divide(m * r1 + k * r2 + h, rec) + m * q1 + k * q2;
    q0 = divide_unsigned(t0 + h, rec);
    q1 = divide_unsigned(t1 + h, rec);
    r0 = t0 - q0 * n;
    r1 = t1 - q1 * n;
    int32_t t = divide(m * r0 + k * r1 + h, rec) + m * q0 + k * q1;
    return divide_unsigned(t + h, rec);
}

}  // namespace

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
    x = bezier_fast(cx, k, m, n, h, d.reciprocal);
    y = bezier_fast(cy, k, m, n, h, d.reciprocal);
}

namespace {

inline int32_t clamp_to(int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// Places a scaled point into (col, row), exchanging the axes when asked,
// and keeps it inside the bitmap.
inline void emit_point(int32_t px, int32_t py) {
    const OutlineScale& sc = outline_scale;
    int32_t c = sc.transpose ? py : px;
    int32_t r = sc.transpose ? px : py;
    outline.col = clamp_to(c, sc.max_col);
    outline.row = clamp_to(r, sc.max_row);
}

// Adds one wrapped delta to a coordinate.  After the single subtraction
// a coordinate can still be at or above its unit only in a broken
// program (a unit below 256, or a point carried over from a font with a
// larger unit); it is held at the unit, which scales to the bitmap's far
// edge, so it cannot grow and its product with the extent stays in range.
inline int32_t wrap(int32_t v, int d, int32_t unit) {
    v += d;
    if (v >= unit) {
        v -= unit;
        if (v > unit) v = unit;
    }
    return v;
}

// v / unit for 0 <= v < 2^31 through the unit's reciprocal.
inline int32_t divide_by_unit(int32_t v, uint64_t reciprocal, int32_t unit) {
    if (unit == 1) return v;
    return static_cast<int32_t>((static_cast<unsigned __int128>(reciprocal) * static_cast<uint32_t>(v)) >> 64);
}

// Applies a delta pair and scales the new current point.
inline void apply_pair(int dx, int dy) {
    OutlineDecoder& o = outline;
    const FontState& f = font_state;
    o.x = wrap(o.x, dx, f.x_unit);
    o.y = wrap(o.y, dy, f.y_unit);
    o.sx = divide_by_unit(o.x * outline_scale.x_extent, f.x_reciprocal, f.x_unit);
    o.sy = divide_by_unit(o.y * outline_scale.y_extent, f.y_reciprocal, f.y_unit);
}

inline void read_and_apply_pair() {
    int dx = glyph_byte();
    int dy = glyph_byte();
    apply_pair(dx, dy);
}

inline int32_t abs32(int32_t v) { return v < 0 ? -v : v; }

void start_curve() {
    OutlineDecoder& o = outline;
    o.cx[0] = o.sx;
    o.cy[0] = o.sy;
    for (int i = 1; i <= 3; ++i) {
        read_and_apply_pair();
        o.cx[i] = o.sx;
        o.cy[i] = o.sy;
    }
    int32_t m = abs32(o.cx[0] - 2 * o.cx[1] + o.cx[2]);
    int32_t d = abs32(o.cx[1] - 2 * o.cx[2] + o.cx[3]);
    if (d > m) m = d;
    d = abs32(o.cy[0] - 2 * o.cy[1] + o.cy[2]);
    if (d > m) m = d;
    d = abs32(o.cy[1] - 2 * o.cy[2] + o.cy[3]);
    if (d > m) m = d;
    o.steps = curve_steps(m);
    o.divider = CurveDivider(o.steps);
    o.step = 1;
    o.in_curve = true;
}

int curve_point() {
    OutlineDecoder& o = outline;
    int32_t k = o.step;
    int32_t px, py;
    bezier_points(o.cx, o.cy, k, o.divider, px, py);
    emit_point(px, py);
    o.step = k + 1;
    if (o.step > o.steps) o.in_curve = false;
    return 0;
}

}  // namespace

int next_outline_point() {
    OutlineDecoder& o = outline;
    if (o.in_run) {
        int dx = glyph_byte();
        int dy = glyph_byte();
        if (dx != 0 || dy != 0) {
            apply_pair(dx, dy);
            emit_point(o.sx, o.sy);
            return 0;
        }
        o.in_run = false;
    } else if (o.in_curve) {
        return curve_point();
    }
    for (;;) {
        int command = glyph_byte();
        switch (command) {
        case cmd_absolute:
            o.x = 0;
            o.y = 0;
            [[fallthrough]];
        case cmd_relative:
            read_and_apply_pair();
            emit_point(o.sx, o.sy);
            return 0;
        case cmd_run: {
            int dx = glyph_byte();
            int dy = glyph_byte();
            if (dx != 0 || dy != 0) {
                o.in_run = true;
                apply_pair(dx, dy);
                emit_point(o.sx, o.sy);
                return 0;
            }
            // An empty run: the next command follows in the same call.
            break;
        }
        case cmd_curve:
            start_curve();
            return curve_point();
        case cmd_end_contour:
            return 1;
        case cmd_end_glyph:
            return -1;
        default:
            render_fail(fontdrv_result::bad_outline);
        }
    }
}

}  // namespace qv
