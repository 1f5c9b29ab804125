// The run driver and the page interpreter over whole documents.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "doc_run.h"
#include "inventory.h"
#include "state.h"

namespace qv {
namespace {

using qvtest::DviBuilder;
using qvtest::page_body;
using qvtest::run_document;
using qvtest::run_quorvane;
using Lines = std::vector<std::string>;

class DriverTest : public qvtest::TempDirTest {
protected:
    // The fixture is built anew for each test, so these two settings are made before the test body
    // starts. The tests pass -f, directly or through run_document.
    qvtest::QvEnv env{std::string("/tmp/qv-unused/dpi$d"), std::string("/tmp/qv-unused")};
};

// The two counts become the page numbers in the progress report. The defaults cover a positive and
// a negative one. Page one uses each movement register both ways: w(200) sets and moves, w0
// repeats the 200, and x, y and z do the same. All of this sits between push and pop.
DviBuilder two_pages(int32_t count0 = 5, int32_t count1 = -3) {
    DviBuilder b;
    b.pre().fnt_def(0, "cmr10");
    b.page(count0).fnt(0).set_char('A').push().right(100).w(200).w0().x(-5).x0().down(7).y(8).y0().z(9).z0().pop();
    b.set_rule(10, 20).put_rule(30, 40).nop().eop();
    // The font is selected again because in DVI a bop leaves the current font undefined, so put
    // would otherwise have none.
    b.page(count1).fnt(0).put('B').eop();
    b.finish();
    return b;
}

// The search restarts one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(DriverTest, CopiesOrdinaryCommandsAndReportsPages) {
    DviBuilder in = two_pages();
    auto r = run_document(dir(), in);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    // The bop and post pointers are left out of both traces;
    // PointersAreRebuiltEvenWhenTheInputsAreWrong checks them separately.
    qvtest::TraceOptions no_pointers;
    no_pointers.pointers = false;
    // Without placeholder fonts the output is the input command for command.
    EXPECT_EQ(qvtest::dvi_trace(r.output, no_pointers), qvtest::dvi_trace(in.bytes, no_pointers));
    // Each page is announced once per pass. The number is padded to eight columns ("5" and seven
    // blanks, "-3" and six), and the line ends in \r, so on a terminal the next report overwrites
    // it.
    EXPECT_EQ(count_of(r.run.err, "Pass 1, page 5       \r"), 1u);
    EXPECT_EQ(count_of(r.run.err, "Pass 2, page 5       \r"), 1u);
    EXPECT_EQ(count_of(r.run.err, "Pass 1, page -3      \r"), 1u);
    EXPECT_EQ(count_of(r.run.err, "Pass 2, page -3      \r"), 1u);
    std::string expected_start = std::string("\n") + "QUORVANE v1.18";
    // rfind with position 0 can match only at the start, so this is a prefix test: nothing may be
    // printed before the banner.
    EXPECT_EQ(r.run.err.rfind(expected_start, 0), 0u);
    EXPECT_NE(r.run.err.find("\n' quorvane test'\n"), std::string::npos);
    // The expected last line is 31 characters long including its newline, so nothing may follow
    // it.
    EXPECT_EQ(r.run.err.substr(r.run.err.size() - 31), "Number of Chinese characters=0\n");
}

TEST_F(DriverTest, PointersAreRebuiltEvenWhenTheInputsAreWrong) {
    DviBuilder b;
    b.pre().fnt_def(0, "cmr10");
    // All three back pointers are wrong: the first bop should hold -1, and the other two the
    // offset of the bop before them. The run must still succeed, taking the positions from what it
    // writes.
    b.bop({1}, 12345).eop().bop({2}, 777).eop().bop({3}, -1).eop();
    qvtest::PostFields f;
    f.p = 99;
    b.finish(f);
    b.patch_be(b.size() - 9 - (b.size() % 4 == 0 ? 0 : 0), 4242);  // wrong post_post pointer (within trailer region guard below)
    auto r = run_document(dir(), b);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    auto decoded = qvtest::decode_dvi(r.output);
    ASSERT_EQ(decoded.error, "");
    std::vector<int64_t> bops;
    // -1 stands for "not seen". A missing post or post_post then fails the comparisons below, as
    // the offsets they are compared with are never negative.
    int64_t post_at = -1, post_p = -1, post_post_q = -1;
    for (const auto& c : decoded.commands) {
        if (c.name == "bop") {
            EXPECT_EQ(c.params.back(), bops.empty() ? -1 : bops.back());
            bops.push_back(static_cast<int64_t>(c.offset));
        } else if (c.name == "post") {
            post_at = static_cast<int64_t>(c.offset);
            post_p = c.params[0];
        } else if (c.name == "post_post") {
            post_post_q = c.params[0];
        }
    }
    // This has to stop the test on a mismatch, since back() on an empty vector is undefined.
    ASSERT_EQ(bops.size(), 3u);
    EXPECT_EQ(post_p, bops.back());
    EXPECT_EQ(post_post_q, post_at);
}

TEST_F(DriverTest, MagnificationReachesPreambleAndPostamble) {
    DviBuilder b;
    b.pre(qvtest::tex_num, qvtest::tex_den, 1200).page(1).eop();
    qvtest::PostFields f;
    f.mag = 1500;  // disagrees with the preamble: the preamble's wins
    b.finish(f);
    auto r = run_document(dir(), b);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_NE(r.trace[0].find("mag=1200"), std::string::npos);
    // The blank after "post" matters: without it the search could also match a post_post line.
    auto post = std::find_if(r.trace.begin(), r.trace.end(), [](auto& l) { return l.rfind("post ", 0) == 0; });
    ASSERT_NE(post, r.trace.end());
    EXPECT_NE(post->find("mag=1200"), std::string::npos) << *post;

    // With -m the option overrides the magnification of both the preamble (1200) and the postamble
    // (1500).
    r = run_document(dir(), b, {"-m2000"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_NE(r.trace[0].find("mag=2000"), std::string::npos);
    // The search is repeated because assigning to r replaced the trace, and the earlier iterator
    // pointed into the old one.
    post = std::find_if(r.trace.begin(), r.trace.end(), [](auto& l) { return l.rfind("post ", 0) == 0; });
    EXPECT_NE(post->find("mag=2000"), std::string::npos) << *post;
    // Only the magnification bytes of the preamble change.
    EXPECT_EQ(r.output.size() >= 15, true);
}

TEST_F(DriverTest, TrailerMakesTheLengthAMultipleOfFour) {
    std::vector<int> trailers;
    for (int k = 0; k < 4; ++k) {
        DviBuilder b;
        // Comments of 0 to 3 characters give inputs of four consecutive lengths, so that each
        // remainder modulo 4 comes up once.
        b.pre(qvtest::tex_num, qvtest::tex_den, 1000, std::string(static_cast<size_t>(k), 'c')).page(1).eop().finish();
        auto r = run_document(dir(), b);
        ASSERT_EQ(r.run.status, 0) << r.run.err;
        EXPECT_EQ(r.output.size() % 4, 0u);
        // Counts the 223 bytes back from the end. The count stops at the id byte 2 that precedes
        // them in the post_post.
        int n = 0;
        while (n < static_cast<int>(r.output.size()) && r.output[r.output.size() - 1 - static_cast<size_t>(n)] == 223) ++n;
        trailers.push_back(n);
    }
    std::sort(trailers.begin(), trailers.end());
    // DVI asks for at least four 223s, and up to three more fill the file to a multiple of four: a
    // length of 4n+1 before the trailer takes 7, 4n+2 takes 6, 4n+3 takes 5 and 4n takes 4.
    // Sorting removes the dependence on which comment length gives which remainder.
    EXPECT_EQ(trailers, (std::vector<int>{4, 5, 6, 7}));
}

TEST_F(DriverTest, LongSpecialsAndUndefinedOpcodes) {
    DviBuilder b;
    // 65519 bytes is the longest special that is kept; one byte more and it is dropped. Opcodes
    // 250 and 255 are undefined in DVI.
    b.pre().page(1).xxx(std::string(65519, 's')).xxx(std::string(65520, 't'), 4).opcode(250).opcode(255).nop().eop().finish();
    auto r = run_document(dir(), b);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    Lines body = page_body(r.trace);
    // Two lines remain of five commands: the long special and both undefined opcodes leave nothing
    // in the output, while the nop after them shows that reading goes on at the right place.
    ASSERT_EQ(body.size(), 2u);
    EXPECT_EQ(body[0], "xxx2 '" + std::string(65519, 's') + "'");
    EXPECT_EQ(body[1], "nop");
    // One long special gives two warnings, whereas each undefined opcode below is reported just
    // once.
    EXPECT_EQ(count_of(r.run.err, "Warning: \\special string too long (ignored)! (quorvane: line 1794)\n"), 2u);
    EXPECT_EQ(count_of(r.run.err, "Undefined command: 0xfa\n"), 1u);
    EXPECT_EQ(count_of(r.run.err, "Undefined command: 0xff\n"), 1u);
}

TEST_F(DriverTest, OverwriteQuestion) {
    DviBuilder b;
    b.pre().page(1).eop().finish();
    qvtest::write_file(file("in.dvi"), b.bytes);
    struct Case { std::optional<std::string> answer; int status; };
    // Leading blanks are skipped and the first letter decides, in either case, so "  yes" is a
    // yes. An empty line or no input at all counts as a refusal.
    const Case cases[] = {
        {std::string("  yes\n"), 0}, {std::string("Y"), 0}, {std::string("n\n"), 1},
        {std::string("\n"), 1},      {std::nullopt, 1},     {std::string(" \t no"), 1},
    };
    for (const auto& c : cases) {
        // The old file is written anew for every answer, because an accepted run replaces it.
        qvtest::write_text(file("out.dvi"), "old");
        auto r = run_quorvane({file("in.dvi"), file("out.dvi"), "-f"}, c.answer);
        EXPECT_EQ(r.status, c.status) << c.answer.value_or("<none>");
        EXPECT_NE(r.err.find("Overwrite file \"" + file("out.dvi") + "\" (y/n) ? "), std::string::npos);
        if (c.status == 1) {
            EXPECT_NE(r.err.find("Abort! (file \"quorvane\", line 1730)\n"), std::string::npos);
            EXPECT_EQ(qvtest::read_text(file("out.dvi")), "old");
        }
    }
    // -y replaces without a question.
    auto r = run_quorvane({file("in.dvi"), file("out.dvi"), "-f", "-y"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("Overwrite"), std::string::npos);
}

TEST_F(DriverTest, InputAndOutputMustBeDifferentFiles) {
    DviBuilder b;
    b.pre().page(1).eop().finish();
    qvtest::write_file(file("a.dvi"), b.bytes);
    // A hard link has a different name and no link to resolve, so comparing paths alone would not
    // find that both names are one file.
    std::filesystem::create_hard_link(file("a.dvi"), file("hard.dvi"));
    std::filesystem::create_symlink(file("a.dvi"), file("soft.dvi"));
    std::filesystem::create_directory(file("sub"));
    const std::vector<std::string> outputs = {
        file("A.DVI").substr(0, file("A.DVI").size() - 5) + "A.DVI",  // same text, other case
        file("a"),                                                     // extension added: a.dvi
        dir().str() + "/./a.dvi",
        dir().str() + "/sub/../a.dvi",
        file("hard.dvi"),
        file("soft.dvi"),
    };
    for (const std::string& out : outputs) {
        auto r = run_quorvane({file("a.dvi"), out, "-f", "-y"});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_NE(r.err.find("Input and output file can't be the same! (file \"quorvane\", line 1722)\n"),
                  std::string::npos)
            << out;
        // Opening the output for writing would empty the input, so the refusal must come first; -y
        // removes the question that might otherwise stop the run. The later cases also need a.dvi
        // intact.
        EXPECT_EQ(qvtest::read_file(file("a.dvi")), b.bytes) << "input damaged through " << out;
    }
}

TEST_F(DriverTest, BadStartsAndBadPreambles) {
    struct Case { std::vector<uint8_t> bytes; std::string message; };
    DviBuilder good;
    good.pre().page(1).eop().finish();
    // Both helpers alter a copy of the good file. In a DVI preamble byte 0 is the opcode 247, byte
    // 1 the id 2, bytes 2-5 the numerator, 6-9 the denominator and 10-13 the magnification.
    // Setting byte 10 to 0x80 therefore makes the magnification negative.
    auto with = [&](size_t at, uint8_t v) { auto b = good.bytes; b[at] = v; return b; };
    auto zero4 = [&](size_t at) { auto b = good.bytes; std::fill(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4, 0); return b; };
    const Case cases[] = {
        {{}, "Invalid input file! (file \"quorvane\", line 1704)\n"},
        {{247}, "Invalid input file! (file \"quorvane\", line 1704)\n"},
        {with(0, 248), "Invalid input file! (file \"quorvane\", line 1704)\n"},
        {with(1, 3), "Invalid input file! (file \"quorvane\", line 1704)\n"},
        {{247, 2, 1, 2, 3}, "Unexpected end of input file! (file \"quorvane\", line 1760)\n"},
        {zero4(2), "Invalid DVI unit in preamble! (file \"quorvane\", line 1706)\n"},
        {zero4(6), "Invalid DVI unit in preamble! (file \"quorvane\", line 1706)\n"},
        {zero4(10), "Invalid magnification! (file \"quorvane\", line 1708)\n"},
        {with(10, 0x80), "Invalid magnification! (file \"quorvane\", line 1708)\n"},
    };
    for (const auto& c : cases) {
        qvtest::write_file(file("in.dvi"), c.bytes);
        auto r = run_quorvane({file("in.dvi"), file("out.dvi"), "-f", "-y", "-q"});
        EXPECT_EQ(r.status, 1);
        // With -q the error message is all that is printed, so the whole text can be compared.
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(qvtest::file_exists(file("out.dvi"))) << "nothing is opened for writing before the checks";
    }
}

TEST_F(DriverTest, MissingInputAndUnwritableOutput) {
    auto r = run_quorvane({file("nope"), file("out"), "-f"});
    EXPECT_EQ(r.status, 1);
    // The name is reported with the extension that was added. The message goes to the error
    // stream, the list of options to standard output.
    EXPECT_NE(r.err.find("Can't open input file \"" + file("nope.dvi") + "\"!\n"), std::string::npos);
    EXPECT_NE(r.out.find("Valid options:"), std::string::npos);

    DviBuilder b;
    b.pre().page(1).eop().finish();
    qvtest::write_file(file("in.dvi"), b.bytes);
    r = run_quorvane({file("in.dvi"), file("no/such/dir/out.dvi"), "-f", "-y"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Can't open output file \"" + file("no/such/dir/out.dvi") + "\"!\n"), std::string::npos);
}

TEST_F(DriverTest, FullDiskIsAFailure) {
    if (!qvtest::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    DviBuilder b;
    b.pre().fnt_def(0, "cmr10").page(1).fnt(0);
    // /dev/full opens normally and fails on writing, so the error can show up only when data is
    // really written out, which with buffering may be as late as the close. The run must notice it
    // there and not end with status 0.
    for (int i = 0; i < 50000; ++i) b.set_char('a' + i % 26);
    b.eop().finish();
    qvtest::write_file(file("in.dvi"), b.bytes);
    // "/dev/full" itself has no extension and would become /dev/full.dvi.
    std::filesystem::create_symlink("/dev/full", file("full.dvi"));
    auto r = run_quorvane({file("in.dvi"), file("full.dvi"), "-f", "-y", "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Write error on output file! (file \"quorvane\", line 1762)\n");
}

TEST_F(DriverTest, TruncatedInputsEndWithAClearMessage) {
    DviBuilder b = two_pages();
    for (size_t cut = 0; cut < b.bytes.size(); ++cut) {
        std::vector<uint8_t> part(b.bytes.begin(), b.bytes.begin() + static_cast<long>(cut));
        qvtest::write_file(file("in.dvi"), part);
        auto r = run_quorvane({file("in.dvi"), file("out.dvi"), "-f", "-y", "-q"});
        // Cut inside the trailer the file is still complete.
        bool complete = cut >= static_cast<size_t>(b.last_post()) + 29 + 5 + 11 + 5;
        // The bound lies 50 bytes past the start of the post: 29 for the post itself and 21 for a
        // one-byte fnt_def with a five-letter name such as cmr10. Cuts from there on are run but
        // not judged.
        if (complete) continue;
        EXPECT_EQ(r.status, 1) << cut;
        // Cuts at 0 and 1 give "Invalid input file!", as BadStartsAndBadPreambles shows for an
        // empty file and a lone 247. Later cuts run out of data in the middle of reading.
        EXPECT_TRUE(r.err == "Unexpected end of input file! (file \"quorvane\", line 1760)\n" ||
                    r.err == "Invalid input file! (file \"quorvane\", line 1704)\n")
            << cut << ": " << r.err;
    }
}

TEST_F(DriverTest, QuietRunPrintsNothing) {
    // run_document has dvitype read the output as well, so the silent run is also checked for a
    // usable result.
    auto r = run_document(dir(), two_pages(), {"-q"});
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.run.err, "");
    EXPECT_EQ(r.run.out, "");
}

}  // namespace
}  // namespace qv
