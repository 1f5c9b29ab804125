// The glyph program encoder: curves, delta pairs, the program bytes of
// contours, and the inset of outlines.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "glyph_program.h"
#include "qvz_reader.h"

namespace qvzfont {
namespace {

Point quadratic_at(Point p0, Point q, Point p2, double t) {
    double u = 1 - t;
    return {u * u * p0.x + 2 * u * t * q.x + t * t * p2.x, u * u * p0.y + 2 * u * t * q.y + t * t * p2.y};
}

Point cubic_at(Point p0, Point c1, Point c2, Point p3, double t) {
    double u = 1 - t;
    return {u * u * u * p0.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * p3.x,
            u * u * u * p0.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * p3.y};
}

Segment line(double x, double y) { return {SegmentKind::line, {}, {}, {x, y}}; }
Segment quad(double qx, double qy, double x, double y) { return {SegmentKind::quadratic, {qx, qy}, {}, {x, y}}; }
Segment cubic(double ax, double ay, double bx, double by, double x, double y) {
    return {SegmentKind::cubic, {ax, ay}, {bx, by}, {x, y}};
}

TEST(QuadraticToCubic, TheCubicIsTheSameCurve) {
    struct Case {
        Point p0, q, p2;
    } cases[] = {
        {{0, 0}, {30, 0}, {30, 30}},
        {{10.5, 200.25}, {-40, 17}, {255, 3}},
        {{5, 5}, {5, 5}, {5, 5}},
        {{0, 0}, {100, 100}, {200, 0}},
    };
    for (const Case& c : cases) {
        Point c1, c2;
        quadratic_to_cubic(c.p0, c.q, c.p2, c1, c2);
        for (double t = 0; t <= 1.0; t += 0.125) {
            Point a = quadratic_at(c.p0, c.q, c.p2, t), b = cubic_at(c.p0, c1, c2, c.p2, t);
            EXPECT_NEAR(a.x, b.x, 1e-9) << "t=" << t;
            EXPECT_NEAR(a.y, b.y, 1e-9) << "t=" << t;
        }
    }
    Point c1, c2;
    quadratic_to_cubic({0, 0}, {30, 0}, {30, 30}, c1, c2);
    EXPECT_DOUBLE_EQ(c1.x, 20);
    EXPECT_DOUBLE_EQ(c1.y, 0);
    EXPECT_DOUBLE_EQ(c2.x, 30);
    EXPECT_DOUBLE_EQ(c2.y, 10);
}

// The driver's rule: add the byte, subtract the unit once if the sum
// reaches it.
int apply_delta(int from, uint8_t d, int unit) {
    int v = from + d;
    return v >= unit ? v - unit : v;
}

TEST(DeltaPairs, OnTheGridOf256EveryMoveIsOneByte) {
    for (int from = 0; from < grid_unit; ++from)
        for (int to = 0; to < grid_unit; ++to) {
            ASSERT_TRUE(delta_encodable(from, to, grid_unit));
            ASSERT_EQ(apply_delta(from, delta_byte(from, to, grid_unit), grid_unit), to) << from << "->" << to;
        }
}

TEST(DeltaPairs, FinerUnitsLoseSmallBackwardMoves) {
    struct Case {
        int unit, from, to;
        bool encodable;
    } cases[] = {
        {256, 10, 9, true},    // back 1: byte 255
        {257, 10, 9, false},   // back 1 would need 256
        {257, 10, 8, true},    // back 2: byte 255
        {300, 100, 90, false}, // back 10 needs 290
        {300, 100, 55, true},  // back 45: byte 255
        {512, 0, 255, true},   // forward 255
        {512, 0, 256, false},  // forward 256
        {100, 99, 0, true},    // smaller units wrap every way
        {100, 0, 99, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(delta_encodable(c.from, c.to, c.unit), c.encodable) << c.unit << ": " << c.from << "->" << c.to;
        if (c.encodable) {
            EXPECT_EQ(apply_delta(c.from, delta_byte(c.from, c.to, c.unit), c.unit), c.to);
        }
    }
}

TEST(GlyphProgram, LinesBecomeSingleLinesOrARunAndTheClosingEdgeIsLeftOut) {
    // A rectangle: three single lines, the fourth (back to the start) is
    // drawn by the driver itself.
    Outline square{{{10, 20}, {line(100, 20), line(100, 200), line(10, 200), line(10, 20)}}};
    EXPECT_EQ(encode_glyph(square),
              (Bytes{0, 10, 20, 1, 90, 0, 1, 0, 180, 1, 166, 0, 254, 255}));
    // Five corners: four lines in a row make a run ended by the pair 0 0.
    Outline pentagon{{{10, 10}, {line(50, 10), line(60, 40), line(30, 60), line(0, 40), line(10, 10)}}};
    EXPECT_EQ(encode_glyph(pentagon),
              (Bytes{0, 10, 10, 2, 40, 0, 10, 30, 226, 20, 226, 236, 0, 0, 254, 255}));
}

TEST(GlyphProgram, QuadraticsAreWrittenAsCubicsOnTheGrid) {
    Outline o{{{10, 10}, {quad(40, 10, 40, 40), line(10, 40), line(10, 10)}}};
    // c1 = (30, 10), c2 = (40, 20), end (40, 40): each pair relative to the
    // point before it.
    EXPECT_EQ(encode_glyph(o), (Bytes{0, 10, 10, 3, 20, 0, 10, 10, 0, 20, 1, 226, 0, 254, 255}));
}

TEST(GlyphProgram, CurvesThatHardlyBendBecomeLines) {
    // Control points 0.9 and 0.6 units off the chord from (10, 10) to
    // (100, 10); then one that bends by 3 units.
    Outline o{{{10, 10}, {cubic(40, 10.9, 70, 10.6, 100, 10), cubic(100, 40, 103, 70, 100, 100), line(10, 100),
                          line(10, 10)}}};
    auto ops = [](const Bytes& p) {
        std::vector<int> v;
        for (const Command& c : parse_program(p, grid_unit, grid_unit)) v.push_back(c.op);
        return v;
    };
    EXPECT_EQ(ops(encode_glyph(o, 0)), (std::vector<int>{0, 3, 3, 1, 254, 255}));
    EXPECT_EQ(ops(encode_glyph(o, 1.0)), (std::vector<int>{0, 1, 3, 1, 254, 255}));
    EXPECT_EQ(ops(encode_glyph(o, 3.0)), (std::vector<int>{0, 1, 1, 1, 254, 255}));
}

TEST(GlyphProgram, AContourOfCurvesIntoItsStartBeginsAfterALine) {
    Outline o{{{10, 10}, {line(50, 10), cubic(60, 40, 20, 40, 10, 10)}}};
    Bytes p = encode_glyph(o);
    auto commands = parse_program(p, grid_unit, grid_unit);
    ASSERT_EQ(commands.size(), 4u);  // move, curve, close, end
    EXPECT_EQ(commands[0].op, cmd_absolute);
    EXPECT_EQ(commands[0].points[0], (std::pair<int, int>{50, 10}));
    EXPECT_EQ(commands[1].op, cmd_curve);
    EXPECT_EQ(commands[1].points.back(), (std::pair<int, int>{10, 10}));
    EXPECT_EQ(commands[2].op, cmd_end_contour);
}

TEST(GlyphProgram, PointsAreRoundedAndClampedIntoTheEmSquare) {
    Outline o{{{-20, 300}, {line(127.5, -3), line(255.7, 127.49)}}};
    auto commands = parse_program(encode_glyph(o), grid_unit, grid_unit);
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0].points[0], (std::pair<int, int>{0, 255}));
    EXPECT_EQ(commands[1].points[0], (std::pair<int, int>{128, 0}));
    EXPECT_EQ(commands[2].points[0], (std::pair<int, int>{255, 127}));
}

TEST(GlyphProgram, DegenerateSegmentsAndContoursDropOut) {
    // A zero-length line and a curve that stays on its start point vanish.
    Outline o{{{10, 10}, {line(10.2, 9.9), line(50, 10), cubic(50, 10, 50.1, 10, 50, 10), line(50, 50), line(10, 10)}}};
    EXPECT_EQ(encode_glyph(o), (Bytes{0, 10, 10, 1, 40, 0, 1, 0, 40, 254, 255}));
    // A contour smaller than a grid unit and a contour-less outline give
    // only the end of glyph.
    Outline dot{{{30.1, 30.1}, {line(30.3, 30.1), line(30.3, 30.3), line(30.1, 30.1)}}};
    EXPECT_EQ(encode_glyph(dot), empty_glyph());
    EXPECT_EQ(encode_glyph({}), (Bytes{255}));
}

TEST(GlyphProgram, ArbitraryContoursDecodeToTheirGridPoints) {
    // A long contour that jumps all over the em square, backwards and
    // forwards: every point must come back exactly.
    uint32_t seed = 12345;
    auto next = [&]() {
        seed = seed * 1103515245u + 12345u;
        return static_cast<double>((seed >> 8) % 2560) / 10.0;
    };
    Contour c{{next(), next()}, {}};
    std::vector<GridPoint> expected{to_grid(c.start)};
    for (int i = 0; i < 300; ++i) {
        Point p{next(), next()};
        if (to_grid(p) == expected.back()) continue;
        c.segments.push_back(line(p.x, p.y));
        expected.push_back(to_grid(p));
    }
    auto commands = parse_program(encode_glyph({c}), grid_unit, grid_unit);
    std::vector<GridPoint> got;
    for (const Command& cmd : commands)
        for (auto [x, y] : cmd.points) got.push_back({x, y});
    // The contour does not return to its start, so nothing was left out.
    EXPECT_EQ(got, expected);
}

TEST(Inset, EdgesMoveTowardsTheInkWhateverTheWinding) {
    Outline clockwise{{{10, 10}, {line(50, 10), line(50, 30), line(10, 30), line(10, 10)}}};
    Outline counter{{{10, 10}, {line(10, 30), line(50, 30), line(50, 10), line(10, 10)}}};
    for (const Outline& o : {clockwise, counter}) {
        Outline m = inset_outline(o, 1);
        double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
        for (const Segment& s : m[0].segments) {
            x0 = std::min(x0, s.to.x), x1 = std::max(x1, s.to.x);
            y0 = std::min(y0, s.to.y), y1 = std::max(y1, s.to.y);
        }
        EXPECT_DOUBLE_EQ(x0, 11);
        EXPECT_DOUBLE_EQ(x1, 49);
        EXPECT_DOUBLE_EQ(y0, 11);
        EXPECT_DOUBLE_EQ(y1, 29);
    }
}

TEST(Inset, HolesGrowAndSharpTipsMoveAtMostTwice) {
    // A square ring: the outer contour shrinks, the hole (wound the other
    // way) grows.
    Outline ring{{{0, 0}, {line(100, 0), line(100, 100), line(0, 100), line(0, 0)}},
                 {{40, 40}, {line(40, 60), line(60, 60), line(60, 40), line(40, 40)}}};
    Outline m = inset_outline(ring, 2);
    EXPECT_DOUBLE_EQ(m[0].start.x, 2);
    EXPECT_DOUBLE_EQ(m[0].start.y, 2);
    EXPECT_DOUBLE_EQ(m[1].start.x, 38);
    EXPECT_DOUBLE_EQ(m[1].start.y, 38);
    // A needle: its tip would move far along the bisector; it is held to
    // twice the distance.
    Outline needle{{{0, 0}, {line(100, 5), line(0, 10), line(0, 0)}}};
    Outline n = inset_outline(needle, 1);
    double moved = std::hypot(n[0].segments[0].to.x - 100, n[0].segments[0].to.y - 5);
    EXPECT_NEAR(moved, 2.0, 1e-9);
    // Nothing moves for a distance of 0.
    EXPECT_EQ(encode_glyph(inset_outline(ring, 0)), encode_glyph(ring));
}

}  // namespace
}  // namespace qvzfont
