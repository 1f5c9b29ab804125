// Scan conversion and fill.
//
// A render paints a glyph in two layers.  The outline walk sets the pixels
// of the outline itself (every sloped edge row by row, horizontal
// stretches, widened tips) and records, for every row, the columns where
// the outline crosses it.  Then, in every row, the pixels between the
// first and second, third and fourth, ... crossing in sorted order are
// set, both ends included (the even-odd rule).  The crossing lists live in
// the caller's crossing buffer: every row owns an equal share of 16-bit
// words, a count followed by the columns in the order they were recorded.
//
// The fill needs no sort.  A pixel lies between such a pair exactly when
// it is a crossing itself or an odd number of crossings lies to its left;
// so each crossing toggles one bit and marks one in a row of 64-bit words,
// a running parity over the toggles gives the inner pixels and the marks
// the ends, and whole words are ORed into the bitmap.  A render of rows up
// to 128 pixels records the toggles and marks themselves in place of the
// list (a parity record per row, with the list's count word), so the fill
// only ORs them in.  The edges' own pixels are set run by run, short runs
// through a byte pair at once.
//
// Everything is integer arithmetic over caller-supplied memory; a failure
// anywhere below fontdrv_render throws RenderFailure, which fontdrv_render
// turns into its result.

#include <bit>
#include <cstring>

#include "fontdrv.h"
#include "glyph_stream.h"
#include "open_font.h"
#include "outline_decoder.h"
#include "raster_primitives.h"
#include "walk.h"

