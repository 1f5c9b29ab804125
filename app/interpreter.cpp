// The page interpreter.
//
// One DVI command at a time: the opcode byte selects a class from the
// table below, and the class says how the command's parameters are read
// and what becomes of the command.  Plain movement and rule commands are
// copied byte for byte in the writing pass.  Characters, font selections,
// font definitions and specials go to the Chinese subsystem, which decides
// what is written.  Page headers, the postamble and post_post are rewritten
// so that their pointers fit the new file.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app.h"
#include "console.h"
#include "dvi.h"
#include "fatal.h"
#include "fonts.h"
#include "inventory.h"
#include "state.h"
#include "text.h"
#include "type1_fonts.h"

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
        // The Type 1 fonts are named before anything on the first page.
        if (run_settings.make_type1 && pass_state.prev_bop_offset == -1) write_type1_map_specials();
        pass_state.prev_bop_offset = here;
    }
    if (!run_settings.quiet)
        console::errf("Pass %d, page %-8d\r", pass_state.pass + 1, static_cast<int32_t>(be_value(buf, 4)));
    if (!writing()) set_collecting_page(static_cast<int32_t>(be_value(buf, 4)));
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

// Handles the command whose opcode has just been read, through the stream:
// the general path, for every command and every state.  Returns true after
// post_post.
bool one_command(int opcode) {
    const OpInfo info = op_table[static_cast<size_t>(opcode)];
    switch (info.kind) {
    case OpClass::set_char: handle_char(opcode, false); break;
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
    case OpClass::post_post: end_of_pass(); return true;
    case OpClass::undefined:
        if (pass_state.pass == 0 && !run_settings.quiet) console::errf("Undefined command: 0x%x\n", opcode);
        break;
    }
    return false;
}

// The fast paths.  Most of a document is text and movement: characters of
// ordinary fonts, Chinese pairs, glue, push and pop.  These commands are
// taken straight from the input stream's buffer, as many as it holds whole;
// every other command, and any command that the buffer holds only in part,
// goes the general path above.  The fast paths do what the general path
// does for the same commands, only without a call per byte.

bool in_plain_font() {
    return !pass_state.in_chinese_font && !in_face_control_font();
}

// The end of a run of set_char_0..127 (the text of an ordinary font): the
// first byte of 128 or more, looked for eight bytes at a time.
const unsigned char* end_of_plain_text(const unsigned char* p, const unsigned char* end) {
    constexpr uint64_t high_bits = 0x8080808080808080u;
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if (uint64_t high = word & high_bits) {
            if constexpr (std::endian::native == std::endian::little)
                return p + std::countr_zero(high) / 8;
            else
                return p + std::countl_zero(high) / 8;
        }
        p += 8;
    }
    while (p < end && *p < dvi::set1) ++p;
    return p;
}

// A Chinese pair as two set_char commands in a row, with no first code
// pending: the usual form of a Chinese character.
bool pair_at(const unsigned char* p, const unsigned char* end) {
    return pass_state.in_chinese_font && !in_face_control_font() && pending_byte == -1 && end - p >= 2 &&
           p[1] < dvi::set1;
}

int32_t pair_index(const unsigned char* p) { return (p[0] - 33) * 94 + (p[1] - 33); }

// Length of a command whose parameters have a fixed width (moves, rules,
// push, pop, nop, eop), opcode included.
size_t fixed_length(const OpInfo& info) { return 1 + size_t{info.width}; }

// The commands that a run of text carries between its characters and
// passes on unchanged: moves, rules, push, pop, nop, eop, all of a fixed
// length.  The table holds that length, opcode included, and 0 for
// every other command.
constexpr std::array<uint8_t, 256> make_passed_lengths() {
    std::array<uint8_t, 256> t{};
    for (int op = 0; op < 256; ++op)
        if (op_table[op].kind == OpClass::copy) t[op] = static_cast<uint8_t>(1 + op_table[op].width);
    return t;
}
constexpr std::array<uint8_t, 256> passed_length = make_passed_lengths();
static_assert(passed_length[dvi::w0] == 1 && passed_length[dvi::set_rule] == 9 && passed_length[dvi::down4] == 5);
static_assert(passed_length[dvi::bop] == 0 && passed_length[dvi::fnt_num_0] == 0 && passed_length[dvi::xxx1] == 0);

