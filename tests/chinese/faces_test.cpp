// Font kinds, faces and pairs, seen through whole runs of small documents.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../app/doc_run.h"
#include "fonts.h"
#include "inventory.h"
#include "state.h"

namespace qv {
namespace {

using qvtest::DviBuilder;
using qvtest::page_body;
using qvtest::run_document;
using Lines = std::vector<std::string>;

class FacesTest : public qvtest::TempDirTest {
protected:
    qvtest::QvEnv env{std::string("/tmp/qv-unused/dpi$d"), std::string("/tmp/qv-unused")};
};

// A one-page document: ordinary font 0 (cmr10), Chinese font 1 (qvfnt10),
// face-control font 2, with `body` on the page.
template <typename F>
DviBuilder doc(F body) {
    DviBuilder b;
    b.pre().fnt_def(0, "cmr10").qvfnt_def(1).qvdummy_def(2).page(1);
    body(b);
    b.eop().finish();
    return b;
}

uint8_t plane_of_first_record() { return char_records.empty() ? 255 : char_records[0].plane; }

TEST_F(FacesTest, ZiTiSpecialsSelectFaces) {
    struct Case { std::string special; uint8_t plane; };
    const Case cases[] = {
        {"ZiTi=B", 4},          // face 2, level 1
        {"   ZiTi=B", 4},       // leading white space
        {"\t\nziti=b", 4},      // case ignored
        {"ZiTi=Bold", 4},       // only the first character counts
        {"ZiTi=", 128},         // the terminator: face -64
        {"ZiTi=@", 0},          // face 0
        {"ZiTi=z", 52},         // face 26
        {"ZiTi=[", 54},         // face 27: no face table entry
    };
    for (const auto& c : cases) {
        auto r = run_document(dir(), doc([&](DviBuilder& b) { b.xxx(c.special).fnt(1).chinese(16, 1); }));
        ASSERT_EQ(r.run.status, 0) << c.special << r.run.err;
        ASSERT_EQ(chinese_char_count, 1);
        EXPECT_EQ(plane_of_first_record(), c.plane) << c.special;
        // The special never reaches the output.
        EXPECT_EQ(r.trace_text.find("ZiTi"), std::string::npos);
    }
}

TEST_F(FacesTest, FaceControlCharactersPushSelectAndPop) {
    // face B, push, face C, pop: the last character is under face B again.
    auto r = run_document(dir(), doc([](DviBuilder& b) {
        b.fnt(2).face_char('B').face_char('?').face_char('c').fnt(1).chinese(16, 1);
        b.fnt(2).face_char('>').fnt(1).chinese(56, 1);
    }));
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    ASSERT_EQ(chinese_char_count, 2);
    // Level 1 under face 3: plane 6.  Level 2 under face 2: plane 5.
    EXPECT_EQ(char_records[0].plane, 5);
    EXPECT_EQ(char_records[1].plane, 6);
    // Face commands, Chinese selections and first codes produce nothing; the
    // two characters each select their temporary font (font 1 and 2 are
    // placeholders, so temporary font 0 takes number 1, as 0 is cmr10's).
    EXPECT_EQ(page_body(r.trace), (Lines{"fnt_num 1", "set_char 1", "set_char 0"}));
}

TEST_F(FacesTest, SeventeenthPushOverflows) {
    auto r = run_document(dir(), doc([](DviBuilder& b) {
        b.fnt(2);
        for (int i = 0; i < 17; ++i) b.face_char('?');
    }));
    EXPECT_EQ(r.run.status, 1);
    EXPECT_NE(r.run.err.find("Ziti stack overflow! (file \"quorvane\", line 402)\n"), std::string::npos);
    EXPECT_EQ(r.run.err.find("Pass 2"), std::string::npos) << "overflow comes in the collecting pass";
}

TEST_F(FacesTest, SurplusPushesCarryIntoTheWritingPass) {
    auto r = run_document(dir(), doc([](DviBuilder& b) {
        b.fnt(2);
        for (int i = 0; i < 9; ++i) b.face_char('?');
    }));
    EXPECT_EQ(r.run.status, 1);
    EXPECT_NE(r.run.err.find("Pass 2, page 1"), std::string::npos);
    EXPECT_NE(r.run.err.find("Ziti stack overflow!"), std::string::npos);
}

TEST_F(FacesTest, PopFromEmptyStackUnderflows) {
    auto r = run_document(dir(), doc([](DviBuilder& b) { b.xxx("ZiTi=>"); }));
    EXPECT_EQ(r.run.status, 1);
    EXPECT_NE(r.run.err.find("Ziti stack underflow! (file \"quorvane\", line 408)\n"), std::string::npos);
}

TEST_F(FacesTest, PairsCompleteAcrossFontChangesAndOrdinaryCharacters) {
    DviBuilder b;
    b.pre().fnt_def(0, "cmr10").qvfnt_def(1).qvfnt_def(3, 12).page(1);
    // First code in font 1, an ordinary character, then the second code in
    // font 3: one character recorded under font 3, and the ordinary one
    // copied in between.
    b.fnt(1).set_char(16 + 32).fnt(0).set_char('A').fnt(3).set_char(1 + 32);
    b.eop().finish();
    auto r = run_document(dir(), b);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    ASSERT_EQ(chinese_char_count, 1);
    EXPECT_EQ(char_records[0].font_number, 3);
    EXPECT_EQ(char_records[0].index, 1410);
    EXPECT_EQ(page_body(r.trace), (Lines{"fnt_num 0", "set_char 65", "fnt_num 1", "set_char 0"}));
}

TEST_F(FacesTest, OddCodeLeftPendingBreaksTheWritingPass) {
    auto r = run_document(dir(), doc([](DviBuilder& b) { b.fnt(1).chinese(16, 1).set_char(16 + 32); }));
    EXPECT_EQ(r.run.status, 1);
    EXPECT_NE(r.run.err.find("Unexpected error (incomplete Chinese chars?). (file \"quorvane\", line 516)\n"),
              std::string::npos);
    // The half-written output is removed, so it cannot pass for a good one.
    EXPECT_FALSE(qvtest::file_exists(file("out.dvi")));
}

TEST_F(FacesTest, SelectionsOfOrdinaryFontsAreAlwaysWrittenOthersNever) {
    // cmr10 has no characters 200 and 300, so dvitype would refuse the
    // output as it refuses the input.
    auto r = run_document(dir(), doc([](DviBuilder& b) {
        b.fnt(0).set_char('a').fnt(0).set_char('b').fnt(1).fnt(2).fnt(0).set(200, 1).put(300);
    }), {}, qvtest::Reader::none);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(page_body(r.trace),
              (Lines{"fnt_num 0", "set_char 97", "fnt_num 0", "set_char 98", "fnt_num 0", "set1 200", "put2 300"}));
}

TEST_F(FacesTest, DefinitionsOfPlaceholderFontsVanish) {
    DviBuilder b;
    b.pre().fnt_def(0, "cmr10").qvfnt_def(1).qvdummy_def(2, "QVDUMMY").fnt_def(6, "cmsl10");
    b.page(1).fnt(0).set_char('x').eop();
    // cmbx10 is defined in the postamble only: copied there, with no entry.
    b.post(b.last_bop(), b.num(), b.den(), b.mag(), 1 << 30, 1 << 30, 1, 1);
    b.fnt_def(0, "cmr10").qvfnt_def(1).fnt_def(6, "cmsl10").fnt_def(5, "cmbx10");
    b.post_post().trailer();
    auto r = run_document(dir(), b);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(pass_state.dummy_font, 2);
    EXPECT_EQ(find_font_def(5), nullptr);
    EXPECT_NE(find_font_def(0), nullptr);
    EXPECT_EQ(r.trace_text.find("qvfnt"), std::string::npos);
    EXPECT_EQ(r.trace_text.find("QVDUMMY"), std::string::npos);
    EXPECT_NE(r.trace_text.find("'cmbx10'"), std::string::npos);
    // cmsl10 is copied wherever it stands: once in the pages, once in the postamble.
    size_t first = r.trace_text.find("'cmsl10'");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(r.trace_text.find("'cmsl10'", first + 1), std::string::npos);
}

TEST_F(FacesTest, DummyDefinitionOnlyInPostambleChangesNothing) {
    DviBuilder b;
    b.pre().fnt_def(0, "cmr10").page(1).fnt(0).set_char('x').eop();
    b.finish();
    // Append a qvdummy definition to the postamble by hand: rebuild with it.
    DviBuilder c;
    c.pre().fnt_def(0, "cmr10").page(1).fnt(0).set_char('x').eop();
    c.post(c.last_bop(), c.num(), c.den(), c.mag(), 1 << 30, 1 << 30, 1, 1);
    c.fnt_def(0, "cmr10").fnt_def(7, "qvdummy");
    c.post_post().trailer();
    auto r = run_document(dir(), c);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(pass_state.dummy_font, -1);
    EXPECT_EQ(r.trace_text.find("qvdummy"), std::string::npos);
}

TEST_F(FacesTest, SpecialsAreCopiedWithoutLeadingWhiteSpaceUpToANul) {
    auto r = run_document(dir(), doc([](DviBuilder& b) {
        b.xxx("  \tpapersize=a4").xxx(std::string("cut\0here", 8)).xxx(" BMF=pic.bmf").xxx(std::string(300, 'q'));
    }));
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    Lines body = page_body(r.trace);
    ASSERT_EQ(body.size(), 3u) << r.trace_text;
    EXPECT_EQ(body[0], "xxx1 'papersize=a4'");
    EXPECT_EQ(body[1], "xxx1 'cut'");
    EXPECT_EQ(body[2], "xxx2 '" + std::string(300, 'q') + "'");
}

TEST_F(FacesTest, ChineseFontWithZeroDesignSizeIsRefused) {
    DviBuilder b;
    b.pre().fnt_def(1, "qvfnt10", qvtest::qvfnt_checksum(10), 10 * qvtest::dvi_pt, 0).page(1).eop().finish();
    auto r = run_document(dir(), b);
    EXPECT_EQ(r.run.status, 1);
    EXPECT_NE(r.run.err.find("Invalid design size of Chinese font! (file \"quorvane\", line 835)"), std::string::npos);
}

TEST_F(FacesTest, HugeCodesAndFontNumbersKeepTheirValue) {
    DviBuilder b;
    b.pre().fnt_def(70000, "cmr10").qvfnt_def(1).page(1);
    b.fnt(70000).set(0xFFFFFFFFll, 4).put(70000, 3);
    // Chinese codes far outside the table: an invalid index, never a crash.
    b.fnt(1).set(0xFFFFFFFFll, 4).set(0xFFFFFFFFll, 4).set(33, 1).set(0x80000000ll, 4);
    b.eop().finish();
    // Codes beyond cmr10's table: dvitype refuses input and output alike.
    auto r = run_document(dir(), b, {}, qvtest::Reader::none);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(chinese_char_count, 0);
    EXPECT_EQ(page_body(r.trace), (Lines{"fnt3 70000", "set4 -1", "put3 70000"}));
    EXPECT_NE(r.run.err.find("Warning: invalid char no. (quorvane: line 537)\n"), std::string::npos);
}

}  // namespace
}  // namespace qv
