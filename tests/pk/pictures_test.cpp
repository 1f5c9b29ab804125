// Page pictures: Chinese TeX documents through quorvane, drawn by dvipng,
// every Chinese character on every page compared pixel for pixel with its
// glyph rendered straight from the outline font.
//
// qvzfont compiles AR PL UMing (faces A and C: its faces 0 and 1) and
// WenQuanYi Zen Hei (faces B and D) into the test's font directory.  A
// document goes through quorvane in this process.  Each glyph of its PK
// fonts (read back by pktype and the test-side PK reader) must have the
// size of its character's em at the run's resolution and equal the font
// driver's rendering of that character, made here from the face table
// file and the character's plane.  dvipng then draws every page at the
// run's resolution with one sample per pixel, dvitype's listing of the
// output gives the DVI position (h, v) of every character of a temporary
// font, and the glyph box, whose top-left pixel dvipng puts at the
// reference point (origin + round(h x conv), origin + round(v x conv))
// minus (hoff, voff), must show exactly the rendered glyph: black where it
// is black, white elsewhere, nothing grey.  Only pixels that another
// glyph's box or a rule also covers are left out.  dvips must find the
// same PK fonts.
//
// The second test walks the user's path: a UTF-8 source, iconv to GB 2312,
// plain TeX with tex/qvz.tex, quorvane, dvipng; the characters on the page
// must be those of the source, in their faces, and look like their
// glyphs.  The third does the same with the LaTeX demonstration article
// (tex/demo-latex.tex, latex twice with tex/qvz.sty).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <iconv.h>

#include "ext_table.h"
#include "console.h"
#include "fonts.h"
#include "inventory.h"
#include "pictures_util.h"
#include "pk_decode.h"
#include "pk_test_util.h"
#include "run.h"
#include "state.h"
#include "tex_tools.h"

namespace {

namespace fs = std::filesystem;
using pictures::PagePicture;
using pictures::origin_inches;
using pictures::PixelBox;
using qvtest::PkBitmap;


// A run of quorvane as the pictures need it: the resolution, the options
// beyond -y -q -r, and the names and codes of the temporary fonts that
// follow from them.
struct Setting {
    const char* name;
    int dpi;
    std::vector<std::string> options;
    std::string prefix;
    int first_code;
};

void PrintTo(const Setting& s, std::ostream* os) { *os << s.name; }

// A temporary font character: the record it was made from, the size of
// its Chinese font, its PK packet and the glyph rendered directly.
struct Glyph {
    qv::CharRecord record{};
    uint32_t scaled_size = 0;      // of the Chinese font, DVI units
    uint32_t scaled_checksum = 0;  // the character height, 2^-20 pt
    qvtest::PkChar pk;
    PkBitmap direct;
};

// A character of a temporary font on a page.
struct Placed {
    int page = 0;
    int font = 0;  // temporary font number (the digits of its name)
    int code = 0;
    int64_t h = 0, v = 0;
    PixelBox box;
};

class PicturesTest : public qvtest::TempDirTest {
protected:
    // Faces A to D into fonts/, with qvfonts.def.
    void compile_fonts() {
        ASSERT_TRUE(fs::exists(QV_UMING_FONT) && fs::exists(QV_ZENHEI_FONT))
            << "the pictures need " QV_UMING_FONT " and " QV_ZENHEI_FONT
               " (Debian packages fonts-arphic-uming and fonts-wqy-zenhei)";
        const std::string qvzfont = QV_QVZFONT_EXE;
        ASSERT_FALSE(qvzfont.empty()) << "qvzfont is not part of this build (QV_BUILD_TOOLS, FreeType, libpng)";
        const std::string uming = QV_UMING_FONT, zenhei = QV_ZENHEI_FONT;
        qvtest::ToolResult r = qvtest::run_tool(
            qvtest::shell_quote(qvzfont) + " build -q --no-extensions -o fonts " + qvtest::shell_quote(uming + ":0=uma") + " " +
            qvtest::shell_quote(zenhei + ":0=zhb") + " " + qvtest::shell_quote(uming + ":1=umc") + " " +
            qvtest::shell_quote(zenhei + ":1=zhd"));
        ASSERT_EQ(r.status, 0) << r.output;
        faces_ = pictures::face_table_names(file("fonts/qvfonts.def"));
        // Entry 0, the symbols, then two entries per face.
        ASSERT_EQ(faces_.size(), 10u) << qvtest::read_text(file("fonts/qvfonts.def"));
    }

