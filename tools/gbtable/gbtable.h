// The table from Unicode to GB 2312, as glibc's iconv converts.
//
// GB 2312 has 94 rows of 94 positions; in EUC-CN a position is the two
// bytes row + 0xA0 and column + 0xA0.  gb2312_table() asks iconv for the
// UTF-8 form of every position and keeps those it converts: the symbols of
// rows 1 to 9 and the 6763 hanzi of rows 16 to 87; where glibc's GBK
// conversion reads a position as another character (two symbols), that
// character is an entry of the position too, and so is each of the few
// further readings of other_readings().  write_tex_table() writes them as
// the TeX file that qvzcore.tex reads, write_unicode_source() as the C++
// table of GB 2312 positions to Unicode that quorvane reads.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace qvgb {

struct Entry {
    int row = 0;        // 1..94
    int column = 0;     // 1..94
    char32_t code = 0;  // the Unicode scalar value
    std::string utf8;   // its UTF-8 bytes
};

// Readings of symbol positions that neither glibc conversion gives but
// fonts use for the same mark (U+203E for the macron at A3FE, ...).
const std::vector<Entry>& other_readings();

// Every convertible GB 2312 position in row and column order (a
// position with a second character has two entries, side by side).  Throws
// std::runtime_error when iconv knows no GB2312 conversion.
std::vector<Entry> gb2312_table();

// The TeX form: comment lines, then one line per entry
//   \qv@t <UTF-8 bytes> <first byte> <second byte>
// with the EUC-CN bytes in decimal.
void write_tex_table(std::ostream& out, const std::vector<Entry>& table);

// The C++ form, for the programs: a source that defines
// qv::gb2312_unicode (chinese/unicode_map.h) over a 94 x 94 array, the
// first character of each position (0 where there is none).
void write_unicode_source(std::ostream& out, const std::vector<Entry>& table);

}  // namespace qvgb
