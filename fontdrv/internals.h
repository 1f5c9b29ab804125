// The font driver's process-wide records and the steps of a render.
//
// fontdrv.h is what the rest of the program uses; this header shows the
// pieces under it (the open font, the glyph byte stream, the outline
// decoder, the raster primitives and the outline walk) so that the tests
// can drive each step on its own.  Every failure inside a render throws
// RenderFailure with the render's result code; fontdrv_render catches it.
//
// A render itself works on local copies of these records (GlyphBytes,
// PointDecoder, Raster below), loaded when it starts and stored back when
// it ends, by success or failure.  Its stores into the bitmap and the
// crossing buffer could otherwise alias every process-wide field and force
// each one to be read again after every pixel; the inline pieces here are
// what the walk and the fill are made of.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fontdrv.h"
#include "keys.h"
#include "state.h"
#include "streams.h"

namespace qv {

// Thrown anywhere inside a render; `code` becomes fontdrv_render's result.
struct RenderFailure {
    int32_t code;
};
[[noreturn]] inline void render_fail(int32_t code) { throw RenderFailure{code}; }

// ---------------------------------------------------------------------------
// The open font.

// File layout.
constexpr uint8_t font_magic = 0xFD;
constexpr size_t font_header_bytes = 12;
constexpr uint64_t type2_records_start = 16;
constexpr size_t huff_block_bytes = 4;
constexpr size_t huff_node_bytes = 4;
constexpr int max_huff_nodes = 255;
// Longest path fontdrv_open keeps.
constexpr size_t max_font_path_length = 1023;
// Largest x or y extent a render accepts: every scaled coordinate then fits
// the 16-bit crossing columns, and x * x_extent (x at most 65535) stays
// inside a signed 32-bit product.
constexpr int32_t max_render_extent = 32767;

// One node of a type-3 decoding tree.  A next field of 0 ends the code at
// this node with the matching value.
struct HuffNode {
    uint8_t value0 = 0;
    uint8_t value1 = 0;
    uint8_t next0 = 0;
    uint8_t next1 = 0;
};
static_assert(sizeof(HuffNode) == 4, "the decoder reads a node as its four bytes");

// The first huff_lookup_bits bits of a code, looked up at once from the
// root of a type-3 tree: an entry with huff_leaf set says that a code of c
// bits (c in bits 8..11, at most huff_lookup_bits) ends there with the
// value in the low byte; 0 says that the code is longer, and the walk goes
// on bit by bit from the root.
constexpr int huff_lookup_bits = 12;
constexpr uint16_t huff_leaf = 0x8000;
using HuffTable = std::array<uint16_t, size_t{1} << huff_lookup_bits>;
static_assert(huff_lookup_bits <= 15, "a code length must fit bits 8..11 of an entry");

struct FontState {
    InputStream stream;
    bool open = false;
    int type = 0;
    int32_t glyph_count = 0;
    int32_t x_unit = 0;
    int32_t y_unit = 0;
    // ceil(2^64 / unit): x / unit is the high half of x times this for every
    // 32-bit x (unused for a unit of 1).
    uint64_t x_reciprocal = 0;
    uint64_t y_reciprocal = 0;
    int32_t record_length = 0;  // type 2
    uint32_t* offsets = nullptr;  // types 1 and 3: glyph_count + 1 entries
    // Node j is nodes[j], 1..255; nodes[0] is never visited.  Nodes beyond
    // the file's node count stay zero, so a next field that points past the
    // loaded tree lands on a node whose codes end at once with value 0.
    std::array<HuffNode, max_huff_nodes + 1> nodes{};
    int node_count = 0;
    HuffTable huff_table{};
    int32_t crossing_bytes = 0;
    std::string path;
};
extern FontState font_state;

// Fills font_state.huff_table from nodes 1..node_count.  Nodes beyond the
// node count read as zeros: their codes end at once with value 0.
void build_huff_table();

// The rule for the per-document font of face 0: the input DVI name with
// its extension replaced by (or, without one, extended with) ".pz".
std::string document_font_name(std::string_view input_name);
// The path open_face_font hands to fontdrv_open for `face`.  For face 0
// this tests whether the per-document font can be opened.
std::string face_font_path(int face);

// ---------------------------------------------------------------------------
// Glyph byte stream.

struct GlyphStream {
    int32_t budget = 0;
    int pos17 = 0;
    int pos19 = 0;
    // Type 3: the bits of the glyph's file bytes that are fetched but not
    // yet decoded, the next one in the most significant place.  Bytes are
    // fetched ahead only within the glyph's length; a byte's fetch counts
    // for the failure rules only once one of its bits is needed.
    uint64_t bits = 0;
    int bit_count = 0;
    bool file_ended = false;  // the file ended inside the glyph's bytes
};
extern GlyphStream glyph_stream;

// Locates glyph g (0 <= g < glyph_count) and positions the font stream at
// its first byte; fails with 1 when the stream cannot be positioned.
void start_glyph(int32_t glyph);
// Resets the decoding state for glyph g (descrambler positions, bit mask).
void reset_glyph_decoding(int32_t glyph);
// The next program byte of the glyph.
int next_glyph_byte();

// The glyph's bytes as a render reads them: a window into the font
// stream's buffer, never longer than what is left of the glyph, read in
// place.  The stream is moved past what the window gave (sync) before it
// is read otherwise and when the render ends, so the stream position, the
// budget and every failure are those of fetching one byte at a time.
struct ByteWindow {
    const unsigned char* next = nullptr;
    const unsigned char* end = nullptr;
    const unsigned char* start = nullptr;
    int32_t budget = 0;  // glyph bytes not yet fetched, counted at `start`
    bool file_ended = false;
};
// The slow paths take and give the window by value, so that a render's
// copy never has its address taken: stores into the bitmap could
// otherwise alias it and force it back to memory after every pixel.
struct WindowByte {
    ByteWindow window;
    int byte;
};
// The window is used up: one byte through the stream, with the failure
// rules of a plain fetch (1 at the file's end, then 256 past the glyph's
// length), and a new window behind it.
WindowByte fetch_past_window(ByteWindow w);
// The same for the bit register, which reads ahead: -1 instead of a
// failure when the glyph's bytes or the file have ended.
WindowByte read_ahead_past_window(ByteWindow w);
// A code needs a bit beyond the bytes fetched: the fetch of the next byte
// fails, with 1 when the file has ended, otherwise with 256.
[[noreturn]] void glyph_bits_exhausted(ByteWindow w);
void sync_window(ByteWindow& w);
ByteWindow open_window(int32_t budget, bool file_ended);

namespace glyph_keys {
constexpr int size17 = 17;
constexpr int size19 = 19;
// The pairs of key positions, in the order a glyph's bytes step through
// them: cycle position j holds pos17 = -j mod 17 and pos19 = j mod 19, and
// the pair repeats after 323 bytes.  The tables run on past one cycle by a
// stream buffer, so that a window of bytes from any position is
// descrambled without wrapping.
constexpr int cycle = size17 * size19;
constexpr int cycle_table_size = cycle + static_cast<int>(font_stream_buffer);
struct CycleTables {
    uint8_t key[cycle_table_size];  // key17[pos17] ^ key19[pos19]
    uint8_t pos17[cycle_table_size];
    uint8_t pos19[cycle_table_size];
    uint16_t position[size17][size19];  // the cycle position of a pair
};
inline constexpr CycleTables cycle_tables = [] {
    CycleTables t{};
    for (int j = 0; j < cycle_table_size; ++j) {
        const int p17 = (size17 - j % size17) % size17;
        const int p19 = j % size19;
        t.key[j] = static_cast<uint8_t>(key17[p17] ^ key19[p19]);
        t.pos17[j] = static_cast<uint8_t>(p17);
        t.pos19[j] = static_cast<uint8_t>(p19);
        if (j < cycle) t.position[p17][p19] = static_cast<uint16_t>(j);
    }
    return t;
}();

// Program byte of file byte b at cycle position j: (key17 ^ key19 ^
// (b - pos19)) + pos17, in bytes.
inline int descramble(int b, int j) {
    const CycleTables& t = cycle_tables;
    return ((t.key[j] ^ (b - t.pos19[j])) + t.pos17[j]) & 0xFF;
}
}  // namespace glyph_keys

// Types 1 and 2 in a render: the window's bytes descrambled at once, into
// a buffer of the stream buffer's size.  Byte i of the window is the
// buffer's byte i; `position` is the cycle position of the window's first
// byte.
extern unsigned char descrambled[font_stream_buffer];
void descramble_window(const ByteWindow& w, int position);
struct ScrambledByte {
    ByteWindow window;
    int position;
    int byte;
};
// The window is used up: the next byte through the stream (fetch_past_window),
// descrambled at cycle position j, and the new window behind it.
ScrambledByte scrambled_past_window(ByteWindow w, int j);

struct GlyphBytes;
struct DecodedByte;
// A code longer than the lookup, bit by bit from the root (out of line,
// on a copy, like the window's slow paths).
DecodedByte decode_long_code(GlyphBytes b);

// glyph_stream as a render holds it.  Types 1 and 2 keep the cycle
// position of the window's first byte (see glyph_keys) instead of the two
// key positions, and read the descrambled buffer through their own
// pointer into it (`d`, up to `d_end`); the window's next byte follows
// from it when the window is left or stored.
struct GlyphBytes {
    ByteWindow w;
    int position = 0;
    uint64_t bits = 0;
    int bit_count = 0;
    const unsigned char* d = nullptr;
    const unsigned char* d_end = nullptr;

