// quorvane -t through dvipdfmx as a reader sees the PDF: documents typeset
// with the macros (plain TeX in UTF-8 and in GB 2312 bytes, the LaTeX
// demo), run with a table of settings (resolutions, code ranges, prefixes,
// magnification, face factors).  For each: a Type 1 file for every
// temporary font and one map line for each in the map file; dvitype reads
// the output DVI whole (pointers and lengths right after the specials at
// the head of the first page); pdffonts shows every Chinese font embedded
// as Type 1 with a Unicode map; pdftotext gives back the source's Chinese
// characters in order.  The glyphs themselves are checked too, for every
// case but the largest document: a small page of Chinese characters only
// (both faces, two sizes, level 2, symbols, full-width digits and letters)
// goes through quorvane with and without -t and dvipdfmx, and pdftoppm
// draws both PDFs at the run's resolution without smoothing; the vector
// glyphs' ink must be the PK glyphs' (IoU of the whole page's ink) in the
// same place (the best of the shifts by up to one pixel is no shift).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pictures_util.h"
#include "run.h"
#include "tex_tools.h"
#include "unicode_map.h"

namespace {

namespace fs = std::filesystem;
using qvtest::shell_quote;

std::u32string decode_utf8(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n && i + k < s.size(); ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += static_cast<size_t>(n);
    }
    return out;
}

// The characters outside ASCII, without the spaces (the ideographic space
// is a blank glyph that a reader may give as a space or leave out).
std::u32string chinese_of(const std::string& utf8) {
    std::u32string out;
    for (char32_t c : decode_utf8(utf8))
        if (c >= 0x80 && c != 0x3000 && c != 0xA0) out.push_back(c);
    return out;
}

bool is_subsequence(const std::u32string& part, const std::u32string& whole) {
    size_t at = 0;
    for (char32_t c : whole)
        if (at < part.size() && part[at] == c) ++at;
    return at == part.size();
}

enum class Source { plain_utf8, plain_beyond_gb2312, plain_all_gb2312, latex_demo };