    // What a LaTeX document needs: libpng for the pictures, latex, tftopl,
    // the placeholder TFMs and the generated tables of the build.
    void require_latex() {
#ifndef QV_PICTURES_HAVE_PNG
        FAIL() << "test_pk was built without libpng (libpng-dev): the page pictures cannot be read";
#endif
        QV_REQUIRE_PROGRAM(latex, "latex");
        QV_REQUIRE_PROGRAM(tftopl, "tftopl");
        latex_ = latex;
        const std::string tfm_dir = QV_TEX_TFM_DIR, table = QV_TEX_TABLE;
        ASSERT_TRUE(fs::exists(tfm_dir + "/qvfnt10.tfm")) << "the build makes the placeholder TFMs into " << tfm_dir;
        ASSERT_TRUE(fs::exists(table)) << "the build makes the table " << table << " (target qv_tex_table)";
    }
    static std::string table_dir() { return fs::path(std::string(QV_TEX_TABLE)).parent_path().string(); }
    // One latex run on `tex_file` with tex/qvz.sty, the tables and the TFMs.
    std::string latex_command(const std::string& tex_file) const {
        return "TEXINPUTS=" + qvtest::shell_quote(".:" + std::string(QV_TEX_SOURCE_DIR) + ":" + table_dir() + ":") +
               " TEXFONTS=" + qvtest::shell_quote(std::string(QV_TEX_TFM_DIR) + ":") + " " + latex_ +
               " -interaction=nonstopmode -halt-on-error " + tex_file + " </dev/null";
    }

    // Faces A (AR PL UMing) and B (WenQuanYi Zen Hei) with their extension
    // faces, as qvzfont build makes them by default.
    void compile_fonts_with_extensions() {
        ASSERT_TRUE(fs::exists(QV_UMING_FONT) && fs::exists(QV_ZENHEI_FONT));
        const std::string qvzfont = QV_QVZFONT_EXE;
        ASSERT_FALSE(qvzfont.empty()) << "qvzfont is not part of this build";
        qvtest::ToolResult r = qvtest::run_tool(qvtest::shell_quote(qvzfont) + " build -q -o fonts " +
                                                qvtest::shell_quote(std::string(QV_UMING_FONT) + ":0=uma") + " " +
                                                qvtest::shell_quote(std::string(QV_ZENHEI_FONT) + ":0=zhb"));
        ASSERT_EQ(r.status, 0) << r.output;
        faces_ = pictures::face_table_names(file("fonts/qvfonts.def"));
        ASSERT_EQ(faces_.size(), 54u) << qvtest::read_text(file("fonts/qvfonts.def"));
    }

