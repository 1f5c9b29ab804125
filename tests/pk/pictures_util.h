// Page pictures against glyphs: what the picture tests need to lay a glyph
// bitmap over a page that dvipng drew and count the pixels that differ.
//
// - PagePicture: a PNG page read with libpng as 8-bit grey.
// - DvipngPixels, dvipng_positions: the pixel at which dvipng puts each
//   character's reference point, from the commands of a dvitype listing
//   with their DVI positions (qvtest::dvitype_commands); a PK glyph's
//   top-left pixel lands at that point minus (hoff, voff).
// - compare_glyph: a bitmap laid over the page at a pixel position; every
//   pixel of the glyph box must be pure black where the bitmap is black
//   and pure white elsewhere, except in boxes of other material that may
//   overlap it (masks).
// - render_direct: one glyph rendered by the font driver straight from a
//   compiled outline font file, as a PkBitmap.
// - Bitmap changes (shift, mirror) for the checks that a wrong glyph
//   would be caught.
#pragma once

#ifdef QV_PICTURES_HAVE_PNG
#include <png.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fontdrv.h"
#include "pk_decode.h"
#include "tex_tools.h"

namespace pictures {

using qvtest::DvitypeCommand;
using qvtest::PkBitmap;

// Grey levels of dvipng's pictures: the foreground black, the background
// white.  With one sample per pixel (-Q 1) a PK glyph has nothing between.
constexpr uint8_t black_level = 0;
constexpr uint8_t white_level = 255;

struct PagePicture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> grey;  // rows top down, 0 black .. 255 white

