// The run-length packer: worked examples, packed numbers, bit runs, the
// buffer limits, and round trips through the test-side PK decoder.

#include <algorithm>
#include <random>

#include "pk_test_util.h"

using namespace pktest;
using qvtest::PkBitmap;

namespace {

constexpr uint32_t R(uint32_t n) { return n | qv::pk_repeat_bit; }

std::vector<uint32_t> last_runs() {
    const qv::PackState& ps = qv::pack_state;
    return std::vector<uint32_t>(ps.runs.begin(), ps.runs.begin() + ps.run_count);
}

// Writes the run list of the last pkbitimage call again with dyn_f d, as
// the packed form would be written; returns the bytes.
std::vector<uint8_t> encode_runs_with(int d) {
    qv::PackState& ps = qv::pack_state;
    ps.dyn_f = d;
    ps.out = ps.out_start = 0;
    ps.half_full = false;
    for (int32_t i = 0; i < ps.run_count; ++i) {
        uint32_t e = ps.runs[static_cast<size_t>(i)];
        if (!(e & qv::pk_repeat_bit)) {
            qv::put_packed_number(e);
        } else if ((e & ~qv::pk_repeat_bit) == 1) {
            qv::put_nybble(15);
        } else {
            qv::put_nybble(14);
            qv::put_packed_number(e & ~qv::pk_repeat_bit);
        }
    }
    if (ps.half_full) qv::put_nybble(0);
    return std::vector<uint8_t>(qv::work_buffer.get(), qv::work_buffer.get() + ps.out);
}

class PackTest : public PkTest {};

struct WorkedExample {
    const char* name;
    int32_t width, height;
    std::vector<uint8_t> rows;
    std::vector<uint32_t> runs;
    std::vector<int64_t> cost;  // all 14, or empty
    int32_t dyn_f;
    std::vector<uint8_t> raster;
    bool black_first;
};

TEST_F(PackTest, WorkedExamples) {
    const std::vector<WorkedExample> cases = {
        {"all white 10x3", 10, 3, {0, 0, 0, 0, 0, 0}, {30}, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3}, 0, {0x2D}, false},
        {"16x4 with a repeat count of 2 moved forward", 16, 4,
         {0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x00, 0x00}, {4, R(2), 8, 20}, {}, 8, {0x4E, 0x28, 0x9B}, false},
        {"8x3 where the plain form ties", 8, 3, {0x66, 0x66, 0x00}, {1, 2, 2, R(1), 2, 9}, {}, 14,
         {0x66, 0x66, 0x00}, false},
        {"8x3 with a repeat count of 1 left in place", 8, 3, {0x0F, 0x0F, 0x00}, {4, R(1), 4, 8}, {}, 8,
         {0x4F, 0x48}, false},
        {"black first", 8, 2, {0xF0, 0x00}, {4, 12}, {}, 12, {0x4C}, true},
    };
    for (const WorkedExample& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t n = qv::pkbitimage(c.rows.data(), c.width, c.height);
        EXPECT_EQ(last_runs(), c.runs);
        if (!c.cost.empty()) {
            EXPECT_EQ(std::vector<int64_t>(qv::pack_state.cost, qv::pack_state.cost + 14), c.cost);
        }
        EXPECT_EQ(qv::pk_dyn_f(), c.dyn_f);
        EXPECT_EQ(last_raster(n), c.raster);
        EXPECT_EQ(qv::pk_black_first() != 0, c.black_first);
    }
    // The figures behind the choices above.
    qv::pkbitimage(cases[1].rows.data(), 16, 4);
    for (int f = 0; f < 14; ++f) EXPECT_EQ(qv::pack_state.cost[f] == 5, f >= 8 && f <= 12) << "dyn_f " << f;
    qv::pkbitimage(cases[2].rows.data(), 8, 3);
    EXPECT_EQ(*std::min_element(qv::pack_state.cost, qv::pack_state.cost + 14), 5);
    EXPECT_EQ(std::min_element(qv::pack_state.cost, qv::pack_state.cost + 14) - qv::pack_state.cost, 9);
    qv::pkbitimage(cases[3].rows.data(), 8, 3);
    EXPECT_EQ(qv::pack_state.cost[8], 3);
}

