// The PK file writer: names, directory chain, preamble, both character
// preamble forms, postamble and the failures.  Every file is read back by
// the test-side decoder and by pktype.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "console.h"
#include "text.h"
#include "pk_test_util.h"

using namespace pktest;
using qvtest::PkBitmap;
namespace fs = std::filesystem;

namespace {

// Lets a test put a packed bitmap into the open PK file in one call, with the placement figures
// under the test's control. A file must have been opened with open_pk_file first, and
// close_pk_file must follow before anything is read back.
class PkFileTest : public PkTest {
protected:
    // Packs the bitmap and writes it as character `code`.
    int32_t write_glyph(int32_t code, const PkBitmap& b, double size = 10, int32_t hoff = 0, int32_t voff = 0) {
        // Packing has to come first: it yields the raster length n that the preamble needs, leaves
        // the raster in work_buffer, and sets the values that pk_dyn_f and pk_black_first return.
        // Packing another bitmap before the write below would replace all of these.
        int32_t n = qv::pkbitimage(b.data(), b.width, b.height);
        qv::write_char_preamble(code, b.width, b.height, n, size, qv::temp_font_size_pt, qv::pk_dyn_f(),
                                qv::pk_black_first(), hoff, voff);
        // The raster goes directly after its preamble, since the packet length written there
        // already counts these n bytes.
        qv::output_file.write(qv::work_buffer.get(), static_cast<size_t>(n));
        return n;
    }
};

// Checks the fixed 19-byte preamble of a file without characters while the device resolution and
// the magnification vary.
TEST_F(PkFileTest, PreambleFigures) {
    struct Case {
        double dpi_x, dpi_y;
        int32_t magnification;
        int32_t hppp, vppp;
    };
    // hppp is 888 / 72.27 x 65536 = 805258 in each case. vppp scales that by dpi_y / dpi_x, so 600
    // x 300 halves it to 402629 and 300 x 600 doubles it to 1610515. Magnification changes
    // neither.
    const std::vector<Case> cases = {
        {600, 600, 1000, 805258, 805258}, {600, 300, 1000, 805258, 402629}, {300, 300, 2000, 805258, 805258},
        {300, 600, 1000, 805258, 1610515}, {1200, 1200, 500, 805258, 805258},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi_x << " x " << c.dpi_y << " dpi, magnification " << c.magnification);
        // The run's PK state is cleared so that each case makes its directories and file afresh.
        qv::reset_pk();
        qv::RunSettings& s = qv::run_settings;
        s.dpi_x = c.dpi_x;
        s.dpi_y = c.dpi_y;
        s.magnification = c.magnification;
        // Chosen so that size x magnification / 1000 x dpi_x is 8880, which is 10 points at 888
        // dpi. At 600 dpi and magnification 1000 this gives 14.8 points, and at 300 dpi with
        // magnification 2000 it is 14.8 again.
        qv::temp_font_size_pt = 8880 / (static_cast<double>(c.magnification) * c.dpi_x * 0.001);
        use_pk_dir();
        qv::open_pk_file(3);
        qv::close_pk_file();
        // Always the directory for 888 dpi, whatever the device resolution.
        const std::string path = dir().str() + "/pk/dpi888/tmp003.pk";
        ASSERT_TRUE(qvtest::file_exists(path));
        std::vector<uint8_t> bytes = qvtest::read_file(path);
        // The comparison below takes iterators 11 bytes into the vector, so a short file must stop
        // the test here.
        ASSERT_GE(bytes.size(), 19u);
        // In order: the pre command, the format number, an empty comment, the design size in four
        // bytes and a checksum of zero. hppp and vppp fill the other 8 of the 19 bytes.
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 11),
                  (std::vector<uint8_t>{247, 89, 0, 0x00, 0xA0, 0x00, 0x00, 0, 0, 0, 0}));
        qvtest::PkFile pk = qvtest::parse_pk(bytes);
        // The design size counts units of 2^-20 point, so 10485760 is 10 points, the bytes 00 A0
        // 00 00 above.
        EXPECT_EQ(pk.design_size, 10485760u);
        EXPECT_EQ(pk.hppp, c.hppp);
        EXPECT_EQ(pk.vppp, c.vppp);
        EXPECT_TRUE(pk.chars.empty());
        EXPECT_TRUE(pktype_accepts(path));
    }
}

