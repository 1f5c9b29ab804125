// The characters outside GB 2312 that quorvane's fonts hold, and their
// places: the layout that qvzfont builds the extension files by and that
// qvz.sty and qvz.tex set characters by (qvzexttab.tex).  Needs nothing
// beyond the standard library; its data are generated at build time.
//
// Extension faces: a face's level-1 and level-2 files have the places of
// the character indices 1410 to 8177 (6768 places).  Four extension faces
// per face hold the CJK Unified Ideographs U+4E00..U+9FFF that GB 2312
// lacks, then Extension A U+3400..U+4DBF, then the assigned CJK
// Compatibility Ideographs U+F900..U+FAFF, each in Unicode order, place p
// being index 1410 + p mod 6768 of extension p / 6768 + 1.
//
// Marks: the symbol places of rows 10 to 15 (indices 846 to 1409) hold
// U+3007 first, then the other characters of CJK Symbols and Punctuation
// and of the Fullwidth Forms that GB 2312 lacks, in Unicode order.
#pragma once

#include <optional>

namespace qvext {

constexpr int extension_count = 4;
constexpr int first_index = 1410;
constexpr int last_index = 8177;
constexpr int places_per_extension = last_index - first_index + 1;  // 6768
constexpr int first_mark_index = 846;
constexpr int last_mark_index = 1409;

// How many characters the extension faces hold, and how many marks.
int extension_character_count();
int mark_count();

struct Place {
    int extension = 0;  // 1..4
    int index = 0;      // 1410..8177
};

// The character at index `index` of extension `extension`, or nothing for
// a free place or arguments out of range.
std::optional<char32_t> extension_to_unicode(int extension, int index);
// The place of a character, or nothing when the extensions lack it.
std::optional<Place> unicode_to_extension(char32_t ch);

// The mark at a symbol index of rows 10 to 15, or nothing.
std::optional<char32_t> mark_to_unicode(int index);
// The symbol index of a mark, or nothing.
std::optional<int> unicode_to_mark(char32_t ch);

}  // namespace qvext
