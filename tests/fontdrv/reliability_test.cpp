// The font driver at its limits: the last glyph of a font that fills the
// offset array, contours on the very edges of bitmaps of every shape, the
// largest coordinate products (a unit of 65535 at an extent of 32767), and
// the sharpest curve a bitmap of 32767 columns allows.  The buffers are
// exactly as large as the driver may touch, so the sanitizer build sees
// every stray access.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fontdrv_fixture.h"

namespace qvtest {
namespace {

class FontDrvLimitsTest : public FontDrvTest {};

TEST_F(FontDrvLimitsTest, LastGlyphOfAFullFont) {
    // 3760 glyphs fill the 3761 offsets; the last glyph's end is the last
    // offset.  Type 2 has no offsets but the same limit.
    for (int type : {1, 2, 3}) {
        SCOPED_TRACE(type);
        FontLayout layout = grid_font(8, 8, {});
        layout.type = type;
        for (int g = 0; g < 3760; ++g)
            layout.glyphs.push_back(grid_program(8, 8).contour({{1, 1}, {1 + g % 6, 1}, {1 + g % 6, 6}, {1, 6}}).end());
        ASSERT_EQ(open_layout(layout), 0);
        ASSERT_EQ(render(3759, 8, 8), 0);
        // Glyph 3759 is the box over columns 1 to 1 + 3759 mod 6 = 4.
        EXPECT_EQ(rendered(), picture(8, 8, {{1, 1, 4}, {2, 1, 4}, {3, 1, 4}, {4, 1, 4}, {5, 1, 4}, {6, 1, 4}}));
        EXPECT_EQ(render(3760, 8, 8), 16);
        qv::fontdrv_close();
    }
}

TEST_F(FontDrvLimitsTest, ContoursOnTheEdgesOfEveryShape) {
    // With a unit of 100, a delta of 250 holds the coordinate at the unit,
    // which scales to the far edge (a delta of 0 from there wraps back to
    // 0): the contour runs along all four edges and the whole bitmap is
    // inked, whatever its shape.
    FontLayout layout;
    layout.x_unit = 100;
    layout.y_unit = 100;
    layout.glyphs = {{0, 0, 0, 1, 250, 0, 1, 250, 250, 1, 0, 250, 254, 255}};
    ASSERT_EQ(open_layout(layout), 0);
    struct Size {
        int32_t x_extent, y_extent, flags;
    };
    const Size sizes[] = {{1, 1, 0}, {1, 7, 0}, {7, 1, 0},  {8, 8, 0},    {9, 3, 0},     {9, 3, 1},
                          {17, 2, 1}, {2, 17, 0}, {255, 1, 0}, {32767, 1, 0}, {32767, 2, 0}, {1, 3000, 1}};
    for (const Size& z : sizes) {
        SCOPED_TRACE(std::to_string(z.x_extent) + " x " + std::to_string(z.y_extent) + " flags " +
                     std::to_string(z.flags));
        ASSERT_EQ(render(0, z.x_extent, z.y_extent, z.flags), 0);
        std::vector<std::string> rows = rendered();
        for (const std::string& row : rows) EXPECT_EQ(row, std::string(static_cast<size_t>(row_pixels_), '#'));
    }
}

TEST_F(FontDrvLimitsTest, LargestCoordinateProducts) {
    // x runs up to 65534, the largest coordinate below a unit of 65535, in
    // a run of 256 steps of 255 and one of 254: scaled to 32767 columns
    // that is the product 65534 x 32767, the largest a render forms.  The
    // point lands on the last column.
    FontLayout layout;
    layout.x_unit = 65535;
    layout.y_unit = 2;
    Bytes program = {0, 0, 0, 2};
    for (int i = 0; i < 256; ++i) program.insert(program.end(), {255, 0});
    program.insert(program.end(), {254, 0, 0, 0,  // (65534, 0), end of the run
                                   1, 0, 1,       // down to row 1
                                   1, 1, 0,       // 65534 + 1 wraps to 0: column 0
                                   254, 255});
    layout.glyphs = {program};
    ASSERT_EQ(open_layout(layout), 0);
    ASSERT_EQ(render(0, 32767, 2), 0);
    EXPECT_EQ(qv::outline.x, 0);
    std::vector<std::string> rows = rendered();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], std::string(32767, '#'));
    EXPECT_EQ(rows[1], std::string(32767, '#'));
}

TEST_F(FontDrvLimitsTest, SharpestCurveOfTheWidestBitmap) {
    // Control points 0, 32639, 0, 32639 columns on one row (unit 256 at
    // 32767 columns): a bend of 65278 pixels, flattened into 314 points.
    FontLayout layout;
    layout.glyphs = {{0, 0, 0, 3, 255, 0, 1, 0, 255, 0, 254, 255}};
    ASSERT_EQ(open_layout(layout), 0);
    ASSERT_EQ(render(0, 32767, 1), 0);
    EXPECT_EQ(qv::outline.steps, 314);
    std::vector<std::string> rows = rendered();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], std::string(32640, '#') + std::string(127, '.'));
}

}  // namespace
}  // namespace qvtest