// Follows a path from its two configured parts to the console lines and the directories on disk.
// The mkdir lines show the path in upper case with backslashes, while the directories themselves
// keep the spelling that was configured.
TEST_F(PkFileTest, DirectoryChainAndNames) {
    struct Case {
        const char* name;
        std::string head, middle;
        std::vector<std::string> mkdir_lines;
        std::string file;  // where the first PK file must appear, relative to the test directory
        std::vector<std::string> dirs;
    };
    const std::string abs = dir().str();
    // Every prefix of the absolute path, upper-cased with backslashes.
    std::string abs_back = qv::to_upper(abs + "/fonts/pk/dpi888/");
    for (char& c : abs_back)
        if (c == '/') c = '\\';
    std::vector<std::string> abs_lines;
    // Starts at 1 because the backslash at index 0 is the root, which gets no mkdir line. Parents
    // that exist already, such as the test directory, are still expected in the list.
    for (size_t i = 1; i < abs_back.size(); ++i)
        if (abs_back[i] == '\\') abs_lines.push_back(abs_back.substr(0, i));
    // The path is the head, then 888, then the middle, then the file name. With the head "dpi" and
    // an empty middle this gives dpi888tmp000.pk, a plain file name with no directory to make.
    const std::vector<Case> cases = {
        {"backslashes, relative", "Out\\pk\\dpi", "\\", {"OUT", "OUT\\PK", "OUT\\PK\\DPI888"},
         "Out/pk/dpi888/tmp000.pk", {"Out", "Out/pk", "Out/pk/dpi888"}},
        {"slashes, absolute", abs + "/fonts/pk/dpi", "/", abs_lines, "fonts/pk/dpi888/tmp000.pk",
         {"fonts/pk/dpi888"}},
        {"mixed separators", "a/b\\dpi", "/", {"A", "A\\B", "A\\B\\DPI888"}, "a/b/dpi888/tmp000.pk", {"a/b/dpi888"}},
        {"bare file name", "dpi", "", {}, "dpi888tmp000.pk", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset the second case would count its directory chain as already made and
        // print no mkdir lines.
        qv::reset_pk();
        qv::run_settings.quiet = false;
        qv::run_settings.pk_path_head = c.head;
        qv::run_settings.pk_path_middle = c.middle;
        std::string expected_err;
        for (const std::string& line : c.mkdir_lines) expected_err += "mkdir " + line + "\n";
        const std::string shown = qv::format_pk_path(888, 0);
        // The Creating line shows the path as configured, not in upper case, and comes after the
        // mkdir lines because the directories must exist before the file is opened.
        expected_err += "\rCreating \"" + shown + "\": ";
        {
            qv::console::Capture cap;
            qv::open_pk_file(0);
            qv::close_pk_file();
            // The chain is made once per run.
            qv::open_pk_file(1);
            qv::close_pk_file();
            expected_err += "\rCreating \"" + qv::format_pk_path(888, 1) + "\": ";
            EXPECT_EQ(cap.err, expected_err);
        }
        EXPECT_TRUE(qvtest::file_exists(file(c.file))) << c.file;
        for (const std::string& d : c.dirs) EXPECT_TRUE(fs::is_directory(file(d))) << d;
        EXPECT_TRUE(pktype_accepts(file(c.file)));
        // In the first case the formatted path has backslashes, so it must pass through
        // native_path before a program on this system can open it.
        EXPECT_TRUE(pktype_accepts(qv::native_path(qv::format_pk_path(888, 1))));
    }
}

// make_directories changes its argument in place. The last component is taken as the file name, so
// TMP000.PK gets no mkdir line.
TEST_F(PkFileTest, MakeDirectoriesRewritesThePathAndSkipsTheDrive) {
    std::string path = "d:/pk/dpi888/tmp000.pk";
    qv::run_settings.quiet = false;
    qv::console::Capture cap;
    qv::make_directories(path);
    EXPECT_EQ(path, "D:\\PK\\DPI888\\TMP000.PK");
    EXPECT_EQ(cap.err, "mkdir D:\\PK\nmkdir D:\\PK\\DPI888\n");
    // The drive is not a directory to make; without it nothing below can be
    // made either, and that is not an error here.
    EXPECT_FALSE(fs::exists(file("d:")));
    std::string quiet = "q/r/s.pk";
    qv::run_settings.quiet = true;
    qv::make_directories(quiet);
    // The captured text is the same as before the second call: quiet suppresses the lines, but the
    // directories are still made.
    EXPECT_EQ(cap.err, "mkdir D:\\PK\nmkdir D:\\PK\\DPI888\n");
    EXPECT_TRUE(fs::is_directory(file("q/r")));
}

// Since the drive "d:" is never made, both mkdir steps fail silently and the failure only shows
// when the file itself is opened. The Creating line has no newline, as the error message comes
// while that line is unfinished.
TEST_F(PkFileTest, CannotCreateIsFatalAfterTheCreatingLine) {
    qv::run_settings.quiet = false;
    qv::run_settings.pk_path_head = "d:/pk/dpi";
    qv::run_settings.pk_path_middle = "/";
    qv::console::Capture cap;
    std::string message;
    EXPECT_EQ(fatal_line([] { qv::open_pk_file(0); }, &message), qv::line_pk_create);
    EXPECT_EQ(message, "Cannot create the PK file!");
    EXPECT_EQ(cap.err, "mkdir D:\\PK\nmkdir D:\\PK\\DPI888\n\rCreating \"d:/pk/dpi888/tmp000.pk\": ");
    EXPECT_FALSE(qv::output_file.is_open());
}

TEST_F(PkFileTest, WriteErrorsAreFatal) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    use_pk_dir();
    // The directories are made by hand because the link has to be in place before open_pk_file
    // runs. Opening then follows it to a device that accepts the open but fails each write for
    // lack of space.
    fs::create_directories(file("pk/dpi888"));
    fs::create_symlink("/dev/full", file("pk/dpi888/tmp000.pk"));
    qv::open_pk_file(0);
    write_glyph(0, PkBitmap(10, 3));
    std::string message;
    // A glyph this small raises nothing when written; the failure is expected at close, which must
    // report it and still leave the stream closed.
    EXPECT_EQ(fatal_line([] { qv::close_pk_file(); }, &message), qv::line_pk_write);
    EXPECT_EQ(message, "Cannot write the PK file!");
    EXPECT_FALSE(qv::output_file.is_open());
}

