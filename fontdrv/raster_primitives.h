// The raster primitives: the bitmap and crossing buffer of a render
// (render_state), the pixels of runs and sloped edges, the crossings each
// row records, and the even-odd fill between them (fill_rows).  Raster
// holds render_state's buffers in a local record for the walk, so that its
// stores into the bitmap and the crossing buffer cannot alias the record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fontdrv.h"
#include "open_font.h"

namespace qv {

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
