#include "gbtable.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <stdexcept>

namespace qvgb {

namespace {

// One iconv conversion descriptor, closed when it goes out of scope.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // The whole input converted, or false when iconv rejects any of it.
    bool convert(const std::string& in, std::string& out) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // initial shift state
        char buffer[16];
        char* src = const_cast<char*>(in.data());
        size_t src_left = in.size();
        char* dst = buffer;
        size_t dst_left = sizeof buffer;
        if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) || src_left != 0) return false;
        if (iconv(cd_, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) return false;
        out.assign(buffer, static_cast<size_t>(dst - buffer));
        return true;
    }

private:
    iconv_t cd_;
};

// The scalar value of one UTF-8 sequence, 0 when it is not exactly one.
char32_t decode_one(const std::string& s) {
    if (s.empty()) return 0;
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    size_t length = b(0) < 0x80 ? 1 : b(0) >= 0xF0 ? 4 : b(0) >= 0xE0 ? 3 : b(0) >= 0xC0 ? 2 : 0;
    if (length == 0 || s.size() != length) return 0;
    char32_t c = length == 1 ? b(0) : b(0) & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        c = c << 6 | (b(i) & 0x3F);
    }
    return c;
}

}  // namespace

const std::vector<Entry>& other_readings() {
    // Marks that fonts (and other conversions) also give under another
    // code point: the overline for the fullwidth macron, the wave dash for
    // the fullwidth tilde.
    static const std::vector<Entry> readings = {
        {3, 94, 0x203E, "\u203E"},
        {1, 11, 0x301C, "\u301C"},
    };
    return readings;
}

std::vector<Entry> gb2312_table() {
    Converter to_utf8("UTF-8", "GB2312");
    // GBK, the superset, reads two positions as the characters most text
    // uses for them (U+00B7 middle dot for U+30FB, U+2014 em dash for
    // U+2015); both forms are kept.
    Converter gbk_to_utf8("UTF-8", "GBK");
    std::vector<Entry> table;
    for (int row = 1; row <= 94; ++row) {
        for (int column = 1; column <= 94; ++column) {
            const std::string gb{static_cast<char>(row + 0xA0), static_cast<char>(column + 0xA0)};
            std::string utf8;
            if (!to_utf8.convert(gb, utf8)) continue;
            const char32_t code = decode_one(utf8);
            // One position is one character, outside ASCII.
            if (code < 0x80) continue;
            table.push_back({row, column, code, utf8});
            std::string other;
            if (gbk_to_utf8.convert(gb, other) && other != utf8) {
                const char32_t alias = decode_one(other);
                if (alias >= 0x80) table.push_back({row, column, alias, other});
            }
            for (const Entry& e : other_readings())
                if (e.row == row && e.column == column) table.push_back(e);
        }
    }
    return table;
}

void write_tex_table(std::ostream& out, const std::vector<Entry>& table) {
    out << "% qvzgbtab.tex -- the characters of GB 2312 in UTF-8, made at build time\n"
           "% by qvzgbtable from glibc's iconv; do not edit.  qvzcore.tex reads it.\n"
           "% Each line: \\qv@t <UTF-8 bytes> <first byte> <second byte>, the\n"
           "% EUC-CN bytes (row + 160, column + 160) in decimal.\n"
           "% "
        << table.size() << " characters.\n";
    for (const Entry& e : table)
        out << "\\qv@t " << e.utf8 << ' ' << e.row + 0xA0 << ' ' << e.column + 0xA0 << '\n';
}

void write_unicode_source(std::ostream& out, const std::vector<Entry>& table) {
    constexpr int size = 94;
    std::vector<char32_t> codes(size * size, 0);
    // A position's first entry is its GB 2312 character; a second one is
    // GBK's reading of it.
    for (auto e = table.rbegin(); e != table.rend(); ++e) codes[(e->row - 1) * size + (e->column - 1)] = e->code;
    out << "// gb2312_unicode.cpp -- GB 2312 positions to Unicode, made at build time by\n"
           "// qvzgbtable from glibc's iconv (the same run of the table as qvzgbtab.tex);\n"
           "// do not edit.\n"
           "#include \"unicode_map.h\"\n\n"
           "namespace qv {\n\nnamespace {\nconstexpr char32_t gb2312_codes[94 * 94] = {\n";
    char buffer[16];
    for (int i = 0; i < size * size; ++i) {
        std::snprintf(buffer, sizeof buffer, "0x%04X,", static_cast<unsigned>(codes[i]));
        out << buffer << (i % 10 == 9 ? "\n" : "");
    }
    out << "\n};\n}  // namespace\n\n"
           "char32_t gb2312_unicode(int row, int column) {\n"
           "    if (row < 1 || row > 94 || column < 1 || column > 94) return 0;\n"
           "    return gb2312_codes[(row - 1) * 94 + (column - 1)];\n"
           "}\n\n}  // namespace qv\n";
}

}  // namespace qvgb
