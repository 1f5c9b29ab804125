// The three kinds of font, the face state, and the joining of Chinese
// character pairs.
//
// A font named exactly "qvdummy" (area and name together, case ignored) is
// the face-control font: its characters are face commands.  A font whose
// full name begins with "qvfnt" is a Chinese placeholder font: its
// characters come in pairs, row + 32 and column + 32 of a GB 2312 code.
// Every other font is ordinary and is copied to the output.
#pragma once

#include <cstdint>
#include <string_view>

#include "dvi.h"
#include "inventory.h"
#include "state.h"

namespace qv {

struct FontDefEntry {
    int32_t font_number = 0;
    bool is_chinese = false;
    uint32_t scaled_checksum = 0;
    int32_t scaled_size = 0;
    FontDefEntry* next = nullptr;
};

// The font definitions met in the pages of the collecting pass, in order.
extern FontDefEntry* font_defs;

constexpr int face_stack_capacity = 16;
extern int32_t face_stack[face_stack_capacity];
extern int face_stack_depth;
// First code of a Chinese pair waiting for its second code, or -1.
extern int64_t pending_byte;

// Line numbers of this subsystem's fatal messages.
constexpr int line_ziti_overflow = 402;
constexpr int line_ziti_underflow = 408;
constexpr int line_font_def_memory = 840;
constexpr int line_chinese_design_size = 835;

void handle_font_def(int32_t font, uint32_t checksum, int32_t scaled_size, int32_t design_size,
                     int area_length, int name_length, const unsigned char* full_name);
void handle_font_change(int32_t font);
// A character of the current input font: a face command, half of a Chinese
// pair, or an ordinary character that the writing pass copies.  Inline,
// because nearly every byte of a document comes through here.
inline void handle_char(int64_t code, bool put);
// The second code of a pair has arrived.
void complete_pair(int64_t code, bool put);
// A pair of set_char codes read together while no first code is pending:
// the same as the first code followed by complete_pair.
inline void record_pair(int first, int second) { record_chinese_char((first - 33) * 94 + (second - 33), false); }
void handle_special(const char* text);
void apply_face_command(int32_t ch);
// The first definition of the font number, or nullptr.
const FontDefEntry* find_font_def(int32_t font);

// The current input font is the face-control font.
inline bool in_face_control_font() {
    return pass_state.dummy_font_known && pass_state.current_input_font == pass_state.dummy_font;
}

// Back to the state at program start (empty list, empty stack, nothing
// pending).
void reset_fonts();

inline void handle_char(int64_t code, bool put) {
    if (in_face_control_font()) [[unlikely]] {
        apply_face_command(static_cast<int32_t>(static_cast<uint32_t>(code)));
        return;
    }
    if (pass_state.in_chinese_font) {
        if (pending_byte == -1) {
            pending_byte = code;
            return;
        }
        complete_pair(code, put);
        return;
    }
    if (pass_state.pass != 1) return;
    if (put)
        write_put(code);
    else
        write_set(code);
}

}  // namespace qv
