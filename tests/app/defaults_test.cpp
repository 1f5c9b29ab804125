// The places quorvane uses when QVHZPATH and QVPKPATH are unset: the outline
// fonts from the user's TeX tree (or the installation), each folder's font
// set for the run's resolution first; the PK files in dpi888/ below the
// current folder and the TFM files in it, where kpathsea finds both from
// that folder with nothing set.  Each test has a home folder of its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "default_dirs.h"
#include "dvi_builder.h"
#include "fatal.h"
#include "font_writer.h"
#include "pk_decode.h"
#include "run.h"
#include "state.h"
#include "tex_tools.h"

namespace {

namespace fs = std::filesystem;
using qvtest::DviBuilder;

// A face table (and, for whole runs, its fonts) in a folder.
void plant_face_table(const std::string& folder, bool with_fonts = false) {
    fs::create_directories(folder);
    qvtest::write_text(folder + "/qvfonts.def", "k1.qvz 1\nk1.qvz 1\nk1.qvz 1\nk1.qvz 1\n");
    if (!with_fonts) return;
    qvtest::FontLayout layout;
    for (int k = 0; k < 200; ++k)
        layout.glyphs.push_back(qvtest::OutlineProgram(256, 256, 1)
                                    .contour({{20 + k % 50, 30}, {170 + k % 50, 30}, {170, 190}, {20, 190}})
                                    .end());
    qvtest::write_file(folder + "/k1.qvz", qvtest::build_font(layout));
}

// A document of `count` different level-1 characters in face A.
DviBuilder document(int count) {
    DviBuilder d;
    d.pre().fnt_def(1, "cmr10").qvfnt_def(0).page(1).ziti("A").fnt(0);
    for (int k = 0; k < count; ++k) d.chinese(16, 1 + k);
    d.fnt(1).set_char('x').eop().finish();
    return d;
}

class DefaultsTest : public qvtest::TempDirTest {
protected:
    void SetUp() override {
        qvtest::TempDirTest::SetUp();
        home_ = file("home");
        fs::create_directories(home_);
        home_guard_.emplace("HOME", home_);
    }
    void TearDown() override {
        home_guard_.reset();
        qvtest::TempDirTest::TearDown();
    }

    // The font folder that parsing `options` picks.
    std::string parsed_font_dir(std::vector<std::string> options) {
        qv::reset_all();
        std::vector<const char*> argv{"quorvane", "in", "out"};
        for (const std::string& o : options) argv.push_back(o.c_str());
        qv::parse_command_line(static_cast<int>(argv.size()), argv.data());
        return qv::run_settings.font_dir;
    }

    // A shell command in `folder` with the test's home and none of the
    // variables that point TeX's programs or quorvane elsewhere.
    std::string clean(const std::string& folder, const std::string& command) const {
        return "cd " + qvtest::shell_quote(folder) +
               " && env -u PKFONTS -u TFMFONTS -u TEXFONTS -u TEXPKS -u GLYPHFONTS -u TEXMFHOME -u TEXMFVAR"
               " -u TEXMFCONFIG -u QVHZPATH -u QVPKPATH HOME=" +
               qvtest::shell_quote(home_) + " " + command;
    }

