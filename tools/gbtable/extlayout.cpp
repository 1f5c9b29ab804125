#include "extlayout.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace qvext {

namespace {

#include "qvzextdata.inc"

// Code point -> position in a sorted copy of a table.
template <size_t N>
struct Reverse {
    std::array<std::pair<char32_t, int>, N> sorted{};
    explicit Reverse(const char32_t (&codes)[N]) {
        for (size_t i = 0; i < N; ++i) sorted[i] = {codes[i], static_cast<int>(i)};
        std::sort(sorted.begin(), sorted.end());
    }
    std::optional<int> find(char32_t ch) const {
        auto at = std::lower_bound(sorted.begin(), sorted.end(), std::pair<char32_t, int>{ch, -1});
        if (at == sorted.end() || at->first != ch) return std::nullopt;
        return at->second;
    }
};

constexpr int extension_chars_count = static_cast<int>(std::size(extension_chars));
constexpr int mark_places = last_mark_index - first_mark_index + 1;
constexpr int mark_chars_count = std::min(static_cast<int>(std::size(mark_chars)), mark_places);
static_assert(extension_chars_count <= extension_count * places_per_extension);

}  // namespace

int extension_character_count() { return extension_chars_count; }
int mark_count() { return mark_chars_count; }

std::optional<char32_t> extension_to_unicode(int extension, int index) {
    if (extension < 1 || extension > extension_count || index < first_index || index > last_index)
        return std::nullopt;
    const int place = (extension - 1) * places_per_extension + (index - first_index);
    if (place >= extension_chars_count) return std::nullopt;
    return extension_chars[place];
}

std::optional<Place> unicode_to_extension(char32_t ch) {
    static const Reverse reverse(extension_chars);
    const auto place = reverse.find(ch);
    if (!place) return std::nullopt;
    return Place{*place / places_per_extension + 1, first_index + *place % places_per_extension};
}

std::optional<char32_t> mark_to_unicode(int index) {
    if (index < first_mark_index || index >= first_mark_index + mark_chars_count) return std::nullopt;
    return mark_chars[index - first_mark_index];
}

std::optional<int> unicode_to_mark(char32_t ch) {
    static const Reverse reverse(mark_chars);
    const auto m = reverse.find(ch);
    if (!m || *m >= mark_chars_count) return std::nullopt;
    return first_mark_index + *m;
}

}  // namespace qvext
