// Scan conversion and fill.
//
// A render paints a glyph in two layers.  The outline walk sets the pixels
// of the outline itself (every sloped edge row by row, horizontal
// stretches, widened tips) and records, for every row, the columns where
// the outline crosses it.  Each row's crossings are then sorted and the
// pixels between the first and second, third and fourth, ... are set, both
// ends included (the even-odd rule).  The crossing lists live in the
// caller's crossing buffer: every row owns an equal share of 16-bit words,
// a count followed by the columns in the order they were recorded.
//
// Everything is integer arithmetic over caller-supplied memory; a failure
// anywhere below fontdrv_render throws RenderFailure, which fontdrv_render
// turns into its result.

#include <cstring>

#include "fontdrv.h"
#include "internals.h"

namespace qv {

RenderState render_state;

void prepare_raster(unsigned char* bitmap, int32_t row_pixels, int32_t rows,
                    unsigned char* crossings, int32_t crossing_bytes) {
    RenderState& rs = render_state;
    rs.bitmap = bitmap;
    rs.crossings = crossings;
    rs.row_pixels = row_pixels;
    rs.rows = rows;
    rs.row_bytes = (row_pixels + 7) / 8;
    std::memset(bitmap, 0, static_cast<size_t>(rs.rows) * static_cast<size_t>(rs.row_bytes));
    if (static_cast<int64_t>(crossing_bytes) < static_cast<int64_t>(rows) * 2)
        render_fail(fontdrv_result::crossings_full);
    rs.row_entries = static_cast<uint32_t>(crossing_bytes) / (static_cast<uint32_t>(rows) * 2);
    for (int32_t r = 0; r < rows; ++r) set_crossing_word(crossings, static_cast<size_t>(r) * rs.row_entries, 0);
}

void set_bit_run(int32_t row, int32_t first, int32_t count) { Raster::current().set_run(row, first, count); }

void add_crossing(int32_t row, int32_t column) { Raster::current().crossing(row, column); }

void trace_edge(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { Raster::current().edge(x0, y0, x1, y1); }

namespace {

// Puts a long row list into ascending order in place: a Shell sort with
// gaps count/2, count/4, ..., 1, each pass an insertion sort over the
// elements that gap apart.
void shell_sort_crossings(unsigned char* buf, size_t first, int32_t count) {
    for (int32_t gap = count / 2; gap > 0; gap /= 2) {
        for (int32_t i = gap; i < count; ++i) {
            int16_t v = crossing_word(buf, first + static_cast<size_t>(i));
            int32_t j = i;
            while (j >= gap) {
                int16_t w = crossing_word(buf, first + static_cast<size_t>(j - gap));
                if (w <= v) break;
                set_crossing_word(buf, first + static_cast<size_t>(j), w);
                j -= gap;
            }
            set_crossing_word(buf, first + static_cast<size_t>(j), v);
        }
    }
}

// Short lists, the common case (a few strokes cross a row), are copied out
// and sorted there: by compare-exchange networks for 4, 6 and 8 entries,
// which need no unpredictable branches, otherwise by straight insertion.
// Every method gives the same order; they differ only in speed.
constexpr int32_t local_sort_limit = 16;

inline void order(int32_t& a, int32_t& b) {
    int32_t lo = a < b ? a : b;
    int32_t hi = a < b ? b : a;
    a = lo;
    b = hi;
}

void sort_short(int32_t* v, int32_t count) {
    switch (count) {
    case 4:
        order(v[0], v[1]), order(v[2], v[3]), order(v[0], v[2]), order(v[1], v[3]), order(v[1], v[2]);
        return;
    case 6:
        order(v[0], v[5]), order(v[1], v[3]), order(v[2], v[4]);
        order(v[1], v[2]), order(v[3], v[4]);
        order(v[0], v[3]), order(v[2], v[5]);
        order(v[0], v[1]), order(v[2], v[3]), order(v[4], v[5]);
        order(v[1], v[2]), order(v[3], v[4]);
        return;
    case 8:
        order(v[0], v[2]), order(v[1], v[3]), order(v[4], v[6]), order(v[5], v[7]);
        order(v[0], v[4]), order(v[1], v[5]), order(v[2], v[6]), order(v[3], v[7]);
        order(v[0], v[1]), order(v[2], v[3]), order(v[4], v[5]), order(v[6], v[7]);
        order(v[2], v[4]), order(v[3], v[5]);
        order(v[1], v[4]), order(v[3], v[6]);
        order(v[1], v[2]), order(v[3], v[4]), order(v[5], v[6]);
        return;
    default:
        for (int32_t i = 1; i < count; ++i) {
            int32_t x = v[i];
            int32_t j = i;
            for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
            v[j] = x;
        }
    }
}

}  // namespace

void fill_rows() {
    const RenderState& rs = render_state;
    const Raster raster = Raster::current();
    const int32_t rows = rs.rows;
    unsigned char* line = raster.bitmap;
    unsigned char* list = raster.crossings;
    for (int32_t r = 0; r < rows; ++r, line += raster.row_bytes, list += raster.list_bytes) {
        const int32_t count = crossing_word(list, 0);
        if (count == 0) continue;
        if (count & 1) render_fail(fontdrv_result::odd_crossings);
        if (count <= local_sort_limit) {
            int32_t v[local_sort_limit];
            for (int32_t i = 0; i < count; ++i) v[i] = crossing_word(list, 1 + static_cast<size_t>(i));
            if (count == 2)
                order(v[0], v[1]);
            else
                sort_short(v, count);
            for (int32_t i = 0; i < count; i += 2) raster_detail::fill_span(line, v[i], v[i + 1]);
            continue;
        }
        shell_sort_crossings(list, 1, count);
        for (int32_t i = 0; i < count; i += 2) {
            int32_t a = crossing_word(list, 1 + static_cast<size_t>(i));
            int32_t b = crossing_word(list, 2 + static_cast<size_t>(i));
            raster_detail::fill_span(line, a, b);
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
        prepare_raster(bitmap, row_pixels, rows, crossings, f.crossing_bytes);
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
