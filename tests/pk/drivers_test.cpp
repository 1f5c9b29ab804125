// The DVI drivers of TeX Live with nothing set, as a new user runs them:
// fonts built by qvzfont into its default folder below a home folder of
// the test's own, the TeX sample through quorvane with its defaults (no
// QVHZPATH, no QVPKPATH), then each driver from the document's folder in
// an environment without PKFONTS, TFMFONTS, TEXMFHOME or any other
// variable that points TeX's programs elsewhere, at the resolution given
// to quorvane.
//
// What a driver shows is judged on its pages: dvipng's pictures directly,
// the PDF of dvipdfmx through pdftoppm and the PostScript of dvips through
// Ghostscript, both at the run's resolution without smoothing, and xdvi's
// window on a virtual X screen.  dvitype's
// listing of the output (read with the TFMs the run left, found by
// kpathsea alone) gives every character's DVI position, the dvipng pixel
// model its glyph box; the PK glyph that kpathsea finds for the character
// must show in that box exactly, black where it is black, white elsewhere.
// dvipng places it there to the pixel.  dvipdfmx and pdftoppm round
// positions their own way (seen: up to 2 pixels from dvipng's place), and
// dvips lets characters drift to keep even spaces, so their glyphs are
// looked for a few pixels around it; the shape must be the same to the
// pixel, so the PDF's Chinese characters agree with dvipng's pixel for
// pixel (a driver run at another resolution than quorvane scales the
// glyphs and fails).
//
// The latexmk test runs latexmk with the project's latexmkrc on a LaTeX
// document: latex, quorvane, dvipdfmx, and quorvane again after the
// document changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pictures_util.h"
#include "pk_decode.h"
#include "run.h"
#include "tex_tools.h"

namespace {

namespace fs = std::filesystem;
using pictures::PagePicture;
using pictures::origin_inches;
using pictures::PixelBox;
using qvtest::shell_quote;

// `text` with every {key} replaced by its value.
std::string filled(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) {
        const std::string mark = "{" + key + "}";
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    }
    return text;
}

// dvips lets a character drift from its true place by as many pixels as
// the list 100, 200, 300, 400, 500, 600, 800, 1000, 1200, 1600, ... has
// entries up to the resolution (3 at 300 dpi, 6 at 600), so that letters
// keep even spaces; one more for Ghostscript's rounding.
int dvips_slack(int dpi) {
    int steps = 0;
    for (int r : {100, 200, 300, 400, 500, 600, 800, 1000, 1200, 1600, 2000, 2400, 2800, 3200})
        steps += r <= dpi;
    return steps + 1;
}

// A DVI driver as the user runs it after quorvane, and how its pages
// become pictures.  In the commands {dpi} is the resolution given to
// quorvane, {dvi} quorvane's output, {paper} the pictures' page size;
// {page} in `pictures` the page number.
struct Driver {
    const char* name;
    std::string command;   // run in the document's folder
    std::string render;    // the output into grey PNG pictures ("" when the driver draws them)
    std::string pictures;  // the picture of page {page}
    int (*slack)(int dpi);  // pixels a glyph may lie off dvipng's place
    int pages = 0;          // the pages the pictures show (0: all)
    int frame = 0;          // pixels right and down from dvipng's origin to the picture's
};

void PrintTo(const Driver& d, std::ostream* os) { *os << d.name; }

const Driver drivers[] = {
    {"dvipdfmx", "dvipdfmx -r {dpi} -p {paper} -o sample.pdf {dvi}",
     "pdftoppm -r {dpi} -aa no -aaVector no -gray -png sample.pdf pdf", "pdf-{page}.png", [](int) { return 2; }},
    {"dvipng", "dvipng -Q 1 -D {dpi} -T {paper} -O 1in,1in -o page%d.png {dvi}", "", "page{page}.png",
     [](int) { return 0; }},
    {"dvips", "dvips -D {dpi} -T {paper} -o sample.ps {dvi}",
     "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray -r{dpi} -dTextAlphaBits=1 -dGraphicsAlphaBits=1 "
     "-sOutputFile=ps%d.png sample.ps",
     "ps{page}.png", dvips_slack},
    // xdvi on a virtual screen of its own (xdvi_shot.sh); its drawing area
    // starts 3 pixels into its window, inside a frame.
    {"xdvi", "sh " QV_SOURCE_DIR "/tests/pk/xdvi_shot.sh {dpi} {dvi} xdvi1.png", "", "xdvi{page}.png",
     [](int) { return 2; }, 1, 3},
};

