// The inventory of Chinese characters.
//
// Collecting pass: one mark (a byte, so that marking is one store) per
// possible character index for each pair of (Chinese font, plane) in use,
// so repeated characters cost nothing.  Between the passes the marks become
// `char_records`, sorted by plane,
// index and font number, and record p becomes code p mod codes_per_font
// (plus first_code) of temporary font p / codes_per_font.  Writing pass:
// each pair is looked up by bisection and set as its temporary font's code.

#include "inventory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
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
constexpr int line_bits_memory = 551;
constexpr int line_records_memory = 901;
constexpr int line_numbers_memory = 928;
constexpr int line_temp_size_range = 1709;

struct PlaneMarks {
    int32_t font_number;
    uint8_t plane;
    int32_t count;  // indices marked, counted when the inventory is built
    std::unique_ptr<uint8_t[]> marks;
    std::unique_ptr<int32_t[]> pages;  // a page search's first pages
};

// A page search is running, and the page of the collecting pass.
bool page_search = false;
int32_t collecting_page = 0;

// The mark maps in order of creation (a deque, so that a map stays where it
// is while others are added), and where each (font, plane) lives in it.
std::deque<PlaneMarks> mark_maps;
std::map<std::pair<int32_t, uint8_t>, size_t> map_slot;

// For the writing pass: the temporary font and code of every record,
// indexed by character index, for each (font, plane) that has records, so
// that a character is found with one look-up (see CodeTable).  A table
// costs 2 bytes per possible index while there are fewer than 256
// temporary fonts, so that the tables of a long document stay in the
// processor's nearest cache, and 4 bytes otherwise; past `max_code_tables`
// tables the remaining pairs are found by bisection.
constexpr size_t max_code_tables = 64;
struct CodeTableStore {
    std::vector<uint16_t> narrow;
    std::vector<uint32_t> wide;
};
std::map<std::pair<int32_t, uint8_t>, CodeTableStore> code_tables;

// Temporary font and code of the record at position p.
TempFontCode code_at(int32_t p) {
    const RunSettings& s = run_settings;
    return TempFontCode{temp_font_numbers[static_cast<size_t>(p / s.codes_per_font)],
                        p % s.codes_per_font + s.first_code};
}

TempFontCode unpack_code(uint32_t entry) {
    return TempFontCode{temp_font_numbers[entry >> 8], static_cast<int32_t>(entry & 0xFF)};
}

bool record_less(const CharRecord& a, const CharRecord& b) {
    if (a.plane != b.plane) return a.plane < b.plane;
    if (a.index != b.index) return a.index < b.index;
    return a.font_number < b.font_number;
}

bool record_equal(const CharRecord& a, const CharRecord& b) {
    return a.plane == b.plane && a.index == b.index && a.font_number == b.font_number;
}

size_t map_bytes() { return static_cast<size_t>(run_settings.max_char_index) + 1; }

PlaneMarks& find_or_add_map(int32_t font, uint8_t plane) {
    auto key = std::make_pair(font, plane);
    auto it = map_slot.find(key);
    if (it != map_slot.end()) return mark_maps[it->second];
    try {
        mark_maps.push_back(PlaneMarks{font, plane, 0, nullptr, nullptr});
        map_slot.emplace(key, mark_maps.size() - 1);
    } catch (const std::bad_alloc&) {
        fatal("Insufficient memory!", line_bitmap_memory);
    }
    PlaneMarks& b = mark_maps.back();
    b.marks.reset(new (std::nothrow) uint8_t[map_bytes()]());
    if (!b.marks) fatal("Insufficient memory!", line_bits_memory);
    if (page_search) {
        b.pages.reset(new (std::nothrow) int32_t[map_bytes()]());
        if (!b.pages) fatal("Insufficient memory!", line_bits_memory);
    }
    return b;
}

