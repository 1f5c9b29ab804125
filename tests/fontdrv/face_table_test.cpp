// The face table file and the choice of a face's font file.

#include <filesystem>

#include <gtest/gtest.h>

#include "fatal.h"
#include "fontdrv_fixture.h"
#include "state.h"

namespace qvtest {
namespace {

// The font code takes its settings from the global qv::run_settings, so the fixture resets them
// before and after a test to keep one test's directories and input name out of the next. Tests
// fill the face table through load and then look at the table, the path chosen for a face, or the
// outcome of opening it.
class FaceTableTest : public FontDrvTest {
protected:
    void SetUp() override {
        FontDrvTest::SetUp();
        qv::reset_run_settings();
        // Directory and file name are joined without adding a separator, so the directory has to
        // end in one.
        font_dir_ = dir_.str() + "/";
        qv::run_settings.font_dir = font_dir_;
    }
    void TearDown() override {
        qv::reset_run_settings();
        qv::work_buffer.reset();
        FontDrvTest::TearDown();
    }
    // This writes to font_dir_ while the loader looks in run_settings.font_dir. A test that moves
    // one must move the other too.
    void load(const std::string& text) {
        write_text(font_dir_ + "qvfonts.def", text);
        qv::load_face_table();
    }
    // The fatal error open_face_font raises, or none.
    std::optional<qv::FatalError> open_failure(int face) {
        try {
            qv::open_face_font(face);
        } catch (const qv::FatalError& e) {
            return e;
        }
        // An empty result means that the font was opened; callers test it before they look at the
        // message.
        return std::nullopt;
    }
    std::string font_dir_;
};

TEST_F(FaceTableTest, Entries) {
    struct Entry {
        std::string name;
        int32_t scale;
    };
    struct Case {
        const char* what;
        std::string text;
        std::vector<Entry> entries;  // the first entries; all later ones are empty
    };
    // A scale is stored in ten-thousandths, rounded: 1.23456 becomes 12346. It must lie strictly
    // between 0.5 and 2.0, or 10000 is used and the name is kept. The range is checked before
    // rounding, so 0.50001 is accepted and stored as 5000, and 1.99999 as 20000. When no number
    // can be read at all, the name is dropped as well. Names are cut to 12 characters.
    const Case cases[] = {
        {"plain lines", "own.qvz 1.0\nsym.qvz 1.0\nSONG1.QVZ 1.5\n",
         {{"own.qvz", 10000}, {"sym.qvz", 10000}, {"SONG1.QVZ", 15000}}},
        {"scales", "a 0.5\nb 2.0\nc 1.23456\nd 0.50001\ne 1.99999\nf -1\ng 3\nh 1e0\ni 0x1.8p0\n",
         {{"a", 10000}, {"b", 10000}, {"c", 12346}, {"d", 5000}, {"e", 20000}, {"f", 10000}, {"g", 10000},
          {"h", 10000}, {"i", 15000}}},
        {"white space of any kind", "  a\t1.5   b\r\n\n 0.75\fc 1.25",
         {{"a", 15000}, {"b", 7500}, {"c", 12500}}},
        {"long names are cut, the whole token consumed", "abcdefghijklmnopqrst 1.5\nnext 0.8\n",
         {{"abcdefghijkl", 15000}, {"next", 8000}}},
        // The number scan of the first entry stops at 'x'; the next scan
        // takes "x" as its token.  "1.5e" is consumed and fails; then "+x"
        // fails again after the "+".
        {"failed scans go on where they stopped", "a x 1.5\nb 1.5e c 1.2\nd +x 1.1\n",
         {{"", 10000}, {"x", 15000}, {"", 10000}, {"c", 12000}, {"", 10000}, {"x", 11000}}},
        {"a name without a number at the end", "a 1.5\nb", {{"a", 15000}, {"", 10000}}},
        {"empty file", "", {}},
        {"infinity and nan are numbers, not in range", "a inf\nb nan(1)\nc infinity\nd 1.1",
         {{"a", 10000}, {"b", 10000}, {"c", 10000}, {"d", 11000}}},
    };
    for (const Case& c : cases) {
        load(c.text);
        // The whole table is compared, not just the listed entries. As the cases load one after
        // another, this also shows that a load clears what a longer file left behind.
        for (size_t i = 0; i < qv::face_table.size(); ++i) {
            Entry want = i < c.entries.size() ? c.entries[i] : Entry{"", 10000};
            EXPECT_EQ(qv::face_table[i].name, want.name) << c.what << ", entry " << i;
            EXPECT_EQ(qv::face_table[i].scale, want.scale) << c.what << ", entry " << i;
        }
    }
}

TEST_F(FaceTableTest, ReadsNothingAfterThe54thEntry) {
    std::string text;
    // Sixty lines are six more than the table holds. Entry 53 must keep the 54th line and not be
    // overwritten by a later one.
    for (int i = 0; i < 60; ++i) text += "f" + std::to_string(i) + " 1.5\n";
    load(text);
    EXPECT_EQ(qv::face_table[53].name, "f53");
    EXPECT_EQ(qv::face_table[53].scale, 15000);
}

TEST_F(FaceTableTest, MissingFileIsFatal) {
    // The directory does not exist, and its closing backslash must appear in the message just as
    // it was given.
    qv::run_settings.font_dir = font_dir_ + "nowhere\\";
    try {
        qv::load_face_table();
        FAIL() << "no error";
    } catch (const qv::FatalError& e) {
        EXPECT_EQ(e.message, "**Error : file \"" + font_dir_ + "nowhere\\qvfonts.def\" not found.");
        EXPECT_EQ(e.line, 1520);
    }
}

TEST(DocumentFont, NameRule) {
    // The extension starts at the last dot after the last slash, so the dot in "dir.old/" is left
    // alone and "a.b.c" loses just ".c". A backslash does not end the search in the same way:
    // "dir.old\\paper" is cut at the dot in its directory part, giving "dir.pz", while the leading
    // dots of "..\\paper" are kept.
    const std::pair<const char*, const char*> cases[] = {
        {"paper.dvi", "paper.pz"},       {"paper", "paper.pz"},
        {"..\\paper", "..\\paper.pz"},   {"../paper", "../paper.pz"},
        {"dir.old\\paper", "dir.pz"},    {"dir.old/paper.dvi", "dir.old/paper.pz"},
        {"paper.", "paper.pz"},          {"a.b.c", "a.b.pz"},
        {"C:\\TeX\\Paper.DVI", "C:\\TeX\\Paper.pz"},
    };
    for (auto [input, want] : cases) EXPECT_EQ(qv::document_font_name(input), want) << input;
}

TEST_F(FaceTableTest, FaceZeroPrefersTheDocumentFont) {
    load("Own.QVZ 1.0\nsym.qvz 1.0\n");
    qv::run_settings.input_name = dir_.file("paper.dvi");
    // paper.pz does not exist yet, so the table entry is used, with its name in lower case.
    EXPECT_EQ(qv::face_font_path(0), font_dir_ + "own.qvz");
    write_file(dir_.file("paper.pz"), small_font_bytes());
    // The file is looked for at the time of the call, so creating it changes the answer without
    // another load of the table.
    EXPECT_EQ(qv::face_font_path(0), dir_.file("paper.pz"));
    ASSERT_FALSE(open_failure(0));
    EXPECT_EQ(qv::font_state.path, dir_.file("paper.pz"));

    // Backslash separators name the same place on this system.
    std::filesystem::create_directory(dir_.path() / "sub");
    {
        // The document font is searched for relative to the working directory, and from "sub" the
        // name leads to the paper.pz written above. The result keeps its backslash; it is
        // translated just for file access.
        CwdGuard cwd(dir_.path() / "sub");
        qv::run_settings.input_name = "..\\paper";
        EXPECT_EQ(qv::face_font_path(0), "..\\paper.pz");
        write_file(dir_.file("dir.pz"), small_font_bytes());
        // The guards are undone in reverse order at the end of the block, which restores the
        // directory the test started in.
        CwdGuard top(dir_.path());
        qv::run_settings.input_name = "dir.old\\paper";
        EXPECT_EQ(qv::face_font_path(0), "dir.pz");
    }
}

TEST_F(FaceTableTest, DirectoryKeepsItsCase) {
    // A font directory with capitals: only the table's name is lower-cased.
    std::filesystem::create_directory(dir_.path() / "Fonts");
    font_dir_ = dir_.str() + "/Fonts/";
    qv::run_settings.font_dir = font_dir_;
    load("x 1.0\nXy12.QVZ 1.2\n");
    // The file has a lower-case name in a directory with a capital. Lower-casing the whole path,
    // or nothing, would miss it on a file system that tells case apart.
    write_file(font_dir_ + "xy12.qvz", small_font_bytes());
    EXPECT_EQ(qv::face_font_path(1), font_dir_ + "xy12.qvz");
    ASSERT_FALSE(open_failure(1));
    EXPECT_TRUE(qv::font_state.open);
    EXPECT_EQ(qv::font_state.crossing_bytes, 65520);
    // An open font's offsets point into the shared offset_index buffer, so that buffer has to stay
    // in place while the font is in use.
    EXPECT_EQ(qv::font_state.offsets, qv::offset_index.get());
}

TEST_F(FaceTableTest, OpenFailuresAreFatal) {
    load("own.qvz 1.0\nSym.QVZ 1.0\n");
    // This file exists but is refused with code 4, whereas a missing file gives code 1. The
    // message shows the name as spelled in the table, although the file is looked up in lower
    // case.
    write_file(font_dir_ + "sym.qvz", Bytes{0xFD, 0xFD, 9, 0, 0, 0, 0, 0, 1, 0, 1, 0});
    struct Case {
        int face;
        std::string message;
    };
    const Case cases[] = {
        {1, "FONTDRV: cannot open font \"" + font_dir_ + "Sym.QVZ\", error code=4."},
        {0, "FONTDRV: cannot open font \"" + font_dir_ + "own.qvz\", error code=1."},
        // Entries the file did not give name the directory itself.
        {2, "FONTDRV: cannot open font \"" + font_dir_ + "\", error code=1."},
        // Faces without an entry are treated the same, and read nothing
        // outside the table.
        {54, "FONTDRV: cannot open font \"" + font_dir_ + "\", error code=1."},
        {255, "FONTDRV: cannot open font \"" + font_dir_ + "\", error code=1."},
        {-5, "FONTDRV: cannot open font \"" + font_dir_ + "\", error code=1."},
    };
    for (const Case& c : cases) {
        auto e = open_failure(c.face);
        ASSERT_TRUE(e) << c.face;
        EXPECT_EQ(e->message, c.message);
        EXPECT_EQ(e->line, 1587);
        EXPECT_FALSE(qv::font_state.open);
        // Closing after a failed open is allowed and reports success.
        EXPECT_EQ(qv::fontdrv_close(), 0);
    }
    // The table has entries 0 to 53, so 53 is the last valid index and both neighbours of the
    // range are refused.
    EXPECT_FALSE(qv::face_has_entry(54));
    EXPECT_FALSE(qv::face_has_entry(-1));
    EXPECT_TRUE(qv::face_has_entry(53));

    // A per-document font that exists but is no font is named by its path.
    qv::run_settings.input_name = dir_.file("paper.dvi");
    // Existence alone decides the choice: a document font that cannot be opened is fatal, and the
    // table's entry is not tried in its place.
    write_file(dir_.file("paper.pz"), Bytes{1, 2, 3});
    auto e = open_failure(0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, "FONTDRV: cannot open font \"" + dir_.file("paper.pz") + "\", error code=1.");
}

}  // namespace
}  // namespace qvtest