    // From glyph_stream and the font stream; opens a window (descrambled
    // for types 1 and 2).
    void load(bool scrambled) {
        const GlyphStream& g = glyph_stream;
        w = open_window(g.budget, g.file_ended);
        position = glyph_keys::cycle_tables.position[g.pos17 % glyph_keys::size17][g.pos19 % glyph_keys::size19];
        bits = g.bits;
        bit_count = g.bit_count;
        if (scrambled) {
            descramble_window(w, position);
            d = descrambled;
            d_end = descrambled + (w.end - w.start);
        }
    }
    // Syncs the stream and writes the state back to glyph_stream.
    void store() {
        if (d) w.next = w.start + (d - descrambled);
        const int j = (position + static_cast<int>(w.next - w.start)) % glyph_keys::cycle;
        sync_window(w);
        GlyphStream& g = glyph_stream;
        g.budget = w.budget;
        g.file_ended = w.file_ended;
        g.pos17 = glyph_keys::cycle_tables.pos17[j];
        g.pos19 = glyph_keys::cycle_tables.pos19[j];
        g.bits = bits;
        g.bit_count = bit_count;
    }

    // A file byte of the glyph.
    [[gnu::always_inline]] int fetch() {
        if (w.next != w.end) return *w.next++;
        const WindowByte r = fetch_past_window(w);
        w = r.window;
        return r.byte;
    }

