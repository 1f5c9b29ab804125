// The TeX sample document through quorvane, judged by dvitype.
//
// dvitype lists input and output with the position of every command.  The
// output must show every ordinary character, rule and special where the
// input has it, every Chinese character as one character of a temporary
// font at the position where its pair began, and no face-control or
// placeholder font.  The temporary font and code of each character are
// derived here from the input alone (faces followed through the ZiTi
// specials and the face-control font, distinct characters sorted by plane,
// index and font number) and compared with what the run recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dvi_trace.h"
#include "inventory.h"
#include "run.h"
#include "state.h"
#include "tex_tools.h"

namespace {

using qvtest::DvitypeEvent;

constexpr int level1_first = 1410;
constexpr int level2_first = 5170;
// The BMF header beside the sample: offsets 10 and 20 pixels, 300 lines
// tall, 300 pixels per inch; in DVI units of the usual unit.
constexpr int64_t pic_dx = 157876;
constexpr int64_t pic_dy = 5052039;

struct Variant {
    const char* name;
    std::vector<std::string> options;
    bool convert_bmf;
};

// A Chinese character of the input: where its pair began, and its key.
struct Pair {
    size_t event;  // index of the first code's event
    int font_number;
    int index;
    int plane;
};

// Follows the faces and joins the pairs of the input's events, the way a
// reader of the document's conventions sees them.
std::vector<Pair> input_pairs(const std::vector<DvitypeEvent>& events, const std::map<std::string, int>& numbers) {
    std::vector<Pair> pairs;
    int face = -5;
    std::vector<int> stack;
    int pending = -1;
    size_t pending_event = 0;
    auto upper = [](int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; };
    auto command = [&](int c) {
        c = upper(c);
        if (c == '?') {
            stack.push_back(face);
        } else if (c == '>') {
            if (!stack.empty()) {
                face = stack.back();
                stack.pop_back();
            }
        } else {
            face = c - 64;
        }
    };
    for (size_t i = 0; i < events.size(); ++i) {
        const DvitypeEvent& e = events[i];
        if (e.kind == DvitypeEvent::special) {
            size_t start = e.text.find_first_not_of(" \t\n\v\f\r");
            if (start != std::string::npos && e.text.compare(start, 5, "ZiTi=") == 0)
                command(start + 5 < e.text.size() ? static_cast<unsigned char>(e.text[start + 5]) : 0);
            continue;
        }
        if (e.kind != DvitypeEvent::character) continue;
        if (e.font == "qvdummy") {
            command(static_cast<int>(e.code));
        } else if (e.font.rfind("qvfnt", 0) == 0) {
            if (pending < 0) {
                pending = static_cast<int>(e.code);
                pending_event = i;
            } else {
                int index = (pending - 33) * 94 + (static_cast<int>(e.code) - 33);
                int plane = index < level1_first ? 1 : ((2 * face + (index >= level2_first ? 1 : 0)) & 255);
                pairs.push_back({pending_event, numbers.at(e.font), index, plane});
                pending = -1;
            }
        }
    }
    return pairs;
}

std::string temp_name(const std::string& prefix, int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", n);
    return prefix + text;
}

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class SampleTest : public qvtest::TempDirTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(SampleTest, OutputShowsTheInputWithTemporaryFonts) {
    const Variant& variant = GetParam();
    QV_REQUIRE_PROGRAM(dvitype, "dvitype");
    QV_REQUIRE_PROGRAM(pltotf, "pltotf");
    const std::string sample = qvtest::sample_dvi_path();
    ASSERT_TRUE(qvtest::file_exists(sample)) << "the build makes " << sample << " with tex";
    std::filesystem::copy_file(qvtest::test_data_dir() + "/pic.bmf", file("pic.bmf"));
    std::filesystem::copy_file(qvtest::test_data_dir() + "/pic.pcx", file("pic.pcx"));

    qvtest::QvEnv env;
    std::vector<std::string> args{sample, "out.dvi", "-f", "-y"};
    args.insert(args.end(), variant.options.begin(), variant.options.end());
    qvtest::RunResult run = qvtest::run_quorvane(args);
    ASSERT_EQ(run.status, 0) << run.err;

    // What the run recorded, before anything else resets it.
    const std::vector<qv::CharRecord> records = qv::char_records;
    const std::vector<int32_t> temp_numbers = qv::temp_font_numbers;
    const int per_font = qv::run_settings.codes_per_font;
    const int first_code = qv::run_settings.first_code;
    std::string prefix = qv::temp_font_name(0);
    prefix.resize(prefix.size() - 3);
    std::filesystem::create_directory("tfm");
    ASSERT_TRUE(qvtest::make_run_temp_tfms(file("tfm")));

    ASSERT_TRUE(qvtest::dvitype_check(sample));
    ASSERT_TRUE(qvtest::dvitype_check(file("out.dvi"), {file("tfm")}));

    // Font numbers by name, from the input's definitions.
    std::map<std::string, int> numbers;
    for (const qvtest::DviCommand& c : qvtest::decode_dvi(qvtest::read_file(sample)).commands)
        if (c.name.rfind("fnt_def", 0) == 0) numbers[c.text] = static_cast<int>(c.params[0]);

    const std::vector<DvitypeEvent> in = qvtest::dvitype_events(qvtest::run_dvitype(sample).listing);
    const std::vector<DvitypeEvent> out =
        qvtest::dvitype_events(qvtest::run_dvitype(file("out.dvi"), {file("tfm")}).listing);
    const std::vector<Pair> pairs = input_pairs(in, numbers);
    ASSERT_GE(pairs.size(), 20u);

    // The inventory: distinct (plane, index, font), in that order.
    std::set<std::tuple<int, int, int>> keys;
    for (const Pair& p : pairs) keys.insert({p.plane, p.index, p.font_number});
    std::vector<std::tuple<int, int, int>> order(keys.begin(), keys.end());
    ASSERT_EQ(records.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(records[i].plane, std::get<0>(order[i])) << i;
        EXPECT_EQ(records[i].index, std::get<1>(order[i])) << i;
        EXPECT_EQ(records[i].font_number, std::get<2>(order[i])) << i;
    }
    ASSERT_EQ(temp_numbers.size(), (order.size() + per_font - 1) / per_font);

    // The expected output events, in input order.
    std::vector<DvitypeEvent> expected;
    std::vector<int> chinese_before;  // Chinese characters earlier on the same page
    size_t next_pair = 0;
    // Counted per line: TeX sets each line between push and pop, so the
    // widths of one line's characters do not carry into the next.
    int page = 0, on_page = 0;
    int64_t line_v = 0;
    bool second_code = false;
    for (size_t i = 0; i < in.size(); ++i) {
        DvitypeEvent e = in[i];
        if (e.page != page || e.v != line_v) {
            page = e.page;
            line_v = e.v;
            on_page = 0;
        }
        if (e.kind == DvitypeEvent::character && e.font == "qvdummy") continue;
        if (e.kind == DvitypeEvent::character && e.font.rfind("qvfnt", 0) == 0) {
            if (second_code) {
                second_code = false;
                continue;
            }
            second_code = true;
            ASSERT_LT(next_pair, pairs.size());
            const Pair& p = pairs[next_pair++];
            ASSERT_EQ(p.event, i);
            size_t pos = static_cast<size_t>(
                std::find(order.begin(), order.end(), std::make_tuple(p.plane, p.index, p.font_number)) -
                order.begin());
            e.font = temp_name(prefix, static_cast<int>(pos / static_cast<size_t>(per_font)));
            e.code = static_cast<int64_t>(pos % static_cast<size_t>(per_font)) + first_code;
            e.put = in[i + 1].put;
            expected.push_back(e);
            chinese_before.push_back(on_page++);
            continue;
        }
        if (e.kind == DvitypeEvent::special) {
            size_t start = e.text.find_first_not_of(" \t\n\v\f\r");
            std::string text = start == std::string::npos ? std::string() : e.text.substr(start);
            if (text.rfind("ZiTi=", 0) == 0) continue;
            if (text.rfind("BMF=", 0) == 0) {
                if (!variant.convert_bmf) continue;
                e.h -= pic_dx;
                e.v -= pic_dy;
                e.text = "em:graph pic.pcx 2.0000in 1.0000in";
            } else {
                e.text = text;
            }
        }
        expected.push_back(e);
        chinese_before.push_back(on_page);
    }

    ASSERT_EQ(out.size(), expected.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const DvitypeEvent& got = out[i];
        const DvitypeEvent& want = expected[i];
        SCOPED_TRACE("expected " + qvtest::describe(want) + ", got " + qvtest::describe(got));
        EXPECT_EQ(got.page, want.page);
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.font, want.font);
        EXPECT_EQ(got.code, want.code);
        EXPECT_EQ(got.put, want.put);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.v, want.v);
        // A temporary font's character is as wide as the pair, up to the
        // 2^-20 truncation of its width: a few units per earlier character
        // of the line.
        EXPECT_LE(std::llabs(got.h - want.h), 3 * chinese_before[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SampleTest,
    ::testing::Values(Variant{"pictures", {"-b"}, true}, Variant{"plain", {}, false},
                      Variant{"small_fonts", {"-b", "-c5-9", "-pab"}, true},
                      Variant{"high_resolution", {"-b0", "-r600x300", "-c32-127"}, true}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

}  // namespace
