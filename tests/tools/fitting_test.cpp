// Outlines fitted to a known pixel grid: how far edges are pulled in, what
// the font driver then draws of a stem at every phase of the grid, and the
// pixel size a resolution gives a glyph box.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "build.h"
#include "fitting.h"
#include "glyph_program.h"
#include "qvz_file.h"
#include "raster.h"
#include "run.h"

namespace qvzfont {
namespace {

Segment line(double x, double y) { return {SegmentKind::line, {}, {}, {x, y}}; }

Contour polygon(std::vector<Point> pts) {
    Contour c{pts[0], {}};
    for (size_t i = 1; i < pts.size(); ++i) c.segments.push_back(line(pts[i].x, pts[i].y));
    c.segments.push_back(line(pts[0].x, pts[0].y));
    return c;
}

std::vector<Point> points_of(const Contour& c) {
    std::vector<Point> pts{c.start};
    for (const Segment& s : c.segments) pts.push_back(s.to);
    return pts;
}

// Distance of p from the line through a and b.
double distance_to_line(Point p, Point a, Point b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    return std::fabs((p.x - a.x) * dy - (p.y - a.y) * dx) / std::hypot(dx, dy);
}

TEST(PullIn, StraightEdgesMoveByTheirPullAndSlantedOnesFurther) {
    struct Case {
        const char* name;
        std::vector<Point> shape;
        Pull pull;
        // Each edge's expected distance from its old line.
        std::vector<double> moved;
    } cases[] = {
        {"square", {{10, 10}, {20, 10}, {20, 20}, {10, 20}}, {0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}},
        {"square, the other way round", {{10, 10}, {10, 20}, {20, 20}, {20, 10}}, {0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}},
        // Edges running across (top, bottom) move by y, up and down by x.
        {"square, pulled unevenly", {{10, 10}, {20, 10}, {20, 20}, {10, 20}}, {0.5, 0.25}, {0.25, 0.5, 0.25, 0.5}},
        // 45 degrees: half a pixel times (0.71 + 0.71).
        {"diamond", {{15, 5}, {25, 15}, {15, 25}, {5, 15}}, {0.5, 0.5}, {std::sqrt(0.5), std::sqrt(0.5), std::sqrt(0.5), std::sqrt(0.5)}},
    };
    for (const Case& c : cases) {
        Outline before{polygon(c.shape)};
        Outline after = pull_in(before, c.pull);
        std::vector<Point> a = points_of(before[0]), b = points_of(after[0]);
        ASSERT_EQ(a.size(), b.size()) << c.name;
        const size_t n = c.shape.size();
        for (size_t i = 0; i < n; ++i) {
            // Edge i runs from point i to point i + 1; both moved points lie
            // on the moved edge, the given distance from the old one.
            for (size_t end : {i, (i + 1) % n})
                EXPECT_NEAR(distance_to_line(b[end], a[i], a[(i + 1) % n]), c.moved[i], 1e-9)
                    << c.name << ", edge " << i;
        }
        // Inwards: the moved points lie inside the old square or diamond.
        Point centre{15, 15};
        for (size_t i = 0; i < n; ++i)
            EXPECT_LT(std::hypot(b[i].x - centre.x, b[i].y - centre.y), std::hypot(a[i].x - centre.x, a[i].y - centre.y))
                << c.name;
    }
}

TEST(PullIn, AHoleGrowsAsTheInkAroundItShrinks) {
    // A frame: the outer contour one way round, the hole the other.
    Outline frame{polygon({{0, 0}, {30, 0}, {30, 30}, {0, 30}}), polygon({{10, 10}, {10, 20}, {20, 20}, {20, 10}})};
    Outline pulled = pull_in(frame, {0.5, 0.5});
    EXPECT_NEAR(pulled[0].start.x, 0.5, 1e-9);
    EXPECT_NEAR(pulled[0].start.y, 0.5, 1e-9);
    EXPECT_NEAR(pulled[1].start.x, 9.5, 1e-9);
    EXPECT_NEAR(pulled[1].start.y, 9.5, 1e-9);
    EXPECT_EQ(encode_glyph(pull_in(frame, {0, 0})), encode_glyph(frame));
}

// A stem from column a to column b and from row top to row bottom of a
// 42 or 83 pixel glyph box, through the fit, the encoder and the driver.
Bitmap rendered_stem(double a, double b, double top, double bottom, int pixels, Pull pull) {
    Outline box{polygon({{a, top}, {b, top}, {b, bottom}, {a, bottom}})};
    qvtest::TempDir dir;
    std::string path = dir.file("stem.qvz");
    qvtest::write_file(path, assemble_font(FileType::indexed, 0, grid_unit, grid_unit,
                                           {encode_glyph(box_to_grid(box, pixels, pull))}));
    DriverFont driver;
    driver.open(path);
    return driver.render(0, pixels, pixels);
}

// FreeType's rule: a pixel is ink when its centre lies inside.
Bitmap sampled_stem(double a, double b, double top, double bottom, int pixels) {
    Bitmap s(pixels, pixels);
    for (int r = 0; r < pixels; ++r)
        for (int c = 0; c < pixels; ++c)
            if (c + 0.5 > a && c + 0.5 < b && r + 0.5 > top && r + 0.5 < bottom) s.set(c, r);
    return s;
}

TEST(FittedStems, TheDriverInksThePixelsWhoseCentresLieInside) {
    // Edges on every eighth of a pixel, widths of one to three pixels and
    // more, but not within half a unit of the file's grid of a pixel
    // centre, where the rounding to 256 units may tip FreeType's choice
    // either way.
    const double phases[] = {0.0, 0.125, 0.25, 0.375, 0.625, 0.75, 0.875};
    const double widths[] = {1.0, 1.25, 1.875, 2.0, 2.75, 3.125};
    for (int pixels : {42, 83}) {
        auto on_centre = [&](double v) { return std::fabs(v - std::floor(v) - 0.5) <= pixels / 512.0; };
        int mismatched = 0, heavier_unpulled = 0, cases = 0;
        for (double phase : phases) {
            for (double w : widths) {
                double a = 9 + phase, top = 20 + phase;
                double b = a + w, bottom = top + 11;
                if (on_centre(a) || on_centre(b) || on_centre(top)) continue;
                Bitmap expected = sampled_stem(a, b, top, bottom, pixels);
                Bitmap fitted = rendered_stem(a, b, top, bottom, pixels, {0.5, 0.5});
                ++cases;
                if (fitted.bits != expected.bits) {
                    ++mismatched;
                    ADD_FAILURE() << pixels << " px, stem " << a << " to " << b << ": " << fitted.ink()
                                  << " pixels, FreeType " << expected.ink();
                }
                // Without the pull every stem comes out a pixel wider and taller.
                Bitmap raw = rendered_stem(a, b, top, bottom, pixels, {0, 0});
                if (raw.ink() > expected.ink()) ++heavier_unpulled;
            }
        }
        EXPECT_EQ(mismatched, 0) << pixels;
        EXPECT_EQ(heavier_unpulled, cases) << pixels;
    }
}

TEST(FittedBuilds, TheBoxSizeIsTheOneGlyphProductionGives) {
    // A 10 pt Chinese font at 300 and 600 dpi has boxes of 42 and 83
    // pixels; a face factor of 1.5 or 0.6 scales them to 125 and 50 (25 at
    // 300 dpi), rounding as glyph production does.
    struct Case {
        int dpi;
        double body, scale;
        int pixels;
    } cases[] = {
        {300, 10, 1.0, 42}, {450, 10, 1.0, 62},  {455, 10, 1.0, 63}, {600, 10, 1.0, 83},
        {888, 10, 1.0, 123}, {600, 10, 1.5, 125}, {600, 10, 0.6, 50}, {300, 10, 0.6, 25},
        {300, 8, 1.0, 33},  {300, 14.4, 1.0, 60}, {1, 10, 1.0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(box_pixels(c.dpi, c.body, c.scale), c.pixels) << c.dpi << " dpi, " << c.body << " pt, " << c.scale;
}

}  // namespace
}  // namespace qvzfont
