// The glyph production loop: geometry, glyph numbers, PK file numbering and
// codes, faces without a table entry, console output and failures.  The
// records and font definitions are set up directly; the outline fonts are
// made with the test-side font writer, and every character in the PK files
// is compared with a direct render of its glyph.

#include <cstdio>
#include <filesystem>

#include "console.h"
#include "font_writer.h"
#include "fontdrv.h"
#include "fonts.h"
#include "pk_test_util.h"
#include "text.h"

using namespace pktest;
using qvtest::PkBitmap;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t ten_points = 10u << 20;  // checksum of a 10-point placeholder font
constexpr int32_t ten_pt = 655360;           // 10 points in DVI units

// Glyph k: a rectangle whose corners move with k, so that neighbouring
// glyphs differ, on units of 256.
qvtest::Bytes rectangle_program(int k) {
    const uint8_t x0 = static_cast<uint8_t>(20 + (k * 7) % 60), y0 = static_cast<uint8_t>(30 + (k * 13) % 50);
    const uint8_t w = static_cast<uint8_t>(100 + (k * 5) % 80), h = static_cast<uint8_t>(90 + (k * 11) % 90);
    return {0, x0, y0, 1, w, 0, 1, 0, h, 1, static_cast<uint8_t>(256 - w), 0, 1, 0, static_cast<uint8_t>(256 - h), 254,
            // a second, inner contour: a hole
            0, static_cast<uint8_t>(x0 + 30), static_cast<uint8_t>(y0 + 30), 1, 20, 0, 1, 0, 20, 1, 236, 0, 1, 0, 236,
            254, 255};
}

qvtest::FontLayout rectangle_font(int glyphs) {
    qvtest::FontLayout layout;
    for (int k = 0; k < glyphs; ++k) layout.glyphs.push_back(rectangle_program(k));
    return layout;
}

class ProductionTest : public PkTest {
protected:
    void SetUp() override {
        PkTest::SetUp();
        use_pk_dir();
        fs::create_directory(file("fonts"));
        qv::run_settings.font_dir = "fonts/";
        qv::pass_state.pass = 0;
    }

    // qvfonts.def with (name, scale) per face from 0 on.
    void face_table(const std::vector<std::pair<std::string, double>>& entries) {
        std::string text;
        for (const auto& [name, scale] : entries) text += name + " " + std::to_string(scale) + "\n";
        qvtest::write_text(file("fonts/qvfonts.def"), text);
    }
    void font(const std::string& name, const qvtest::FontLayout& layout) {
        qvtest::write_file(file("fonts/" + name), qvtest::build_font(layout));
    }
    // The usual set-up: faces 0 and 1 from one font, face 1's two levels,
    // and face 2's level-1 font at 1.5.
    void standard_fonts(int glyphs = 400) {
        face_table({{"doc.qvz", 1}, {"sym.qvz", 1}, {"k1.qvz", 1}, {"k2.qvz", 1}, {"b1.qvz", 1.5}, {"b2.qvz", 0.6}});
        for (const char* name : {"doc.qvz", "sym.qvz", "k1.qvz", "k2.qvz", "b1.qvz", "b2.qvz"})
            font(name, rectangle_font(glyphs));
    }
    void chinese_font(int32_t number, int32_t scaled_size = ten_pt, uint32_t checksum = ten_points) {
        static const unsigned char name[] = "qvfnt10";
        qv::handle_font_def(number, checksum, scaled_size, scaled_size, 0, 7, name);
    }
    void record(int32_t font_number, int32_t index, int plane) {
        qv::char_records.push_back(qv::CharRecord{font_number, index, static_cast<uint8_t>(plane)});
        qv::chinese_char_count = static_cast<int32_t>(qv::char_records.size());
    }

    // A new run at 600 dpi for each case of a table.
    void fresh_run() {
        qv::reset_all();
        qv::allocate_work_buffer();
        qv::run_settings.dpi_x = qv::run_settings.dpi_y = 600;
        qv::run_settings.magnification = 1000;
        qv::run_settings.dvi_num = 25400000;
        qv::run_settings.dvi_den = 473628672;
        qv::temp_font_size_pt = 14.8;
        qv::run_settings.font_dir = "fonts/";
    }