// Each case puts one figure on either side of a limit of the short form, so that a wrong
// comparison shows up in the case that names it.
TEST_F(PkFileTest, CharacterPreambleForms) {
    // A fixed seed makes the bitmaps the same on each run, which the exact raster lengths below
    // depend on.
    std::mt19937 rng(5);
    auto noise = [&](int32_t w, int32_t h) { return random_bitmap(rng, w, h, 0.5); };
    // dx is size / 72.27 x 600 truncated: these sizes give 255 and 256.
    const double size_dx255 = 255.5 * 72.27 / 600, size_dx256 = 256.5 * 72.27 / 600;
    struct Case {
        const char* name;
        PkBitmap bitmap;
        double size;
        int32_t hoff, voff;
        int form;
        int32_t n;                 // raster length, or 0 when any
        int64_t packet_length;     // or 0 when n + fixed
        int32_t dx;                // or -1 when not checked
    };
    // Noise packs best as plain bits, so 203 x 40 pixels make 1015 bytes. With 8 more the packet
    // length is 1023, the largest that 10 bits hold. 254 x 32 pixels make 1016 bytes, which would
    // need 1024, so the extended form is used and its 13 extra bytes give 1029. Offsets of -128
    // also take the extended form, although a signed byte could hold them.
    const std::vector<Case> cases = {
        {"1015 raster bytes", noise(203, 40), 10, 0, 0, 0, 1015, 1023, -1},
        {"1016 raster bytes", noise(254, 32), 10, 0, 0, 1, 1016, 1029, -1},
        {"width 255", noise(255, 2), 10, 0, 0, 0, 0, 0, -1},
        {"width 256", noise(256, 2), 10, 0, 0, 1, 0, 0, -1},
        {"height 255", noise(2, 255), 10, 0, 0, 0, 0, 0, -1},
        {"height 256", noise(2, 256), 10, 0, 0, 1, 0, 0, -1},
        {"escapement 255", noise(8, 8), size_dx255, 0, 0, 0, 0, 0, 255},
        {"escapement 256", noise(8, 8), size_dx256, 0, 0, 1, 0, 0, 256},
        {"hoff 127", noise(8, 8), 10, 127, 0, 0, 0, 0, -1},
        {"hoff -127", noise(8, 8), 10, -127, 0, 0, 0, 0, -1},
        {"hoff 128", noise(8, 8), 10, 128, 0, 1, 0, 0, -1},
        {"hoff -128", noise(8, 8), 10, -128, 0, 1, 0, 0, -1},
        {"voff 127", noise(8, 8), 10, 0, 127, 0, 0, 0, -1},
        {"voff -127", noise(8, 8), 10, 0, -127, 0, 0, 0, -1},
        {"voff 128", noise(8, 8), 10, 0, 128, 1, 0, 0, -1},
        {"voff -128", noise(8, 8), 10, 0, -128, 1, 0, 0, -1},
        {"10 points at 600 dpi", noise(83, 83), 10, 0, 67, 0, 0, 0, 83},
    };
    use_pk_dir();
    qv::open_pk_file(0);
    std::vector<int32_t> lengths;
    // The character code is the case's index, which lets the loop further down match decoded
    // characters to cases by position.
    for (size_t i = 0; i < cases.size(); ++i)
        lengths.push_back(write_glyph(static_cast<int32_t>(i), cases[i].bitmap, cases[i].size, cases[i].hoff,
                                      cases[i].voff));
    qv::close_pk_file();

    qvtest::PkFile pk = qvtest::read_pk(pk_file(0));
    ASSERT_EQ(pk.chars.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const qvtest::PkChar& ch = pk.chars[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ch.form, c.form);
        EXPECT_EQ(ch.code, i);
        if (c.n) {
            EXPECT_EQ(lengths[i], c.n);
        }
        // The packet length counts what follows the code byte: 8 fixed bytes in the short form and
        // 13 in the extended one, plus the raster.
        EXPECT_EQ(ch.packet_length, c.packet_length ? c.packet_length : lengths[i] + (c.form ? 13 : 8));
        // In the short form bit 2 must be clear, while bits 0-1 carry the top of the packet length
        // and may have any value. In the extended form the three bits must be exactly 4.
        EXPECT_EQ(ch.flag & 7, c.form == 0 ? ch.flag & 3 : 4);
        if (c.dx >= 0) {
            EXPECT_EQ(ch.dx, c.dx);
        }
        EXPECT_EQ(ch.width, c.bitmap.width);
        EXPECT_EQ(ch.height, c.bitmap.height);
        EXPECT_EQ(ch.hoff, c.hoff);
        EXPECT_EQ(ch.voff, c.voff);
        EXPECT_EQ(ch.bitmap, c.bitmap);
    }
    // The packet of 1023 bytes: pl 255 and flag bits 0-1 both set.
    EXPECT_EQ(pk.chars[0].flag & 3, 3);
    EXPECT_EQ(pk.chars[0].raster.size(), 1015u);
    // 10 points in a font used at 14.8 points.
    EXPECT_EQ(pk.chars.back().tfm, 708497);
    EXPECT_TRUE(pktype_accepts(pk_file(0)));
}

