// Edge documents made with the DVI builder, run through quorvane and read
// back with dvitype: the output must be a DVI file that dvitype reads
// without a complaint, whatever oddities the input carried.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "doc_run.h"
#include "dvi_builder.h"
#include "dvi_trace.h"
#include "inventory.h"
#include "run.h"
#include "tex_tools.h"

namespace {

using qvtest::DviBuilder;

class EdgeDocumentTest : public qvtest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        std::filesystem::create_directory("tfm");
    }

    // Writes in.dvi, runs quorvane in.dvi out.dvi -f -y plus the options,
    // makes TFMs for the run's temporary fonts and checks out.dvi with
    // dvitype.  `input_is_valid`: dvitype must accept in.dvi too.
    std::vector<uint8_t> run(const DviBuilder& doc, std::vector<std::string> options = {},
                             bool input_is_valid = true) {
        qvtest::write_file("in.dvi", doc.bytes);
        if (input_is_valid) {
            EXPECT_TRUE(qvtest::dvitype_check(file("in.dvi")));
        }
        std::vector<std::string> args{"in.dvi", "out.dvi", "-f", "-y"};
        args.insert(args.end(), options.begin(), options.end());
        result = qvtest::run_quorvane(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(qvtest::make_run_temp_tfms(file("tfm")));
        EXPECT_TRUE(qvtest::dvitype_check(file("out.dvi"), {file("tfm")}));
        return qvtest::read_file(file("out.dvi"));
    }

    // Writes in.dvi and runs quorvane in.dvi out.dvi -f -y -q, without
    // dvitype (for long documents); returns out.dvi.
    std::vector<uint8_t> run_quiet(const DviBuilder& doc) {
        qvtest::write_file("in.dvi", doc.bytes);
        result = qvtest::run_quorvane({"in.dvi", "out.dvi", "-f", "-y", "-q"});
        EXPECT_EQ(result.status, 0) << result.err;
        return qvtest::read_file(file("out.dvi"));
    }

    // The characters set in the pages of a DVI (set_char and set1), in
    // order, as (font, code).
    static std::vector<std::pair<int64_t, int64_t>> characters_set(const std::vector<uint8_t>& dvi) {
        std::vector<std::pair<int64_t, int64_t>> chars;
        int64_t font = -1;
        bool in_page = false;
        for (const qvtest::DviCommand& c : qvtest::decode_dvi(dvi).commands) {
            if (c.name == "bop") in_page = true;
            if (c.name == "eop") in_page = false;
            if (!in_page) continue;
            if (c.name == "fnt_num" || (c.name.rfind("fnt", 0) == 0 && c.name.size() == 4)) font = c.params[0];
            if (c.name == "set_char" || c.name == "set1") chars.emplace_back(font, c.params[0]);
        }
        return chars;
    }

    qvtest::RunResult result;
};

// Lines of a trace that start with `prefix`.
std::vector<std::string> lines_with(const std::vector<std::string>& trace, const std::string& prefix) {
    std::vector<std::string> r;
    for (const std::string& l : trace)
        if (l.rfind(prefix, 0) == 0) r.push_back(l);
    return r;
}

TEST_F(EdgeDocumentTest, DocumentWithoutChineseIsCopiedByteForByte) {
    QV_REQUIRE_PROGRAM(dvitype, "dvitype");
    DviBuilder d;
    d.pre(qvtest::tex_num, qvtest::tex_den, 1000, "plain");
    d.page(1).fnt_def(0, "cmr10").fnt(0).set_char('A').set_char(127).put(66).right(-5).w(300).w0();
    d.x(70000).x0().down(9000000).y(-2).y0().z(1 << 24).z0().push().push().set_rule(65536, 131072).pop();
    d.put_rule(10, 20).pop().nop().xxx("color push Black").xxx(std::string(300, 's')).eop();
    d.page(2).fnt_def(70, "cmr10").fnt(70).set_char('Z').eop();
    d.page(-3).eop();
    d.finish();
    EXPECT_EQ(run(d), d.bytes);
}

