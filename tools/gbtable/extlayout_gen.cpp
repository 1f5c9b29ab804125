#include "extlayout_gen.h"

#include <algorithm>
#include <ostream>
#include <set>

namespace qvgb {

namespace {

constexpr int first_mark_index = 846;  // row 10, column 1
constexpr int last_mark_index = 1409;  // row 15, column 94

// The ideograph blocks in the order the extension faces hold them.
struct Block {
    char32_t first, last;
};
constexpr Block ideograph_blocks[] = {{0x4E00, 0x9FFF}, {0x3400, 0x4DBF}, {0xF900, 0xFAFF}};

// Code points of the Compatibility Ideographs block that Unicode leaves
// unassigned.
bool unassigned(char32_t c) { return (c >= 0xFA6E && c <= 0xFA6F) || (c >= 0xFADA && c <= 0xFAFF); }

std::set<char32_t> codes_of(const std::vector<Entry>& gb2312) {
    std::set<char32_t> codes;
    for (const Entry& e : gb2312) codes.insert(e.code);
    return codes;
}

bool has_place(char32_t c, const std::set<char32_t>& gb) { return !unassigned(c) && !gb.count(c); }

std::string utf8_of(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (c >> 6)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xE0 | (c >> 12)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return s;
}

// Line-breaking classes of marks: 1 never starts a line, 2 never ends one.
struct MarkClass {
    char32_t code;
    int cls;
};
constexpr MarkClass mark_classes[] = {{0x3019, 1}, {0x301B, 1}, {0x301E, 1}, {0x301F, 1}, {0xFF60, 1},
                                      {0x3018, 2}, {0x301A, 2}, {0x301D, 2}, {0xFF5F, 2}};

}  // namespace

std::vector<char32_t> extension_characters(const std::vector<Entry>& gb2312) {
    const auto gb = codes_of(gb2312);
    std::vector<char32_t> chars;
    for (const Block& b : ideograph_blocks)
        for (char32_t c = b.first; c <= b.last; ++c)
            if (has_place(c, gb)) chars.push_back(c);
    return chars;
}

std::vector<char32_t> extension_marks(const std::vector<Entry>& gb2312) {
    const auto gb = codes_of(gb2312);
    std::vector<char32_t> marks{0x3007};
    auto add = [&](char32_t first, char32_t last) {
        for (char32_t c = first; c <= last; ++c)
            if (c != 0x3007 && !gb.count(c)) marks.push_back(c);
    };
    add(0x3000, 0x303F);
    add(0xFF01, 0xFF60);
    add(0xFFE0, 0xFFE6);
    return marks;
}

void write_ext_tex_table(std::ostream& out, const std::vector<Entry>& gb2312) {
    const auto gb = codes_of(gb2312);
    const auto chars = extension_characters(gb2312);
    const auto marks = extension_marks(gb2312);
    out << "% qvzexttab.tex -- the characters outside GB 2312 that quorvane's fonts\n"
           "% hold, made at build time by qvzexttable from glibc's iconv; do not edit.\n"
           "% qvzcore.tex reads it after qvzgbtab.tex.\n"
           "%\n"
           "% Marks, in the free symbol rows 10 to 15: \\qv@t <UTF-8 bytes> <first\n"
           "% byte> <second byte> as in qvzgbtab.tex; \\qv@xk <first byte> <second\n"
           "% byte> <class> their line-breaking class (1: never starts a line, 2:\n"
           "% never ends one).\n"
           "% "
        << marks.size() << " marks.\n";
    for (size_t m = 0; m < marks.size(); ++m) {
        const int index = first_mark_index + static_cast<int>(m);
        if (index > last_mark_index) break;
        out << "\\qv@t " << utf8_of(marks[m]) << ' ' << index / 94 + 0xA1 << ' ' << index % 94 + 0xA1 << '\n';
    }
    for (const MarkClass& k : mark_classes) {
        auto at = std::find(marks.begin(), marks.end(), k.code);
        if (at == marks.end()) continue;
        const int index = first_mark_index + static_cast<int>(at - marks.begin());
        out << "\\qv@xk " << index / 94 + 0xA1 << ' ' << index % 94 + 0xA1 << ' ' << k.cls << '\n';
    }
    out << "%\n"
           "% Ideographs: "
        << chars.size()
        << " characters over the extension faces, 6768 places each\n"
           "% (character indices 1410 to 8177).  \\qv@xb{<code point / 64>}{<place of\n"
           "% the block's first code point>}{<offsets without a place>,...}; place p\n"
           "% is index 1410 + p mod 6768 of extension p / 6768 + 1.\n";
    // Places in the order of the blocks; the lines in that order too.
    int place = 0;
    for (const Block& b : ideograph_blocks) {
        for (char32_t base = b.first; base <= b.last; base += 64) {
            out << "\\qv@xb{" << static_cast<unsigned>(base / 64) << "}{" << place << "}{";
            for (char32_t off = 0; off < 64; ++off) {
                if (has_place(base + off, gb))
                    ++place;
                else
                    out << static_cast<unsigned>(off) << ',';
            }
            out << "}\n";
        }
    }
}

void write_ext_cpp_data(std::ostream& out, const std::vector<Entry>& gb2312) {
    auto write_array = [&](const char* name, const std::vector<char32_t>& codes) {
        out << "constexpr char32_t " << name << "[" << codes.size() << "] = {";
        for (size_t i = 0; i < codes.size(); ++i) out << (i % 12 ? " " : "\n    ") << "0x" << std::hex << static_cast<unsigned>(codes[i]) << std::dec << ',';
        out << "\n};\n";
    };
    out << "// The layout of the characters outside GB 2312, made at build time by\n"
           "// qvzexttable from glibc's iconv; do not edit.  extlayout.cpp includes it.\n";
    write_array("extension_chars", extension_characters(gb2312));
    write_array("mark_chars", extension_marks(gb2312));
}

}  // namespace qvgb