// Words of a driver or of kpathsea that mean a font or a glyph is
// missing (the drivers only warn and leave the characters out) or that
// kpathsea tried to make one.
constexpr const char* missing_font_words[] = {"not found", "Unable to find", "can't find", "Could not", "missing",
                                              "unable to", "mktexpk", "mktextfm", "kpathsea:"};

// A Chinese character on a page: its PK glyph and the box in which dvipng
// draws it.
struct Shown {
    int page = 0;
    std::string font;
    int code = 0;
    int64_t h = 0, v = 0;
    PixelBox box;
    const qvtest::PkChar* glyph = nullptr;
};

class DriversTest : public qvtest::TempDirTest {
protected:
    void SetUp() override {
        qvtest::TempDirTest::SetUp();
        home_ = file("home");
        doc_ = file("paper");
        fs::create_directories(home_);
        fs::create_directories(doc_);
    }

    // A command line run in the document's folder with the test's home and
    // none of the variables that would point a program elsewhere.
    std::string in_doc(const std::string& command) const {
        return "cd " + shell_quote(doc_) +
               " && env -u PKFONTS -u TFMFONTS -u TEXFONTS -u TEXPKS -u GLYPHFONTS -u TEXMFHOME -u TEXMFVAR"
               " -u TEXMFCONFIG -u TEXINPUTS -u QVHZPATH -u QVPKPATH HOME=" +
               shell_quote(home_) + " " + command;
    }

    qvtest::ToolResult run(const std::string& command) const { return qvtest::run_tool(in_doc(command)); }

    // Faces A to D (AR PL UMing and WenQuanYi Zen Hei, two faces of each
    // collection) by qvzfont into its default folder, the home folder's
    // texmf/qvz/fonts, where quorvane looks first.
    void build_fonts() {
        ASSERT_TRUE(fs::exists(QV_UMING_FONT) && fs::exists(QV_ZENHEI_FONT))
            << "the drivers need " QV_UMING_FONT " and " QV_ZENHEI_FONT
               " (Debian packages fonts-arphic-uming and fonts-wqy-zenhei)";
        const std::string qvzfont = QV_QVZFONT_EXE;
        ASSERT_FALSE(qvzfont.empty()) << "qvzfont is not part of this build (QV_BUILD_TOOLS, FreeType, libpng)";
        const std::string uming = QV_UMING_FONT, zenhei = QV_ZENHEI_FONT;
        const qvtest::ToolResult r = run(shell_quote(qvzfont) + " build -q --no-extensions " + shell_quote(uming + ":0=uma") + " " +
                                         shell_quote(zenhei + ":0=zhb") + " " + shell_quote(uming + ":1=umc") + " " +
                                         shell_quote(zenhei + ":1=zhd"));
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_TRUE(fs::exists(home_ + "/texmf/qvz/fonts/qvfonts.def")) << r.output;
    }

    // The TeX files where a personal installation puts them
    // (-DQV_TEXMF=$HOME/texmf), so that latex finds them unaided.
    void install_tex_files() {
        QV_REQUIRE_PROGRAM(latex, "latex");
        const std::string tfm_dir = QV_TEX_TFM_DIR, table = QV_TEX_TABLE, tex = QV_TEX_SOURCE_DIR;
        ASSERT_TRUE(fs::exists(tfm_dir + "/qvfnt10.tfm") && fs::exists(table))
            << "the build makes the placeholder TFMs into " << tfm_dir << " (target qv_tex_fonts, needs pltotf) and "
            << table << " (target qv_tex_table)";
        const std::string texmf = home_ + "/texmf";
        for (const char* d : {"/tex/latex/qvz", "/tex/generic/qvz", "/fonts/tfm/qvz"})
            fs::create_directories(texmf + d);
        for (const char* f : {"qvz.sty", "qvzpkgs.tex", "qvznames.tex"})
            fs::copy_file(tex + "/" + f, texmf + "/tex/latex/qvz/" + f);
        for (const char* f : {"qvzcore.tex", "qvzpunct.tex"}) fs::copy_file(tex + "/" + f, texmf + "/tex/generic/qvz/" + f);
        fs::copy_file(table, texmf + "/tex/generic/qvz/qvzgbtab.tex");
        fs::copy_file(fs::path(table).parent_path() / "qvzexttab.tex", texmf + "/tex/generic/qvz/qvzexttab.tex");
        for (const auto& tfm : fs::directory_iterator(tfm_dir))
            fs::copy_file(tfm.path(), texmf + "/fonts/tfm/qvz/" + tfm.path().filename().string());
    }