// The passed commands without parameters (nop, eop, push, pop, w0, x0, y0,
// z0): most glue between the characters of a line is one of these.
constexpr std::array<bool, 256> make_bare_commands() {
    std::array<bool, 256> t{};
    for (int op = 0; op < 256; ++op) t[op] = passed_length[op] == 1;
    return t;
}
constexpr std::array<bool, 256> bare_command = make_bare_commands();
static_assert(bare_command[dvi::w0] && bare_command[dvi::pop] && !bare_command[dvi::bop] && !bare_command[dvi::w0 + 1]);

// The face special that a LaTeX document puts before every Chinese
// character: xxx1 of length 6 holding "ZiTi=" and the face's letter, eight
// bytes in all.  Its face, or no_face for any other command, for a special
// of another form (leading white space, other case, another length) and
// for a push ("?") or pop (">") of the face stack: those take the general
// path.  The caller has eight bytes at p.
constexpr int32_t no_face = INT32_MIN;
constexpr uint64_t face_special_head =
    uint64_t{dvi::xxx1} | uint64_t{6} << 8 | uint64_t{'Z'} << 16 | uint64_t{'i'} << 24 | uint64_t{'T'} << 32 |
    uint64_t{'i'} << 40 | uint64_t{'='} << 48;

inline uint64_t load_word(const unsigned char* p) {
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word |= uint64_t{p[i]} << (8 * i);
    return word;
}

// The same for the command's first eight bytes as one word (load_word).
inline int32_t face_of_word(uint64_t word) {
    if ((word & 0x00FFFFFFFFFFFFFFu) != face_special_head) return no_face;
    const auto ch = static_cast<int32_t>(word >> 56);
    if (ch == '?' || ch == '>') return no_face;
    const int32_t u = (ch >= 'a' && ch <= 'z') ? ch - 32 : ch;
    return u - 64;
}
inline int32_t face_of_special(const unsigned char* p) { return face_of_word(load_word(p)); }
constexpr size_t face_special_length = 8;

// The loops over a run of text stop this many bytes before the end of the
// buffered input, so that a command never needs a length check and
// the writing pass may copy a passed command as one block of this size.
// The general path takes the last bytes of each buffer.
constexpr size_t text_margin = 16;
// Output room that the writing pass's loop keeps: one copied block, or a
// font selection and a character.
constexpr size_t text_room = 2 * text_margin;
static_assert(text_margin >= 9 && text_room >= text_margin + 2 * max_encoded);
// The room the writing pass's loop asks for at the start of a stretch of
// text: the margin above and four bytes for each of at least 256 input bytes.
constexpr size_t stretch_room = text_room + 4 * 256;

// The end of a run of set_char_0..127 and of the spaces between its words
// that repeat the last width (w0 and x0, as TeX writes most interword
// spaces): the first byte of 128 or more that is neither, looked for
// sixteen bytes at a time where the machine has the vector instructions,
// else as end_of_plain_text does (the caller steps over the spaces then).
const unsigned char* end_of_words(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
    const __m128i w0 = _mm_set1_epi8(static_cast<char>(dvi::w0));
    const __m128i x0 = _mm_set1_epi8(static_cast<char>(dvi::x0));
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes))) {
            const auto spaces = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, w0), _mm_cmpeq_epi8(bytes, x0))));
            if (const unsigned others = high & ~spaces) return p + std::countr_zero(others);
        }
        p += 16;
    }
#endif
    return end_of_plain_text(p, end);
}

// Both passes, a run of text in an ordinary font: its characters
// (set_char_0..127, found many at a time) and the commands between them
// (spaces, moves, rules), up to the first other command.  The writing pass
// passes all of it on unchanged.
const unsigned char* plain_text(const unsigned char* p, const unsigned char* end) {
    if (end - p <= static_cast<std::ptrdiff_t>(text_margin)) return p;
    const unsigned char* const stop = end - text_margin;
    while (p < stop) {
        if (p[0] < dvi::set1) {
            p = end_of_words(p, stop);
            // The space after a word, stepped over as the glue after a
            // Chinese character is.
            if (bare_command[p[0]]) [[likely]] ++p;
        } else if (const size_t n = passed_length[p[0]])
            p += n;
        else
            break;
    }
    return p;
}