    // quorvane `dvi` -> out.dvi at the setting's resolution, PK fonts into
    // pk/dpi888; keeps what the run recorded.
    void run_quorvane(const std::string& dvi, const Setting& s) {
        setting_ = s;
        qvtest::QvEnv env(dir().str() + "/pk/dpi$d", "fonts");
        std::vector<std::string> args = {"-y", "-q", "-r" + std::to_string(s.dpi)};
        args.insert(args.end(), s.options.begin(), s.options.end());
        args.push_back(dvi);
        args.push_back("out.dvi");
        qvtest::RunResult r = qvtest::run_quorvane(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "a warning with -q";
        ASSERT_GT(qv::temp_font_count, 0);
        const qv::RunSettings& rs = qv::run_settings;
        ASSERT_EQ(rs.font_prefix, s.prefix);
        ASSERT_EQ(rs.first_code, s.first_code);
        dvi_num_ = rs.dvi_num;
        dvi_den_ = rs.dvi_den;
        magnification_ = rs.magnification;
        codes_per_font_ = rs.codes_per_font;
        level1_first_ = rs.level1_first_index;
        level2_first_ = rs.level2_first_index;
        temp_font_count_ = qv::temp_font_count;
        temp_font_size_pt_ = qv::temp_font_size_pt;
        glyphs_.clear();
        for (size_t p = 0; p < qv::char_records.size(); ++p) {
            Glyph g;
            g.record = qv::char_records[p];
            const qv::FontDefEntry* def = qv::find_font_def(g.record.font_number);
            ASSERT_NE(def, nullptr) << "record " << p;
            g.scaled_size = static_cast<uint32_t>(def->scaled_size);
            g.scaled_checksum = def->scaled_checksum;
            const int font = static_cast<int>(p) / codes_per_font_;
            const int code = static_cast<int>(p) % codes_per_font_ + s.first_code;
            glyphs_[{font, code}] = g;
        }
    }

    std::string pk_path(int font) const {
        char name[32];
        std::snprintf(name, sizeof name, "%s%03d.pk", setting_.prefix.c_str(), font);
        return file("pk/dpi888/" + std::string(name));
    }

    // Every PK glyph: pktype reads its file, it sits at its record's font
    // and code, it is one em of its Chinese font wide and high at the run's
    // resolution, and it equals the font driver's rendering of its
    // character from the face of its plane.
    void check_pk_fonts() {
        EXPECT_FALSE(fs::exists(pk_path(temp_font_count_))) << "one PK file too many";
        size_t seen = 0;
        for (int font = 0; font < temp_font_count_; ++font) {
            const std::string path = pk_path(font);
            ASSERT_TRUE(fs::exists(path)) << path;
            EXPECT_TRUE(pktest::pktype_accepts(path));
            char tfm_name[32];
            std::snprintf(tfm_name, sizeof tfm_name, "%s%03d.tfm", setting_.prefix.c_str(), font);
            EXPECT_TRUE(pktest::tfm_matches_pk(file("pk/" + std::string(tfm_name)), path));
            qvtest::PkFile pk;
            ASSERT_NO_THROW(pk = qvtest::read_pk(path)) << path;
            for (const qvtest::PkChar& c : pk.chars) {
                auto it = glyphs_.find({font, static_cast<int>(c.code)});
                ASSERT_NE(it, glyphs_.end()) << path << " has code " << c.code << ", which no record gives";
                Glyph& g = it->second;
                ASSERT_EQ(g.pk.bitmap.width, 0) << path << " has code " << c.code << " twice";
                g.pk = c;
                ++seen;
                const std::string what = describe(g);
                // The em and the character height at the run's resolution;
                // every face of the table has the factor 1.
                const double em_px = g.scaled_size / 65536.0 * setting_.dpi / 72.27;
                const double height_px = g.scaled_checksum / 1048576.0 * setting_.dpi / 72.27;
                EXPECT_EQ(c.width, static_cast<int32_t>(em_px + 0.5)) << what;
                EXPECT_EQ(c.height, static_cast<int32_t>(height_px + 0.5)) << what;
                EXPECT_EQ(c.dx, static_cast<int32_t>(em_px)) << what;  // whole pixels of the em
                EXPECT_EQ(c.hoff, 0) << what;
                EXPECT_EQ(c.voff, c.height - c.height / 5) << what;
                // Its width at the temporary font's size is the Chinese
                // font's em to within the last bit of the width, so that
                // dvipng advances as TeX did.
                EXPECT_NEAR(c.tfm / 1048576.0 * temp_font_size_pt_, g.scaled_size / 65536.0,
                            temp_font_size_pt_ / 1048576.0)
                    << what;

                const int plane = g.record.plane;
                ASSERT_LT(static_cast<size_t>(plane), faces_.size()) << what;
                std::string error;
                g.direct = pictures::render_direct(
                    file("fonts/" + faces_[static_cast<size_t>(plane)]),
                    pictures::glyph_in_face(g.record.index, plane, level1_first_, level2_first_), c.width, c.height,
                    error);
                ASSERT_TRUE(error.empty()) << error << " for " << what;
                EXPECT_TRUE(pictures::same_pixels(g.direct, c.bitmap))
                    << what << "\nPK glyph:\n" << c.bitmap.picture() << "rendered directly:\n" << g.direct.picture();
            }
        }
        EXPECT_EQ(seen, glyphs_.size()) << "characters without a PK glyph";
    }

    std::string describe(const Glyph& g) const {
        std::ostringstream s;
        s << "character index " << g.record.index << " (row " << g.record.index / 94 + 1 << ", column "
          << g.record.index % 94 + 1 << ") plane " << int{g.record.plane} << " font " << g.record.font_number;
        return s.str();
    }

    // The characters of temporary fonts in the output, page by page, with
    // their glyph boxes in dvipng's pixels; and the rules.  dvitype gives
    // the DVI position of every command, the dvipng model its pixels.
    void place_characters() {
        QV_REQUIRE_PROGRAM(dvitype, "dvitype");
        // The temporary fonts' TFMs are the run's own, beside dpi888.
        ASSERT_TRUE(qvtest::dvitype_check("out.dvi", {file("pk")}));
        const std::string fonts = qvtest::placeholder_tfm_dir() + ":" + file("pk") + ":";
        qvtest::ToolResult d = qvtest::run_tool("TEXFONTS=" + qvtest::shell_quote(fonts) + " " + dvitype +
                                                " -output-level=4 out.dvi");
        ASSERT_EQ(d.status, 0) << d.output;
        ASSERT_EQ(d.output.find("---not loaded"), std::string::npos) << d.output;
        const pictures::DvipngPixels px(setting_.dpi, dvi_num_, dvi_den_, magnification_);
        const int32_t origin = origin_inches * setting_.dpi;
        placed_.clear();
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
            ASSERT_NE(e.font.rfind("qvfnt", 0), 0u) << "a placeholder font reached the output: " << e.font;
            ASSERT_NE(e.font, "qvdummy");
            if (e.font.rfind(setting_.prefix, 0) != 0 || e.font.size() != setting_.prefix.size() + 3) continue;
            Placed p;
            p.page = e.page;
            p.font = std::stoi(e.font.substr(setting_.prefix.size()));
            p.code = static_cast<int>(e.code);
            p.h = e.h;
            p.v = e.v;
            auto it = glyphs_.find({p.font, p.code});
            ASSERT_NE(it, glyphs_.end()) << e.font << " code " << e.code << " on page " << e.page << ": no record";
            const qvtest::PkChar& c = it->second.pk;
            p.box = {x - c.hoff, y - c.voff, c.width, c.height};
            placed_.push_back(p);
        }
        ASSERT_FALSE(placed_.empty());
    }

