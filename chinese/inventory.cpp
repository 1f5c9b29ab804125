// The inventory of Chinese characters.
//
// Collecting pass: one mark (a byte, so that marking is one store) per
// character index, in rows of 94 indices (the characters of one first
// code), one row for each (Chinese font, plane, row) that the document
// uses, so repeated characters cost nothing and memory follows what the
// document sets.  Between the passes the marks become `char_records`,
// sorted by plane, index and font number, and record p becomes code p mod
// codes_per_font (plus first_code) of temporary font p / codes_per_font.
// Writing pass: each pair finds its code in its row's table of codes, made
// from the records.

#include "inventory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string>

#include "console.h"
#include "dvi.h"
#include "fatal.h"
#include "fonts.h"
#include "state.h"

namespace qv {

std::vector<CharRecord> char_records;
int32_t chinese_char_count = 0;
int32_t temp_font_count = 0;
std::vector<int32_t> temp_font_numbers;
double temp_font_size_pt = 0;

namespace {

constexpr int line_bitmap_memory = 550;
constexpr int line_records_memory = 901;
constexpr int line_numbers_memory = 928;
constexpr int line_temp_size_range = 1709;

// A row is index / 94 of an index; its column index % 94.
constexpr int32_t row_of(int32_t index) { return index / static_cast<int32_t>(row_length); }
constexpr unsigned column_of(int32_t index) { return static_cast<unsigned>(index) % row_length; }

// Rows are found by (font, plane, row) packed into one key.
uint64_t row_key(int32_t font, uint8_t plane, int32_t row) {
    return uint64_t{static_cast<uint32_t>(font)} << 32 | uint64_t{plane} << 16 | static_cast<uint32_t>(row);
}

// For the writing pass: the temporary font and code of each record, row by
// row, so that a character is found with one look-up.  A row with at least
// `table_records` records, and every row of a document of no more than
// `all_tables_rows` rows, gets a table of the codes of its 94 indices (see
// CodeTable): an entry costs 2 bytes while there are fewer than 256
// temporary fonts, so that the tables of a long document stay in the
// processor's nearest cache, and 4 bytes otherwise.  A row of fewer
// records keeps their columns and positions itself.  So the writing pass
// costs a few dozen bytes per record at most, however many fonts and faces
// a document mixes.
constexpr int32_t table_records = 4;
constexpr size_t all_tables_rows = 4096;
constexpr uint32_t no_table = UINT32_MAX;
struct RowCodes {
    uint32_t table = no_table;  // place of the row's entries in narrow_codes or wide_codes
    uint8_t count = 0;          // without a table: the records' columns and positions
    uint8_t columns[table_records - 1] = {};
    uint32_t positions[table_records - 1] = {};
};
std::vector<uint16_t> narrow_codes;
std::vector<uint32_t> wide_codes;

// The rows by key: an open-addressing table of (key, row number), the row
// numbers counting the rows in order of creation, so that finding a row
// costs one load of the table in most cases however many rows there are.
class RowIndex {
public:
    static constexpr uint32_t none = UINT32_MAX;
    uint32_t find(uint64_t key) const {
        if (slots_.empty()) return none;
        for (size_t i = start(key);; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.row == none || s.key == key) return s.row;
        }
    }
    // The row of the key; a new one gets the next row number.
    uint32_t find_or_add(uint64_t key) {
        if (2 * (count_ + 1) > slots_.size()) grow();
        size_t i = start(key);
        while (slots_[i].row != none && slots_[i].key != key) i = (i + 1) & mask_;
        if (slots_[i].row == none) slots_[i] = Slot{key, count_++};
        return slots_[i].row;
    }
    uint32_t size() const { return count_; }
    void clear() { *this = RowIndex{}; }

private:
    struct Slot {
        uint64_t key = 0;
        uint32_t row = none;
    };
    size_t start(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> 32) & mask_; }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 1024 : 2 * old.size(), Slot{});
        mask_ = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.row == none) continue;
            size_t i = start(s.key);
            while (slots_[i].row != none) i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    uint32_t count_ = 0;
};
RowIndex rows;

struct MarkRow {
    int32_t font_number;
    uint8_t plane;
    int32_t row;
    int32_t count;  // indices marked, counted when the inventory is built
    uint8_t marks[row_length];
    std::vector<int32_t> pages;  // a page search's first pages, by column
};

// The mark rows by row number (a deque, so that a row stays where it is
// while others are added); their codes by row number, from the building of
// the inventory on.
std::deque<MarkRow> mark_rows;
std::vector<RowCodes> row_codes;

// A page search is running, and the page of the collecting pass.
bool page_search = false;
int32_t collecting_page = 0;

TempFontCode unpack_code(uint32_t entry) {
    return TempFontCode{temp_font_numbers[entry >> 8], static_cast<int32_t>(entry & 0xFF)};
}

