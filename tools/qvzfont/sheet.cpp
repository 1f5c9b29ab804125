/*
 * Draws glyph bitmaps into one RGB image held in memory and then writes it out through libpng.
 * write_sheet_png() derives a common cell size from the largest glyph, paints the grid lines,
 * fills the cells row by row, and only then creates the file, so an empty or oversized sheet
 * leaves no file behind. libpng's output reaches the stream through the two callbacks.
 */
#include "sheet.h"

#include <png.h>

#include <algorithm>
#include <stdexcept>

#include "streams.h"

namespace qvzfont {

namespace {

constexpr size_t png_buffer = 65536;

// Three bytes without padding, the layout of an 8-bit RGB row in libpng; the image rows are handed
// over as they are.
struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb paper{255, 255, 255};
constexpr Rgb below_baseline{226, 236, 246};
constexpr Rgb grid_line{160, 160, 160};
constexpr Rgb ink{0, 0, 0};
constexpr Rgb ink_glyph_only{220, 30, 30};
constexpr Rgb ink_reference_only{40, 80, 230};

// The stream arrives as the I/O pointer given to png_set_write_fn().
void write_to_stream(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<qv::OutputStream*>(png_get_io_ptr(png));
    out->write(data, length);
}

// Deliberately empty but present: given a null flush function, libpng falls back on its own, which
// takes the I/O pointer for a FILE*.
void flush_stream(png_structp) {}

}  // namespace

void write_sheet_png(const std::string& path, const std::vector<SheetCell>& cells, const SheetOptions& options) {
    if (cells.empty()) throw std::runtime_error("nothing to draw");
    // Starting from 1 keeps the cells visible even if all glyphs have size 0.
    int cell_w = 1, cell_h = 1;
    for (const SheetCell& c : cells) {
        cell_w = std::max(cell_w, c.glyph.width);
        cell_h = std::max(cell_h, c.glyph.height);
    }
    const int zoom = std::max(1, options.zoom);
    // Limits the columns to the number of cells and to at least 1, which also keeps the next
    // division valid. Twenty cells in 16 columns give (20 + 15) / 16 = 2 rows.
    const int columns = std::max(1, std::min(options.columns, static_cast<int>(cells.size())));
    const int rows = (static_cast<int>(cells.size()) + columns - 1) / columns;
    // A pitch covers the zoomed cell, the padding on both sides and one grid line; the extra 1 in
    // width and height is the closing line. A cell 24 wide at zoom 2 and padding 3 gives 55, and
    // 16 columns give 881.
    const int pitch_x = cell_w * zoom + 2 * options.padding + 1;
    const int pitch_y = cell_h * zoom + 2 * options.padding + 1;
    const int width = columns * pitch_x + 1;
    const int height = rows * pitch_y + 1;
    // Multiplied as long long because the product can exceed an int. At 3 bytes a pixel the limit
    // stands for 1.2 GB.
    if (static_cast<long long>(width) * height > 400LL * 1000 * 1000)
        throw std::runtime_error("the sheet would be too large; use fewer glyphs or a smaller size");

    std::vector<Rgb> image(static_cast<size_t>(width) * static_cast<size_t>(height), paper);
    auto put = [&](int x, int y, Rgb c) { image[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = c; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; x += pitch_x) put(x, y, grid_line);
    for (int y = 0; y < height; y += pitch_y)
        for (int x = 0; x < width; ++x) put(x, y, grid_line);

    for (size_t i = 0; i < cells.size(); ++i) {
        const SheetCell& cell = cells[i];
        const Bitmap& g = cell.glyph;
        // The 1 skips the grid line at the cell's left edge. Smaller glyphs sit at the top left of
        // their cell.
        int ox = static_cast<int>(i % static_cast<size_t>(columns)) * pitch_x + 1 + options.padding;
        int oy = static_cast<int>(i / static_cast<size_t>(columns)) * pitch_y + 1 + options.padding;
        // Glyph production's reference row: rows below it lie under the
        // baseline.
        int baseline_row = g.height - g.height / 5;  // the reference row sits on the baseline
        for (int r = 0; r < g.height; ++r) {
            for (int c = 0; c < g.width; ++c) {
                bool a = g.get(c, r);
                bool b = cell.has_reference && cell.reference.get(c, r);
                // At height 20 the reference row is 16, so rows 17 to 19 are tinted.
                Rgb colour = r > baseline_row ? below_baseline : paper;
                if (a && (b || !cell.has_reference)) colour = ink;
                else if (a) colour = ink_glyph_only;
                else if (b) colour = ink_reference_only;
                for (int zy = 0; zy < zoom; ++zy)
                    for (int zx = 0; zx < zoom; ++zx) put(ox + c * zoom + zx, oy + r * zoom + zy, colour);
            }
        }
    }

    qv::OutputStream out;
    if (!out.open(path, png_buffer)) throw std::runtime_error("cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng cannot start");
    }
    // libpng reports errors by jumping back here, so this has to come before the calls that write.
    // The image and the stream are built earlier, so the jump skips none of their destructors.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed while writing " + path);
    }
    png_set_write_fn(png, &out, write_to_stream, flush_stream);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(&image[static_cast<size_t>(y) * static_cast<size_t>(width)]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The sheet counts as written only once the stream has closed without error.
    if (!out.close()) throw std::runtime_error("cannot write " + path);
}

}  // namespace qvzfont