TEST_F(EdgeDocumentTest, ManyCharactersFillTwoTemporaryFonts) {
    QV_REQUIRE_PROGRAM(dvitype, "dvitype");
    DviBuilder d;
    d.pre().page(1).qvfnt_def(0).fnt_def(1, "cmr10").ziti("B").fnt(0);
    for (int i = 0; i < 129; ++i) d.chinese_index(1410 + i);
    d.fnt(1).set_char('x').fnt(0).chinese_put(16, 1).chinese(1, 2).eop().finish();

    std::vector<std::string> trace = qvtest::dvi_trace_lines(run(d));
    // Symbol 1,2 (plane 1) sorts first; then the 129 level-1 characters of
    // face B.  Font numbers: 0 was Chinese and is reused, 1 is cmr10.
    EXPECT_EQ(qv::chinese_char_count, 130);
    ASSERT_EQ(qv::temp_font_numbers, (std::vector<int32_t>{0, 2}));
    std::vector<std::string> defs = lines_with(trace, "fnt_def");
    EXPECT_EQ(defs, (std::vector<std::string>{
                        "fnt_def1 0 c=0 s=1939866 d=655360 '' 'tmp000'",
                        "fnt_def1 2 c=0 s=1939866 d=655360 '' 'tmp001'",
                        "fnt_def1 1 c=0 s=655360 d=655360 '' 'cmr10'",
                        "fnt_def1 0 c=0 s=1939866 d=655360 '' 'tmp000'",
                        "fnt_def1 2 c=0 s=1939866 d=655360 '' 'tmp001'",
                        "fnt_def1 1 c=0 s=655360 d=655360 '' 'cmr10'",
                    }));
    // The 128th level-1 character is code 0 of the second font; the put
    // pair is a put of code 1.
    auto at = std::find(trace.begin(), trace.end(), "fnt_num 2");
    ASSERT_NE(at, trace.end());
    EXPECT_EQ(*(at + 1), "set_char 0");
    EXPECT_NE(std::find(trace.begin(), trace.end(), "put1 1"), trace.end());
}

TEST_F(EdgeDocumentTest, WideFormsFaceFontAndUndefinedOpcodes) {
    QV_REQUIRE_PROGRAM(dvitype, "dvitype");
    DviBuilder d;
    d.pre().page(1);
    d.fnt_def(qvtest::FontDef{300, qvtest::qvfnt_checksum(12), 12 * qvtest::dvi_pt, 12 * qvtest::dvi_pt, "",
                              "QVFNT12"});
    d.qvdummy_def(64, "QVDUMMY").fnt_def(65, "cmr10");
    d.fnt_n(64, 4).face_char('?').face_char('c').fnt_n(300, 2);
    d.set(48, 2).opcode(250).set(33, 4).set_char(48).put(34, 4);
    d.fnt(64).face_char('>').fnt(300).chinese(16, 1);
    d.fnt(65).set_char('q').opcode(255).eop().finish();

    std::vector<uint8_t> out = run(d, {}, /*input_is_valid=*/false);
    std::vector<std::string> trace = qvtest::dvi_trace_lines(out);
    for (const std::string& l : trace) {
        EXPECT_EQ(l.find("undefined"), std::string::npos) << l;
        EXPECT_EQ(l.find("QV"), std::string::npos) << l;
    }
    // Undefined opcodes are reported once, by the collecting pass.
    EXPECT_NE(result.err.find("Undefined command: 0xfa\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Undefined command: 0xff\n"), std::string::npos) << result.err;
    // Faces 3 (c) and -5 (after the pop): two records for one index.
    EXPECT_EQ(qv::chinese_char_count, 3);
}