// Temporary font and code of the record at position p.
TempFontCode code_at(int32_t p) {
    const RunSettings& s = run_settings;
    return TempFontCode{temp_font_numbers[static_cast<size_t>(p / s.codes_per_font)],
                        p % s.codes_per_font + s.first_code};
}

MarkRow& find_or_add_row(int32_t font, uint8_t plane, int32_t row) {
    try {
        const uint32_t number = rows.find_or_add(row_key(font, plane, row));
        if (number == mark_rows.size()) {
            mark_rows.push_back(MarkRow{font, plane, row, 0, {}, {}});
            if (page_search) mark_rows.back().pages.assign(row_length, 0);
        }
        return mark_rows[number];
    } catch (const std::bad_alloc&) {
        fatal("Insufficient memory!", line_bitmap_memory);
    }
}

// Gives the rows that get a code table their places, all entries none;
// the entries are filled as the records are laid out.
void make_code_tables() {
    narrow_codes.clear();
    wide_codes.clear();
    row_codes.assign(mark_rows.size(), RowCodes{});
    const bool every_row = mark_rows.size() <= all_tables_rows;
    size_t tables = 0;
    for (size_t i = 0; i < mark_rows.size(); ++i)
        if (every_row || mark_rows[i].count >= table_records)
            row_codes[i].table = static_cast<uint32_t>(tables++ * row_length);
    if (temp_font_count < 256)
        narrow_codes.assign(tables * row_length, CodeTable::narrow_none);
    else
        wide_codes.assign(tables * row_length, no_code);
}

// Records the code of the record at position p, column `column` of a row.
void set_row_code(RowCodes& c, unsigned column, uint32_t p) {
    if (c.table == no_table) {
        c.columns[c.count] = static_cast<uint8_t>(column);
        c.positions[c.count] = p;
        ++c.count;
        return;
    }
    const RunSettings& s = run_settings;
    const auto per_font = static_cast<uint32_t>(s.codes_per_font);
    const uint32_t entry = (p / per_font) << 8 | (p % per_font + static_cast<uint32_t>(s.first_code));
    if (!narrow_codes.empty())
        narrow_codes[c.table + column] = static_cast<uint16_t>(entry);
    else
        wide_codes[c.table + column] = entry;
}

// The codes of a row, or nullptr for a row without records.
const RowCodes* find_row_codes(int32_t font, uint8_t plane, int32_t row) {
    const uint32_t number = rows.find(row_key(font, plane, row));
    return number == RowIndex::none ? nullptr : &row_codes[number];
}

// The code table of a row; an empty view for a row without one.
CodeTable code_table(const RowCodes* c) {
    if (!c || c->table == no_table) return CodeTable{};
    if (!narrow_codes.empty()) return CodeTable{narrow_codes.data() + c->table, nullptr};
    return CodeTable{nullptr, wide_codes.data() + c->table};
}

[[noreturn]] void incomplete() { fatal("Unexpected error (incomplete Chinese chars?).", line_incomplete); }

// The code of a character of a row.
TempFontCode find_code(const RowCodes* c, unsigned column) {
    if (!c) incomplete();
    if (c->table != no_table) {
        const uint32_t entry = code_table(c).entry(column);
        if (entry == no_code) incomplete();
        return unpack_code(entry);
    }
    for (uint8_t i = 0; i < c->count; ++i)
        if (c->columns[i] == column) return code_at(static_cast<int32_t>(c->positions[i]));
    incomplete();
}

// A size in DVI units that must fit a 32-bit field.
int32_t dvi_size(double v) {
    double r = std::floor(v + 0.5);
    if (!(r >= 0 && r <= 2147483647.0)) fatal("Temporary font size out of range!", line_temp_size_range);
    return static_cast<int32_t>(r);
}

}  // namespace

uint8_t plane_of(int32_t index, int32_t face) {
    if (index < run_settings.level1_first_index) return 1;
    uint32_t level = index >= run_settings.level2_first_index ? 1u : 0u;
    return static_cast<uint8_t>((2u * static_cast<uint32_t>(face) + level) & 0xFFu);
}