    std::string picture_path(int page) const { return file("page" + std::to_string(page) + ".png"); }

    // dvipng draws every page from the PK fonts alone.
    void draw_pages() {
        QV_REQUIRE_PROGRAM(dvipng, "dvipng");
        const std::string command = "PKFONTS=" + qvtest::shell_quote(file("pk") + ":") + " MKTEXPK=0 " + dvipng +
                                    " -Q 1 -D " + std::to_string(setting_.dpi) + " -T " + pictures::picture_paper + " -O " +
                                    std::to_string(origin_inches) + "in," + std::to_string(origin_inches) +
                                    "in -o page%d.png out.dvi";
        qvtest::ToolResult r = qvtest::run_tool(command);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
        // dvipng only warns when it lacks a font or a character (and leaves
        // it blank); the one warning the sample may cause is its special
        // that no driver knows.
        const std::string mark = "dvipng warning: ";
        for (size_t at = r.output.find(mark); at != std::string::npos;) {
            const size_t next = r.output.find(mark, at + 1);
            const std::string warning = r.output.substr(at, next == std::string::npos ? std::string::npos : next - at);
            EXPECT_NE(warning.find("unimplemented \\special"), std::string::npos) << warning;
            at = next;
        }
        for (const char* bad : {"not found", "unable to draw", "missing", "not defined", "mktexpk"})
            EXPECT_EQ(r.output.find(bad), std::string::npos) << command << "\n" << r.output;
        for (int page = 1; page <= pages_; ++page) ASSERT_TRUE(fs::exists(picture_path(page))) << picture_path(page);
    }

    // The pixels other material may share with a glyph box: the boxes of
    // the other glyphs on the page that overlap it, and the rules.
    std::vector<PixelBox> masks_for(size_t k) const {
        std::vector<PixelBox> masks;
        const Placed& p = placed_[k];
        for (size_t j = 0; j < placed_.size(); ++j)
            if (j != k && placed_[j].page == p.page && placed_[j].box.overlaps(p.box)) masks.push_back(placed_[j].box);
        for (const auto& [page, box] : rules_)
            if (page == p.page && box.overlaps(p.box)) masks.push_back(box);
        return masks;
    }

    // Every placed character's box shows its rendered glyph.  Returns the
    // page pictures for further checks.
    std::map<int, PagePicture> compare_pages() {
        std::map<int, PagePicture> pictures_by_page;
        for (int page = 1; page <= pages_; ++page) {
            std::string error;
            EXPECT_TRUE(pictures::load_png(picture_path(page), pictures_by_page[page], error)) << error;
        }
        for (size_t k = 0; k < placed_.size(); ++k) {
            const Placed& p = placed_[k];
            const Glyph& g = glyphs_.at({p.font, p.code});
            const PagePicture& page = pictures_by_page[p.page];
            const pictures::Comparison c = pictures::compare_glyph(page, g.direct, p.box.x0, p.box.y0, masks_for(k));
            EXPECT_TRUE(c.exact()) << describe(g) << " on page " << p.page << " at (h=" << p.h << ", v=" << p.v
                                   << "), box at pixel (" << p.box.x0 << ", " << p.box.y0 << "): " << c.wrong
                                   << " of " << c.compared << " pixels differ (" << c.grey << " grey), "
                                   << c.off_page << " off the page; first: " << c.first_wrong << best_shift(page, g, p)
                                   << "\npage:\n"
                                   << pictures::page_picture(page, p.box) << "glyph:\n"
                                   << g.direct.picture();
            EXPECT_GT(c.compared, 0) << describe(g) << " lies under other material on page " << p.page;
        }
        return pictures_by_page;
    }