    // quorvane in the document's folder with its defaults: `dvi` -> `out`
    // at `dpi`.
    void run_quorvane(const std::string& dvi, const std::string& out, int dpi, const std::string& options = "") {
        dpi_ = dpi;
        out_ = out;
        const std::string command = shell_quote(QV_QUORVANE_EXE) + " -y -q -r" + std::to_string(dpi) + options + " " +
                                    dvi + " " + out;
        const qvtest::ToolResult r = run(command);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
        EXPECT_EQ(r.output, "") << "a message with -q";
    }

    // The glyphs of the temporary fonts where kpathsea finds them from the
    // document's folder, and where dvipng puts each Chinese character.
    void place_characters() {
        QV_REQUIRE_PROGRAM(dvitype, "dvitype");
        // dvitype needs a TFM for every font; kpathsea must find the
        // temporary fonts' TFMs in the document's folder with no variable.
        const qvtest::ToolResult d = run(dvitype + " -output-level=4 " + out_);
        ASSERT_EQ(d.status, 0) << d.output;
        ASSERT_EQ(d.output.find("---not loaded"), std::string::npos) << d.output;
        // The listing's "numerator/denominator=25400000/473628672" and
        // "magnification=1000": the decimal number right after `key` at
        // `at`; `at` moves past it (npos when there is none).
        const auto number_after = [&](const std::string& key, size_t& at) -> uint32_t {
            const size_t start = at + key.size();
            size_t end = start;
            while (end < d.output.size() && d.output[end] >= '0' && d.output[end] <= '9') ++end;
            if (end == start || end - start > 9) {
                at = std::string::npos;
                return 0;
            }
            at = end;
            return static_cast<uint32_t>(std::stoul(d.output.substr(start, end - start)));
        };
        size_t at = d.output.find("numerator/denominator=");
        ASSERT_NE(at, std::string::npos) << d.output;
        const uint32_t num = number_after("numerator/denominator=", at);
        ASSERT_TRUE(at != std::string::npos && d.output[at] == '/') << d.output;
        const uint32_t den = number_after("/", at);
        at = d.output.find("magnification=");
        ASSERT_NE(at, std::string::npos) << d.output;
        const auto mag = static_cast<int32_t>(number_after("magnification=", at));
        ASSERT_NE(at, std::string::npos) << d.output;

        const pictures::DvipngPixels px(dpi_, num, den, mag);
        const int32_t origin = origin_inches * dpi_;
        shown_.clear();
        rules_.clear();
        pages_ = 0;
        for (const pictures::PlacedStep& ps : pictures::dvipng_positions(qvtest::dvitype_commands(d.output), px)) {
            const qvtest::DvitypeCommand& e = ps.step;
            pages_ = std::max(pages_, e.page);
            const int32_t x = origin + ps.hh, y = origin + ps.vv;
            if (e.is_rule()) {
                rules_.push_back({e.page, pictures::rule_box(e, px, x, y)});
                continue;
            }
            if (e.font.rfind("tmp", 0) != 0) continue;
            const qvtest::PkChar* glyph = nullptr;
            ASSERT_NO_FATAL_FAILURE(find_glyph(e.font, static_cast<int>(e.code), glyph));
            ASSERT_NE(glyph, nullptr) << e.font << " has no glyph " << e.code;
            shown_.push_back(
                {e.page, e.font, static_cast<int>(e.code), e.h, e.v,
                 PixelBox{x - glyph->hoff, y - glyph->voff, glyph->width, glyph->height}, glyph});
        }
        ASSERT_FALSE(shown_.empty()) << "no character of a temporary font in the output";
    }

    // The glyph `code` of the PK font that kpathsea finds for `font` at
    // 888 dpi from the document's folder.
    void find_glyph(const std::string& font, int code, const qvtest::PkChar*& glyph) {
        auto it = pk_.find(font);
        if (it == pk_.end()) {
            QV_REQUIRE_PROGRAM(kpsewhich, "kpsewhich");
            const qvtest::ToolResult k = run(kpsewhich + " -dpi=888 " + font + ".pk");
            std::string path = k.output.substr(0, k.output.find('\n'));
            ASSERT_EQ(k.status, 0) << "kpathsea does not find " << font << ".pk at 888 dpi: " << k.output;
            if (path[0] != '/') path = doc_ + "/" + path;
            qvtest::PkFile pk;
            ASSERT_NO_THROW(pk = qvtest::read_pk(path)) << path;
            it = pk_.emplace(font, std::move(pk)).first;
        }
        glyph = nullptr;
        for (const qvtest::PkChar& c : it->second.chars)
            if (static_cast<int>(c.code) == code) glyph = &c;
    }

