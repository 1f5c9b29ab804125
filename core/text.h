// Small text helpers with the C library's number semantics and ASCII-only
// case rules (the program's names are bytes, never locale text).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
bool equals_ignore_case(std::string_view a, std::string_view b);
bool starts_with_ignore_case(std::string_view s, std::string_view prefix);

// atoi/atol: leading white space, optional sign, decimal digits up to the
// first other character; no digits gives 0.  The value saturates instead of
// overflowing.
int64_t parse_leading_integer(std::string_view s);
// atof: the longest leading decimal floating-point number; 0 if none.
double parse_leading_double(std::string_view s);

}  // namespace qv

namespace qv {
// The program's names use "\\" or "/" between directories; on this system
// the file functions see "/" only.
std::string native_path(std::string_view path);
inline bool is_separator(char c) { return c == '/' || c == '\\'; }
}  // namespace qv