namespace {
// The targets of the last few (font, face) pairs: a document's lines switch
// among a few fonts and faces, and each keeps what it has found.  A pair
// not among them takes the place of the oldest.
constexpr int recent_targets = 16;
CharTargets char_targets[recent_targets];
int oldest_targets = 0;

void clear_targets() {
    for (CharTargets& t : char_targets) t = CharTargets{};
    oldest_targets = 0;
}

// The kinds of the rows, for the index ranges they were made for.
struct RowKinds {
    int32_t level1_first = -1;
    int32_t level2_first = -1;
    int32_t max_index = -1;
    uint8_t kind[128] = {};
};
RowKinds row_kinds;

const uint8_t* row_kinds_for(const CharTargets& t) {
    RowKinds& r = row_kinds;
    if (r.level1_first != t.level1_first || r.level2_first != t.level2_first || r.max_index != t.max_index) {
        r.level1_first = t.level1_first;
        r.level2_first = t.level2_first;
        r.max_index = t.max_index;
        for (int first = 0; first < 128; ++first) {
            const int32_t low = (first - 33) * 94;
            const int32_t high = low + 93;
            const bool one_kind = t.valid_index(low) && t.valid_index(high) && t.kind(low) == t.kind(high);
            r.kind[first] = one_kind ? static_cast<uint8_t>(t.kind(low)) : mixed_row;
        }
    }
    return r.kind;
}

}  // namespace

namespace {
// The code table row of a row that has none.
constexpr std::array<uint16_t, row_length> make_no_code_row() {
    std::array<uint16_t, row_length> row{};
    for (uint16_t& e : row) e = CodeTable::narrow_none;
    return row;
}
constexpr std::array<uint16_t, row_length> no_code_row = make_no_code_row();
}  // namespace

CharTargets& current_targets() {
    const int32_t font = pass_state.current_input_font;
    const int32_t face = pass_state.current_face;
    for (CharTargets& t : char_targets)
        if (t.valid && t.font == font && t.face == face) return t;
    CharTargets& t = char_targets[oldest_targets];
    oldest_targets = (oldest_targets + 1) % recent_targets;
    t = CharTargets{};
    t.valid = true;
    t.font = font;
    t.face = face;
    t.level1_first = run_settings.level1_first_index;
    t.level2_first = run_settings.level2_first_index;
    t.max_index = run_settings.max_char_index;
    t.row_kind = row_kinds_for(t);
    for (const uint16_t*& row : t.code_rows) row = no_code_row.data();
    return t;
}

void record_chinese_char(int32_t index, bool put) {
    const RunSettings& s = run_settings;
    if (index < 0 || index > s.max_char_index) [[unlikely]] {
        if (pass_state.pass == 0) console::warning("invalid char no.", line_invalid_char);
        return;
    }
    CharTargets& t = current_targets();
    const uint8_t plane = plane_of(index, t.face);
    const int32_t row = row_of(index);
    const unsigned column = column_of(index);
    // The text loops find the row by its first code when all its
    // characters are of one kind (so of one plane).
    const int32_t first = row + 33;
    const bool by_first = first < 128 && t.row_kind[first] != mixed_row;
    if (pass_state.pass == 0) {
        MarkRow& r = find_or_add_row(t.font, plane, row);
        if (page_search) [[unlikely]] {
            // Every pair of a page search comes here (no row is given to
            // the text loops), so that its first page is noted.
            if (!r.marks[column]) r.pages[column] = collecting_page;
        } else if (by_first) {
            t.mark_rows[first] = r.marks;
        }
        r.marks[column] = 1;
        return;
    }
    const RowCodes* const codes = find_row_codes(t.font, plane, row);
    const TempFontCode tc = find_code(codes, column);
    const CodeTable table = code_table(codes);
    if (by_first && !table.empty()) {
        if (table.narrow) t.code_rows[first] = table.narrow;
        t.wide_rows[first] = table.wide;
    }
    if (tc.font != pass_state.current_output_font) write_fnt(tc.font);
    if (put)
        write_put(tc.code);
    else
        write_set(tc.code);
}

