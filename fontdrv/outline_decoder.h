// The outline decoder: a glyph program's commands (absolute and relative
// points, runs, cubic curves, end of contour, end of glyph) turned into
// device points, scaled and held inside the bitmap, curves flattened into
// steps.  outline and outline_scale are the process-wide records (the
// current point carries over from glyph to glyph); PointDecoder runs the
// decoder on local copies of them over the glyph's bytes, inline, so that
// the walk drives it with everything in registers.
#pragma once

#include <array>
#include <cstdint>

#include "fontdrv.h"
#include "glyph_stream.h"
#include "open_font.h"

namespace qv {

// Division by a curve's step count n as a multiplication by a reciprocal
// (see bezier_points).  The reciprocal ceil(2^36 / n) divides exactly
// every numerator below 2^25 in magnitude for n below 512; a render's
// curves stay far inside both bounds (control values at most 32767, at
// most 315 steps).  Other n fall back to bezier_point.
struct CurveDivider {
    int32_t n = 1;
    uint64_t reciprocal = uint64_t{1} << 36;
    CurveDivider() = default;
    explicit CurveDivider(int32_t steps);
};

struct OutlineDecoder {
    int32_t x = 0, y = 0;
    int32_t sx = 0, sy = 0;
    bool in_run = false;
    bool in_curve = false;
    int32_t steps = 0, step = 0;
    int32_t cx[4] = {0, 0, 0, 0};
    int32_t cy[4] = {0, 0, 0, 0};
    CurveDivider divider;
    int32_t col = 0, row = 0;
};
extern OutlineDecoder outline;

// The scale of the render in progress.
struct OutlineScale {
    int32_t x_extent = 0;
    int32_t y_extent = 0;
    bool transpose = false;
    // Device points are kept inside 0..max_col and 0..max_row.
    int32_t max_col = 0;
    int32_t max_row = 0;
};
extern OutlineScale outline_scale;

// Next outline event: 0 a point (outline.col, outline.row), 1 end of
// contour, -1 end of glyph.
int next_outline_point();
// The number of points a curve with largest second difference m is
// flattened into.
int32_t curve_steps(int32_t m);
int32_t bezier_point(const int32_t p[4], int32_t k, int32_t n);

constexpr int32_t max_fast_curve_steps = 511;
// The construction of bezier_point for both coordinates of a curve point
// at once, with the divisions done by `d`.
void bezier_points(const int32_t cx[4], const int32_t cy[4], int32_t k, const CurveDivider& d,
                   int32_t& x, int32_t& y);

namespace outline_detail {

// ceil(2^36 / n) for every step count with a fast division, made once at
// compile time so that a curve's set-up divides nothing.
constexpr int reciprocal_shift = 36;
inline constexpr auto curve_reciprocals = [] {
    std::array<uint64_t, max_fast_curve_steps + 1> table{};
    for (uint64_t n = 1; n < table.size(); ++n) table[n] = ((uint64_t{1} << reciprocal_shift) + n - 1) / n;
    return table;
}();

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
[[gnu::always_inline]] inline int32_t bezier_fast(const int32_t p[4], int32_t k, int32_t m, int32_t n, int32_t h,
                                                 uint64_t rec) {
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

// bezier_fast for a step count and step known at compile time, where the
// compiler turns every division into a multiplication and every product
// into a shift or two; the numerators that are never negative are divided
// as unsigned numbers.
template <int32_t n, int32_t k>
[[gnu::always_inline]] inline int32_t bezier_steps(const int32_t p[4]) {
    constexpr int32_t h = (n + 1) / 2;
    constexpr int32_t m = n - k;
    const auto divide_up = [](int32_t x) { return static_cast<int32_t>(static_cast<uint32_t>(x) / n); };
    int32_t s0 = m * p[0] + k * p[1];
    int32_t s1 = m * p[1] + k * p[2];
    int32_t s2 = m * p[2] + k * p[3];
    int32_t q0 = divide_up(s0 + h), q1 = divide_up(s1 + h), q2 = divide_up(s2 + h);
    int32_t r0 = s0 - q0 * n, r1 = s1 - q1 * n, r2 = s2 - q2 * n;
    int32_t t0 = (m * r0 + k * r1 + h) / n + m * q0 + k * q1;
    int32_t t1 = (m * r1 + k * r2 + h) / n + m * q1 + k * q2;
    q0 = divide_up(t0 + h);
    q1 = divide_up(t1 + h);
    r0 = t0 - q0 * n;
    r1 = t1 - q1 * n;
    int32_t t = (m * r0 + k * r1 + h) / n + m * q0 + k * q1;
    return divide_up(t + h);
}

// The two inner points of a curve of 3 steps, bezier_steps<3, 1> and
// <3, 2> of both coordinates at once: lanes x1, y1, x2, y2 of one vector.
// Control values are scaled points (0..32767), so every numerator is below
// 2^17.  The remainders lie in -2..0, so m * r + k * r' + 2 lies in -4..2,
// whose quotient by 3 toward zero is -1 below -2 and 0 otherwise: the
// value of a lane comparison.  m and k are 1 or 2, so each product is the
// value plus the value masked to the lanes where the factor is 2.
inline void bezier3_points(const int32_t cx[4], const int32_t cy[4], int32_t out[4]) {
    using v4 = int32_t __attribute__((vector_size(16)));
    using v4u = uint32_t __attribute__((vector_size(16)));
    const v4 m_is_2 = {-1, -1, 0, 0};  // k = 1, m = 2
    const v4 k_is_2 = {0, 0, -1, -1};  // k = 2, m = 1
    const v4 two = {2, 2, 2, 2};
    const v4 minus_two = {-2, -2, -2, -2};
    const v4 p0 = {cx[0], cy[0], cx[0], cy[0]};
    const v4 p1 = {cx[1], cy[1], cx[1], cy[1]};
    const v4 p2 = {cx[2], cy[2], cx[2], cy[2]};
    const v4 p3 = {cx[3], cy[3], cx[3], cy[3]};
    const auto mk = [&](v4 a, v4 b) { return a + (a & m_is_2) + b + (b & k_is_2); };
    const auto third = [](v4 x) { return reinterpret_cast<v4>(reinterpret_cast<v4u>(x) / 3u); };
    const auto small_third = [&](v4 x) { return reinterpret_cast<v4>(x < minus_two); };
    const v4 s0 = mk(p0, p1), s1 = mk(p1, p2), s2 = mk(p2, p3);
    v4 q0 = third(s0 + two), q1 = third(s1 + two);
    const v4 q2 = third(s2 + two);
    v4 r0 = s0 - q0 - q0 - q0, r1 = s1 - q1 - q1 - q1;
    const v4 r2 = s2 - q2 - q2 - q2;
    const v4 t0 = small_third(mk(r0, r1) + two) + mk(q0, q1);
    const v4 t1 = small_third(mk(r1, r2) + two) + mk(q1, q2);
    q0 = third(t0 + two);
    q1 = third(t1 + two);
    r0 = t0 - q0 - q0 - q0;
    r1 = t1 - q1 - q1 - q1;
    const v4 t = small_third(mk(r0, r1) + two) + mk(q0, q1);
    const v4 result = third(t + two);
    for (int i = 0; i < 4; ++i) out[i] = result[i];
}

// curve_steps: a = 3m + 1, and for a > 3 the integer square root of a / 2
// by Heron's iteration, plus one.  The iteration settles in far fewer
// rounds than its bound for every bend a bitmap of at most 32767 pixels
// can have.
constexpr int max_root_rounds = 64;
constexpr int32_t root_steps(int32_t m) {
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
// The step counts of the bends most curves have, made at compile time, so
// that a curve's set-up divides nothing.
constexpr int32_t small_bend_limit = 1024;
inline constexpr auto small_bend_steps = [] {
    std::array<uint8_t, small_bend_limit> table{};
    for (int32_t m = 0; m < small_bend_limit; ++m) table[static_cast<size_t>(m)] = static_cast<uint8_t>(root_steps(m));
    return table;
}();
inline int32_t steps_for_bend(int32_t m) {
    return m < small_bend_limit ? small_bend_steps[static_cast<size_t>(m)] : root_steps(m);
}

inline int32_t clamp_to(int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }
inline int32_t abs32(int32_t v) { return v < 0 ? -v : v; }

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

constexpr int cmd_absolute = 0;
constexpr int cmd_relative = 1;
constexpr int cmd_run = 2;
constexpr int cmd_curve = 3;
constexpr int cmd_end_contour = 254;
constexpr int cmd_end_glyph = 255;

}  // namespace outline_detail

inline CurveDivider::CurveDivider(int32_t steps) : n(steps) {
    if (steps >= 1 && steps <= max_fast_curve_steps)
        reciprocal = outline_detail::curve_reciprocals[static_cast<size_t>(steps)];
}

// A coordinate's step through tables, for fonts whose units are at most
// scale_table_unit_limit: entry v (v = coordinate + delta, held at 2 x unit,
// where every larger v ends the same way) gives the wrapped coordinate and
// its scaled value, side by side, so that a step reads one cache line and
// the entries a glyph uses stay few lines (two arrays a fixed distance
// apart would share cache sets).  Made by scale_table_for when the unit or
// the extent changes; nothing when the unit is too large.
constexpr int32_t scale_table_unit_limit = 2048;
struct ScaleEntry {
    int32_t wrapped;
    int32_t scaled;
};
struct ScaleTable {
    int32_t unit = -1;
    int32_t extent = -1;
    ScaleEntry entry[2 * scale_table_unit_limit + 1];
};
const ScaleTable* scale_table_for(int axis, int32_t unit, int32_t extent, uint64_t reciprocal);

// The outline decoder as a render runs it: outline, outline_scale and the
// font's units in one local record over the glyph's bytes (GlyphBytes);
// `coded` selects the type-3 decoding.  next() is next_outline_point.
template <bool coded>
struct PointDecoder {
    GlyphBytes bytes;
    OutlineDecoder o;
    OutlineScale sc;
    int32_t x_unit = 0, y_unit = 0;
    uint64_t x_reciprocal = 0, y_reciprocal = 0;
    const ScaleTable* x_table = nullptr;
    const ScaleTable* y_table = nullptr;
    bool tables = false;  // both axes step through their tables
    // The inner points of the curve of 3 steps in progress (x1, y1, x2,
    // y2), once this decoder has made them.
    int32_t curve3[4] = {0, 0, 0, 0};
    bool curve3_ready = false;

    void load() {
        bytes.load(!coded);
        o = outline;
        sc = outline_scale;
        x_unit = font_state.x_unit;
        y_unit = font_state.y_unit;
        x_reciprocal = font_state.x_reciprocal;
        y_reciprocal = font_state.y_reciprocal;
        x_table = scale_table_for(0, x_unit, sc.x_extent, x_reciprocal);
        y_table = scale_table_for(1, y_unit, sc.y_extent, y_reciprocal);
        tables = x_table && y_table;
    }
    void store() {
        outline = o;
        bytes.store();
    }

    [[gnu::always_inline]] int byte() {
        if constexpr (coded)
            return bytes.coded_byte();
        else
            return bytes.scrambled_byte();
    }

    // Places a scaled point into (col, row), exchanging the axes when
    // asked, and keeps it inside the bitmap.
    [[gnu::always_inline]] void emit(int32_t px, int32_t py) {
        int32_t c = sc.transpose ? py : px;
        int32_t r = sc.transpose ? px : py;
        o.col = outline_detail::clamp_to(c, sc.max_col);
        o.row = outline_detail::clamp_to(r, sc.max_row);
    }

    // Applies a delta pair and scales the new current point.
    [[gnu::always_inline]] void apply_pair(int dx, int dy) {
        using namespace outline_detail;
        if (tables) {
            int32_t vx = o.x + dx, vy = o.y + dy;
            vx = vx < 2 * x_unit ? vx : 2 * x_unit;
            vy = vy < 2 * y_unit ? vy : 2 * y_unit;
            const ScaleEntry ex = x_table->entry[vx];
            const ScaleEntry ey = y_table->entry[vy];
            o.x = ex.wrapped;
            o.y = ey.wrapped;
            o.sx = ex.scaled;
            o.sy = ey.scaled;
            return;
        }
        o.x = wrap(o.x, dx, x_unit);
        o.y = wrap(o.y, dy, y_unit);
        o.sx = divide_by_unit(o.x * sc.x_extent, x_reciprocal, x_unit);
        o.sy = divide_by_unit(o.y * sc.y_extent, y_reciprocal, y_unit);
    }
    [[gnu::always_inline]] void read_and_apply_pair() {
        int dx = byte();
        int dy = byte();
        apply_pair(dx, dy);
    }

    [[gnu::always_inline]] void start_curve() {
        using namespace outline_detail;
        o.cx[0] = o.sx;
        o.cy[0] = o.sy;
        // The three control points, written out (a loop of three would
        // cost a mispredicted exit per curve).
        read_and_apply_pair();
        o.cx[1] = o.sx;
        o.cy[1] = o.sy;
        read_and_apply_pair();
        o.cx[2] = o.sx;
        o.cy[2] = o.sy;
        read_and_apply_pair();
        o.cx[3] = o.sx;
        o.cy[3] = o.sy;
        int32_t m = abs32(o.cx[0] - 2 * o.cx[1] + o.cx[2]);
        int32_t d = abs32(o.cx[1] - 2 * o.cx[2] + o.cx[3]);
        if (d > m) m = d;
        d = abs32(o.cy[0] - 2 * o.cy[1] + o.cy[2]);
        if (d > m) m = d;
        d = abs32(o.cy[1] - 2 * o.cy[2] + o.cy[3]);
        if (d > m) m = d;
        o.steps = steps_for_bend(m);
        o.divider = CurveDivider(o.steps);
        o.step = 1;
        o.in_curve = true;
    }

    [[gnu::always_inline]] int curve_point() {
        using namespace outline_detail;
        const int32_t k = o.step;
        const int32_t n = o.steps;
        if (k == n) {
            emit(o.cx[3], o.cy[3]);
            o.in_curve = false;
        } else if (n == 3) {
            // Most curves of a glyph at text sizes: both inner points made
            // at the first, the second taken from them (or made again by
            // a decoder that did not see the first).
            if (k == 1 || !curve3_ready) {
                bezier3_points(o.cx, o.cy, curve3);
                curve3_ready = true;
            }
            if (k == 1)
                emit(curve3[0], curve3[1]);
            else
                emit(curve3[2], curve3[3]);
        } else if (n == 4) {
            if (k == 1)
                emit(bezier_steps<4, 1>(o.cx), bezier_steps<4, 1>(o.cy));
            else if (k == 2)
                emit(bezier_steps<4, 2>(o.cx), bezier_steps<4, 2>(o.cy));
            else
                emit(bezier_steps<4, 3>(o.cx), bezier_steps<4, 3>(o.cy));
        } else if (n <= max_fast_curve_steps) {
            const int32_t h = (n + 1) / 2;
            const int32_t m = n - k;
            emit(bezier_fast(o.cx, k, m, n, h, o.divider.reciprocal),
                 bezier_fast(o.cy, k, m, n, h, o.divider.reciprocal));
        } else {
            // Copies, so that the decoder's own arrays never have their
            // address taken.
            const int32_t px[4] = {o.cx[0], o.cx[1], o.cx[2], o.cx[3]};
            const int32_t py[4] = {o.cy[0], o.cy[1], o.cy[2], o.cy[3]};
            emit(bezier_point(px, k, n), bezier_point(py, k, n));
        }
        o.step = k + 1;
        return 0;
    }

    [[gnu::always_inline]] int next() {
        using namespace outline_detail;
        if (o.in_run) {
            int dx = byte();
            int dy = byte();
            if (dx != 0 || dy != 0) {
                apply_pair(dx, dy);
                emit(o.sx, o.sy);
                return 0;
            }
            o.in_run = false;
        } else if (o.in_curve) {
            return curve_point();
        }
        for (;;) {
            switch (byte()) {
            case cmd_absolute:
                o.x = 0;
                o.y = 0;
                [[fallthrough]];
            case cmd_relative:
                read_and_apply_pair();
                emit(o.sx, o.sy);
                return 0;
            case cmd_run: {
                int dx = byte();
                int dy = byte();
                if (dx != 0 || dy != 0) {
                    o.in_run = true;
                    apply_pair(dx, dy);
                    emit(o.sx, o.sy);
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
};

}  // namespace qv
