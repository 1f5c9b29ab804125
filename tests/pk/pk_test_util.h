// Shared helpers of the PK tests: bitmaps of several kinds, a fixture that
// resets the PK state and the run settings, PK file names in a temporary
// directory, and the reference reader pktype.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app.h"
#include "fatal.h"
#include "font_writer.h"
#include "inventory.h"
#include "pk.h"
#include "pk_decode.h"
#include "run.h"
#include "state.h"
#include "tex_tools.h"

namespace pktest {

// A glyph program of a square filling the middle of the em, with a window:
// the same for every glyph number, so any glyph draws.
inline qvtest::Bytes square_program() {
    return {0, 40, 60, 1, 176, 0, 1, 0, 150, 1, 80, 0, 1, 0, 106, 254,
            0, 100, 110, 1, 56, 0, 1, 0, 50, 1, 200, 0, 1, 0, 206, 254, 255};
}

using qvtest::PkBitmap;

// Random pixels with the given chance of black.
inline PkBitmap random_bitmap(std::mt19937& rng, int32_t w, int32_t h, double black) {
    PkBitmap b(w, h);
    std::bernoulli_distribution d(black);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (d(rng)) b.set(x, y);
    return b;
}

// Random rows, each row copied a random number of times: exercises the
// repeated-row marking.
inline PkBitmap repeated_rows_bitmap(std::mt19937& rng, int32_t w, int32_t h) {
    PkBitmap b(w, h);
    std::uniform_int_distribution<int> repeat(0, 4);
    std::bernoulli_distribution solid(0.25);
    int32_t y = 0;
    while (y < h) {
        PkBitmap row = random_bitmap(rng, w, 1, 0.5);
        if (solid(rng)) {
            bool black = rng() & 1;
            for (int32_t x = 0; x < w; ++x) row.set(x, 0, black);
        }
        int copies = 1 + repeat(rng);
        for (int k = 0; k < copies && y < h; ++k, ++y)
            for (int32_t x = 0; x < w; ++x) b.set(x, y, row.get(x, 0));
    }
    return b;
}

// Something like a rendered hanzi: a frame, horizontal and vertical strokes
// of some thickness, a diagonal sweep and a dot.
inline PkBitmap glyph_like_bitmap(std::mt19937& rng, int32_t w, int32_t h) {
    PkBitmap b(w, h);
    auto box = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        for (int32_t y = std::max(0, y0); y <= std::min(h - 1, y1); ++y)
            for (int32_t x = std::max(0, x0); x <= std::min(w - 1, x1); ++x) b.set(x, y);
    };
    std::uniform_int_distribution<int32_t> px(0, w - 1), py(0, h - 1);
    int32_t t = std::max(1, w / 14);
    box(w / 8, h / 6, w - w / 8, h / 6 + t);              // top stroke
    box(w / 8, h / 6, w / 8 + t, h - h / 6);              // left stroke
    box(w - w / 8 - t, h / 6, w - w / 8, h - h / 6);      // right stroke
    box(w / 10, h / 2, w - w / 10, h / 2 + t);            // middle stroke
    box(w / 2 - t / 2, h / 10, w / 2 + t / 2, h - h / 10);  // vertical
    for (int32_t y = 0; y < h; ++y) {                     // a sweep
        int32_t x = static_cast<int32_t>(w * 0.2 + (w * 0.6) * y / std::max(1, h - 1) +
                                         4 * std::sin(y * 0.3));
        box(x, y, x + t, y);
    }
    int32_t cx = px(rng), cy = py(rng), r = std::max(1, t);
    for (int32_t y = cy - r; y <= cy + r; ++y)
        for (int32_t x = cx - r; x <= cx + r; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r && x >= 0 && y >= 0 && x < w && y < h) b.set(x, y);
    return b;
}

// Decodes the raster of the last pkbitimage call.
inline PkBitmap decode_last(int32_t n, int32_t w, int32_t h) {
    return qvtest::decode_raster(qv::work_buffer.get(), static_cast<size_t>(n), w, h, qv::pk_dyn_f(),
                                 qv::pk_black_first() != 0);
}

inline std::vector<uint8_t> last_raster(int32_t n) {
    return std::vector<uint8_t>(qv::work_buffer.get(), qv::work_buffer.get() + n);
}

