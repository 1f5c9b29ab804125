// Outlines fitted to a known pixel grid: how far edges are pulled in, what
// the font driver then draws of a stem at every phase of the grid, and the
// pixel size a resolution gives a glyph box.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "build.h"
#include "compiled_fonts.h"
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

TEST(FittedBuilds, TheSameSourcesGiveTheSameProgramsAndNotThePlainOnes) {
    QVZ_REQUIRE_SOURCE_FONTS();
    SourceFont font;
    font.open(QV_UMING_FONT, 0);
    Placement placement = placement_for(font, std::nullopt);
    Shaping fitted;
    fitted.pixels = box_pixels(300, default_body_size, 1.0);
    // Two rows of hanzi and the symbols' row of fullwidth digits and letters.
    for (int first : {level1_first_index, 2 * cells_per_row}) {
        auto once = compile_range(font, placement, fitted, first, 2 * cells_per_row, nullptr, nullptr);
        auto again = compile_range(font, placement, fitted, first, 2 * cells_per_row, nullptr, nullptr);
        EXPECT_EQ(once, again) << first;
        EXPECT_NE(once, compile_range(font, placement, Shaping{}, first, 2 * cells_per_row, nullptr, nullptr)) << first;
    }
}

}  // namespace
}  // namespace qvzfont

namespace qvzfont {
namespace {

Bitmap filled(int w, int h, int x0, int y0, int x1, int y1) {
    Bitmap b(w, h);
    for (int r = y0; r < y1; ++r)
        for (int c = x0; c < x1; ++c) b.set(c, r);
    return b;
}

// The agreement measure the fit chooses by: ink boxes centred on each
// other, the best of the shifts a pixel around that.  Bars longer than a
// 64-pixel word and rows with stray padding bits check the word-wise
// counting.
TEST(AlignedIou, CentredBoxesAndTheBestShiftAroundThem) {
    Bitmap stray = filled(21, 5, 2, 1, 12, 3);
    stray.bits[static_cast<size_t>(stray.row_bytes() - 1)] |= 0x07;  // bits past column 20 of row 0
    struct Case {
        const char* name;
        Bitmap a, b;
        double iou;
    } cases[] = {
        {"the same square", filled(20, 20, 4, 4, 12, 12), filled(20, 20, 4, 4, 12, 12), 1.0},
        {"the square elsewhere", filled(20, 20, 4, 4, 12, 12), filled(30, 30, 15, 9, 23, 17), 1.0},
        {"half of it", filled(20, 20, 4, 4, 12, 12), filled(20, 20, 4, 4, 12, 8), 0.5},
        {"a pixel wider", filled(20, 20, 4, 4, 12, 12), filled(20, 20, 4, 4, 13, 12), 64.0 / 72.0},
        {"both empty", Bitmap(10, 10), Bitmap(5, 5), 1.0},
        {"one empty", Bitmap(10, 10), filled(10, 10, 1, 1, 2, 2), 0.0},
        {"bars across words", filled(150, 4, 10, 1, 140, 3), filled(200, 6, 50, 2, 180, 4), 1.0},
        {"a bar a pixel short", filled(150, 4, 10, 1, 140, 3), filled(150, 4, 10, 1, 139, 3), 258.0 / 260.0},
        {"padding bits", filled(21, 5, 2, 1, 12, 3), stray, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(aligned_iou(c.a, c.b), c.iou, 1e-12) << c.name;
        EXPECT_NEAR(aligned_iou(c.b, c.a), c.iou, 1e-12) << c.name << ", the other way round";
    }
    InkBox box = ink_box(filled(150, 4, 70, 1, 140, 3));
    EXPECT_EQ(box.x0, 70);
    EXPECT_EQ(box.x1, 140);
    EXPECT_EQ(box.y0, 1);
    EXPECT_EQ(box.y1, 3);
}

}  // namespace
}  // namespace qvzfont