    std::string home_;
    qvtest::QvEnv no_variables_;
    qvtest::EnvGuard no_texmfhome_{"TEXMFHOME", std::nullopt};
    std::optional<qvtest::EnvGuard> home_guard_;
};

// The first folder with a face table, each folder's set for the
// resolution before its own table, the user's folder before the
// installed one.
TEST_F(DefaultsTest, FontFolderOrder) {
    struct Case {
        const char* what;
        std::vector<const char*> tables;  // folders below the test's folder that hold qvfonts.def
        int dpi;
        const char* expected;             // "" for none
    };
    const Case cases[] = {
        {"the user's folder", {"user", "installed"}, 300, "user"},
        {"the user's set for the resolution", {"user", "user/dpi600", "installed/dpi600"}, 600, "user/dpi600"},
        {"a set for another resolution is left alone", {"user", "user/dpi600"}, 300, "user"},
        {"no set looked for without a whole resolution", {"user", "user/dpi600"}, 0, "user"},
        {"the installed folder when the user has none", {"installed"}, 600, "installed"},
        {"its set for the resolution", {"installed", "installed/dpi600"}, 600, "installed/dpi600"},
        {"the user's plain table before the installed set", {"user", "installed/dpi600"}, 600, "user"},
        {"a set folder without a table does not count", {"installed"}, 600, "installed"},
        {"none", {}, 600, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file("user"));
        fs::remove_all(file("installed"));
        fs::create_directories(file("user/dpi600"));
        fs::create_directories(file("installed/dpi600"));
        for (const char* folder : c.tables) plant_face_table(file(folder));
        const std::string found = qv::find_font_dir({file("user"), file("installed")}, c.dpi);
        EXPECT_EQ(found, *c.expected ? file(c.expected) : std::string());
    }
}

// From the environment and the resolution to the folder the run uses: the
// user's TeX tree is TEXMFHOME (a "~" at its start the home) or ~/texmf.
TEST_F(DefaultsTest, FontFolderFromTheEnvironment) {
    struct Case {
        const char* what;
        std::optional<std::string> texmfhome;
        std::vector<std::string> options;
        std::vector<std::string> tables;  // folders that hold qvfonts.def
        std::string expected;
    };
    const std::string fonts = home_ + "/texmf/qvz/fonts";
    const Case cases[] = {
        {"~/texmf without TEXMFHOME", std::nullopt, {}, {fonts}, fonts + "/"},
        {"TEXMFHOME before ~/texmf", file("tree"), {}, {file("tree/qvz/fonts"), fonts}, file("tree/qvz/fonts/")},
        {"TEXMFHOME under the home", "~/mytexmf", {}, {home_ + "/mytexmf/qvz/fonts"}, home_ + "/mytexmf/qvz/fonts/"},
        {"the set for -r600", std::nullopt, {"-r600"}, {fonts, fonts + "/dpi600"}, fonts + "/dpi600/"},
        {"the set for the default resolution", std::nullopt, {}, {fonts, fonts + "/dpi300"}, fonts + "/dpi300/"},
        {"no set for two resolutions", std::nullopt, {"-r600x300"}, {fonts, fonts + "/dpi600"}, fonts + "/"},
        {"no set for a fraction", std::nullopt, {"-r600.5"}, {fonts, fonts + "/dpi600"}, fonts + "/"},
        {"no table at all: the user's folder, for the message", std::nullopt, {}, {}, fonts + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_);
        fs::remove_all(file("tree"));
        fs::create_directories(home_);
        for (const std::string& folder : c.tables) plant_face_table(folder);
        qvtest::EnvGuard texmfhome("TEXMFHOME", c.texmfhome);
        const std::string dir = parsed_font_dir(c.options);
        // An installation with fonts would be found when the user has
        // none.
        if (c.tables.empty() && qvtest::file_exists(qv::installed_font_dir() + "/qvfonts.def")) continue;
        EXPECT_EQ(dir, c.expected);
    }
}

// The length limit of QVHZPATH is the variable's: a home folder longer
// than it still gives its default folder, while the variable set to a text
// that long is refused with its message.
TEST_F(DefaultsTest, LongHomeFolder) {
    std::string long_home = file(std::string(120, 'h') + "/" + std::string(120, 'o') + "/" + std::string(30, 'm'));
    ASSERT_GT(long_home.size() + std::string("/texmf/qvz/fonts/").size(), qv::max_name_length);
    const std::string fonts = long_home + "/texmf/qvz/fonts";
    plant_face_table(fonts);
    qvtest::EnvGuard home("HOME", long_home);
    EXPECT_EQ(parsed_font_dir({}), fonts + "/");

    qvtest::EnvGuard variable("QVHZPATH", fonts);
    qv::reset_all();
    const char* argv[] = {"quorvane", "in", "out"};
    try {
        qv::parse_command_line(3, argv);
        ADD_FAILURE() << "a QVHZPATH longer than the limit was taken";
    } catch (const qv::FatalError& e) {
        EXPECT_STREQ(e.what(), "QVHZPATH variable too long!");
    }
}

// A whole run with nothing set, from the document's folder: the PK file in
// dpi888/ and the TFM file beside it, both found by kpsewhich from there,
// and dvitype reads the output with them.  With -f neither is made.
TEST_F(DefaultsTest, FontsGoIntoTheDocumentsFolder) {
    QV_REQUIRE_PROGRAM(kpsewhich, "kpsewhich");
    QV_REQUIRE_PROGRAM(dvitype, "dvitype");
    plant_face_table(home_ + "/texmf/qvz/fonts", true);
    fs::create_directories(file("paper"));
    qvtest::write_file(file("paper/in.dvi"), document(5).bytes);
    {
        qvtest::CwdGuard in_paper(file("paper"));
        qvtest::RunResult r = qvtest::run_quorvane({"in.dvi", "out.dvi", "-y", "-r600"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("mkdir DPI888\n\rCreating \"dpi888\\tmp000.pk\": "), std::string::npos) << r.err;
    }
    EXPECT_EQ(qvtest::read_pk(file("paper/dpi888/tmp000.pk")).chars.size(), 5u);
    EXPECT_TRUE(qvtest::file_exists(file("paper/tmp000.tfm")));
    EXPECT_EQ(qvtest::run_tool(clean(file("paper"), kpsewhich + " -dpi=888 tmp000.pk")).output,
              "./dpi888/tmp000.pk\n");
    EXPECT_EQ(qvtest::run_tool(clean(file("paper"), kpsewhich + " tmp000.tfm")).output, "./tmp000.tfm\n");
    {
        qvtest::CwdGuard in_paper(file("paper"));
        EXPECT_TRUE(qvtest::dvitype_check("out.dvi"));
    }

    fs::create_directories(file("draft"));
    qvtest::write_file(file("draft/in.dvi"), document(5).bytes);
    qvtest::CwdGuard in_draft(file("draft"));
    qvtest::RunResult r = qvtest::run_quorvane({"in.dvi", "out.dvi", "-y", "-q", "-f"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(file("draft/dpi888")));
    EXPECT_FALSE(fs::exists(file("draft/tmp000.tfm")));
}

// Documents in folders of their own keep their fonts apart.  Two in one
// folder share the names tmp000, ...: the second run replaces the first's
// fonts, unless -p gives each document its own names.
TEST_F(DefaultsTest, TwoDocuments) {
    QV_REQUIRE_PROGRAM(dvitype, "dvitype");
    plant_face_table(home_ + "/texmf/qvz/fonts", true);
    struct Run {
        const char* folder;
        int characters;
        const char* prefix_option;  // nullptr: none
    };
    auto run_in = [&](const Run& run) {
        fs::create_directories(file(run.folder));
        qvtest::CwdGuard in_folder(file(run.folder));
        const std::string name = "doc" + std::to_string(run.characters);
        qvtest::write_file(name + ".dvi", document(run.characters).bytes);
        std::vector<std::string> args{name, name + "-pk", "-y", "-q"};
        if (run.prefix_option) args.push_back(run.prefix_option);
        qvtest::RunResult r = qvtest::run_quorvane(args);
        ASSERT_EQ(r.status, 0) << r.err;
    };
    auto glyphs = [&](const std::string& pk) { return qvtest::read_pk(file(pk)).chars.size(); };

    run_in({"a", 3, nullptr});
    run_in({"b", 4, nullptr});
    EXPECT_EQ(glyphs("a/dpi888/tmp000.pk"), 3u);
    EXPECT_EQ(glyphs("b/dpi888/tmp000.pk"), 4u);

    run_in({"both", 3, "-pone"});
    run_in({"both", 4, "-ptwo"});
    EXPECT_EQ(glyphs("both/dpi888/one000.pk"), 3u);
    EXPECT_EQ(glyphs("both/dpi888/two000.pk"), 4u);
    {
        qvtest::CwdGuard in_both(file("both"));
        EXPECT_TRUE(qvtest::dvitype_check("doc3-pk.dvi"));
        EXPECT_TRUE(qvtest::dvitype_check("doc4-pk.dvi"));
    }

    run_in({"same", 3, nullptr});
    run_in({"same", 4, nullptr});
    EXPECT_EQ(glyphs("same/dpi888/tmp000.pk"), 4u) << "the second document's fonts replace the first's";
}

}  // namespace