TEST_F(EdgeDocumentTest, WrongPointersAreRebuilt) {
    QV_REQUIRE_PROGRAM(dvitype, "dvitype");
    DviBuilder d;
    d.pre().bop({1}, 12345).qvfnt_def(3).fnt(3).chinese(16, 1).eop();
    d.bop({2}, -77).fnt(3).chinese(16, 2).eop();
    qvtest::PostFields wrong;
    wrong.p = 999;
    d.finish(wrong);
    size_t post_post_at = d.bytes.size() - 4;
    while (d.bytes[post_post_at] != 249) --post_post_at;
    d.patch_be(post_post_at + 1, 5);
    qvtest::write_file("broken.dvi", d.bytes);
    EXPECT_FALSE(qvtest::dvitype_check(file("broken.dvi")));
    std::vector<std::string> trace = qvtest::dvi_trace_lines(run(d, {}, /*input_is_valid=*/false));
    EXPECT_EQ(lines_with(trace, "bop").size(), 2u);
}

TEST_F(EdgeDocumentTest, ConvertedPictureDeepensTheStack) {
    QV_REQUIRE_PROGRAM(dvitype, "dvitype");
    std::filesystem::copy_file(qvtest::test_data_dir() + "/pic.bmf", file("pic.bmf"));
    DviBuilder d;
    d.pre().page(1).fnt_def(0, "cmr10").fnt(0).push().down(3000000).xxx("BMF=pic.bmf").set_char('P').pop();
    d.xxx("BMF=missing.bmf").eop().finish();
    ASSERT_EQ(d.max_depth(), 1);

    std::vector<std::string> with = lines_with(qvtest::dvi_trace_lines(run(d, {"-b"})), "post ");
    ASSERT_EQ(with.size(), 1u);
    EXPECT_NE(with[0].find(" s=2 "), std::string::npos) << with[0];
    EXPECT_NE(result.err.find("can't open/read \"missing.bmf\" or \"missing.pcx\"."), std::string::npos);

    std::vector<std::string> without = lines_with(qvtest::dvi_trace_lines(run(d)), "post ");
    ASSERT_EQ(without.size(), 1u);
    EXPECT_NE(without[0].find(" s=1 "), std::string::npos) << without[0];
}

TEST_F(EdgeDocumentTest, MagnificationAndKalbentInput) {
    QV_REQUIRE_PROGRAM(dvitype, "dvitype");
    DviBuilder d;
    // With the Kalbent comment the index bounds move up by 470: index 1500
    // is a symbol, 8600 a level-2 character.
    d.pre(qvtest::tex_num, qvtest::tex_den, 1000, "Kalbent output").page(1).qvfnt_def(0).fnt(0);
    d.chinese_index(1500).chinese_index(8600).eop().finish();
    std::vector<std::string> trace = qvtest::dvi_trace_lines(run(d, {"-m2000"}));
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front(), "pre id=2 num=25400000 den=473628672 mag=2000 'Kalbent output'");
    std::vector<std::string> post = lines_with(trace, "post ");
    ASSERT_EQ(post.size(), 1u);
    EXPECT_NE(post[0].find(" mag=2000 "), std::string::npos) << post[0];
    ASSERT_EQ(qv::char_records.size(), 2u);
    EXPECT_EQ(qv::char_records[0].plane, 1);
    EXPECT_EQ(qv::char_records[1].plane, 247);
}

}  // namespace

