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

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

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

// The driver's rendering of an outline in pixels of a glyph box fitted to
// its grid (for the sizes in `also` too), drawn at the box's size or at
// `size`.
Bitmap rendered_fit(const Outline& box, int pixels, int baseline_row, Pull pull, StemWidths widths,
                    const std::vector<int>& also = {}, int size = 0) {
    qvtest::TempDir dir;
    std::string path = dir.file("fit.qvz");
    qvtest::write_file(path, assemble_font(FileType::indexed, 0, grid_unit, grid_unit,
                                           {encode_glyph(fit_to_grid(box, pixels, baseline_row, pull, widths, pull, also))}));
    DriverFont driver;
    driver.open(path);
    if (size == 0) size = pixels;
    return driver.render(0, size, size);
}

// The shapes the stem tests fit at every phase: a vertical stem and a
// horizontal bar, both `w` wide, apart, from (a, top) on.
struct StemAndBar {
    std::vector<Point> stem, bar;
    Outline box() const { return {polygon(stem), polygon(bar)}; }
};
StemAndBar stem_and_bar(double a, double top, double w) {
    return {{{a, top}, {a + w, top}, {a + w, top + 20}, {a, top + 20}},
            {{a + 8, top}, {a + 28, top}, {a + 28, top + w}, {a + 8, top + w}}};
}

// FreeType's monochrome rendering of polygons given in pixels of a glyph
// box (y down, the baseline on the boundary above row `baseline_row`), as
// it renders a glyph scaled to that size: every point on 64ths of a pixel
// from the glyph's origin, rounded half away from it.
Bitmap freetype_rendering(const std::vector<std::vector<Point>>& polygons, int pixels, int baseline_row) {
    auto to_64ths = [](double v) { return static_cast<FT_Pos>(v >= 0 ? std::floor(v * 64 + 0.5) : -std::floor(-v * 64 + 0.5)); };
    std::vector<FT_Vector> points;
    std::vector<short> ends;
    for (const auto& polygon : polygons) {
        for (Point p : polygon)
            points.push_back(FT_Vector{to_64ths(p.x), to_64ths(baseline_row - p.y) + 64 * (pixels - baseline_row)});
        ends.push_back(static_cast<short>(points.size() - 1));
    }
    std::vector<char> tags(points.size(), FT_CURVE_TAG_ON);
    FT_Outline outline{};
    outline.n_contours = static_cast<short>(ends.size());
    outline.n_points = static_cast<short>(points.size());
    outline.points = points.data();
    outline.tags = tags.data();
    outline.contours = ends.data();
    FT_Library library = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    Bitmap out(pixels, pixels);
    std::vector<unsigned char> buffer(static_cast<size_t>(out.row_bytes() * pixels), 0);
    FT_Bitmap target{};
    target.rows = static_cast<unsigned>(pixels);
    target.width = static_cast<unsigned>(pixels);
    target.pitch = out.row_bytes();
    target.buffer = buffer.data();
    target.pixel_mode = FT_PIXEL_MODE_MONO;
    target.num_grays = 2;
    EXPECT_EQ(FT_Outline_Get_Bitmap(library, &outline, &target), 0);
    FT_Done_FreeType(library);
    out.bits = buffer;
    return out;
}

// The columns or rows (`across`: the columns of the middle row, else the
// rows of the middle column) that a bitmap inks, as first and count.
std::pair<int, int> inked_span(const Bitmap& b, bool columns, int at) {
    int first = -1, count = 0;
    for (int i = 0; i < (columns ? b.width : b.height); ++i)
        if (columns ? b.get(i, at) : b.get(at, i)) {
            if (first < 0) first = i;
            ++count;
        }
    return {first, count};
}

