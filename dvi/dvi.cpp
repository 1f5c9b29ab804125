/*
 * Reads big-endian numbers from the input DVI and writes numbers and commands to the output DVI.
 * Reads go ahead in every pass and end the run when bytes are lacking. write_be, write_byte and
 * copy_bytes test the pass themselves, while write_put, write_xxx and write_fnt_def write
 * unconditionally, so their callers must be in pass 1.
 */
#include "dvi.h"

#include "fatal.h"
#include "state.h"

namespace qv {

namespace {
// Shared by all be_bytes calls: use or copy the bytes before calling it again.
unsigned char scratch[4];

[[noreturn]] void input_failed() {
    // Both failures look alike to the readers, so the stream's error flag picks the message.
    if (input_file.read_error()) fatal("Read error on input file!", line_input_read_error);
    fatal("Unexpected end of input file!", line_input_ended);
}

bool writing() { return pass_state.pass == 1; }

}  // namespace

uint32_t read_be(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
        int c = input_file.get();
        if (c < 0) input_failed();
        value = (value << 8) | static_cast<uint32_t>(c);
    }
    return value;
}

void read_bytes(unsigned char* dest, size_t n) {
    if (input_file.read(dest, n) != n) input_failed();
}

uint32_t be_value(const unsigned char* bytes, int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) value = (value << 8) | bytes[i];
    return value;
}

const unsigned char* be_bytes(int32_t value, int n) {
    auto u = static_cast<uint32_t>(value);
    // For value 300 and n = 2 the shifts are 8 and 0, giving bytes 1 and 44.
    for (int i = 0; i < n; ++i) scratch[i] = static_cast<unsigned char>(u >> (8 * (n - 1 - i)));
    return scratch;
}

void copy_bytes(uint32_t n) {
    unsigned char* buffer = work_buffer.get();
    while (n > 0) {
        // 70000 bytes move as 65520 and then 4480. The work buffer must be allocated, and its
        // former contents are lost.
        uint32_t chunk = n < work_buffer_size ? n : static_cast<uint32_t>(work_buffer_size);
        read_bytes(buffer, chunk);
        // The bytes are read even when nothing is written, so the input position advances alike in
        // both passes.
        if (writing()) output_file.write(buffer, chunk);
        n -= chunk;
    }
}

void write_be(int32_t value, int n) {
    if (!writing()) return;
    output_file.write(be_bytes(value, n), static_cast<size_t>(n));
}

void write_byte(uint8_t byte) {
    if (writing()) output_file.put(byte);
}

void write_put(int64_t code) {
    int width = unsigned_width(code);
    // Code 300 needs two bytes, so the opcode is 133 + 2 - 1 = 134, followed by 1 and 44.
    output_file.put(static_cast<uint8_t>(dvi::put1 + width - 1));
    output_file.write(be_bytes(static_cast<int32_t>(code), width), static_cast<size_t>(width));
}

void write_xxx(std::string_view text) {
    int width = unsigned_width(static_cast<int64_t>(text.size()));
    output_file.put(static_cast<uint8_t>(dvi::xxx1 + width - 1));
    output_file.write(be_bytes(static_cast<int32_t>(text.size()), width), static_cast<size_t>(width));
    output_file.write(text.data(), text.size());
}

void write_fnt_def(int32_t font, uint32_t checksum, int32_t scaled_size, int32_t design_size,
                   int area_length, int name_length, const unsigned char* text) {
    // A negative font number takes the four-byte form: -1 gives opcode 246 and four bytes of 255.
    int width = unsigned_width(font);
    output_file.put(static_cast<uint8_t>(dvi::fnt_def1 + width - 1));
    output_file.write(be_bytes(font, width), static_cast<size_t>(width));
    output_file.write(be_bytes(static_cast<int32_t>(checksum), 4), 4);
    output_file.write(be_bytes(scaled_size, 4), 4);
    output_file.write(be_bytes(design_size, 4), 4);
    // Each length is stored in one byte, so neither may exceed 255; text holds the area directly
    // followed by the name.
    output_file.put(static_cast<uint8_t>(area_length));
    output_file.put(static_cast<uint8_t>(name_length));
    output_file.write(text, static_cast<size_t>(area_length + name_length));
    pass_state.current_output_font = font;
}

}  // namespace qv
