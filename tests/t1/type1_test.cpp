// The Type 1 writer: the cipher, the charstring numbers, contour
// directions by nesting, the PFB file's segments, and the real readers
// (t1disasm, Ghostscript) on a written file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "run.h"
#include "type1.h"

namespace {

using namespace qv::t1;
using Bytes = std::vector<uint8_t>;

Contour polygon(std::vector<Point> points) {
    Contour c;
    c.start = points.front();
    for (size_t i = 1; i < points.size(); ++i) c.segments.push_back(Segment{false, {}, {}, points[i]});
    return c;
}
// A square from (x, y), side s, counterclockwise or clockwise.
Contour square(int x, int y, int s, bool ccw) {
    if (ccw) return polygon({{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}});
    return polygon({{x, y}, {x, y + s}, {x + s, y + s}, {x + s, y}});
}

TEST(Type1Cipher, EncryptionRoundTripsAndStartsWithTheStandardKeys) {
    Bytes plain = {0, 0, 0, 0, 'd', 'u', 'p', ' ', 0xFF, 0x80};
    Bytes cipher = plain;
    encrypt(cipher, eexec_key);
    // c = p ^ (r >> 8): the first byte of a zero lead under 55665 is 0xD9,
    // neither white space nor a hex digit.
    EXPECT_EQ(cipher[0], 0xD9);
    EXPECT_NE(cipher, plain);
    Bytes back = cipher;
    decrypt(back, eexec_key);
    EXPECT_EQ(back, plain);
    Bytes cs = plain;
    encrypt(cs, charstring_key);
    EXPECT_EQ(cs[0], 4330 >> 8);
    decrypt(cs, charstring_key);
    EXPECT_EQ(cs, plain);
}

TEST(Type1Charstring, NumbersTakeTheirShortestForm) {
    struct Case {
        int32_t v;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {139}},           {107, {246}},          {-107, {32}},          {108, {247, 0}},
        {1131, {250, 255}},   {-108, {251, 0}},      {-1131, {254, 255}},   {1132, {255, 0, 0, 4, 108}},
        {-1132, {255, 0xFF, 0xFF, 0xFB, 0x94}},
    };
    for (const Case& c : cases) {
        Bytes out;
        put_number(out, c.v);
        EXPECT_EQ(out, c.bytes) << c.v;
    }
}

TEST(Type1Charstring, MovesAreRelativeAndClosepathKeepsTheCurrentPoint) {
    Glyph g;
    g.width = 500;
    g.contours.push_back(polygon({{10, 10}, {20, 10}, {20, 20}, {10, 10}}));
    Contour curve;
    curve.start = {30, 30};
    curve.segments.push_back(Segment{true, {31, 40}, {39, 40}, {40, 30}});
    g.contours.push_back(curve);
    // hsbw; rmoveto 10 10; rlineto 10 0; rlineto 0 10 (the line back to
    // the start is closepath's); closepath; rmoveto from (20, 20), where
    // the last line ended; rrcurveto; closepath; endchar.
    const Bytes expected = {139, 248, 136, 13, 149, 149, 21, 149, 139, 5, 139, 149, 5, 9,
                            149, 149, 21, 140, 149, 147, 139, 140, 129, 8, 9, 14};
    EXPECT_EQ(charstring(g), expected);
}

TEST(Type1Contours, DirectionsFollowNesting) {
    struct Case {
        const char* what;
        std::vector<Contour> contours;
        std::vector<bool> counterclockwise;  // after orienting
    };
    const Case cases[] = {
        {"one outer, already counterclockwise", {square(0, 0, 100, true)}, {true}},
        {"one outer, clockwise", {square(0, 0, 100, false)}, {true}},
        {"a hole drawn like its outer", {square(0, 0, 100, true), square(20, 20, 60, true)}, {true, false}},
        {"an island in a hole",
         {square(20, 20, 60, false), square(0, 0, 100, false), square(40, 40, 20, false)},
         {false, true, true}},
        {"two outers side by side", {square(0, 0, 40, false), square(60, 0, 40, true)}, {true, true}},
        {"a hole touching its outer's edge", {square(0, 0, 100, true), square(0, 20, 50, true)}, {true, false}},
    };
    for (const Case& c : cases) {
        std::vector<Contour> contours = c.contours;
        orient_by_nesting(contours);
        ASSERT_EQ(contours.size(), c.counterclockwise.size());
        for (size_t i = 0; i < contours.size(); ++i)
            EXPECT_EQ(signed_area2(contours[i]) > 0, c.counterclockwise[i]) << c.what << ", contour " << i;
    }
}

