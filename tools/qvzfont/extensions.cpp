#include "extensions.h"

#include <array>
#include <iterator>

#include "console.h"
#include "extlayout.h"

namespace qvzfont {

namespace {

constexpr int face_table_entries = 54;

struct UnicodeBlock {
    const char* name;
    char32_t first, last;
};
constexpr UnicodeBlock blocks[] = {{"CJK Unified Ideographs", 0x4E00, 0x9FFF},
                                   {"CJK Unified Ideographs Extension A", 0x3400, 0x4DBF},
                                   {"CJK Compatibility Ideographs", 0xF900, 0xFAFF}};

}  // namespace

std::optional<char32_t> char_of_code(int code) {
    if (code >= extension_code_base)
        return qvext::extension_to_unicode(code / extension_code_base, code % extension_code_base);
    if (auto mark = qvext::mark_to_unicode(code)) return mark;
    return gb2312_to_unicode(code);
}

std::optional<int> code_of_char(char32_t ch, int first_code) {
    if (first_code >= extension_code_base) {
        const auto place = qvext::unicode_to_extension(ch);
        if (!place) return std::nullopt;
        return place->extension * extension_code_base + place->index;
    }
    if (auto index = unicode_to_gb2312(ch)) return index;
    return qvext::unicode_to_mark(ch);
}

int extension_face(int face, int extension, int faces) {
    constexpr int faces_with_extensions = 5;
    if (face < 1 || face > faces_with_extensions || extension < 1 || extension > qvext::extension_count) return 0;
    // Faces 31 - 4k - 4 .. 31 - 4k - 1 must lie above the build's own faces.
    if (31 - 4 * face - qvext::extension_count <= faces) return 0;
    return 31 - 4 * face - extension;
}

std::vector<std::string> build_extensions(const SourceFont& font, const Placement& placement,
                                          const Shaping& shaping, const std::string& stem, bool quiet,
                                          const EmitFont& emit) {
    std::vector<std::string> names;
    std::array<int, std::size(blocks)> held{}, lacking{};
    for (int e = 1; e <= qvext::extension_count; ++e) {
        for (int level = 0; level < 2; ++level) {
            const int first = level == 0 ? level1_first_index : level2_first_index;
            const int count = level == 0 ? level1_glyphs : level2_glyphs;
            const int first_code = e * extension_code_base + first;
            int empty = 0, lacked = 0;
            std::vector<Bytes> programs = compile_range(font, placement, shaping, first_code, count, &empty, &lacked);
            for (int g = 0; g < count; ++g) {
                auto ch = char_of_code(first_code + g);
                if (!ch) continue;
                for (size_t b = 0; b < std::size(blocks); ++b) {
                    if (*ch < blocks[b].first || *ch > blocks[b].last) continue;
                    ++held[b];
                    // No ideograph is blank: an empty program is one the
                    // source lacks.
                    if (programs[static_cast<size_t>(g)] == empty_glyph()) ++lacking[b];
                }
            }
            std::string name = stem + static_cast<char>('a' + 2 * (e - 1) + level) + font_extension;
            emit(name, first_code, std::move(programs), empty, lacked);
            names.push_back(name);
        }
    }
    if (!quiet)
        for (size_t b = 0; b < std::size(blocks); ++b)
            qv::console::outf("  %s: the source lacks %d of %d\n", blocks[b].name, lacking[b], held[b]);
    return names;
}

std::vector<std::string> face_table_with_extensions(const std::vector<std::string>& base,
                                                    const std::vector<std::vector<std::string>>& extensions) {
    std::vector<std::string> table(face_table_entries, no_font_entry);
    for (size_t i = 0; i < base.size() && i < table.size(); ++i) table[i] = base[i];
    const int faces = static_cast<int>(base.size() / 2) - 1;
    for (size_t k = 0; k < extensions.size(); ++k) {
        const std::vector<std::string>& names = extensions[k];
        for (int e = 1; e <= qvext::extension_count && names.size() >= 2 * static_cast<size_t>(e); ++e) {
            const int letter = extension_face(static_cast<int>(k) + 1, e, faces);
            if (letter == 0) continue;
            table[static_cast<size_t>(2 * letter)] = names[static_cast<size_t>(2 * (e - 1))];
            table[static_cast<size_t>(2 * letter + 1)] = names[static_cast<size_t>(2 * (e - 1) + 1)];
        }
    }
    return table;
}

}  // namespace qvzfont
