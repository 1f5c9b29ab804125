// The page interpreter.
//
// One DVI command at a time: the opcode byte selects a class from the
// table below, and the class says how the command's parameters are read
// and what becomes of the command.  Plain movement and rule commands are
// copied byte for byte in the writing pass.  Characters, font selections,
// font definitions and specials go to the Chinese subsystem, which decides
// what is written.  Page headers, the postamble and post_post are rewritten
// so that their pointers fit the new file.

#include <array>
#include <cstdint>
#include <cstring>

#include "app.h"
#include "console.h"
#include "dvi.h"
#include "fatal.h"
#include "fonts.h"
#include "inventory.h"
#include "state.h"
#include "text.h"

namespace qv {

namespace {

enum class OpClass : uint8_t {
    set_char,    // 0..127: the opcode is the character
    set,         // set1..set4: a character of 1..4 bytes
    put,         // put1..put4
    copy,        // rules, nop, eop, push, pop, moves: copied with `width` parameter bytes
    bop,         // page header
    fnt_num,     // fnt_num_0..63: the opcode selects the font
    fnt,         // fnt1..fnt4
    xxx,         // xxx1..xxx4: special of a 1..4-byte length
    fnt_def,     // fnt_def1..fnt_def4
    pre,         // a stray pre: the opcode alone is copied
    post,
    post_post,
    undefined,   // 250..255
};

struct OpInfo {
    OpClass kind;
    uint8_t width;  // parameter bytes (copy) or width of the first parameter
};

constexpr std::array<OpInfo, 256> make_op_table() {
    std::array<OpInfo, 256> t{};
    for (int op = 0; op <= 127; ++op) t[op] = {OpClass::set_char, 0};
    for (int n = 1; n <= 4; ++n) {
        t[127 + n] = {OpClass::set, uint8_t(n)};       // 128..131 set1..set4
        t[132 + n] = {OpClass::put, uint8_t(n)};       // 133..136 put1..put4
        t[142 + n] = {OpClass::copy, uint8_t(n)};      // 143..146 right1..right4
        t[147 + n] = {OpClass::copy, uint8_t(n)};      // 148..151 w1..w4
        t[152 + n] = {OpClass::copy, uint8_t(n)};      // 153..156 x1..x4
        t[156 + n] = {OpClass::copy, uint8_t(n)};      // 157..160 down1..down4
        t[161 + n] = {OpClass::copy, uint8_t(n)};      // 162..165 y1..y4
        t[166 + n] = {OpClass::copy, uint8_t(n)};      // 167..170 z1..z4
        t[234 + n] = {OpClass::fnt, uint8_t(n)};       // 235..238 fnt1..fnt4
        t[238 + n] = {OpClass::xxx, uint8_t(n)};       // 239..242 xxx1..xxx4
        t[242 + n] = {OpClass::fnt_def, uint8_t(n)};   // 243..246 fnt_def1..fnt_def4
    }
    t[132] = {OpClass::copy, 8};   // set_rule: height, width
    t[137] = {OpClass::copy, 8};   // put_rule
    t[138] = {OpClass::copy, 0};   // nop
    t[139] = {OpClass::bop, 44};   // bop: c0..c9, p
    t[140] = {OpClass::copy, 0};   // eop
    t[141] = {OpClass::copy, 0};   // push
    t[142] = {OpClass::copy, 0};   // pop
    t[147] = {OpClass::copy, 0};   // w0
    t[152] = {OpClass::copy, 0};   // x0
    t[161] = {OpClass::copy, 0};   // y0
    t[166] = {OpClass::copy, 0};   // z0
    for (int op = 171; op <= 234; ++op) t[op] = {OpClass::fnt_num, 0};
    t[247] = {OpClass::pre, 0};
    t[248] = {OpClass::post, 28};  // p, num, den, mag, l, u, s[2], t[2]
    t[249] = {OpClass::post_post, 5};  // q, id
    for (int op = 250; op <= 255; ++op) t[op] = {OpClass::undefined, 0};
    return t;
}

constexpr std::array<OpInfo, 256> op_table = make_op_table();
static_assert(op_table[0].kind == OpClass::set_char && op_table[127].kind == OpClass::set_char);
static_assert(op_table[128].kind == OpClass::set && op_table[131].width == 4);
static_assert(op_table[132].kind == OpClass::copy && op_table[132].width == 8);
static_assert(op_table[146].width == 4 && op_table[147].width == 0 && op_table[151].width == 4);
static_assert(op_table[170].width == 4 && op_table[171].kind == OpClass::fnt_num);
static_assert(op_table[234].kind == OpClass::fnt_num && op_table[235].kind == OpClass::fnt);
static_assert(op_table[246].kind == OpClass::fnt_def && op_table[249].kind == OpClass::post_post);
static_assert(op_table[250].kind == OpClass::undefined && op_table[255].kind == OpClass::undefined);

constexpr uint32_t max_special = static_cast<uint32_t>(work_buffer_size);

bool writing() { return pass_state.pass == 1; }

int32_t output_offset() { return static_cast<int32_t>(output_file.tell()); }

void page_header() {
    unsigned char* buf = work_buffer.get();
    int32_t here = 0;
    if (writing()) {
        here = output_offset();
        output_file.put(dvi::bop);
    }
    read_bytes(buf, 44);
    if (writing()) {
        std::memcpy(buf + 40, be_bytes(pass_state.prev_bop_offset, 4), 4);
        output_file.write(buf, 44);
        pass_state.prev_bop_offset = here;
    }
    if (!run_settings.quiet)
        console::errf("Pass %d, page %-8d\r", pass_state.pass + 1, static_cast<int32_t>(be_value(buf, 4)));
    pass_state.current_output_font = -1;
    pass_state.current_input_font = -1;
    pass_state.in_chinese_font = false;
}

void special(int width) {
    uint32_t n = read_be(width);
    if (n < max_special) {
        unsigned char* buf = work_buffer.get();
        read_bytes(buf, n);
        buf[n] = 0;
        handle_special(reinterpret_cast<const char*>(buf));
        return;
    }
    console::warning("\\special string too long (ignored)!", line_special_too_long);
    if (!input_file.seek(input_file.tell() + n)) fatal("Unexpected end of input file!", line_input_ended);
}

void font_definition(int width) {
    auto number = static_cast<int32_t>(read_be(width));
    uint32_t checksum = read_be(4);
    auto scaled = static_cast<int32_t>(read_be(4));
    auto design = static_cast<int32_t>(read_be(4));
    int area = static_cast<int>(read_be(1));
    int name = static_cast<int>(read_be(1));
    unsigned char* buf = work_buffer.get();
    read_bytes(buf, static_cast<size_t>(area + name));
    buf[area + name] = 0;
    std::string_view full(reinterpret_cast<const char*>(buf), static_cast<size_t>(area + name));
    if (equals_ignore_case(full, "qvdummy")) {
        if (!pass_state.postamble_seen) {
            pass_state.dummy_font = number;
            pass_state.dummy_font_known = true;
        }
        return;
    }
    handle_font_def(number, checksum, scaled, design, area, name, buf);
}

void postamble() {
    unsigned char* buf = work_buffer.get();
    int32_t here = 0;
    if (writing()) {
        here = output_offset();
        output_file.put(dvi::post);
    }
    read_bytes(buf, 28);
    if (writing()) {
        std::memcpy(buf, be_bytes(pass_state.prev_bop_offset, 4), 4);
        std::memcpy(buf + 12, be_bytes(run_settings.magnification, 4), 4);
        if (pass_state.bmf_converted) {
            uint32_t depth = be_value(buf + 24, 2) + 1;
            std::memcpy(buf + 24, be_bytes(static_cast<int32_t>(depth), 2), 2);
        }
        output_file.write(buf, 28);
        pass_state.prev_bop_offset = here;
        write_temp_font_defs();
    }
    pass_state.postamble_seen = true;
}

void end_of_pass() {
    unsigned char* buf = work_buffer.get();
    if (writing()) output_file.put(dvi::post_post);
    read_bytes(buf, 5);
    if (writing()) {
        std::memcpy(buf, be_bytes(pass_state.prev_bop_offset, 4), 4);
        output_file.write(buf, 5);
    }
}

// Copies a command with up to 8 parameter bytes without going through the
// work buffer.
void copy_command(int opcode, int width) {
    if (width == 0) {
        if (writing()) output_file.put(static_cast<unsigned char>(opcode));
        return;
    }
    unsigned char params[8];
    read_bytes(params, static_cast<size_t>(width));
    if (writing()) {
        output_file.put(static_cast<unsigned char>(opcode));
        output_file.write(params, static_cast<size_t>(width));
    }
}

// Characters 0..127 of an ordinary font are copied unchanged, so a run of
// them (the text of a word or a line) is moved as a whole: skipped in the
// collecting pass, copied in one piece in the writing pass.
void plain_text_run(int opcode) {
    size_t available = 0;
    const unsigned char* p = input_file.buffered(available);
    size_t n = 0;
    while (n < available && p[n] < dvi::set1) ++n;
    if (writing()) {
        output_file.put(static_cast<unsigned char>(opcode));
        output_file.write(p, n);
    }
    input_file.skip_buffered(n);
}

bool in_plain_font() {
    return !pass_state.in_chinese_font && !in_face_control_font();
}

// In a Chinese font, a pair usually stands as two set_char commands in a
// row: take both at once when nothing is pending.  Returns false when the
// character must go the ordinary way.
bool chinese_pair(int opcode) {
    if (!pass_state.in_chinese_font || in_face_control_font() || pending_byte != -1)
        return false;
    size_t available = 0;
    const unsigned char* p = input_file.buffered(available);
    if (available == 0 || p[0] >= dvi::set1) return false;
    input_file.skip_buffered(1);
    pending_byte = opcode;
    complete_pair(p[0], false);
    return true;
}

}  // namespace

void run_pages() {
    for (;;) {
        int opcode = input_file.get();
        if (opcode < 0) {
            if (input_file.read_error()) fatal("Read error on input file!", line_input_read_error);
            fatal("Unexpected end of input file!", line_input_ended);
        }
        const OpInfo info = op_table[static_cast<size_t>(opcode)];
        switch (info.kind) {
        case OpClass::set_char:
            if (in_plain_font())
                plain_text_run(opcode);
            else if (!chinese_pair(opcode))
                handle_char(opcode, false);
            break;
        case OpClass::set: handle_char(read_be(info.width), false); break;
        case OpClass::put: handle_char(read_be(info.width), true); break;
        case OpClass::copy: copy_command(opcode, info.width); break;
        case OpClass::bop: page_header(); break;
        case OpClass::fnt_num: handle_font_change(opcode - dvi::fnt_num_0); break;
        case OpClass::fnt: handle_font_change(static_cast<int32_t>(read_be(info.width))); break;
        case OpClass::xxx: special(info.width); break;
        case OpClass::fnt_def: font_definition(info.width); break;
        case OpClass::pre: write_byte(dvi::pre); break;
        case OpClass::post: postamble(); break;
        case OpClass::post_post: end_of_pass(); return;
        case OpClass::undefined:
            if (pass_state.pass == 0 && !run_settings.quiet) console::errf("Undefined command: 0x%x\n", opcode);
            break;
        }
    }
}

}  // namespace qv
