// The inventory of Chinese characters and their temporary fonts.
//
// The collecting pass sets one bit per character index in a bitmap per
// (Chinese font, plane).  Between the passes the bits become one sorted
// array of distinct characters, cut into temporary fonts of
// `codes_per_font` codes each.  The writing pass replaces each pair by one
// code of its temporary font.
#pragma once

#include <cstdint>
#include <vector>

namespace qv {

struct CharRecord {
    int32_t font_number;
    int32_t index;
    uint8_t plane;
};

// Sorted by plane, then index, then font number.
extern std::vector<CharRecord> char_records;
extern int32_t chinese_char_count;
extern int32_t temp_font_count;
extern std::vector<int32_t> temp_font_numbers;
extern double temp_font_size_pt;

struct TempFontCode {
    int32_t font;
    int32_t code;
};

constexpr int line_invalid_char = 537;
constexpr int line_incomplete = 516;
constexpr int line_record_mismatch = 915;

// The plane of a character index under the current face.
uint8_t plane_of(int32_t index, int32_t face);
void record_chinese_char(int32_t index, bool put);
void build_inventory();
TempFontCode map_char(int32_t font, uint8_t plane, int32_t index);
void write_temp_font_defs();

void reset_inventory();

}  // namespace qv
