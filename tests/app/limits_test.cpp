// Limits of a whole run, each tested at the limit and just past it: the
// 259-character name buffers, the largest glyph box and glyph (32767
// pixels, also as the product of a box and a face's factor), the tallest
// glyph the shared crossing buffer can fill, the face table's 54 entries,
// and the 3760 glyphs of a font file's offset array.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "doc_run.h"
#include "font_writer.h"
#include "pk_decode.h"
#include "tex_tools.h"

namespace {

namespace fs = std::filesystem;
using qvtest::Bytes;
using qvtest::DviBuilder;

std::string fatal_text(const std::string& message, int line) {
    return message + " (file \"quorvane\", line " + std::to_string(line) + ")\n";
}

// A box glyph, inset from the edges by a tenth of the em, on units of 256.
Bytes box_program() {
    return qvtest::OutlineProgram(256, 256, 1).contour({{25, 25}, {230, 25}, {230, 230}, {25, 230}}).end();
}

Bytes box_font(int glyphs) {
    qvtest::FontLayout layout;
    layout.glyphs.assign(static_cast<size_t>(glyphs), box_program());
    return qvtest::build_font(layout);
}

// A name of exactly `length` characters below `dir`: directories of 200
// characters, then a file name that ends in `tail`.
std::string long_name(const std::string& dir, size_t length, const std::string& tail) {
    std::string name = dir + "/";
    while (name.size() + 201 + tail.size() < length) name += std::string(200, 'd') + "/";
    name += std::string(length - name.size() - tail.size(), 'n') + tail;
    return name;
}

class LimitsTest : public qvtest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directory("fonts");
        std::string table;
        for (int face = 0; face < 54; ++face) table += "f" + std::to_string(face) + ".qvz 1\n";
        qvtest::write_text(file("fonts/qvfonts.def"), table);
        for (int face = 0; face < 54; ++face) font("f" + std::to_string(face) + ".qvz", box_font(20));
    }
    void font(const std::string& name, const Bytes& bytes) { qvtest::write_file(file("fonts/" + name), bytes); }

    // Runs in.dvi out.dvi -y -q plus the options.
    qvtest::RunResult run(const DviBuilder& doc, std::vector<std::string> options = {}) {
        qvtest::write_file(file("in.dvi"), doc.bytes);
        std::vector<std::string> args{"in.dvi", "out.dvi", "-y", "-q"};
        args.insert(args.end(), options.begin(), options.end());
        return qvtest::run_quorvane(args);
    }

    qvtest::QvEnv env{dir().str() + "/pk/dpi$d", dir().str() + "/fonts/"};
};

// A document with one Chinese character (index 1410, face A) in a font of
// the given scaled size and checksum, in a DVI unit of 1/1000 inch: at
// 1000 dpi one DVI unit is one pixel, so the box is `box_width` pixels
// wide.  The checksum gives the height: `box_height` pixels.
DviBuilder one_character(int32_t box_width, int32_t box_height, int face_letter = 'A', int index = 1410) {
    // 1/1000 inch per unit: num / den = 254 (units of 10^-7 m).
    const uint32_t num = 254, den = 1;
    // At 1000 dpi a 2^-20 point is 1000 / (72.27 x 2^20) pixels.
    const double pixels_per_sp20 = 1000.0 / (72.27 * 1048576.0);
    const uint32_t checksum = static_cast<uint32_t>(box_height / pixels_per_sp20 + 0.5);
    // Defined at its design size, so that the checksum is the height as it
    // stands (a box of width 0 takes a design size of its own).
    const int32_t design = box_width > 0 ? box_width : 1000;
    DviBuilder d;
    d.pre(num, den, 1000);
    d.fnt_def(qvtest::FontDef{0, checksum, box_width, design, "", "qvfnt10"});
    d.page(1).xxx("ZiTi=" + std::string(1, static_cast<char>(face_letter))).fnt(0).chinese_index(index).eop();
    qvtest::PostFields f;
    f.num = num;
    f.den = den;
    d.finish(f);
    return d;
}

