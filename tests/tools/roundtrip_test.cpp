// Round trips on real outlines: AR PL UMing and WenQuanYi Zen Hei compiled
// with the default options, and fitted to the resolutions of 10 pt glyphs
// of 42, 63, 83 and 123 pixels, rendered by quorvane's font driver and
// compared with FreeType's own monochrome rendering (unhinted) of the same
// characters at the same size.  The floors sit below what the compiler
// reaches on every glyph of both fonts and above what a flipped, mirrored,
// mis-scaled, unfilled, stroke-losing or unfitted result reaches.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "build.h"
#include "compiled_fonts.h"
#include "glyph_program.h"
#include "qvz_file.h"
#include "qvz_reader.h"
#include "raster.h"
#include "run.h"
#include "source_font.h"

namespace qvzfont {
namespace {

// Every 17th hanzi of both levels: 398 characters.
constexpr int sample_stride = 17;

struct Floor {
    int pixels;
    double mean;   // over the sample
    double glyph;  // for every glyph
};
// Over all 6763 hanzi the compiler reaches means of 0.85 / 0.89 (UMing)
// and 0.88 / 0.92 (Zen Hei) and worst glyphs of 0.68 / 0.81 and 0.75 /
// 0.84 at 83 / 123 pixels; the sample's worst are 0.75 / 0.83.  A build
// without the inset falls to means of 0.73 / 0.80.
constexpr Floor floors[] = {{83, 0.80, 0.60}, {123, 0.85, 0.70}};

struct Sample {
    std::string file;  // compiled file in the shared directory
    int first_index;
    int glyph;         // within the file
    char32_t ch;
};

std::vector<Sample> hanzi_sample(const std::string& stem) {
    std::vector<Sample> s;
    for (int index = level1_first_index; index <= last_char_index; index += sample_stride) {
        auto ch = gb2312_to_unicode(index);
        if (!ch) continue;
        bool level1 = index < level2_first_index;
        int first = level1 ? level1_first_index : level2_first_index;
        s.push_back({stem + (level1 ? "1" : "2") + font_extension, first, index - first, *ch});
    }
    return s;
}

struct Scores {
    double mean = 0;
    double worst = 1;
    char32_t worst_char = 0;
};

// Renders each sample glyph through the driver (after `fault`, which may
// change the bitmap) and scores it against FreeType's rendering.
Scores score(const std::vector<Sample>& sample, const char* source, int pixels, int driver_pixels,
             const std::function<Bitmap(const Bitmap&)>& fault) {
    FreeTypeGlyphs ft;
    ft.open(source, 0);
    ft.set_pixel_size(pixels);
    DriverFont driver;
    std::string open_file;
    Scores s;
    double sum = 0;
    for (const Sample& g : sample) {
        std::string path = testing::compiled_font(g.file);
        if (path != open_file) {
            driver.open(path);
            open_file = path;
        }
        Bitmap mine = fault(driver.render(g.glyph, driver_pixels, driver_pixels));
        auto reference = ft.render(g.ch);
        EXPECT_TRUE(reference.has_value());
        if (!reference) continue;
        double iou = aligned_iou(mine, reference->bitmap);
        sum += iou;
        if (iou < s.worst) {
            s.worst = iou;
            s.worst_char = g.ch;
        }
    }
    s.mean = sample.empty() ? 0 : sum / static_cast<double>(sample.size());
    return s;
}

Bitmap as_is(const Bitmap& b) { return b; }

struct Face {
    const char* source;
    const char* stem;
};
constexpr Face faces[] = {{QV_UMING_FONT, "uming"}, {QV_ZENHEI_FONT, "wqyzenh"}};

TEST(RoundTrip, DriverBitmapsAgreeWithFreeType) {
    QVZ_REQUIRE_SOURCE_FONTS();
    for (const Face& face : faces) {
        auto sample = hanzi_sample(face.stem);
        ASSERT_GT(sample.size(), 390u);
        for (const Floor& f : floors) {
            Scores s = score(sample, face.source, f.pixels, f.pixels, as_is);
            EXPECT_GE(s.mean, f.mean) << face.stem << " at " << f.pixels << " px";
            EXPECT_GE(s.worst, f.glyph) << face.stem << " at " << f.pixels << " px, worst U+" << std::hex
                                        << static_cast<unsigned>(s.worst_char);
        }
    }
}

TEST(RoundTrip, SymbolsAgreeToo) {
    QVZ_REQUIRE_SOURCE_FONTS();
    // Row 3: fullwidth digits and letters; row 1: punctuation with ink.
    std::vector<Sample> sample;
    for (int col : {16, 17, 25, 33, 39, 52, 65, 72, 90}) {
        int index = 2 * 94 + col - 1;
        sample.push_back({"umings.qvz", 0, index, *gb2312_to_unicode(index)});
    }
    for (const Floor& f : floors) {
        Scores s = score(sample, QV_UMING_FONT, f.pixels, f.pixels, as_is);
        EXPECT_GE(s.mean, f.mean) << f.pixels;
        EXPECT_GE(s.worst, f.glyph) << f.pixels << " U+" << std::hex << static_cast<unsigned>(s.worst_char);
    }
}

// Keeps only the ink pixels next to a blank one: the outline of the glyph
// without its fill.
Bitmap unfilled(const Bitmap& b) {
    Bitmap out(b.width, b.height);
    for (int r = 0; r < b.height; ++r)
        for (int c = 0; c < b.width; ++c)
            if (b.get(c, r) && (!b.get(c - 1, r) || !b.get(c + 1, r) || !b.get(c, r - 1) || !b.get(c, r + 1)))
                out.set(c, r);
    return out;
}

TEST(RoundTrip, BrokenResultsFallBelowTheFloor) {
    QVZ_REQUIRE_SOURCE_FONTS();
    auto flip = [](const Bitmap& b) { return b.flipped_vertically(); };
    auto mirror = [](const Bitmap& b) { return b.flipped_horizontally(); };
    struct Fault {
        const char* name;
        Face face;
        const Floor& floor;
        int driver_pixels;
        std::function<Bitmap(const Bitmap&)> change;
    } faults[] = {
        {"flipped upside down", faces[0], floors[0], 83, flip},
        {"flipped upside down", faces[1], floors[1], 123, flip},
        {"mirrored", faces[0], floors[0], 83, mirror},
        {"mis-scaled by 10%", faces[0], floors[1], 111, as_is},
        {"mis-scaled by 10%", faces[1], floors[0], 91, as_is},
        // Unfilled strokes only show where strokes are wider than their
        // outline: Zen Hei's at 123 pixels.
        {"unfilled", faces[1], floors[1], 123, unfilled},
    };
    for (const Fault& fault : faults) {
        Scores s = score(hanzi_sample(fault.face.stem), fault.face.source, fault.floor.pixels, fault.driver_pixels,
                         fault.change);
        EXPECT_LT(s.mean, fault.floor.mean) << fault.name << ", " << fault.face.stem;
    }
}

TEST(RoundTrip, LostStrokesFallBelowTheFloor) {
    QVZ_REQUIRE_SOURCE_FONTS();
    // The sample compiled again with the contour of most points left out
    // of every glyph.
    const auto& [font, placement] = testing::placed_uming();
    std::vector<Sample> sample;
    std::vector<Bytes> programs;
    for (const Sample& s : hanzi_sample("uming")) {
        auto outline = font.outline_of(s.ch);
        ASSERT_TRUE(outline.has_value());
        Outline placed = inset_outline(place_outline(*outline, placement), default_inset);
        if (placed.size() < 2) continue;
        auto biggest = std::max_element(placed.begin(), placed.end(), [](const Contour& a, const Contour& b) {
            return a.segments.size() < b.segments.size();
        });
        placed.erase(biggest);
        sample.push_back({"lost.qvz", 0, static_cast<int>(programs.size()), s.ch});
        programs.push_back(encode_glyph(placed, default_flatness));
    }
    qvtest::write_file(testing::compiled_font("lost.qvz"), assemble_font(FileType::coded, 0, 256, 256, programs));
    Scores s = score(sample, QV_UMING_FONT, floors[0].pixels, floors[0].pixels, as_is);
    EXPECT_LT(s.mean, floors[0].mean);
    EXPECT_LT(s.worst, floors[0].glyph);
}

// The sample compiled into one file ("fitted.qvz", glyph k the k-th
// character) with the given shaping.
std::vector<Sample> compiled_sample(const Face& face, const Shaping& shaping, const std::string& name) {
    SourceFont font;
    font.open(face.source, 0);
    std::vector<int> indices;
    std::vector<Sample> sample;
    for (const Sample& s : hanzi_sample(face.stem)) {
        sample.push_back({name, 0, static_cast<int>(indices.size()), s.ch});
        indices.push_back(s.first_index + s.glyph);
    }
    auto programs = compile_glyphs(font, placement_for(font, std::nullopt), shaping, indices, nullptr, nullptr);
    qvtest::write_file(testing::compiled_font(name), assemble_font(FileType::indexed, 0, 256, 256, programs));
    return sample;
}

// Ink of the driver's renderings against FreeType's.
double ink_ratio(const std::vector<Sample>& sample, const char* source, int pixels) {
    FreeTypeGlyphs ft;
    ft.open(source, 0);
    ft.set_pixel_size(pixels);
    DriverFont driver;
    driver.open(testing::compiled_font(sample.front().file));
    long mine = 0, theirs = 0;
    for (const Sample& g : sample) {
        mine += driver.render(g.glyph, pixels, pixels).ink();
        if (auto r = ft.render(g.ch)) theirs += r->bitmap.ink();
    }
    return theirs ? static_cast<double>(mine) / static_cast<double>(theirs) : 0;
}

struct FittedFloor {
    int dpi, pixels;
    double mean[2];  // UMing, Zen Hei
};
// Over all 6763 hanzi the fitted builds reach means of 0.81, 0.87, 0.89
// and 0.92 (UMing) and 0.90, 0.93, 0.94 and 0.96 (Zen Hei), where plain
// builds reach 0.62, 0.76, 0.85, 0.89 and 0.76, 0.86, 0.88, 0.92;
// FreeType's own hinted rendering agrees with its unhinted one at 0.79,
// 0.87, 0.86 and 0.89 (UMing).  The sample's means lie within 0.01 of the
// whole set's, the floors about 0.02 below them.
constexpr FittedFloor fitted_floors[] = {
    {300, 42, {0.785, 0.88}},
    {455, 63, {0.845, 0.905}},
    {600, 83, {0.87, 0.92}},
    {888, 123, {0.895, 0.935}},
};

TEST(RoundTrip, FittedBuildsKeepTheWeightAtTheirSizeAndLoseNothingAround) {
    QVZ_REQUIRE_SOURCE_FONTS();
    for (size_t k = 0; k < std::size(faces); ++k) {
        const Face& face = faces[k];
        auto plain = compiled_sample(face, Shaping{}, "plain.qvz");
        for (const FittedFloor& f : fitted_floors) {
            Shaping fitted;
            fitted.pixels = box_pixels(f.dpi, default_body_size, 1.0);
            ASSERT_EQ(fitted.pixels, f.pixels);
            auto sample = compiled_sample(face, fitted, "fitted.qvz");
            std::string what = std::string(face.stem) + " fitted to " + std::to_string(f.dpi) + " dpi";
            Scores s = score(sample, face.source, f.pixels, f.pixels, as_is);
            EXPECT_GE(s.mean, f.mean[k]) << what;
            // Plain builds have 11 to 45% too much ink at these sizes.
            double ink = ink_ratio(sample, face.source, f.pixels);
            EXPECT_GT(ink, 0.95) << what;
            EXPECT_LT(ink, 1.2) << what;
            // Footnotes and headings from the same files: no worse than
            // from plain ones.
            for (double factor : {0.8, 1.44}) {
                int size = static_cast<int>(std::floor(f.pixels * factor + 0.5));
                Scores mine = score(sample, face.source, size, size, as_is);
                Scores before = score(plain, face.source, size, size, as_is);
                EXPECT_GE(mine.mean, before.mean) << what << ", at " << size << " px";
            }
        }
    }
}

TEST(RoundTrip, AFitWithoutThePullFallsBelowTheFloor) {
    QVZ_REQUIRE_SOURCE_FONTS();
    // Outlines scaled to the box but not pulled in: every stem a pixel
    // heavy, as in a plain build.
    for (size_t k = 0; k < std::size(faces); ++k) {
        Shaping unpulled;
        unpulled.pixels = fitted_floors[0].pixels;
        unpulled.fit_inset = 0;
        auto sample = compiled_sample(faces[k], unpulled, "unpulled.qvz");
        Scores s = score(sample, faces[k].source, unpulled.pixels, unpulled.pixels, as_is);
        EXPECT_LT(s.mean, fitted_floors[0].mean[k]) << faces[k].stem;
    }
}

}  // namespace
}  // namespace qvzfont