    // For a failure message: the offset at which the glyph would match.
    std::string best_shift(const PagePicture& page, const Glyph& g, const Placed& p) const {
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                if (pictures::compare_glyph(page, g.direct, p.box.x0 + dx, p.box.y0 + dy).wrong == 0)
                    return "; it matches " + std::to_string(dx) + ", " + std::to_string(dy) + " pixels further";
        return "; no shift within 3 pixels matches";
    }

    // The comparison would catch a glyph one pixel off, one mirrored, or
    // another character's glyph.
    void check_comparison_catches_faults(const std::map<int, PagePicture>& pages) {
        size_t best = 0;
        int64_t best_ink = -1;
        for (size_t k = 0; k < placed_.size(); ++k) {
            const Glyph& g = glyphs_.at({placed_[k].font, placed_[k].code});
            const int64_t ink = pictures::ink_of(g.direct);
            if (ink > best_ink && !pictures::same_pixels(g.direct, pictures::mirrored(g.direct))) {
                best = k;
                best_ink = ink;
            }
        }
        ASSERT_GT(best_ink, 0) << "no asymmetric glyph with ink on the pages";
        const Placed& p = placed_[best];
        const Glyph& g = glyphs_.at({p.font, p.code});
        const PagePicture& page = pages.at(p.page);
        const auto masks = masks_for(best);
        ASSERT_TRUE(pictures::compare_glyph(page, g.direct, p.box.x0, p.box.y0, masks).exact());
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
            EXPECT_GT(pictures::compare_glyph(page, g.direct, p.box.x0 + dx, p.box.y0 + dy, masks).wrong, 0)
                << "placed " << dx << ", " << dy << " off";
        EXPECT_GT(pictures::compare_glyph(page, pictures::shifted(g.direct, 1, 0), p.box.x0, p.box.y0, masks).wrong, 0);
        EXPECT_GT(pictures::compare_glyph(page, pictures::mirrored(g.direct), p.box.x0, p.box.y0, masks).wrong, 0);
        for (const Placed& other : placed_) {
            const Glyph& o = glyphs_.at({other.font, other.code});
            if (o.direct.width != g.direct.width || o.direct.height != g.direct.height ||
                pictures::same_pixels(o.direct, g.direct))
                continue;
            EXPECT_GT(pictures::compare_glyph(page, o.direct, p.box.x0, p.box.y0, masks).wrong, 0)
                << describe(o) << " passes for " << describe(g);
        }
    }

    // dvips finds the same PK fonts, without making any.
    void check_dvips() {
        QV_REQUIRE_PROGRAM(dvips, "dvips");
        const std::string command = "PKFONTS=" + qvtest::shell_quote(file("pk") + ":") + " " + dvips + " -M -D " +
                                    std::to_string(setting_.dpi) + " -o out.ps out.dvi";
        qvtest::ToolResult r = qvtest::run_tool(command);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
        for (const char* bad : {"not found", "missing", "can't find", "mktexpk"})
            EXPECT_EQ(r.output.find(bad), std::string::npos) << command << "\n" << r.output;
        for (int font = 0; font < temp_font_count_; ++font)
            EXPECT_NE(r.output.find("<" + pk_path(font) + ">"), std::string::npos)
                << "dvips did not read " << pk_path(font) << ":\n" << r.output;
        EXPECT_TRUE(fs::exists(file("out.ps")));
    }

    // The whole chain after compile_fonts for one document and setting.
    void check_document(const std::string& dvi, const Setting& s) {
        ASSERT_NO_FATAL_FAILURE(run_quorvane(dvi, s));
        ASSERT_NO_FATAL_FAILURE(check_pk_fonts());
        ASSERT_NO_FATAL_FAILURE(place_characters());
        ASSERT_NO_FATAL_FAILURE(draw_pages());
        std::map<int, PagePicture> pages = compare_pages();
        ASSERT_NO_FATAL_FAILURE(check_comparison_catches_faults(pages));
        ASSERT_NO_FATAL_FAILURE(check_dvips());
    }