std::string pk_path_of(const std::string& dir) { return dir + "/pk/dpi888/tmp000.pk"; }

// ---------------------------------------------------------------------------
// Names: 259 characters fit, 260 do not.

TEST_F(LimitsTest, NameBuffers) {
    DviBuilder d;
    d.pre().page(1).eop().finish();
    const std::string too_long = fatal_text("File name too long!", 262);
    struct Case {
        const char* what;
        std::string input, output;
        bool fits;
    };
    const std::string base = dir().str();
    const Case cases[] = {
        {"input of 259 with its extension", long_name(base, 259, ".dvi"), "out.dvi", true},
        {"input of 260 with its extension", long_name(base, 260, ".dvi"), "out.dvi", false},
        {"input of 255 that gets .dvi", long_name(base, 255, "x"), "out.dvi", true},
        {"input of 256 that gets .dvi", long_name(base, 256, "x"), "out.dvi", false},
        {"output of 259", "in.dvi", long_name(base, 259, ".dvi"), true},
        {"output of 260", "in.dvi", long_name(base, 260, ".dvi"), false},
        {"output of 256 that gets .dvi", "in.dvi", long_name(base, 256, "x"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string input = c.input, output = c.output;
        auto with_extension = [](const std::string& n) {
            return n.size() >= 4 && n.substr(n.size() - 4) == ".dvi" ? n : n + ".dvi";
        };
        auto make_parent = [](const std::string& n) {
            fs::path parent = fs::path(n).parent_path();
            if (!parent.empty()) fs::create_directories(parent);
        };
        const std::string input_file = with_extension(input), output_file = with_extension(output);
        make_parent(input_file);
        make_parent(output_file);
        qvtest::write_file(input_file, d.bytes);
        auto r = qvtest::run_quorvane({input, output, "-y", "-q", "-f"});
        if (c.fits) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(qvtest::file_exists(output_file));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, too_long);
            EXPECT_FALSE(qvtest::file_exists(output_file));
        }
        std::error_code ec;
        fs::remove(output_file, ec);
        fs::remove(input_file, ec);
    }
}

TEST_F(LimitsTest, PathBuffers) {
    // The PK pattern is the variable with "%d" for "$d", then a separator
    // and "tmp%03d.pk": 11 characters more than the variable.
    const std::string base = dir().str();
    auto pk_variable = [&](size_t pattern_length) { return long_name(base, pattern_length - 11, "$d"); };
    // The font directory gets a separator when it has none.
    auto font_dir = [&](size_t length, bool separator) {
        std::string d = long_name(base, length - (separator ? 1 : 0), "");
        return separator ? d + "/" : d;
    };
    struct Case {
        const char* what;
        std::string pk, hz;
        std::string err;  // empty: accepted
    };
    const Case cases[] = {
        {"PK pattern of 259", pk_variable(259), font_dir(100, true), ""},
        {"PK pattern of 260", pk_variable(260), font_dir(100, true), fatal_text("QVPKPATH variable too long!", 290)},
        {"font directory of 259 with its separator", pk_variable(100), font_dir(259, true), ""},
        {"font directory of 258 that gets one", pk_variable(100), font_dir(258, false), ""},
        {"font directory of 259 that gets one", pk_variable(100), font_dir(259, false),
         fatal_text("QVHZPATH variable too long!", 291)},
        {"font directory of 260", pk_variable(100), font_dir(260, true), fatal_text("QVHZPATH variable too long!", 291)},
    };
    DviBuilder d;
    d.pre().page(1).eop().finish();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::QvEnv e(c.pk, c.hz);
        auto r = run(d, {"-f"});
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        EXPECT_EQ(r.err, c.err);
    }

    // At the limit the PK files are made where the pattern says, and the
    // outline fonts are found in the directory of 259 characters.
    const std::string fonts = font_dir(259, true);
    fs::create_directories(fonts);
    fs::copy_file(file("fonts/qvfonts.def"), fonts + "qvfonts.def");
    for (int face = 0; face < 4; ++face)
        fs::copy_file(file("fonts/f" + std::to_string(face) + ".qvz"), fonts + "f" + std::to_string(face) + ".qvz");
    const std::string pk = pk_variable(259);
    qvtest::QvEnv e(pk, fonts);
    DviBuilder chinese;
    chinese.pre().qvfnt_def(0).page(1).ziti("A").fnt(0).chinese(16, 1).eop().finish();
    auto r = run(chinese);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string made = pk.substr(0, pk.size() - 2) + "888/tmp000.pk";
    EXPECT_EQ(made.size(), 259u);
    EXPECT_EQ(qvtest::read_pk(made).chars.size(), 1u);
}

