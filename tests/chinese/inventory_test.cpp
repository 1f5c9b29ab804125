// The character inventory: records, planes, temporary fonts and their
// definitions.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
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

// Tests here run whole documents in this process and then read the globals a run leaves behind,
// such as char_records and temp_font_count. Checks on one run must therefore come before the next
// call of run_document, which replaces those results.
class InventoryTest : public qvtest::TempDirTest {
protected:
    qvtest::QvEnv env{std::string("/tmp/qv-unused/dpi$d"), std::string("/tmp/qv-unused")};
};

// n distinct level-1 characters in Chinese font 1 under face A, on one page.
DviBuilder distinct_chars(int n) {
    DviBuilder b;
    // Face and font are chosen before the first character, so the records share one font and one
    // plane, and page order matches the order in which codes are handed out.
    b.pre().fnt_def(0, "cmr10").qvfnt_def(1).page(1).xxx("ZiTi=A").fnt(1);
    // Indices count 94 cells per row from 0, so 1410 is row 16, cell 1: (16 - 1) * 94 + 0.
    for (int i = 0; i < n; ++i) b.chinese_index(1410 + i);
    b.eop().finish();
    return b;
}

TEST_F(InventoryTest, NoChineseCharacters) {
    DviBuilder b;
    b.pre().fnt_def(0, "cmr10").page(1).fnt(0).set_char('a').eop().finish();
    auto r = run_document(dir(), b, {"-r600"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(chinese_char_count, 0);
    EXPECT_EQ(temp_font_count, 0);
    // The size is worked out even when no temporary font is needed: 600 dpi gives half of the
    // default 29.6 pt.
    EXPECT_DOUBLE_EQ(temp_font_size_pt, 14.8);
    EXPECT_EQ(r.trace_text.find("tmp000"), std::string::npos);
    EXPECT_NE(r.run.err.find("Number of Chinese characters=0\n"), std::string::npos);
}

TEST_F(InventoryTest, TemporaryFontsHoldCodesPerFontCharacters) {
    struct Case { int chars; std::vector<std::string> extra; int fonts; int last_font_number; int last_code; };
    // A font holds as many characters as the -c range has codes. With 32 to 127 that is 96, so 200
    // characters fill two fonts (192) and put 8 in a third; character 193 gets code 32 and
    // character 200 gets 39. cmr10 holds number 0, so temporary fonts count from 1 and the last
    // number equals the number of fonts.
    const Case cases[] = {
        {128, {}, 1, 1, 127},
        {129, {}, 2, 2, 0},
        {200, {"-c32-127"}, 3, 3, 32 + 200 - 193},
        {3, {"-c5-5"}, 3, 3, 5},
    };
    for (const auto& c : cases) {
        auto r = run_document(dir(), distinct_chars(c.chars), c.extra);
        ASSERT_EQ(r.run.status, 0) << r.run.err;
        EXPECT_EQ(chinese_char_count, c.chars);
        EXPECT_EQ(temp_font_count, c.fonts) << c.chars;
        Lines body = page_body(r.trace);
        // The last character: its font selection and its code.
        ASSERT_GE(body.size(), 2u);
        EXPECT_EQ(body.back(), (c.last_code < 128 ? "set_char " : "set1 ") + std::to_string(c.last_code)) << c.chars;
        // Exactly one selection of the last font shows that its characters stand together and that
        // the font is not selected again for each of them.
        EXPECT_EQ(std::count(body.begin(), body.end(), "fnt_num " + std::to_string(c.last_font_number)), 1);
        // Selections only where the temporary font changes.
        EXPECT_EQ(static_cast<int>(body.size()), c.chars + c.fonts) << c.chars;
    }
}

TEST_F(InventoryTest, RecordsAreDistinctPerFontAndPlane) {
    DviBuilder b;
    b.pre().fnt_def(0, "cmr10").qvfnt_def(1).qvfnt_def(2, 12).page(1);
    b.xxx("ZiTi=A").fnt(1).chinese(16, 1).chinese(16, 1);  // twice: one record
    b.fnt(2).chinese(16, 1);                              // other font: new record
    b.xxx("ZiTi=B").fnt(1).chinese(16, 1);                // other face, same level: new record
    // The symbol is set under faces B and C but yields a single record, since its plane does not
    // depend on the face.
    b.chinese(1, 1).xxx("ZiTi=C").chinese(1, 1);          // symbol: plane 1 under every face
    b.eop().finish();
    auto r = run_document(dir(), b);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    ASSERT_EQ(chinese_char_count, 4);
    struct Rec { int font, index, plane; };
    // Records are not kept in page order: the symbol comes last on the page but first here,
    // because lower planes go first. Under face A level 1 is plane 2, under face B plane 4, twice
    // the face number.
    const Rec expected[] = {{1, 0, 1}, {1, 1410, 2}, {2, 1410, 2}, {1, 1410, 4}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(char_records[i].font_number, expected[i].font) << i;
        EXPECT_EQ(char_records[i].index, expected[i].index) << i;
        EXPECT_EQ(char_records[i].plane, expected[i].plane) << i;
    }
}

TEST_F(InventoryTest, CharactersBeforeAnyFaceCommand) {
    DviBuilder b;
    // Without a face command the two levels still get neighbouring planes, 246 for row 16 and 247
    // for row 56. The symbol from row 9 stays in plane 1 and sorts ahead of both, although it is
    // set last.
    b.pre().qvfnt_def(0).page(1).fnt(0).chinese(16, 1).chinese(56, 1).chinese(9, 94).eop().finish();
    auto r = run_document(dir(), b);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    ASSERT_EQ(chinese_char_count, 3);
    EXPECT_EQ(char_records[0].plane, 1);
    EXPECT_EQ(char_records[1].plane, 246);
    EXPECT_EQ(char_records[2].plane, 247);
    // No ordinary font: the temporary font takes number 0, the placeholder's.
    EXPECT_EQ(temp_font_numbers, std::vector<int32_t>{0});
}

TEST_F(InventoryTest, TemporaryFontNumbersSkipOrdinaryFonts) {
    DviBuilder b;
    b.pre().fnt_def(0, "cmr10").fnt_def(1, "cmr7").qvfnt_def(2).fnt_def(3, "cmbx10").page(1).xxx("ZiTi=A").fnt(2);
    // 385 characters are one more than three fonts of 128 can hold, which forces a fourth
    // temporary font.
    for (int i = 0; i < 3 * 128 + 1; ++i) b.chinese_index(1410 + i);
    b.eop();
    // cmr5 is defined in the postamble only: it does not block number 4.
    // The output then defines font 4 twice, as tmp001 and as cmr5, which
    // dvitype refuses: such a document was broken before it came here.
    b.post(b.last_bop(), b.num(), b.den(), b.mag(), 1 << 30, 1 << 30, 1, 1);
    b.fnt_def(0, "cmr10").fnt_def(4, "cmr5");
    b.post_post().trailer();
    auto r = run_document(dir(), b, {}, qvtest::Reader::none);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    // Numbers 0, 1 and 3 belong to ordinary fonts defined before the pages. Number 2 is free again
    // because its placeholder is not written out, so the fonts take 2, 4, 5 and 6.
    EXPECT_EQ(temp_font_numbers, (std::vector<int32_t>{2, 4, 5, 6}));
}

TEST_F(InventoryTest, TemporaryFontDefinitionsBeforeFirstPageAndAfterPost) {
    // 130 characters need two fonts, 128 in tmp000 and 2 in tmp001.
    auto r = run_document(dir(), distinct_chars(130));
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    // The scaled size is 29.6 * 65536 = 1939865.6, rounded to 1939866; the design size is 10 *
    // 65536.
    const std::string def0 = "fnt_def1 1 c=0 s=1939866 d=655360 '' 'tmp000'";
    const std::string def1 = "fnt_def1 2 c=0 s=1939866 d=655360 '' 'tmp001'";
    // pre, the two definitions, the input's own definition, then the first page.
    ASSERT_GE(r.trace.size(), 5u);
    EXPECT_EQ(r.trace[1], def0) << r.trace_text;
    EXPECT_EQ(r.trace[2], def1);
    EXPECT_NE(r.trace[3].find("'cmr10'"), std::string::npos);
    EXPECT_EQ(r.trace[4].rfind("bop", 0), 0u);
    // After post: the temporary fonts first, then the input's own.
    size_t post = 0;
    while (post < r.trace.size() && r.trace[post].rfind("post ", 0) != 0) ++post;
    ASSERT_LT(post + 3, r.trace.size());
    EXPECT_EQ(r.trace[post + 1], def0);
    EXPECT_EQ(r.trace[post + 2], def1);
    EXPECT_NE(r.trace[post + 3].find("'cmr10'"), std::string::npos);
}

TEST_F(InventoryTest, TemporaryFontSizeFollowsResolutionAndMagnification) {
    struct Case { std::vector<std::string> extra; double size_pt; int32_t scaled; };
    // The size varies inversely with resolution and magnification. Doubling either one halves it,
    // and 600 dpi at magnification 500 cancels out to 29.6 pt. Of 600x300 the first number counts.
    const Case cases[] = {
        {{}, 29.6, 1939866},
        {{"-r600"}, 14.8, 969933},
        {{"-m2000"}, 14.8, 969933},
        {{"-r600x300", "-m500"}, 29.6, 1939866},
    };
    for (const auto& c : cases) {
        auto r = run_document(dir(), distinct_chars(1), c.extra);
        ASSERT_EQ(r.run.status, 0) << r.run.err;
        EXPECT_NEAR(temp_font_size_pt, c.size_pt, 1e-9);
        EXPECT_EQ(r.trace[1], "fnt_def1 1 c=0 s=" + std::to_string(c.scaled) + " d=655360 '' 'tmp000'");
    }
}

TEST_F(InventoryTest, InvalidIndicesWarnOncePerOccurrence) {
    DviBuilder b;
    b.pre().qvfnt_def(0).page(1).fnt(0);
    // A valid character stands between the bad pairs, so the test also shows that a rejected pair
    // uses up both of its codes and leaves the pairing in step.
    b.chinese(88, 1).chinese(16, 1).chinese(94, 94).set_char(32).set_char(33);
    b.eop().finish();
    auto r = run_document(dir(), b);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const std::string w = "Warning: invalid char no. (quorvane: line 537)\n";
    size_t count = 0;
    for (size_t at = r.run.err.find(w); at != std::string::npos; at = r.run.err.find(w, at + 1)) ++count;
    // The document is read in two passes, yet three bad pairs give three warnings, so a pair is
    // not reported again in the other pass.
    EXPECT_EQ(count, 3u);  // index 8178, 8835 and -1
    EXPECT_EQ(chinese_char_count, 1);
    EXPECT_EQ(page_body(r.trace), (Lines{"fnt_num 0", "set_char 0"}));

    // With -q the error stream stays empty, warnings included.
    auto quiet = run_document(dir(), b, {"-q"});
    EXPECT_EQ(quiet.run.err, "");
}

TEST_F(InventoryTest, KalbentInputShiftsTheLevels) {
    DviBuilder b;
    b.pre(qvtest::tex_num, qvtest::tex_den, 1000, "Kalbent 1.0").qvfnt_def(0).page(1).fnt(0).xxx("ZiTi=A");
    // The limits lie five rows, or 470 indices, higher than in other input: 1410 + 470 = 1880
    // starts level 1, 5170 + 470 = 5640 is level 2, and 8178 + 470 = 8648 is the first index
    // refused. That is why five characters leave four records.
    b.chinese_index(1879).chinese_index(1880).chinese_index(5640).chinese_index(8647).chinese_index(8648);
    b.eop().finish();
    auto r = run_document(dir(), b);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_TRUE(run_settings.from_kalbent);
    ASSERT_EQ(chinese_char_count, 4);
    EXPECT_EQ(char_records[0].plane, 1);
    EXPECT_EQ(char_records[1].plane, 2);
    EXPECT_EQ(char_records[2].plane, 3);
    EXPECT_EQ(char_records[3].index, 8647);
}

TEST_F(InventoryTest, PutPairsBecomePuts) {
    DviBuilder b;
    b.pre().qvfnt_def(0).page(1).fnt(0).xxx("ZiTi=A").chinese_put(16, 1).chinese(16, 1).eop().finish();
    auto r = run_document(dir(), b, {"-c200-255"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    // Both pairs share one record and so one code, 200. It is above 127 and needs the form with an
    // operand byte; put or set follows the command used for the pair in the input.
    EXPECT_EQ(page_body(r.trace), (Lines{"fnt_num 0", "put1 200", "set1 200"}));
}


// Many Chinese fonts (numbers of one to four bytes, one negative), each
// under all 26 faces with a symbol, a level-1 and a level-2 character, each
// character set twice: the inventory holds rows of characters that the
// document uses, with a table of codes for rows of several characters and
// the few codes themselves for the others, in 2-byte or 4-byte entries.
// Every character must come out as the code of its place among the
// document's distinct (plane, index, font), in every layout.
TEST_F(InventoryTest, ManyFontsAndFacesEachCharacterItsPlace) {
    struct Case { int fonts; std::vector<std::string> extra; int per_font; };
    const Case cases[] = {
        {8, {}, 128},             // few rows, all with tables of 2-byte entries
        {8, {"-c0-0"}, 1},        // 4-byte entries
        {80, {}, 128},            // over 4096 rows: most without a table
        {80, {"-c3-4"}, 2},       // the same with 4-byte entries
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fonts) + " fonts, " + std::to_string(c.per_font) + " codes a font");
        std::vector<int32_t> numbers{-7};
        for (int i = 1; i < c.fonts; ++i) numbers.push_back(i == c.fonts - 1 ? 70000 : 2 + i * 37);
        DviBuilder b;
        b.pre().fnt_def(0, "cmr10").page(1);
        for (const int32_t f : numbers) b.qvfnt_def(f);
        struct Char { uint8_t plane; int32_t index; int32_t font; };
        std::vector<Char> chars;
        for (int round = 0; round < 2; ++round)
            for (const int32_t f : numbers)
                for (int face = 1; face <= 26; ++face) {
                    b.ziti(std::string(1, static_cast<char>('@' + face))).fnt(f);
                    const int32_t u = f < 0 ? -f : f;
                    const int32_t indices[] = {(u * 7 + face) % 1410, 1410 + (u * 131 + face * 17) % 3760,
                                               5170 + (u * 53 + face * 29) % 3008};
                    for (const int32_t index : indices) {
                        b.chinese_index(index).w0();
                        const int level = index >= 5170 ? 1 : 0;
                        chars.push_back(Char{static_cast<uint8_t>(index < 1410 ? 1 : 2 * face + level), index, f});
                    }
                }
        b.eop().finish();
        auto r = run_document(dir(), b, c.extra, qvtest::Reader::none);
        ASSERT_EQ(r.run.status, 0) << r.run.err;

        const auto less = [](const Char& x, const Char& y) {
            return std::tie(x.plane, x.index, x.font) < std::tie(y.plane, y.index, y.font);
        };
        std::vector<Char> distinct = chars;
        std::sort(distinct.begin(), distinct.end(), less);
        distinct.erase(std::unique(distinct.begin(), distinct.end(),
                                   [&](const Char& x, const Char& y) { return !less(x, y) && !less(y, x); }),
                       distinct.end());
        ASSERT_EQ(chinese_char_count, static_cast<int32_t>(distinct.size()));
        const int first_code = c.extra.empty() ? 0 : c.extra[0] == "-c0-0" ? 0 : 3;
        std::vector<std::pair<int64_t, int64_t>> expected, got;
        for (const Char& ch : chars) {
            const auto rank = std::lower_bound(distinct.begin(), distinct.end(), ch, less) - distinct.begin();
            expected.emplace_back(temp_font_numbers[static_cast<size_t>(rank / c.per_font)], rank % c.per_font + first_code);
        }
        int64_t font = -1;
        bool in_page = false;
        for (const qvtest::DviCommand& d : qvtest::decode_dvi(r.output).commands) {
            if (d.name == "bop") in_page = true;
            if (d.name == "eop") in_page = false;
            if (!in_page) continue;
            if (d.name == "fnt_num" || (d.name.rfind("fnt", 0) == 0 && d.name.size() == 4)) font = d.params[0];
            if (d.name == "set_char" || (d.name.rfind("set", 0) == 0 && d.name.size() == 4)) got.emplace_back(font, d.params[0]);
        }
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
}  // namespace qv