TEST(FittedStems, SampledStemsAreWhatFreeTypeDrawsAtEveryPhase) {
    // Stems and bars on every sixteenth of a pixel, edges right on pixel
    // centres among them (where the pull alone may tip either way on the
    // file's grid), widths of one pixel to three and more.
    const double widths[] = {1.0, 1.25, 1.5, 1.875, 2.0, 2.75, 3.125};
    for (int pixels : {42, 63, 83, 123}) {
        const int baseline_row = pixels * 7 / 8;
        int mismatched = 0;
        for (int phase = 0; phase < 16; ++phase) {
            for (double w : widths) {
                double a = 9 + phase / 16.0, top = 14 + phase / 16.0;
                const StemAndBar shapes = stem_and_bar(a, top, w);
                Bitmap fitted = rendered_fit(shapes.box(), pixels, baseline_row, {0.5, 0.5}, StemWidths::sampled);
                Bitmap expected = freetype_rendering({shapes.stem, shapes.bar}, pixels, baseline_row);
                if (fitted.bits != expected.bits && ++mismatched <= 5)
                    ADD_FAILURE() << pixels << " px, stem from " << a << ", " << w << " wide: " << fitted.ink()
                                  << " pixels, FreeType " << expected.ink();
            }
        }
        EXPECT_EQ(mismatched, 0) << pixels;
    }
}

TEST(FittedStems, EdgesAlsoGoWhereTheLargerNeighbouringSizeWantsThem) {
    // The same stems and bars fitted for the box's size alone and for it
    // and its neighbours: at the box's size both are what FreeType draws,
    // and at 1.44 times it, rendered from the same program, the one fitted
    // for it too gives FreeType's spans far more often.
    const double widths[] = {1.0, 1.25, 1.5, 1.875, 2.0, 2.75, 3.125};
    for (int pixels : {42, 63, 83}) {
        const int baseline_row = pixels * 7 / 8;
        const std::vector<int> also{neighbour_pixels(pixels, 1.44), neighbour_pixels(pixels, 0.8)};
        std::vector<int> missed_alone(also.size(), 0), missed_joint(also.size(), 0);
        int cases = 0;
        for (int phase = 0; phase < 16; ++phase) {
            for (double w : widths) {
                double a = 9 + phase / 16.0, top = 14 + phase / 16.0;
                const StemAndBar shapes = stem_and_bar(a, top, w);
                auto render = [&](const std::vector<int>& fitted_for, int size) {
                    return rendered_fit(shapes.box(), pixels, baseline_row, {0.5, 0.5}, StemWidths::sampled,
                                        fitted_for, size);
                };
                EXPECT_EQ(render(also, pixels).bits,
                          freetype_rendering({shapes.stem, shapes.bar}, pixels, baseline_row).bits)
                    << pixels << " px, stem from " << a << ", " << w << " wide";
                ++cases;
                for (size_t k = 0; k < also.size(); ++k) {
                    // FreeType at that size: the design scaled, its
                    // baseline on a row boundary, either one around the
                    // driver's (the comparison moves whole pixels).
                    const double r = also[k] / static_cast<double>(pixels), b = baseline_row * r;
                    const int along_stem = static_cast<int>((top + 10) * r), along_bar = static_cast<int>((a + 18) * r);
                    std::vector<Bitmap> expected;
                    for (int row : {static_cast<int>(std::floor(b)), static_cast<int>(std::floor(b)) + 1}) {
                        auto scaled = [&](const std::vector<Point>& poly) {
                            std::vector<Point> out;
                            for (Point p : poly) out.push_back({p.x * r, p.y * r + (row - b)});
                            return out;
                        };
                        expected.push_back(freetype_rendering({scaled(shapes.stem), scaled(shapes.bar)}, also[k], row));
                    }
                    auto spans_agree = [&](const Bitmap& got) {
                        for (const Bitmap& e : expected)
                            if (inked_span(got, true, along_stem) == inked_span(e, true, along_stem) &&
                                inked_span(got, false, along_bar) == inked_span(e, false, along_bar))
                                return true;
                        return false;
                    };
                    if (!spans_agree(render({}, also[k]))) ++missed_alone[k];
                    if (!spans_agree(render(also, also[k]))) ++missed_joint[k];
                }
            }
        }
        // The larger size comes first and has its way where the two
        // disagree; the smaller one only takes what is left.
        EXPECT_LT(missed_joint[0] * 2, missed_alone[0])
            << pixels << " px, neighbour " << also[0] << ": " << missed_alone[0] << " of " << cases
            << " cases missed when fitted alone, " << missed_joint[0] << " fitted for it";
    }
}

