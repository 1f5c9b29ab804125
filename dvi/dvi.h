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

// Encoders, writing pass only.
void write_set_wide(int64_t code);
// Codes 0..127 have their own opcode; larger ones take set1..set4 with the
// shortest parameter that holds them.
inline void write_set(int64_t code) {
    if (code >= 0 && code <= 127) [[likely]]
        output_file.put(static_cast<uint8_t>(code));
    else
        write_set_wide(code);
}
void write_put(int64_t code);
void write_fnt_wide(int32_t font);
// Fonts 0..63 have their own opcode; other numbers take fnt1..fnt4.  The
// font becomes the current output font.
inline void write_fnt(int32_t font) {
    if (font >= 0 && font <= 63) [[likely]] {
        output_file.put(static_cast<uint8_t>(dvi::fnt_num_0 + font));
        pass_state.current_output_font = font;
    } else {
        write_fnt_wide(font);
    }
}
void write_xxx(std::string_view text);
void write_fnt_def(int32_t font, uint32_t checksum, int32_t scaled_size, int32_t design_size,
                   int area_length, int name_length, const unsigned char* text);

}  // namespace qv
