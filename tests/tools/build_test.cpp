// Building faces: character codes, file names, the placement of the em
// square, missing characters, and the face table as quorvane reads it.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "build.h"
#include "compiled_fonts.h"
#include "extensions.h"
#include "extlayout.h"
#include "fontdrv.h"
#include "qvz_reader.h"
#include "raster.h"
#include "run.h"
#include "source_font.h"
#include "state.h"

namespace qvzfont {
namespace {

TEST(CharacterCodes, IndicesMapThroughGb2312BothWays) {
    struct Case {
        int index;
        char32_t ch;
    } cases[] = {
        {0, 0x3000},     // row 1 col 1, ideographic space
        {2 * 94 + 32, 0xFF21},  // row 3 col 33, fullwidth A
        {1410, 0x554A},  // row 16 col 1, the first level-1 hanzi
        {5170, 0x4E8D},  // row 56 col 1, the first level-2 hanzi
        {8177, 0x9F44},  // row 87 col 94, the last
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gb2312_to_unicode(c.index), std::optional<char32_t>(c.ch)) << c.index;
        EXPECT_EQ(unicode_to_gb2312(c.ch), std::optional<int>(c.index)) << c.index;
    }
    EXPECT_EQ(gb2312_to_unicode(9 * 94), std::nullopt);     // row 10 is empty
    EXPECT_EQ(gb2312_to_unicode(54 * 94 + 90), std::nullopt);  // row 55 ends at column 89
    EXPECT_EQ(gb2312_to_unicode(-1), std::nullopt);
    EXPECT_EQ(gb2312_to_unicode(8178), std::nullopt);
    EXPECT_EQ(unicode_to_gb2312(U'A'), std::nullopt);
    EXPECT_EQ(utf8_to_utf32("a\xe4\xb8\xad\xff"), (std::u32string{U'a', 0x4E2D}));
}

TEST(FileNames, StemsAreShortDistinctAndLowerCase) {
    std::set<std::string> taken;
    struct Case {
        const char* path;
        const char* stem;
    } cases[] = {
        {"/usr/share/fonts/truetype/arphic/uming.ttc", "uming"},
        {"/fonts/wqy-zenhei.ttc", "wqyzenh"},
        {"Noto_Sans_CJK-SC.Regular.otf", "notosan"},
        {"uming.ttf", "uming2"},
        {"/x/\xe5\xae\x8b.ttf", "face"},
        {"WQYZenHeiSharp.ttc", "wqyzen2"},
    };
    for (const Case& c : cases) {
        std::string stem = make_stem(c.path, taken);
        EXPECT_EQ(stem, c.stem) << c.path;
        EXPECT_LE((stem + "s" + font_extension).size(), max_file_name_length);
    }
}

TEST(FileNames, SourceArgumentsCarryIndexAndStem) {
    struct Case {
        const char* arg;
        std::string path;
        int index;
        std::string stem;
    } cases[] = {
        {"fonts/a.ttc", "fonts/a.ttc", 7, ""},
        {"fonts/a.ttc:2", "fonts/a.ttc", 2, ""},
        {"fonts/a.ttc=song", "fonts/a.ttc", 7, "song"},
        {"fonts/a.ttc:1=hei", "fonts/a.ttc", 1, "hei"},
        {"c:fonts", "c:fonts", 7, ""},
    };
    for (const Case& c : cases) {
        FaceSource f = parse_face_source(c.arg, 7);
        EXPECT_EQ(f.path, c.path) << c.arg;
        EXPECT_EQ(f.face_index, c.index) << c.arg;
        EXPECT_EQ(f.stem, c.stem) << c.arg;
    }
}

TEST(Placement, BaselineAFifthUpUnlessTheHanziWouldBeCut) {
    struct Case {
        double bottom, top;
        std::optional<double> baseline;
        double descent;
    } cases[] = {
        {-150, 780, {}, 200},      // fits with the standard descent of 1000/5
        {-110, 890, {}, 110},      // tops too high: lowered until they fit
        {-250, 700, {}, 250},      // bottoms too low: raised until they fit
        {-191, 888, {}, 151.5},    // taller than the em: both ends cut alike
        {-110, 890, 0.2, 200},     // asked for: used as it stands
    };
    for (const Case& c : cases) {
        Extents e{c.bottom, c.top, false};
        Placement p = choose_placement(1000, e, c.baseline);
        EXPECT_DOUBLE_EQ(p.descent, c.descent) << c.bottom << ".." << c.top;
    }
    // The top of the box is grid y 0, the bottom grid y 256, y grows down.
    Placement p = choose_placement(1000, Extents{}, std::nullopt);
    EXPECT_DOUBLE_EQ(p.to_grid_space(0, 800).y, 0);
    EXPECT_DOUBLE_EQ(p.to_grid_space(0, -200).y, 256);
    EXPECT_DOUBLE_EQ(p.to_grid_space(500, 0).x, 128);
    EXPECT_DOUBLE_EQ(p.to_grid_space(0, 0).y, 256 * 0.8);
}

TEST(CompiledFaces, UnassignedAndLackingCharactersGetTheEmptyGlyph) {
    QVZ_REQUIRE_SOURCE_FONTS();
    const auto& [font, p] = testing::placed_uming();
    int empty = 0, lacking = 0;
    auto programs = compile_range(font, p, Shaping{}, 0, symbol_glyphs, &empty, &lacking);
    ASSERT_EQ(programs.size(), static_cast<size_t>(symbol_glyphs));
    int lacking_seen = 0, gb2312_lacking = 0;
    for (int g = 0; g < symbol_glyphs; ++g) {
        auto ch = font.reading_of(g);
        if (!ch) {
            EXPECT_EQ(programs[static_cast<size_t>(g)], empty_glyph()) << "unassigned index " << g;
        } else if (!font.outline_of(*ch)) {
            EXPECT_EQ(programs[static_cast<size_t>(g)], empty_glyph()) << "lacking index " << g;
            ++lacking_seen;
            if (!gb2312_readings(g).empty()) ++gb2312_lacking;
        }
    }
    EXPECT_EQ(lacking, lacking_seen);
    // AR PL UMing lacks one GB 2312 symbol, U+FFE3 at A3FE, which it has as
    // U+203E, the other reading; what it lacks are marks beyond GB 2312.
    EXPECT_EQ(gb2312_lacking, 0);
    EXPECT_GT(programs[static_cast<size_t>(2 * 94 + 93)].size(), 1u);
    // GB 2312 assigns 682 of the 1410 symbol codes and the marks of rows
    // 10 to 15 some more; the rest are empty, and so are the lacking ones
    // and the ideographic space.
    EXPECT_GE(empty, symbol_glyphs - 682 - qvext::mark_count() + lacking + 1);
    // The first mark, U+3007, is drawn.
    EXPECT_EQ(font.reading_of(qvext::first_mark_index), std::optional<char32_t>(0x3007));
    EXPECT_GT(programs[static_cast<size_t>(qvext::first_mark_index)].size(), 10u);
    // A hanzi is a real program.
    EXPECT_GT(programs[static_cast<size_t>(2 * 94 + 32)].size(), 10u);
}

TEST(CompiledFaces, TheFaceTableNamesEveryFileAndQuorvaneReadsIt) {
    QVZ_REQUIRE_SOURCE_FONTS();
    const std::string& dir = testing::compiled_font_dir(true);
    std::string text = qvtest::read_text(dir + "/qvfonts.def");
    // Entry 0, the symbols, faces A and B, "-" up to the extension faces
    // of B (S to V) and of A (W to Z), each face's extensions from the
    // last letter down.
    std::vector<std::string> names = {"uming1.qvz", "umings.qvz", "uming1.qvz", "uming2.qvz", "wqyzenh1.qvz",
                                      "wqyzenh2.qvz"};
    names.resize(38, "-");
    for (const char* stem : {"wqyzenh", "uming"})
        for (const char* pair : {"gh", "ef", "cd", "ab"})
            for (int level = 0; level < 2; ++level) names.push_back(stem + std::string(1, pair[level]) + ".qvz");
    ASSERT_EQ(names.size(), 54u);
    std::string expected;
    for (const std::string& n : names) expected += n + " 1.0000\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(extension_face(1, 1, 2), 26);  // Z
    EXPECT_EQ(extension_face(2, 4, 2), 19);  // S
    EXPECT_EQ(extension_face(5, 4, 5), 7);   // G
    EXPECT_EQ(extension_face(5, 1, 7), 0);   // G..J would be faces of the build
    EXPECT_EQ(extension_face(6, 1, 6), 0);

    qv::reset_run_settings();
    qv::reset_fontdrv();
    qv::allocate_work_buffer();
    qv::run_settings.font_dir = dir + "/";
    qv::load_face_table();
    for (int i = 0; i < 54; ++i) {
        EXPECT_EQ(qv::face_table[static_cast<size_t>(i)].name, names[static_cast<size_t>(i)]) << "entry " << i;
        EXPECT_EQ(qv::face_table[static_cast<size_t>(i)].scale, 10000);
    }
    // Every face opens through the driver's own rule, and the glyph
    // numbers reach the whole level.
    for (int face : {1, 2, 3, 4, 5, 52, 53}) {
        qv::open_face_font(face);
        Bitmap b(83, 83);
        int last = face == 1 ? symbol_glyphs - 1 : face % 2 == 0 ? level1_glyphs - 1 : level2_glyphs - 1;
        EXPECT_EQ(qv::fontdrv_render(b.bits.data(), last, 83, 83, 6, qv::work_buffer.get()), 0) << face;
        EXPECT_EQ(qv::fontdrv_render(b.bits.data(), last + 1, 83, 83, 6, qv::work_buffer.get()),
                  qv::fontdrv_result::bad_glyph);
        qv::fontdrv_close();
    }
    qv::reset_fontdrv();
    qv::reset_run_settings();
}

TEST(CompiledFaces, ScaleTypeAndSymbolSourceReachTheFiles) {
    QVZ_REQUIRE_SOURCE_FONTS();
    qvtest::TempDir dir;
    BuildOptions options;
    options.output_dir = dir.str();
    options.quiet = true;
    options.scale = 1.5;
    options.type = FileType::records;
    options.symbols = FaceSource{QV_ZENHEI_FONT, 0, ""};
    options.write_face_table = true;
    options.extensions = false;
    BuildReport r = build_fonts({FaceSource{QV_UMING_FONT, 0, "Song"}}, options);
    ASSERT_EQ(r.face_table.size(), 4u);
    EXPECT_EQ(r.face_table[0], "song1.qvz");
    EXPECT_EQ(r.face_table[1], "songs.qvz");
    EXPECT_EQ(qvtest::read_text(dir.file("qvfonts.def")).substr(0, 17), "song1.qvz 1.5000\n");

    qv::reset_run_settings();
    qv::reset_fontdrv();
    qv::run_settings.font_dir = dir.str() + "/";
    qv::load_face_table();
    EXPECT_EQ(qv::face_table[2].scale, 15000);
    qv::reset_fontdrv();
    qv::reset_run_settings();

    for (const std::string& name : r.face_table) {
        FontFile f = read_font_file(dir.file(name));
        EXPECT_EQ(f.type, FileType::records) << name;
        EXPECT_EQ(f.x_unit, 256);
        EXPECT_EQ(f.y_unit, 256);
    }
    // The symbols came from Zen Hei: the same glyph as a build from it.
    SourceFont zenhei;
    zenhei.open(QV_ZENHEI_FONT, 0);
    auto expected = compile_range(zenhei, placement_for(zenhei, std::nullopt), Shaping{}, 2 * 94 + 32, 1, nullptr,
                                  nullptr);
    FontFile symbols = read_font_file(dir.file("songs.qvz"));
    Bytes stored = symbols.program_bytes(2 * 94 + 32);
    stored.resize(expected[0].size());
    EXPECT_EQ(stored, expected[0]);

    // Bad requests are refused before anything is written.
    options.scale = 2.0;
    EXPECT_THROW(build_fonts({FaceSource{QV_UMING_FONT, 0, ""}}, options), std::runtime_error);
    options.scale = 1.0;
    EXPECT_THROW(build_fonts({FaceSource{QV_UMING_FONT, 0, "toolongstem"}}, options), std::runtime_error);
    EXPECT_THROW(build_fonts({FaceSource{QV_UMING_FONT, 9, ""}}, options), std::runtime_error);
    EXPECT_THROW(build_fonts({FaceSource{dir.file("qvfonts.def"), 0, ""}}, options), std::runtime_error);
}

TEST(CompiledFaces, TheSameSourcesGiveTheSameBytes) {
    QVZ_REQUIRE_SOURCE_FONTS();
    qvtest::TempDir dir;
    BuildOptions options;
    options.output_dir = dir.str();
    options.quiet = true;
    options.extensions = false;
    build_fonts({FaceSource{QV_UMING_FONT, 0, ""}, FaceSource{QV_ZENHEI_FONT, 0, ""}}, options);
    for (const char* name : {"qvfonts.def", "umings.qvz", "uming1.qvz", "uming2.qvz", "wqyzenh1.qvz", "wqyzenh2.qvz"})
        EXPECT_EQ(qvtest::read_file(dir.file(name)), qvtest::read_file(testing::compiled_font(name))) << name;
}

}  // namespace
}  // namespace qvzfont
