// A fixture for the font driver tests: a private directory for font files,
// buffers of exactly the sizes the driver may touch (so that the address
// sanitizer sees every stray byte), and short ways to open a font built by
// the test-side font writer and to render or decode its glyphs.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "font_writer.h"
#include "fontdrv.h"
#include "glyph_stream.h"
#include "open_font.h"
#include "outline_decoder.h"
#include "raster_primitives.h"
#include "walk.h"
#include "run.h"

namespace qvtest {

inline std::string point_text(int32_t col, int32_t row) {
    char text[32];
    std::snprintf(text, sizeof text, "(%d,%d)", static_cast<int>(col), static_cast<int>(row));
    return text;
}

class FontDrvTest : public ::testing::Test {
protected:
    void SetUp() override {
        qv::reset_fontdrv();
        offsets_ = std::make_unique<uint32_t[]>(qv::offset_index_capacity);
        set_crossing_bytes(65520);
    }
    void TearDown() override { qv::reset_fontdrv(); }

    void set_crossing_bytes(int32_t n) {
        crossing_bytes_ = n;
        crossings_ = std::make_unique<uint8_t[]>(static_cast<size_t>(n > 0 ? n : 1));
    }

    // Writes the bytes as a font file and opens it.
    int32_t open_bytes(const Bytes& bytes, const std::string& name = "font.qvz") {
        path_ = dir_.file(name);
        write_file(path_, bytes);
        return qv::fontdrv_open(path_, crossing_bytes_, offsets_.get());
    }
    int32_t open_layout(const FontLayout& layout) { return open_bytes(build_font(layout)); }

    // Renders into a bitmap of exactly the size the render may write.
    int32_t render(int32_t glyph, int32_t x_extent, int32_t y_extent, int32_t flags = 0) {
        bool transpose = flags & 1;
        row_pixels_ = transpose ? y_extent : x_extent;
        rows_ = transpose ? x_extent : y_extent;
        size_t size = row_pixels_ > 0 && rows_ > 0 ? static_cast<size_t>((row_pixels_ + 7) / 8) * rows_ : 1;
        bitmap_ = std::make_unique<uint8_t[]>(size);
        return qv::fontdrv_render(bitmap_.get(), glyph, x_extent, y_extent, flags, crossings_.get());
    }
    std::vector<std::string> rendered() const { return bitmap_rows(bitmap_.get(), row_pixels_, rows_); }

    // A type-1 font of one small box.
    static Bytes small_font_bytes() {
        FontLayout layout;
        layout.glyphs = {OutlineProgram(256, 256, 1).contour({{1, 1}, {4, 1}, {4, 4}, {1, 4}}).end()};
        return build_font(layout);
    }
    // A type-1 font with units of 256.
    static FontLayout plain_font(std::vector<Bytes> glyphs) {
        FontLayout layout;
        layout.glyphs = std::move(glyphs);
        return layout;
    }
    // A type-1 font drawn on a grid of 8 font units per pixel
    // of a row_pixels x rows bitmap.
    static FontLayout grid_font(int32_t row_pixels, int32_t rows, std::vector<Bytes> glyphs) {
        FontLayout layout;
        layout.x_unit = static_cast<uint16_t>(row_pixels * 8);
        layout.y_unit = static_cast<uint16_t>(rows * 8);
        layout.glyphs = std::move(glyphs);
        return layout;
    }
    static OutlineProgram grid_program(int32_t row_pixels, int32_t rows) {
        return OutlineProgram(row_pixels * 8, rows * 8, 8);
    }

    // Renders a one-glyph program drawn with grid_program.
    std::vector<std::string> draw(int32_t row_pixels, int32_t rows, const Bytes& program) {
        EXPECT_EQ(open_layout(grid_font(row_pixels, rows, {program})), 0);
        EXPECT_EQ(render(0, row_pixels, rows), 0);
        return rendered();
    }

    // The events the outline decoder yields for glyph 0 of the open font:
    // "(col,row)", "end" for an end of contour, "glyph" for the end of the
    // glyph, "fail N" for a failure.  At most `limit` events.
    std::vector<std::string> events(int32_t x_extent, int32_t y_extent, bool transpose = false,
                                    size_t limit = 200) {
        std::vector<std::string> out;
        try {
            qv::start_glyph(0);
            qv::reset_glyph_decoding(0);
            int32_t row_pixels = transpose ? y_extent : x_extent;
            int32_t rows = transpose ? x_extent : y_extent;
            qv::outline_scale = qv::OutlineScale{x_extent, y_extent, transpose, row_pixels - 1, rows - 1};
            qv::outline.in_run = false;
            qv::outline.in_curve = false;
            while (out.size() < limit) {
                int e = qv::next_outline_point();
                if (e == -1) {
                    out.push_back("glyph");
                    break;
                }
                out.push_back(e == 1 ? std::string("end") : point_text(qv::outline.col, qv::outline.row));
            }
        } catch (const qv::RenderFailure& f) {
            char text[32];
            std::snprintf(text, sizeof text, "fail %d", static_cast<int>(f.code));
            out.push_back(text);
        }
        return out;
    }

    // The program bytes of glyph g of the open font, until a failure
    // (which ends the list as -code) or `limit` bytes.
    std::vector<int> program_bytes(int32_t glyph, size_t limit) {
        std::vector<int> out;
        try {
            qv::start_glyph(glyph);
            qv::reset_glyph_decoding(glyph);
            while (out.size() < limit) out.push_back(qv::next_glyph_byte());
        } catch (const qv::RenderFailure& f) {
            out.push_back(-f.code);
        }
        return out;
    }

    TempDir dir_;
    std::string path_;
    std::unique_ptr<uint32_t[]> offsets_;
    std::unique_ptr<uint8_t[]> crossings_;
    int32_t crossing_bytes_ = 0;
    std::unique_ptr<uint8_t[]> bitmap_;
    int32_t row_pixels_ = 0, rows_ = 0;
};

}  // namespace qvtest