// pktype's documentation packs character 4 of amr10 at 300 dpi (a Xi of
// 20 x 29 pixels) with dyn_f 8 into 18 bytes, packet length 0x1A.  This
// packer gets the same 18 bytes from the same bitmap, with two differences
// in what the bytes say: dyn_f 4 to 8 all need 36 nybbles and a tie goes to
// the smallest (gftopk takes the largest), and a repeat count stands before
// the last run that ends in its row (gftopk puts it after the first), so
// the counts of rows 9, 16 and 22 sit one or two runs later.
TEST_F(PackTest, PktypeWorkedExampleHasTheDocumentedLength) {
    const std::vector<uint8_t> raster = {0xD9, 0xE2, 0x97, 0x2B, 0x1E, 0x22, 0x93, 0x24, 0xE3,
                                         0x97, 0x4E, 0x22, 0x93, 0x2C, 0x5E, 0x22, 0x97, 0xD9};
    PkBitmap xi = qvtest::decode_raster(raster.data(), raster.size(), 20, 29, 8, true);
    EXPECT_EQ(xi.picture().substr(0, 4 * 21 + 21),
              "********************\n********************\n********************\n"
              "********************\n**................**\n");
    int32_t n = qv::pkbitimage(xi.data(), 20, 29);
    EXPECT_EQ(n, 18);
    EXPECT_EQ(qv::pk_dyn_f(), 4);
    EXPECT_TRUE(qv::pk_black_first());
    for (int f = 0; f < 14; ++f) EXPECT_EQ(qv::pack_state.cost[f] == 31, f >= 4 && f <= 8) << "dyn_f " << f;
    EXPECT_EQ(last_runs(), (std::vector<uint32_t>{82, R(2), 16, 2, 42, 2, 12, R(2), 2, 4, R(3), 16, 4, 2, 12,
                                                  R(2), 2, 62, 2, R(2), 16, 82}));
    const std::vector<uint8_t> ours = last_raster(n);
    EXPECT_EQ(ours, (std::vector<uint8_t>{0x9D, 0xE2, 0x5B, 0x27, 0x52, 0x57, 0xE2, 0x24, 0xE3, 0x5B, 0x42, 0x57,
                                          0xE2, 0x28, 0x92, 0xE2, 0x5B, 0x9D}));
    EXPECT_EQ(decode_last(n, 20, 29), xi);

    // As character packets: flag 0x88 for the documented raster, 0x48 for
    // this packer's, packet length 0x1A for both.  pktype reads both.
    use_pk_dir();
    qv::open_pk_file(0);
    qv::write_char_preamble(4, 20, 29, 18, 10, qv::temp_font_size_pt, 8, 1, -1, 28);
    qv::output_file.write(raster.data(), raster.size());
    qv::write_char_preamble(5, 20, 29, n, 10, qv::temp_font_size_pt, 4, 1, -1, 28);
    qv::output_file.write(ours.data(), ours.size());
    qv::close_pk_file();
    qvtest::PkFile pk = qvtest::read_pk(pk_file(0));
    ASSERT_EQ(pk.chars.size(), 2u);
    EXPECT_EQ(pk.chars[0].flag, 0x88);
    EXPECT_EQ(pk.chars[0].packet_length, 0x1A);
    EXPECT_EQ(pk.chars[1].flag, 0x48);
    EXPECT_EQ(pk.chars[1].packet_length, 0x1A);
    EXPECT_EQ(pk.chars[0].bitmap, xi);
    EXPECT_EQ(pk.chars[1].bitmap, xi);
    EXPECT_TRUE(pktype_accepts(pk_file(0)));
}