// Position of the record (font, plane, index) by bisection, or -1.  The
// first and the last record are compared first; then the search keeps
// exclusive bounds.
int32_t bisect(int32_t font, uint8_t plane, int32_t index) {
    const CharRecord key{font, index, plane};
    const int32_t n = chinese_char_count;
    if (n <= 0) return -1;
    if (record_equal(char_records[0], key)) return 0;
    if (record_equal(char_records[static_cast<size_t>(n - 1)], key)) return n - 1;
    int32_t lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        int32_t mid = (lo + hi) / 2;
        const CharRecord& r = char_records[static_cast<size_t>(mid)];
        if (record_equal(r, key)) return mid;
        if (record_less(key, r))
            hi = mid;
        else
            lo = mid;
    }
    return -1;
}

void build_code_tables() {
    code_tables.clear();
    const RunSettings& s = run_settings;
    const size_t entries = static_cast<size_t>(s.max_char_index) + 1;
    const bool narrow = temp_font_count < 256;
    for (size_t p = 0; p < char_records.size(); ++p) {
        const CharRecord& r = char_records[p];
        auto key = std::make_pair(r.font_number, r.plane);
        auto it = code_tables.find(key);
        if (it == code_tables.end()) {
            if (code_tables.size() >= max_code_tables) continue;
            it = code_tables.emplace(key, CodeTableStore{}).first;
            if (narrow)
                it->second.narrow.assign(entries, CodeTable::narrow_none);
            else
                it->second.wide.assign(entries, no_code);
        }
        const auto pos = static_cast<uint32_t>(p);
        const auto per_font = static_cast<uint32_t>(s.codes_per_font);
        const uint32_t entry = (pos / per_font) << 8 | (pos % per_font + static_cast<uint32_t>(s.first_code));
        const auto i = static_cast<size_t>(r.index);
        if (narrow)
            it->second.narrow[i] = static_cast<uint16_t>(entry);
        else
            it->second.wide[i] = entry;
    }
}

// The table of (font, plane); an empty view when its characters are found
// by bisection.
CodeTable code_table(int32_t font, uint8_t plane) {
    auto it = code_tables.find(std::make_pair(font, plane));
    if (it == code_tables.end()) return CodeTable{};
    return CodeTable{it->second.narrow.empty() ? nullptr : it->second.narrow.data(),
                     it->second.wide.empty() ? nullptr : it->second.wide.data()};
}

[[noreturn]] void incomplete() { fatal("Unexpected error (incomplete Chinese chars?).", line_incomplete); }

