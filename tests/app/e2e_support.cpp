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

// A listing in dvitype's own form with the pieces a parser can miss: the
// move of a set rule on a line of its own, the registers that a pop
// restores, and a special whose text looks like a register update and a
// font change.
TEST(SupportTools, DvitypeCommandsOfAListing) {
    const std::string listing =
        "42: beginning of page 1 \n"
        "87: fntnum50 current font is qvfnt10 \n"
        "88: setchar48 h:=0+327680=327680, hh:=21 \n"
        "89: push \n"
        "level 0:(h=327680,v=0,w=0,x=0,y=0,z=0,hh=21,vv=0) \n"
        "90: setrule height 327680, width 655360 (21x42 pixels) \n"
        " h:=327680+655360=983040, hh:=63 \n"
        "99: setchar33 h:=983040+327680=1310720, hh:=84 \n"
        "[!]\n"
        "100: xxx ' h:=5+5=10, v:=7 current font is cmr10' \n"
        "112: set1 200 h:=1310720+327680=1638400, hh:=105 \n"
        "114: pop \n"
        "level 0:(h=327680,v=0,w=0,x=0,y=0,z=0,hh=21,vv=0) \n"
        "115: down3 717255 v:=0+717255=717255, vv:=47 \n"
        "119: put1 65 \n"
        "121: eop \n"
        "122: beginning of page 2 \n";
    const std::vector<qvtest::DvitypeCommand> c = qvtest::dvitype_commands(listing);
    using K = qvtest::DvitypeCommand;
    ASSERT_EQ(c.size(), 13u);
    const K::Kind kinds[] = {K::bop,  K::other, K::set_char, K::push, K::set_rule, K::set_char, K::special,
                             K::set_char, K::pop, K::v_move, K::put_char, K::other, K::bop};
    const size_t offsets[] = {42, 87, 88, 89, 90, 99, 100, 112, 114, 115, 119, 121, 122};
    for (size_t i = 0; i < c.size(); ++i) {
        EXPECT_EQ(c[i].kind, kinds[i]) << i;
        EXPECT_EQ(c[i].offset, offsets[i]) << i;
        EXPECT_EQ(c[i].page, i + 1 < c.size() ? 1 : 2) << i;
    }
    EXPECT_EQ(c[4].rule_height, 327680);
    EXPECT_EQ(c[4].rule_width, 655360);
    EXPECT_EQ(c[4].h, 327680);
    EXPECT_EQ(c[4].h_after, 983040);
    // The character after the rule starts where the rule ended.
    EXPECT_EQ(c[5].h, 983040);
    EXPECT_EQ(c[5].font, "qvfnt10");
    EXPECT_EQ(c[5].code, 33);
    // The special changes neither the registers nor the font.
    EXPECT_EQ(c[6].text, " h:=5+5=10, v:=7 current font is cmr10");
    EXPECT_EQ(c[6].h_after, 1310720);
    EXPECT_EQ(c[7].font, "qvfnt10");
    EXPECT_EQ(c[7].code, 200);
    EXPECT_EQ(c[7].h, 1310720);
    // pop restores what push saved.
    EXPECT_EQ(c[8].h_after, 327680);
    EXPECT_EQ(c[9].h, 327680);
    EXPECT_EQ(c[9].v_after, 717255);
    EXPECT_EQ(c[10].h, 327680);
    EXPECT_EQ(c[10].v, 717255);
    EXPECT_EQ(c[10].code, 65);
    // A new page starts at the origin, with no font.
    EXPECT_EQ(c[12].h_after, 0);
    EXPECT_EQ(c[12].v_after, 0);

    // The events are the characters, rules and specials of the same commands.
    const std::vector<qvtest::DvitypeEvent> e = qvtest::dvitype_events(listing);
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(qvtest::describe(e[0]), "page 1 (h=0, v=0) set qvfnt10 48");
    EXPECT_EQ(qvtest::describe(e[1]), "page 1 (h=327680, v=0) setrule 327680x655360");
    EXPECT_EQ(qvtest::describe(e[2]), "page 1 (h=983040, v=0) set qvfnt10 33");
    EXPECT_EQ(qvtest::describe(e[3]), "page 1 (h=1310720, v=0) special ' h:=5+5=10, v:=7 current font is cmr10'");
    EXPECT_EQ(qvtest::describe(e[4]), "page 1 (h=1310720, v=0) set qvfnt10 200");
    EXPECT_EQ(qvtest::describe(e[5]), "page 1 (h=327680, v=717255) put qvfnt10 65");
}

// On a real listing every command of the pages is there at its offset,
// and the registers run on from command to command.
TEST(SupportTools, DvitypeCommandsOfTheSample) {
    QV_REQUIRE_PROGRAM(dvitype, "dvitype");
    qvtest::DvitypeResult r = qvtest::run_dvitype(qvtest::sample_dvi_path());
    ASSERT_EQ(r.status, 0) << r.listing;
    const std::vector<qvtest::DvitypeCommand> listed = qvtest::dvitype_commands(r.listing);
    std::vector<size_t> offsets;
    bool in_page = false;
    for (const qvtest::DviCommand& c : qvtest::decode_dvi(qvtest::read_file(qvtest::sample_dvi_path())).commands) {
        in_page = in_page || c.name == "bop";
        if (c.name == "post") break;
        if (in_page) offsets.push_back(c.offset);
    }
    ASSERT_EQ(listed.size(), offsets.size());
    std::vector<std::pair<int64_t, int64_t>> stack;
    int rules = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        const qvtest::DvitypeCommand& c = listed[i];
        EXPECT_EQ(c.offset, offsets[i]) << i;
        if (i > 0 && c.kind != qvtest::DvitypeCommand::bop) {
            EXPECT_EQ(c.h, listed[i - 1].h_after) << "command at " << c.offset;
            EXPECT_EQ(c.v, listed[i - 1].v_after) << "command at " << c.offset;
        }
        switch (c.kind) {
        case qvtest::DvitypeCommand::push:
            stack.push_back({c.h, c.v});
            break;
        case qvtest::DvitypeCommand::pop:
            ASSERT_FALSE(stack.empty());
            EXPECT_EQ(c.h_after, stack.back().first) << "pop at " << c.offset;
            EXPECT_EQ(c.v_after, stack.back().second) << "pop at " << c.offset;
            stack.pop_back();
            break;
        case qvtest::DvitypeCommand::set_rule:
            ++rules;
            EXPECT_EQ(c.h_after, c.h + c.rule_width) << "setrule at " << c.offset;
            break;
        case qvtest::DvitypeCommand::put_rule:
        case qvtest::DvitypeCommand::put_char:
            EXPECT_EQ(c.h_after, c.h) << "put at " << c.offset;
            break;
        default:
            break;
        }
    }
    EXPECT_GT(rules, 0) << "the sample has a set rule";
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
