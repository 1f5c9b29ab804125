// BMF picture specials: names, header sources, modes, arithmetic, warnings.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bmf.h"
#include "console.h"
#include "dvi_builder.h"
#include "run.h"
#include "state.h"

namespace {

using qvtest::DviBuilder;

// A BMF header (big-endian), optionally behind FF FF FF FF.
std::vector<uint8_t> bmf_bytes(bool signature, uint32_t x_res, uint32_t y_res, uint16_t width, uint16_t height,
                               uint16_t x_off, uint16_t y_off) {
    // The fields take 16 bytes, or 20 with the signature. Resolutions are 16.16 fixed-point pixels
    // per inch, so callers wrap them in ppi(), except where a raw extreme value is wanted.
    DviBuilder b;
    if (signature) b.be(0xFFFFFFFF, 4);
    b.be(x_res, 4).be(y_res, 4).be(width, 2).be(height, 2).be(x_off, 2).be(y_off, 2);
    return b.bytes;
}

// A 128-byte PCX header (little-endian) without image data.
std::vector<uint8_t> pcx_bytes(uint16_t xmin, uint16_t ymin, uint16_t xmax, uint16_t ymax, uint16_t x_dpi,
                               uint16_t y_dpi, uint8_t manufacturer = 0x0A) {
    std::vector<uint8_t> h(128, 0);
    h[0] = manufacturer;
    h[1] = 5;
    h[2] = 1;
    h[3] = 1;
    // PCX words are stored low byte first: 599 = 0x0257 becomes 57 02.
    auto le = [&](size_t at, uint16_t v) {
        h[at] = static_cast<uint8_t>(v);
        h[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    // The window corners are inclusive, so xmin 0 and xmax 599 describe 600 pixels; a test for one
    // inch at 300 dpi passes 299.
    le(4, xmin);
    le(6, ymin);
    le(8, xmax);
    le(10, ymax);
    le(12, x_dpi);
    le(14, y_dpi);
    return h;
}

// 16.16 fixed point: ppi(300) is 0x012C0000. The argument must stay below 65536 or its upper bits
// are shifted out.
constexpr uint32_t ppi(uint32_t dots) { return dots << 16; }

// The group a conversion writes.
std::vector<uint8_t> group(int32_t dx, int32_t dy, const std::string& special) {
    // dx and dy are given as positive distances to the left and up, and negated here because DVI
    // moves count right and down. Both moves take four bytes even when zero, which puts the down
    // opcode at byte 6 and the special's opcode at byte 11. Push and pop restore the position
    // afterwards.
    return DviBuilder().push().right(-dx, 4).down(-dy, 4).xxx(special).pop().bytes;
}

// Each test writes header files, runs one or more specials through convert() and compares the DVI
// bytes and the warnings. Run settings, pass state and the output stream are globals, so they are
// reset both before and after a test.
class BmfTest : public qvtest::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        qv::reset_run_settings();
        qv::reset_pass_state();
        // This fraction makes one inch 254000 * 473628672 / 25400000 = 4736286.72 DVI units. The
        // moves expected below are multiples of that, rounded to the nearest unit.
        qv::run_settings.dvi_num = 25400000;
        qv::run_settings.dvi_den = 473628672;
        qv::run_settings.bmf_mode = 1;
        // Conversion happens only in the output pass; with pass 0 convert() would return nothing.
        qv::pass_state.pass = 1;
    }
    void TearDown() override {
        qv::output_file.close();
        qv::reset_run_settings();
        qv::reset_pass_state();
        TempDirTest::TearDown();
    }

    // Converts one special's text and returns what was written; the
    // warnings land in `err`.
    std::vector<uint8_t> convert(const std::string& text) {
        std::string out = file("out.bin");
        EXPECT_TRUE(qv::output_file.open(out, qv::dvi_stream_buffer));
        {
            // The capture ends before the files are compared, so its text has to be copied out
            // inside this block. err holds the warnings of the latest call only.
            qv::console::Capture capture;
            qv::convert_bmf_special(text.c_str());
            err = capture.err;
        }
        // Closing comes before reading, so that bytes still in the stream's buffer reach the file.
        EXPECT_TRUE(qv::output_file.close());
        return qvtest::read_file(out);
    }

    std::string err;
};

TEST_F(BmfTest, WorkedExamplePcxOnly) {
    // 600 x 300 pixels at 300 dpi, no BMF file: straight up by one inch
    // (4736286.72 DVI units, rounded), no message for the missing BMF file.
    qvtest::write_file("pic.pcx", pcx_bytes(0, 0, 599, 299, 300, 300));
    std::vector<uint8_t> out = convert("pic.bmf");
    EXPECT_EQ(out, group(0, 4736287, "em:graph pic.pcx 2.0000in 1.0000in"));
    ASSERT_GE(out.size(), 11u);
    // Bytes 6 to 10 are the down move spelled out: opcode 160 (down4) and -4736287 in two's
    // complement, FFB7BAE1. This checks the sign and byte order without relying on DviBuilder.
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 6, out.begin() + 11),
              (std::vector<uint8_t>{160, 0xFF, 0xB7, 0xBA, 0xE1}));
    EXPECT_EQ(err, "");
    EXPECT_TRUE(qv::pass_state.bmf_converted);
}