    // Runs a driver and checks that it found every font.
    void run_driver(const std::string& command) {
        const qvtest::ToolResult r = run(command);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
        for (const char* bad : missing_font_words)
            EXPECT_EQ(r.output.find(bad), std::string::npos) << command << "\n" << r.output;
    }

    // The boxes of other material that may share pixels with character k's
    // box, `slack` pixels more all round.
    std::vector<PixelBox> masks_for(size_t k, int slack) const {
        std::vector<PixelBox> masks;
        const Shown& s = shown_[k];
        const PixelBox box = s.box.grown(slack);
        for (size_t j = 0; j < shown_.size(); ++j)
            if (j != k && shown_[j].page == s.page && shown_[j].box.grown(slack).overlaps(box))
                masks.push_back(shown_[j].box.grown(slack));
        for (const auto& [page, rule] : rules_)
            if (page == s.page && rule.grown(slack).overlaps(box)) masks.push_back(rule.grown(slack));
        return masks;
    }

    // Every Chinese character shows its glyph exactly on the pictures, at
    // dvipng's place or at most `slack` pixels from it.  Returns how many
    // characters lay at each offset.
    std::map<std::pair<int, int>, int> compare_pages(const std::string& picture_pattern, int slack, int last_page = 0,
                                                     int frame = 0) {
        const int last = last_page > 0 ? last_page : pages_;
        std::map<int, PagePicture> pages;
        for (int page = 1; page <= last; ++page) {
            const std::string path = doc_ + "/" + filled(picture_pattern, {{"page", std::to_string(page)}});
            std::string error;
            EXPECT_TRUE(pictures::load_png(path, pages[page], error)) << error;
        }
        std::map<std::pair<int, int>, int> offsets;
        for (size_t k = 0; k < shown_.size(); ++k) {
            const Shown& s = shown_[k];
            if (s.page > last) continue;
            const PagePicture& page = pages[s.page];
            std::vector<PixelBox> masks = masks_for(k, slack);
            for (PixelBox& m : masks) m = {m.x0 + frame, m.y0 + frame, m.width, m.height};
            const PixelBox box{s.box.x0 + frame, s.box.y0 + frame, s.box.width, s.box.height};
            bool found = false;
            pictures::Comparison best;
            best.wrong = -1;
            for (int dy = -slack; dy <= slack && !found; ++dy)
                for (int dx = -slack; dx <= slack && !found; ++dx) {
                    const pictures::Comparison c =
                        pictures::compare_glyph(page, s.glyph->bitmap, box.x0 + dx, box.y0 + dy, masks);
                    if (c.exact() && c.compared > 0 && (c.ink > 0 || pictures::ink_of(s.glyph->bitmap) == 0)) {
                        found = true;
                        ++offsets[{dx, dy}];
                    } else if (best.wrong < 0 || c.wrong < best.wrong) {
                        best = c;
                    }
                }
            EXPECT_TRUE(found) << s.font << " code " << s.code << " on page " << s.page << " at (h=" << s.h
                               << ", v=" << s.v << "), box at pixel (" << s.box.x0 << ", " << s.box.y0 << ") "
                               << s.box.width << "x" << s.box.height << ": at best " << best.wrong << " of "
                               << best.compared << " pixels differ (" << best.grey << " grey), " << best.off_page
                               << " off the page; first: " << best.first_wrong << further(page, *s.glyph, box)
                               << "\npage:\n"
                               << pictures::page_picture(page, box.grown(slack)) << "glyph:\n"
                               << s.glyph->bitmap.picture();
        }
        return offsets;
    }

    // For a failure message: the offset at which the glyph would match.
    static std::string further(const PagePicture& page, const qvtest::PkChar& glyph, const PixelBox& box) {
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                if (pictures::compare_glyph(page, glyph.bitmap, box.x0 + dx, box.y0 + dy).wrong == 0)
                    return "; it matches " + std::to_string(dx) + ", " + std::to_string(dy) + " pixels further";
        return "; no shift within 3 pixels matches";
    }

