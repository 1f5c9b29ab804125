// The extension layout as the TeX macros read it: qvzexttab.tex parsed
// here on its own, so that tests can check the program, qvzfont and the
// macros against the generated file rather than against each other.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace qvtest {

struct ExtTable {
    std::map<char32_t, int> place;     // ideograph -> place (0-based)
    std::map<int, char32_t> by_place;  // the other way
    std::map<int, char32_t> marks;     // symbol index -> mark
    // Extension (1..4) and character index of a place.
    static int extension_of(int place) { return place / 6768 + 1; }
    static int index_of(int place) { return 1410 + place % 6768; }
    // The character at (extension, index), if any.
    std::optional<char32_t> at(int extension, int index) const;
};

// Reads the file; throws std::runtime_error when it cannot.
ExtTable read_ext_table(const std::string& path);

// The scalar values of a UTF-8 text.
std::u32string utf8_decode(const std::string& text);

}  // namespace qvtest
