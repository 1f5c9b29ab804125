// One-bit glyph bitmaps from the font driver and from FreeType, and their
// comparison.
//
// The driver renders a glyph of the open outline font into rows of packed
// bits, row 0 at the top, the most significant bit of a byte leftmost.
// FreeType renders the same character from the source font with its
// monochrome rasterizer, unhinted, into a bitmap cropped to the ink.  Two
// bitmaps are compared by intersection over union of their ink after their
// ink bounding boxes are centred on each other (taking the best of the
// shifts by up to one pixel from there, since the centres of boxes of
// different parity differ by half a pixel), so that a placement that
// differs by a pixel does not count, while a flipped, mis-scaled, unfilled
// or broken glyph does.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvzfont {

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bits;  // (width + 7) / 8 bytes per row

    Bitmap() = default;
    Bitmap(int w, int h) : width(w), height(h), bits(static_cast<size_t>(row_bytes()) * static_cast<size_t>(h), 0) {}
    int row_bytes() const { return (width + 7) / 8; }
    bool get(int col, int row) const {
        if (col < 0 || row < 0 || col >= width || row >= height) return false;
        return (bits[static_cast<size_t>(row * row_bytes() + col / 8)] & (0x80 >> (col % 8))) != 0;
    }
    void set(int col, int row) {
        if (col < 0 || row < 0 || col >= width || row >= height) return;
        bits[static_cast<size_t>(row * row_bytes() + col / 8)] |= static_cast<uint8_t>(0x80 >> (col % 8));
    }
    long ink() const;
    // Mirror images, for checks that a comparison notices them.
    Bitmap flipped_vertically() const;
    Bitmap flipped_horizontally() const;
};

// The smallest box holding every inked pixel (x1, y1 exclusive).
struct InkBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty = true;
};
InkBox ink_box(const Bitmap& b);

// Intersection over union of the two bitmaps' ink with b moved so that the
// centres of the ink boxes meet, the best within one pixel of that.  Two empty bitmaps agree fully (1); one
// empty bitmap against ink gives 0.
double aligned_iou(const Bitmap& a, const Bitmap& b);

// A bitmap made ready for many comparisons: its rows as 64-bit words
// (pixel c of a row bit c % 64 of word c / 64), its ink box and its ink.
struct PreparedBitmap {
    int width = 0, height = 0, words = 0;
    std::vector<uint64_t> bits;
    InkBox box;
    long ink = 0;
    explicit PreparedBitmap(const Bitmap& b);
    // The 64 pixels of row r from column c on (0 outside the bitmap).
    uint64_t at(int r, int c) const;
};
double aligned_iou(const PreparedBitmap& a, const PreparedBitmap& b);

// An outline font file opened in the font driver (which holds one font at
// a time, so only one DriverFont may be open).
class DriverFont {
public:
    DriverFont() = default;
    ~DriverFont();
    DriverFont(const DriverFont&) = delete;
    DriverFont& operator=(const DriverFont&) = delete;

    // Throws std::runtime_error with the driver's result code.
    void open(const std::string& path);
    void close();
    // The driver's rendering of glyph g at width x height pixels with the
    // flags glyph production uses (rows along the font's x axis); throws
    // with the result code when the render fails.
    Bitmap render(int glyph, int width, int height);
    // The same, returning the driver's result code; the bitmap is valid
    // only for 0.
    int32_t render_into(Bitmap& bitmap, int glyph);

private:
    std::unique_ptr<uint32_t[]> offsets_;
    std::unique_ptr<unsigned char[]> crossings_;
    bool open_ = false;
};

// FreeType's own monochrome rendering of source characters: unhinted by
// default, or grid-fitted by FreeType's hinter (the font's instructions,
// else its automatic hinter), as a screen shows the font at that size.
class FreeTypeGlyphs {
public:
    explicit FreeTypeGlyphs(bool hinted = false);
    ~FreeTypeGlyphs();
    FreeTypeGlyphs(const FreeTypeGlyphs&) = delete;
    FreeTypeGlyphs& operator=(const FreeTypeGlyphs&) = delete;

    void open(const std::string& path, int face_index);
    void set_pixel_size(int pixels);
    // The character's bitmap cropped to its ink, with its position: the
    // bitmap's top-left pixel is `left` pixels right of the origin and
    // `top` pixels above the baseline.  Nothing when the font lacks it.
    struct Glyph {
        Bitmap bitmap;
        int left = 0;
        int top = 0;
    };
    std::optional<Glyph> render(char32_t ch);
    // Renders without keeping the result (for timing): false when lacking.
    bool render_only(char32_t ch);

    bool hinted() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qvzfont
