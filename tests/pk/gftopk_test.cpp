// Size anchor: gftopk chooses dyn_f by exact nybble counts and is the
// reference PK writer.  The same bitmaps packed here must never give a
// larger character packet than gftopk makes of them after a trip through
// pktogf.

#include <random>

#include "pk_test_util.h"

using namespace pktest;
using qvtest::PkBitmap;

namespace {

class GftopkTest : public PkTest {};

TEST_F(GftopkTest, NeverLargerThanGftopk) {
    QV_REQUIRE_PROGRAM(pktogf, "pktogf");
    QV_REQUIRE_PROGRAM(gftopk, "gftopk");
    std::mt19937 rng(42);
    std::vector<PkBitmap> corpus;
    const std::vector<std::pair<int32_t, int32_t>> sizes = {{1, 1},  {3, 9},   {8, 8},   {12, 30},  {25, 25},
                                                            {42, 42}, {50, 50}, {83, 83}, {125, 125}, {300, 40}};
    for (auto [w, h] : sizes) {
        for (double density : {0.05, 0.5, 0.95}) corpus.push_back(random_bitmap(rng, w, h, density));
        for (int k = 0; k < 3; ++k) corpus.push_back(repeated_rows_bitmap(rng, w, h));
        for (int k = 0; k < 4; ++k) corpus.push_back(glyph_like_bitmap(rng, w, h));
        PkBitmap frame(w, h);
        for (int32_t x = 0; x < w; ++x) frame.set(x, 0), frame.set(x, h - 1);
        for (int32_t y = 0; y < h; ++y) frame.set(0, y), frame.set(w - 1, y);
        corpus.push_back(frame);
    }
    ASSERT_LE(corpus.size(), 256u);

    use_pk_dir();
    qv::open_pk_file(0);
    for (size_t i = 0; i < corpus.size(); ++i) {
        const PkBitmap& b = corpus[i];
        int32_t n = qv::pkbitimage(b.data(), b.width, b.height);
        qv::write_char_preamble(static_cast<int32_t>(i), b.width, b.height, n, 10, qv::temp_font_size_pt,
                                qv::pk_dyn_f(), qv::pk_black_first(), 0, b.height);
        qv::output_file.write(qv::work_buffer.get(), static_cast<size_t>(n));
    }
    qv::close_pk_file();
    const std::string ours = pk_file(0);
    ASSERT_TRUE(pktype_accepts(ours));

    const std::string gf = file("round.gf"), theirs = file("round.pk");
    qvtest::ToolResult r = qvtest::run_tool(pktogf + " " + qvtest::shell_quote(ours) + " " + qvtest::shell_quote(gf));
    ASSERT_EQ(r.status, 0) << r.output;
    r = qvtest::run_tool(gftopk + " " + qvtest::shell_quote(gf) + " " + qvtest::shell_quote(theirs));
    ASSERT_EQ(r.status, 0) << r.output;

    // gftopk drops white border rows and columns, so its bitmaps may be
    // parts of ours: each of its bitmaps is packed here again and the
    // rasters compared, and where nothing was dropped the packets are
    // compared as written.
    qvtest::PkFile a = qvtest::read_pk(ours), b = qvtest::read_pk(theirs);
    ASSERT_EQ(a.chars.size(), b.chars.size());
    int64_t ours_total = 0, theirs_total = 0, same_size = 0;
    for (const qvtest::PkChar& g : b.chars) {
        SCOPED_TRACE(testing::Message() << "code " << g.code << " (" << g.width << " x " << g.height << ")");
        if (g.width == 0 || g.height == 0) continue;
        int32_t n = qv::pkbitimage(g.bitmap.data(), g.width, g.height);
        ASSERT_EQ(decode_last(n, g.width, g.height), g.bitmap);
        EXPECT_LE(static_cast<size_t>(n), g.raster.size()) << "dyn_f " << qv::pk_dyn_f() << " against " << g.dyn_f;
        ours_total += n;
        theirs_total += static_cast<int64_t>(g.raster.size());
        const qvtest::PkChar& x = a.chars[g.code];
        ASSERT_EQ(x.code, g.code);
        if (x.width == g.width && x.height == g.height) {
            ++same_size;
            EXPECT_EQ(x.bitmap, g.bitmap);
            EXPECT_LE(x.raster.size(), g.raster.size());
            EXPECT_LE(x.form, g.form);
        }
    }
    EXPECT_GT(same_size, 50);
    EXPECT_LE(ours_total, theirs_total);
    RecordProperty("ours", static_cast<int>(ours_total));
    RecordProperty("gftopk", static_cast<int>(theirs_total));
}

}  // namespace