    std::string home_, doc_, out_;
    int dpi_ = 0;
    std::map<std::string, qvtest::PkFile> pk_;
    std::vector<Shown> shown_;
    std::vector<std::pair<int, PixelBox>> rules_;
    int pages_ = 0;
};

// One row per driver, at two resolutions.
class DriverPages : public DriversTest, public ::testing::WithParamInterface<std::tuple<Driver, int>> {};

TEST_P(DriverPages, EveryChineseCharacterShowsItsGlyph) {
#ifndef QV_PICTURES_HAVE_PNG
    FAIL() << "test_pk was built without libpng (libpng-dev): the page pictures cannot be read";
#endif
    const auto& [driver, dpi] = GetParam();
    ASSERT_NO_FATAL_FAILURE(build_fonts());
    fs::copy_file(qvtest::sample_dvi_path(), doc_ + "/sample.dvi");
    ASSERT_NO_FATAL_FAILURE(run_quorvane("sample", "sample-qv", dpi));
    ASSERT_NO_FATAL_FAILURE(place_characters());
    EXPECT_EQ(pages_, 3);
    EXPECT_EQ(shown_.size(), 23u);  // 11, 7 and 5 on the three pages

    const std::map<std::string, std::string> values = {
        {"dpi", std::to_string(dpi)}, {"dvi", "sample-qv.dvi"}, {"paper", pictures::picture_paper}};
    ASSERT_NO_FATAL_FAILURE(run_driver(filled(driver.command, values)));
    if (!driver.render.empty()) {
        const qvtest::ToolResult r = run(filled(driver.render, values));
        ASSERT_EQ(r.status, 0) << r.output;
    }
    const auto offsets = compare_pages(driver.pictures, driver.slack(dpi), driver.pages, driver.frame);
    std::ostringstream seen;
    for (const auto& [at, n] : offsets) seen << " (" << at.first << ", " << at.second << "): " << n;
    RecordProperty("offsets", seen.str());
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverPages, ::testing::Combine(::testing::ValuesIn(drivers), ::testing::Values(300, 600)),
                         [](const ::testing::TestParamInfo<std::tuple<Driver, int>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// latexmk with the project's latexmkrc on a LaTeX document with qvz.sty
// and a cross reference: latex twice, then quorvane and dvipdfmx with
// nothing set; nothing again when nothing changed; latex, quorvane and
// dvipdfmx again when the document changed, and the new PDF shows the new
// characters.  The PDF's pages show every Chinese character's glyph.
TEST_F(DriversTest, LatexmkRunsQuorvaneAndDvipdfmxAndAgainWhenTheDocumentChanged) {
#ifndef QV_PICTURES_HAVE_PNG
    FAIL() << "test_pk was built without libpng (libpng-dev): the page pictures cannot be read";
#endif
    QV_REQUIRE_PROGRAM(latexmk, "latexmk");
    ASSERT_NO_FATAL_FAILURE(install_tex_files());
    ASSERT_NO_FATAL_FAILURE(build_fonts());

    const auto write_paper = [&](const std::string& more) {
        qvtest::write_text(doc_ + "/paper.tex",
                           "\\documentclass{article}\n\\usepackage{qvz}\n\\pagestyle{empty}\n\\begin{document}\n"
                           "\\section{中文}\\label{s}\n见第~\\ref{s}~节" + more + "。\n\\end{document}\n");
    };
    dpi_ = 300;
    out_ = "paper-qv.dvi";
    const std::string program_dir = fs::path(QV_QUORVANE_EXE).parent_path().string();
    const std::string command = "PATH=" + shell_quote(program_dir) + ":\"$PATH\" " + latexmk +
                                " -r " + shell_quote(std::string(QV_SOURCE_DIR) + "/tex/latexmkrc") +
                                " -e '$quorvane_dpi=300' -e '$quorvane_outlines=0' -interaction=nonstopmode -pdfdvi paper";
    const std::string pdf_pages = "pdftoppm -r 300 -aa no -aaVector no -gray -png paper.pdf pdf";
    const auto ran = [](const qvtest::ToolResult& r, const std::string& what) {
        return r.output.find(what) != std::string::npos;
    };

    write_paper("");
    qvtest::ToolResult r = run(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
    EXPECT_TRUE(ran(r, "Run number 2 of rule 'latex'")) << "the reference needs a second run\n" << r.output;
    EXPECT_TRUE(ran(r, "quorvane_dvipdf: in ./: quorvane -y -r300 paper.dvi paper-qv.dvi")) << r.output;
    EXPECT_TRUE(ran(r, "dvipdfmx -r 300 -o " + doc_ + "/paper.pdf paper-qv.dvi")) << r.output;
    for (const char* bad : missing_font_words) EXPECT_FALSE(ran(r, bad)) << r.output;
    ASSERT_EQ(run(pdf_pages).status, 0);
    ASSERT_NO_FATAL_FAILURE(place_characters());
    EXPECT_EQ(shown_.size(), 6u);  // 中文, 见第节。
    compare_pages("pdf-{page}.png", 2);

    // Nothing changed: latexmk runs nothing.
    r = run(command);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(ran(r, "up-to-date")) << r.output;
    EXPECT_FALSE(ran(r, "quorvane_dvipdf")) << r.output;

    // A changed document: latex, quorvane and dvipdfmx again.
    write_paper("排版");
    r = run(command);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(ran(r, "Running 'latex ")) << r.output;
    EXPECT_TRUE(ran(r, "quorvane_dvipdf: in ./: quorvane")) << r.output;
    EXPECT_TRUE(ran(r, "quorvane_dvipdf: in ./: dvipdfmx")) << r.output;
    ASSERT_EQ(run(pdf_pages).status, 0);
    pk_.clear();
    ASSERT_NO_FATAL_FAILURE(place_characters());
    EXPECT_EQ(shown_.size(), 8u);
    compare_pages("pdf-{page}.png", 2);
}

// latexmk with the shipped latexmkrc and nothing else set, as the README
// tells a new user: quorvane runs with -t, and the PDF's Chinese text
// comes back from pdftotext, every Chinese font an embedded Type 1 font
// with a Unicode map.
class ExternalLatexmk : public DriversTest {};

TEST_F(ExternalLatexmk, TheShippedSettingsGiveASearchablePdf) {
    QV_REQUIRE_PROGRAM(latexmk, "latexmk");
    ASSERT_NO_FATAL_FAILURE(install_tex_files());
    // Faces A and B as the build compiled them, where quorvane looks first.
    const std::string compiled = QV_COMPILED_FONT_DIR;
    ASSERT_TRUE(!compiled.empty() && fs::exists(compiled + "/qvfonts.def")) << "the build compiles faces A and B";
    fs::create_directories(home_ + "/texmf/qvz");
    fs::copy(compiled, home_ + "/texmf/qvz/fonts");
    qvtest::write_text(doc_ + "/paper.tex",
                       "\\documentclass{article}\n\\usepackage{qvz}\n\\pagestyle{empty}\n\\begin{document}\n"
                       "\\section{引言}这是宋体，\\textbf{粗体}。\n\\end{document}\n");
    const std::string program_dir = fs::path(QV_QUORVANE_EXE).parent_path().string();
    const qvtest::ToolResult r = run("PATH=" + shell_quote(program_dir) + ":\"$PATH\" " + latexmk + " -r " +
                                     shell_quote(std::string(QV_SOURCE_DIR) + "/tex/latexmkrc") +
                                     " -interaction=nonstopmode -pdfdvi paper");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("quorvane -y -r600 -t paper.dvi paper-qv.dvi"), std::string::npos) << r.output;
    const qvtest::ToolResult text = run("pdftotext -enc UTF-8 paper.pdf -");
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find("引言"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("这是宋体，粗体。"), std::string::npos) << text.output;
    const qvtest::ToolResult fonts = run("pdffonts paper.pdf");
    ASSERT_EQ(fonts.status, 0) << fonts.output;
    bool embedded = false;
    std::istringstream font_lines(fonts.output);
    for (std::string line; std::getline(font_lines, line);) {
        const qvtest::PdfFont font = qvtest::pdffonts_line(line);
        if (font.name == "tmp000") embedded = font.type1_subset_with_unicode;
    }
    EXPECT_TRUE(embedded) << fonts.output;
    EXPECT_EQ(fonts.output.find("Type 3"), std::string::npos) << fonts.output;
}

// quorvane -t: the drivers draw the Type 1 outlines in place of the PK
// glyphs.  Each Chinese character of the outline route's pictures is laid
// over its PK glyph where the same driver put the PK glyph on the bitmap
// route's pictures (dvisvgm shows no PK glyphs: at dvipng's place): the
// ink agrees (intersection over union, mean at least 0.90) and lies at
// most one pixel off.
struct OutlineDriver {
    const char* name;
    std::string pk_command;  // the bitmap route ("" when the driver shows no PK glyphs)
    std::string command;     // {stem}: the output's name, {dvi} quorvane's output
    std::string render;
    std::string pictures;
    int (*slack)(int dpi);
    double min_mean_iou;
    int off;  // pixels the outline may lie off the PK glyph's place
};

void PrintTo(const OutlineDriver& d, std::ostream* os) { *os << d.name; }

const OutlineDriver outline_drivers[] = {
    {"dvipdfmx", "dvipdfmx -r {dpi} -p {paper} -o {stem}.pdf {dvi}", "dvipdfmx -r {dpi} -p {paper} -o {stem}.pdf {dvi}",
     "pdftoppm -r {dpi} -aa no -aaVector no -gray -png {stem}.pdf {stem}", "{stem}-{page}.png",
     [](int) { return 2; }, 0.90, 1},
    {"dvips", "dvips -D {dpi} -T {paper} -o {stem}.ps {dvi}", "dvips -D {dpi} -T {paper} -u +tmp.map -o {stem}.ps {dvi}",
     "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray -r{dpi} -dTextAlphaBits=1 -dGraphicsAlphaBits=1 "
     "-sOutputFile={stem}%d.png {stem}.ps",
     // dvips lets outline characters drift by other amounts than PK ones.
     "{stem}{page}.png", dvips_slack, 0.90, 2},
    // The SVG's box is the pictures' paper (6 x 8 in, in TeX points) with
    // the DVI origin 1 in from its top and left edges.
    {"dvisvgm", "", "dvisvgm --no-fonts --bbox=-72.27,-72.27,361.35,505.89 -p1- -o {stem}%p.svg {dvi}",
     "sh -c 'for f in {stem}?.svg; do rsvg-convert -b white -d {dpi} -p {dpi} \"$f\" -o \"${f%.svg}.png\" || exit 1; done'",
     // Measured at dvipng's place, rounded to the pixel, where dvisvgm
     // puts the glyphs at their exact place (up to half a pixel away).
     "{stem}{page}.png", [](int) { return 2; }, 0.85, 1},
};

// The glyph's ink against the page's black pixels in its box, other
// material masked: intersection over union.
double glyph_iou(const PagePicture& page, const qvtest::PkBitmap& glyph, int32_t x0, int32_t y0,
                 const std::vector<PixelBox>& masks) {
    int64_t both = 0, either = 0;
    for (int32_t r = 0; r < glyph.height; ++r)
        for (int32_t c = 0; c < glyph.width; ++c) {
            const int32_t x = x0 + c, y = y0 + r;
            bool covered = false;
            for (const PixelBox& m : masks) covered = covered || m.contains(x, y);
            if (covered) continue;
            const bool ink = page.on_page(x, y) && page.at(x, y) < 128;
            const bool black = glyph.get(c, r);
            both += ink && black;
            either += ink || black;
        }
    return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

class OutlinePages : public DriversTest, public ::testing::WithParamInterface<OutlineDriver> {
protected:
    std::map<int, PagePicture> load_pages(const std::string& pattern, const std::string& stem) {
        std::map<int, PagePicture> pages;
        for (int page = 1; page <= pages_; ++page) {
            const std::string path = doc_ + "/" + filled(pattern, {{"page", std::to_string(page)}, {"stem", stem}});
            std::string error;
            EXPECT_TRUE(pictures::load_png(path, pages[page], error)) << error;
        }
        return pages;
    }
};

TEST_P(OutlinePages, EveryChineseCharacterIsItsPkGlyphInOutline) {
#ifndef QV_PICTURES_HAVE_PNG
    FAIL() << "test_pk was built without libpng (libpng-dev): the page pictures cannot be read";
#endif
    const OutlineDriver& driver = GetParam();
    constexpr int dpi = 600;
    ASSERT_NO_FATAL_FAILURE(build_fonts());
    fs::copy_file(qvtest::sample_dvi_path(), doc_ + "/sample.dvi");
    ASSERT_NO_FATAL_FAILURE(run_quorvane("sample", "sample-qv", dpi));
    ASSERT_NO_FATAL_FAILURE(place_characters());
    const int slack = driver.slack(dpi);
    auto values = [&](const std::string& stem, const std::string& dvi) {
        return std::map<std::string, std::string>{
            {"dpi", std::to_string(dpi)}, {"dvi", dvi}, {"paper", pictures::picture_paper}, {"stem", stem}};
    };

    // Where the driver puts each PK glyph (before any Type 1 file exists:
    // dvipdfmx would take tmp000.pfb by its name).
    std::vector<std::pair<int, int>> at(shown_.size(), {0, 0});
    if (!driver.pk_command.empty()) {
        ASSERT_NO_FATAL_FAILURE(run_driver(filled(driver.pk_command, values("pk", "sample-qv.dvi"))));
        ASSERT_EQ(run(filled(driver.render, values("pk", "sample-qv.dvi"))).status, 0);
        std::map<int, PagePicture> pages = load_pages(driver.pictures, "pk");
        for (size_t k = 0; k < shown_.size(); ++k) {
            const Shown& s = shown_[k];
            bool found = false;
            for (int dy = -slack; dy <= slack && !found; ++dy)
                for (int dx = -slack; dx <= slack && !found; ++dx)
                    if (pictures::compare_glyph(pages[s.page], s.glyph->bitmap, s.box.x0 + dx, s.box.y0 + dy,
                                                masks_for(k, slack))
                            .exact()) {
                        at[k] = {dx, dy};
                        found = true;
                    }
            EXPECT_TRUE(found) << s.font << " code " << s.code << ": the PK glyph is not on the bitmap route's page";
        }
    }

    ASSERT_NO_FATAL_FAILURE(run_quorvane("sample", "sample-t1", dpi, " -t"));
    EXPECT_TRUE(fs::exists(doc_ + "/tmp000.pfb"));
    EXPECT_TRUE(fs::exists(doc_ + "/tmp.map"));
    ASSERT_NO_FATAL_FAILURE(run_driver(filled(driver.command, values("t1", "sample-t1.dvi"))));
    const qvtest::ToolResult r = run(filled(driver.render, values("t1", "sample-t1.dvi")));
    ASSERT_EQ(r.status, 0) << r.output;
    std::map<int, PagePicture> pages = load_pages(driver.pictures, "t1");
    double sum = 0, worst = 1;
    std::ostringstream seen;  // code: offset = IoU
    for (size_t k = 0; k < shown_.size(); ++k) {
        const Shown& s = shown_[k];
        const std::vector<PixelBox> masks = masks_for(k, slack + 2);
        // The nearest of equally good places (an empty glyph is as good
        // everywhere).
        const auto iou_at = [&](int dx, int dy) {
            return glyph_iou(pages[s.page], s.glyph->bitmap, s.box.x0 + at[k].first + dx,
                             s.box.y0 + at[k].second + dy, masks);
        };
        double best = iou_at(0, 0);
        int best_dx = 0, best_dy = 0;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const double iou = iou_at(dx, dy);
                if (iou > best + 1e-9 * (std::abs(dx) + std::abs(dy))) {
                    best = iou;
                    best_dx = dx;
                    best_dy = dy;
                }
            }
        EXPECT_LE(std::abs(best_dx), driver.off) << s.font << " code " << s.code << " lies " << best_dx << " pixels across";
        EXPECT_LE(std::abs(best_dy), driver.off) << s.font << " code " << s.code << " lies " << best_dy << " pixels down";
        EXPECT_GE(best, 0.7) << s.font << " code " << s.code << "\npage:\n"
                             << pictures::page_picture(pages[s.page], s.box.grown(2)) << "glyph:\n"
                             << s.glyph->bitmap.picture();
        sum += best;
        worst = std::min(worst, best);
        seen << " " << s.code << ":" << best_dx << "," << best_dy << "=" << best;
    }
    const double mean = sum / static_cast<double>(shown_.size());
    EXPECT_GE(mean, driver.min_mean_iou);
    RecordProperty("mean_iou", std::to_string(mean));
    RecordProperty("worst_iou", std::to_string(worst));
    RecordProperty("glyphs", seen.str());
    std::cout << driver.name << ": mean IoU " << mean << ", worst " << worst << ";" << seen.str() << "\n";
}

INSTANTIATE_TEST_SUITE_P(ExternalOutlines, OutlinePages, ::testing::ValuesIn(outline_drivers),
                         [](const ::testing::TestParamInfo<OutlineDriver>& info) { return std::string(info.param.name); });

}  // namespace
