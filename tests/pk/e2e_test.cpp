// A whole run: a document with Chinese characters in two faces goes through
// quorvane at 600 dpi; its PK fonts are read by pktype, and dvipng, working
// at 600 dpi, finds them in the 888-dpi directory and draws every
// character.

#include <filesystem>

#include "dvi_builder.h"
#include "font_writer.h"
#include "pk_test_util.h"
#include "tex_tools.h"

using namespace pktest;
namespace fs = std::filesystem;

namespace {

// Width and height of a PNG from its header.
std::pair<uint32_t, uint32_t> png_size(const std::vector<uint8_t>& png) {
    if (png.size() < 24) return {0, 0};
    auto be = [&](size_t at) {
        return (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) | (uint32_t{png[at + 2]} << 8) | png[at + 3];
    };
    return {be(16), be(20)};
}

class EndToEndTest : public qvtest::TempDirTest {};

TEST_F(EndToEndTest, DvipngDrawsTheCharactersFromThePkFonts) {
    QV_REQUIRE_PROGRAM(dvipng, "dvipng");
    fs::create_directory(file("fonts"));
    qvtest::FontLayout layout;
    for (int k = 0; k < 600; ++k) layout.glyphs.push_back(square_program());
    qvtest::write_file(file("fonts/k1.qvz"), qvtest::build_font(layout));
    qvtest::write_file(file("fonts/k2.qvz"), qvtest::build_font(layout));
    qvtest::write_text(file("fonts/qvfonts.def"),
                       "k1.qvz 1\nk1.qvz 1\nk1.qvz 1\nk2.qvz 1\nk1.qvz 1.5\nk2.qvz 1.5\n");

    // One line of 12 distinct characters in face A, then 3 in face B, 133
    // more in face A on a second page: 148 characters, two PK files.
    qvtest::DviBuilder doc;
    doc.pre().bop().qvfnt_def(1, 10).fnt(1).ziti("A");
    for (int k = 0; k < 12; ++k) doc.chinese(16, 1 + k);
    doc.ziti("B");
    for (int k = 0; k < 3; ++k) doc.chinese(56, 1 + k);
    doc.eop().bop().fnt(1).ziti("A");
    for (int k = 0; k < 133; ++k) doc.chinese(20 + k / 94, 1 + k % 94);
    doc.eop().finish();
    qvtest::write_file(file("in.dvi"), doc.bytes);

    qvtest::QvEnv env("pk/dpi$d", "fonts");
    qvtest::RunResult r = qvtest::run_quorvane({"in.dvi", "out.dvi", "-y", "-q", "-r600"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(qvtest::file_exists(file("pk/dpi888/tmp000.pk")));
    ASSERT_TRUE(qvtest::file_exists(file("pk/dpi888/tmp001.pk")));
    EXPECT_FALSE(qvtest::file_exists(file("pk/dpi888/tmp002.pk")));
    size_t chars = 0;
    for (int i = 0; i < 2; ++i) {
        std::string path = file("pk/dpi888/tmp00" + std::to_string(i) + ".pk");
        EXPECT_TRUE(pktype_accepts(path));
        chars += qvtest::read_pk(path).chars.size();
        EXPECT_TRUE(tfm_matches_pk(file("pk/tmp00" + std::to_string(i) + ".tfm"), path));
    }
    EXPECT_EQ(chars, 148u);
    // dvitype reads the output with the run's own TFMs for the temporary
    // fonts.
    EXPECT_TRUE(qvtest::dvitype_check(file("out.dvi"), {file("pk")}));

    // dvipng, without its oversampling (-Q 1), finds the temporary fonts at
    // 888 dpi through PKFONTS and needs no TFM for them.
    qvtest::ToolResult png = qvtest::run_tool(
        "cd " + qvtest::shell_quote(dir().str()) + " && PKFONTS=" + qvtest::shell_quote(dir().str() + "/pk") +
        ": MKTEXPK=0 " + dvipng + " -Q 1 -D 600 -T tight -o page%d.png out.dvi 2>&1");
    ASSERT_EQ(png.status, 0) << png.output;
    EXPECT_EQ(png.output.find("not found"), std::string::npos) << png.output;
    EXPECT_EQ(png.output.find("arning"), std::string::npos) << png.output;
    // Page 1: 15 characters in a row, one em (83 pixels) each; the last
    // three are face B's, 1.5 times as large.  The tight box spans the ink
    // of all of them.
    auto [w1, h1] = png_size(qvtest::read_file(file("page1.png")));
    EXPECT_GT(w1, 14u * 83u);
    EXPECT_LT(w1, 16u * 83u);
    EXPECT_GT(h1, 40u);
    EXPECT_LT(h1, 130u);
    auto [w2, h2] = png_size(qvtest::read_file(file("page2.png")));
    EXPECT_GT(w2, 132u * 83u);
    EXPECT_GT(h2, 40u);

    // With -f neither PK nor TFM files are made, nor their folders.
    qvtest::QvEnv no_fonts("nopk/dpi$d", "fonts");
    r = qvtest::run_quorvane({"in.dvi", "out-f.dvi", "-y", "-q", "-r600", "-f"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(file("nopk")));
}

}  // namespace