namespace qv {

RenderState render_state;

namespace {
// The buffers and shape of a render, with the bitmap cleared; the caller
// prepares the crossing buffer in its own layout.
void start_raster(unsigned char* bitmap, int32_t row_pixels, int32_t rows, unsigned char* crossings) {
    RenderState& rs = render_state;
    rs.bitmap = bitmap;
    rs.crossings = crossings;
    rs.row_pixels = row_pixels;
    rs.rows = rows;
    rs.row_bytes = (row_pixels + 7) / 8;
    std::memset(bitmap, 0, static_cast<size_t>(rs.rows) * static_cast<size_t>(rs.row_bytes));
}
}  // namespace

void prepare_raster(unsigned char* bitmap, int32_t row_pixels, int32_t rows,
                    unsigned char* crossings, int32_t crossing_bytes) {
    RenderState& rs = render_state;
    start_raster(bitmap, row_pixels, rows, crossings);
    if (static_cast<int64_t>(crossing_bytes) < static_cast<int64_t>(rows) * 2)
        render_fail(fontdrv_result::crossings_full);
    rs.row_entries = static_cast<uint32_t>(crossing_bytes) / (static_cast<uint32_t>(rows) * 2);
    rs.parity_rows = false;
    for (int32_t r = 0; r < rows; ++r) set_crossing_word(crossings, static_cast<size_t>(r) * rs.row_entries, 0);
}

void prepare_render_raster(unsigned char* bitmap, int32_t row_pixels, int32_t rows,
                           unsigned char* crossings, int32_t crossing_bytes) {
    RenderState& rs = render_state;
    const size_t records = static_cast<size_t>(rows) * parity_record_bytes;
    if (row_pixels > parity_row_limit || crossing_bytes < 0 || records > static_cast<size_t>(crossing_bytes)) {
        prepare_raster(bitmap, row_pixels, rows, crossings, crossing_bytes);
        return;
    }
    start_raster(bitmap, row_pixels, rows, crossings);
    // (A buffer of 40 bytes a row has the 2 a list needs.)
    rs.row_entries = static_cast<uint32_t>(crossing_bytes) / (static_cast<uint32_t>(rows) * 2);
    rs.parity_rows = true;
    std::memset(crossings, 0, records);
}

void set_bit_run(int32_t row, int32_t first, int32_t count) { Raster::current().set_run(row, first, count); }

void add_crossing(int32_t row, int32_t column) { Raster::current().crossing(row, column); }

void trace_edge(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { Raster::current().edge(x0, y0, x1, y1); }

namespace {

// The most 64-pixel words a row can have (32767 pixels).
constexpr size_t max_row_words = (static_cast<size_t>(max_render_extent) + 63) / 64;

// The pixels of a word in row order (the first in the most significant
// bit) as the eight bytes of the bitmap hold them.
inline uint64_t word_as_bytes(uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w;
}

// Bit i (counted from the most significant) becomes the parity of bits 0
// to i: the XOR of everything to its left in row order, itself included.
inline uint64_t prefix_parity(uint64_t t) {
    t ^= t >> 1;
    t ^= t >> 2;
    t ^= t >> 4;
    t ^= t >> 8;
    t ^= t >> 16;
    t ^= t >> 32;
    return t;
}

}  // namespace

namespace {

// ORs the filled pixels of word k into the row.
// The bits past the row's last pixel are 0, so when the row ends inside
// the word the next row's bytes may be ORed with them too, as long as the
// bitmap goes on that far.
inline void or_fill_word(unsigned char* line, size_t row_bytes, size_t k, uint64_t fill,
                         const unsigned char* bitmap_end) {
    unsigned char* p = line + 8 * k;
    const size_t left = row_bytes - 8 * k;
    if (left >= 8 || bitmap_end - p >= 8) {
        uint64_t cur;
        std::memcpy(&cur, p, 8);
        cur |= word_as_bytes(fill);
        std::memcpy(p, &cur, 8);
    } else {
        for (size_t j = 0; j < left; ++j) p[j] = static_cast<unsigned char>(p[j] | (fill >> (56 - 8 * j)));
    }
}

// A crossing's column, held inside the row.  (Crossings come from points
// held inside the bitmap, so this changes nothing in a render.)
inline uint32_t crossing_column(const unsigned char* list, int32_t i, int32_t last_col) {
    return static_cast<uint32_t>(outline_detail::clamp_to(crossing_word(list, static_cast<size_t>(i)), last_col));
}

}  // namespace

// A pixel lies in one of the pairs [c1, c2], [c3, c4], ... of the sorted
// crossings exactly when it is a crossing itself or an odd number of
// crossings lies to its left.  So the fill needs no sort: each crossing
// toggles a bit and marks one, a running parity over the toggles gives
// the inner pixels, and the marks add the ends.  Rows of up to 128 pixels
// keep their two words in registers.
void fill_rows() {
    const RenderState& rs = render_state;
    const Raster raster = Raster::current();
    const int32_t rows = rs.rows;
    const int32_t last_col = rs.row_pixels - 1;
    const size_t row_bytes = raster.row_bytes;
    const size_t row_words = (row_bytes + 7) / 8;
    constexpr uint64_t first_bit = UINT64_C(0x8000000000000000);
    uint64_t toggles[max_row_words];
    uint64_t marks[max_row_words];
    unsigned char* line = raster.bitmap;
    const unsigned char* list = raster.crossings;
    if (raster.parity) {
        for (int32_t r = 0; r < rows; ++r, line += row_bytes, list += raster.list_bytes) {
            const int32_t count = crossing_word(list, 0);
            if (count == 0) continue;
            if (count & 1) render_fail(fontdrv_result::odd_crossings);
            uint64_t t0, t1, m0, m1;
            std::memcpy(&t0, list + parity_toggles_at, 8);
            std::memcpy(&t1, list + parity_toggles_at + 8, 8);
            std::memcpy(&m0, list + parity_marks_at, 8);
            std::memcpy(&m1, list + parity_marks_at + 8, 8);
            const uint64_t p0 = prefix_parity(t0);
            const uint64_t p1 = prefix_parity(t1) ^ (~(p0 & 1) + 1);
            or_fill_word(line, row_bytes, 0, p0 | m0, raster.bitmap_end);
            if (row_words == 2) or_fill_word(line, row_bytes, 1, p1 | m1, raster.bitmap_end);
        }
        return;
    }
    for (int32_t r = 0; r < rows; ++r, line += row_bytes, list += raster.list_bytes) {
        const int32_t count = crossing_word(list, 0);
        if (count == 0) continue;
        if (count & 1) render_fail(fontdrv_result::odd_crossings);
        if (row_words <= 2) {
            // A column beyond the row (which no render makes) would only
            // land in the wrong word of the two.
            uint64_t t0 = 0, t1 = 0, m0 = 0, m1 = 0;
            for (int32_t i = 1; i <= count; ++i) {
                uint16_t c;
                std::memcpy(&c, list + 2 * static_cast<size_t>(i), 2);
                const uint64_t bit = first_bit >> (c & 63);
                const uint64_t in1 = ~static_cast<uint64_t>((c >> 6) & 1) + 1;  // all ones in word 1
                t0 ^= bit & ~in1;
                m0 |= bit & ~in1;
                t1 ^= bit & in1;
                m1 |= bit & in1;
            }
            const uint64_t p0 = prefix_parity(t0);
            const uint64_t p1 = prefix_parity(t1) ^ (~(p0 & 1) + 1);
            or_fill_word(line, row_bytes, 0, p0 | m0, raster.bitmap_end);
            if (row_words == 2) or_fill_word(line, row_bytes, 1, p1 | m1, raster.bitmap_end);
            continue;
        }
        // Wider rows: only the words between the first and the last
        // crossing.
        uint32_t lo = static_cast<uint32_t>(last_col), hi = 0;
        for (int32_t i = 1; i <= count; ++i) {
            const uint32_t c = crossing_column(list, i, last_col);
            lo = c < lo ? c : lo;
            hi = c > hi ? c : hi;
        }
        const size_t first_word = lo >> 6;
        const size_t last_word = hi >> 6;
        for (size_t k = first_word; k <= last_word; ++k) toggles[k] = marks[k] = 0;
        for (int32_t i = 1; i <= count; ++i) {
            const uint32_t c = crossing_column(list, i, last_col);
            const uint64_t bit = first_bit >> (c & 63);
            toggles[c >> 6] ^= bit;
            marks[c >> 6] |= bit;
        }
        uint64_t carry = 0;  // all ones after an odd number of crossings
        for (size_t k = first_word; k <= last_word; ++k) {
            const uint64_t parity = prefix_parity(toggles[k]) ^ carry;
            carry = ~(parity & 1) + 1;
            or_fill_word(line, row_bytes, k, parity | marks[k], raster.bitmap_end);
        }
    }
}

int32_t fontdrv_render(unsigned char* bitmap, int32_t glyph, int32_t x_extent, int32_t y_extent,
                       int32_t flags, unsigned char* crossings) {
    try {
        bool transpose = (flags & 1) != 0;
        int32_t row_pixels = transpose ? y_extent : x_extent;
        int32_t rows = transpose ? x_extent : y_extent;
        render_state.transpose = transpose;
        render_state.row_pixels = row_pixels;
        render_state.rows = rows;

        const FontState& f = font_state;
        if (!f.open) return fontdrv_result::no_font;
        if (glyph < 0 || glyph >= f.glyph_count) return fontdrv_result::bad_glyph;
        if (row_pixels <= 0 || rows <= 0) return fontdrv_result::bad_size;
        if (x_extent > max_render_extent || y_extent > max_render_extent) return fontdrv_result::bad_size;

        start_glyph(glyph);
        prepare_render_raster(bitmap, row_pixels, rows, crossings, f.crossing_bytes);
        reset_glyph_decoding(glyph);
        outline_scale = OutlineScale{x_extent, y_extent, transpose, row_pixels - 1, rows - 1};
        // Only a failed render can leave a run or a curve half read.
        outline.in_run = false;
        outline.in_curve = false;

        walk_contours();
        fill_rows();
        return fontdrv_result::ok;
    } catch (const RenderFailure& failure) {
        return failure.code;
    }
}

}  // namespace qv