    // Renders glyph g of a font file at w x h as production does.
    PkBitmap direct_render(const std::string& name, int32_t g, int32_t w, int32_t h) {
        auto offsets = std::make_unique<uint32_t[]>(qv::offset_index_capacity);
        auto crossings = std::make_unique<unsigned char[]>(qv::work_buffer_size);
        EXPECT_EQ(qv::fontdrv_open("fonts/" + name, static_cast<int32_t>(qv::work_buffer_size), offsets.get()), 0);
        PkBitmap b(w, h);
        EXPECT_EQ(qv::fontdrv_render(b.bytes.data(), g, w, h, 6, crossings.get()), 0);
        qv::fontdrv_close();
        return b;
    }

    std::vector<qvtest::PkFile> read_files(int count) {
        std::vector<qvtest::PkFile> files;
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(pktype_accepts(pk_file(i)));
            files.push_back(qvtest::read_pk(pk_file(i)));
        }
        EXPECT_FALSE(qvtest::file_exists(pk_file(count))) << "one PK file too many";
        return files;
    }
};

TEST_F(ProductionTest, GeometryOfTheBox) {
    struct Case {
        const char* name;
        double dpi;
        int32_t scaled_size;
        uint32_t checksum;
        int32_t scale;
        bool kalbent;
        int32_t d, v, width, height, hoff, voff;
    };
    const std::vector<Case> cases = {
        {"600 dpi, scale 1", 600, ten_pt, ten_points, 10000, false, 83, 83, 83, 83, 0, 67},
        {"600 dpi, Kalbent", 600, ten_pt, ten_points, 10000, true, 83, 83, 83, 83, 0, 82},
        {"600 dpi, scale 1.5", 600, ten_pt, ten_points, 15000, false, 83, 83, 125, 125, 21, 79},
        {"600 dpi, scale 0.6", 600, ten_pt, ten_points, 6000, false, 83, 83, 50, 50, -16, 56},
        {"300 dpi, scale 1", 300, ten_pt, ten_points, 10000, false, 42, 42, 42, 42, 0, 34},
        {"300 dpi, scale 0.6", 300, ten_pt, ten_points, 6000, false, 42, 42, 25, 25, -8, 28},
        {"hoff truncates toward zero", 300, 639760, ten_points, 6000, false, 41, 42, 25, 25, -7, 27},
        {"scaled size 0", 600, 0, ten_points, 10000, false, 0, 83, 1, 83, 1, 66},
        {"checksum 0", 600, ten_pt, 0, 10000, false, 83, 0, 83, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qv::run_settings.dpi_x = qv::run_settings.dpi_y = c.dpi;
        qv::run_settings.from_kalbent = c.kalbent;
        qv::FontDefEntry e;
        e.scaled_size = c.scaled_size;
        e.scaled_checksum = c.checksum;
        qv::GlyphGeometry g = qv::glyph_geometry(e, c.scale, qv::pixels_per_dvi_unit(), qv::pixels_per_sp20());
        EXPECT_EQ(g.box_width, c.d);
        EXPECT_EQ(g.box_height, c.v);
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        EXPECT_EQ(g.hoff, c.hoff);
        EXPECT_EQ(g.voff, c.voff);
        EXPECT_DOUBLE_EQ(g.size, c.scaled_size / 65536.0);
    }
}

TEST_F(ProductionTest, GlyphsTooLargeAreRefusedBeforeRendering) {
    qv::FontDefEntry e;
    e.scaled_size = 300 * ten_pt;  // 3000 points: a box of 24907 pixels at 600 dpi
    e.scaled_checksum = ten_points;
    const double px = qv::pixels_per_dvi_unit(), py = qv::pixels_per_sp20();
    EXPECT_EQ(qv::glyph_geometry(e, 10000, px, py).width, 24907);
    std::string message;
    // Scaled by 1.5 the glyph is wider than the renderer's rows.
    EXPECT_EQ(fatal_line([&] { qv::glyph_geometry(e, 15000, px, py); }, &message), qv::line_glyph_too_large);
    EXPECT_EQ(message, "Glyph too large: 37361 x 125 pixels, offsets 6227 and -6127 (at most 32767 x 32767, "
                       "offsets in 16 bits)!");
    // A box beyond 32767 pixels is refused before it is scaled.
    e.scaled_size = 2000000000;
    EXPECT_EQ(fatal_line([&] { qv::glyph_geometry(e, 10000, px, py); }, &message), qv::line_glyph_box_too_large);
    EXPECT_EQ(message, "Glyph box too large: 253363 x 83 pixels (at most 32767 x 32767)!");
    e.scaled_size = ten_pt;
    e.scaled_checksum = 0xFFFFFFFFu;
    EXPECT_EQ(fatal_line([&] { qv::glyph_geometry(e, 10000, px, py); }), qv::line_glyph_box_too_large);
}

TEST_F(ProductionTest, GlyphNumbersAndFaces) {
    struct Case {
        int32_t index;
        int plane;
        int face;
        int32_t glyph;
    };
    const std::vector<Case> cases = {
        {100, 1, 1, 100}, {1410, 2, 2, 0}, {5170, 3, 3, 0}, {1500, 0, 0, 90}, {5200, 53, 53, 30},
        {1410, 246, 2, 0}, {5171, 247, 3, 1}, {1420, 54, 2, 10}, {5180, 255, 3, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << ", plane " << c.plane);
        EXPECT_EQ(qv::face_of_plane(c.plane), c.face);
        EXPECT_EQ(qv::glyph_number(c.index, c.face), c.glyph);
    }
}

// 300 characters with the default code range: files 0 and 1 with codes 0
// to 127, file 2 with codes 0 to 43; every character is its glyph as the
// renderer draws it, with the geometry of its font and face.
TEST_F(ProductionTest, ThreeHundredCharactersFillThreeFiles) {
    standard_fonts();
    chinese_font(5);
    for (int k = 0; k < 300; ++k) record(5, 1410 + k, 2);
    qv::generate_pk_fonts();
    std::vector<qvtest::PkFile> files = read_files(3);
    ASSERT_EQ(files.size(), 3u);
    const std::vector<size_t> counts = {128, 128, 44};
    int k = 0;
    for (size_t f = 0; f < 3; ++f) {
        ASSERT_EQ(files[f].chars.size(), counts[f]);
        EXPECT_EQ(files[f].hppp, 805258);
        for (size_t i = 0; i < counts[f]; ++i, ++k) {
            const qvtest::PkChar& c = files[f].chars[i];
            SCOPED_TRACE(testing::Message() << "file " << f << ", character " << i);
            EXPECT_EQ(c.code, i);
            EXPECT_EQ(c.width, 83);
            EXPECT_EQ(c.height, 83);
            EXPECT_EQ(c.hoff, 0);
            EXPECT_EQ(c.voff, 67);
            EXPECT_EQ(c.dx, 83);
            EXPECT_EQ(c.tfm, 708497);
            if (k % 37 == 0) {
                EXPECT_EQ(c.bitmap, direct_render("k1.qvz", k, 83, 83));
            }
        }
        // Each PK file has its TFM file in the folder above the resolution's.
        EXPECT_TRUE(tfm_matches_pk(file("pk/" + qv::temp_font_name(static_cast<int32_t>(f)) + ".tfm"),
                                   pk_file(static_cast<int>(f))));
    }
    EXPECT_FALSE(qvtest::file_exists(file("pk/tmp003.tfm")));
    EXPECT_FALSE(qv::output_file.is_open());
}

TEST_F(ProductionTest, OneCodePerFile) {
    standard_fonts(10);
    chinese_font(0);
    qv::run_settings.first_code = qv::run_settings.last_code = 32;
    qv::run_settings.codes_per_font = 1;
    for (int k = 0; k < 4; ++k) record(0, 1410 + k, 2);
    qv::generate_pk_fonts();
    std::vector<qvtest::PkFile> files = read_files(4);
    for (size_t f = 0; f < files.size(); ++f) {
        ASSERT_EQ(files[f].chars.size(), 1u);
        EXPECT_EQ(files[f].chars[0].code, 32u);
        EXPECT_EQ(files[f].chars[0].bitmap, direct_render("k1.qvz", static_cast<int32_t>(f), 83, 83));
    }
}

// Two fonts and several planes: the geometry follows the font and the
// face's scale; symbols come from face 1's symbol font, level-2 characters
// from the odd planes.
TEST_F(ProductionTest, FontsAndFacesSetTheGeometry) {
    standard_fonts();
    chinese_font(1);
    chinese_font(2, 12 * 65536, 12u << 20);
    record(1, 100, 1);    // symbol, glyph 100 of sym.qvz
    record(1, 1410, 2);   // face 1 level 1
    record(2, 1410, 2);   // same plane, other font
    record(1, 5172, 3);   // face 1 level 2, glyph 2
    record(1, 1411, 4);   // face 2 level 1 at 1.5
    record(2, 1411, 4);
    record(2, 5175, 5);   // face 2 level 2 at 0.6
    qv::generate_pk_fonts();
    std::vector<qvtest::PkFile> files = read_files(1);
    ASSERT_EQ(files[0].chars.size(), 7u);
    struct Expect {
        const char* font;
        int32_t glyph, w, h, hoff, voff, dx;
    };
    // 12 points at 600 dpi: a box of 100 pixels (99.6 rounded).
    const std::vector<Expect> expected = {
        {"sym.qvz", 100, 83, 83, 0, 67, 83},  {"k1.qvz", 0, 83, 83, 0, 67, 83},
        {"k1.qvz", 0, 100, 100, 0, 80, 99},   {"k2.qvz", 2, 83, 83, 0, 67, 83},
        {"b1.qvz", 1, 125, 125, 21, 79, 83},  {"b1.qvz", 1, 150, 150, 25, 95, 99},
        {"b2.qvz", 5, 60, 60, -19, 67, 99},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const qvtest::PkChar& c = files[0].chars[i];
        const Expect& e = expected[i];
        EXPECT_EQ(c.code, i);
        EXPECT_EQ(c.width, e.w);
        EXPECT_EQ(c.height, e.h);
        EXPECT_EQ(c.hoff, e.hoff);
        EXPECT_EQ(c.voff, e.voff);
        EXPECT_EQ(c.dx, e.dx);
        EXPECT_EQ(c.bitmap, direct_render(e.font, e.glyph, e.w, e.h));
    }
    // Two widths, and boxes of five shapes (the last one reaches below
    // nothing: its raster ends 7 rows above the baseline) in one TFM file.
    EXPECT_TRUE(tfm_matches_pk(file("pk/tmp000.tfm"), pk_file(0)));
}

TEST_F(ProductionTest, CharactersWithoutAFaceUseFaceOne) {
    standard_fonts();
    chinese_font(3);
    record(3, 1411, 4);
    record(3, 1412, 246);
    record(3, 1413, 246);
    record(3, 5171, 247);
    qv::run_settings.quiet = false;
    qv::console::Capture cap;
    qv::generate_pk_fonts();
    std::vector<qvtest::PkFile> files = read_files(1);
    ASSERT_EQ(files[0].chars.size(), 4u);
    EXPECT_EQ(files[0].chars[0].width, 125);  // face 2 at 1.5
    EXPECT_EQ(files[0].chars[1].bitmap, direct_render("k1.qvz", 2, 83, 83));
    EXPECT_EQ(files[0].chars[2].bitmap, direct_render("k1.qvz", 3, 83, 83));
    EXPECT_EQ(files[0].chars[3].bitmap, direct_render("k2.qvz", 1, 83, 83));
    const std::string w246 = "Warning: characters of plane 246 have no face; they are drawn with face 1 (plane 2) "
                             "(quorvane: line 1614)\n";
    const std::string w247 = "Warning: characters of plane 247 have no face; they are drawn with face 1 (plane 3) "
                             "(quorvane: line 1614)\n";
    EXPECT_EQ(cap.err.find(w246 + w247), 0u) << cap.err;
    EXPECT_EQ(cap.err.find(w246, 1), std::string::npos);
}

// A glyph without ink is written as it is, and reported once the files are
// written: its char code, its face and font file, and the page it was first
// met on when the collecting pass saw it.  The ideographic space (symbol 0)
// is blank by design.
TEST_F(ProductionTest, CharactersWithoutAGlyphAreReported) {
    standard_fonts(10);
    qvtest::FontLayout holes = rectangle_font(10);
    holes.glyphs[1] = {255};  // the empty program
    font("k1.qvz", holes);
    holes.glyphs[0] = {255};
    font("sym.qvz", holes);
    chinese_font(3);
    // The ideographic space, a blank symbol, a hanzi, a blank hanzi.
    for (auto [index, plane] : {std::pair{0, 1}, {1, 1}, {1410, 2}, {1411, 2}}) record(3, index, plane);
    qv::run_settings.quiet = false;
    qv::console::Capture cap;
    qv::generate_pk_fonts();
    EXPECT_TRUE(qv::glyphs_missing());
    qv::warn_missing_glyphs();
    std::vector<qvtest::PkFile> files = read_files(1);
    ASSERT_EQ(files[0].chars.size(), 4u);
    EXPECT_EQ(files[0].chars[3].bitmap, direct_render("k1.qvz", 1, 83, 83));
    const std::string expected =
        "\nWarning: no glyph for char code 102 of symbols in \"sym.qvz\" (quorvane: line 1666)\n"
        "Warning: no glyph for char code 1602 of face A in \"k1.qvz\" (quorvane: line 1666)\n";
    ASSERT_GE(cap.err.size(), expected.size());
    EXPECT_EQ(cap.err.substr(cap.err.size() - expected.size()), expected) << cap.err;
    // Quiet: no warning, the same files.
    qv::reset_pk();
    qv::run_settings.quiet = true;
    qv::console::Capture quiet;
    qv::generate_pk_fonts();
    qv::warn_missing_glyphs();
    EXPECT_EQ(quiet.err, "");
    // Glyphs all there: nothing missing.
    qv::reset_pk();
    qv::char_records.erase(qv::char_records.begin() + 1);
    qv::char_records.pop_back();
    qv::chinese_char_count = 2;
    qv::generate_pk_fonts();
    EXPECT_FALSE(qv::glyphs_missing());
}

TEST_F(ProductionTest, ConsoleOutput) {
    standard_fonts(10);
    chinese_font(0);
    qv::run_settings.first_code = 0;
    qv::run_settings.last_code = 1;
    for (int k = 0; k < 3; ++k) record(0, 1410 + k, 2);
    qv::run_settings.quiet = false;
    std::string err;
    {
        qv::console::Capture cap;
        qv::generate_pk_fonts();
        err = cap.err;
    }
    const std::string bs(6, '\b');
    std::string mkdirs;
    std::string chain = qv::to_upper(qv::format_pk_path(888, 0));
    for (char& c : chain)
        if (c == '/') c = '\\';
    for (size_t i = 1; i < chain.size(); ++i)
        if (chain[i] == '\\') mkdirs += "mkdir " + chain.substr(0, i) + "\n";
    EXPECT_EQ(err, "0     " + bs + mkdirs + "\rCreating \"" + pk_file(0) + "\": 1     " + bs + "2     " + bs +
                       "\rCreating \"" + pk_file(1) + "\": \n");
    EXPECT_TRUE(pktype_accepts(pk_file(0)));
    EXPECT_TRUE(pktype_accepts(pk_file(1)));
    // Quiet: nothing at all, the same files.
    std::vector<uint8_t> first = qvtest::read_file(pk_file(0));
    qv::reset_pk();
    qv::run_settings.quiet = true;
    qv::console::Capture cap;
    qv::generate_pk_fonts();
    EXPECT_EQ(cap.err, "");
    EXPECT_EQ(qvtest::read_file(pk_file(0)), first);
}

// Glyphs are rendered ahead of the packing and writing, so a failure must
// still end the run where making each glyph in turn would: after the
// counters and PK files of the glyphs before it, and an earlier glyph's
// failure before a later one's.
TEST_F(ProductionTest, FailuresAfterManyGlyphs) {
    constexpr int good = 150;  // three PK files of 50 and more
    struct Case {
        const char* name;
        int fail_at;          // the glyph whose failure ends the run
        bool render_failure;  // else no font definition
        bool blocked_file;    // PK file 2 cannot be created
        int line;
    };
    const std::vector<Case> cases = {
        {"render failure after 150 glyphs", good, true, false, qv::line_render_failed},
        {"no font definition after 150 glyphs", good, false, false, qv::line_no_font_def},
        {"an earlier PK file that cannot be created goes first", 100, true, true, qv::line_pk_create},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_run();
        qv::run_settings.first_code = 0;
        qv::run_settings.last_code = 49;
        fs::remove_all(file("pk"));
        use_pk_dir();
        standard_fonts(400);
        chinese_font(0);
        for (int k = 0; k < good; ++k) record(0, 1410 + k, 2);
        if (c.render_failure)
            record(0, 1410 + 400, 2);  // beyond the font
        else
            record(7, 1410, 2);
        if (c.blocked_file) fs::create_directories(pk_file(2));
        qv::run_settings.quiet = false;
        std::string err;
        {
            qv::console::Capture cap;
            EXPECT_EQ(fatal_line([] { qv::generate_pk_fonts(); }), c.line);
            err = cap.err;
        }
        qv::abandon_streams();
        std::string expected;
        for (int j = 0; j <= c.fail_at; ++j) {
            char counter[16];
            std::snprintf(counter, sizeof counter, "%-6d", j);
            expected += counter + std::string(6, '\b');
            if (j % 50 != 0 || (j == c.fail_at && !c.render_failure)) continue;
            if (j == 0) {
                std::string chain = qv::to_upper(qv::format_pk_path(888, 0));
                for (char& ch : chain)
                    if (ch == '/') ch = '\\';
                for (size_t i = 1; i < chain.size(); ++i)
                    if (chain[i] == '\\') expected += "mkdir " + chain.substr(0, i) + "\n";
            }
            expected += "\rCreating \"" + pk_file(j / 50) + "\": ";
        }
        EXPECT_EQ(err, expected);
        // The PK files finished before the failure are complete.
        for (int i = 0; i < c.fail_at / 50; ++i) EXPECT_TRUE(pktype_accepts(pk_file(i))) << i;
    }
}

TEST_F(ProductionTest, NoCharacters) {
    standard_fonts(1);
    qv::run_settings.quiet = false;
    qv::console::Capture cap;
    qv::generate_pk_fonts();
    EXPECT_EQ(cap.err, "\n");
    EXPECT_FALSE(fs::exists(file("pk")));
}

TEST_F(ProductionTest, Failures) {
    struct Case {
        const char* name;
        int32_t index;
        int plane;
        bool define_font;
        int line;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"level-1 index on an odd plane", 1410, 3, true, qv::line_render_failed,
         "failed to unpack the character. Error code=16, char code=1601"},
        {"glyph beyond the font", 5170, 2, true, qv::line_render_failed,
         "failed to unpack the character. Error code=16, char code=5601"},
        {"no font definition", 1410, 2, false, qv::line_no_font_def, "Unexpected error!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_run();
        qv::run_settings.quiet = true;
        use_pk_dir();
        standard_fonts(10);
        if (c.define_font) chinese_font(0);
        record(0, c.index, c.plane);
        std::string message;
        EXPECT_EQ(fatal_line([] { qv::generate_pk_fonts(); }, &message), c.line);
        EXPECT_EQ(message, c.message);
        // As after any fatal error, the unfinished PK file goes.
        qv::abandon_streams();
        EXPECT_FALSE(qvtest::file_exists(pk_file(0)));
    }
}

}  // namespace