TEST(FittedStems, AStemThinnerThanAPixelHasThePixelFreeTypeGivesIt) {
    // Where a thin stem covers no pixel centre FreeType's dropout control
    // still inks one pixel across it (the driver inks one anyway): the
    // fit puts the stem on that one.  Its ends, too short to count as
    // straight edges, are only pulled in, so only the middle is compared.
    for (int pixels : {42, 83}) {
        const int baseline_row = pixels * 7 / 8;
        for (int phase = 0; phase < 16; ++phase) {
            for (double w : {0.3, 0.6, 0.9}) {
                double a = 9 + phase / 16.0, top = 14 + phase / 16.0;
                const StemAndBar shapes = stem_and_bar(a, top, w);
                Bitmap fitted = rendered_fit(shapes.box(), pixels, baseline_row, {0.5, 0.5}, StemWidths::sampled);
                Bitmap expected = freetype_rendering({shapes.stem, shapes.bar}, pixels, baseline_row);
                const int along_stem = static_cast<int>(top) + 10, along_bar = static_cast<int>(a) + 18;
                EXPECT_EQ(inked_span(fitted, true, along_stem), inked_span(expected, true, along_stem))
                    << pixels << " px, stem from " << a << ", " << w << " wide";
                EXPECT_EQ(inked_span(fitted, false, along_bar), inked_span(expected, false, along_bar))
                    << pixels << " px, bar from " << top << ", " << w << " high";
                EXPECT_EQ(inked_span(expected, true, along_stem).second, 1);
            }
        }
    }
}

TEST(FittedStems, RoundedStemsHaveTheirWholePixelWidthCentredOnTheDesign) {
    const int pixels = 63;
    for (double w : {0.4, 0.8, 1.2, 1.49, 1.51, 2.3, 2.6, 3.4}) {
        for (int phase = 0; phase < 8; ++phase) {
            double a = 9 + phase / 8.0, top = 12 + phase / 8.0;
            Outline box{polygon({{a, top}, {a + w, top}, {a + w, top + 20}, {a, top + 20}}),
                        polygon({{a + 8, top}, {a + 28, top}, {a + 28, top + w}, {a + 8, top + w}})};
            Bitmap b = rendered_fit(box, pixels, 55, {0.5, 0.5}, StemWidths::rounded);
            const int count = std::max(1, static_cast<int>(std::floor(w + 0.5)));
            auto [col, cols] = inked_span(b, true, static_cast<int>(top) + 10);
            auto [row, rows] = inked_span(b, false, static_cast<int>(a) + 18);
            EXPECT_EQ(cols, count) << w << " at " << a;
            EXPECT_EQ(rows, count) << w << " at " << top;
            // The pixels' middle within half a pixel of the stem's.
            EXPECT_LE(std::fabs(col + count / 2.0 - (a + w / 2)), 0.5) << w << " at " << a;
            EXPECT_LE(std::fabs(row + count / 2.0 - (top + w / 2)), 0.5) << w << " at " << top;
        }
    }
}

TEST(FittedStems, StemsAreFacingSidesWithInkBetween) {
    struct Case {
        const char* name;
        Outline outline;
        int vertical, horizontal;  // stems found
    } cases[] = {
        // 口 as a frame: four strokes, each with its two sides.
        {"frame", {polygon({{5, 5}, {35, 5}, {35, 35}, {5, 35}}), polygon({{8, 8}, {8, 32}, {32, 32}, {32, 8}})}, 2, 2},
        // Two strokes a pixel apart: their facing sides hold no ink.
        {"strokes apart", {polygon({{5, 5}, {8, 5}, {8, 35}, {5, 35}}), polygon({{9, 5}, {12, 5}, {12, 35}, {9, 35}})}, 2, 0},
        // A slanted stroke is no stem, whatever its length.
        {"slanted", {polygon({{5, 5}, {8, 5}, {11, 35}, {8, 35}})}, 0, 0},
        // Sides further apart than a sixth of the box are a shape, not a stroke.
        {"block", {polygon({{5, 5}, {25, 5}, {25, 35}, {5, 35}})}, 0, 0},
        // A cross in one contour: the arms' sides pair up across it.
        {"cross", {polygon({{18, 5}, {21, 5}, {21, 18}, {35, 18}, {35, 21}, {21, 21}, {21, 35}, {18, 35}, {18, 21}, {5, 21}, {5, 18}, {18, 18}})}, 2, 2},
    };
    for (const Case& c : cases) {
        StemAnalysis a = find_stems(c.outline, 42);
        int vertical = 0, horizontal = 0;
        for (const Stem& s : a.stems) {
            const StraightEdge& low = a.edges[static_cast<size_t>(s.low)];
            const StraightEdge& high = a.edges[static_cast<size_t>(s.high)];
            EXPECT_EQ(low.vertical, high.vertical) << c.name;
            EXPECT_LT(low.position, high.position) << c.name;
            EXPECT_TRUE(low.ink_above && !high.ink_above) << c.name;
            ++(low.vertical ? vertical : horizontal);
        }
        EXPECT_EQ(vertical, c.vertical) << c.name;
        EXPECT_EQ(horizontal, c.horizontal) << c.name;
    }
}

