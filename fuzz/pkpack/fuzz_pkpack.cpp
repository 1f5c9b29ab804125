// libFuzzer target: pkbitimage on arbitrary bitmaps, checked by decoding.
//
// Input layout:
//   bytes 0-1  width - 1 (big-endian, modulo 4096), bytes 2-3 height - 1
//              (modulo 4096); the size is then reduced until the plain
//              bitmap fits the 65520-byte work buffer
//   byte 4     how the pixels are made from the rest:
//              0  the bytes themselves, row after row, repeated as needed
//              1  runs of alternating colour, starting white: a byte b
//                 below 240 is a run of b + 1 pixels, a larger one of
//                 b - 239 whole rows; the bytes are repeated as needed
//              2  rows: each row takes one control byte; below 128 it
//                 repeats the row above, otherwise the next bytes fill it
//              3  like 0, but the padding bits after each row's last pixel
//                 are left as they come (the packer must ignore them)
//
// The raster that pkbitimage leaves in the work buffer is decoded by the
// test suite's PK decoder, which was written apart from the packer; the
// result must be the bitmap that went in, and the raster no longer than the
// plain bitmap.  Any difference is a crash.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "fatal.h"
#include "pk.h"
#include "pk_decode.h"
#include "state.h"

namespace {

constexpr int64_t plain_limit_bits = static_cast<int64_t>(qv::work_buffer_size) * 8;

struct Source {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() {
        if (size == 0) return 0;
        uint8_t b = data[at];
        at = (at + 1) % size;
        return b;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    int32_t width = 1 + ((data[0] << 8 | data[1]) % 4096);
    int32_t height = 1 + ((data[2] << 8 | data[3]) % 4096);
    const int how = data[4] % 4;
    while (static_cast<int64_t>(width) * height > plain_limit_bits) {
        if (width > height)
            width /= 2;
        else
            height /= 2;
    }
    Source src{data + 5, size - 5};

    const size_t row_bytes = (static_cast<size_t>(width) + 7) / 8;
    std::vector<uint8_t> bitmap(row_bytes * static_cast<size_t>(height), 0);
    if (how == 1) {
        int colour = 0;
        int64_t x = 0;
        const int64_t total = static_cast<int64_t>(width) * height;
        while (x < total) {
            int64_t run = total;
            if (src.size) {
                const uint8_t b = src.next();
                run = b < 240 ? b + 1 : static_cast<int64_t>(b - 239) * width;
            }
            for (int64_t i = 0; i < run && x < total; ++i, ++x)
                if (colour) {
                    int64_t y = x / width, c = x % width;
                    bitmap[static_cast<size_t>(y) * row_bytes + static_cast<size_t>(c / 8)] |=
                        static_cast<uint8_t>(0x80 >> (c % 8));
                }
            colour ^= 1;
        }
    } else if (how == 2) {
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = bitmap.data() + static_cast<size_t>(y) * row_bytes;
            if (y > 0 && src.next() < 128)
                std::memcpy(row, row - row_bytes, row_bytes);
            else
                for (size_t i = 0; i < row_bytes; ++i) row[i] = src.next();
        }
    } else {
        for (uint8_t& b : bitmap) b = src.next();
    }

    // The bitmap as the renderer makes it: no ink in the padding bits.
    std::vector<uint8_t> clean = bitmap;
    if (width % 8 != 0) {
        const uint8_t keep = static_cast<uint8_t>(0xFF << (8 - width % 8));
        for (int32_t y = 0; y < height; ++y) clean[static_cast<size_t>(y) * row_bytes + row_bytes - 1] &= keep;
    }
    const std::vector<uint8_t>& input = how == 3 ? bitmap : clean;

    qv::allocate_work_buffer();
    int32_t n = 0;
    try {
        n = qv::pkbitimage(input.data(), width, height);
    } catch (const qv::FatalError&) {
        __builtin_trap();  // every bitmap here fits the work buffer
    }
    const int64_t plain = (static_cast<int64_t>(width) * height + 7) / 8;
    if (n < 1 || n > plain) __builtin_trap();
    const int32_t dyn_f = qv::pk_dyn_f();
    if (dyn_f < 0 || dyn_f > 14 || (dyn_f == 14 && n != plain)) __builtin_trap();
    const bool black_first = qv::pk_black_first() != 0;
    if (black_first != ((input[0] & 0x80) != 0)) __builtin_trap();

    qvtest::PkBitmap decoded;
    try {
        decoded = qvtest::decode_raster(qv::work_buffer.get(), static_cast<size_t>(n), width, height, dyn_f,
                                        black_first);
    } catch (const std::runtime_error&) {
        __builtin_trap();
    }
    if (decoded.width != width || decoded.height != height || decoded.bytes != clean) __builtin_trap();
    return 0;
}
