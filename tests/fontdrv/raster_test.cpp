// Scan conversion: the raster primitives, the outline walk's bitmaps and
// the checks fontdrv_render makes before it draws.

#include <algorithm>

#include <gtest/gtest.h>

#include "fontdrv_fixture.h"

namespace qvtest {
namespace {

// The primitives drawn directly over a prepared raster.
class RasterTest : public FontDrvTest {
protected:
    void prepare(int32_t row_pixels, int32_t rows) {
        row_pixels_ = row_pixels;
        rows_ = rows;
        bitmap_ = std::make_unique<uint8_t[]>(static_cast<size_t>((row_pixels + 7) / 8) * rows);
        qv::prepare_raster(bitmap_.get(), row_pixels, rows, crossings_.get(), crossing_bytes_);
    }
    std::vector<int> crossings(int32_t row) const {
        size_t base = static_cast<size_t>(row) * qv::render_state.row_entries;
        std::vector<int> out;
        int n = qv::crossing_word(crossings_.get(), base);
        for (int i = 0; i < n; ++i) out.push_back(qv::crossing_word(crossings_.get(), base + 1 + i));
        return out;
    }
};

TEST_F(RasterTest, RowBytesAndBitRuns) {
    prepare(17, 2);
    EXPECT_EQ(qv::render_state.row_bytes, 3);

    prepare(24, 1);
    qv::set_bit_run(0, 6, 12);  // columns 6..17
    EXPECT_EQ(bitmap_[0], 0x03);
    EXPECT_EQ(bitmap_[1], 0xFF);
    EXPECT_EQ(bitmap_[2], 0xC0);

    struct Case {
        int first, count;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {0, 1, {0x80, 0x00, 0x00}},  {7, 1, {0x01, 0x00, 0x00}},  {3, 3, {0x1C, 0x00, 0x00}},
        {0, 8, {0xFF, 0x00, 0x00}},  {0, 24, {0xFF, 0xFF, 0xFF}}, {8, 16, {0x00, 0xFF, 0xFF}},
        {7, 2, {0x01, 0x80, 0x00}},  {23, 1, {0x00, 0x00, 0x01}},
    };
    for (const Case& c : cases) {
        prepare(24, 1);
        qv::set_bit_run(0, c.first, c.count);
        EXPECT_EQ(std::vector<uint8_t>(bitmap_.get(), bitmap_.get() + 3), c.bytes)
            << "run from " << c.first << " over " << c.count;
    }
    // Runs only ever add bits.
    prepare(24, 1);
    qv::set_bit_run(0, 0, 2);
    qv::set_bit_run(0, 5, 1);
    EXPECT_EQ(bitmap_[0], 0xC4);
}

TEST_F(RasterTest, TraceEdge) {
    prepare(12, 4);
    qv::trace_edge(0, 0, 10, 2);
    EXPECT_EQ(rendered(), picture(12, 4, {{0, 0, 5}, {1, 5, 10}}));
    EXPECT_EQ(crossings(0), std::vector<int>{});
    EXPECT_EQ(crossings(1), std::vector<int>{5});
    EXPECT_EQ(crossings(2), std::vector<int>{});

    // The same edge from its other end.
    prepare(12, 4);
    qv::trace_edge(10, 2, 0, 0);
    EXPECT_EQ(rendered(), picture(12, 4, {{0, 0, 5}, {1, 5, 10}}));
    EXPECT_EQ(crossings(1), std::vector<int>{5});

    // A vertical edge sets no pixels and crosses only its inner rows.
    prepare(8, 6);
    qv::trace_edge(3, 0, 3, 4);
    EXPECT_EQ(rendered(), picture(8, 6, {}));
    for (int r : {0, 4, 5}) EXPECT_EQ(crossings(r), std::vector<int>{}) << r;
    for (int r : {1, 2, 3}) EXPECT_EQ(crossings(r), std::vector<int>{3}) << r;

    // Leftward and steep edges: the column moves by exactly |dx| overall.
    prepare(12, 6);
    qv::trace_edge(9, 0, 1, 3);
    EXPECT_EQ(rendered(), picture(12, 6, {{0, 6, 9}, {1, 4, 6}, {2, 1, 4}}));
    EXPECT_EQ(crossings(1), std::vector<int>{6});
    EXPECT_EQ(crossings(2), std::vector<int>{4});
    prepare(4, 6);
    qv::trace_edge(0, 0, 1, 5);
    EXPECT_EQ(rendered(), picture(4, 6, {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 1, 1}, {4, 1, 1}}));
}

TEST_F(RasterTest, CrossingBufferShares) {
    // 100 rows of 65520 bytes: 327 words each, so 326 crossings fit.
    prepare(8, 100);
    EXPECT_EQ(qv::render_state.row_entries, 327u);
    for (int i = 0; i < 326; ++i) qv::add_crossing(7, i % 8);
    try {
        qv::add_crossing(7, 0);
        ADD_FAILURE() << "crossing 327 accepted";
    } catch (const qv::RenderFailure& f) {
        EXPECT_EQ(f.code, 64);
    }
    EXPECT_EQ(crossings(6).size(), 0u);
    EXPECT_EQ(crossings(8).size(), 0u);
}

TEST_F(FontDrvTest, CrossingBufferLimitsInRender) {
    // A single-point glyph records no crossings; a rectangle records some.
    Bytes dot = OutlineProgram(256, 256, 1).contour({{0, 0}}).end();
    Bytes box = OutlineProgram(256, 256, 1).contour({{0, 0}, {3, 0}, {3, 5}, {0, 5}}).end();
    ASSERT_EQ(open_layout(plain_font({dot, box})), 0);
    // 32761 rows leave no word per row.
    EXPECT_EQ(render(0, 8, 32761), 64);
    // 32760 rows leave one word per row: only the count, so no crossing fits.
    EXPECT_EQ(render(0, 8, 32760), 0);
    EXPECT_EQ(render(1, 256, 32760), 64);
    // 8190 rows: three crossings fit in a row, and a box needs two.
    EXPECT_EQ(render(1, 256, 8190), 0);
}

TEST_F(FontDrvTest, FillSortsCrossings) {
    qv::render_state = {};
    bitmap_ = std::make_unique<uint8_t[]>(2);
    row_pixels_ = 16;
    rows_ = 1;
    qv::prepare_raster(bitmap_.get(), 16, 1, crossings_.get(), crossing_bytes_);
    for (int c : {9, 2, 5, 14}) qv::add_crossing(0, c);
    qv::fill_rows();
    EXPECT_EQ(rendered(), picture(16, 1, {{0, 2, 5}, {0, 9, 14}}));

    qv::prepare_raster(bitmap_.get(), 16, 1, crossings_.get(), crossing_bytes_);
    for (int c : {3, 1, 7}) qv::add_crossing(0, c);
    try {
        qv::fill_rows();
        ADD_FAILURE() << "odd row filled";
    } catch (const qv::RenderFailure& f) {
        EXPECT_EQ(f.code, -1);
    }
}

TEST_F(FontDrvTest, LongCrossingListsSort) {
    // 40 pairs recorded in a scrambled order: the Shell sort must bring
    // every pair together before the fill.
    bitmap_ = std::make_unique<uint8_t[]>(32 * 1);
    row_pixels_ = 256;
    rows_ = 1;
    qv::prepare_raster(bitmap_.get(), 256, 1, crossings_.get(), crossing_bytes_);
    std::vector<int> cols;
    for (int t = 0; t < 40; ++t) {
        cols.push_back(6 * t);
        cols.push_back(6 * t + 2);
    }
    for (size_t i = 0; i < cols.size(); ++i) std::swap(cols[i], cols[(i * 37 + 11) % cols.size()]);
    for (int c : cols) qv::add_crossing(0, c);
    qv::fill_rows();
    std::vector<Span> spans;
    for (int t = 0; t < 40; ++t) spans.push_back({0, 6 * t, 6 * t + 2});
    EXPECT_EQ(rendered(), picture(256, 1, spans));
}

TEST_F(FontDrvTest, EveryListLengthSorts) {
    // Rows of 2 to 20 crossings (short lists are sorted apart from long
    // ones), each recorded in several scrambled orders, with repeated
    // columns among them.
    uint32_t seed = 7;
    for (int32_t count = 2; count <= 20; count += 2) {
        for (int trial = 0; trial < 30; ++trial) {
            std::vector<int> cols;
            for (int i = 0; i < count; ++i) cols.push_back(3 * i - (i % 2) - (trial % 3 == 0 && i % 4 == 1 ? 1 : 0));
            for (int i = count - 1; i > 0; --i) {
                seed = seed * 1103515245u + 12345u;
                std::swap(cols[i], cols[(seed >> 8) % (i + 1)]);
            }
            bitmap_ = std::make_unique<uint8_t[]>(8);
            row_pixels_ = 64;
            rows_ = 1;
            qv::prepare_raster(bitmap_.get(), 64, 1, crossings_.get(), crossing_bytes_);
            for (int c : cols) qv::add_crossing(0, c);
            qv::fill_rows();
            std::sort(cols.begin(), cols.end());
            std::vector<Span> spans;
            for (int i = 0; i < count; i += 2) spans.push_back({0, cols[i], cols[i + 1]});
            ASSERT_EQ(rendered(), picture(64, 1, spans)) << count << " crossings, trial " << trial;
        }
    }
}

struct WalkCase {
    const char* name;
    int32_t row_pixels, rows;
    std::vector<std::vector<DevicePoint>> contours;
    std::vector<Span> spans;
};

class WalkTest : public FontDrvTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(WalkTest, Bitmap) {
    const WalkCase& c = GetParam();
    OutlineProgram p = grid_program(c.row_pixels, c.rows);
    for (const auto& contour : c.contours) p.contour(contour);
    EXPECT_EQ(draw(c.row_pixels, c.rows, p.end()), picture(c.row_pixels, c.rows, c.spans));
}

std::vector<Span> block(int r0, int r1, int c0, int c1) {
    std::vector<Span> s;
    for (int r = r0; r <= r1; ++r) s.push_back({r, c0, c1});
    return s;
}
std::vector<Span> join(std::vector<Span> a, const std::vector<Span>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WalkTest,
    ::testing::Values(
        WalkCase{"Rectangle", 16, 12, {{{2, 2}, {12, 2}, {12, 9}, {2, 9}}}, block(2, 9, 2, 12)},
        WalkCase{"RectangleReversed", 16, 12, {{{2, 9}, {12, 9}, {12, 2}, {2, 2}}}, block(2, 9, 2, 12)},
        WalkCase{"RectangleOtherStart", 16, 12, {{{12, 9}, {2, 9}, {2, 2}, {12, 2}}}, block(2, 9, 2, 12)},
        WalkCase{"Triangle", 12, 8, {{{1, 1}, {10, 1}, {5, 6}}},
                 {{1, 1, 10}, {2, 2, 9}, {3, 3, 8}, {4, 3, 7}, {5, 4, 6}, {6, 5, 5}}},
        WalkCase{"SinglePoint", 8, 8, {{{3, 3}}}, {{3, 3, 3}}},
        WalkCase{"RepeatedPoint", 8, 8, {{{3, 3}, {3, 3}, {3, 3}}}, {{3, 3, 3}}},
        WalkCase{"TwoPoints", 10, 7, {{{1, 1}, {8, 5}}},
                 {{1, 1, 3}, {2, 3, 5}, {3, 5, 6}, {4, 6, 8}, {5, 7, 8}}},
        WalkCase{"SquareWithHole", 12, 12,
                 {{{1, 1}, {10, 1}, {10, 10}, {1, 10}}, {{4, 4}, {4, 7}, {7, 7}, {7, 4}}},
                 join(join(block(1, 4, 1, 10), block(7, 10, 1, 10)), {{5, 1, 4}, {5, 7, 10}, {6, 1, 4}, {6, 7, 10}})},
        WalkCase{"EmptyContoursSkipped", 8, 8, {{}, {{2, 2}, {5, 2}, {5, 5}, {2, 5}}, {}}, block(2, 5, 2, 5)}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

TEST_F(FontDrvTest, DiamondTips) {
    // The bottom tip widens only along an incoming edge from its left and
    // an outgoing edge to its right; the top tip is the start, whose
    // closing edge and first edge both widen it.
    auto clockwise = draw(16, 14, grid_program(16, 14).contour({{7, 1}, {13, 7}, {7, 12}, {1, 7}}).end());
    qv::fontdrv_close();
    auto counter = draw(16, 14, grid_program(16, 14).contour({{7, 1}, {1, 7}, {7, 12}, {13, 7}}).end());
    EXPECT_EQ(clockwise[12], ".......#........");
    EXPECT_EQ(counter[12], "......###.......");
    EXPECT_EQ(clockwise[1], "......###.......");
    EXPECT_EQ(counter[1], "......###.......");
    EXPECT_EQ(clockwise[0], std::string(16, '.'));
    EXPECT_EQ(clockwise[13], std::string(16, '.'));
    // Elsewhere the two orders trace the same edges and fill the same rows.
    for (int r = 2; r < 12; ++r) {
        EXPECT_EQ(clockwise[r], counter[r]) << r;
        std::string mirrored(clockwise[r].rbegin() + 1, clockwise[r].rend());
        EXPECT_EQ(clockwise[r].substr(0, 15), mirrored) << "row " << r << " not symmetric about column 7";
    }
    EXPECT_EQ(clockwise[7], ".#############..");
}

TEST_F(FontDrvTest, ClosingEdgeOfLengthZero) {
    // Given again as the last point, the start is reached by an edge of
    // length 0 and becomes a one-pixel stretch instead of a tip.
    auto open_form = draw(30, 30, grid_program(30, 30).contour({{29, 16}, {6, 1}, {2, 13}}).end());
    qv::fontdrv_close();
    auto closed_form = draw(30, 30, grid_program(30, 30).contour({{29, 16}, {6, 1}, {2, 13}, {29, 16}}).end());
    EXPECT_EQ(open_form[16], std::string(24, '.') + std::string(6, '#'));
    EXPECT_EQ(closed_form[16], std::string(29, '.') + "#");
    for (int r = 0; r < 30; ++r)
        if (r != 16) {
            EXPECT_EQ(open_form[r], closed_form[r]) << r;
        }
    EXPECT_EQ(open_form[1].substr(0, 10), "......###.");
    EXPECT_EQ(open_form[17], std::string(30, '.'));
}

TEST_F(FontDrvTest, WalkFailures) {
    // End of glyph right after a contour's first point, or inside it.
    Bytes after_first = OutlineProgram(256, 256, 1).point({3, 3}, true).end();
    Bytes inside = OutlineProgram(256, 256, 1).point({3, 3}, true).point({5, 5}).end();
    ASSERT_EQ(open_layout(plain_font({after_first, inside})), 0);
    EXPECT_EQ(render(0, 16, 16), 512);
    EXPECT_EQ(render(1, 16, 16), 512);
}

TEST_F(FontDrvTest, RenderChecksInOrder) {
    Bytes box = grid_program(8, 8).contour({{1, 1}, {6, 1}, {6, 6}, {1, 6}}).end();
    EXPECT_EQ(render(0, 8, 8), 8);  // no font open

    FontLayout layout = grid_font(8, 8, {box, box});
    // Glyph 2 lies beyond the glyph count although the offsets would allow a
    // read of the last offset's position.
    ASSERT_EQ(open_layout(layout), 0);
    EXPECT_EQ(render(-1, 8, 8), 16);
    EXPECT_EQ(render(2, 8, 8), 16);
    EXPECT_EQ(render(2, 0, 0), 16);  // the glyph check comes first
    EXPECT_EQ(render(0, 0, 8), 32);
    EXPECT_EQ(render(0, 8, -3), 32);
    EXPECT_EQ(render(0, 32768, 8), 32);
    EXPECT_EQ(render(0, 8, 32768, 1), 32);
    EXPECT_EQ(render(0, 8, 8), 0);
    EXPECT_EQ(render(1, 8, 8), 0);
    EXPECT_EQ(rendered(), picture(8, 8, block(1, 6, 1, 6)));

    // Too small a crossing buffer: 64 after the size checks.  48 bytes
    // give 8 rows three words each, enough for the box's two crossings.
    qv::fontdrv_close();
    set_crossing_bytes(48);
    ASSERT_EQ(open_layout(layout), 0);
    EXPECT_EQ(render(0, 8, 0), 32);
    EXPECT_EQ(render(0, 8, 25), 64);
    EXPECT_EQ(render(0, 8, 8), 0);
    EXPECT_EQ(rendered(), picture(8, 8, block(1, 6, 1, 6)));
}

TEST_F(FontDrvTest, TransposeExchangesAxes) {
    // Rows along the font's y axis give exactly the bitmap of the mirrored
    // program (x and y exchanged) drawn with rows along x.
    std::vector<DevicePoint> wedge = {{1, 1}, {18, 1}, {4, 10}, {2, 6}};
    std::vector<DevicePoint> mirrored;
    for (auto p : wedge) mirrored.push_back({p.row, p.col});
    FontLayout layout;
    layout.x_unit = 160;
    layout.y_unit = 96;
    layout.glyphs = {OutlineProgram(160, 96, 8).contour(wedge).end()};
    ASSERT_EQ(open_layout(layout), 0);
    ASSERT_EQ(render(0, 20, 12, 1), 0);
    EXPECT_EQ(row_pixels_, 12);
    EXPECT_EQ(rows_, 20);
    auto turned = rendered();
    ASSERT_EQ(render(0, 20, 12, 6), 0);  // bit 0 clear: rows along x
    auto straight = rendered();

    FontLayout other;
    other.x_unit = 96;
    other.y_unit = 160;
    other.glyphs = {OutlineProgram(96, 160, 8).contour(mirrored).end()};
    ASSERT_EQ(open_layout(other), 0);
    ASSERT_EQ(render(0, 12, 20, 0), 0);
    EXPECT_EQ(turned, rendered());
    EXPECT_EQ(straight[1][18], '#');
    EXPECT_EQ(turned[18][1], '#');
}

}  // namespace
}  // namespace qvtest