// ---------------------------------------------------------------------------
// Glyph sizes

TEST_F(LimitsTest, LargestGlyphs) {
    QV_REQUIRE_PROGRAM(pktype, "pktype");
    struct Case {
        const char* what;
        int32_t box_width, box_height;
        double face_scale;
        int32_t width, height;  // the glyph, when it is made
        std::string err;
    };
    const Case cases[] = {
        {"box of 32767", 32767, 10, 1.0, 32767, 10, ""},
        {"box of 32768", 32768, 10, 1.0, 0, 0, fatal_text("Glyph box too large: 32768 x 10 pixels (at most 32767 x 32767)!", 1641)},
        // D x f: 16383 x 2.0 is 32766, 16384 x 2.0 would be 32768.
        {"box of 16383 at 2.0", 16383, 10, 1.99999, 32766, 20, ""},
        {"box of 16384 at 2.0", 16384, 10, 1.99999, 0, 0,
         fatal_text("Glyph too large: 32768 x 20 pixels, offsets 8192 and -8176 (at most 32767 x 32767, offsets in 16 bits)!", 1642)},
        {"box of 32767 at 0.5", 32767, 10, 0.50001, 16384, 5, ""},
        // The work buffer of 65520 bytes holds two crossings on each of
        // 10920 rows; a taller glyph gets a crossing buffer of its own.
        {"10920 rows", 10, 10920, 1.0, 10, 10920, ""},
        {"10921 rows", 10, 10921, 1.0, 10, 10921, ""},
        {"32767 rows", 10, 32767, 1.0, 10, 32767, ""},
        {"box of 0 x 0", 0, 0, 1.0, 1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::write_text(file("fonts/qvfonts.def"), "f0.qvz 1\nf1.qvz 1\nf2.qvz " + std::to_string(c.face_scale) + "\n");
        std::error_code ec;
        fs::remove_all(file("pk"), ec);
        auto r = run(one_character(c.box_width, c.box_height), {"-r1000"});
        EXPECT_EQ(r.err, c.err);
        if (!c.err.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_FALSE(qvtest::file_exists(pk_path_of(dir().str())));
            continue;
        }
        ASSERT_EQ(r.status, 0);
        qvtest::ToolResult t = qvtest::run_tool(pktype + " " + qvtest::shell_quote(pk_path_of(dir().str())) + " >/dev/null");
        EXPECT_EQ(t.status, 0) << t.output;
        qvtest::PkFile pk = qvtest::read_pk(pk_path_of(dir().str()));
        ASSERT_EQ(pk.chars.size(), 1u);
        EXPECT_EQ(pk.chars[0].width, c.width);
        EXPECT_EQ(pk.chars[0].height, c.height);
    }
}

TEST_F(LimitsTest, TallGlyphsWithManyCrossings) {
    // 24 bars side by side cross every row 48 times.  The work buffer
    // alone gives each of 2100 rows 15 crossings; a tall glyph gets a
    // crossing buffer of its own with room for the crossings of real
    // glyphs in every row, up to the tallest glyph.
    QV_REQUIRE_PROGRAM(pktype, "pktype");
    qvtest::OutlineProgram comb(256, 256, 1);
    for (int k = 0; k < 24; ++k)
        comb.contour({{8 + 10 * k, 20}, {13 + 10 * k, 20}, {13 + 10 * k, 236}, {8 + 10 * k, 236}});
    qvtest::FontLayout layout;
    layout.glyphs.assign(20, comb.end());
    font("f2.qvz", qvtest::build_font(layout));
    for (int32_t rows : {2100, 32767}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        std::error_code ec;
        fs::remove_all(file("pk"), ec);
        auto r = run(one_character(256, rows), {"-r1000"});
        ASSERT_EQ(r.status, 0) << r.err;
        qvtest::ToolResult t = qvtest::run_tool(pktype + " " + qvtest::shell_quote(pk_path_of(dir().str())) + " >/dev/null");
        EXPECT_EQ(t.status, 0) << t.output;
        qvtest::PkFile pk = qvtest::read_pk(pk_path_of(dir().str()));
        ASSERT_EQ(pk.chars.size(), 1u);
        EXPECT_EQ(pk.chars[0].width, 256);
        EXPECT_EQ(pk.chars[0].height, rows);
    }
}

// ---------------------------------------------------------------------------
// Faces and glyphs

TEST_F(LimitsTest, FaceTableEdges) {
    // Face 26 (Z) uses entries 52 and 53, the last ones; face 27 ([) has
    // none and is drawn with face 1, with a warning.
    DviBuilder d;
    d.pre().qvfnt_def(0).page(1).fnt(0);
    d.xxx("ZiTi=Z").chinese(16, 1).chinese(56, 1);
    d.xxx("ZiTi=[").chinese(16, 2).chinese(56, 2);
    d.eop().finish();
    qvtest::write_file(file("in.dvi"), d.bytes);
    auto r = qvtest::run_quorvane({"in.dvi", "out.dvi", "-y"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Warning: characters of plane 54 have no face; they are drawn with face 1 (plane 2) "
                         "(quorvane: line 1614)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Warning: characters of plane 55 have no face; they are drawn with face 1 (plane 3) "
                         "(quorvane: line 1614)\n"),
              std::string::npos);
    EXPECT_EQ(r.err.find("plane 53 have no face"), std::string::npos);
    EXPECT_EQ(qvtest::read_pk(pk_path_of(dir().str())).chars.size(), 4u);

    // A level-2 character under face 0 (@) falls on plane 1, the symbols,
    // where its index is the glyph number: beyond any font file.
    DviBuilder zero;
    zero.pre().qvfnt_def(0).page(1).fnt(0).xxx("ZiTi=@").chinese(56, 1).eop().finish();
    r = run(zero);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fatal_text("failed to unpack the character. Error code=16, char code=5601", 1662));
}

TEST_F(LimitsTest, LastGlyphOfAFullOffsetArray) {
    // Level 1 has 3760 characters, as many glyphs as a font file may hold:
    // the last one, index 5169 (row 55, column 94), is glyph 3759.
    font("f2.qvz", box_font(3760));
    DviBuilder d;
    d.pre().qvfnt_def(0).page(1).ziti("A").fnt(0).chinese(55, 94).chinese(16, 1).eop().finish();
    auto r = run(d);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qvtest::read_pk(pk_path_of(dir().str())).chars.size(), 2u);

    // One glyph more and the file is refused when it is opened.
    Bytes too_many = box_font(3760);
    too_many[6] = 0xB0;  // last glyph 3760: 3761 glyphs
    too_many[7] = 0x0E;
    font("f2.qvz", too_many);
    r = run(d);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fatal_text("FONTDRV: cannot open font \"" + dir().str() + "/fonts/f2.qvz\", error code=4.", 1587));
}

}  // namespace
