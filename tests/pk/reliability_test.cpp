// The PK writer's and packer's limits, at the limit and just past it: the
// plain bitmap and the packed raster of at most 65520 bytes (the work
// buffer), the glyph sizes the packer accepts, single runs longer than the
// nybble table, and directory chains of odd shapes.  Every raster that is
// made is decoded again by the test-side PK decoder.

#include <filesystem>

#include "console.h"
#include "pk_test_util.h"

using namespace pktest;
using qvtest::PkBitmap;
namespace fs = std::filesystem;

namespace {

class PkLimitsTest : public PkTest {};

// Single pixels of alternating colour: four bits a pixel when packed, so
// the plain form is always the shorter one.
PkBitmap checkerboard(int32_t w, int32_t h) {
    PkBitmap b(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if ((x + y) % 2 == 0) b.set(x, y);
    return b;
}

// Rows of 32 pixels, alternately 16 black then 16 white and the other way
// round: no row repeats the one above, the runs join across the rows, and
// the raster is one 32-pixel run (two nybbles, dyn_f 0) per row, so
// `rows` rows pack into rows + 1 bytes.
PkBitmap alternating_halves(int32_t rows) {
    PkBitmap b(32, rows);
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* r = b.row(y);
        const uint8_t first = y % 2 ? 0x00 : 0xFF;
        r[0] = r[1] = first;
        r[2] = r[3] = static_cast<uint8_t>(~first);
    }
    return b;
}

TEST_F(PkLimitsTest, PlainBitmapOfExactlyTheWorkBuffer) {
    struct Case {
        int32_t w, h;
        bool fits;  // plain length at most 65520 bytes
    };
    const Case cases[] = {
        {720, 728, true},     // 65520 bytes, whole bytes per row
        {720, 729, false},    // 65610
        {7, 74880, true},     // 65520 bytes, rows run into each other
        {7, 74881, false},    // 65521
        {524160, 1, true},    // one row of 65520 bytes
        {524161, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        PkBitmap b = checkerboard(c.w, c.h);
        int32_t n = 0;
        const int line = fatal_line([&] { n = qv::pkbitimage(b.data(), c.w, c.h); });
        if (!c.fits) {
            EXPECT_EQ(line, qv::line_pack_plain_full);
            continue;
        }
        ASSERT_EQ(line, -1);
        EXPECT_EQ(n, 65520);
        EXPECT_EQ(qv::pk_dyn_f(), 14);
        EXPECT_TRUE(decode_last(n, c.w, c.h) == b);
    }
}

TEST_F(PkLimitsTest, PackedRasterOfExactlyTheWorkBuffer) {
    // 65519 rows pack into 65520 bytes; one row more would need 65521.
    PkBitmap at = alternating_halves(65519);
    int32_t n = 0;
    ASSERT_EQ(fatal_line([&] { n = qv::pkbitimage(at.data(), 32, 65519); }), -1);
    EXPECT_EQ(n, 65520);
    EXPECT_EQ(qv::pk_dyn_f(), 0);
    EXPECT_TRUE(decode_last(n, 32, 65519) == at);

    PkBitmap past = alternating_halves(65520);
    EXPECT_EQ(fatal_line([&] { qv::pkbitimage(past.data(), 32, 65520); }), qv::line_pack_packed_full);

    // The packer is in a usable state after the failure.
    PkBitmap small = checkerboard(9, 5);
    n = qv::pkbitimage(small.data(), 9, 5);
    EXPECT_TRUE(decode_last(n, 9, 5) == small);
}

TEST_F(PkLimitsTest, GlyphSizesThePackerRefuses) {
    // Run lengths share 32 bits with the repeat flag: fewer than 2^31
    // pixels.  The sizes are checked before the bitmap is looked at.
    const uint8_t one_byte = 0;
    struct Case {
        int32_t w, h;
        const char* message;
    };
    const Case cases[] = {
        {0, 5, "pkbitimage(): Invalid glyph size 0 x 5!"},
        {5, 0, "pkbitimage(): Invalid glyph size 5 x 0!"},
        {-1, 5, "pkbitimage(): Invalid glyph size -1 x 5!"},
        {65536, 32768, "pkbitimage(): Invalid glyph size 65536 x 32768!"},
        {46341, 46341, "pkbitimage(): Invalid glyph size 46341 x 46341!"},
    };
    for (const Case& c : cases) {
        std::string message;
        EXPECT_EQ(fatal_line([&] { qv::pkbitimage(&one_byte, c.w, c.h); }, &message), qv::line_pack_bad_size);
        EXPECT_EQ(message, c.message);
    }
}

TEST_F(PkLimitsTest, RunsLongerThanTheNybbleTable) {
    // A run above 268435648 pixels needs 15 nybbles with every dyn_f: seven
    // zeros and eight hexadecimal digits.  32767 x 8193 pixels of one
    // colour are one such run.
    const int32_t w = 32767, h = 8193;
    for (bool black : {false, true}) {
        SCOPED_TRACE(black ? "black" : "white");
        PkBitmap b(w, h);
        if (black)
            for (int32_t y = 0; y < h; ++y) {
                std::fill(b.row(y), b.row(y) + b.row_bytes(), 0xFF);
                b.row(y)[b.row_bytes() - 1] = 0xFE;  // the padding bit stays clear
            }
        const int32_t n = qv::pkbitimage(b.data(), w, h);
        EXPECT_EQ(n, 8);
        EXPECT_EQ(qv::pk_dyn_f(), 0);
        EXPECT_EQ(qv::pk_black_first() != 0, black);
        std::vector<int> nybbles = qvtest::nybbles_of(last_raster(n));
        EXPECT_EQ(std::vector<int>(nybbles.begin(), nybbles.begin() + 7), std::vector<int>(7, 0));
        EXPECT_TRUE(decode_last(n, w, h) == b);
    }
}

TEST_F(PkLimitsTest, DirectoryChainsOfOddShapes) {
    struct Case {
        std::string path;
        std::string mkdir_lines;
        std::vector<std::string> dirs;  // made, below the test directory
    };
    const Case cases[] = {
        {"", "", {}},
        {"tmp000.pk", "", {}},
        {"\\", "", {}},
        {"a//b\\\\c/f.pk", "mkdir A\nmkdir A\\\nmkdir A\\\\B\nmkdir A\\\\B\\\nmkdir A\\\\B\\\\C\n", {"a", "a/b", "a/b/c"}},
        {"x/./y/../z/f.pk", "mkdir X\nmkdir X\\.\nmkdir X\\.\\Y\nmkdir X\\.\\Y\\..\nmkdir X\\.\\Y\\..\\Z\n", {"x/y", "x/z"}},
        {"c:", "", {}},
        {"q:\\", "", {}},
        {"%s%n/$d/f", "mkdir %S%N\nmkdir %S%N\\$D\n", {"%s%n/$d"}},
    };
    qv::run_settings.quiet = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string path = c.path;
        qv::console::Capture cap;
        qv::make_directories(path);
        EXPECT_EQ(cap.err, c.mkdir_lines);
        for (const std::string& d : c.dirs) EXPECT_TRUE(fs::is_directory(file(d))) << d;
    }
    // A plain file in the chain: nothing below it is made, the file is left
    // as it was, and the chain reports every level all the same.
    qvtest::write_text(file("plain"), "keep");
    std::string path = "plain/sub/f.pk";
    qv::console::Capture cap;
    qv::make_directories(path);
    EXPECT_EQ(cap.err, "mkdir PLAIN\nmkdir PLAIN\\SUB\n");
    EXPECT_EQ(qvtest::read_text(file("plain")), "keep");
}

}  // namespace