    // Types 1 and 2: the next descrambled program byte.
    [[gnu::always_inline]] int scrambled_byte() {
        if (d != d_end) return *d++;
        w.next = w.end;
        const ScrambledByte r =
            scrambled_past_window(w, (position + static_cast<int>(w.next - w.start)) % glyph_keys::cycle);
        w = r.window;
        position = r.position;
        d = descrambled;
        d_end = descrambled + (w.end - w.start);
        return r.byte;
    }

    // Type 3: keeps at least 57 bits in the register while the glyph has
    // bytes: eight bytes at once while the window holds that many (bits
    // past the counted ones are then the bytes that follow, ORed again in
    // the same places by the next refill), else one at a time.
    [[gnu::always_inline]] void refill_bits() {
        if (w.end - w.next >= 8) {
            uint64_t word = 0;
            for (int i = 0; i < 8; ++i) word = (word << 8) | w.next[i];
            bits |= word >> bit_count;
            w.next += (63 - bit_count) >> 3;
            bit_count |= 56;
            return;
        }
        while (bit_count <= 56) {
            int c;
            if (w.next != w.end) {
                c = *w.next++;
            } else {
                const WindowByte r = read_ahead_past_window(w);
                w = r.window;
                if (r.byte < 0) return;
                c = r.byte;
            }
            bits |= static_cast<uint64_t>(c) << (56 - bit_count);
            bit_count += 8;
        }
    }

