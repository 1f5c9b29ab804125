// The qvzfont command line, run in this process with the console captured.

#include <gtest/gtest.h>

#include <png.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app.h"
#include "commands.h"
#include "compiled_fonts.h"
#include "console.h"
#include "default_dir.h"
#include "qvz_reader.h"
#include "qvzfont_run.h"
#include "raster.h"
#include "run.h"
#include "source_font.h"
#include "state.h"

namespace qvzfont {
namespace {

TEST(CommandLine, HelpAndBadCommandLines) {
    Result help = run({"help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"qvzfont build", "qvzfont render", "qvzfont compare", "qvzfont info", "--type",
                             "--baseline", "--inset", "--flatness", "--overlay", "--hinted", "--dpi", "--body",
                             "qvfonts.def"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    // Asking for help either way must give the same text, so the words checked above hold for
    // both.
    EXPECT_EQ(run({"--help"}).out, help.out);

    // Each message is a fragment looked for in the error output, not the full text. The rows 0 and
    // 4097 lie one step outside either end of the dpi range, and 300dpi shows that a number with
    // trailing text is refused rather than cut short.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "Usage: qvzfont"},
        {{"frobnicate"}, "unknown command frobnicate"},
        {{"build"}, "at least one source font"},
        {{"build", "--type", "4", "x.ttf"}, "1, 2 or 3"},
        {{"build", "--bogus", "x.ttf"}, "unknown option --bogus"},
        {{"build", "-o"}, "needs a value"},
        {{"render"}, "needs a font file"},
        {{"compare", "x.ttf"}, "at least one font file"},
        {{"render", "-s", "0", "x.qvz"}, "from 1 to 4000"},
        {{"render", "--hinted", "x.qvz"}, "--hinted goes with --overlay"},
        {{"build", "--dpi", "0", "x.ttf"}, "from 1 to 4096 dpi"},
        {{"build", "--dpi", "4097", "x.ttf"}, "from 1 to 4096 dpi"},
        {{"build", "--dpi", "300dpi", "x.ttf"}, "not a number for --dpi"},
        {{"build", "--body", "0.5", "x.ttf"}, "from 1 to 100 points"},
    };
    // The test creates none of the files named in the rows, so status 2 has to come from the
    // arguments themselves.
    for (const Case& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A file that is not a font is a failure, not a usage error.
    qvtest::TempDir dir;
    qvtest::write_text(dir.file("junk.qvz"), "not a font");
    Result r = run({"info", dir.file("junk.qvz")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("qvzfont: "), std::string::npos);
}

TEST(CommandLine, BuildWritesTheFilesAndInfoDescribesThem) {
    QVZ_REQUIRE_SOURCE_FONTS();
    qvtest::TempDir dir;
    Result r = run({"build", "-t", "1", "-o", dir.file("fonts"), QV_UMING_FONT});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("uming1.qvz   3760 glyphs (characters 1410 to 5169)"), std::string::npos) << r.out;
    for (const char* name : {"qvfonts.def", "umings.qvz", "uming1.qvz", "uming2.qvz", "uminga.qvz", "umingh.qvz"})
        EXPECT_TRUE(qvtest::file_exists(dir.file("fonts/" + std::string(name)))) << name;
    // The extension faces, and what the source lacks of each block.
    EXPECT_NE(r.out.find("uminga.qvz   3760 glyphs (characters 11410 to 15169), 663 empty (663 lacking"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n  CJK Unified Ideographs: the source lacks 2253 of 14229\n"
                         "  CJK Unified Ideographs Extension A: the source lacks 5830 of 6592\n"),
              std::string::npos)
        << r.out;
    Result info = run({"info", dir.file("fonts/uming2.qvz"), "0"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("type 1, glyphs 5170 to 8177 (3008), units 256 x 256"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("glyph 0:\nmove "), std::string::npos);
    EXPECT_EQ(run({"build", "-q", "--no-extensions", "--no-table", "-o", dir.file("quiet"), QV_UMING_FONT}).out, "");
    EXPECT_FALSE(qvtest::file_exists(dir.file("quiet/qvfonts.def")));
}

// Fitted to a resolution and given no -o, build writes into the dpi<N>
// folder of the user's font folder and says for which glyph size; quorvane
// run at that resolution then takes the fonts from there.
TEST(CommandLine, AFittedBuildGoesWhereQuorvaneLooksAtItsResolution) {
    QVZ_REQUIRE_SOURCE_FONTS();
    qvtest::TempDir texmf;
    qvtest::EnvGuard texmfhome("TEXMFHOME", texmf.str());
    qvtest::QvEnv no_variables;
    Result r = run({"build", "--no-extensions", "--dpi", "300", "--body", "12", QV_ZENHEI_FONT});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string fonts = texmf.str() + "/qvz/fonts/dpi300";
    EXPECT_EQ(r.out.rfind("Writing the fonts into " + fonts + "\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("fitted to 300 dpi: a 12 pt character is 50 pixels\n"), std::string::npos) << r.out;
    EXPECT_NE(qvtest::read_file(fonts + "/wqyzenh1.qvz"), qvtest::read_file(testing::compiled_font("wqyzenh1.qvz")));
    const char* argv[] = {"quorvane", "-r300", "in", "out"};
    qv::parse_command_line(4, argv);
    EXPECT_EQ(qv::run_settings.font_dir, fonts + "/");
}

// Without -o, build writes into the user's font folder, says so, and
// quorvane then finds the fonts there with QVHZPATH unset.
TEST(CommandLine, BuildWithoutOutputWritesIntoTheUsersFolder) {
    QVZ_REQUIRE_SOURCE_FONTS();
    qvtest::TempDir home;
    qvtest::EnvGuard home_guard("HOME", home.str());
    qvtest::EnvGuard texmfhome("TEXMFHOME", std::nullopt);
    qvtest::QvEnv no_variables;
    Result r = run({"build", "--no-extensions", "-t", "1", "--no-table", QV_UMING_FONT});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string fonts = home.str() + "/texmf/qvz/fonts";
    EXPECT_EQ(r.out.rfind("Writing the fonts into " + fonts + "\n", 0), 0u) << r.out;
    for (const char* name : {"umings.qvz", "uming1.qvz", "uming2.qvz"})
        EXPECT_TRUE(qvtest::file_exists(fonts + "/" + name)) << name;
    qvtest::write_text(fonts + "/qvfonts.def", "uming1.qvz 1\n");
    const char* argv[] = {"quorvane", "in", "out"};
    qv::parse_command_line(3, argv);
    EXPECT_EQ(qv::run_settings.font_dir, fonts + "/");

    // With nowhere of the user's own to go, the build asks for -o.
    qvtest::EnvGuard no_home("HOME", std::nullopt);
    r = run({"build", "--no-extensions", "-q", QV_UMING_FONT});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("name one with -o"), std::string::npos) << r.err;
}

TEST(DefaultFolder, TexmfHomeOrTheHomesTexmf) {
    struct Case {
        std::optional<std::string> home, texmfhome;
        int dpi;
        const char* expected;  // nullptr: refused
    };
    // A dpi of 0 adds no dpi folder. An empty TEXMFHOME counts as unset, and one that is set
    // replaces the whole of HOME/texmf, so no texmf part appears. A leading ~ stands for HOME, so
    // ~/mine is refused when HOME is missing, although TEXMFHOME is set.
    const Case cases[] = {
        {"/h", std::nullopt, 0, "/h/texmf/qvz/fonts"},
        {"/h", std::nullopt, 600, "/h/texmf/qvz/fonts/dpi600"},
        {"/h", "", 0, "/h/texmf/qvz/fonts"},
        {"/h", "/tree", 0, "/tree/qvz/fonts"},
        {std::nullopt, "/tree", 300, "/tree/qvz/fonts/dpi300"},
        {"/h", "~/mine", 0, "/h/mine/qvz/fonts"},
        {"/h", "~", 0, "/h/qvz/fonts"},
        {std::nullopt, "~/mine", 0, nullptr},
        {std::nullopt, std::nullopt, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.home.value_or("(no HOME)") << " " << c.texmfhome.value_or("(no TEXMFHOME)"));
        qvtest::EnvGuard home("HOME", c.home);
        qvtest::EnvGuard texmfhome("TEXMFHOME", c.texmfhome);
        if (c.expected)
            EXPECT_EQ(default_font_dir(c.dpi), c.expected);
        else
            EXPECT_THROW(default_font_dir(c.dpi), std::runtime_error);
    }
}

// Reads an RGB PNG back through libpng.
struct Image {
    // These stay 0 when reading fails, so a size check on the result catches an unreadable file.
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // True only for pure black; any other colour counts as not black. The point must lie inside
    // the image. In an image 95 wide, the point (4, 1) starts at byte 3 * (1 * 95 + 4) = 297.
    bool black(int x, int y) const {
        size_t i = 3 * (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x));
        return rgb[i] == 0 && rgb[i + 1] == 0 && rgb[i + 2] == 0;
    }
};

Image read_png(const std::string& path) {
    png_image image{};
    // libpng checks the version on entry, so it must be set before the first call.
    image.version = PNG_IMAGE_VERSION;
    Image out;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    // Reading the header fills in the file's own format. Overwriting it here asks for conversion
    // to three bytes a pixel, and it has to precede PNG_IMAGE_SIZE, which computes the buffer size
    // from it.
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    return out;
}

TEST(CommandLine, RenderDrawsTheDriversBitmapsIntoTheSheet) {
    QVZ_REQUIRE_SOURCE_FONTS();
    qvtest::TempDir dir;
    std::string font = testing::compiled_font("uming1.qvz");
    std::string png = dir.file("sheet.png");
    Result r = run({"render", "-o", png, "-s", "40", "-c", "2", "-t", "中文永", font});
    ASSERT_EQ(r.status, 0) << r.err;
    Image img = read_png(png);
    // Cells of 40 pixels, 3 pixels of padding, one grid line: 47 apart.
    ASSERT_EQ(img.width, 2 * 47 + 1);
    // Three characters in two columns need two rows, the last cell staying empty; the extra 1 is
    // the closing grid line.
    ASSERT_EQ(img.height, 2 * 47 + 1);
    DriverFont driver;
    driver.open(font);
    int i = 0;
    for (char32_t ch : {U'中', U'文', U'永'}) {
        // The character number less 1410, the first character of this file, gives the glyph's
        // index within it.
        Bitmap b = driver.render(*unicode_to_gb2312(ch) - 1410, 40, 40);
        // A glyph starts after one grid line and 3 pixels of padding, hence the 4. Cell 2 is in
        // column 0 of row 1, so its origin is (4, 51).
        int ox = (i % 2) * 47 + 4, oy = (i / 2) * 47 + 4;
        long mismatches = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                if (img.black(ox + x, oy + y) != b.get(x, y)) ++mismatches;
        EXPECT_EQ(mismatches, 0) << "cell " << i;
        // Two blank cells would also agree, so the glyph must have real ink.
        EXPECT_GT(b.ink(), 100);
        ++i;
    }
    driver.close();
    // Glyph numbers and ranges, zoom, and the overlay.
    r = run({"render", "-o", png, "-s", "20x30", "-z", "2", "--overlay", QV_UMING_FONT, font, "0-3", "7"});
    ASSERT_EQ(r.status, 0) << r.err;
    img = read_png(png);
    // The range 0-3 and the 7 make five cells in one row. Zoom doubles the glyph but not the
    // padding or grid line: 5 * 47 + 1 = 236 wide and 67 + 1 = 68 high.
    EXPECT_EQ(img.width, 5 * (2 * 20 + 7) + 1);
    EXPECT_EQ(img.height, 1 * (2 * 30 + 7) + 1);
    // The hinted reference differs from the unhinted one somewhere at a
    // small size (FreeType's automatic hinter fits AR PL UMing's hanzi).
    std::string hinted_png = dir.file("hinted.png");
    r = run({"render", "-o", png, "-s", "30", "--overlay", QV_UMING_FONT, font, "0-15"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"render", "-o", hinted_png, "-s", "30", "--overlay", QV_UMING_FONT, "--hinted", font, "0-15"});
    ASSERT_EQ(r.status, 0) << r.err;
    Image plain = read_png(png), hinted = read_png(hinted_png);
    // With equal sizes, the difference required next must lie in the pixels and not in the layout.
    ASSERT_EQ(plain.rgb.size(), hinted.rgb.size());
    EXPECT_NE(plain.rgb, hinted.rgb);
    // Indexes run from 0 to 3759, so 3760 is the first one out of range, and it counts as a usage
    // error.
    EXPECT_EQ(run({"render", "-o", png, font, "3760"}).status, 2);
}

TEST(CommandLine, CompareReportsAgreement) {
    QVZ_REQUIRE_SOURCE_FONTS();
    Result r = run({"compare", "-s", "50", "-w", "2", QV_ZENHEI_FONT, testing::compiled_font("wqyzenh2.qvz")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The text stops after "0." so that the exact score stays free, but a mean of 1 would fail.
    EXPECT_EQ(r.out.rfind("50 px: 3008 characters, mean IoU 0.", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n  against FreeType hinted: mean IoU 0."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  FreeType hinted against unhinted: mean IoU 0."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  index "), std::string::npos);
}

}  // namespace
}  // namespace qvzfont