    bool on_page(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    uint8_t at(int32_t x, int32_t y) const {
        return grey[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
    int64_t ink() const {
        int64_t n = 0;
        for (uint8_t g : grey) n += g < 128;
        return n;
    }
};

// Reads a PNG of any colour type into grey levels; false with the reason
// in `error`.
inline bool load_png(const std::string& path, PagePicture& page, std::string& error) {
#ifndef QV_PICTURES_HAVE_PNG
    (void)page;
    error = path + ": built without libpng";
    return false;
#else
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = path + ": " + image.message;
        return false;
    }
    image.format = PNG_FORMAT_GRAY;
    page.width = static_cast<int32_t>(image.width);
    page.height = static_cast<int32_t>(image.height);
    page.grey.assign(PNG_IMAGE_SIZE(image), white_level);
    if (!png_image_finish_read(&image, nullptr, page.grey.data(), 0, nullptr)) {
        error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
#endif
}

// dvipng's pixels (one sample per pixel).  It counts a whole number of DVI
// units per pixel, the exact amount rounded; a position x becomes pixel
// (x + units / 2) / units, truncated.  A character advances the pixel
// position by its width so converted, and the result may stray from the
// converted DVI position by one pixel at most before it is pulled back;
// every horizontal or vertical move starts again from the converted
// position; push and pop save and restore the pixel position with the
// registers.  This was found by laying glyphs over dvipng's pictures of
// documents of random sets, moves, pushes and pops at 300 and 600 dpi (a
// drift of 0 or 2 pixels, truncated units, or moves that keep the drift
// all misplace characters there), and the picture tests confirm it for
// every character they compare.
struct DvipngPixels {
    int64_t units = 1;  // DVI units per pixel
    static constexpr int32_t max_drift = 1;

    DvipngPixels(int dpi, uint32_t num, uint32_t den, int32_t mag)
        : units(std::llround(254000.0 / dpi * static_cast<double>(den) / static_cast<double>(num) * 1000.0 /
                             static_cast<double>(mag))) {}

    int32_t pixel(int64_t x) const {
        return static_cast<int32_t>((static_cast<double>(x) + static_cast<double>(units / 2)) / static_cast<double>(units));
    }
};

// A step with the pixel position dvipng draws it at (the reference point
// of a character, the bottom-left corner of a rule), from the page origin.
struct PlacedStep {
    DvitypeCommand step;
    int32_t hh = 0, vv = 0;
};

// The characters and rules of the commands with dvipng's pixel positions.
inline std::vector<PlacedStep> dvipng_positions(const std::vector<DvitypeCommand>& commands,
                                                const DvipngPixels& px) {
    std::vector<PlacedStep> placed;
    int32_t hh = 0, vv = 0;
    std::vector<std::pair<int32_t, int32_t>> stack;
    for (const DvitypeCommand& s : commands) {
        switch (s.kind) {
        case DvitypeCommand::bop:
            hh = vv = 0;
            stack.clear();
            break;
        case DvitypeCommand::push:
            stack.push_back({hh, vv});
            break;
        case DvitypeCommand::pop:
            if (!stack.empty()) {
                std::tie(hh, vv) = stack.back();
                stack.pop_back();
            }
            break;
        case DvitypeCommand::h_move:
            hh = px.pixel(s.h_after);
            break;
        case DvitypeCommand::v_move:
            vv = px.pixel(s.v_after);
            break;
        case DvitypeCommand::set_char:
        case DvitypeCommand::put_char:
        case DvitypeCommand::set_rule:
        case DvitypeCommand::put_rule:
            placed.push_back({s, hh, vv});
            if (s.kind == DvitypeCommand::set_char || s.kind == DvitypeCommand::set_rule) {
                hh += px.pixel(s.h_after - s.h);
                const int32_t exact = px.pixel(s.h_after);
                hh = std::clamp(hh, exact - DvipngPixels::max_drift, exact + DvipngPixels::max_drift);
            }
            break;
        case DvitypeCommand::special:
        case DvitypeCommand::other:
            break;
        }
    }
    return placed;
}

// A rectangle of page pixels.
struct PixelBox {
    int32_t x0 = 0, y0 = 0, width = 0, height = 0;
    bool contains(int32_t x, int32_t y) const { return x >= x0 && y >= y0 && x < x0 + width && y < y0 + height; }
    bool overlaps(const PixelBox& o) const {
        return x0 < o.x0 + o.width && o.x0 < x0 + width && y0 < o.y0 + o.height && o.y0 < y0 + height;
    }
    PixelBox grown(int32_t by) const { return {x0 - by, y0 - by, width + 2 * by, height + 2 * by}; }
};

// The pictures' pages: room for the sample's 4in x 6in pages, with the page
// origin 1in from the top-left corner, where every driver puts it.
constexpr const char* picture_paper = "6in,8in";
constexpr int origin_inches = 1;

// The pixels a rule command inks with its bottom-left corner at pixel
// (x, y), one more all round.
inline PixelBox rule_box(const DvitypeCommand& rule, const DvipngPixels& px, int32_t x, int32_t y) {
    const int32_t rows = px.pixel(rule.rule_height) + 1, columns = px.pixel(rule.rule_width) + 1;
    return PixelBox{x, y - rows, columns, rows}.grown(1);
}

struct Comparison {
    int64_t compared = 0;  // pixels of the box that were compared
    int64_t masked = 0;    // pixels left out because another box covers them
    int64_t off_page = 0;  // pixels of the box outside the picture
    int64_t ink = 0;       // black pixels of the bitmap among the compared
    int64_t wrong = 0;     // compared pixels of the other colour, or grey
    int64_t grey = 0;      // compared pixels neither black nor white
    std::string first_wrong;
    bool exact() const { return wrong == 0 && off_page == 0; }
};

// Lays `glyph` over the page with its top-left pixel at (x0, y0).
inline Comparison compare_glyph(const PagePicture& page, const PkBitmap& glyph, int32_t x0, int32_t y0,
                                const std::vector<PixelBox>& masks = {}) {
    Comparison c;
    for (int32_t r = 0; r < glyph.height; ++r) {
        for (int32_t col = 0; col < glyph.width; ++col) {
            const int32_t x = x0 + col, y = y0 + r;
            if (!page.on_page(x, y)) {
                ++c.off_page;
                continue;
            }
            bool covered = false;
            for (const PixelBox& m : masks) covered = covered || m.contains(x, y);
            if (covered) {
                ++c.masked;
                continue;
            }
            ++c.compared;
            const bool black = glyph.get(col, r);
            const uint8_t g = page.at(x, y);
            c.ink += black;
            const bool grey = g != black_level && g != white_level;
            c.grey += grey;
            if (grey || (g == black_level) != black) {
                if (c.wrong == 0) {
                    std::ostringstream s;
                    s << "glyph pixel (" << col << ", " << r << ") at page pixel (" << x << ", " << y << ") is grey "
                      << int{g} << ", the glyph has " << (black ? "black" : "white");
                    c.first_wrong = s.str();
                }
                ++c.wrong;
            }
        }
    }
    return c;
}

// The page's pixels under a box as a picture ('*' black, '+' grey, '.'
// white), for failure messages.
inline std::string page_picture(const PagePicture& page, const PixelBox& box) {
    std::string s;
    for (int32_t y = box.y0; y < box.y0 + box.height; ++y) {
        for (int32_t x = box.x0; x < box.x0 + box.width; ++x) {
            if (!page.on_page(x, y)) {
                s += ' ';
                continue;
            }
            const uint8_t g = page.at(x, y);
            s += g == black_level ? '*' : g == white_level ? '.' : '+';
        }
        s += '\n';
    }
    return s;
}

// Pixel equality of two bitmaps (padding bits are not looked at).
inline bool same_pixels(const PkBitmap& a, const PkBitmap& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int32_t y = 0; y < a.height; ++y)
        for (int32_t x = 0; x < a.width; ++x)
            if (a.get(x, y) != b.get(x, y)) return false;
    return true;
}

inline int64_t ink_of(const PkBitmap& b) {
    int64_t n = 0;
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x) n += b.get(x, y);
    return n;
}

// The bitmap moved by (dx, dy) inside its own box; pixels moved out are
// lost, pixels moved in are white.
inline PkBitmap shifted(const PkBitmap& b, int32_t dx, int32_t dy) {
    PkBitmap s(b.width, b.height);
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x) {
            const int32_t sx = x - dx, sy = y - dy;
            if (sx >= 0 && sy >= 0 && sx < b.width && sy < b.height && b.get(sx, sy)) s.set(x, y);
        }
    return s;
}