TEST(Type1Contours, ReversingKeepsEveryPointAndCurve) {
    Contour c;
    c.start = {0, 0};
    c.segments.push_back(Segment{false, {}, {}, {100, 0}});
    c.segments.push_back(Segment{true, {120, 50}, {80, 100}, {50, 100}});
    const Contour r = reversed(c);
    EXPECT_EQ(signed_area2(r), -signed_area2(c));
    // Start, closing line to the curve's end, the curve backwards, the line
    // back to the start.
    ASSERT_EQ(r.segments.size(), 3u);
    EXPECT_EQ(r.start, (Point{0, 0}));
    EXPECT_EQ(r.segments[0].to, (Point{50, 100}));
    EXPECT_TRUE(r.segments[1].curve);
    EXPECT_EQ(r.segments[1].c1, (Point{80, 100}));
    EXPECT_EQ(r.segments[1].c2, (Point{120, 50}));
    EXPECT_EQ(r.segments[1].to, (Point{100, 0}));
    EXPECT_EQ(r.segments[2].to, (Point{0, 0}));
}

TEST(Type1Contours, ReversingTwiceGivesTheContourBack) {
    // Closed contours of an even and an odd number of pieces, curves at
    // both ends and in the middle.
    const auto same = [](const Contour& a, const Contour& b) {
        if (!(a.start == b.start) || a.segments.size() != b.segments.size()) return false;
        for (size_t k = 0; k < a.segments.size(); ++k) {
            const Segment &s = a.segments[k], &t = b.segments[k];
            if (s.curve != t.curve || !(s.to == t.to) || (s.curve && (!(s.c1 == t.c1) || !(s.c2 == t.c2)))) return false;
        }
        return true;
    };
    Contour even;
    even.start = {0, 0};
    even.segments = {Segment{true, {10, -5}, {30, -5}, {40, 0}}, Segment{false, {}, {}, {40, 40}},
                     Segment{true, {30, 50}, {10, 50}, {0, 40}}, Segment{false, {}, {}, {0, 0}}};
    Contour odd = even;
    odd.segments.insert(odd.segments.begin() + 2, Segment{true, {45, 45}, {42, 48}, {38, 44}});
    for (const Contour& c : {even, odd}) {
        const Contour r = reversed(c);
        EXPECT_EQ(signed_area2(r), -signed_area2(c));
        EXPECT_TRUE(same(reversed(r), c)) << c.segments.size() << " pieces";
    }
}


