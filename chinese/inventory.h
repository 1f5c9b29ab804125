// The inventory of Chinese characters and their temporary fonts.
//
// The collecting pass sets one mark (a byte) per character index in rows of
// 94 indices, one row for each (Chinese font, plane, row) that the document
// uses.  Between the passes the marks become one sorted array of distinct
// characters, cut into temporary fonts of `codes_per_font` codes each.  The
// writing pass replaces each pair by one code of its temporary font.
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

constexpr uint32_t no_code = UINT32_MAX;

// The temporary font codes of the characters of one row (94 consecutive
// indices) of one Chinese font under one plane: an entry is the temporary
// font's place in temp_font_numbers times 256 plus the code.  The entries
// take 2 bytes each while there are fewer than 256 temporary fonts
// (`narrow`, narrow_none for an index without a record), 4 bytes otherwise
// (`wide`, no_code for none); neither for a row without records.
struct CodeTable {
    static constexpr uint16_t narrow_none = UINT16_MAX;
    const uint16_t* narrow = nullptr;
    const uint32_t* wide = nullptr;

    bool empty() const { return !narrow && !wide; }
    // The entry of a column (0 to 93); no_code also for an empty table.
    uint32_t entry(unsigned column) const {
        if (narrow) {
            const uint16_t e = narrow[column];
            return e == narrow_none ? no_code : e;
        }
        return wide ? wide[column] : no_code;
    }
};

// Where the characters of the current input font under the current face
// go, row by row: their marks in the collecting pass, their temporary font
// codes in the writing pass.  The kind of a character (0 symbols, 1 level
// 1, 2 level 2) chooses its plane.  Text stays in one font and face for
// long stretches, so the page interpreter's text loop finds a character's
// place without a search or a call; the targets of the last few (font,
// face) pairs are kept.
struct CharTargets {
    bool valid = false;
    int32_t font = 0;
    int32_t face = 0;
    int32_t level1_first = 0;
    int32_t level2_first = 0;
    int32_t max_index = -1;

    // The kind of all 94 characters of a row (second codes 33 to 126), by
    // the row's first code (0 to 127), or mixed_row when they are not all
    // valid characters of one kind.
    const uint8_t* row_kind = nullptr;

    // The places of the rows by their first code, pointing at the row's
    // first character (second code 33), so that a pair of set_char codes
    // needs one load to find its place: the row's marks (collecting pass),
    // its entries of a 2-byte or a 4-byte code table (writing pass).  A row
    // is filled in by record_chinese_char when it first meets one of the
    // row's characters; until then, and always for a mixed row, mark_rows
    // and wide_rows hold nullptr and code_rows a row of narrow_none (set by
    // current_targets), and record_chinese_char takes those pairs.
    uint8_t* mark_rows[128] = {};
    const uint16_t* code_rows[128] = {};
    const uint32_t* wide_rows[128] = {};

    int kind(int32_t index) const { return (index >= level1_first) + (index >= level2_first); }
    // 0 <= index <= max_index, in one comparison.
    bool valid_index(int32_t index) const {
        return static_cast<uint32_t>(index) <= static_cast<uint32_t>(max_index);
    }
};
constexpr uint8_t mixed_row = 3;

// The targets of the current input font and face.
CharTargets& current_targets();

// The column of a second code in its row (0 to 93 for codes 33 to 126);
// any other code gives 94 or more.
inline unsigned pair_column(unsigned second) { return second - 33u; }
constexpr unsigned row_length = 94;

void build_inventory();

// A page search: once the inventory is built and used, the collecting pass
// can run once more to find the page (\count0) on which each character
// first appears, for reports.  begin_page_search forgets the marks of any
// earlier search and sends every pair through record_chinese_char, which
// then notes the page that set_collecting_page gave last (the interpreter
// gives each page's).  first_page_of looks a record's character up
// afterwards; false when no search has seen it.
void begin_page_search();
void end_page_search();
void set_collecting_page(int32_t count0);
bool first_page_of(const CharRecord& r, int32_t& page);

TempFontCode map_char(int32_t font, uint8_t plane, int32_t index);
void write_temp_font_defs();

void reset_inventory();

}  // namespace qv
