// Temporary stand-ins until the real implementation lands.
#include "fonts.h"
#include "inventory.h"
namespace qv {
FontDefEntry* font_defs = nullptr;
int32_t face_stack[face_stack_capacity];
int face_stack_depth = 0;
// Has to start at -1, since the inline handle_char in fonts.h takes any other value, zero
// included, as a waiting first code and sends the next character to complete_pair.
int64_t pending_byte = -1;
void handle_font_def(int32_t, uint32_t, int32_t, int32_t, int, int, const unsigned char*) {}
void handle_font_change(int32_t) {}
void handle_char(int64_t, bool) {}
void handle_special(const char*) {}
void apply_face_command(int32_t) {}
const FontDefEntry* find_font_def(int32_t) { return nullptr; }
void reset_fonts() {}
std::vector<CharRecord> char_records;
int32_t chinese_char_count = 0;
int32_t temp_font_count = 0;
std::vector<int32_t> temp_font_numbers;
double temp_font_size_pt = 0;
uint8_t plane_of(int32_t, int32_t) { return 0; }
void record_chinese_char(int32_t, bool) {}
void build_inventory() {}
TempFontCode map_char(int32_t, uint8_t, int32_t) { return {0, 0}; }
void write_temp_font_defs() {}
void reset_inventory() {}
}
