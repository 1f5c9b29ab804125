// A test-side PK reader: parses a PK file into its preamble, its character
// packets (all three preamble forms) and its postamble, and decodes every
// raster, run-length packed or plain, back into a bitmap.  It follows the
// PK format as pktype reads it and is written independently of the
// program's packer, so a packing test can be a round trip: bitmap -> the
// program's raster -> this decoder -> the same bitmap.
//
// Any fault (a short file, an unknown opcode, a raster that needs more or
// fewer bits than the glyph has, a second repeat count in one row) throws
// std::runtime_error with the byte offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

// A glyph bitmap as the renderer makes it: rows of (width + 7) / 8 bytes,
// most significant bit first, 1 = black, padding bits 0.
struct PkBitmap {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bytes;

    PkBitmap() = default;
    PkBitmap(int32_t w, int32_t h);
    size_t row_bytes() const { return (static_cast<size_t>(width) + 7) / 8; }
    bool get(int32_t x, int32_t y) const;
    void set(int32_t x, int32_t y, bool black = true);
    const uint8_t* data() const { return bytes.data(); }
    uint8_t* row(int32_t y) { return bytes.data() + static_cast<size_t>(y) * row_bytes(); }
    bool operator==(const PkBitmap& o) const = default;
    // One line per row, '*' for black and '.' for white.
    std::string picture() const;
};

// Builds a bitmap from rows of '*' (black) and anything else (white).
PkBitmap bitmap_from_picture(const std::vector<std::string>& rows);

struct PkChar {
    size_t offset = 0;  // of the flag byte
    uint8_t flag = 0;
    int form = 0;       // 0 short, 1 extended short, 2 long
    int32_t dyn_f = 0;  // 14: plain bitmap
    bool black_first = false;
    int64_t packet_length = 0;  // as written in the pl field
    uint32_t code = 0;
    int32_t tfm = 0;
    int32_t dx = 0;  // escapement in pixels (the long form's dx / 65536)
    int32_t dy = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t hoff = 0;
    int32_t voff = 0;
    std::vector<uint8_t> raster;
    PkBitmap bitmap;
};

struct PkFile {
    uint8_t id = 0;
    std::string comment;
    uint32_t design_size = 0;
    uint32_t checksum = 0;
    int32_t hppp = 0;
    int32_t vppp = 0;
    std::vector<PkChar> chars;
    size_t post_offset = 0;  // of the post byte
    size_t trailing_no_ops = 0;
    size_t length = 0;
};

PkFile parse_pk(const std::vector<uint8_t>& bytes);
PkFile read_pk(const std::string& path);

// Decodes one raster of n bytes.
PkBitmap decode_raster(const uint8_t* raster, size_t n, int32_t width, int32_t height, int32_t dyn_f,
                       bool black_first);

// The nybbles of a raster, high nybble first.
std::vector<int> nybbles_of(const std::vector<uint8_t>& raster);

}  // namespace qvtest
