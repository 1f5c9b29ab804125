// The crossing buffer of a render.
//
// The work buffer gives every row of a render an equal share of its 65520
// bytes, which leaves a tall glyph too few words per row for its crossings
// (15 crossings at 2000 rows).  A render of more rows than the work buffer
// serves well gets a buffer of its own instead, with room for
// min_crossing_words words in every row, up to the tallest glyph the
// renderer takes (32767 rows, 16 MB).

#include <memory>
#include <new>

#include "fontdrv.h"
#include "open_font.h"
#include "state.h"

namespace qv {

namespace {
std::unique_ptr<unsigned char[]> tall_crossings;
size_t tall_crossing_bytes = 0;
}  // namespace

unsigned char* crossing_buffer_for(int32_t rows, unsigned char* normal) {
    FontState& f = font_state;
    const size_t row_bytes = 2 * static_cast<size_t>(min_crossing_words);
    if (rows <= 0 || work_buffer_size / (2 * static_cast<size_t>(rows)) >= min_crossing_words) {
        f.crossing_bytes = static_cast<int32_t>(work_buffer_size);
        return normal ? normal : work_buffer.get();
    }
    const size_t bytes = static_cast<size_t>(rows) * row_bytes;
    if (bytes > tall_crossing_bytes) {
        tall_crossings.reset();
        tall_crossing_bytes = 0;
        tall_crossings.reset(new (std::nothrow) unsigned char[bytes]);
        if (!tall_crossings) return nullptr;
        tall_crossing_bytes = bytes;
    }
    f.crossing_bytes = static_cast<int32_t>(bytes);
    return tall_crossings.get();
}

void release_crossing_buffer() {
    tall_crossings.reset();
    tall_crossing_bytes = 0;
}

}  // namespace qv