// In a run of Chinese text, a face special other than the last one met
// (`last`): its face becomes the current one, the targets follow it, and
// it becomes the last.  False, with nothing changed, for any other command.
[[gnu::always_inline]] inline bool follow_face_special(uint64_t word, const CharTargets*& t, uint64_t& last) {
    const int32_t face = face_of_word(word);
    if (face == no_face) return false;
    if (face != pass_state.current_face) {
        pass_state.current_face = face;
        t = &current_targets();
    }
    last = word;
    return true;
}

// Collecting pass, a run of Chinese text in one font and face: pairs and
// the commands between them, up to the first other command.  A pair is
// marked through its row's place in the targets; a pair that has none yet
// (or is no valid character of one kind) goes to record_chinese_char.
const unsigned char* collect_chinese_text(const unsigned char* p, const unsigned char* end) {
    if (end - p <= static_cast<std::ptrdiff_t>(text_margin)) return p;
    const unsigned char* const stop = end - text_margin;
    const CharTargets* t = &current_targets();
    // The last face special met, whose face is the current one: the same
    // special again (as before nearly every character) is only stepped
    // over.  No command that reaches this test is 0.
    uint64_t same_face = 0;
    while (p < stop) {
        if (p[0] < dvi::set1) {
            uint8_t* const row = t->mark_rows[p[0]];
            const unsigned column = pair_column(p[1]);
            if (row && column < row_length) [[likely]] {
                row[column] = 1;
            } else {
                if (p[1] >= dvi::set1) break;  // the pair's second code is no set_char
                record_chinese_char(pair_index(p), false);
                t = &current_targets();
            }
            p += 2;
            // The glue after a character, stepped over by a branch, so that
            // the next pair's address does not wait on a load of its length.
            if (bare_command[p[0]]) [[likely]] ++p;
        } else if (const size_t n = passed_length[p[0]]) {
            p += n;
        } else if (const uint64_t word = load_word(p); word == same_face || follow_face_special(word, t, same_face)) {
            p += face_special_length;
        } else {
            break;
        }
    }
    return p;
}

// The collecting pass writes nothing: text in ordinary fonts, moves and
// rules are only stepped over; pairs are recorded and font selections
// followed.
void collect_from_buffer() {
    size_t available = 0;
    const unsigned char* const start = input_file.buffered(available);
    const unsigned char* const end = start + available;
    const unsigned char* p = start;
    while (p < end) {
        const OpInfo info = op_table[*p];
        if (info.kind == OpClass::set_char) {
            if (in_plain_font()) {
                const unsigned char* after = plain_text(p, end);
                p = after != p ? after : end_of_plain_text(p, end);
                continue;
            }
            if (!pair_at(p, end)) break;
            const unsigned char* after = collect_chinese_text(p, end);
            if (after == p) break;
            p = after;
        } else if (info.kind == OpClass::copy || ((info.kind == OpClass::set || info.kind == OpClass::put) && in_plain_font())) {
            if (static_cast<size_t>(end - p) < fixed_length(info)) break;
            p += fixed_length(info);
        } else if (info.kind == OpClass::fnt_num) {
            handle_font_change(*p - dvi::fnt_num_0);
            ++p;
        } else if (const int32_t face = static_cast<size_t>(end - p) >= face_special_length ? face_of_special(p) : no_face;
                   face != no_face) {
            pass_state.current_face = face;
            p += face_special_length;
        } else {
            break;
        }
    }
    input_file.skip_buffered(static_cast<size_t>(p - start));
}

