// Font kinds, faces and Chinese character pairs.
//
// Both passes see the same commands in the same order.  The collecting
// pass records the font definitions of the pages; the writing pass copies
// ordinary material and leaves out everything that belongs to the
// placeholder fonts.  The face starts at -5 in each pass and is changed
// only by face commands: a "ZiTi=" special or a character of the
// face-control font (a letter selects a face, "?" pushes the current face,
// ">" pops it).

#include "fonts.h"

#include <cmath>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bmf.h"
#include "dvi.h"
#include "fatal.h"
#include "inventory.h"
#include "state.h"
#include "text.h"

namespace qv {

FontDefEntry* font_defs = nullptr;
int32_t face_stack[face_stack_capacity];
int face_stack_depth = 0;
int64_t pending_byte = -1;

namespace {
// Owner of the list's entries, and the first entry of each font number so
// that a lookup does not walk the list for every font change.
std::vector<std::unique_ptr<FontDefEntry>> entries;
std::unordered_map<int32_t, FontDefEntry*> first_by_number;
// The same for the usual font numbers, found without hashing: every page
// line selects a font.
constexpr int32_t direct_fonts = 256;
FontDefEntry* first_of_small[direct_fonts] = {};
FontDefEntry* tail = nullptr;

bool writing() { return pass_state.pass == 1; }

void append_entry(int32_t font, bool chinese, uint32_t checksum, int32_t scaled_size) {
    try {
        auto entry = std::make_unique<FontDefEntry>();
        entry->font_number = font;
        entry->is_chinese = chinese;
        entry->scaled_checksum = checksum;
        entry->scaled_size = scaled_size;
        FontDefEntry* e = entry.get();
        entries.push_back(std::move(entry));
        if (tail)
            tail->next = e;
        else
            font_defs = e;
        tail = e;
        first_by_number.emplace(font, e);
        if (font >= 0 && font < direct_fonts && !first_of_small[font]) first_of_small[font] = e;
    } catch (const std::bad_alloc&) {
        fatal("Insufficient memory!", line_font_def_memory);
    }
}

// The checksum of a placeholder font holds the character height at the
// design size; scaled to the font's size it is the height at which the
// characters are drawn.  The result keeps the low 32 bits of the rounded
// value.
uint32_t scale_checksum(uint32_t c, uint32_t s, uint32_t d) {
    double v = std::floor(static_cast<double>(s) / static_cast<double>(d) * static_cast<double>(c) + 0.5);
    return static_cast<uint32_t>(static_cast<uint64_t>(std::fmod(v, 18446744073709551616.0)));
}
}  // namespace

void handle_font_def(int32_t font, uint32_t checksum, int32_t scaled_size, int32_t design_size,
                     int area_length, int name_length, const unsigned char* full_name) {
    std::string_view name(reinterpret_cast<const char*>(full_name), static_cast<size_t>(area_length + name_length));
    if (starts_with_ignore_case(name, "qvfnt")) {
        if (writing() || pass_state.postamble_seen) return;
        if (design_size == 0) fatal("Invalid design size of Chinese font!", line_chinese_design_size);
        append_entry(font, true,
                     scale_checksum(checksum, static_cast<uint32_t>(scaled_size), static_cast<uint32_t>(design_size)),
                     scaled_size);
        return;
    }
    if (writing()) {
        write_fnt_def(font, checksum, scaled_size, design_size, area_length, name_length, full_name);
    } else if (!pass_state.postamble_seen) {
        append_entry(font, false, checksum, scaled_size);
    }
}

const FontDefEntry* find_font_def(int32_t font) {
    if (font >= 0 && font < direct_fonts) return first_of_small[font];
    auto it = first_by_number.find(font);
    return it == first_by_number.end() ? nullptr : it->second;
}

void handle_font_change(int32_t font) {
    pass_state.current_input_font = font;
    if (pass_state.dummy_font_known && font == pass_state.dummy_font) return;
    const FontDefEntry* e = find_font_def(font);
    if (e && e->is_chinese) {
        pass_state.in_chinese_font = true;
        return;
    }
    pass_state.in_chinese_font = false;
    if (writing()) write_fnt(font);
}

void apply_face_command(int32_t ch) {
    int32_t u = (ch >= 'a' && ch <= 'z') ? ch - 32 : ch;
    if (u == '?') {
        if (face_stack_depth >= face_stack_capacity) fatal("Ziti stack overflow!", line_ziti_overflow);
        face_stack[face_stack_depth++] = pass_state.current_face;
    } else if (u == '>') {
        if (face_stack_depth == 0) fatal("Ziti stack underflow!", line_ziti_underflow);
        pass_state.current_face = face_stack[--face_stack_depth];
    } else {
        pass_state.current_face = static_cast<int32_t>(static_cast<uint32_t>(u) - 64u);
    }
}

void complete_pair(int64_t code, bool put) {
    // Codes are at most 32 bits, so the product stays far inside 64 bits;
    // an index that does not fit 32 bits is invalid anyway.
    int64_t index = (pending_byte - 33) * 94 + (code - 33);
    pending_byte = -1;
    if (index < INT32_MIN || index > INT32_MAX) index = -1;
    record_chinese_char(static_cast<int32_t>(index), put);
}

void handle_special(const char* text) {
    while (is_space(static_cast<unsigned char>(*text))) ++text;
    std::string_view rest(text);
    if (starts_with_ignore_case(rest, "ZiTi=")) {
        apply_face_command(static_cast<unsigned char>(text[5]));
        return;
    }
    if (!writing()) return;
    if (starts_with_ignore_case(rest, "BMF=")) {
        if (run_settings.bmf_mode != 0) convert_bmf_special(text + 4);
        return;
    }
    write_xxx(rest);
}

void reset_fonts() {
    entries.clear();
    first_by_number.clear();
    for (FontDefEntry*& e : first_of_small) e = nullptr;
    font_defs = nullptr;
    tail = nullptr;
    face_stack_depth = 0;
    pending_byte = -1;
}

}  // namespace qv