TEST(Type1Contours, EmboldeningMovesEveryEdgeAwayFromTheInk) {
    // A frame: the outer square grows by 4 across and 2 up and down, the
    // hole shrinks by as much; a curve's controls move with its edges.
    std::vector<Contour> frame = {square(0, 0, 100, true), square(20, 20, 60, false)};
    embolden(frame, 4, 2);
    const auto box = [](const Contour& c) {
        int lo_x = c.start.x, hi_x = c.start.x, lo_y = c.start.y, hi_y = c.start.y;
        for (const Segment& s : c.segments) {
            lo_x = std::min(lo_x, s.to.x);
            hi_x = std::max(hi_x, s.to.x);
            lo_y = std::min(lo_y, s.to.y);
            hi_y = std::max(hi_y, s.to.y);
        }
        return std::vector<int>{lo_x, lo_y, hi_x, hi_y};
    };
    EXPECT_EQ(box(frame[0]), (std::vector<int>{-4, -2, 104, 102}));
    EXPECT_EQ(box(frame[1]), (std::vector<int>{24, 22, 76, 78}));
    EXPECT_GT(signed_area2(frame[0]), 0);
    EXPECT_LT(signed_area2(frame[1]), 0);

    Contour dome;  // counterclockwise: the base, then a curve back over it
    dome.start = {0, 0};
    dome.segments.push_back(Segment{false, {}, {}, {100, 0}});
    dome.segments.push_back(Segment{true, {100, 50}, {0, 50}, {0, 0}});
    std::vector<Contour> d = {dome};
    embolden(d, 10, 10);
    ASSERT_EQ(d[0].segments.size(), 2u);
    EXPECT_EQ(d[0].segments[1].c1, (Point{110, 50}));
    EXPECT_EQ(d[0].segments[1].c2, (Point{-10, 50}));
    EXPECT_EQ(d[0].segments[0].to.y, -10);
}

TEST(Type1Names, UnicodeNamesFollowTheGlyphList) {
    EXPECT_EQ(unicode_glyph_name(0x4E2D), "uni4E2D");
    EXPECT_EQ(unicode_glyph_name(0x3001), "uni3001");
    EXPECT_EQ(unicode_glyph_name(0x20000), "u20000");
    EXPECT_EQ(unicode_glyph_name(0x10FFFF), "u10FFFF");
}

// A small font: a square with a hole at code 65, an empty glyph at 66.
Font sample_font() {
    Font f;
    f.name = "QvTest";
    Glyph a;
    a.code = 65;
    a.name = "uni4E2D";
    a.width = 600;
    a.contours = {square(50, 0, 500, true), square(150, 100, 300, true)};
    orient_by_nesting(a.contours);
    Glyph b;
    b.code = 66;
    b.name = "uni4E2D.1";
    b.width = 300;
    f.glyphs = {a, b};
    return f;
}

struct PfbSegment {
    int type;
    Bytes data;
};
std::vector<PfbSegment> segments(const Bytes& file) {
    std::vector<PfbSegment> out;
    size_t at = 0;
    while (at + 2 <= file.size() && file[at] == 0x80) {
        const int type = file[at + 1];
        if (type == 3) {
            out.push_back({3, {}});
            at += 2;
            break;
        }
        if (at + 6 > file.size()) break;
        const size_t n = file[at + 2] | file[at + 3] << 8 | file[at + 4] << 16 | size_t{file[at + 5]} << 24;
        out.push_back({type, Bytes(file.begin() + long(at + 6), file.begin() + long(std::min(file.size(), at + 6 + n)))});
        at += 6 + n;
    }
    EXPECT_EQ(at, file.size()) << "bytes after the end marker";
    return out;
}

TEST(Type1File, ThreeSegmentsEncryptedPartAndTrailer) {
    const Bytes file = pfb_bytes(sample_font());
    const auto seg = segments(file);
    ASSERT_EQ(seg.size(), 4u);
    EXPECT_EQ(seg[0].type, 1);
    EXPECT_EQ(seg[1].type, 2);
    EXPECT_EQ(seg[2].type, 1);
    EXPECT_EQ(seg[3].type, 3);
    const std::string clear(seg[0].data.begin(), seg[0].data.end());
    EXPECT_EQ(clear.rfind("%!PS-AdobeFont-1.0: QvTest", 0), 0u);
    EXPECT_NE(clear.find("dup 65 /uni4E2D put\n"), std::string::npos);
    EXPECT_NE(clear.find("dup 66 /uni4E2D.1 put\n"), std::string::npos);
    EXPECT_NE(clear.find("/FontBBox {50 0 550 500}"), std::string::npos) << clear;
    EXPECT_TRUE(clear.ends_with("currentfile eexec\n"));
    std::string trailer(seg[2].data.begin(), seg[2].data.end());
    size_t zeros = 0;
    for (char ch : trailer) zeros += ch == '0';
    EXPECT_EQ(zeros, 512u);
    EXPECT_TRUE(trailer.ends_with("cleartomark\n"));

    Bytes priv = seg[1].data;
    decrypt(priv, eexec_key);
    const std::string text(priv.begin() + 4, priv.end());
    EXPECT_EQ(text.rfind("dup /Private", 0), 0u);
    EXPECT_NE(text.find("/CharStrings 3 dict"), std::string::npos);
    EXPECT_TRUE(text.ends_with("mark currentfile closefile\n"));
    // The charstring of uni4E2D, decrypted, is the writer's charstring.
    const std::string key = "/uni4E2D ";
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    const size_t rd = text.find(" RD ", at);
    const size_t length = std::stoul(text.substr(at + key.size(), rd - at - key.size()));
    Bytes cs(text.begin() + long(rd + 4), text.begin() + long(rd + 4 + length));
    decrypt(cs, charstring_key);
    EXPECT_EQ(Bytes(cs.begin() + 4, cs.end()), charstring(sample_font().glyphs[0]));
}

