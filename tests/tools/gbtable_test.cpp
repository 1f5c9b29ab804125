// The Unicode to GB 2312 table of the TeX macros (tools/gbtable): what
// glibc's iconv gives, checked against the layout of GB 2312 and, entry by
// entry, against the iconv program converting the other way.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gbtable.h"
#include "run.h"

namespace {

using qvgb::Entry;

const std::vector<Entry>& table() {
    static const std::vector<Entry> t = qvgb::gb2312_table();
    return t;
}

// GB 2312's layout: symbols in rows 1 to 9, nothing in rows 10 to 15, the
// 3755 level-1 hanzi in rows 16 to 55 (row 55 ends at column 89), the 3008
// level-2 hanzi in rows 56 to 87, nothing after.  Two symbol positions have
// a second character (the GBK reading), and a few more another reading.
TEST(GbTable, HasEveryPositionOfGb2312AndNoOther) {
    std::map<int, std::set<int>> columns;
    int hanzi = 0, symbols = 0;
    for (const Entry& e : table()) {
        columns[e.row].insert(e.column);
        (e.row >= 16 ? hanzi : symbols) += 1;
    }
    EXPECT_EQ(hanzi, 6763);
    EXPECT_EQ(symbols, 682 + 2 + qvgb::other_readings().size());
    for (int row = 1; row <= 94; ++row) {
        const size_t n = columns.count(row) ? columns[row].size() : 0;
        if (row >= 10 && row <= 15)
            EXPECT_EQ(n, 0u) << "row " << row;
        else if (row > 87)
            EXPECT_EQ(n, 0u) << "row " << row;
        else if (row >= 16)
            EXPECT_EQ(n, row == 55 ? 89u : 94u) << "row " << row;
        else
            EXPECT_GT(n, 0u) << "row " << row;
    }
}

// Known positions, from both ends of each part.
TEST(GbTable, KnownCharacters) {
    struct Known {
        int row, column;
        char32_t code;
        const char* utf8;
    };
    const std::vector<Known> known = {
        {1, 1, 0x3000, "\u3000"},  {1, 2, 0x3001, "、"},  {1, 3, 0x3002, "。"},  {3, 12, 0xFF0C, "，"},
        {3, 33, 0xFF21, "Ａ"},     {4, 1, 0x3041, "ぁ"},  {6, 1, 0x0391, "Α"},  {7, 1, 0x0410, "А"},
        {8, 1, 0x0101, "ā"},       {9, 4, 0x2500, "─"},   {16, 1, 0x554A, "啊"}, {55, 89, 0x5EA7, "座"},
        {56, 1, 0x4E8D, "亍"},     {87, 94, 0x9F44, "齄"}, {1, 4, 0x30FB, "・"}, {1, 4, 0x00B7, "·"},
        {1, 10, 0x2015, "―"},      {1, 10, 0x2014, "—"},  {3, 94, 0xFFE3, "￣"}, {3, 94, 0x203E, "‾"},
        {1, 11, 0xFF5E, "～"},     {1, 11, 0x301C, "〜"},
    };
    for (const Known& k : known) {
        bool found = false;
        for (const Entry& e : table())
            if (e.code == k.code) {
                found = true;
                EXPECT_EQ(e.row, k.row) << k.utf8;
                EXPECT_EQ(e.column, k.column) << k.utf8;
                EXPECT_EQ(e.utf8, k.utf8);
            }
        EXPECT_TRUE(found) << k.utf8 << " is missing";
    }
}

// Every character has one position, so that the TeX table defines each
// name once; and the iconv program, converting the table's characters to
// GB 2312 (GBK for the two second readings), gives back each position.
TEST(GbTable, EveryCharacterConvertsBackToItsPosition) {
    std::set<char32_t> seen;
    std::string gb2312_text, gbk_text;
    std::vector<const Entry*> gb2312_entries, gbk_entries;
    for (size_t i = 0; i < table().size(); ++i) {
        const Entry& e = table()[i];
        EXPECT_TRUE(seen.insert(e.code).second) << "U+" << std::hex << static_cast<uint32_t>(e.code) << " twice";
        const bool second = i > 0 && table()[i - 1].row == e.row && table()[i - 1].column == e.column;
        const bool other = std::any_of(qvgb::other_readings().begin(), qvgb::other_readings().end(),
                                       [&](const Entry& o) { return o.code == e.code; });
        if (other) continue;  // KnownCharacters checks these
        (second ? gbk_text : gb2312_text) += e.utf8;
        (second ? gbk_entries : gb2312_entries).push_back(&e);
    }
    ASSERT_EQ(gbk_entries.size(), 2u);
    qvtest::TempDir dir;
    for (auto [text, entries, encoding] :
         {std::tuple{&gb2312_text, &gb2312_entries, "GB2312"}, std::tuple{&gbk_text, &gbk_entries, "GBK"}}) {
        qvtest::write_text(dir.file("utf8.txt"), *text);
        const qvtest::ToolResult r = qvtest::run_tool("iconv -f UTF-8 -t " + std::string(encoding) + " " +
                                                      qvtest::shell_quote(dir.file("utf8.txt")) + " > " +
                                                      qvtest::shell_quote(dir.file("gb.txt")));
        ASSERT_EQ(r.status, 0) << r.output;
        const std::vector<uint8_t> gb = qvtest::read_file(dir.file("gb.txt"));
        ASSERT_EQ(gb.size(), 2 * entries->size()) << encoding;
        for (size_t k = 0; k < entries->size(); ++k) {
            EXPECT_EQ(gb[2 * k], (*entries)[k]->row + 0xA0) << (*entries)[k]->utf8;
            EXPECT_EQ(gb[2 * k + 1], (*entries)[k]->column + 0xA0) << (*entries)[k]->utf8;
        }
    }
}

// The TeX form: comment lines, then one line per entry that reads back as
// the entry.
TEST(GbTable, TexFormReadsBackAsTheTable) {
    std::ostringstream out;
    qvgb::write_tex_table(out, table());
    std::istringstream in(out.str());
    std::string line;
    size_t k = 0;
    while (std::getline(in, line)) {
        if (line.rfind("%", 0) == 0) {
            EXPECT_EQ(k, 0u) << "a comment after the entries";
            continue;
        }
        ASSERT_LT(k, table().size());
        const Entry& e = table()[k++];
        EXPECT_EQ(line, "\\qv@t " + e.utf8 + " " + std::to_string(e.row + 160) + " " + std::to_string(e.column + 160));
    }
    EXPECT_EQ(k, table().size());
}

}  // namespace
