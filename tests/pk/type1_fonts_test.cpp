// quorvane -t in the process: the plain faces drawn when the face table
// found is a fitted set, a damaged glyph program turned into a warning and
// an empty glyph (the PK glyphs come from the sound fitted set), and the
// output without -t untouched: the -t DVI is the same file with the map
// line specials after the first bop.
#include <filesystem>

#include "dvi_builder.h"
#include "font_writer.h"
#include "pk_test_util.h"
#include "type1_fonts.h"

namespace fs = std::filesystem;

using pktest::square_program;

namespace {

class Type1FontsTest : public qvtest::TempDirTest {};

TEST_F(Type1FontsTest, PlainFolderOfAFittedSet) {
    fs::create_directories(file("set/dpi600"));
    fs::create_directories(file("lone/dpi600"));
    fs::create_directories(file("set/dpi6x0"));
    qvtest::write_text(file("set/qvfonts.def"), "a.qvz 1\n");
    struct Case {
        std::string dir, plain;
    };
    const Case cases[] = {
        {file("set/dpi600/"), file("set/")},
        {file("set/dpi600"), file("set/")},
        {file("lone/dpi600/"), file("lone/dpi600/")},  // no plain set above it
        {file("set/dpi6x0/"), file("set/dpi6x0/")},
        {file("set/"), file("set/")},
    };
    for (const Case& c : cases) EXPECT_EQ(qv::plain_font_dir(c.dir), c.plain) << c.dir;
}

TEST_F(Type1FontsTest, PlainFacesDamagedGlyphsAndTheOutputWithoutTheOption) {
    // The fitted set draws squares for every glyph; the plain set has a
    // square (glyph 0), an empty program (1) and damaged ones: a command
    // that does not exist (2), a program cut short (3), a glyph that ends
    // inside its contour (4).
    fs::create_directories(file("fonts/dpi600"));
    qvtest::FontLayout fitted;
    for (int k = 0; k < 5; ++k) fitted.glyphs.push_back(square_program());
    qvtest::FontLayout plain = fitted;
    plain.glyphs[1] = {255};
    plain.glyphs[2] = {0, 10, 10, 7, 255};
    plain.glyphs[3] = {0, 10, 10, 1, 20};
    plain.glyphs[4] = {0, 10, 10, 1, 20, 20, 1, 0, 30, 255};
    qvtest::write_file(file("fonts/dpi600/k1.qvz"), qvtest::build_font(fitted));
    qvtest::write_file(file("fonts/k1.qvz"), qvtest::build_font(plain));
    for (const char* dir : {"fonts/qvfonts.def", "fonts/dpi600/qvfonts.def"})
        qvtest::write_text(file(dir), "k1.qvz 1\nk1.qvz 1\nk1.qvz 1\nk1.qvz 1\n");

    qvtest::DviBuilder doc;
    doc.pre().bop().qvfnt_def(1, 10).fnt(1).ziti("A");
    for (int k = 0; k < 5; ++k) doc.chinese(16, 1 + k);
    doc.eop().bop().fnt(1).ziti("A").chinese(16, 1).eop().finish();
    qvtest::write_file(file("in.dvi"), doc.bytes);
    qvtest::QvEnv env("dpi$d", "fonts/dpi600");

    qvtest::RunResult r = qvtest::run_quorvane({"in.dvi", "plain.dvi", "-y", "-q", "-r600"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(file("tmp000.pfb")));
    EXPECT_FALSE(fs::exists(file("tmp.map")));
    const std::vector<uint8_t> pk_plain = qvtest::read_file(file("dpi888/tmp000.pk"));

    r = qvtest::run_quorvane({"in.dvi", "t1.dvi", "-y", "-r600", "-t"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Warning: the outline of char code 1603 in \"fonts/"
                         "k1.qvz\" is damaged (error code=512); its Type 1 glyph is left empty"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("char code 1604 in \"fonts/k1.qvz\" is damaged (error code=256)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("char code 1605 in \"fonts/k1.qvz\" is damaged (error code=512)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Number of Type 1 fonts generated=1\n"), std::string::npos) << r.err;
    // The PK fonts are those of the run without -t.
    EXPECT_EQ(qvtest::read_file(file("dpi888/tmp000.pk")), pk_plain);

    // The DVI file: the same bytes but for one special after the first bop
    // and the pointers behind it; dvitype reads it whole.
    const std::vector<uint8_t> a = qvtest::read_file(file("plain.dvi")), b = qvtest::read_file(file("t1.dvi"));
    const std::string special = qv::type1_map_line(0);
    EXPECT_EQ(special, "pdf:mapline tmp000 tmp000 <tmp000.pfb");
    EXPECT_GE(b.size(), a.size() + 2 + special.size());
    EXPECT_LE(b.size(), a.size() + 2 + special.size() + 3);  // the trailer's padding may differ
    EXPECT_TRUE(qvtest::dvitype_check(file("t1.dvi"), {file(".")}));
    EXPECT_TRUE(qvtest::dvitype_check(file("plain.dvi"), {file(".")}));

    // The Type 1 file: the square from the plain set, empty glyphs for the
    // empty and the damaged program.
    QV_REQUIRE_PROGRAM(t1disasm, "t1disasm");
    const qvtest::ToolResult d = qvtest::run_tool(t1disasm + " " + qvtest::shell_quote(file("tmp000.pfb")));
    ASSERT_EQ(d.status, 0) << d.output;
    const auto glyph = [&](const std::string& name) {
        const size_t at = d.output.find("/" + name + " {");
        return at == std::string::npos ? std::string() : d.output.substr(at, d.output.find("} ND", at) - at);
    };
    EXPECT_NE(glyph("uni554A").find("rlineto"), std::string::npos) << d.output;
    EXPECT_NE(glyph("uni554A").find("closepath"), std::string::npos);
    for (const char* empty : {"uni963F", "uni57C3", "uni6328", "uni54CE"})
        EXPECT_EQ(glyph(empty), "/" + std::string(empty) + " {\n\t0 676 hsbw\n\tendchar\n\t");
    const std::vector<uint8_t> map = qvtest::read_file(file("tmp.map"));
    EXPECT_EQ(std::string(map.begin(), map.end()), "tmp000 tmp000 <tmp000.pfb\n");
}

// Fonts are written one after the other while the next is filled; a font
// file that cannot be made stops the run there with its message, and no
// later font is begun.
TEST_F(Type1FontsTest, AFontFileThatCannotBeMadeStopsTheRunInOrder) {
    fs::create_directories(file("fonts"));
    qvtest::FontLayout layout;
    for (int k = 0; k < 8; ++k) layout.glyphs.push_back(square_program());
    qvtest::write_file(file("fonts/k1.qvz"), qvtest::build_font(layout));
    qvtest::write_text(file("fonts/qvfonts.def"), "k1.qvz 1\nk1.qvz 1\nk1.qvz 1\nk1.qvz 1\n");
    qvtest::DviBuilder doc;
    doc.pre().bop().qvfnt_def(1, 10).fnt(1).ziti("A");
    for (int k = 0; k < 8; ++k) doc.chinese(16, 1 + k);
    doc.eop().finish();
    qvtest::write_file(file("in.dvi"), doc.bytes);
    qvtest::QvEnv env("dpi$d", "fonts");

    // Two characters a font: tmp000 .. tmp003; tmp001.pfb is a folder.
    qvtest::RunResult r = qvtest::run_quorvane({"in.dvi", "t1.dvi", "-y", "-r600", "-t", "-c65-66"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Number of Type 1 fonts generated=4\n"), std::string::npos) << r.err;
    for (const char* name : {"tmp000.pfb", "tmp001.pfb", "tmp002.pfb", "tmp003.pfb"}) {
        EXPECT_TRUE(fs::exists(file(name))) << name;
        fs::remove(file(name));
    }
    fs::create_directories(file("tmp001.pfb"));
    r = qvtest::run_quorvane({"in.dvi", "t1.dvi", "-y", "-r600", "-t", "-c65-66"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Creating \"tmp001.pfb\"Cannot create the Type 1 file!"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Creating \"tmp002.pfb\""), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(file("tmp002.pfb")));
    EXPECT_FALSE(fs::exists(file("tmp003.pfb")));
}

}  // namespace