struct Case {
    const char* name;
    Source source;
    std::string options;  // of quorvane
    std::string prefix;   // of the temporary fonts
    std::string scale;    // qvzfont -s ("" for 1)
    double min_iou = 0;   // of the glyph page, vector against PK (0: not compared)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The glyph page's floors: the PK bitmaps are placed by dvipdfmx and
// pdftoppm at whole pixels, the outlines at fractions of one, so the edges
// of strokes a few pixels wide differ by a pixel here and there (seen: mean
// 0.82 at 300 dpi, 0.88 and 0.90 at 600, 0.94 at 1200; a glyph a pixel off
// or a tenth too large falls far below).
const Case cases[] = {
    {"plain_600", Source::plain_utf8, "-r600", "tmp", "", 0.86},
    {"plain_300_codes_prefix", Source::plain_utf8, "-r300 -c32-127 -pabc", "abc", "", 0.78},
    {"plain_1200_magnified", Source::plain_utf8, "-r1200 -m1200", "tmp", "", 0.90},
    {"plain_face_factor", Source::plain_utf8, "-r600", "tmp", "1.25", 0.86},
    {"beyond_gb2312_600", Source::plain_beyond_gb2312, "-r600", "tmp", ""},
    {"latex_demo_600", Source::latex_demo, "-r600", "tmp", ""},
    {"every_gb2312_character", Source::plain_all_gb2312, "-r300", "tmp", ""},
};

class OutlineText : public qvtest::TempDirTest, public ::testing::WithParamInterface<Case> {
protected:
    // Runs command in the document's folder (or in its subfolder `in`).
    qvtest::ToolResult run(const std::string& command, const std::string& in = "") {
        return qvtest::run_tool("cd " + shell_quote(in.empty() ? doc() : doc() + "/" + in) + " && env -u QVHZPATH -u QVPKPATH -u TEXMFHOME HOME=" +
                                shell_quote(file("home")) + " " + command + " </dev/null");
    }
    std::string doc() const { return file("doc"); }
    std::string texinputs() const {
        return ".:" + std::string(QV_TEX_SOURCE_DIR) + ":" + fs::path(QV_TEX_TABLE).parent_path().string() + ":";
    }
    std::string tex_env() const {
        return "TEXINPUTS=" + shell_quote(texinputs()) + " TEXFONTS=" + shell_quote(std::string(QV_TEX_TFM_DIR) + ":");
    }
};

const char* const plain_body =
    "\\hsize=4in \\vsize=6in \\parindent=0pt \\nopagenumbers\n"
    "\\ziti{A}\n"
    "中文排版，宋体。\n\n"
    "\\withziti{B}{黑体：汉字与标点}, then English.\n\n"
    "{\\qvtwelve 十二磅的字}，二级字：亍齄。\n\n"
    "数字０１２与符号“引号”《书名》。\n"
    "\\bye\n";

// Characters GB 2312 lacks, in the extension faces of A and B and in the
// free symbol rows: their glyph names come from the extension layout.
const char* const beyond_gb2312_body =
    "\\hsize=4in \\vsize=6in \\parindent=0pt \\nopagenumbers\n"
    "\\ziti{A}\n"
    "臺灣的龍，二〇二六年。\n\n"
    "\\withziti{B}{體麼堃喆}與中文。\n"
    "\\bye\n";

const char* const glyph_page =
    "\\input qvz \\qvencoding{utf8}\n"
    "\\hsize=3in \\vsize=2in \\parindent=0pt \\nopagenumbers\n"
    "\\ziti{A}\n"
    "中文宋体亍齄，“引”《书》０Ａ\n\n"
    "\\withziti{B}{黑体亍齄。}\n\n"
    "{\\qvtwelve 十二磅}\n"
    "\\bye\n";

bool ink(const pictures::PagePicture& p, int32_t x, int32_t y) { return p.on_page(x, y) && p.at(x, y) < 128; }

// A part of the page: the columns of a line where either picture has ink,
// between columns where neither has (a character, or a piece of one).
struct Cell {
    int32_t x0, x1, y0, y1;  // half-open
};

std::vector<Cell> ink_cells(const pictures::PagePicture& a, const pictures::PagePicture& b) {
    const auto any = [&](int32_t x, int32_t y) { return ink(a, x, y) || ink(b, x, y); };
    std::vector<Cell> cells;
    int32_t y = 0;
    while (y < a.height) {
        const auto row_has_ink = [&](int32_t row) {
            for (int32_t x = 0; x < a.width; ++x)
                if (any(x, row)) return true;
            return false;
        };
        if (!row_has_ink(y)) {
            ++y;
            continue;
        }
        const int32_t top = y;
        while (y < a.height && row_has_ink(y)) ++y;
        int32_t x = 0;
        const auto column_has_ink = [&](int32_t column) {
            for (int32_t row = top; row < y; ++row)
                if (any(column, row)) return true;
            return false;
        };
        while (x < a.width) {
            if (!column_has_ink(x)) {
                ++x;
                continue;
            }
            const int32_t left = x;
            while (x < a.width && column_has_ink(x)) ++x;
            cells.push_back(Cell{left, x, top, y});
        }
    }
    return cells;
}

// The ink both pictures share in the cell (and a pixel around it) over the
// ink either has, the second picture moved by (dx, dy).
double cell_iou(const pictures::PagePicture& a, const pictures::PagePicture& b, const Cell& c, int dx, int dy) {
    int64_t both = 0, either = 0;
    for (int32_t y = c.y0 - 1; y <= c.y1; ++y)
        for (int32_t x = c.x0 - 1; x <= c.x1; ++x) {
            const bool ink_a = ink(a, x, y), ink_b = ink(b, x + dx, y + dy);
            both += ink_a && ink_b;
            either += ink_a || ink_b;
        }
    return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

TEST_P(OutlineText, TheReaderGetsTheChineseTextBack) {
    const Case& c = GetParam();
    QV_REQUIRE_PROGRAM(tex, "tex");
    QV_REQUIRE_PROGRAM(dvipdfmx, "dvipdfmx");
    QV_REQUIRE_PROGRAM(pdftotext, "pdftotext");
    QV_REQUIRE_PROGRAM(pdffonts, "pdffonts");
    QV_REQUIRE_PROGRAM(iconv, "iconv");
    ASSERT_TRUE(fs::exists(std::string(QV_TEX_TFM_DIR) + "/qvfnt10.tfm") && fs::exists(QV_TEX_TABLE))
        << "the build makes the placeholder TFMs and " QV_TEX_TABLE;
    const std::string compiled = QV_COMPILED_FONT_DIR;
    ASSERT_TRUE(!compiled.empty() && fs::exists(compiled + "/qvfonts.def"))
        << "the build compiles faces A and B (target qvz_fonts, needs qvzfont and the Debian fonts)";
    fs::create_directories(doc());
    // Faces A and B where quorvane looks first, ~/texmf/qvz/fonts; the
    // face factor written into their table.
    const std::string font_dir = file("home") + "/texmf/qvz/fonts";
    fs::create_directories(font_dir);
    for (const auto& f : fs::directory_iterator(compiled))
        if (f.path().filename() != "qvfonts.def") fs::copy_file(f.path(), font_dir + "/" + f.path().filename().string());
    {
        std::ifstream in(compiled + "/qvfonts.def");
        std::string table, name, factor;
        while (in >> name >> factor) table += name + " " + (c.scale.empty() ? factor : c.scale) + "\n";
        qvtest::write_text(font_dir + "/qvfonts.def", table);
    }
    qvtest::ToolResult r;

    // The document and the text a reader should find in it.
    std::string stem = "paper", expected_utf8;
    bool in_order = true;  // the whole text and nothing else (no headings repeated)
    if (c.source == Source::plain_utf8 || c.source == Source::plain_beyond_gb2312) {
        const char* const body = c.source == Source::plain_utf8 ? plain_body : beyond_gb2312_body;
        qvtest::write_text(doc() + "/paper.tex", std::string("\\input qvz \\qvencoding{utf8}\n") + body);
        expected_utf8 = body;
    } else if (c.source == Source::plain_all_gb2312) {
        // Every position of the table as GB 2312 bytes, a paragraph a row;
        // what the reader should find is iconv's reading of the same bytes.
        std::string text = "\\input qvz\n\\hsize=6in \\vsize=9in \\parindent=0pt \\nopagenumbers\n\\ziti{A}\n";
        std::string gb;
        for (int row = 1; row <= 94; ++row) {
            std::string line;
            for (int col = 1; col <= 94; ++col)
                if (qv::gb2312_unicode(row, col) != 0) {
                    line += static_cast<char>(row + 0xA0);
                    line += static_cast<char>(col + 0xA0);
                }
            if (line.empty()) continue;
            text += line + "\n\n";
            gb += line + "\n";
        }
        text += "\\bye\n";
        qvtest::write_text(doc() + "/paper.tex", text);
        qvtest::write_text(doc() + "/chars-gb.txt", gb);
        r = run(iconv + " -f GB2312 -t UTF-8 chars-gb.txt > chars.txt");
        ASSERT_EQ(r.status, 0) << r.output;
        const std::vector<uint8_t> bytes = qvtest::read_file(doc() + "/chars.txt");
        expected_utf8.assign(bytes.begin(), bytes.end());
        EXPECT_GT(chinese_of(expected_utf8).size(), 7400u);
    } else {
        QV_REQUIRE_PROGRAM(latex, "latex");
        stem = "demo-latex";
        fs::copy_file(std::string(QV_TEX_SOURCE_DIR) + "/demo-latex.tex", doc() + "/demo-latex.tex");
        // The body's text, without comments: headings and the contents
        // repeat some of it, so it is looked for in order among the rest.
        std::istringstream in(
            [&] {
                const std::vector<uint8_t> b = qvtest::read_file(doc() + "/demo-latex.tex");
                return std::string(b.begin(), b.end());
            }());
        std::string line;
        bool body = false;
        while (std::getline(in, line)) {
            if (line.find("\\begin{document}") != std::string::npos) body = true;
            const size_t comment = line.find('%');
            if (comment != std::string::npos) line.resize(comment);
            if (body) expected_utf8 += line + "\n";
        }
        in_order = false;
    }
    const std::string latex_or_tex = c.source == Source::latex_demo ? "latex" : tex;
    for (int pass = 0; pass < (c.source == Source::latex_demo ? 2 : 1); ++pass) {
        r = run(tex_env() + " " + latex_or_tex + " -interaction=nonstopmode -halt-on-error " + stem + ".tex");
        ASSERT_EQ(r.status, 0) << r.output;
    }

    r = run(shell_quote(QV_QUORVANE_EXE) + " -y -q -t " + c.options + " " + stem + " out");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    // A Type 1 file for each temporary font, named in the map file.
    int fonts = 0;
    while (fs::exists(doc() + "/" + c.prefix + std::to_string(1000 + fonts).substr(1) + ".tfm")) ++fonts;
    ASSERT_GT(fonts, 0);
    std::string map_expected;
    for (int i = 0; i < fonts; ++i) {
        const std::string name = c.prefix + std::to_string(1000 + i).substr(1);
        EXPECT_TRUE(fs::exists(doc() + "/" + name + ".pfb")) << name;
        map_expected += name + " " + name + " <" + name + ".pfb\n";
    }
    const std::vector<uint8_t> map = qvtest::read_file(doc() + "/" + c.prefix + ".map");
    EXPECT_EQ(std::string(map.begin(), map.end()), map_expected);

    // dvitype reads the whole file; the first page starts with the specials.
    const qvtest::DvitypeResult d = qvtest::run_dvitype(doc() + "/out.dvi", {doc()}, 2);
    EXPECT_EQ(d.status, 0) << d.listing.substr(0, 2000);
    EXPECT_TRUE(d.complaints.empty()) << d.complaints.front();
    const size_t first_page = d.listing.find("beginning of page");
    ASSERT_NE(first_page, std::string::npos);
    // The command right after the page's bop.
    const size_t next_line = d.listing.find('\n', first_page) + 1;
    const std::string special = "xxx 'pdf:mapline " + c.prefix + "000 " + c.prefix + "000 <" + c.prefix + "000.pfb'";
    const size_t colon = d.listing.find(": ", next_line);
    EXPECT_EQ(d.listing.compare(colon + 2, special.size(), special), 0) << d.listing.substr(first_page, 300);

    r = run(dvipdfmx + " -q " + c.options.substr(0, c.options.find(' ')).replace(0, 2, "-r ") + " -o out.pdf out.dvi");
    ASSERT_EQ(r.status, 0) << r.output;
    // Every Chinese font embedded as Type 1 (dvipdfmx writes it as CFF,
    // Type 1C) with a Unicode map.
    r = run(pdffonts + " out.pdf");
    ASSERT_EQ(r.status, 0) << r.output;
    int listed = 0;
    std::istringstream fonts_in(r.output);
    std::string font_line;
    // Each of the run's fonts, prefix and three digits.
    const auto is_temporary_font = [&](const std::string& name) {
        if (name.size() != c.prefix.size() + 3 || name.compare(0, c.prefix.size(), c.prefix) != 0) return false;
        for (size_t i = c.prefix.size(); i < name.size(); ++i)
            if (name[i] < '0' || name[i] > '9') return false;
        return true;
    };
    while (std::getline(fonts_in, font_line)) {
        if (font_line.find("+" + c.prefix) == std::string::npos) continue;
        ++listed;
        const qvtest::PdfFont font = qvtest::pdffonts_line(font_line);
        EXPECT_TRUE(is_temporary_font(font.name) && font.type1_subset_with_unicode) << font_line;
    }
    EXPECT_EQ(listed, fonts) << r.output;
    EXPECT_EQ(r.output.find("Type 3"), std::string::npos) << r.output;

    r = run(pdftotext + " -enc UTF-8 out.pdf -");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::u32string got = chinese_of(r.output), expected = chinese_of(expected_utf8);
    if (in_order)
        EXPECT_TRUE(got == expected) << "pdftotext:\n" << r.output.substr(0, 3000);
    else
        EXPECT_TRUE(is_subsequence(expected, got)) << "pdftotext:\n" << r.output.substr(0, 3000);
    RecordProperty("characters", std::to_string(got.size()));
    if (c.min_iou == 0) return;

    // The glyph page, in a folder of its own: the bitmap route first, before
    // any Type 1 file exists there (dvipdfmx would take one by its name).
#ifndef QV_PICTURES_HAVE_PNG
    FAIL() << "test_pk was built without libpng (libpng-dev): the page pictures cannot be read";
#endif
    QV_REQUIRE_PROGRAM(pdftoppm, "pdftoppm");
    fs::create_directories(doc() + "/pixels");
    qvtest::write_text(doc() + "/pixels/glyphs.tex", glyph_page);
    const std::string dpi = c.options.substr(2, c.options.find(' ') - 2);
    // dvipdfmx asks for PK fonts at its resolution times the fonts' scale,
    // leaving out the DVI's magnification: magnified pages take the
    // resolution times the magnification.
    std::string pk_dpi = dpi;
    if (const size_t m = c.options.find("-m"); m != std::string::npos)
        pk_dpi = std::to_string(std::stoi(dpi) * std::stoi(c.options.substr(m + 2)) / 1000);
    const std::string pixels = "pixels";
    r = run(tex_env() + " " + tex + " -interaction=nonstopmode -halt-on-error glyphs.tex", pixels);
    ASSERT_EQ(r.status, 0) << r.output;
    pictures::PagePicture page[2];
    for (int vector = 0; vector < 2; ++vector) {
        const std::string stem = vector ? "t1" : "pk";
        r = run(shell_quote(QV_QUORVANE_EXE) + " -y -q " + (vector ? "-t " : "") + c.options + " glyphs " + stem,
                pixels);
        ASSERT_EQ(r.status, 0) << r.output;
        r = run(dvipdfmx + " -q -r " + (vector ? dpi : pk_dpi) + " -p 5in,4in -o " + stem + ".pdf " + stem + ".dvi",
                pixels);
        ASSERT_EQ(r.status, 0) << r.output;
        r = run(pdftoppm + " -r " + dpi + " -aa no -aaVector no -gray -png -singlefile " + stem + ".pdf " + stem,
                pixels);
        ASSERT_EQ(r.status, 0) << r.output;
        std::string error;
        ASSERT_TRUE(pictures::load_png(doc() + "/pixels/" + stem + ".png", page[vector], error)) << error;
    }
    ASSERT_EQ(page[0].width, page[1].width);
    ASSERT_EQ(page[0].height, page[1].height);
    EXPECT_GT(page[0].ink(), 0);
    // Each cell at its best place within a pixel of the PK glyph's.
    const std::vector<Cell> cells = ink_cells(page[0], page[1]);
    EXPECT_GE(cells.size(), 8u);
    double sum = 0, worst = 1;
    for (const Cell& cell : cells) {
        double best = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) best = std::max(best, cell_iou(page[0], page[1], cell, dx, dy));
        sum += best;
        worst = std::min(worst, best);
    }
    const double mean = cells.empty() ? 0 : sum / static_cast<double>(cells.size());
    EXPECT_GE(mean, c.min_iou) << "vector against PK glyphs over " << cells.size() << " cells";
    RecordProperty("glyph_page_iou", std::to_string(mean));
    std::cout << c.name << ": glyph page, " << cells.size() << " cells, mean IoU " << mean << ", worst " << worst << "\n";
}

INSTANTIATE_TEST_SUITE_P(ExternalOutlineText, OutlineText, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
