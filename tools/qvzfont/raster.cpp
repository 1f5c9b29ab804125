/*
 * Turns glyphs into one-bit bitmaps through the font driver or FreeType, and scores two bitmaps by
 * how far their ink overlaps. Scoring runs on PreparedBitmap, whose constructor packs the rows
 * into words and gathers ink box and ink count in one pass; aligned_iou() then reads shifted words
 * through at() and counts common bits with ones(). Both renderers need open() first, and
 * FreeTypeGlyphs a pixel size after that. FreeType leaves its result in the face's glyph slot,
 * which the next load overwrites, so render() copies it out.
 */
#include "raster.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <stdexcept>

#include "fontdrv.h"
#include "state.h"

namespace qvzfont {

// Glyph production's render flags: bit 0 clear, rows run along the font's
// x axis.
constexpr int32_t production_flags = 6;
// Pixels by which the comparison may move one bitmap beyond the alignment
// of the ink box centres.
constexpr int alignment_slack = 1;

// Counts whole bytes, so the padding at the end of a row has to be zero, as set() keeps it.
long Bitmap::ink() const {
    long n = 0;
    for (uint8_t b : bits) n += __builtin_popcount(b);
    return n;
}

Bitmap Bitmap::flipped_vertically() const {
    Bitmap f(width, height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            if (get(c, r)) f.set(c, height - 1 - r);
    return f;
}

// Mirrors about the real width, not the byte width: with 13 columns, column 0 goes to 12 and not
// into the padding.
Bitmap Bitmap::flipped_horizontally() const {
    Bitmap f(width, height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            if (get(c, r)) f.set(width - 1 - c, r);
    return f;
}

namespace {

// The ones of a word, without relying on a popcount instruction the
// target may lack.
inline long ones(uint64_t w) {
    // Adds up neighbouring fields in place: after this line each 2-bit field holds its own count,
    // then each 4-bit field, then each byte. The byte 0xFF becomes 0xAA, 0x44 and at last 8.
    w = w - ((w >> 1) & 0x5555555555555555ULL);
    w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    // The multiplication sums all eight byte counts into the top byte; the largest sum, 64, fits
    // there.
    return static_cast<long>((w * 0x0101010101010101ULL) >> 56);
}

// Maps a byte to its mirror image, 0xC0 to 0x03 for example. Bitmap keeps the leftmost pixel in
// the top bit, PreparedBitmap in the lowest, so each byte has to be turned round when packed. The
// table is built on the first call.
const std::array<uint8_t, 256>& reversed_bytes() {
    static const auto table = [] {
        std::array<uint8_t, 256> t{};
        for (int v = 0; v < 256; ++v) {
            int r = 0;
            for (int k = 0; k < 8; ++k)
                if (v & (1 << k)) r |= 0x80 >> k;
            t[static_cast<size_t>(v)] = static_cast<uint8_t>(r);
        }
        return t;
    }();
    return table;
}

}  // namespace

// The word count has one spare zero word per row, so at() can read across the end of the last
// inked word, and row[0] exists even at width 0.
PreparedBitmap::PreparedBitmap(const Bitmap& b) : width(b.width), height(b.height), words((b.width + 63) / 64 + 1) {
    const auto& reversed = reversed_bytes();
    bits.assign(static_cast<size_t>(words) * static_cast<size_t>(height), 0);
    const int rb = b.row_bytes();
    for (int r = 0; r < height; ++r) {
        uint64_t* row = &bits[static_cast<size_t>(r) * static_cast<size_t>(words)];
        for (int k = 0; k < rb; ++k) {
            uint8_t v = b.bits[static_cast<size_t>(r * rb + k)];
            // With width 13 the last byte holds 5 pixels: 0xFF00 >> 5 has the low byte 0xF8, which
            // keeps just the top five bits. Stray padding would otherwise widen the ink box and
            // raise the ink count.
            if (k == rb - 1 && b.width % 8) v &= static_cast<uint8_t>(0xFF00 >> (b.width % 8));  // not the padding
            if (v) row[k / 8] |= static_cast<uint64_t>(reversed[v]) << (8 * (k % 8));
        }
        int first = -1, last = -1;
        for (int w = 0; w < words; ++w) {
            if (!row[w]) continue;
            ink += ones(row[w]);
            // Bit 0 is the leftmost pixel, so trailing zeros lead to the first inked column of the
            // row and leading zeros to the last.
            if (first < 0) first = w * 64 + __builtin_ctzll(row[w]);
            last = w * 64 + 63 - __builtin_clzll(row[w]);
        }
        if (first < 0) continue;
        // Rows are visited downwards, so the first inked row fixes y0 for good and later ones can
        // only move y1.
        if (box.empty) {
            box = {first, r, last + 1, r + 1, false};
            continue;
        }
        box.x0 = std::min(box.x0, first);
        box.x1 = std::max(box.x1, last + 1);
        box.y1 = r + 1;
    }
}

uint64_t PreparedBitmap::at(int r, int c) const {
    // Columns down to -63 still show part of the row. From -64 on nothing is left, and a shift by
    // 64 or more bits would be undefined.
    if (r < 0 || r >= height || c >= width || c <= -64) return 0;
    const uint64_t* row = &bits[static_cast<size_t>(r) * static_cast<size_t>(words)];
    // Left of the bitmap the low bits are blank: for c = -3, pixel 0 lands in bit 3.
    if (c < 0) return row[0] << (-c);
    int w = c / 64, off = c % 64;
    uint64_t lo = row[w] >> off;
    // The test of off also avoids an undefined shift by 64 when c lies on a word boundary.
    if (off && w + 1 < words) lo |= row[w + 1] << (64 - off);
    return lo;
}

InkBox ink_box(const Bitmap& b) { return PreparedBitmap(b).box; }

// Prepares both bitmaps afresh on each call; to compare one bitmap with many, prepare it once and
// use the other overload.
double aligned_iou(const Bitmap& a, const Bitmap& b) { return aligned_iou(PreparedBitmap(a), PreparedBitmap(b)); }

double aligned_iou(const PreparedBitmap& a, const PreparedBitmap& b) {
    const InkBox &ba = a.box, &bb = b.box;
    if (ba.empty && bb.empty) return 1.0;
    if (ba.empty || bb.empty) return 0.0;
    // b's pixel (c, r) lands on a's (c + dx, r + dy) with the box centres
    // on each other; when a box is a pixel wider the centres differ by half
    // a pixel, so the neighbouring shifts are tried as well.
    auto half = [](int twice) { return twice >= 0 ? twice / 2 : -((-twice + 1) / 2); };
    // The box sums are twice the centres, which keeps half pixels in integers. half() rounds down
    // for both signs (3 gives 1, -3 gives -2), so the exact shift is the result or half a pixel
    // above it, within the slack.
    int dx = half((ba.x0 + ba.x1) - (bb.x0 + bb.x1));
    int dy = half((ba.y0 + ba.y1) - (bb.y0 + bb.y1));
    // b's box rows as words from its left edge, and a's rows from the same
    // columns under each horizontal shift, read once.
    const int span = (bb.x1 - bb.x0 + 63) / 64, rows = bb.y1 - bb.y0;
    constexpr int shifts = 2 * alignment_slack + 1;
    // a needs one row more above and below, because the vertical shifts are taken later by
    // starting at a different row of the same block.
    const int a_rows = rows + 2 * alignment_slack;
    std::vector<uint64_t> bw(static_cast<size_t>(rows * span)), aw(static_cast<size_t>(shifts * a_rows * span));
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < span; ++k) bw[static_cast<size_t>(r * span + k)] = b.at(bb.y0 + r, bb.x0 + 64 * k);
    for (int e = 0; e < shifts; ++e)
        for (int r = 0; r < a_rows; ++r)
            for (int k = 0; k < span; ++k)
                aw[static_cast<size_t>((e * a_rows + r) * span + k)] =
                    a.at(bb.y0 + dy - alignment_slack + r, bb.x0 + 64 * k + dx + e - alignment_slack);
    long best = 0;
    // ex selects the block read under one horizontal shift and ey its starting row, so ey = 0
    // means a vertical shift of dy - 1. Bits of a beyond b's box drop out in the AND, since b has
    // no ink there.
    for (int ey = 0; ey < shifts; ++ey) {
        for (int ex = 0; ex < shifts; ++ex) {
            long both = 0;
            const uint64_t* arow = &aw[static_cast<size_t>((ex * a_rows + ey) * span)];
            for (size_t i = 0; i < bw.size(); ++i) both += ones(bw[i] & arow[i]);
            best = std::max(best, both);
        }
    }
    // Both ink counts are independent of the shift, so the largest overlap also gives the largest
    // ratio. Inks of 100 and 90 with 80 in common give 80 / 110.
    long either = a.ink + b.ink - best;
    return either > 0 ? static_cast<double>(best) / static_cast<double>(either) : 1.0;
}

DriverFont::~DriverFont() { close(); }

// Closes the current font first, since the driver holds one at a time. The two buffers are
// allocated once and reused by later fonts. open_ is set only after success, so a failed open
// leaves nothing for close() to release.
void DriverFont::open(const std::string& path) {
    close();
    if (!offsets_) offsets_ = std::make_unique<uint32_t[]>(qv::offset_index_capacity);
    if (!crossings_) crossings_ = std::make_unique<unsigned char[]>(qv::work_buffer_size);
    int32_t r = qv::fontdrv_open(path, static_cast<int32_t>(qv::work_buffer_size), offsets_.get());
    if (r != 0) throw std::runtime_error("the font driver cannot open " + path + " (result " + std::to_string(r) + ")");
    open_ = true;
}

void DriverFont::close() {
    if (open_) qv::fontdrv_close();
    open_ = false;
}

// Needs an earlier successful open(), which also allocates the work buffer passed here. The
// bitmap's own size sets the size of the rendering.
int32_t DriverFont::render_into(Bitmap& bitmap, int glyph) {
    return qv::fontdrv_render(bitmap.bits.data(), glyph, bitmap.width, bitmap.height, production_flags,
                              crossings_.get());
}

Bitmap DriverFont::render(int glyph, int width, int height) {
    Bitmap b(width, height);
    int32_t r = render_into(b, glyph);
    if (r != 0)
        throw std::runtime_error("the font driver cannot render glyph " + std::to_string(glyph) + " (result " +
                                 std::to_string(r) + ")");
    return b;
}

struct FreeTypeGlyphs::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    bool hinted = false;
};

FreeTypeGlyphs::FreeTypeGlyphs(bool hinted) : impl_(std::make_unique<Impl>()) {
    impl_->hinted = hinted;
    // If this throws, the destructor does not run; impl_ frees the struct, and there is no library
    // to release.
    if (FT_Init_FreeType(&impl_->library) != 0) throw std::runtime_error("FreeType cannot start");
}

FreeTypeGlyphs::~FreeTypeGlyphs() {
    // The face belongs to the library and has to go before it.
    if (impl_->face) FT_Done_Face(impl_->face);
    FT_Done_FreeType(impl_->library);
}

void FreeTypeGlyphs::open(const std::string& path, int face_index) {
    if (impl_->face) FT_Done_Face(impl_->face);
    // Cleared at once, so that a failed open cannot leave a released face for the destructor or
    // for rendering.
    impl_->face = nullptr;
    if (FT_New_Face(impl_->library, path.c_str(), face_index, &impl_->face) != 0) {
        impl_->face = nullptr;
        throw std::runtime_error("FreeType cannot open face " + std::to_string(face_index) + " of " + path);
    }
}

void FreeTypeGlyphs::set_pixel_size(int pixels) {
    // Width 0 tells FreeType to use the height for both. The size belongs to the face, so it has
    // to be set again after each open().
    if (!impl_->face || FT_Set_Pixel_Sizes(impl_->face, 0, static_cast<FT_UInt>(pixels)) != 0)
        throw std::runtime_error("FreeType cannot set the size " + std::to_string(pixels));
}

namespace {
// Outlines only: the embedded bitmaps of some fonts (AR PL UMing has them
// for a few sizes) are not what the outline compiler works from.
constexpr FT_Int32 mono_load_flags = FT_LOAD_NO_HINTING | FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP;
constexpr FT_Int32 hinted_load_flags = FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP;

// Leaves the bitmap in face->glyph. Glyph index 0 is the font's missing-glyph shape and counts as
// a failure, so that no placeholder box is taken for the character.
bool load_and_render(FT_Face face, char32_t ch, bool hinted) {
    if (!face) return false;
    FT_UInt glyph = FT_Get_Char_Index(face, ch);
    if (glyph == 0) return false;
    if (FT_Load_Glyph(face, glyph, hinted ? hinted_load_flags : mono_load_flags) != 0) return false;
    return FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) == 0;
}
}  // namespace

bool FreeTypeGlyphs::hinted() const { return impl_->hinted; }

bool FreeTypeGlyphs::render_only(char32_t ch) { return load_and_render(impl_->face, ch, impl_->hinted); }

std::optional<FreeTypeGlyphs::Glyph> FreeTypeGlyphs::render(char32_t ch) {
    if (!load_and_render(impl_->face, ch, impl_->hinted)) return std::nullopt;
    FT_GlyphSlot slot = impl_->face->glyph;
    const FT_Bitmap& src = slot->bitmap;
    Glyph g;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.bitmap = Bitmap(static_cast<int>(src.width), static_cast<int>(src.rows));
    for (unsigned r = 0; r < src.rows; ++r) {
        const unsigned char* row = src.buffer + static_cast<long>(r) * src.pitch;
        // FreeType's rows lie pitch bytes apart, which can be more than row_bytes(), so they are
        // copied one by one. The bit order is the same in both.
        std::copy(row, row + g.bitmap.row_bytes(), g.bitmap.bits.begin() + static_cast<long>(r) * g.bitmap.row_bytes());
    }
    return g;
}

}  // namespace qvzfont
