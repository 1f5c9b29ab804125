// libFuzzer target: the bytes are an outline font file.  The driver opens
// it and renders its first glyphs at a few sizes, both axis orders, with a
// full and with a small crossing buffer.  Every buffer has exactly the size
// the driver may touch, so the sanitizers see any stray access.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "fontdrv.h"
#include "input_file.h"

namespace {

const char* const input = "fontdrv.font";

const std::string& font_path() { return qvfuzz::input_path(input); }

struct Size {
    int32_t x_extent, y_extent, flags;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!qvfuzz::write_input(input, data, size)) return 0;
    // One byte past the header picks an extra size, so odd shapes get
    // rendered too.
    uint8_t pick = size > 12 ? data[size - 1] : 0;
    const Size sizes[] = {{24, 24, 0}, {40, 17, 1}, {83, 83, 6}, {1 + pick % 61, 1 + pick / 4, pick & 1}};

    for (int32_t crossing_bytes : {65520, 700}) {
        qv::reset_fontdrv();
        auto offsets = std::make_unique<uint32_t[]>(qv::offset_index_capacity);
        auto crossings = std::make_unique<unsigned char[]>(static_cast<size_t>(crossing_bytes));
        if (qv::fontdrv_open(font_path(), crossing_bytes, offsets.get()) == 0) {
            for (int32_t glyph = 0; glyph < 6; ++glyph) {
                for (const Size& s : sizes) {
                    int32_t row_pixels = (s.flags & 1) ? s.y_extent : s.x_extent;
                    int32_t rows = (s.flags & 1) ? s.x_extent : s.y_extent;
                    size_t bytes = static_cast<size_t>((row_pixels + 7) / 8) * static_cast<size_t>(rows);
                    auto bitmap = std::make_unique<unsigned char[]>(bytes);
                    qv::fontdrv_render(bitmap.get(), glyph, s.x_extent, s.y_extent, s.flags, crossings.get());
                }
            }
        }
        qv::fontdrv_close();
    }
    return 0;
}