class ExternalType1Readers : public qvtest::TempDirTest {};

// t1disasm reads the file back into the same program; Ghostscript loads
// it and paints the glyph with its hole (ink in the frame, none inside),
// and the empty glyph paints nothing.
TEST_F(ExternalType1Readers, T1disasmAndGhostscriptReadTheFile) {
    QV_REQUIRE_PROGRAM(t1disasm, "t1disasm");
    QV_REQUIRE_PROGRAM(gs, "gs");
    const std::string path = file("qvtest.pfb");
    {
        const Bytes bytes = pfb_bytes(sample_font());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const qvtest::ToolResult d = qvtest::run_tool(t1disasm + " " + qvtest::shell_quote(path) + " 2>&1");
    ASSERT_EQ(d.status, 0) << d.output;
    EXPECT_NE(d.output.find("/uni4E2D {\n\t0 600 hsbw\n\t50 0 rmoveto\n"), std::string::npos) << d.output;
    EXPECT_NE(d.output.find("closepath"), std::string::npos);
    EXPECT_NE(d.output.find("cleartomark"), std::string::npos);

    // 1000 units to 100 pixels: the square covers pixels 5..55 across and
    // the hole 15..45.
    const std::string pbm = file("glyph.pbm");
    const std::string program = "(" + path + ") (r) file true /PFBDecode filter cvx exec /QvTest findfont 100 "
                                "scalefont setfont 0 10 moveto (AB) show showpage";
    const qvtest::ToolResult g =
        qvtest::run_tool(gs + " -q -dNOSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r72 -g100x100 -sOutputFile=" +
                         qvtest::shell_quote(pbm) + " -c " + qvtest::shell_quote(program) + " 2>&1");
    ASSERT_EQ(g.status, 0) << g.output;
    std::ifstream in(pbm, std::ios::binary);
    std::string magic;
    int w = 0, h = 0;
    in >> magic >> std::ws;
    while (in.peek() == '#') in.ignore(1 << 16, '\n');
    in >> w >> h;
    in.get();
    ASSERT_EQ(magic, "P4");
    ASSERT_EQ(w, 100);
    ASSERT_EQ(h, 100);
    std::vector<uint8_t> bits((size_t(w) + 7) / 8 * size_t(h));
    in.read(reinterpret_cast<char*>(bits.data()), static_cast<std::streamsize>(bits.size()));
    const auto black = [&](int x, int y_up) {
        const int y = h - 1 - y_up;
        return (bits[size_t(y) * ((size_t(w) + 7) / 8) + size_t(x) / 8] >> (7 - x % 8)) & 1;
    };
    EXPECT_TRUE(black(10, 30)) << "the frame";
    EXPECT_TRUE(black(50, 30));
    EXPECT_FALSE(black(30, 40)) << "the hole";
    EXPECT_FALSE(black(80, 30)) << "the empty glyph B";
}

}  // namespace
