// The characters outside GB 2312: the generated layout read back from the
// TeX macros' file (qvzexttab.tex) on its own agrees with the library that
// qvzfont builds by, over every ideograph that AR PL UMing has; and the
// extension files' glyphs agree with FreeType as well as GB 2312's do.

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <set>

#include "commands.h"
#include "compare.h"
#include "console.h"
#include "compiled_fonts.h"
#include "ext_table.h"
#include "extensions.h"
#include "extlayout.h"
#include "raster.h"
#include "run.h"
#include "source_font.h"

namespace qvzfont {
namespace {

bool ideograph(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF);
}

// Every character of a font's cmap.
std::set<char32_t> cmap_of(const char* path) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::set<char32_t> chars;
    if (FT_Init_FreeType(&library) != 0) return chars;
    if (FT_New_Face(library, path, 0, &face) == 0) {
        FT_UInt glyph = 0;
        for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0; c = FT_Get_Next_Char(face, c, &glyph))
            chars.insert(static_cast<char32_t>(c));
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return chars;
}

TEST(ExtensionLayout, EveryUmingIdeographHasOnePlaceInTheTexTableAndTheLibrary) {
    QVZ_REQUIRE_SOURCE_FONTS();
    const qvtest::ExtTable table = qvtest::read_ext_table(QV_TEX_EXT_TABLE);
    // 14229 + 6592 + 472 characters, one place each, in 27072 places.
    EXPECT_EQ(table.place.size(), 21293u);
    EXPECT_EQ(table.by_place.size(), 21293u);
    EXPECT_EQ(qvext::extension_character_count(), 21293);
    EXPECT_LE(table.by_place.rbegin()->first, qvext::extension_count * qvext::places_per_extension - 1);
    size_t checked = 0, outside = 0;
    for (char32_t c : cmap_of(QV_UMING_FONT)) {
        if (!ideograph(c)) continue;
        if (unicode_to_gb2312(c)) {
            EXPECT_EQ(table.place.count(c), 0u) << "GB 2312's U+" << std::hex << static_cast<unsigned>(c);
            continue;
        }
        ++outside;
        auto it = table.place.find(c);
        ASSERT_NE(it, table.place.end()) << "U+" << std::hex << static_cast<unsigned>(c) << " has no place";
        const int e = qvtest::ExtTable::extension_of(it->second), index = qvtest::ExtTable::index_of(it->second);
        auto place = qvext::unicode_to_extension(c);
        ASSERT_TRUE(place.has_value());
        EXPECT_EQ(place->extension, e);
        EXPECT_EQ(place->index, index);
        EXPECT_EQ(qvext::extension_to_unicode(e, index), std::optional<char32_t>(c));
        EXPECT_EQ(char_of_code(e * extension_code_base + index), std::optional<char32_t>(c));
        ++checked;
    }
    // AR PL UMing: 11976 Unified Ideographs outside GB 2312, 762 of
    // Extension A, and Compatibility Ideographs.
    EXPECT_GT(outside, 11976u + 762u);
    EXPECT_EQ(checked, outside);
    // The layout starts and ends where its description says.
    EXPECT_EQ(table.by_place.begin()->second, 0x4E02u);  // U+4E00 and U+4E01 are GB 2312's
    EXPECT_EQ(table.by_place.at(14229), 0x3400u);
    EXPECT_EQ(table.by_place.rbegin()->second, 0xFAD9u);
    EXPECT_EQ(qvext::extension_to_unicode(4, 8177), std::nullopt);
    EXPECT_EQ(qvext::unicode_to_extension(0xA000), std::nullopt);
    EXPECT_EQ(qvext::unicode_to_extension(0x554A), std::nullopt);  // GB 2312's first level-1 hanzi
    // The marks: U+3007 first, in row 10; the same in both.
    ASSERT_FALSE(table.marks.empty());
    EXPECT_EQ(table.marks.begin()->first, qvext::first_mark_index);
    EXPECT_EQ(table.marks.begin()->second, 0x3007u);
    EXPECT_EQ(table.marks.size(), static_cast<size_t>(qvext::mark_count()));
    for (const auto& [index, mark] : table.marks) {
        EXPECT_EQ(qvext::mark_to_unicode(index), std::optional<char32_t>(mark));
        EXPECT_EQ(qvext::unicode_to_mark(mark), std::optional<int>(index));
        EXPECT_FALSE(unicode_to_gb2312(mark).has_value());
    }
}

// The first 1000 places of extension 1 (level 1) and of extension 3 (the
// end of the Unified Ideographs and the start of Extension A) against the
// first 1000 level-1 hanzi of GB 2312, at 83 pixels: as good, within 0.02.
TEST(ExtensionFaces, GlyphsAgreeWithFreeTypeAsWellAsGb2312s) {
    QVZ_REQUIRE_SOURCE_FONTS();
    struct Face {
        const char* source;
        const char* stem;
    };
    for (const Face& face : {Face{QV_UMING_FONT, "uming"}, Face{QV_ZENHEI_FONT, "wqyzenh"}}) {
        FreeTypeGlyphs ft;
        ft.open(face.source, 0);
        const std::string stem = face.stem;
        const CompareResult gb = compare_file(testing::compiled_font(stem + "1.qvz", true), ft, 83, 1410, 2409);
        ASSERT_GT(gb.scores.size(), 990u);
        for (const char* file : {"a", "e"}) {
            const int first = (file[0] == 'a' ? 1 : 3) * extension_code_base + 1410;
            const CompareResult ext = compare_file(testing::compiled_font(stem + file + ".qvz", true), ft, 83, first, first + 999);
            EXPECT_GT(ext.scores.size(), 500u) << stem << file;
            EXPECT_GE(ext.mean(), gb.mean() - 0.02) << stem << file << " against " << stem << "1";
            EXPECT_GT(ext.mean(), 0.8) << stem << file;
        }
    }
}

// qvzfont render -t finds a character in the extension file that holds it
// and skips it in any other.
TEST(ExtensionFaces, RenderFindsTextInTheExtensionFiles) {
    QVZ_REQUIRE_SOURCE_FONTS();
    const auto place = qvext::unicode_to_extension(U'體');
    ASSERT_TRUE(place.has_value());
    const int code = place->extension * extension_code_base + place->index;
    EXPECT_EQ(code_of_char(U'體', code), std::optional<int>(code));
    EXPECT_EQ(code_of_char(U'體', level1_first_index), std::nullopt);
    EXPECT_EQ(code_of_char(U'〇', 0), std::optional<int>(qvext::first_mark_index));
    const std::string file = std::string(1, static_cast<char>('a' + 2 * (place->extension - 1) +
                                                              (place->index >= level2_first_index ? 1 : 0)));
    qvtest::TempDir dir;
    qv::console::Capture cap;
    EXPECT_EQ(run_command({"render", "-o", dir.file("a.png"), "-t", "體", testing::compiled_font("uming" + file + ".qvz", true)}), 0)
        << cap.err;
    EXPECT_TRUE(qvtest::file_exists(dir.file("a.png")));
    EXPECT_EQ(cap.err, "");
    EXPECT_EQ(run_command({"render", "-o", dir.file("b.png"), "-t", "體", testing::compiled_font("uming1.qvz", true)}), 2);
    EXPECT_NE(cap.err.find("U+9AD4 is not a character of"), std::string::npos) << cap.err;
}

}  // namespace
}  // namespace qvzfont