TEST_F(PackTest, PackedNumbersTakeTheDocumentedNybbles) {
    struct Case {
        int dyn_f;
        uint32_t value;
        std::vector<int> nybbles;
    };
    const std::vector<Case> cases = {
        {13, 13, {13}},        {13, 14, {0, 1, 0}},         {0, 208, {13, 15}}, {0, 209, {0, 1, 0}},
        {0, 1, {1, 0}},     {8, 8, {8}},                 {8, 9, {9, 0}},     {8, 88, {13, 15}},
        {8, 89, {0, 1, 0}},    {0, 448, {0, 0xF, 0xF}},     {0, 449, {0, 0, 1, 0, 0}},
    };
    qv::PackState& ps = qv::pack_state;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dyn_f " << c.dyn_f << ", value " << c.value);
        ps.dyn_f = c.dyn_f;
        ps.out = ps.out_start = 0;
        ps.half_full = false;
        qv::put_packed_number(c.value);
        size_t count = ps.out * 2 + (ps.half_full ? 1 : 0);
        if (ps.half_full) qv::put_nybble(0);
        std::vector<int> got = qvtest::nybbles_of(std::vector<uint8_t>(qv::work_buffer.get(), qv::work_buffer.get() + ps.out));
        got.resize(count);
        EXPECT_EQ(got, c.nybbles);
        EXPECT_EQ(qv::packed_nybbles(c.value, c.dyn_f), static_cast<int>(c.nybbles.size()));
    }
}

// Every packed number written must take as many nybbles as the cost table
// says and must read back as itself (an all-white row of that width).
TEST_F(PackTest, PackedNumbersAgreeWithTheCostTableAndTheDecoder) {
    qv::PackState& ps = qv::pack_state;
    for (int d = 0; d < 14; ++d) {
        std::vector<uint32_t> values;
        for (uint32_t v = 1; v <= 600; ++v) values.push_back(v);
        for (int k = 0; k < 6; ++k)
            for (int delta = -1; delta <= 1; ++delta)
                if (int64_t v = static_cast<int64_t>(qv::nybble_table.limit[d][k]) + delta; v > 0)
                    values.push_back(static_cast<uint32_t>(v));
        for (uint32_t v : values) {
            ps.dyn_f = d;
            ps.out = ps.out_start = 0;
            ps.half_full = false;
            qv::put_packed_number(v);
            int64_t count = static_cast<int64_t>(ps.out) * 2 + (ps.half_full ? 1 : 0);
            ASSERT_EQ(count, qv::packed_nybbles(v, d)) << "dyn_f " << d << ", value " << v;
            if (ps.half_full) qv::put_nybble(0);
            PkBitmap white;
            ASSERT_NO_THROW(white = qvtest::decode_raster(qv::work_buffer.get(), ps.out, static_cast<int32_t>(v), 1, d,
                                                          false))
                << "dyn_f " << d << ", value " << v;
            EXPECT_EQ(white, PkBitmap(static_cast<int32_t>(v), 1));
        }
    }
}