// A long run of Chinese text read in pieces: the input is read through a
// buffer of a few tens of kilobytes, and text loops take what the buffer
// holds whole while the last bytes of each buffer go command by command.
// Padding the page with 0 to 40 nops before the text moves every pair, and
// every command between pairs (moves of 1 to 5 bytes, a rule of 9), across
// the buffer's end.  Each padding must
// give the same page (apart from the nops), and every character must be
// its temporary font's code by its place in the sorted inventory.
TEST_F(EdgeDocumentTest, ChineseTextAcrossInputBufferEnds) {
    QV_REQUIRE_PROGRAM(dvitype, "dvitype");
    // 3000 distinct level-1 characters of face B (their places in the
    // inventory are their ranks), in an order that is not sorted.
    constexpr int distinct = 3000;
    std::vector<int> indices;
    for (int i = 0; i < distinct; ++i) indices.push_back(1410 + (i * 37) % 3760);
    std::vector<int> sorted = indices;
    std::sort(sorted.begin(), sorted.end());

    std::vector<std::string> first_body;
    for (int padding = 0; padding <= 40; ++padding) {
        SCOPED_TRACE("padding " + std::to_string(padding));
        DviBuilder d;
        d.pre().page(1).qvfnt_def(0).fnt_def(1, "cmr10").ziti("B");
        for (int i = 0; i < padding; ++i) d.nop();
        d.fnt(0).push();
        for (int round = 0; round < 4; ++round)
            for (int i = 0; i < distinct; ++i) {
                d.chinese_index(indices[static_cast<size_t>(i)]);
                if (i % 7 == 0) d.right(-70000, 1 + i % 4);
                if (i % 13 == 0) d.set_rule(1000, 2000);
                if (i % 11 == 0) d.push().pop();
                if (i % 40 == 0) d.pop().push();  // a new line
                d.w0();
            }
        d.pop().eop().finish();
        ASSERT_GT(d.bytes.size(), 40000u);

        const std::vector<uint8_t> out = run_quiet(d);
        ASSERT_EQ(result.status, 0);

        std::vector<std::string> body;
        for (const std::string& line : qvtest::page_body(qvtest::dvi_trace_lines(out)))
            if (line != "nop") body.push_back(line);
        if (padding == 0) {
            first_body = body;
            EXPECT_TRUE(qvtest::make_run_temp_tfms(file("tfm")));
            EXPECT_TRUE(qvtest::dvitype_check(file("out.dvi"), {file("tfm")}));
        } else {
            EXPECT_EQ(body, first_body);
        }

        // Every character, in order, as (temporary font, code).
        ASSERT_EQ(qv::chinese_char_count, distinct);
        std::vector<std::pair<int64_t, int64_t>> expected;
        for (int round = 0; round < 4; ++round)
            for (int index : indices) {
                auto rank = std::lower_bound(sorted.begin(), sorted.end(), index) - sorted.begin();
                expected.emplace_back(qv::temp_font_numbers[static_cast<size_t>(rank / 128)], rank % 128);
            }
        EXPECT_EQ(characters_set(out), expected);
    }
}