// The bitmap mirrored left to right.
inline PkBitmap mirrored(const PkBitmap& b) {
    PkBitmap m(b.width, b.height);
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x)
            if (b.get(x, y)) m.set(b.width - 1 - x, y);
    return m;
}

// The names of a face table file ("name scale" per line), entry by entry.
inline std::vector<std::string> face_table_names(const std::string& path) {
    std::vector<std::string> names;
    std::ifstream in(path);
    std::string name, scale;
    while (in >> name >> scale) names.push_back(name);
    return names;
}

// Glyph number of a character in the outline font of its plane: the
// symbol font counts from index 0, a level-1 font (even plane) from the
// first level-1 index, a level-2 font (odd plane) from the first level-2
// index.
inline int32_t glyph_in_face(int32_t index, int plane, int32_t level1_first = 1410, int32_t level2_first = 5170) {
    if (plane == 1) return index;
    return plane % 2 ? index - level2_first : index - level1_first;
}

// Renders glyph `glyph` of the outline font file at `path` into a width x
// height bitmap with the font driver, rows along the width, as glyph
// production does.  An empty bitmap and the reason in `error` on failure.
inline PkBitmap render_direct(const std::string& path, int32_t glyph, int32_t width, int32_t height,
                              std::string& error) {
    constexpr int32_t crossing_bytes = 65520;
    constexpr int32_t rows_along_width = 6;
    std::vector<uint32_t> offsets(qv::offset_index_capacity);
    std::vector<unsigned char> crossings(crossing_bytes);
    const int32_t opened = qv::fontdrv_open(path, crossing_bytes, offsets.data());
    if (opened != 0) {
        error = "fontdrv_open(" + path + ") gave " + std::to_string(opened);
        return {};
    }
    PkBitmap b(width, height);
    const int32_t r = qv::fontdrv_render(b.bytes.data(), glyph, width, height, rows_along_width, crossings.data());
    qv::fontdrv_close();
    if (r != 0) {
        error = "fontdrv_render(glyph " + std::to_string(glyph) + " of " + path + ") gave " + std::to_string(r);
        return {};
    }
    // Only the pixels count: clear the padding bits of every row.
    PkBitmap clean(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (b.get(x, y)) clean.set(x, y);
    return clean;
}

}  // namespace pictures