TEST_F(PackTest, BitRunsMoveAndSetBits) {
    struct Case {
        size_t p;
        int b;
        int64_t count;
        size_t new_p;
        int new_b;
        std::vector<uint8_t> bytes;  // after put_black_run on cleared bytes
    };
    const std::vector<Case> cases = {
        {0, 3, 2, 0, 5, {0x18, 0, 0, 0}},     {0, 6, 2, 1, 0, {0x03, 0, 0, 0}},
        {0, 5, 12, 2, 1, {0x07, 0xFF, 0x80, 0}}, {0, 0, 16, 2, 0, {0xFF, 0xFF, 0, 0}},
        {1, 0, 3, 1, 3, {0, 0xE0, 0, 0}},     {0, 7, 9, 2, 0, {0x01, 0xFF, 0, 0}},
        {0, 2, 22, 3, 0, {0x3F, 0xFF, 0xFF, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "p " << c.p << ", bit " << c.b << ", count " << c.count);
        std::vector<uint8_t> bytes(4, 0);
        size_t p = c.p;
        int b = c.b;
        qv::put_black_run(bytes.data(), p, b, c.count);
        EXPECT_EQ(p, c.new_p);
        EXPECT_EQ(b, c.new_b);
        EXPECT_EQ(bytes, c.bytes);
        p = c.p;
        b = c.b;
        qv::skip_white_run(p, b, c.count);
        EXPECT_EQ(p, c.new_p);
        EXPECT_EQ(b, c.new_b);
    }
}

TEST_F(PackTest, PlainFormRunsRowsTogetherWithoutPadding) {
    PkBitmap b = qvtest::bitmap_from_picture({"*.*.*.*.*.", ".*.*.*.*.*", "*.*.*.*.*."});
    int32_t n = qv::pkbitimage(b.data(), 10, 3);
    EXPECT_EQ(qv::pk_dyn_f(), 14);
    EXPECT_EQ(last_raster(n), (std::vector<uint8_t>{0xAA, 0x95, 0x5A, 0xA8}));
    EXPECT_TRUE(qv::pk_black_first());
    // A width that is a multiple of 8 copies the rows as they are.
    std::mt19937 rng(7);
    PkBitmap noise = random_bitmap(rng, 24, 9, 0.5);
    n = qv::pkbitimage(noise.data(), 24, 9);
    EXPECT_EQ(qv::pk_dyn_f(), 14);
    EXPECT_EQ(last_raster(n), noise.bytes);
}

// Random pixels, random rows repeated, glyph-like shapes, solid and
// single-pixel glyphs, of many sizes.  Each must come back from the
// decoder; re-encoding its run list with every dyn_f must also come back,
// take exactly the bytes the costs predict, and never beat the choice made.
TEST_F(PackTest, RoundTripsChooseTheShortestForm) {
    std::mt19937 rng(20261221);
    std::vector<PkBitmap> corpus;
    const std::vector<std::pair<int32_t, int32_t>> sizes = {{1, 1}, {1, 7}, {7, 1},  {8, 8},   {9, 3},  {13, 17},
                                                            {16, 16}, {31, 5}, {40, 40}, {83, 83}, {125, 125}, {200, 37}};
    for (auto [w, h] : sizes) {
        for (double density : {0.02, 0.3, 0.5, 0.9}) corpus.push_back(random_bitmap(rng, w, h, density));
        corpus.push_back(repeated_rows_bitmap(rng, w, h));
        corpus.push_back(glyph_like_bitmap(rng, w, h));
        corpus.push_back(PkBitmap(w, h));
        PkBitmap black(w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) black.set(x, y);
        corpus.push_back(black);
        PkBitmap dot(w, h);
        dot.set(w / 2, h / 2);
        corpus.push_back(dot);
    }
    // Long runs that need the longer packed numbers.
    PkBitmap sparse(300, 300);
    sparse.set(299, 299);
    corpus.push_back(sparse);

    std::vector<bool> chosen(15, false);
    for (size_t i = 0; i < corpus.size(); ++i) {
        const PkBitmap& b = corpus[i];
        SCOPED_TRACE(testing::Message() << "bitmap " << i << " (" << b.width << " x " << b.height << "):\n"
                                        << (b.width <= 40 && b.height <= 40 ? b.picture() : ""));
        int32_t n = qv::pkbitimage(b.data(), b.width, b.height);
        const int32_t dyn_f = qv::pk_dyn_f();
        chosen[static_cast<size_t>(dyn_f)] = true;
        ASSERT_EQ(decode_last(n, b.width, b.height), b);
        EXPECT_EQ(qv::pk_black_first() != 0, b.get(0, 0));

        const int64_t plain = (static_cast<int64_t>(b.width) * b.height + 7) / 8;
        const int64_t repeats = qv::pack_state.repeat_entries;
        // add_run, entry by entry, comes to the same counts.
        {
            const std::vector<uint32_t> runs = last_runs();
            const std::vector<int64_t> cost(qv::pack_state.cost, qv::pack_state.cost + 14);
            qv::pack_state.run_count = 0;
            qv::pack_state.repeat_entries = 0;
            for (int64_t& c : qv::pack_state.cost) c = 0;
            for (uint32_t e : runs) qv::add_run(e);
            EXPECT_EQ(std::vector<int64_t>(qv::pack_state.cost, qv::pack_state.cost + 14), cost);
            EXPECT_EQ(qv::pack_state.repeat_entries, repeats);
            EXPECT_EQ(last_runs(), runs);
        }
        int64_t best = INT64_MAX;
        int best_d = 0;
        for (int d = 0; d < 14; ++d) {
            if (qv::pack_state.cost[d] < qv::pack_state.cost[best_d]) best_d = d;
            std::vector<uint8_t> bytes = encode_runs_with(d);
            EXPECT_EQ(static_cast<int64_t>(bytes.size()), (qv::pack_state.cost[d] + repeats + 1) / 2) << "dyn_f " << d;
            ASSERT_EQ(qvtest::decode_raster(bytes.data(), bytes.size(), b.width, b.height, d, b.get(0, 0)), b)
                << "dyn_f " << d;
            best = std::min(best, static_cast<int64_t>(bytes.size()));
        }
        if (best < plain) {
            EXPECT_EQ(dyn_f, best_d);
            EXPECT_EQ(n, best);
        } else {
            EXPECT_EQ(dyn_f, 14);
            EXPECT_EQ(n, plain);
        }
    }
    // The corpus reaches the plain form and both ends of the dyn_f range.
    EXPECT_TRUE(chosen[0]);
    EXPECT_TRUE(chosen[14]);
}

TEST_F(PackTest, RepeatCountsNeedAChangeOfColour) {
    // Solid rows repeated are left as runs; rows with a change are marked.
    PkBitmap b = qvtest::bitmap_from_picture({"**********", "**********", "**********", "***....***",
                                              "***....***", "***....***", "..........", ".........."});
    int32_t n = qv::pkbitimage(b.data(), 10, 8);
    EXPECT_EQ(last_runs(), (std::vector<uint32_t>{33, R(2), 4, 3, 20}));
    EXPECT_EQ(decode_last(n, 10, 8), b);
    // Height 1: nothing to repeat.
    PkBitmap one = qvtest::bitmap_from_picture({"..**..**.."});
    qv::pkbitimage(one.data(), 10, 1);
    EXPECT_EQ(qv::pack_state.repeat_entries, 0);
}

TEST_F(PackTest, RunListGrowsBeyondItsFirstAllocation) {
    // A checkerboard of 120 x 100 has no repeated rows; its runs are single
    // pixels, except where a white run flows from one row into the next.
    PkBitmap b(120, 100);
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 120; ++x)
            if ((x + y) % 2 == 0) b.set(x, y);
    int32_t n = qv::pkbitimage(b.data(), 120, 100);
    EXPECT_EQ(qv::pack_state.run_count, 12000 - 99);
    EXPECT_EQ(qv::pack_state.run_capacity, 4096 + 256 * 31);
    EXPECT_EQ(decode_last(n, 120, 100), b);
    // The list is kept for the next glyph.
    qv::pkbitimage(PkBitmap(5, 5).data(), 5, 5);
    EXPECT_EQ(qv::pack_state.run_capacity, 4096 + 256 * 31);
    EXPECT_EQ(qv::pack_state.run_count, 1);
}