// Reads the raw bytes, so the two's complement storage is checked without relying on the decoder's
// own sign handling.
TEST_F(PkFileTest, NegativeOffsetsInBothForms) {
    use_pk_dir();
    qv::open_pk_file(0);
    PkBitmap b(10, 3);
    write_glyph(0, b, 10, -3, -3);
    // Only voff 300 is beyond the short form, but it widens every field, so hoff -3 now takes two
    // bytes, FF FD, and 300 is stored as 01 2C.
    write_glyph(1, b, 10, -3, 300);
    qv::close_pk_file();
    std::vector<uint8_t> bytes = qvtest::read_file(pk_file(0));
    // Short form: flag at 19, then pl, code, tfm (3), dx, w, h, hoff, voff.
    EXPECT_EQ(bytes[19 + 9], 253);
    EXPECT_EQ(bytes[19 + 10], 253);
    // Extended form after the 12-byte short packet: flag, pl (2), code,
    // tfm (3), dx (2), w (2), h (2), hoff (2), voff (2).
    const size_t ext = 19 + 12;
    EXPECT_EQ(bytes[ext + 13], 0xFF);
    EXPECT_EQ(bytes[ext + 14], 0xFD);
    EXPECT_EQ(bytes[ext + 15], 0x01);
    EXPECT_EQ(bytes[ext + 16], 0x2C);
    EXPECT_TRUE(pktype_accepts(pk_file(0)));
}