    // Type 3: the next program byte decoded through the font's tree.
    int coded_byte();
};

struct DecodedByte {
    GlyphBytes bytes;
    int value;
};

[[gnu::always_inline]] inline int GlyphBytes::coded_byte() {
    if (bit_count < huff_lookup_bits) refill_bits();
    const unsigned entry = font_state.huff_table[static_cast<size_t>(bits >> (64 - huff_lookup_bits))];
    if (entry & huff_leaf) {
        const int length = static_cast<int>((entry >> 8) & 0xF);
        if (length <= bit_count) {
            bits <<= length;
            bit_count -= length;
            return static_cast<int>(entry & 0xFF);
        }
        // The code's bits are not all there: the glyph ends inside it.
        glyph_bits_exhausted(w);
    }
    const DecodedByte r = decode_long_code(*this);
    *this = r.bytes;
    return r.value;
}

// ---------------------------------------------------------------------------
// Outline decoder.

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

// ---------------------------------------------------------------------------
// Raster.

struct RenderState {
    unsigned char* bitmap = nullptr;
    unsigned char* crossings = nullptr;
    bool transpose = false;
    int32_t row_pixels = 0;
    int32_t rows = 0;
    int32_t row_bytes = 0;
    uint32_t row_entries = 0;
    // A render of rows up to 128 pixels keeps each row's crossings as the
    // bits the fill needs (see parity_record_bytes) instead of a list.
    bool parity_rows = false;
};
extern RenderState render_state;

// A row's crossings as the fill uses them, for rows of up to two 64-bit
// words: the count word that a list would have (so that a row is full at
// the same crossing), then the two words of toggles (one bit flipped per
// crossing) and the two words of marks (one bit set per crossing).
constexpr size_t parity_record_bytes = 40;
constexpr size_t parity_toggles_at = 8;
constexpr size_t parity_marks_at = 24;
constexpr int32_t parity_row_limit = 128;  // pixels

// Sets up render_state for a bitmap of row_pixels x rows and a crossing
// buffer of crossing_bytes bytes: clears the bitmap, checks the buffer
// (64 when it has fewer than 2 bytes per row) and empties every row's
// crossing list.  Used by fontdrv_render; tests call it to drive the
// primitives directly.
void prepare_raster(unsigned char* bitmap, int32_t row_pixels, int32_t rows,
                    unsigned char* crossings, int32_t crossing_bytes);
// prepare_raster for a render: rows of up to 128 pixels get parity records
// when the crossing buffer holds one per row.
void prepare_render_raster(unsigned char* bitmap, int32_t row_pixels, int32_t rows,
                           unsigned char* crossings, int32_t crossing_bytes);

// The crossing buffer holds 16-bit words; they are moved through memcpy so
// that any buffer alignment is fine.
inline int16_t crossing_word(const unsigned char* buf, size_t index) {
    int16_t w;
    std::memcpy(&w, buf + index * 2, 2);
    return w;
}
inline void set_crossing_word(unsigned char* buf, size_t index, int16_t w) {
    std::memcpy(buf + index * 2, &w, 2);
}

void set_bit_run(int32_t row, int32_t first, int32_t count);
void add_crossing(int32_t row, int32_t column);
void trace_edge(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void walk_contours();
// Sorts every row's crossings and fills between pairs; -1 on an odd row.
void fill_rows();

namespace raster_detail {

// Sets the pixels first..last of one row, whole bytes at once.
inline void fill_span(unsigned char* line, int32_t first, int32_t last) {
    int32_t first_byte = first >> 3;
    int32_t last_byte = last >> 3;
    unsigned head = 0xFFu >> (first & 7);
    unsigned tail = (0xFF00u >> ((last & 7) + 1)) & 0xFFu;
    if (first_byte == last_byte) {
        line[first_byte] = static_cast<unsigned char>(line[first_byte] | (head & tail));
        return;
    }
    line[first_byte] = static_cast<unsigned char>(line[first_byte] | head);
    for (unsigned char *p = line + first_byte + 1, *end = line + last_byte; p < end; ++p) *p = 0xFF;
    line[last_byte] = static_cast<unsigned char>(line[last_byte] | tail);
}

// ceil(2^32 / d) for the row counts of most edges: x / d is then the high
// half of x times it, exactly for every x and d below 2^16 (a column
// distance is at most 32767).
constexpr int32_t edge_reciprocal_limit = 1024;
inline constexpr auto edge_reciprocals = [] {
    std::array<uint64_t, edge_reciprocal_limit> table{};
    for (uint64_t d = 1; d < table.size(); ++d) table[d] = ((uint64_t{1} << 32) + d - 1) / d;
    return table;
}();

}  // namespace raster_detail

// The raster primitives as a render runs them, over render_state's buffers
// held in a local record.
struct Raster {
    unsigned char* bitmap = nullptr;
    unsigned char* crossings = nullptr;
    size_t row_bytes = 0;
    uint32_t row_entries = 0;
    size_t list_bytes = 0;  // one row's share of the crossing buffer
    const unsigned char* bitmap_end = nullptr;
    bool parity = false;

    static Raster current() {
        const RenderState& rs = render_state;
        Raster r;
        r.bitmap = rs.bitmap;
        r.bitmap_end = rs.bitmap + static_cast<size_t>(rs.row_bytes) * static_cast<size_t>(rs.rows);
        r.crossings = rs.crossings;
        r.row_bytes = static_cast<size_t>(rs.row_bytes);
        r.row_entries = rs.row_entries;
        r.parity = rs.parity_rows;
        r.list_bytes = r.parity ? parity_record_bytes : static_cast<size_t>(rs.row_entries) * 2;
        return r;
    }
    unsigned char* line(int32_t row) const { return bitmap + static_cast<size_t>(row) * row_bytes; }
    unsigned char* list(int32_t row) const { return crossings + static_cast<size_t>(row) * list_bytes; }

    [[gnu::always_inline]] void set_run(int32_t row, int32_t first, int32_t count) const {
        raster_detail::fill_span(line(row), first, first + count - 1);
    }
    // Appends a column to the row's crossings at `list`.
    [[gnu::always_inline]] void push(unsigned char* list, int32_t column) const {
        const int32_t count = crossing_word(list, 0);
        if (static_cast<uint32_t>(count) + 1 >= row_entries) render_fail(fontdrv_result::crossings_full);
        set_crossing_word(list, 0, static_cast<int16_t>(count + 1));
        if (parity) {
            // The column lies inside the row (points are held there).
            const auto c = static_cast<uint32_t>(column);
            const uint64_t bit = UINT64_C(0x8000000000000000) >> (c & 63);
            const size_t word = 8 * ((c >> 6) & 1);
            uint64_t t, m;
            std::memcpy(&t, list + parity_toggles_at + word, 8);
            std::memcpy(&m, list + parity_marks_at + word, 8);
            t ^= bit;
            m |= bit;
            std::memcpy(list + parity_toggles_at + word, &t, 8);
            std::memcpy(list + parity_marks_at + word, &m, 8);
        } else {
            set_crossing_word(list, 1 + static_cast<size_t>(count), static_cast<int16_t>(column));
        }
    }
    [[gnu::always_inline]] void crossing(int32_t row, int32_t column) const { push(list(row), column); }

    // trace_edge: on each of its rows but the last, the edge sets the
    // pixels its centre line passes while it descends one row, and it
    // records a crossing on every row strictly between its ends.  The
    // column follows a Bresenham-style error term that starts at half a
    // row, so the total movement over the dy rows is exactly |dx|.
    [[gnu::always_inline]] void edge(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
        // Chosen without branches: which end comes first is anyone's guess.
        const int32_t swap = -static_cast<int32_t>(y1 < y0);  // all ones when upward
        const int32_t xs = x0 ^ ((x0 ^ x1) & swap);
        const int32_t ys = y0 ^ ((y0 ^ y1) & swap);
        const int32_t xe = x1 ^ ((x0 ^ x1) & swap);
        const int32_t ye = y1 ^ ((y0 ^ y1) & swap);
        const int32_t dy = ye - ys;
        const int32_t dx = xe - xs;
        if (dx == 0) {
            unsigned char* l = list(ys + 1);
            for (int32_t r = ys + 1; r < ye; ++r, l += list_bytes) push(l, xs);
            return;
        }
        if (dy == 0) return;  // horizontal edges belong to the walk's stretches
        const int32_t adx = dx < 0 ? -dx : dx;
        // e + |dx| = e + whole * dy + part: each row moves `whole` columns,
        // and one more whenever the carried part reaches a row.
        int32_t whole, part;
        if (dy < raster_detail::edge_reciprocal_limit) {
            whole = static_cast<int32_t>((static_cast<uint64_t>(adx) *
                                          raster_detail::edge_reciprocals[static_cast<size_t>(dy)]) >> 32);
            part = adx - whole * dy;
        } else {
            whole = adx / dy;
            part = adx % dy;
        }
        const int32_t step = dx > 0 ? 1 : -1;
        int32_t e = dy / 2;
        int32_t x = xs;
        unsigned char* ln = line(ys);
        unsigned char* l = list(ys + 1);
        if (whole == 0) {
            // A steep edge: each row sets the pixel it enters at and, when
            // the column moves, the one it moves to.
            for (int32_t r = ys;; ++r, ln += row_bytes, l += list_bytes) {
                e += part;
                const int32_t carry = e >= dy ? 1 : 0;
                e -= carry * dy;
                const int32_t xn = x + (step & -carry);
                ln[x >> 3] = static_cast<unsigned char>(ln[x >> 3] | (0x80u >> (x & 7)));
                ln[xn >> 3] = static_cast<unsigned char>(ln[xn >> 3] | (0x80u >> (xn & 7)));
                if (r + 1 == ye) break;
                push(l, xn);
                x = xn;
            }
            return;
        }
        for (int32_t r = ys;; ++r, ln += row_bytes, l += list_bytes) {
            e += part;
            const int32_t carry = e >= dy ? 1 : 0;
            e -= carry * dy;
            const int32_t xn = x + step * (whole + carry);
            short_span(ln, x < xn ? x : xn, x < xn ? xn : x);
            if (r + 1 == ye) break;
            push(l, xn);
            x = xn;
        }
    }

    // fill_span for the short runs of an edge's rows: a run within two
    // bytes is set through both at once, without a branch, unless its
    // second byte would be the bitmap's last plus one.
    [[gnu::always_inline]] void short_span(unsigned char* ln, int32_t first, int32_t last) const {
        const int32_t first_byte = first >> 3;
        const int32_t b = last - first_byte * 8;  // the run's last bit in the pair
        if (b < 16 && ln + first_byte + 1 < bitmap_end) {
            const unsigned mask = (0xFFFFu >> (first & 7)) & (0xFFFF0000u >> (b + 1));
            ln[first_byte] = static_cast<unsigned char>(ln[first_byte] | (mask >> 8));
            ln[first_byte + 1] = static_cast<unsigned char>(ln[first_byte + 1] | (mask & 0xFF));
            return;
        }
        raster_detail::fill_span(ln, first, last);
    }
};

}  // namespace qv