// The record of a character found by bisection.
TempFontCode bisected_code(int32_t font, uint8_t plane, int32_t index) {
    int32_t found = bisect(font, plane, index);
    if (found < 0) incomplete();
    return code_at(found);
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
constexpr int recent_targets = 4;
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

// Points the rows of a kind at their marks and their entries of a 2-byte
// code table, as far as those are known.
void fill_rows(CharTargets& t, int kind) {
    const uint16_t* const narrow = t.codes[kind].narrow;
    const uint32_t* const wide = t.codes[kind].wide;
    for (int first = 0; first < 128; ++first) {
        if (t.row_kind[first] != kind) continue;
        const auto row = static_cast<size_t>((first - 33) * 94);
        if (t.marks[kind] && !page_search) t.mark_rows[first] = t.marks[kind] + row;
        if (narrow) t.code_rows[first] = narrow + row;
        if (wide) t.wide_rows[first] = wide + row;
    }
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
    const int kind = t.kind(index);
    if (pass_state.pass == 0) {
        if (!t.marks[kind]) [[unlikely]] {
            PlaneMarks& b = find_or_add_map(t.font, plane_of(index, t.face));
            t.marks[kind] = b.marks.get();
            t.pages[kind] = b.pages.get();
            fill_rows(t, kind);
        }
        if (page_search && !t.marks[kind][index]) [[unlikely]] t.pages[kind][index] = collecting_page;
        t.marks[kind][index] = 1;
        return;
    }
    if (!t.table_known[kind]) [[unlikely]] {
        t.codes[kind] = code_table(t.font, plane_of(index, t.face));
        t.table_known[kind] = true;
        fill_rows(t, kind);
    }
    TempFontCode tc;
    if (!t.codes[kind].empty()) [[likely]] {
        const uint32_t entry = t.codes[kind].entry(index);
        if (entry == no_code) incomplete();
        tc = unpack_code(entry);
    } else {
        tc = bisected_code(t.font, plane_of(index, t.face), index);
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
    const size_t bytes = map_bytes();
    for (PlaneMarks& b : mark_maps) {
        int32_t count = 0;
        for (size_t i = 0; i < bytes; ++i) count += b.marks[i];
        b.count = count;
        total += b.count;
    }
    chinese_char_count = static_cast<int32_t>(total);
    char_records.clear();
    if (total > 0) {
        try {
            char_records.reserve(static_cast<size_t>(total));
        } catch (const std::bad_alloc&) {
            fatal("Insufficient memory!", line_records_memory);
        }
    }
    // The records in their order (plane, index, font number) without a
    // sort: the maps ordered by plane and font number, then each index of a
    // plane across that plane's maps.
    std::vector<const PlaneMarks*> order;
    try {
        for (const PlaneMarks& b : mark_maps) order.push_back(&b);
    } catch (const std::bad_alloc&) {
        fatal("Insufficient memory!", line_records_memory);
    }
    std::sort(order.begin(), order.end(), [](const PlaneMarks* a, const PlaneMarks* b) {
        return a->plane != b->plane ? a->plane < b->plane : a->font_number < b->font_number;
    });
    for (size_t first = 0; first < order.size();) {
        size_t last = first + 1;
        while (last < order.size() && order[last]->plane == order[first]->plane) ++last;
        for (size_t i = 0; i < bytes; ++i)
            for (size_t m = first; m < last; ++m)
                if (order[m]->marks[i]) {
                    if (char_records.size() == static_cast<size_t>(total)) fatal("Unexpected error!", line_record_mismatch);
                    char_records.push_back(CharRecord{order[m]->font_number, static_cast<int32_t>(i), order[m]->plane});
                }
        first = last;
    }
    if (char_records.size() != static_cast<size_t>(total)) fatal("Unexpected error!", line_record_mismatch);
    mark_maps.clear();
    map_slot.clear();
    clear_targets();

    temp_font_count = static_cast<int32_t>((total + s.codes_per_font - 1) / s.codes_per_font);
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
    build_code_tables();
}

TempFontCode map_char(int32_t font, uint8_t plane, int32_t index) {
    const CodeTable table = code_table(font, plane);
    if (table.empty()) return bisected_code(font, plane, index);
    if (index < 0 || index > run_settings.max_char_index || table.entry(index) == no_code) incomplete();
    return unpack_code(table.entry(index));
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
    mark_maps.clear();
    map_slot.clear();
    clear_targets();
    page_search = true;
}

void end_page_search() {
    page_search = false;
    clear_targets();
}

void set_collecting_page(int32_t count0) { collecting_page = count0; }

bool first_page_of(const CharRecord& r, int32_t& page) {
    auto it = map_slot.find(std::make_pair(r.font_number, r.plane));
    if (it == map_slot.end()) return false;
    const PlaneMarks& b = mark_maps[it->second];
    if (!b.pages || r.index < 0 || static_cast<size_t>(r.index) >= map_bytes() || !b.marks[static_cast<size_t>(r.index)])
        return false;
    page = b.pages[static_cast<size_t>(r.index)];
    return true;
}

void reset_inventory() {
    page_search = false;
    collecting_page = 0;
    mark_maps.clear();
    map_slot.clear();
    clear_targets();
    row_kinds = RowKinds{};
    code_tables.clear();
    char_records.clear();
    chinese_char_count = 0;
    temp_font_count = 0;
    temp_font_numbers.clear();
    temp_font_size_pt = 0;
}

}  // namespace qv
