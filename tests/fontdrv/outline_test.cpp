// The outline decoder: commands, scaling, curve flattening, and points
// that a broken program puts beyond the bitmap.

#include <cstdio>

#include <gtest/gtest.h>

#include "fontdrv_fixture.h"

namespace qvtest {
namespace {

using Events = std::vector<std::string>;

TEST(CurveSteps, FollowTheBend) {
    const std::pair<int32_t, int32_t> cases[] = {{0, 1},  {1, 3},   {2, 3},   {3, 3},   {4, 4},   {8, 5},
                                                  {20, 7}, {32, 8}, {50, 10}, {100, 13}, {1000, 40}};
    for (auto [m, steps] : cases) EXPECT_EQ(qv::curve_steps(m), steps) << "M = " << m;
    // The largest bend a 32767-pixel bitmap allows still settles.
    EXPECT_EQ(qv::curve_steps(65534), 315);
}

TEST(BezierPoint, IntegerConstruction) {
    const int32_t p[4] = {0, 0, 10, 10};
    const int32_t want[] = {0, 2, 5, 9, 10};  // the exact curve would give 8 at k = 3
    for (int k = 0; k <= 4; ++k) EXPECT_EQ(qv::bezier_point(p, k, 4), want[k]) << "k = " << k;

    struct Case {
        int32_t p[4];
        int32_t n;
        std::vector<int32_t> values;
    };
    // The curve of the decoder example: both coordinates over 8 steps.
    const Case cases[] = {
        {{0, 0, 32, 32}, 8, {0, 2, 5, 10, 16, 22, 27, 31, 32}},
        {{0, 16, 16, 0}, 8, {0, 5, 9, 11, 12, 11, 9, 5, 0}},
        {{7, 7, 7, 7}, 3, {7, 7, 7, 7}},
        {{0, 10, 20, 30}, 1, {0, 30}},
        // Ties round up at every level: 21 and 11, where the line has 20 and 10.
        {{30, 20, 10, 0}, 3, {30, 21, 11, 0}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> got;
        for (int k = 0; k <= c.n; ++k) got.push_back(qv::bezier_point(c.p, k, c.n));
        EXPECT_EQ(got, c.values) << c.p[0] << " " << c.p[1] << " " << c.p[2] << " " << c.p[3];
    }
}

TEST(BezierPoint, ReciprocalDivisionAgrees) {
    // The decoder's pairwise form divides by reciprocals; it must give the
    // plain construction's values for every step count a render can reach
    // (and more), over control values up to the largest extent, including
    // the extremes, where the remainders are largest.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int32_t>((seed >> 8) % 32768);
    };
    int mismatches = 0;
    for (int32_t n : {1, 2, 3, 7, 8, 100, 314, 315, 316, 400, 511, 512, 600}) {
        for (int set = 0; set < 24 && mismatches < 10; ++set) {
            int32_t cx[4], cy[4];
            for (int i = 0; i < 4; ++i) {
                cx[i] = set < 16 ? ((set >> i) & 1) * 32767 : next();
                cy[i] = next();
            }
            qv::CurveDivider d(n);
            for (int32_t k = 0; k <= n; ++k) {
                int32_t x = -1, y = -1;
                qv::bezier_points(cx, cy, k, d, x, y);
                if (x != qv::bezier_point(cx, k, n) || y != qv::bezier_point(cy, k, n)) {
                    ++mismatches;
                    ADD_FAILURE() << "n " << n << " k " << k << " x " << cx[0] << " " << cx[1] << " " << cx[2]
                                  << " " << cx[3];
                }
            }
        }
    }
}

class OutlineTest : public FontDrvTest {
protected:
    // Decodes the program as glyph 0 of a font whose file goes on after it
    // (a second glyph follows), so running over gives 256, not 1.
    Events decode(const Bytes& program, int32_t extent = 64, bool transpose = false, uint16_t unit = 256) {
        FontLayout layout;
        layout.x_unit = layout.y_unit = unit;
        layout.glyphs = {program, Bytes(64, 0)};
        EXPECT_EQ(open_layout(layout), 0);
        return events(extent, extent, transpose);
    }
};

TEST_F(OutlineTest, PointsRunsAndEnds) {
    // 10 * 64 / 256 = 2.5 truncates to 2; 10 + 250 wraps to 4; the run's
    // pair (0, 0) ends it and 254 follows in the same call.
    Bytes program = {0, 10, 20, 1, 250, 0, 2, 3, 4, 0, 0, 254, 255};
    EXPECT_EQ(decode(program), (Events{"(2,5)", "(1,5)", "(1,6)", "end", "glyph"}));
    // A run of several points, and an empty run straight before a command.
    Bytes runs = {0, 0, 0, 2, 4, 4, 4, 4, 8, 0, 0, 0, 2, 0, 0, 1, 4, 0, 254, 255};
    EXPECT_EQ(decode(runs), (Events{"(0,0)", "(1,1)", "(2,2)", "(4,2)", "(5,2)", "end", "glyph"}));
}

TEST_F(OutlineTest, Curve) {
    Bytes program = {0, 0, 0, 3, 0, 64, 128, 0, 0, 192, 254, 255};
    Events curve = {"(0,0)", "(2,5)", "(5,9)", "(10,11)", "(16,12)", "(22,11)", "(27,9)", "(31,5)", "(32,0)",
                    "end", "glyph"};
    EXPECT_EQ(decode(program), curve);

    Events swapped;
    for (const std::string& e : curve) {
        int col = 0, row = 0;
        if (std::sscanf(e.c_str(), "(%d,%d)", &col, &row) == 2)
            swapped.push_back(point_text(row, col));
        else
            swapped.push_back(e);
    }
    EXPECT_EQ(decode(program, 64, true), swapped);

    // Evenly spaced control points on a line: one step, the end point.
    Bytes line = {0, 0, 0, 3, 40, 40, 40, 40, 40, 40, 254, 255};
    EXPECT_EQ(decode(line), (Events{"(0,0)", "(30,30)", "end", "glyph"}));
    // The curve's end point is the current point afterwards.
    Bytes after = {0, 0, 0, 3, 40, 40, 40, 40, 40, 40, 1, 4, 4, 254, 255};
    EXPECT_EQ(decode(after), (Events{"(0,0)", "(30,30)", "(31,31)", "end", "glyph"}));
}

TEST_F(OutlineTest, ScalingTruncates) {
    // Every step of 251 font units across the whole unit, for units and
    // extents from the smallest to the largest: column x * extent / unit.
    for (uint16_t unit : {1, 2, 3, 7, 255, 256, 1000, 4093, 65535}) {
        for (int32_t extent : {1, 83, 123, 4096, 32767}) {
            Bytes program = {0, 0, 0, 2};
            std::vector<int32_t> xs = {0};
            for (int32_t x = 251; x < unit && xs.size() < 300; x += 251) {
                program.insert(program.end(), {251, 0});
                xs.push_back(x);
            }
            program.insert(program.end(), {0, 0, 254, 255, 255});
            FontLayout layout;
            layout.x_unit = unit;
            layout.y_unit = 256;
            layout.glyphs = {program, Bytes(4, 0)};
            ASSERT_EQ(open_layout(layout), 0);
            Events got = events(extent, 4, false, 400);
            ASSERT_EQ(got.size(), xs.size() + 2) << unit << " " << extent;
            for (size_t i = 0; i < xs.size(); ++i) {
                int64_t col = static_cast<int64_t>(xs[i]) * extent / unit;
                EXPECT_EQ(got[i], point_text(static_cast<int32_t>(col), 0)) << unit << " " << extent << " " << xs[i];
            }
            qv::fontdrv_close();
        }
    }
}

TEST_F(OutlineTest, InvalidCommandsAndShortPrograms) {
    for (int command : {4, 7, 100, 253}) {
        EXPECT_EQ(decode({0, 0, 0, static_cast<uint8_t>(command), 255}), (Events{"(0,0)", "fail 512"}))
            << command;
        qv::fontdrv_close();
    }
    // Programs cut inside an operand, a run or a curve: the glyph's bytes
    // run out.
    EXPECT_EQ(decode({0, 10}), (Events{"fail 256"}));
    EXPECT_EQ(decode({0, 0, 0, 2, 1, 1, 2}, 256), (Events{"(0,0)", "(1,1)", "fail 256"}));
    EXPECT_EQ(decode({3, 1, 2, 3, 4}), (Events{"fail 256"}));
    // A run that never ends and a string of empty runs both stop at the
    // glyph's end.
    Bytes endless = {0, 0, 0, 2};
    for (int i = 0; i < 100; ++i) endless.insert(endless.end(), {1, 0});
    EXPECT_EQ(decode(endless, 64, false, 256).back(), "fail 256");
    Bytes empty_runs(600, 0);
    for (size_t i = 0; i < empty_runs.size(); i += 3) empty_runs[i] = 2;
    EXPECT_EQ(decode(empty_runs), (Events{"fail 256"}));
}

TEST_F(OutlineTest, PointCarriesOverToTheNextGlyph) {
    FontLayout layout;
    layout.glyphs = {{0, 40, 80, 254, 255}, {1, 8, 16, 254, 255}};
    ASSERT_EQ(open_layout(layout), 0);
    EXPECT_EQ(render(0, 64, 64), 0);
    // Glyph 1 starts from (40, 80) in font units: (48, 96) -> (12, 24).
    EXPECT_EQ(render(1, 64, 64), 0);
    EXPECT_EQ(rendered()[24][12], '#');
    EXPECT_EQ(qv::outline.x, 48);
    EXPECT_EQ(qv::outline.y, 96);
}

TEST_F(OutlineTest, PointsBeyondTheUnitStayInsideTheBitmap) {
    // With a unit of 100, the delta 250 leaves 150 after the single
    // subtraction: the point is held at the far edge.
    EXPECT_EQ(decode({0, 250, 10, 1, 250, 250, 254, 255}, 20, false, 100),
              (Events{"(19,2)", "(19,19)", "end", "glyph"}));
    qv::fontdrv_close();
    // Such points, curves through them, and a point carried over from a
    // font with a larger unit all render inside the bitmap.
    FontLayout layout;
    layout.x_unit = 60000;
    layout.y_unit = 60000;
    layout.glyphs = {{0, 200, 200, 254, 255}};
    ASSERT_EQ(open_layout(layout), 0);
    ASSERT_EQ(render(0, 32767, 3), 0);
    FontLayout small;
    small.x_unit = 3;
    small.y_unit = 2;
    small.glyphs = {{1, 0, 0, 1, 255, 255, 3, 200, 1, 255, 255, 255, 9, 254, 0, 0, 0, 1, 2, 1, 254, 255}};
    ASSERT_EQ(open_layout(small), 0);
    struct Size {
        int32_t w, h, flags;
    };
    for (Size z : {Size{5, 4, 0}, {5, 4, 1}, {1, 1, 0}, {1, 1, 1}, {32767, 1, 0}, {1, 32767, 1}, {1, 2000, 0}}) {
        EXPECT_EQ(render(0, z.w, z.h, z.flags), 0) << z.w << " x " << z.h << " flags " << z.flags;
    }
    ASSERT_EQ(render(0, 5, 4), 0);
    auto rows = rendered();
    EXPECT_EQ(rows[0][0], '#');
    EXPECT_EQ(rows[3][4], '#');
}

}  // namespace
}  // namespace qvtest
