// The layout of the characters outside GB 2312, made at build time from
// glibc's iconv (through gb2312_table) by qvzexttable.
//
// Extension faces.  A face's level-1 file holds the character indices 1410
// to 5169 and its level-2 file 5170 to 8177: 6768 places.  Four extension
// faces per face hold, one after the other in place order (index 1410 of
// extension 1 first, index 8177 of extension 4 last), the CJK Unified
// Ideographs U+4E00..U+9FFF that GB 2312 lacks, then Extension A
// U+3400..U+4DBF, then the CJK Compatibility Ideographs U+F900..U+FAFF
// (assigned ones), each block in Unicode order: 14229 + 6592 + 472 = 21293
// characters in 27072 places.
//
// Marks.  The symbol places of rows 10 to 15 (indices 846 to 1409), which
// GB 2312 leaves empty, hold from index 846 on U+3007 (ideographic number
// zero), then the other characters of CJK Symbols and Punctuation
// (U+3000..U+303F) and of the Fullwidth Forms (U+FF01..U+FF60,
// U+FFE0..U+FFE6) that GB 2312 lacks, in Unicode order.
//
// The same layout reaches the TeX macros (write_ext_tex_table) and C++
// (write_ext_cpp_data, the data of the library qv_extlayout).
#pragma once

#include <iosfwd>
#include <vector>

#include "gbtable.h"

namespace qvgb {

// The characters of the extension faces in place order.
std::vector<char32_t> extension_characters(const std::vector<Entry>& gb2312);
// The marks of rows 10 to 15 in place order.
std::vector<char32_t> extension_marks(const std::vector<Entry>& gb2312);

// qvzexttab.tex: the marks as \qv@t lines (as in qvzgbtab.tex), their
// line-breaking classes, and for every 64 code points of the ideograph
// blocks one line
//   \qv@xb{<code point / 64>}{<place of the block's first code point>}{<offsets>}
// where the place counts the extension characters before that code point
// and <offsets> lists, each followed by a comma, the offsets within the
// block of the code points that have no place (GB 2312's characters and
// unassigned code points).  A code point's place is the block's place plus
// its offset, less the listed offsets below its own.
void write_ext_tex_table(std::ostream& out, const std::vector<Entry>& gb2312);

// The C++ data included by extlayout.cpp: the two arrays in place order.
void write_ext_cpp_data(std::ostream& out, const std::vector<Entry>& gb2312);

}  // namespace qvgb
