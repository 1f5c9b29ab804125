// The TFM writer, judged by tftopl: fonts of a few shapes are written and
// read back, every dimension compared as the fix_word it was given; fonts
// with more different heights, depths or widths than the format holds get
// tables that still cover every character.  And where the TFM files go for
// the PK patterns the variable may give.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app.h"
#include "pk_test_util.h"
#include "run.h"
#include "state.h"
#include "tex_tools.h"
#include "tfm.h"

namespace {

constexpr int32_t fix(double design_sizes) { return static_cast<int32_t>(design_sizes * 1048576); }

class TfmWriterTest : public qvtest::TempDirTest {
protected:
    qvtest::TfmMetrics write_and_read(const qv::TfmFont& font) {
        qvtest::write_file(file("t.tfm"), qv::tfm_bytes(font));
        return qvtest::read_tfm(file("t.tfm"));
    }
};

TEST_F(TfmWriterTest, TftoplReadsEveryDimensionBack) {
    QV_REQUIRE_PROGRAM(tftopl, "tftopl");
    struct Case {
        const char* what;
        std::vector<qv::TfmChar> chars;
    };
    std::vector<qv::TfmChar> full;  // codes 0 to 255, 255 widths, 15 heights and depths
    for (int c = 0; c < 256; ++c) full.push_back({c, 1000 * std::max(c, 1), 3000 * (c % 15 + 1), -c % 15});
    const Case cases[] = {
        {"one character", {{0, 708497, 571719, 136779}}},
        {"codes with gaps, out of order", {{200, fix(0.5), fix(0.4), fix(0.1)}, {3, fix(0.25), fix(0.8), 0}, {7, 1, 2, 3}}},
        {"a character of width 0 still exists", {{5, 0, 0, 0}, {6, fix(1), 0, 0}}},
        {"negative depth, and the largest and smallest dimensions",
         {{10, fix(16) - 1, fix(16) - 1, -fix(16)}, {11, 1, -1, -fix(0.05)}}},
        {"every code, as many values as the tables hold", full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qv::TfmFont font;
        font.checksum = 0;
        font.design_size = 10u << 20;
        font.chars = c.chars;
        const qvtest::TfmMetrics m = write_and_read(font);
        ASSERT_TRUE(m.ok) << m.output;
        EXPECT_EQ(m.design_size, 10.0);
        EXPECT_EQ(m.checksum, 0);
        ASSERT_EQ(m.chars.size(), c.chars.size()) << m.output;
        for (const qv::TfmChar& ch : c.chars) {
            auto it = m.chars.find(ch.code);
            ASSERT_NE(it, m.chars.end()) << "code " << ch.code << "\n" << m.output;
            EXPECT_EQ(it->second.width, ch.width) << "code " << ch.code;
            EXPECT_EQ(it->second.height, ch.height) << "code " << ch.code;
            EXPECT_EQ(it->second.depth, ch.depth) << "code " << ch.code;
        }
    }
}

// More values than a table holds: each character gets one of the values of
// the characters at or above its own, the order of the characters is kept,
// no table outgrows the format, and no value grows by much more than an
// even division of the values would make it (twice the widest gap times
// the values per entry).  256 widths lose one: the smaller of the closest
// two.
TEST_F(TfmWriterTest, TooManyValuesAreMergedUpwards) {
    QV_REQUIRE_PROGRAM(tftopl, "tftopl");
    struct Case {
        const char* what;
        int count;
        bool many_widths, many_heights, many_depths;
    };
    const Case cases[] = {
        {"40 heights", 40, false, true, false},
        {"30 depths, some negative", 30, false, false, true},
        {"256 widths", 256, true, false, false},
        {"256 of everything", 256, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qv::TfmFont font;
        font.design_size = 10u << 20;
        // Values that grow unevenly, so that the closest neighbours are
        // found among wide gaps.
        for (int k = 0; k < c.count; ++k) {
            const int32_t grow = 1000 * k + 37 * (k * k % 11);
            font.chars.push_back({k, c.many_widths ? fix(0.2) + grow : fix(0.5), c.many_heights ? fix(0.3) + grow : fix(0.7),
                                  c.many_depths ? grow - 5000 : fix(0.1)});
        }
        const qvtest::TfmMetrics m = write_and_read(font);
        ASSERT_TRUE(m.ok) << m.output;
        ASSERT_EQ(m.chars.size(), font.chars.size());
        std::set<int64_t> widths, heights, depths;
        std::set<int64_t> given_widths, given_heights, given_depths;
        for (const qv::TfmChar& ch : font.chars) {
            given_widths.insert(ch.width);
            given_heights.insert(ch.height);
            given_depths.insert(ch.depth);
        }
        // The widest gap between neighbouring values of each kind.
        auto widest_gap = [](const std::set<int64_t>& values) {
            int64_t widest = 0;
            for (auto it = values.begin(); std::next(it) != values.end(); ++it)
                widest = std::max(widest, *std::next(it) - *it);
            return widest;
        };
        auto growth_limit = [&](const std::set<int64_t>& values, size_t entries) {
            return 2 * widest_gap(values) * static_cast<int64_t>((values.size() + entries - 1) / entries);
        };
        const int64_t height_limit = growth_limit(given_heights, qv::tfm_max_heights);
        const int64_t depth_limit = growth_limit(given_depths, qv::tfm_max_depths);
        int64_t closest_widths = INT64_MAX;
        for (auto it = given_widths.begin(); std::next(it) != given_widths.end(); ++it)
            closest_widths = std::min(closest_widths, *std::next(it) - *it);
        int changed_widths = 0;
        const qvtest::TfmMetrics::Char* before = nullptr;
        for (const qv::TfmChar& ch : font.chars) {
            const qvtest::TfmMetrics::Char& t = m.chars.at(ch.code);
            EXPECT_GE(t.width, ch.width);
            EXPECT_GE(t.height, ch.height);
            EXPECT_GE(t.depth, ch.depth);
            EXPECT_TRUE(given_widths.count(t.width) && given_heights.count(t.height) && given_depths.count(t.depth));
            if (before) {
                EXPECT_GE(t.width, before->width);
                EXPECT_GE(t.height, before->height);
                EXPECT_GE(t.depth, before->depth);
            }
            before = &t;
            EXPECT_LE(t.height - ch.height, height_limit) << "code " << ch.code;
            EXPECT_LE(t.depth - ch.depth, depth_limit) << "code " << ch.code;
            if (t.width != ch.width) {
                ++changed_widths;
                EXPECT_EQ(t.width - ch.width, closest_widths) << "code " << ch.code;
            }
            widths.insert(t.width);
            heights.insert(t.height);
            depths.insert(t.depth);
        }
        EXPECT_LE(widths.size(), qv::tfm_max_widths);
        EXPECT_LE(heights.size(), qv::tfm_max_heights);
        EXPECT_LE(depths.size(), qv::tfm_max_depths);
        // 256 widths lose one, no more.
        EXPECT_EQ(changed_widths, c.many_widths ? 1 : 0);
    }
}

// The TFM files go into the folder that holds the resolution folder of the
// PK files, the place a driver's font path names.
TEST(TfmPathTest, FolderAboveTheResolution) {
    struct Case {
        const char* pk_path;
        const char* prefix_option;
        const char* tfm_path;
    };
    const Case cases[] = {
        {"pk/dpi$d", "-ptmp", "pk/tmp000.tfm"},
        {"dpi$d", "-ptmp", "tmp000.tfm"},
        {"/texmf/fonts/pk/qvz/dpi$d/", "-pab", "/texmf/fonts/pk/qvz/ab000.tfm"},
        {"d:\\pk\\$d", "-ptmp", "d:\\pk\\tmp000.tfm"},
        {"fonts/$d/pk", "-pqv", "fonts/qv000.tfm"},
        {"$d", "-p", "000.tfm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pk_path);
        qvtest::QvEnv env(c.pk_path, "fonts");
        qv::reset_all();
        const char* argv[] = {"quorvane", "in", "out", c.prefix_option};
        qv::parse_command_line(4, argv);
        EXPECT_EQ(qv::format_tfm_path(0), c.tfm_path);
    }
}

}  // namespace