// Resets the PK state, the run settings and the inventory; gives the test a
// temporary directory that is the working directory.
class PkTest : public qvtest::TempDirTest {
protected:
    void SetUp() override {
        qvtest::TempDirTest::SetUp();
        qv::reset_all();
        qv::allocate_work_buffer();
        qv::RunSettings& s = qv::run_settings;
        s.dpi_x = s.dpi_y = 600;
        s.magnification = 1000;
        s.dvi_num = 25400000;
        s.dvi_den = 473628672;
        s.quiet = true;
        qv::temp_font_size_pt = 8880 / (s.magnification * s.dpi_x * 0.001);
    }
    void TearDown() override {
        qv::reset_all();
        qvtest::TempDirTest::TearDown();
    }
    // A PK path pattern in the test directory: <dir>/<sub>/dpi<res>/tmpNNN.pk.
    void use_pk_dir(const std::string& sub = "pk") {
        qv::RunSettings& s = qv::run_settings;
        s.pk_path_head = dir().str() + "/" + sub + "/dpi";
        s.pk_res_conversion = 'd';
        s.pk_path_middle = "/";
    }
    std::string pk_file(int number, int resolution = 888) const {
        return qv::format_pk_path(resolution, number);
    }
};

// Runs pktype over a PK file; the listing goes into `listing`.
inline ::testing::AssertionResult pktype_accepts(const std::string& path, std::string* listing = nullptr) {
    auto pktype = qvtest::find_program("pktype");
    if (!pktype) return ::testing::AssertionFailure() << "pktype is not installed (texlive-binaries)";
    qvtest::ToolResult r = qvtest::run_tool(*pktype + " " + qvtest::shell_quote(path));
    if (listing) *listing = r.output;
    if (r.status != 0) return ::testing::AssertionFailure() << "pktype failed on " << path << ":\n" << r.output;
    return ::testing::AssertionSuccess();
}

// The TFM file that goes with a PK file, as tftopl reads it: the same design
// size and checksum, the same codes, each with the PK's tfm width exactly,
// and a height and depth that are the raster's rows above and below the
// reference point (within a hundredth of a pixel).
inline ::testing::AssertionResult tfm_matches_pk(const std::string& tfm_path, const std::string& pk_path) {
    if (!qvtest::find_program("tftopl")) return ::testing::AssertionFailure() << "tftopl is not installed (texlive-binaries)";
    const qvtest::TfmMetrics tfm = qvtest::read_tfm(tfm_path);
    if (!tfm.ok) return ::testing::AssertionFailure() << "tftopl does not read " << tfm_path << ":\n" << tfm.output;
    const qvtest::PkFile pk = qvtest::read_pk(pk_path);
    if (tfm.design_size != pk.design_size / 1048576.0 || tfm.checksum != pk.checksum)
        return ::testing::AssertionFailure() << tfm_path << ": design size " << tfm.design_size << " and checksum "
                                             << tfm.checksum << ", the PK file's " << pk.design_size / 1048576.0
                                             << " and " << pk.checksum;
    if (tfm.chars.size() != pk.chars.size())
        return ::testing::AssertionFailure() << tfm_path << " has " << tfm.chars.size() << " characters, "
                                             << pk_path << " " << pk.chars.size();
    // Pixels per design size along the vertical.
    const double rows_per_design_size = pk.vppp / 65536.0 * (pk.design_size / 1048576.0);
    for (const qvtest::PkChar& c : pk.chars) {
        auto it = tfm.chars.find(static_cast<int>(c.code));
        if (it == tfm.chars.end()) return ::testing::AssertionFailure() << tfm_path << " lacks code " << c.code;
        const qvtest::TfmMetrics::Char& t = it->second;
        const double above = t.height / 1048576.0 * rows_per_design_size;
        const double below = t.depth / 1048576.0 * rows_per_design_size;
        if (t.width != c.tfm || std::abs(above - c.voff) > 0.01 || std::abs(below - (c.height - c.voff)) > 0.01)
            return ::testing::AssertionFailure()
                   << tfm_path << " code " << c.code << ": width " << t.width << ", " << above << " rows up and "
                   << below << " down; the PK glyph: width " << c.tfm << ", " << c.voff << " rows up and "
                   << c.height - c.voff << " down";
    }
    return ::testing::AssertionSuccess();
}

// The line number of the fatal error that `f` raises, or -1.
template <typename F>
int fatal_line(F&& f, std::string* message = nullptr) {
    try {
        f();
    } catch (const qv::FatalError& e) {
        if (message) *message = e.message;
        return e.line;
    }
    return -1;
}

}  // namespace pktest
