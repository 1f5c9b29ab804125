// Source fonts: TrueType and OpenType outlines through FreeType, GB 2312
// characters through iconv.
//
// A character index is (row - 1) * 94 + (column - 1) of a GB 2312
// row/column code; its EUC-CN bytes are row + 0xA0 and column + 0xA0.
// Indices 0..1409 (rows 1..15) are symbols, 1410..5169 (rows 16..55) the
// level-1 hanzi and 5170..8177 (rows 56..87) the level-2 hanzi.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "glyph_program.h"

namespace qvzfont {

constexpr int cells_per_row = 94;
constexpr int level1_first_index = 1410;
constexpr int level2_first_index = 5170;
constexpr int last_char_index = 8177;
constexpr int symbol_glyphs = level1_first_index;
constexpr int level1_glyphs = level2_first_index - level1_first_index;
constexpr int level2_glyphs = last_char_index + 1 - level2_first_index;

// The Unicode scalar of a character index, or nothing for a code that
// GB 2312 leaves unassigned (or an index outside 0..8177).
std::optional<char32_t> gb2312_to_unicode(int index);
// The character index of a Unicode scalar, or nothing if GB 2312 lacks it.
std::optional<int> unicode_to_gb2312(char32_t ch);
// Every Unicode reading of a character index, the GB 2312 one first: a
// few symbols are also read as another character (GBK's U+2014 for the
// dash at A1AA, U+00B7 for the dot at A1A4, ...), from the table that the
// TeX macros are made from.  Empty where the code is unassigned.
std::vector<char32_t> gb2312_readings(int index);
// The characters of a UTF-8 text (invalid bytes are skipped).
std::u32string utf8_to_utf32(const std::string& text);

// Where the em square goes on the bitmap box: the box spans the em square
// horizontally, and vertically from `descent` font units below the
// baseline to units_per_em - descent above it.
struct Placement {
    int units_per_em = 1000;
    double descent = 200;
    Point to_grid_space(double x, double y) const {
        double s = grid_unit / static_cast<double>(units_per_em);
        return {x * s, (units_per_em - descent - y) * s};
    }
};

// Ink extents of a set of glyphs, in font units (y up), from their control
// boxes.
struct Extents {
    double bottom = 0;
    double top = 0;
    bool empty = true;
};

// The standard box puts the baseline a fifth of the em above the bottom.
// With `baseline` given (a fraction of the em) that is used as it stands.
// Otherwise the descent is the standard one, moved as little as possible
// so that the given extents fit the em square; when they are taller than
// the em, equal parts are cut at the top and the bottom.
void add_extents(Extents& extents, const Outline& font_units);
Placement choose_placement(int units_per_em, const Extents& hanzi, std::optional<double> baseline);

class SourceFont {
public:
    SourceFont();
    ~SourceFont();
    SourceFont(const SourceFont&) = delete;
    SourceFont& operator=(const SourceFont&) = delete;

    // Opens face `face_index` of a .ttf, .otf or .ttc file; throws
    // std::runtime_error with a message on failure.
    void open(const std::string& path, int face_index);

    int units_per_em() const;
    std::string family_name() const;
    const std::string& path() const;
    int face_index() const;

    // The outline of a Unicode character in font units (x right, y up), or
    // nothing when the font has no glyph for it (or FreeType cannot read
    // the glyph it names: then `damaged`, when given, is set).  A glyph
    // without contours (a space) gives an empty outline.  Contours that
    // cross are merged so that the even-odd fill is the font's non-zero
    // one (merge_overlaps).
    std::optional<Outline> outline_of(char32_t ch, bool* damaged = nullptr) const;
    // The same as the font draws it, contours unmerged.
    std::optional<Outline> design_outline_of(char32_t ch, bool* damaged = nullptr) const;

    // Whether the character map names a glyph for the character.
    bool has_glyph(char32_t ch) const;

    // The reading of a character index that this font has a glyph for
    // (the first one when it has none of them), or nothing for an
    // unassigned code.
    std::optional<char32_t> reading_of(int index) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The outline moved into grid space.
Outline place_outline(const Outline& font_units, const Placement& placement);

}  // namespace qvzfont