void build_inventory() {
    const RunSettings& s = run_settings;
    temp_font_size_pt = 8880.0 / (static_cast<double>(static_cast<uint32_t>(s.magnification)) * s.dpi_x * 0.001);

    int64_t total = 0;
    for (MarkRow& r : mark_rows) {
        int32_t count = 0;
        for (const uint8_t m : r.marks) count += m;
        r.count = count;
        total += count;
    }
    chinese_char_count = static_cast<int32_t>(total);
    temp_font_count = static_cast<int32_t>((total + s.codes_per_font - 1) / s.codes_per_font);
    char_records.clear();
    // The records in their order (plane, index, font number) without a
    // sort of the records: the rows ordered by plane, row and font number
    // (one key of 64 bits each, the font number's sign bit flipped so that
    // it orders as a signed number), then the records of each (plane, row)
    // placed by column, and by font within a column, as the rows of its
    // fonts are read one after the other.  The code tables are filled on
    // the way.
    std::vector<std::pair<uint64_t, uint32_t>> order;
    try {
        char_records.resize(static_cast<size_t>(total));
        order.reserve(mark_rows.size());
        for (uint32_t i = 0; i < mark_rows.size(); ++i) {
            const MarkRow& r = mark_rows[i];
            order.emplace_back(uint64_t{r.plane} << 48 | uint64_t{static_cast<uint32_t>(r.row)} << 32 |
                                   (static_cast<uint32_t>(r.font_number) ^ 0x80000000u),
                               i);
        }
        std::sort(order.begin(), order.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        make_code_tables();
    } catch (const std::bad_alloc&) {
        fatal("Insufficient memory!", line_records_memory);
    }
    size_t placed = 0;
    for (size_t first = 0; first < order.size();) {
        const uint64_t plane_and_row = order[first].first >> 32;
        size_t last = first + 1;
        while (last < order.size() && order[last].first >> 32 == plane_and_row) ++last;
        // Where each column's records begin.
        size_t next[row_length] = {};
        for (size_t m = first; m < last; ++m)
            for (unsigned column = 0; column < row_length; ++column) next[column] += mark_rows[order[m].second].marks[column];
        size_t group_total = 0;
        for (size_t& n : next) {
            const size_t records = n;
            n = placed + group_total;
            group_total += records;
        }
        if (group_total > static_cast<size_t>(total) - placed) fatal("Unexpected error!", line_record_mismatch);
        const int32_t row_start = mark_rows[order[first].second].row * static_cast<int32_t>(row_length);
        for (size_t m = first; m < last; ++m) {
            const MarkRow& r = mark_rows[order[m].second];
            RowCodes& codes = row_codes[order[m].second];
            for (unsigned column = 0; column < row_length; ++column) {
                if (!r.marks[column]) continue;
                const size_t p = next[column]++;
                set_row_code(codes, column, static_cast<uint32_t>(p));
                char_records[p] = CharRecord{r.font_number, row_start + static_cast<int32_t>(column), r.plane};
            }
        }
        placed += group_total;
        first = last;
    }
    if (placed != static_cast<size_t>(total)) fatal("Unexpected error!", line_record_mismatch);
    order = {};
    mark_rows = {};
    clear_targets();

    temp_font_numbers.clear();
    if (temp_font_count == 0) return;
    try {
        temp_font_numbers.reserve(static_cast<size_t>(temp_font_count));
    } catch (const std::bad_alloc&) {
        fatal("Insufficient memory!", line_numbers_memory);
    }
    // Numbers of ordinary fonts are taken; those of the placeholder fonts
    // are free again, because those fonts never reach the output.
    for (int32_t candidate = 0; static_cast<int32_t>(temp_font_numbers.size()) < temp_font_count; ++candidate) {
        const FontDefEntry* e = find_font_def(candidate);
        if (e && !e->is_chinese) continue;
        temp_font_numbers.push_back(candidate);
    }
}

TempFontCode map_char(int32_t font, uint8_t plane, int32_t index) {
    if (index < 0 || index > run_settings.max_char_index) incomplete();
    return find_code(find_row_codes(font, plane, row_of(index)), column_of(index));
}

void write_temp_font_defs() {
    if (temp_font_count == 0) return;
    const RunSettings& s = run_settings;
    double unit = static_cast<double>(s.dvi_num) / static_cast<double>(s.dvi_den) * 0.00001 / 2.54;
    double k = 1.3195991648073198e-8 / unit;
    int32_t design = dvi_size(k * 10485760);
    int32_t scaled = dvi_size(k * 1048576 * temp_font_size_pt);
    for (int32_t i = 0; i < temp_font_count; ++i) {
        std::string name = temp_font_name(i);
        write_fnt_def(temp_font_numbers[static_cast<size_t>(i)], 0, scaled, design, 0,
                      static_cast<int>(name.size()), reinterpret_cast<const unsigned char*>(name.data()));
    }
}

void begin_page_search() {
    rows.clear();
    mark_rows.clear();
    clear_targets();
    page_search = true;
}

void end_page_search() {
    page_search = false;
    clear_targets();
}

void set_collecting_page(int32_t count0) { collecting_page = count0; }

bool first_page_of(const CharRecord& r, int32_t& page) {
    if (r.index < 0) return false;
    const uint32_t number = rows.find(row_key(r.font_number, r.plane, row_of(r.index)));
    if (number == RowIndex::none) return false;
    const MarkRow& m = mark_rows[number];
    const unsigned column = column_of(r.index);
    if (m.pages.empty() || !m.marks[column]) return false;
    page = m.pages[column];
    return true;
}

void reset_inventory() {
    page_search = false;
    collecting_page = 0;
    rows.clear();
    mark_rows.clear();
    row_codes.clear();
    clear_targets();
    row_kinds = RowKinds{};
    narrow_codes.clear();
    wide_codes.clear();
    char_records.clear();
    chinese_char_count = 0;
    temp_font_count = 0;
    temp_font_numbers.clear();
    temp_font_size_pt = 0;
}

}  // namespace qv
