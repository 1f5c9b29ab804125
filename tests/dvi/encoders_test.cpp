// DVI numbers and command encoders, checked byte for byte.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "dvi.h"
#include "fatal.h"
#include "state.h"

namespace qv {
namespace {

using Bytes = std::vector<unsigned char>;

// The process id keeps test programs running side by side apart. Within one process a tag gives
// the same path again, so users remove the file when done.
std::string temp_path(const char* tag) {
    return std::string("/tmp/qv_dvi_test_") + tag + "_" + std::to_string(::getpid());
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
Bytes file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The stream is flushed and closed when it goes out of scope, so the file is complete once this
// returns.
void put_file(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Runs `body` in the writing pass with the output slot on a fresh file and
// returns what it wrote.
Bytes written_by(const std::function<void()>& body, int pass = 1) {
    std::string path = temp_path("out");
    allocate_work_buffer();
    reset_pass_state();
    // The pass is set after the reset, which would otherwise overwrite it. Pass 0 is the
    // collecting pass and pass 1 the writing pass.
    pass_state.pass = pass;
    // EXPECT is used because the ASSERT macros cannot return from a function that has a result.
    EXPECT_TRUE(output_file.open(path, dvi_stream_buffer));
    body();
    // Closing comes before reading back, since bytes may still sit in the stream's buffer.
    EXPECT_TRUE(output_file.close());
    Bytes b = file_bytes(path);
    std::remove(path.c_str());
    return b;
}

TEST(DviEncoders, ShortestForms) {
    struct Case { const char* what; std::function<void()> call; Bytes expected; };
    const std::string text300(300, 'a');
    // 300 does not fit in one length byte, so the long form is expected: the command, the length
    // as 1 * 256 + 44, then the 300 characters, 303 bytes in all.
    Bytes xxx300(303, 'a');
    xxx300[0] = 240;
    xxx300[1] = 1;
    xxx300[2] = 44;
    // The cases sit on both sides of the points where the operand grows by a byte. Fonts up to 63
    // fit in the command itself, 171 + 63 = 234, while 64 needs an operand. Put has no such short
    // form, so even 65 takes two bytes. Negative font numbers take the four-byte form. In a font
    // definition area and name share one string, split by their two lengths: "ab" with lengths 1
    // and 1 is area "a" and name "b".
    const Case cases[] = {
        {"set 65", [] { write_set(65); }, {65}},
        {"set 127", [] { write_set(127); }, {127}},
        {"set 128", [] { write_set(128); }, {128, 128}},
        {"set 200", [] { write_set(200); }, {128, 200}},
        {"set 300", [] { write_set(300); }, {129, 1, 44}},
        {"set 70000", [] { write_set(70000); }, {130, 1, 17, 112}},
        {"set 2^32-1", [] { write_set(0xFFFFFFFFll); }, {131, 255, 255, 255, 255}},
        {"put 65", [] { write_put(65); }, {133, 65}},
        {"put 300", [] { write_put(300); }, {134, 1, 44}},
        {"fnt 0", [] { write_fnt(0); }, {171}},
        {"fnt 63", [] { write_fnt(63); }, {234}},
        {"fnt 64", [] { write_fnt(64); }, {235, 64}},
        {"fnt 255", [] { write_fnt(255); }, {235, 255}},
        {"fnt 1000", [] { write_fnt(1000); }, {236, 3, 232}},
        {"fnt 65536", [] { write_fnt(65536); }, {237, 1, 0, 0}},
        {"fnt -1", [] { write_fnt(-1); }, {238, 255, 255, 255, 255}},
        {"xxx empty", [] { write_xxx(""); }, {239, 0}},
        {"xxx 255", [] { write_xxx(std::string(255, 'b')); }, [] { Bytes b(257, 'b'); b[0] = 239; b[1] = 255; return b; }()},
        {"xxx 300", [&] { write_xxx(text300); }, xxx300},
        {"fnt_def 5", [] { write_fnt_def(5, 0, 655360, 655360, 0, 6, reinterpret_cast<const unsigned char*>("tmp000")); },
         {243, 5, 0, 0, 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 6, 't', 'm', 'p', '0', '0', '0'}},
        {"fnt_def 256", [] { write_fnt_def(256, 0x01020304, -1, 7, 1, 1, reinterpret_cast<const unsigned char*>("ab")); },
         {244, 1, 0, 1, 2, 3, 4, 255, 255, 255, 255, 0, 0, 0, 7, 1, 1, 'a', 'b'}},
        {"write_be", [] { write_be(-4736287, 4); }, {0xFF, 0xB7, 0xBA, 0xE1}},
        {"write_be 2 bytes keeps low 16 bits", [] { write_be(0x12345, 2); }, {0x23, 0x45}},
    };
    for (const auto& c : cases) EXPECT_EQ(written_by(c.call), c.expected) << c.what;
}

TEST(DviEncoders, FontSelectionsAndDefinitionsBecomeTheCurrentOutputFont) {
    // The checks stand inside the body because the second call overwrites the font number left by
    // the first.
    written_by([] {
        write_fnt(70);
        EXPECT_EQ(pass_state.current_output_font, 70);
        write_fnt_def(9, 0, 1, 1, 0, 1, reinterpret_cast<const unsigned char*>("x"));
        EXPECT_EQ(pass_state.current_output_font, 9);
    });
}

TEST(DviEncoders, CollectingPassWritesNothing) {
    // Both the multi-byte and the single-byte writer must drop their output in pass 0.
    EXPECT_TRUE(written_by([] { write_be(5, 4); write_byte(141); }, 0).empty());
}

TEST(DviReaders, BigEndianValues) {
    const unsigned char b[] = {255, 255, 255, 254};
    // Values come back unsigned; callers that need a signed number cast to int32_t, which turns
    // 0xFFFFFFFE into -2.
    EXPECT_EQ(be_value(b, 4), 0xFFFFFFFEu);
    EXPECT_EQ(static_cast<int32_t>(be_value(b, 4)), -2);
    EXPECT_EQ(be_value(b + 2, 2), 65534u);
    EXPECT_EQ(be_value(b, 1), 255u);
    const unsigned char* img = be_bytes(2000, 4);
    EXPECT_EQ(Bytes(img, img + 4), (Bytes{0, 0, 7, 208}));

    std::string path = temp_path("in");
    // Seven bytes are exactly what the reads below take, 4 + 0 + 2 + 1, so the next read meets the
    // end of the file. The read of length 0 must not move the position, or the 65534 after it
    // would come out wrong.
    put_file(path, {255, 255, 255, 254, 255, 254, 7});
    ASSERT_TRUE(input_file.open(path, dvi_stream_buffer));
    EXPECT_EQ(read_be(4), 0xFFFFFFFEu);
    EXPECT_EQ(read_be(0), 0u);
    EXPECT_EQ(read_be(2), 65534u);
    EXPECT_EQ(read_be(1), 7u);
    try {
        read_be(1);
        // ADD_FAILURE does not leave the test, so the input is still closed and the file removed.
        ADD_FAILURE() << "reading past the end must be fatal";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message, "Unexpected end of input file!");
        EXPECT_EQ(e.line, line_input_ended);
    }
    input_file.close();
    std::remove(path.c_str());
}

TEST(DviReaders, CopyBytesMovesChunksInTheWritingPassOnly) {
    std::string path = temp_path("copy");
    Bytes data(200000);
    // Each block of 256 bytes is the one before it plus one, so a block that is copied twice,
    // skipped or swapped with its neighbour shows up in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 256);
    put_file(path, data);
    for (int pass : {0, 1}) {
        // The input is opened anew for each pass so that both start at the first byte.
        ASSERT_TRUE(input_file.open(path, dvi_stream_buffer));
        Bytes out = written_by([] { copy_bytes(200000); }, pass);
        EXPECT_EQ(out, pass == 1 ? data : Bytes{});
        input_file.close();
    }
    std::remove(path.c_str());
}

}  // namespace
}  // namespace qv