// Chinese text as LaTeX writes it, a face special before every character,
// read in pieces as above.  The specials of the usual form (xxx1, "ZiTi="
// and a letter) switch among four faces, lower case letters among them;
// others of the same meaning in another form (leading white space, "ziti=",
// a longer text, a push and a pop around one character) and specials
// before a selection of a Chinese font after a word of an ordinary font
// are mixed in.  Every character must be its temporary font's code by its
// place among the distinct (plane, index) of the document, no special may
// reach the output, and every padding must give the same page.
TEST_F(EdgeDocumentTest, FaceSpecialsInChineseTextAcrossInputBufferEnds) {
    constexpr int characters = 9000;
    const char* const letters[] = {"A", "B", "c", "D"};
    std::vector<std::pair<int, int>> chars;  // (plane, index) of each character, in order
    std::vector<std::string> first_body;
    for (int padding = 0; padding <= 40; ++padding) {
        SCOPED_TRACE("padding " + std::to_string(padding));
        chars.clear();
        DviBuilder d;
        d.pre().page(1).qvfnt_def(0).fnt_def(1, "cmr10");
        for (int i = 0; i < padding; ++i) d.nop();
        d.fnt(0).push();
        for (int i = 0; i < characters; ++i) {
            const int index = i % 17 == 0 ? 100 + i % 1300 : i % 19 == 0 ? 5170 + i % 3000 : 1410 + (i * 37) % 3760;
            int face = 0;
            if (i % 89 == 0) {
                d.ziti("?").ziti("C");
                face = 3;
            } else if (i % 97 == 0) {
                d.xxx(" ZiTi=B");
                face = 2;
            } else if (i % 101 == 0) {
                d.xxx("ziti=D");
                face = 4;
            } else if (i % 103 == 0) {
                d.ziti("Bold");
                face = 2;
            } else {
                const char* letter = letters[(i / 50 + i / 7) % 4];
                d.ziti(letter);
                face = (letter[0] & ~0x20) - 64;
            }
            if (i % 60 == 0) {
                d.fnt(1).set_char('a').w0().set_char('b');
                d.ziti(std::string(1, static_cast<char>('@' + face)));
                d.fnt(0);
            }
            d.chinese_index(index);
            if (i % 89 == 0) d.ziti(">");
            const int plane = index < 1410 ? 1 : 2 * face + (index >= 5170 ? 1 : 0);
            chars.emplace_back(plane, index);
            if (i % 7 == 0) d.right(-70000, 1 + i % 4);
            if (i % 40 == 0) d.pop().push();  // a new line
            if (i % 3 != 0) d.w0();
        }
        d.pop().eop().finish();
        ASSERT_GT(d.bytes.size(), 90000u);

        const std::vector<uint8_t> out = run_quiet(d);
        ASSERT_EQ(result.status, 0);

        std::vector<std::pair<int, int>> distinct = chars;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        ASSERT_EQ(qv::chinese_char_count, static_cast<int32_t>(distinct.size()));
        std::vector<std::pair<int64_t, int64_t>> expected, got;
        for (const auto& c : chars) {
            auto rank = std::lower_bound(distinct.begin(), distinct.end(), c) - distinct.begin();
            expected.emplace_back(qv::temp_font_numbers[static_cast<size_t>(rank / 128)], rank % 128);
        }
        for (const auto& c : characters_set(out))
            if (c.first != 1) got.push_back(c);  // not cmr10's letters
        EXPECT_EQ(got, expected);
        std::vector<std::string> body;
        for (const std::string& line : qvtest::page_body(qvtest::dvi_trace_lines(out))) {
            EXPECT_EQ(line.rfind("xxx", 0), std::string::npos) << line;
            if (line != "nop") body.push_back(line);
        }
        if (padding == 0)
            first_body = body;
        else
            EXPECT_EQ(body, first_body);
    }
}

namespace {

// An output file that is there already, longer or shorter than the new
// output, even one that ends like a complete DVI file: the run leaves
// exactly the bytes a run into no file leaves.  A run that fails still
// leaves no output behind.
TEST_F(EdgeDocumentTest, ExistingOutputGetsExactlyTheNewFile) {
    QV_REQUIRE_PROGRAM(dvitype, "dvitype");
    DviBuilder d;
    d.pre().page(1).qvfnt_def(0).fnt_def(1, "cmr10").ziti("A").fnt(0);
    for (int i = 0; i < 40; ++i) d.chinese_index(1410 + 7 * i);
    d.fnt(1).set_char('x').eop().finish();
    const std::vector<uint8_t> fresh = run(d);
    ASSERT_FALSE(fresh.empty());

    // An old output that is longer and ends in post_post and 223s, one
    // that is shorter, and an empty one.
    std::vector<uint8_t> long_old(200000, 'o');
    for (int b : {249, 0, 0, 0, 42, 2, 223, 223, 223, 223}) long_old.push_back(static_cast<uint8_t>(b));
    for (const size_t size : {long_old.size(), size_t{10}, size_t{0}}) {
        SCOPED_TRACE(size);
        qvtest::write_file("out.dvi", std::vector<uint8_t>(long_old.end() - static_cast<std::ptrdiff_t>(size), long_old.end()));
        EXPECT_EQ(run(d), fresh);
    }

    // A truncated input ends the run with a fatal error; the old output
    // is gone as before.
    qvtest::write_file("out.dvi", long_old);
    std::vector<uint8_t> cut(d.bytes.begin(), d.bytes.begin() + static_cast<std::ptrdiff_t>(d.bytes.size() / 2));
    qvtest::write_file("cut.dvi", cut);
    const qvtest::RunResult failed = qvtest::run_quorvane({"cut.dvi", "out.dvi", "-f", "-y"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_FALSE(std::filesystem::exists("out.dvi"));
}

}  // namespace
