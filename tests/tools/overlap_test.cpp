// Source fonts as the Debian packages ship them: overlapping contours
// merged so that the driver's even-odd fill shows no hole, both readings
// of a few marks, damaged and hanzi-less sources, collections, and the
// worker pool.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "build.h"
#include "collection.h"
#include "commands.h"
#include "console.h"
#include "overlap.h"
#include "pool.h"
#include "qvz_file.h"
#include "qvzfont_run.h"
#include "raster.h"
#include "run.h"
#include "source_font.h"

namespace qvzfont {
namespace {

namespace fs = std::filesystem;

const std::string zenhei = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
const std::string microhei = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
const std::string droid = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
const std::string uming = "/usr/share/fonts/truetype/arphic/uming.ttc";
const std::string sungti = "/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf";
const std::string noto_serif = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc";
const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

#define NEED_FONT(path) \
    if (!fs::exists(path)) GTEST_SKIP() << path << " is not installed (scripts/setup.sh installs it)"

int index_of(char32_t ch) { return *unicode_to_gb2312(ch); }

// A plain build's program of each character, from the merged outline or,
// as before merging, from the font's own contours.
std::vector<Bytes> programs_of(const SourceFont& font, const Placement& placement, const std::u32string& text,
                               bool merged) {
    std::vector<Bytes> programs;
    for (char32_t ch : text) {
        auto outline = merged ? font.outline_of(ch) : font.design_outline_of(ch);
        programs.push_back(outline ? encode_glyph(inset_outline(place_outline(*outline, placement), default_inset),
                                                  default_flatness)
                                   : empty_glyph());
    }
    return programs;
}

struct Agreement {
    double iou = 0;
    long missed = 0;  // pixels FreeType inks and the driver does not
    long holes = 0;   // of them, those two pixels or more inside FreeType's ink
};

// The driver's rendering of each program against FreeType's (non-zero,
// unhinted), both placed in the glyph box as glyph production places them.
std::vector<Agreement> agreement(const std::vector<Bytes>& programs, const SourceFont& font,
                                 const Placement& placement, const std::u32string& text, int pixels,
                                 const std::string& dir) {
    const std::string path = dir + "/glyphs.qvz";
    qvtest::write_file(path, assemble_font(FileType::indexed, 0, grid_unit, grid_unit, programs));
    DriverFont driver;
    driver.open(path);
    FreeTypeGlyphs reference;
    reference.open(font.path(), font.face_index());
    reference.set_pixel_size(pixels);
    std::vector<Agreement> result;
    for (size_t g = 0; g < text.size(); ++g) {
        Bitmap drawn = driver.render(static_cast<int>(g), pixels, pixels);
        Bitmap expected(pixels, pixels);
        auto rg = reference.render(text[g]);
        EXPECT_TRUE(rg.has_value());
        if (!rg) continue;
        const double top = (placement.units_per_em - placement.descent) / placement.units_per_em * pixels;
        const int row0 = static_cast<int>(top + 0.5) - rg->top;
        for (int r = 0; r < rg->bitmap.height; ++r)
            for (int c = 0; c < rg->bitmap.width; ++c)
                if (rg->bitmap.get(c, r)) expected.set(rg->left + c, row0 + r);
        Agreement a;
        long both = 0, either = 0;
        for (int r = 0; r < pixels; ++r)
            for (int c = 0; c < pixels; ++c) {
                const bool d = drawn.get(c, r), e = expected.get(c, r);
                both += d && e;
                either += d || e;
                a.missed += e && !d;
                bool inside = e;
                for (int k = -2; k <= 2 && inside; ++k)
                    for (int m = -2; m <= 2 && inside; ++m) inside = expected.get(c + k, r + m);
                a.holes += inside && !d;
            }
        a.iou = either ? static_cast<double>(both) / static_cast<double>(either) : 1.0;
        result.push_back(a);
    }
    return result;
}

// Glyphs whose strokes overlap: merged, they agree with FreeType's
// non-zero fill at a text and a heading size as well as before (the
// edges' rounding moves a little), and the holes at the joins (pixels
// inside FreeType's ink that the driver leaves white) are gone.
TEST(Overlaps, MergedGlyphsHaveNoHoles) {
    struct Case {
        const std::string* font;
        std::u32string text;
    };
    const std::vector<Case> cases = {{&zenhei, U"教物她"}, {&droid, U"四否房"}, {&microhei, U"四否房"}};
    qvtest::TempDir dir;
    for (const Case& c : cases) {
        if (!fs::exists(*c.font)) {
            ADD_FAILURE() << *c.font << " is not installed (scripts/setup.sh installs it)";
            continue;
        }
        SourceFont font;
        font.open(*c.font, 0);
        const Placement placement = placement_for(font, std::nullopt);
        for (char32_t ch : c.text) {
            bool merged = false;
            merge_overlaps(*font.design_outline_of(ch), font.units_per_em(), &merged);
            EXPECT_TRUE(merged) << *c.font << " U+" << std::hex << static_cast<unsigned>(ch);
        }
        const auto before = programs_of(font, placement, c.text, false);
        const auto after = programs_of(font, placement, c.text, true);
        for (int pixels : {83, 207}) {
            const auto old_fit = agreement(before, font, placement, c.text, pixels, dir.str());
            const auto new_fit = agreement(after, font, placement, c.text, pixels, dir.str());
            ASSERT_EQ(old_fit.size(), c.text.size());
            ASSERT_EQ(new_fit.size(), c.text.size());
            for (size_t g = 0; g < c.text.size(); ++g) {
                SCOPED_TRACE(*c.font + " glyph " + std::to_string(g) + " at " + std::to_string(pixels) + " px");
                EXPECT_GE(new_fit[g].iou, old_fit[g].iou - 0.015);
                EXPECT_GE(new_fit[g].iou, 0.85);
                EXPECT_EQ(new_fit[g].holes, 0);
                if (pixels == 207) {
                    EXPECT_GT(old_fit[g].holes, 4) << "no hole before: not a glyph with overlaps";
                }
            }
        }
    }
}

// Glyphs whose contours do not cross keep their programs byte for byte:
// every hanzi of AR PL UMing level 1 and a sample of the others.
TEST(Overlaps, GlyphsWithoutCrossingsStayAsTheyWere) {
    NEED_FONT(uming);
    SourceFont font;
    font.open(uming, 0);
    int checked = 0;
    for (int index = level1_first_index; index < level2_first_index; index += 7) {
        auto ch = gb2312_to_unicode(index);
        if (!ch) continue;
        auto design = font.design_outline_of(*ch);
        ASSERT_TRUE(design);
        bool merged = true;
        Outline out = merge_overlaps(*design, font.units_per_em(), &merged);
        EXPECT_FALSE(merged) << index;
        EXPECT_EQ(encode_glyph(out, 1.0), encode_glyph(*design, 1.0)) << index;
        ++checked;
    }
    EXPECT_GT(checked, 500);
}

// Squares of 100 units (an em of 1000), wound the way TrueType winds outer
// contours (clockwise, y up) unless `against`.
Contour square(double x, double y, double size = 100, bool against = false) {
    std::vector<Point> p = {{x, y}, {x, y + size}, {x + size, y + size}, {x + size, y}};
    if (against) std::reverse(p.begin(), p.end());
    Contour c{p[0], {}};
    for (size_t k = 1; k <= p.size(); ++k) c.segments.push_back({SegmentKind::line, {}, {}, p[k % p.size()]});
    return c;
}

double outline_area(const Outline& o) {
    double a = 0;
    for (const Contour& c : o) a += signed_area(control_polygon(c));
    return a;
}

TEST(Overlaps, WhichContoursAreMerged) {
    struct Case {
        const char* what;
        Outline outline;
        bool merged;
        size_t contours;
        double area;  // of the result, signed as the input's outer contours
    };
    const std::vector<Case> cases = {
        {"two squares that cross", {square(0, 0), square(50, 50)}, true, 1, -17500},
        {"apart", {square(0, 0), square(300, 300)}, false, 2, -20000},
        {"a hole wound as a hole", {square(0, 0, 300), square(100, 100, 100, true)}, false, 2, -80000},
        {"a hole wound the wrong way stays a hole", {square(0, 0, 300), square(100, 100)}, false, 2, -100000},
        {"a crossing pair beside a square kept as it is",
         {square(0, 0), square(50, 50), square(500, 500)},
         true,
         2,
         -27500},
        {"two bars that cross", {square(0, 40), square(40, 0)}, true, 1, -16400},
        {"a hole wound the wrong way in a stroke that crosses another stays a hole",
         {square(0, 0, 300), square(250, 250), square(100, 100, 50)},
         true,
         2,
         -95000},
        {"a hole wound as a hole in a stroke that crosses another",
         {square(0, 0, 300), square(250, 250), square(100, 100, 50, true)},
         true,
         2,
         -95000},
    };
    for (const Case& c : cases) {
        bool merged = !c.merged;
        Outline out = merge_overlaps(c.outline, 1000, &merged);
        EXPECT_EQ(merged, c.merged) << c.what;
        EXPECT_EQ(out.size(), c.contours) << c.what;
        EXPECT_NEAR(outline_area(out), c.area, 10.0) << c.what;  // the clipper's integer plane
    }
}

// The marks with two readings: each font gets the reading it has a glyph
// for, and the symbol font gets a program for it.
TEST(Readings, EachFontGetsTheReadingItHas) {
    struct Case {
        const std::string* font;
        char32_t gb2312;
        char32_t taken;
    };
    const std::vector<Case> cases = {
        {&sungti, 0x2015, 0x2014}, {&sungti, 0x30FB, 0x00B7}, {&uming, 0xFFE3, 0x203E},
        {&zenhei, 0x2015, 0x2015}, {&zenhei, 0x30FB, 0x30FB},
    };
    for (const Case& c : cases) {
        if (!fs::exists(*c.font)) {
            ADD_FAILURE() << *c.font << " is not installed";
            continue;
        }
        SourceFont font;
        font.open(*c.font, 0);
        const int index = index_of(c.gb2312);
        const std::vector<char32_t> readings = gb2312_readings(index);
        ASSERT_GE(readings.size(), 2u);
        EXPECT_EQ(readings[0], c.gb2312);
        EXPECT_EQ(font.reading_of(index), std::optional<char32_t>(c.taken)) << *c.font << " " << index;
        int empty = 0, lacking = 0;
        const auto programs = compile_glyphs(font, Placement{}, Shaping{}, {index}, &empty, &lacking);
        EXPECT_GT(programs[0].size(), 1u) << *c.font << " " << index;
        EXPECT_EQ(lacking, 0);
    }
    EXPECT_EQ(gb2312_readings(index_of(U'啊')), std::vector<char32_t>{U'啊'});
}

// A copy of a font with bytes changed at fractions of its glyf table.
std::string damaged_copy(const std::string& font, const std::string& dir, const std::vector<double>& at,
                         size_t bytes) {
    std::vector<uint8_t> data = qvtest::read_file(font);
    auto u16 = [&](size_t o) { return static_cast<size_t>(data[o] << 8 | data[o + 1]); };
    auto u32 = [&](size_t o) { return u16(o) << 16 | u16(o + 2); };
    const size_t tables = u16(4);
    size_t glyf = 0, length = 0;
    for (size_t t = 0; t < tables; ++t) {
        const size_t entry = 12 + 16 * t;
        if (std::string(data.begin() + static_cast<long>(entry), data.begin() + static_cast<long>(entry) + 4) == "glyf") {
            glyf = u32(entry + 8);
            length = u32(entry + 12);
        }
    }
    EXPECT_GT(length, 0u);
    uint32_t seed = 12345;
    for (double f : at) {
        const auto start = glyf + static_cast<size_t>(f * static_cast<double>(length));
        for (size_t k = 0; k < bytes && start + k < glyf + length; ++k) {
            seed = seed * 1103515245 + 12345;
            data[start + k] = static_cast<uint8_t>(seed >> 16);
        }
    }
    const std::string path = dir + "/damaged.ttf";
    qvtest::write_file(path, data);
    return path;
}

// Damaged sources: a few bad glyphs are told of and leave the baseline
// where the sound font has it; a font most of whose glyphs are broken is
// refused, status 1, and what the folder held stays.
TEST(Sources, DamagedFontsAreToldOfOrRefused) {
    NEED_FONT(sungti);
    qvtest::TempDir dir;
    const std::string out = dir.file("fonts");
    Result sound = run({"build", "-o", out, sungti + "=sound"});
    ASSERT_EQ(sound.status, 0) << sound.err;
    auto baseline = [](const std::string& out) {
        const size_t at = out.find("baseline ");
        return at == std::string::npos ? -1.0 : std::stod(out.substr(at + 9));
    };
    const double sound_baseline = baseline(sound.out);
    const auto table_before = qvtest::read_text(out + "/qvfonts.def");

    struct Case {
        const char* what;
        std::vector<double> at;
        size_t bytes;
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"16 bytes", {0.3}, 16, 0, "warning"},
        {"64 bytes in four places", {0.1, 0.4, 0.6, 0.9}, 64, 0, "warning"},
        {"a tenth of the glyf table overwritten", {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}, 40000, 0,
         "that FreeType cannot read"},
        {"the whole glyf table overwritten", {0.0}, size_t(1) << 30, 1, "nothing written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string font = damaged_copy(sungti, dir.str(), c.at, c.bytes);
        Result r = run({"build", "-o", out, font + "=sound"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.status == 0) {
            EXPECT_NEAR(baseline(r.out), sound_baseline, 0.02) << r.out;  // not 0.46 em or -5.8 em
        } else {
            EXPECT_EQ(qvtest::read_text(out + "/qvfonts.def"), table_before);
        }
        for (const auto& e : fs::directory_iterator(out)) EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
}

// A source without hanzi (a Latin font) or with implausible ones makes no
// face, status 1; so does a face number past any font's; a full disk
// (here a file size limit) stops the build with a message.  Each leaves
// the face set that was there as it was, and no temporary file.
TEST(Sources, FailedBuildsLeaveTheOldFaceSet) {
    NEED_FONT(sungti);
    qvtest::TempDir dir;
    const std::string out = dir.file("fonts");
    ASSERT_EQ(run({"build", "-q", "-o", out, sungti + "=gb"}).status, 0);
    auto snapshot = [&] {
        std::map<std::string, std::vector<uint8_t>> files;
        for (const auto& e : fs::directory_iterator(out))
            files[e.path().filename().string()] = qvtest::read_file(e.path().string());
        return files;
    };
    auto names = [](const std::map<std::string, std::vector<uint8_t>>& files) {
        std::string list;
        for (const auto& f : files) list += f.first + " ";
        return list;
    };
    const auto before = snapshot();
    struct Case {
        const char* what;
        std::string command;
        const char* message;
    };
    const std::string qvzfont = QV_QVZFONT_EXE;
    std::vector<Case> cases = {
        {"a full disk", "ulimit -f 1000; " + qvzfont + " build -q -o " + out + " " + sungti + "=gb", "cannot write"},
        {"a face number too large", qvzfont + " build -q -o " + out + " " + sungti + ":99999999999=gb",
         "no font file has a face 99999999999"},
    };
    const std::string tiny = std::string(QV_SOURCE_DIR) + "/fuzz/qvzfont/corpus/tiny.ttf";
    cases.push_back({"hanzi a fiftieth of the em tall", qvzfont + " build -q -o " + out + " " + tiny + "=gb",
                     "0.02 em tall (the median)"});
    if (fs::exists(dejavu))
        cases.push_back({"a Latin font", qvzfont + " build -q -o " + out + " " + dejavu + "=gb", "of the 6763 hanzi"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qvtest::ToolResult r = qvtest::run_tool(c.command + " 2>&1");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        const auto after = snapshot();
        EXPECT_EQ(names(after), names(before));
        EXPECT_TRUE(after == before);
    }
}

TEST(Collections, FacesAreListedAndTheSimplifiedOneTaken) {
    NEED_FONT(noto_serif);
    NEED_FONT(uming);
    Result r = run({"faces", noto_serif, uming});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("5 faces"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("*  2  Noto Serif CJK SC Regular; names: zh-CN"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   0  Noto Serif CJK JP Regular; names: ja"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("*  0  AR PL UMing CN"), std::string::npos) << r.out;
    EXPECT_EQ(run({"info", noto_serif}).out, run({"faces", noto_serif}).out);
    EXPECT_EQ(default_face(list_faces(noto_serif)), 2);
    EXPECT_EQ(resolve_face_index(noto_serif, 3, true), 3);
    qv::console::Capture capture;
    EXPECT_EQ(resolve_face_index(noto_serif, -1, false), 2);
    EXPECT_NE(capture.out.find("taking face 2 of 5, Noto Serif CJK SC, the Simplified Chinese one"), std::string::npos)
        << capture.out;
}

// Droid Sans Fallback lacks most symbols: the build names --symbols and a
// font that has them.
TEST(Collections, ASourceWithoutSymbolsIsToldOfSymbols) {
    NEED_FONT(droid);
    qvtest::TempDir dir;
    Result r = run({"build", "-o", dir.file("fonts"), droid});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("lacks 349 of the symbols"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("add --symbols /usr/share/fonts/"), std::string::npos) << r.err;
}

// A fitted build gives the same programs on one thread, on eight, and on
// a pool the system lets start only two threads; no scratch file stays.
TEST(Pool, FittedProgramsDoNotDependOnTheThreads) {
    NEED_FONT(zenhei);
    qvtest::TempDir tmp;
    qvtest::EnvGuard tmpdir("TMPDIR", tmp.str());
    SourceFont font;
    font.open(zenhei, 0);
    const Placement placement = placement_for(font, std::nullopt);
    Shaping shaping;
    shaping.pixels = 42;
    shaping.baseline_row = 34;
    std::vector<int> indices;
    for (char32_t ch : std::u32string(U"教物她永中国")) indices.push_back(index_of(ch));
    struct Case {
        size_t threads;
        int refuse_after;  // thread starts the system allows (-1: all)
        size_t running;
    };
    std::optional<std::vector<Bytes>> first;
    for (const Case& c : std::vector<Case>{{1, -1, 1}, {8, -1, 8}, {8, 1, 2}, {8, 0, 1}}) {
        WorkerPool::shared().refuse_thread_starts_after(c.refuse_after);
        WorkerPool::shared().set_threads(c.threads);
        qv::console::Capture capture;
        EXPECT_EQ(WorkerPool::shared().threads(), c.running) << c.threads << " " << c.refuse_after;
        auto programs = compile_glyphs(font, placement, shaping, indices, nullptr, nullptr);
        if (!first) first = programs;
        EXPECT_EQ(programs, *first) << c.threads << " threads, " << c.refuse_after;
        EXPECT_EQ(c.refuse_after >= 0, capture.err.find("cannot start another thread") != std::string::npos);
    }
    WorkerPool::shared().refuse_thread_starts_after(-1);
    WorkerPool::shared().set_threads(0);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// A contour of many coincident points: the corners are found in one walk
// (this took minutes when each point looked along the run for the next
// different one).
TEST(Pool, ContoursOfManyEqualPointsAreQuick) {
    Contour c{{10, 10}, {}};
    for (int k = 0; k < 200000; ++k) c.segments.push_back({SegmentKind::line, {}, {}, {10, 10}});
    for (Point p : {Point{100, 10}, Point{100, 100}, Point{10, 100}, Point{10, 10}})
        c.segments.push_back({SegmentKind::line, {}, {}, p});
    const Outline moved = inset_outline({c}, 2.0);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_NEAR(moved[0].segments[200000].to.x, 98, 1e-9);
    EXPECT_NEAR(moved[0].start.x, 12, 1e-9);
}

}  // namespace
}  // namespace qvzfont