// The writing pass's output, written in place in the output stream's
// buffer.  `out` is where the next byte goes; each step makes room first.
class InPlaceOutput {
public:
    InPlaceOutput() : out_(output_file.room(0)) {}
    // Room for n more bytes at out.
    unsigned char* room(size_t n) {
        if (static_cast<size_t>(output_file.limit() - out_) < n) {
            output_file.commit(out_);
            out_ = output_file.room(n);
        }
        return out_;
    }
    void advance(unsigned char* end) { out_ = end; }
    // Bytes passed on unchanged from the input.
    void copy(const unsigned char* from, size_t n) {
        if (n <= small_copy && static_cast<size_t>(output_file.limit() - out_) >= small_copy) {
            for (size_t i = 0; i < n; ++i) out_[i] = from[i];
            out_ += n;
            return;
        }
        output_file.commit(out_);
        output_file.write(from, n);
        out_ = output_file.room(0);
    }
    // Hands the position back to the stream, before any other writer.
    void commit() { output_file.commit(out_); }
    // Takes the position back after another writer.
    void resume() { out_ = output_file.room(0); }

private:
    static constexpr size_t small_copy = 16;
    unsigned char* out_;
};

// A command of up to 7 bytes as one little-endian word: its bytes from the
// lowest up, and its length in the top byte.  Written with one 8-byte store
// and kept by moving the output position past its length.
constexpr uint64_t command_word(const unsigned char* bytes, size_t length) {
    uint64_t word = uint64_t{length} << 56;
    for (size_t i = 0; i < length; ++i) word |= uint64_t{bytes[i]} << (8 * i);
    return word;
}
constexpr size_t command_length(uint64_t word) { return static_cast<size_t>(word >> 56); }
// Words are stored low byte first on every machine.
inline void store_word(unsigned char* out, uint64_t word) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(word >> (8 * i));
}

// The set command of each code of a temporary font.
constexpr std::array<uint64_t, 256> make_set_commands() {
    std::array<uint64_t, 256> t{};
    for (int code = 0; code < 256; ++code) {
        unsigned char bytes[max_encoded] = {};
        t[code] = command_word(bytes, static_cast<size_t>(encode_set(bytes, code) - bytes));
    }
    return t;
}
constexpr std::array<uint64_t, 256> set_commands = make_set_commands();

// The font selection of each temporary font, by its place in
// temp_font_numbers; made when the writing pass starts.
std::vector<uint64_t> selection_commands;

void make_selection_commands() {
    selection_commands.clear();
    for (const int32_t font : temp_font_numbers) {
        unsigned char bytes[max_encoded] = {};
        selection_commands.push_back(command_word(bytes, static_cast<size_t>(encode_fnt(bytes, font) - bytes)));
    }
}

// The writing pass's same_face (see collect_chinese_text), kept in memory
// rather than in a register, which the loop's pairs need more.
uint64_t written_face_special = 0;

