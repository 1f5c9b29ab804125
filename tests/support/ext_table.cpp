#include "ext_table.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace qvtest {

std::optional<char32_t> ExtTable::at(int extension, int index) const {
    auto it = by_place.find((extension - 1) * 6768 + index - 1410);
    if (index < 1410 || index > 8177 || it == by_place.end()) return std::nullopt;
    return it->second;
}

std::u32string utf8_decode(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n && i + k < text.size(); ++k) c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

ExtTable read_ext_table(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    ExtTable t;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("\\qv@t ", 0) == 0) {
            std::istringstream s(line.substr(6));
            std::string bytes;
            int b1 = 0, b2 = 0;
            s >> bytes >> b1 >> b2;
            const std::u32string c = utf8_decode(bytes);
            if (c.size() != 1) throw std::runtime_error("bad mark line: " + line);
            t.marks[(b1 - 0xA1) * 94 + (b2 - 0xA1)] = c[0];
        } else if (line.rfind("\\qv@xb{", 0) == 0) {
            // \qv@xb{block}{place}{o,o,...,}
            std::vector<std::string> fields;
            size_t at = 0;
            while ((at = line.find('{', at)) != std::string::npos) {
                const size_t end = line.find('}', at);
                fields.push_back(line.substr(at + 1, end - at - 1));
                at = end;
            }
            if (fields.size() != 3) throw std::runtime_error("bad block line: " + line);
            const auto base = static_cast<char32_t>(std::stoul(fields[0]) * 64);
            int place = std::stoi(fields[1]);
            std::vector<bool> skip(64);
            std::istringstream s(fields[2]);
            for (std::string o; std::getline(s, o, ',');)
                if (!o.empty()) skip[std::stoul(o)] = true;
            for (char32_t off = 0; off < 64; ++off) {
                if (skip[off]) continue;
                t.place[base + off] = place;
                t.by_place[place] = base + off;
                ++place;
            }
        }
    }
    return t;
}

}  // namespace qvtest