TEST(FittedStems, OtherPointsMoveWithTheFittedEdgesAroundThem) {
    // A stem whose top is a roof: the roof's peak touches no straight edge
    // across x, so it keeps its place between the fitted sides, in
    // proportion.  Across y only the bottom is fitted; the roof lies
    // beyond it and moves as it did.
    const int pixels = 42;
    Outline box{polygon({{10.3, 12.0}, {12.1, 11.2}, {13.9, 12.0}, {13.9, 30.2}, {10.3, 30.2}})};
    Outline fitted = fit_to_grid(box, pixels, 36, {0, 0}, StemWidths::sampled, {0, 0});
    std::vector<Point> p = points_of(fitted[0]);
    const double s = pixels / static_cast<double>(grid_unit);
    // The sides on the first and last pixel FreeType inks: 10 and 13.
    EXPECT_EQ(static_cast<int>(std::floor(p[0].x * s)), 10);
    EXPECT_EQ(static_cast<int>(std::floor(p[2].x * s)), 13);
    EXPECT_EQ(p[0].x, p[4].x);
    EXPECT_EQ(p[2].x, p[3].x);
    EXPECT_NEAR(p[1].x, (p[0].x + p[2].x) / 2, 1e-9);
    // The bottom is fitted (row 29, the last whose centre it covers).
    EXPECT_EQ(static_cast<int>(std::floor(p[3].y * s)), 29);
    EXPECT_EQ(p[3].y, p[4].y);
    const double moved = p[3].y * s - 30.2;
    EXPECT_NE(moved, 0);
    EXPECT_NEAR(p[0].y * s, 12.0 + moved, 1e-9);
    EXPECT_NEAR(p[1].y * s, 11.2 + moved, 1e-9);
}

TEST(FittedBuilds, TheBaselineGoesOnOneOfTheRowBoundariesAroundThePlacements) {
    struct Case {
        double above;  // the baseline's depth below the top, in pixels
        int pixels, nearest, other;
    } cases[] = {{54.756, 63, 55, 54}, {36.504, 42, 37, 36}, {72.139, 83, 72, 73}, {80.0, 100, 80, 81}};
    for (const Case& c : cases) {
        Placement p;
        p.units_per_em = 1000;
        p.descent = 1000 * (1 - c.above / c.pixels);
        auto rows = baseline_rows(p, c.pixels);
        EXPECT_EQ(rows[0], c.nearest) << c.pixels;
        EXPECT_EQ(rows[1], c.other) << c.pixels;
    }
}

TEST(FittedBuilds, EveryFileOfAFaceHasItsBaselineOnTheSameRow) {
    QVZ_REQUIRE_SOURCE_FONTS();
    // The row is chosen from level 1 alone, whatever a file holds; given,
    // it is kept.
    const auto& [font, placement] = testing::placed_uming();
    Shaping fitted;
    fitted.pixels = box_pixels(455, default_body_size, 1.0);
    const int row = fitted_baseline_row(font, placement, fitted);
    auto rows = baseline_rows(placement, fitted.pixels);
    EXPECT_TRUE(row == rows[0] || row == rows[1]) << row;
    fitted.baseline_row = rows[1];
    EXPECT_EQ(fitted_baseline_row(font, placement, fitted), rows[1]);
    Shaping chosen = fitted;
    chosen.baseline_row = -1;
    std::vector<int> some{level2_first_index, level2_first_index + 7, 100};
    Shaping given = fitted;
    given.baseline_row = row;
    EXPECT_EQ(compile_glyphs(font, placement, chosen, some, nullptr, nullptr),
              compile_glyphs(font, placement, given, some, nullptr, nullptr));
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
    const auto& [font, placement] = testing::placed_uming();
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