TEST_F(BmfTest, BmfHeaderAtOffsetZeroOrFourWinsOverPcx) {
    // 300 ppi, 600 x 300, offsets 10 and 20: dx = 10/300 in, dy = 320/300 in.
    // The PCX file is invalid, so reading it would show up as a warning.
    qvtest::write_file("pic.pcx", pcx_bytes(0, 0, 0, 0, 0, 0, 0x00));
    for (bool signature : {true, false}) {
        SCOPED_TRACE(signature ? "behind FF FF FF FF" : "at offset 0");
        qvtest::write_file("pic.bmf", bmf_bytes(signature, ppi(300), ppi(300), 600, 300, 10, 20));
        // The y offset is added to the height: (300 + 20) / 300 inch is 5052039.17 units, and 10 /
        // 300 inch is 157876.22. The size in the special leaves the offsets out.
        EXPECT_EQ(convert("pic.bmf"), group(157876, 5052039, "em:graph pic.pcx 2.0000in 1.0000in"));
        EXPECT_EQ(err, "");
    }
}

TEST_F(BmfTest, ModesChooseFormatAndExtension) {
    // No picture file is made: with a valid BMF header the picture is only named in the special.
    // Different resolutions per axis show that each size uses its own, 150 / 100 = 1.5 and 100 /
    // 200 = 0.5.
    qvtest::write_file("pic.bmf", bmf_bytes(true, ppi(100), ppi(200), 150, 100, 0, 0));
    struct Case {
        int32_t mode;
        const char* special;
    } cases[] = {
        {1, "em:graph pic.pcx 1.5000in 0.5000in"},
        {2, "isoscale pic.pcx, 1.5000in 0.5000in"},
        {3, "em:graph pic.png 1.5000in 0.5000in"},
        {9, "em:graph pic.png 1.5000in 0.5000in"},
        {-4, "em:graph pic.pcx 1.5000in 0.5000in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        qv::run_settings.bmf_mode = c.mode;
        // dy: 100 pixels at 200 ppi, half an inch.
        EXPECT_EQ(convert("pic.bmf"), group(0, 2368143, c.special));
    }
}

// Leading blanks go, letters become lower case and backslashes become slashes, while trailing
// blanks stay. The picture name then replaces everything from the last dot, which may sit in a
// directory name, as in "./dir.old/pic"; the dots of a leading "../" do not count.
TEST_F(BmfTest, NameRules) {
    struct Case {
        const char* text;
        const char* bmf;
        const char* picture;
    } cases[] = {
        {"  \t PIC.BMF", "pic.bmf", "pic.pcx"},
        {"Dir\\Sub\\Pic.Bmf", "dir/sub/pic.bmf", "dir/sub/pic.pcx"},
        {"pic", "pic", "pic.pcx"},
        {"../pic", "../pic", "../pic.pcx"},
        {"./dir.old/pic", "./dir.old/pic", "./dir.pcx"},
        {"pic.", "pic.", "pic.pcx"},
        {".bmf", ".bmf", ".pcx"},
        {"pic.bmf  ", "pic.bmf  ", "pic.pcx"},
        {"a.b.c", "a.b.c", "a.b.pcx"},
        {"", "", ".pcx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string bmf = qv::bmf_file_name(c.text);
        EXPECT_EQ(bmf, c.bmf);
        EXPECT_EQ(qv::picture_file_name(bmf), c.picture);
    }
    qv::run_settings.bmf_mode = 3;
    EXPECT_EQ(qv::picture_file_name("x/pic.bmf"), "x/pic.png");
    // A name that is too long is cut to the limit, not refused.
    std::string long_name(300, 'N');
    EXPECT_EQ(qv::bmf_file_name(long_name.c_str()), std::string(qv::max_bmf_name_length, 'n'));
}

TEST_F(BmfTest, UpperCaseBackslashNameOpensLowerCaseFile) {
    std::filesystem::create_directory("dir");
    qvtest::write_file("dir/pic.bmf", bmf_bytes(false, ppi(300), ppi(300), 300, 300, 0, 0));
    EXPECT_EQ(convert("DIR\\PIC.BMF"), group(0, 4736287, "em:graph dir/pic.pcx 1.0000in 1.0000in"));
    EXPECT_EQ(err, "");
}

TEST_F(BmfTest, LongSpecialUsesXxx2) {
    // The special is 9 + 240 + 4 + 18 = 271 bytes, more than the one-byte length of xxx1 can hold.
    std::string stem(240, 'p');
    qvtest::write_file(stem + ".pcx", pcx_bytes(0, 0, 299, 299, 300, 300));
    std::string special = "em:graph " + stem + ".pcx 1.0000in 1.0000in";
    ASSERT_GT(special.size(), 255u);
    std::vector<uint8_t> out = convert(stem + ".bmf");
    EXPECT_EQ(out, group(0, 4736287, special));
    ASSERT_GT(out.size(), 11u);
    // This 240 is the opcode xxx2; that the stem has 240 letters too is a coincidence.
    EXPECT_EQ(out[11], 240);
}

TEST_F(BmfTest, InvalidBmfFallsBackToPcxWithWarning) {
    qvtest::write_file("pic.pcx", pcx_bytes(0, 0, 599, 299, 300, 300));
    struct Case {
        const char* what;
        std::vector<uint8_t> bmf;
    } cases[] = {
        {"zero x resolution", bmf_bytes(true, 0, ppi(300), 600, 300, 0, 0)},
        {"zero y resolution", bmf_bytes(false, ppi(300), 0, 600, 300, 0, 0)},
        {"zero width", bmf_bytes(true, ppi(300), ppi(300), 0, 300, 0, 0)},
        {"zero height", bmf_bytes(true, ppi(300), ppi(300), 600, 0, 0, 0)},
        {"header cut short", std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"unsigned header cut short", std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"shorter than the signature", std::vector<uint8_t>{0xFF, 0xFF}},
        {"empty file", std::vector<uint8_t>{}},
        // One pixel per 65536 inches: the x offset is far beyond a DVI move.
        {"moves too long for 32 bits", bmf_bytes(true, 1, ppi(300), 600, 300, 60000, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::write_file("pic.bmf", c.bmf);
        // The cases share one fixture, so the flag set by the previous conversion must be cleared
        // for the check below to mean anything.
        qv::pass_state.bmf_converted = false;
        EXPECT_EQ(convert("pic.bmf"), group(0, 4736287, "em:graph pic.pcx 2.0000in 1.0000in"));
        EXPECT_EQ(err, "Warning: invalid BMF file \"pic.bmf\", try \"pic.pcx\". (quorvane: line 657)\n");
        EXPECT_TRUE(qv::pass_state.bmf_converted);
    }
}

TEST_F(BmfTest, MissingFilesWarnAndWriteNothing) {
    // The warning shows the names after conversion to lower case, those that were tried.
    EXPECT_EQ(convert("Gone.BMF"), std::vector<uint8_t>{});
    EXPECT_EQ(err, "Warning: can't open/read \"gone.bmf\" or \"gone.pcx\". (quorvane: line 686)\n");
    EXPECT_FALSE(qv::pass_state.bmf_converted);
}

// There is no BMF file here, so the PCX header is the only source of a size and a bad one ends the
// conversion. The short case has 15 bytes and stops in the middle of the vertical dpi. In the tall
// case the move would be 65535 inches, while 32 bits hold about 453.
TEST_F(BmfTest, InvalidPcxWarnsAndWritesNothing) {
    struct Case {
        const char* what;
        std::vector<uint8_t> pcx;
    } cases[] = {
        {"not a PCX file", pcx_bytes(0, 0, 599, 299, 300, 300, 0x0B)},
        {"cut short", std::vector<uint8_t>{0x0A, 5, 1, 1, 0, 0, 0, 0, 0x57, 2, 0x2B, 1, 0x2C, 1, 0x2C}},
        {"x window reversed", pcx_bytes(10, 0, 5, 299, 300, 300)},
        {"y window reversed", pcx_bytes(0, 300, 599, 299, 300, 300)},
        {"zero horizontal dpi", pcx_bytes(0, 0, 599, 299, 0, 300)},
        {"zero vertical dpi", pcx_bytes(0, 0, 599, 299, 300, 0)},
        // 65535 inches tall: the move does not fit 32 bits.
        {"too tall for a move", pcx_bytes(0, 0, 0, 65534, 300, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::write_file("pic.pcx", c.pcx);
        EXPECT_EQ(convert("pic.bmf"), std::vector<uint8_t>{});
        EXPECT_EQ(err, "Warning: invalid PCX file \"pic.pcx\". (quorvane: line 696)\n");
        EXPECT_FALSE(qv::pass_state.bmf_converted);
    }
}

// The extension changes with the mode but the header reader does not: the file starts with 0x89
// where a PCX file has 0x0A. In PNG mode the size therefore has to come from a BMF file.
TEST_F(BmfTest, PngModeReadsThePngAsPcx) {
    qv::run_settings.bmf_mode = 3;
    qvtest::write_file("pic.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0});
    EXPECT_EQ(convert("pic.bmf"), std::vector<uint8_t>{});
    EXPECT_EQ(err, "Warning: invalid PCX file \"pic.png\". (quorvane: line 696)\n");
}

TEST_F(BmfTest, QuietConversionsFailSilently) {
    qv::run_settings.quiet = true;
    EXPECT_EQ(convert("gone.bmf"), std::vector<uint8_t>{});
    // Both files exist but have zero resolutions, so this goes through the invalid-BMF and
    // invalid-PCX paths, where the call above took the missing-file path.
    qvtest::write_file("pic.pcx", pcx_bytes(0, 0, 0, 0, 0, 0));
    qvtest::write_file("pic.bmf", bmf_bytes(true, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(convert("pic.bmf"), std::vector<uint8_t>{});
    EXPECT_EQ(err, "");
    EXPECT_FALSE(qv::pass_state.bmf_converted);
}

TEST_F(BmfTest, FormatCharactersInNamesAreText) {
    qvtest::write_file("%s%n%d.pcx", pcx_bytes(0, 0, 299, 299, 300, 300));
    EXPECT_EQ(convert("%s%n%d.bmf"), group(0, 4736287, "em:graph %s%n%d.pcx 1.0000in 1.0000in"));
    // With no dot in the name, the extension is appended. The percent signs must come through
    // unchanged in the special above and in the warning here.
    EXPECT_EQ(convert("%x%n"), std::vector<uint8_t>{});
    EXPECT_EQ(err, "Warning: can't open/read \"%x%n\" or \"%x%n.pcx\". (quorvane: line 686)\n");
}

TEST_F(BmfTest, ExtremeHeadersStayDefined) {
    // Resolutions with the top bit set become negative 32-bit values;
    // every combination must give either a group or a warning, never
    // undefined arithmetic (the sanitizer build checks that).
    const uint32_t resolutions[] = {1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    const uint16_t sizes[] = {1, 0x7FFF, 0xFFFF};
    for (uint32_t r : resolutions)
        for (uint16_t s : sizes) {
            // The signature keeps a resolution of FFFFFFFF at offset 4, away from the place where
            // the signature is looked for. No PCX file exists, so a refused header leaves no
            // output and must show up in err.
            qvtest::write_file("pic.bmf", bmf_bytes(true, r, r, s, s, s, s));
            std::vector<uint8_t> out = convert("pic.bmf");
            EXPECT_TRUE(!out.empty() || !err.empty()) << r << " " << s;
            if (!out.empty()) {
                // 141 is push and 142 is pop: whatever the numbers inside, the group has to be
                // complete.
                EXPECT_EQ(out.front(), 141);
                EXPECT_EQ(out.back(), 142);
            }
        }
    // Negative resolutions: sizes and moves change sign.
    qvtest::write_file("pic.bmf", bmf_bytes(true, 0xFFFFFFFF - ppi(300) + 1, ppi(300), 600, 300, 0, 0));
    EXPECT_EQ(convert("pic.bmf"), group(0, 4736287, "em:graph pic.pcx -2.0000in 1.0000in"));
}

TEST_F(BmfTest, CollectingPassDoesNothing) {
    // In pass 0 even a missing file must give no warning, although the same name warns in pass 1.
    qv::pass_state.pass = 0;
    EXPECT_EQ(convert("gone.bmf"), std::vector<uint8_t>{});
    EXPECT_EQ(err, "");
}

}  // namespace