TEST_F(PkFileTest, PostamblePadsToAMultipleOfFour) {
    // Preamble 19 bytes, one short packet of 11 + n bytes, then post.
    struct Case {
        PkBitmap bitmap;  // plain bitmaps of n bytes
        size_t no_ops;
    };
    // The post byte is followed by one to four no-ops, never none. With n = 1 the file is 32 bytes
    // long after post, already a multiple of 4, and still gets four; with n = 4 it is 35 and gets
    // one. The checkered rows pack as plain bits, one byte for each row.
    const std::vector<Case> cases = {
        {PkBitmap(10, 3), 4},  // n = 1: 32 bytes after post
        {qvtest::bitmap_from_picture({"*.*.*.*.", ".*.*.*.*"}), 3},
        {qvtest::bitmap_from_picture({"*.*.*.*.", ".*.*.*.*", "*.*.*.*."}), 2},
        {qvtest::bitmap_from_picture({"*.*.*.*.", ".*.*.*.*", "*.*.*.*.", ".*.*.*.*"}), 1},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        use_pk_dir();
        qv::open_pk_file(static_cast<int32_t>(i));
        write_glyph(0, cases[i].bitmap);
        qv::close_pk_file();
        qvtest::PkFile pk = qvtest::read_pk(pk_file(static_cast<int>(i)));
        EXPECT_EQ(pk.trailing_no_ops, cases[i].no_ops);
        EXPECT_EQ(pk.length % 4, 0u);
        // 30 is the 19-byte preamble plus the 11 bytes that stand before the raster in a short
        // packet.
        EXPECT_EQ(pk.post_offset, 30 + pk.chars[0].raster.size());
        EXPECT_TRUE(pktype_accepts(pk_file(static_cast<int>(i))));
    }
    // No file open: nothing to close.
    EXPECT_NO_THROW(qv::close_pk_file());
}

// The extended form has two bytes for each figure, so sizes and the escapement end at 65535 and
// offsets run from -32768 to 32767. Width, vertical offset and escapement are each exceeded in
// turn while the other figures stay small.
TEST_F(PkFileTest, CharactersBeyondTheExtendedFormAreFatal) {
    use_pk_dir();
    qv::open_pk_file(0);
    std::string message;
    EXPECT_EQ(fatal_line([] { qv::write_char_preamble(7, 70000, 10, 100, 10, 14.8, 0, 0, 0, 0); }, &message),
              qv::line_pk_char_too_large);
    EXPECT_EQ(message, "Character 7 is too large for a PK file (70000 x 10 pixels, escapement 83, offsets 0 and 0)!");
    EXPECT_EQ(fatal_line([] { qv::write_char_preamble(7, 10, 10, 100, 10, 14.8, 0, 0, 0, -40000); }),
              qv::line_pk_char_too_large);
    // A size of 100000 points gives an escapement of about 830220 pixels at 600 dpi, far above
    // 65535, although the bitmap is only 10 x 10.
    EXPECT_EQ(fatal_line([] { qv::write_char_preamble(7, 10, 10, 100, 100000, 14.8, 0, 0, 0, 0); }),
              qv::line_pk_char_too_large);
    // The largest values that fit.
    EXPECT_EQ(fatal_line([] { qv::write_char_preamble(7, 65535, 65535, 0, 10, 14.8, 0, 0, -32768, 32767); }), -1);
    // As after any fatal error, the unfinished file goes.
    qv::abandon_streams();
    EXPECT_FALSE(qvtest::file_exists(pk_file(0)));
}

}  // namespace
