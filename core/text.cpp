/*
 * Compares, converts and parses byte strings without regard to the locale's letter case. The
 * functions keep no state and return new values, leaving their arguments unchanged.
 */
#include "text.h"

#include <cstdlib>
#include <string>

namespace qv {

std::string to_lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = ascii_lower(c);
    return r;
}

std::string to_upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = ascii_upper(c);
    return r;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool starts_with_ignore_case(std::string_view s, std::string_view prefix) {
    // The size test comes first, so a text shorter than the prefix fails without a comparison.
    return s.size() >= prefix.size() && equals_ignore_case(s.substr(0, prefix.size()), prefix);
}

int64_t parse_leading_integer(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && is_space(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t value = 0;
    constexpr int64_t limit = INT64_C(1) << 40;
    // Once the value reaches 2^40, further digits are skipped but not added. The last step starts
    // below 2^40, so the result stays under 2^44 and cannot overflow.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (value < limit) value = value * 10 + (s[i] - '0');
    return negative ? -value : value;
}

double parse_leading_double(std::string_view s) {
    // strtod needs a terminating zero, which a string_view need not have, hence the copy.
    std::string text(s);
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace qv

namespace qv {
std::string native_path(std::string_view path) {
    std::string r(path);
    for (char& c : r)
        if (c == '\\') c = '/';
    return r;
}
}  // namespace qv