TEST_F(PackTest, BufferLimitsAreFatal) {
    std::mt19937 rng(99);
    // Noise: the plain form (65704 bytes) is too long, and the packed form
    // would have been longer still.
    PkBitmap noise = random_bitmap(rng, 725, 725, 0.5);
    EXPECT_EQ(fatal_line([&] { qv::pkbitimage(noise.data(), 725, 725); }), qv::line_pack_plain_full);
    // Short random runs in distinct rows: packed is shorter than plain
    // (125000 bytes) but needs more than 65520.
    PkBitmap runs(1000, 1000);
    std::uniform_int_distribution<int> len(2, 7);
    for (int32_t y = 0; y < 1000; ++y) {
        bool black = y % 2;
        for (int32_t x = 0; x < 1000;) {
            int l = len(rng);
            for (int k = 0; k < l && x < 1000; ++k, ++x)
                if (black) runs.set(x, y);
            black = !black;
        }
    }
    std::string message;
    EXPECT_EQ(fatal_line([&] { qv::pkbitimage(runs.data(), 1000, 1000); }, &message), qv::line_pack_packed_full);
    EXPECT_EQ(message, "Insufficient buffer size!");
    EXPECT_EQ(fatal_line([] { qv::pkbitimage(nullptr, 0, 5); }), qv::line_pack_bad_size);
    EXPECT_EQ(fatal_line([] { qv::pkbitimage(nullptr, 70000, 70000); }), qv::line_pack_bad_size);
}

}  // namespace