    Setting setting_{};
    std::string latex_;
    std::vector<std::string> faces_;
    uint32_t dvi_num_ = 0, dvi_den_ = 0;
    int32_t magnification_ = 0;
    int codes_per_font_ = 128;
    int32_t level1_first_ = 1410, level2_first_ = 5170;
    int temp_font_count_ = 0;
    double temp_font_size_pt_ = 0;
    std::map<std::pair<int, int>, Glyph> glyphs_;  // (temporary font, code)
    std::vector<Placed> placed_;                   // in the order of the output
    std::vector<std::pair<int, PixelBox>> rules_;  // (page, box)
    int pages_ = 0;
};

// The TeX sample (faces A to D, two sizes, symbols, level-2 characters,
// three pages) at two resolutions, and with another code range and prefix.
class SamplePictures : public PicturesTest, public ::testing::WithParamInterface<Setting> {};

TEST_P(SamplePictures, EveryChineseCharacterShowsItsGlyph) {
#ifndef QV_PICTURES_HAVE_PNG
    FAIL() << "test_pk was built without libpng (libpng-dev): the page pictures cannot be read";
#endif
    QV_REQUIRE_PROGRAM(tftopl, "tftopl");
    ASSERT_NO_FATAL_FAILURE(compile_fonts());
    fs::copy_file(qvtest::sample_dvi_path(), file("sample.dvi"));
    ASSERT_NO_FATAL_FAILURE(check_document("sample.dvi", GetParam()));
    // Three pages with 11, 7 and 5 Chinese characters, 20 of them distinct.
    EXPECT_EQ(pages_, 3);
    std::vector<int> per_page(4);
    for (const Placed& p : placed_) ++per_page[static_cast<size_t>(std::clamp(p.page, 0, 3))];
    EXPECT_EQ(per_page, (std::vector<int>{0, 11, 7, 5}));
    EXPECT_EQ(glyphs_.size(), 20u);
    // Faces A to D all reach the pages.
    std::vector<bool> faces(5);
    for (const auto& [key, g] : glyphs_)
        if (g.record.plane >= 2 && g.record.plane < 10) faces[g.record.plane / 2] = true;
    EXPECT_TRUE(faces[1] && faces[2] && faces[3] && faces[4]);
}

INSTANTIATE_TEST_SUITE_P(Settings, SamplePictures,
                         ::testing::Values(Setting{"r300", 300, {}, "tmp", 0}, Setting{"r600", 600, {}, "tmp", 0},
                                           Setting{"r300codes32prefix", 300, {"-c32-127", "-pqvs"}, "qvs", 32}),
                         [](const ::testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });

// The user's path of the README on a small document: a UTF-8 source,
// iconv to GB 2312, plain TeX with tex/qvz.tex and the placeholder TFMs of
// the build, quorvane, dvipng.  The page shows the source's Chinese
// characters in their order and faces, each its glyph to the pixel.
TEST_F(PicturesTest, Utf8SourceThroughTexAndQuorvaneToThePage) {
#ifndef QV_PICTURES_HAVE_PNG
    FAIL() << "test_pk was built without libpng (libpng-dev): the page pictures cannot be read";
#endif
    QV_REQUIRE_PROGRAM(iconv, "iconv");
    QV_REQUIRE_PROGRAM(tex, "tex");
    QV_REQUIRE_PROGRAM(tftopl, "tftopl");
    const std::string tfm_dir = QV_TEX_TFM_DIR;
    ASSERT_TRUE(fs::exists(tfm_dir + "/qvfnt10.tfm") && fs::exists(tfm_dir + "/qvfnt12.tfm"))
        << "the build makes the placeholder TFMs into " << tfm_dir << " (target qv_tex_fonts, needs pltotf)";
    ASSERT_NO_FATAL_FAILURE(compile_fonts());

    // The Chinese text of the document in its faces, in reading order.
    struct Run {
        int face;
        std::string text;
    };
    const std::vector<Run> chinese = {
        {1, "中文排版。"}, {2, "黑体：汉字"}, {1, "十二磅的字"}, {1, "简单"}, {1, "亍"}};
    qvtest::write_text(file("paper-utf8.tex"),
                       "\\input qvz\n"
                       "\\hsize=3in \\vsize=3in \\parindent=0pt \\nopagenumbers\n"
                       "\\ziti{A}\n"
                       "Face A: 中文排版。\n"
                       "\\withziti{B}{黑体：汉字}, then English again.\n"
                       "\n"
                       "{\\qvtwelve 十二磅的字} and 简单 text; level two: 亍.\n"
                       "\\bye\n");
    qvtest::ToolResult conv = qvtest::run_tool(iconv + " -f UTF-8 -t GB2312 paper-utf8.tex > paper.tex");
    ASSERT_EQ(conv.status, 0) << conv.output;
    const std::string texinputs = ".:" + std::string(QV_TEX_SOURCE_DIR) + ":";
    qvtest::ToolResult typeset = qvtest::run_tool(
        "TEXINPUTS=" + qvtest::shell_quote(texinputs) + " TEXFONTS=" + qvtest::shell_quote(tfm_dir + ":") + " " + tex +
        " -interaction=nonstopmode -halt-on-error paper.tex </dev/null");
    ASSERT_EQ(typeset.status, 0) << typeset.output;

    ASSERT_NO_FATAL_FAILURE(check_document("paper.dvi", Setting{"user", 300, {}, "tmp", 0}));
    EXPECT_EQ(pages_, 1);

    // The source's characters as GB 2312 indices, by the same iconv.
    std::string all;
    for (const Run& r : chinese) all += r.text;
    qvtest::write_text(file("chinese-utf8.txt"), all);
    ASSERT_EQ(qvtest::run_tool(iconv + " -f UTF-8 -t GB2312 chinese-utf8.txt > chinese.txt").status, 0);
    const std::vector<uint8_t> gb = qvtest::read_file(file("chinese.txt"));
    std::vector<std::pair<int, int>> expected;  // (index, plane)
    size_t at = 0;
    for (const Run& r : chinese) {
        for (size_t k = 0; k < r.text.size() && at + 1 < gb.size(); k += 3, at += 2) {  // three UTF-8 bytes each
            const int index = (gb[at] - 0xA1) * 94 + (gb[at + 1] - 0xA1);
            const int plane = index < level1_first_ ? 1 : 2 * r.face + (index >= level2_first_ ? 1 : 0);
            expected.push_back({index, plane});
        }
    }
    ASSERT_EQ(at, gb.size());
    std::vector<std::pair<int, int>> shown;
    for (const Placed& p : placed_) {
        const qv::CharRecord& r = glyphs_.at({p.font, p.code}).record;
        shown.push_back({r.index, r.plane});
    }
    EXPECT_EQ(shown, expected);
}

// The LaTeX demonstration article as scripts/demo.sh typesets it: latex
// twice with tex/qvz.sty and the generated table, quorvane, dvipng.  Every
// Chinese character on its three pages (title, table of contents, running
// heads, headings in face B, a table, a list, sizes from \small to \huge)
// shows its glyph to the pixel, and both faces reach the pages.
TEST_F(PicturesTest, LatexDemoThroughLatexAndQuorvaneToThePage) {
    ASSERT_NO_FATAL_FAILURE(require_latex());
    ASSERT_NO_FATAL_FAILURE(compile_fonts());

    fs::copy_file(std::string(QV_TEX_SOURCE_DIR) + "/demo-latex.tex", file("demo-latex.tex"));
    const std::string command = latex_command("demo-latex.tex");
    for (int run = 1; run <= 2; ++run) {
        qvtest::ToolResult typeset = qvtest::run_tool(command);
        ASSERT_EQ(typeset.status, 0) << "run " << run << "\n" << typeset.output;
        if (run == 2) {
            EXPECT_EQ(typeset.output.find("Rerun"), std::string::npos) << typeset.output;
        }
    }

    ASSERT_NO_FATAL_FAILURE(check_document("demo-latex.dvi", Setting{"latex", 300, {}, "tmp", 0}));
    EXPECT_EQ(pages_, 3);
    std::vector<int> per_page(4);
    for (const Placed& p : placed_) ++per_page[static_cast<size_t>(std::clamp(p.page, 0, 3))];
    EXPECT_GT(per_page[1], 50);
    EXPECT_GT(per_page[2], 50);
    EXPECT_GT(per_page[3], 50);
    // Faces A (planes 2 and 3) and B (planes 4 and 5), and the symbols.
    std::set<int> planes;
    for (const auto& [key, g] : glyphs_) planes.insert(g.record.plane);
    EXPECT_TRUE(planes.count(1) && planes.count(2) && planes.count(4)) << "planes: " << planes.size();
}

// GB 2312's index of one character, by glibc's iconv; -1 if it has none.
int gb2312_index(char32_t c) {
    iconv_t cd = iconv_open("GB2312", "UTF-32LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    char in[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF), static_cast<char>((c >> 16) & 0xFF), 0};
    unsigned char out[4] = {};
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    size_t il = sizeof in, ol = sizeof out;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || sizeof out - ol != 2) return -1;
    return (out[0] - 0xA1) * 94 + (out[1] - 0xA1);
}

// Characters outside GB 2312 as a Taiwanese or a mainland user types
// them: a paragraph of traditional Chinese in face A and one of rare name
// characters in face B, with the date mark U+3007, through latex (once),
// quorvane and dvipng.  Every glyph on the page is its rendering from the
// right file, and the pairs, decoded through qvzexttab.tex read here on its
// own, give exactly the source's characters in their faces.
TEST_F(PicturesTest, CharactersOutsideGb2312ThroughLatexAndQuorvaneToThePage) {
    ASSERT_NO_FATAL_FAILURE(require_latex());
    const qvtest::ExtTable layout = qvtest::read_ext_table(table_dir() + "/qvzexttab.tex");
    ASSERT_NO_FATAL_FAILURE(compile_fonts_with_extensions());

    struct Run {
        int face;
        std::string text;
    };
    const std::vector<Run> chinese = {{1, "臺灣的語言與文化，龍飛鳳舞。二〇二六年。"}, {2, "朱镕基、陶喆、王堃、李玥、周珺、犇。"}};
    qvtest::write_text(file("rare.tex"),
                       "\\documentclass{article}\n\\usepackage{qvz}\n\\pagestyle{empty}\n\\begin{document}\n" +
                           chinese[0].text + "\n\n\\ziti{B}" + chinese[1].text + "\n\\end{document}\n");
    const std::string command = latex_command("rare.tex");
    qvtest::ToolResult typeset = qvtest::run_tool(command);
    ASSERT_EQ(typeset.status, 0) << typeset.output;
    ASSERT_NO_FATAL_FAILURE(check_document("rare.dvi", Setting{"rare", 300, {}, "tmp", 0}));

    // Expected (index, plane) of each character: GB 2312's own, a mark of
    // rows 10 to 15, or a place of extension e of face k, which is face
    // 31 - 4k - e.
    std::vector<std::pair<int, int>> expected;
    size_t outside = 0;
    for (const Run& r : chinese) {
        for (char32_t c : qvtest::utf8_decode(r.text)) {
            auto place = layout.place.find(c);
            if (place != layout.place.end()) {
                const int e = qvtest::ExtTable::extension_of(place->second);
                const int index = qvtest::ExtTable::index_of(place->second);
                expected.push_back({index, 2 * (31 - 4 * r.face - e) + (index >= level2_first_ ? 1 : 0)});
                ++outside;
                continue;
            }
            int mark = -1;
            for (const auto& [i, m] : layout.marks)
                if (m == c) mark = i;
            if (mark >= 0) {
                expected.push_back({mark, 1});
                ++outside;
                continue;
            }
            const int index = gb2312_index(c);
            ASSERT_GE(index, 0) << "U+" << std::hex << static_cast<unsigned>(c);
            expected.push_back({index, index < level1_first_ ? 1 : 2 * r.face + (index >= level2_first_ ? 1 : 0)});
        }
    }
    EXPECT_GE(outside, 14u);
    std::vector<std::pair<int, int>> shown;
    for (const Placed& p : placed_) {
        const qv::CharRecord& r = glyphs_.at({p.font, p.code}).record;
        shown.push_back({r.index, r.plane});
    }
    EXPECT_EQ(shown, expected);

    // A character that AR PL UMing lacks (U+9FFF, of Unicode 14), on the
    // second page: the run completes with every file, and says which
    // character has no glyph, in which face and file, and on which page.
    const int lacking = layout.place.at(0x9FFF);
    const int e = qvtest::ExtTable::extension_of(lacking), index = qvtest::ExtTable::index_of(lacking);
    const int letter = 31 - 4 - e;
    const std::string file_name = faces_.at(static_cast<size_t>(2 * letter + (index >= level2_first_ ? 1 : 0)));
    qvtest::write_text(file("lack.tex"), "\\documentclass{article}\n\\usepackage{qvz}\n\\pagestyle{empty}\n"
                                         "\\begin{document}\n龍\\newpage 龍\xe9\xbf\xbf字\n\\end{document}\n");
    typeset = qvtest::run_tool(latex_command("lack.tex"));
    ASSERT_EQ(typeset.status, 0) << typeset.output;
    qvtest::QvEnv env(dir().str() + "/pk2/dpi$d", "fonts");
    qvtest::RunResult r = qvtest::run_quorvane({"-y", "-r300", "lack.dvi", "lack-out.dvi"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(file("pk2/dpi888/tmp000.pk")));
    const std::string warning = qv::strprintf("Warning: no glyph for char code %d of face %c in \"%s\", first on page 2 "
                                              "(quorvane: line 1666)\n",
                                              (index / 94 + 1) * 100 + index % 94 + 1, '@' + letter, file_name.c_str());
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Warning"), r.err.rfind("Warning")) << "one warning only:\n" << r.err;
}

}  // namespace