// Writing pass, a run of Chinese text in one font and face: each pair
// becomes a temporary font's code, preceded by its font's selection when
// that is not the current output font; the commands between them are
// copied.
const unsigned char* write_chinese_text(const unsigned char* p, const unsigned char* end, InPlaceOutput& out) {
    if (end - p <= static_cast<std::ptrdiff_t>(text_margin)) return p;
    const unsigned char* const stop = end - text_margin;
    const CharTargets* t = &current_targets();
    const int32_t* const font_numbers = temp_font_numbers.data();
    const uint64_t* const selections = selection_commands.data();
    int32_t current_font = pass_state.current_output_font;
    written_face_special = 0;
    // Each step writes at most four bytes for each byte it takes: a pair
    // (two bytes, three with its glue) becomes at most a five-byte
    // selection, a two-byte set command and the glue, and a passed command
    // is copied.  So the output room is checked once for a stretch of
    // input, which may take a quarter of the room left.
    // (A stream buffer too small for a stretch leaves the text to the
    // general path.)
    unsigned char* o = nullptr;
    const unsigned char* stretch_end = p;
    const auto new_stretch = [&] {
        o = out.room(stretch_room);
        const std::ptrdiff_t room_left = output_file.limit() - o - static_cast<std::ptrdiff_t>(text_room);
        stretch_end = p + std::min(stop - p, std::max<std::ptrdiff_t>(room_left, 0) / 4);
    };
    new_stretch();
    while (p < stretch_end) {
        if (p[0] < dvi::set1) {
            const uint16_t* const row = t->code_rows[p[0]];
            const unsigned column = pair_column(p[1]);
            uint32_t entry = column < row_length ? row[column] : CodeTable::narrow_none;
            if (entry == CodeTable::narrow_none) [[unlikely]] {
                if (p[1] >= dvi::set1) break;  // the pair's second code is no set_char
                // A 4-byte table (256 temporary fonts or more), or no code.
                const uint32_t* const wide = t->wide_rows[p[0]];
                entry = wide && column < row_length ? wide[column] : no_code;
            }
            if (entry == no_code) [[unlikely]] {
                out.advance(o);
                out.commit();
                pass_state.current_output_font = current_font;
                record_chinese_char(pair_index(p), false);
                current_font = pass_state.current_output_font;
                t = &current_targets();
                out.resume();
                new_stretch();
            } else {
                // Text changes its temporary font and the length of its
                // codes from one character to the next without a pattern:
                // the selection is stored every time and kept only when
                // the font changes, and both commands are stored as whole
                // words, so that no branch is guessed wrong.
                const uint32_t place = entry >> 8;
                const int32_t font = font_numbers[place];
                const uint64_t select = selections[place];
                store_word(o, select);
                o += font != current_font ? command_length(select) : 0;
                current_font = font;
                const uint64_t set = set_commands[entry & 0xFF];
                store_word(o, set);
                o += command_length(set);
            }
            p += 2;
            // The glue after a character, as in the collecting pass.
            if (bare_command[p[0]]) [[likely]] *o++ = *p++;
        } else if (const size_t n = passed_length[p[0]]) {
            std::memcpy(o, p, text_margin);
            o += n;
            p += n;
        } else if (const uint64_t word = load_word(p);
                   word == written_face_special || follow_face_special(word, t, written_face_special)) {
            // Face specials never reach the output.
            p += face_special_length;
        } else {
            break;
        }
        if (p >= stretch_end && p < stop) {
            out.advance(o);
            new_stretch();
        }
    }
    out.advance(o);
    pass_state.current_output_font = current_font;
    return p;
}

// The writing pass copies every stretch of commands that it passes on
// unchanged (ordinary text, moves, rules) in one piece, and writes a pair
// as its temporary font's code.
void write_from_buffer() {
    size_t available = 0;
    const unsigned char* const start = input_file.buffered(available);
    const unsigned char* const end = start + available;
    const unsigned char* p = start;
    const unsigned char* unchanged = start;  // beginning of the stretch not yet written
    InPlaceOutput out;
    while (p < end) {
        const OpInfo info = op_table[*p];
        if (info.kind == OpClass::set_char) {
            if (in_plain_font()) {
                const unsigned char* after = plain_text(p, end);
                p = after != p ? after : end_of_plain_text(p, end);
                continue;
            }
            if (!pair_at(p, end)) break;
            out.copy(unchanged, static_cast<size_t>(p - unchanged));
            const unsigned char* after = write_chinese_text(p, end, out);
            unchanged = after;
            if (after == p) break;
            p = after;
        } else if (info.kind == OpClass::copy) {
            if (static_cast<size_t>(end - p) < fixed_length(info)) break;
            p += fixed_length(info);
        } else if (info.kind == OpClass::fnt_num) {
            out.copy(unchanged, static_cast<size_t>(p - unchanged));
            out.commit();
            handle_font_change(*p - dvi::fnt_num_0);
            out.resume();
            ++p;
            unchanged = p;
        } else if (const int32_t face = static_cast<size_t>(end - p) >= face_special_length ? face_of_special(p) : no_face;
                   face != no_face) {
            out.copy(unchanged, static_cast<size_t>(p - unchanged));
            pass_state.current_face = face;
            p += face_special_length;
            unchanged = p;
        } else {
            break;
        }
    }
    out.copy(unchanged, static_cast<size_t>(p - unchanged));
    out.commit();
    input_file.skip_buffered(static_cast<size_t>(p - start));
}

}  // namespace

void run_pages() {
    if (writing()) make_selection_commands();
    for (;;) {
        if (writing())
            write_from_buffer();
        else
            collect_from_buffer();
        int opcode = input_file.get();
        if (opcode < 0) {
            if (input_file.read_error()) fatal("Read error on input file!", line_input_read_error);
            fatal("Unexpected end of input file!", line_input_ended);
        }
        if (one_command(opcode)) return;
    }
}

}  // namespace qv
