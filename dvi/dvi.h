// DVI numbers and commands.
//
// Every multi-byte number in a DVI file is big-endian, signed values in
// two's complement.  The readers take bytes from the input DVI, the
// encoders write the shortest standard form of a command to the output DVI,
// and only in the writing pass (pass 1): the collecting pass (pass 0)
// writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "state.h"

namespace qv {

// DVI opcodes.
namespace dvi {
constexpr uint8_t set_char_0 = 0;
constexpr uint8_t set1 = 128;
constexpr uint8_t set_rule = 132;
constexpr uint8_t put1 = 133;
constexpr uint8_t put_rule = 137;
constexpr uint8_t nop = 138;
constexpr uint8_t bop = 139;
constexpr uint8_t eop = 140;
constexpr uint8_t push = 141;
constexpr uint8_t pop = 142;
constexpr uint8_t right1 = 143;
constexpr uint8_t right4 = 146;
constexpr uint8_t w0 = 147;
constexpr uint8_t x0 = 152;
constexpr uint8_t down1 = 157;
constexpr uint8_t down4 = 160;
constexpr uint8_t y0 = 161;
constexpr uint8_t z0 = 166;
constexpr uint8_t fnt_num_0 = 171;
constexpr uint8_t fnt1 = 235;
constexpr uint8_t xxx1 = 239;
constexpr uint8_t fnt_def1 = 243;
constexpr uint8_t pre = 247;
constexpr uint8_t post = 248;
constexpr uint8_t post_post = 249;
constexpr uint8_t id_byte = 2;
constexpr uint8_t trailer_byte = 223;
}  // namespace dvi

// Line numbers of the reader's own fatal messages.
constexpr int line_input_ended = 1760;
constexpr int line_input_read_error = 1761;

// Reads n (0..4) bytes of the input DVI as an unsigned big-endian number.
// A premature end of the input or a read error is fatal.
uint32_t read_be(int n);
// Reads exactly n bytes of the input DVI into dest (fatal if short).
void read_bytes(unsigned char* dest, size_t n);
// Assembles n (1..4) bytes in memory as an unsigned big-endian number.
uint32_t be_value(const unsigned char* bytes, int n);
// The low n bytes of value, most significant first, in a scratch area that
// stays valid until the next call.
const unsigned char* be_bytes(int32_t value, int n);
// Moves n bytes from the input to the output through the work buffer, in
// chunks of at most its size; writes only in the writing pass.
void copy_bytes(uint32_t n);
// Writes the low n bytes of value (writing pass only).
void write_be(int32_t value, int n);
// Writes one byte (writing pass only).
void write_byte(uint8_t byte);

// The shortest width in bytes (1..4) of a command family whose 1..3-byte
// forms carry unsigned values and whose 4-byte form a signed one.
constexpr int unsigned_width(int64_t value) {
    if (value >= 0 && value <= 0xFF) return 1;
    if (value >= 0 && value <= 0xFFFF) return 2;
    if (value >= 0 && value <= 0xFFFFFF) return 3;
    return 4;
}

// The longest command that encode_set and encode_fnt write.
constexpr size_t max_encoded = 5;

// Writes the low `width` bytes of value at out, most significant first.
constexpr unsigned char* encode_be(unsigned char* out, int64_t value, int width) {
    auto u = static_cast<uint32_t>(value);
    for (int i = width - 1; i >= 0; --i) *out++ = static_cast<unsigned char>(u >> (8 * i));
    return out;
}

// A character: codes 0..127 have their own opcode; larger ones take
// set1..set4 with the shortest parameter that holds them.  Written in place
// at out, which has room for max_encoded bytes; returns the end.
constexpr unsigned char* encode_set(unsigned char* out, int64_t code) {
    if (code >= 0 && code <= 127) [[likely]] {
        *out++ = static_cast<unsigned char>(code);
        return out;
    }
    if (code >= 0 && code <= 0xFF) {
        out[0] = dvi::set1;
        out[1] = static_cast<unsigned char>(code);
        return out + 2;
    }
    const int width = unsigned_width(code);
    *out++ = static_cast<unsigned char>(dvi::set1 + width - 1);
    return encode_be(out, code, width);
}

// A font selection: fonts 0..63 have their own opcode; other numbers take
// fnt1..fnt4.  In place, as encode_set.
constexpr unsigned char* encode_fnt(unsigned char* out, int32_t font) {
    if (font >= 0 && font <= 63) [[likely]] {
        *out++ = static_cast<unsigned char>(dvi::fnt_num_0 + font);
        return out;
    }
    if (font >= 0 && font <= 0xFF) {
        out[0] = dvi::fnt1;
        out[1] = static_cast<unsigned char>(font);
        return out + 2;
    }
    const int width = unsigned_width(font);
    *out++ = static_cast<unsigned char>(dvi::fnt1 + width - 1);
    return encode_be(out, font, width);
}

// Encoders, writing pass only.
inline void write_set(int64_t code) { output_file.commit(encode_set(output_file.room(max_encoded), code)); }
void write_put(int64_t code);
// The font becomes the current output font.
inline void write_fnt(int32_t font) {
    output_file.commit(encode_fnt(output_file.room(max_encoded), font));
    pass_state.current_output_font = font;
}
void write_xxx(std::string_view text);
void write_fnt_def(int32_t font, uint32_t checksum, int32_t scaled_size, int32_t design_size,
                   int area_length, int name_length, const unsigned char* text);

}  // namespace qv
