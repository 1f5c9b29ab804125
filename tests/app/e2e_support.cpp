// The test-side DVI writer and reader against each other and against
// dvitype, so that the end-to-end tests stand on checked tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dvi_builder.h"
#include "dvi_trace.h"
#include "run.h"
#include "tex_tools.h"

namespace {

using qvtest::DviBuilder;

DviBuilder small_document() {
    DviBuilder d;
    d.pre(qvtest::tex_num, qvtest::tex_den, 1000, "t");
    d.page(7).fnt_def(5, "cmr10").fnt(5).set_char(65).set(100, 2).put(66).right(-1).down(70000, 4).push();
    d.w0().x(3).y(-200).z0().set_rule(1, 2).pop().xxx("a'b\\").fnt_n(5, 3).nop().eop();
    return d.finish();
}

TEST(SupportTools, TraceOfABuiltDocument) {
    DviBuilder d = small_document();
    const std::vector<std::string> expected = {
        "0: pre id=2 num=25400000 den=473628672 mag=1000 't'",
        "16: bop 7 0 0 0 0 0 0 0 0 0 p=-1",
        "61: fnt_def1 5 c=0 s=655360 d=655360 '' 'cmr10'",
        "82: fnt_num 5",
        "83: set_char 65",
        "84: set2 100",
        "87: put1 66",
        "89: right1 -1",
        "91: down4 70000",
        "96: push",
        "97: w0",
        "98: x1 3",
        "100: y2 -200",
        "103: z0",
        "104: set_rule 1 2",
        "113: pop",
        "114: xxx1 'a\\x27b\\x5C'",
        "120: fnt3 5",
        "124: nop",
        "125: eop",
        "126: post p=16 num=25400000 den=473628672 mag=1000 l=1073741824 u=1073741824 s=1 t=1",
        "155: fnt_def1 5 c=0 s=655360 d=655360 '' 'cmr10'",
        "176: post_post q=126 id=2",
        "182: trailer 6",
    };
    qvtest::TraceOptions with_offsets;
    with_offsets.offsets = true;
    EXPECT_EQ(qvtest::dvi_trace_lines(d.bytes, with_offsets), expected);
    EXPECT_EQ(d.bytes.size() % 4, 0u);
}

TEST(SupportTools, DvitypeAcceptsBuiltDocuments) {
    QV_REQUIRE_PROGRAM(dvitype, "dvitype");
    qvtest::TempDir dir;
    DviBuilder d = small_document();
    qvtest::write_file(dir.file("a.dvi"), d.bytes);
    EXPECT_TRUE(qvtest::dvitype_check(dir.file("a.dvi")));
    // And notices a broken one: a wrong back-pointer.
    d.patch_be(16 + 41, 3);
    qvtest::write_file(dir.file("b.dvi"), d.bytes);
    EXPECT_FALSE(qvtest::dvitype_check(dir.file("b.dvi")));
}

TEST(SupportTools, TraceReportsBrokenFilesInsteadOfFailing) {
    const std::vector<uint8_t> whole = small_document().bytes;
    for (size_t n = 0; n < whole.size(); ++n) {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        std::vector<std::string> lines = qvtest::dvi_trace_lines(cut);
        ASSERT_FALSE(lines.empty());
        // Cut inside the trailer (from byte 182), the file is still whole
        // up to post_post.
        if (n < 182) {
            EXPECT_EQ(lines.back().rfind("error at ", 0), 0u) << n << ": " << lines.back();
        }
    }
    std::vector<uint8_t> bad = whole;
    bad.back() = 0;
    EXPECT_EQ(qvtest::dvi_trace_lines(bad).back(), "error at 187: trailer byte 0 is not 223");
    // A special whose length runs past the end.
    DviBuilder s;
    s.pre().page(1).byte(242).be(0x7FFFFFF0, 4);
    EXPECT_EQ(qvtest::dvi_trace_lines(s.bytes).back(), "error at 74: xxx4 of length 2147483632 runs past the end");
}

TEST(SupportTools, DvitypeEventsOfTheSample) {
    QV_REQUIRE_PROGRAM(dvitype, "dvitype");
    qvtest::DvitypeResult r = qvtest::run_dvitype(qvtest::sample_dvi_path());
    ASSERT_EQ(r.status, 0) << r.listing;
    std::vector<qvtest::DvitypeEvent> events = qvtest::dvitype_events(r.listing);
    // Each set_char, setN, putN, rule and special of the file is one event.
    size_t commands = 0;
    for (const qvtest::DviCommand& c : qvtest::decode_dvi(qvtest::read_file(qvtest::sample_dvi_path())).commands)
        if (c.name == "set_char" || c.name.rfind("set", 0) == 0 || c.name.rfind("put", 0) == 0 ||
            c.name.rfind("xxx", 0) == 0)
            ++commands;
    EXPECT_EQ(events.size(), commands);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, qvtest::DvitypeEvent::special);
    EXPECT_EQ(events.front().text, "ZiTi=A");
    EXPECT_EQ(events.back().page, 3);
}

}  // namespace
