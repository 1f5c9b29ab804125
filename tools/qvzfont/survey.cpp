#include "survey.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "console.h"

namespace qvzfont {

namespace {

constexpr size_t examples = 8;

double percentile(std::vector<double> v, double fraction) {
    if (v.empty()) return 0;
    auto k = static_cast<size_t>(fraction * static_cast<double>(v.size() - 1) + 0.5);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// Chinese fonts of Debian's packages with the symbols of GB 2312, best
// first.
constexpr const char* symbol_fonts[] = {
    "/usr/share/fonts/truetype/arphic/uming.ttc",
    "/usr/share/fonts/truetype/arphic/ukai.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf",
    "/usr/share/fonts/truetype/arphic-gkai00mp/gkai00mp.ttf",
};

}  // namespace

int symbols_present(const SourceFont& font) {
    int present = 0;
    for (int index = 0; index < symbol_glyphs; ++index)
        for (char32_t ch : gb2312_readings(index))
            if (font.has_glyph(ch)) {
                ++present;
                break;
            }
    return present;
}

int gb2312_symbol_count() {
    int assigned = 0;
    for (int index = 0; index < symbol_glyphs; ++index)
        if (!gb2312_readings(index).empty()) ++assigned;
    return assigned;
}

void suggest_symbol_font(const std::string& source, int lacking) {
    std::error_code ec;
    std::string best;
    int most = 0;
    for (const char* candidate : symbol_fonts) {
        if (!std::filesystem::exists(candidate, ec) || std::filesystem::equivalent(candidate, source, ec)) continue;
        try {
            SourceFont font;
            font.open(candidate, 0);
            if (int n = symbols_present(font); n > most) {
                most = n;
                best = candidate;
            }
        } catch (const std::exception&) {
        }
    }
    std::string advice = best.empty() ? std::string("add --symbols FONT with a font that has them")
                                      : "add --symbols " + best + " (it has " + std::to_string(most) +
                                            " of them), or another font that has them";
    qv::console::errf("qvzfont: %s lacks %d of the symbols of GB 2312 (punctuation, dashes, signs), which would "
                      "print as nothing; %s\n",
                      source.c_str(), lacking, advice.c_str());
}

std::string list_characters(const std::vector<char32_t>& chars, size_t most) {
    std::string text;
    for (size_t i = 0; i < chars.size() && i < most; ++i) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%sU+%04X", i ? " " : "", static_cast<unsigned>(chars[i]));
        text += buffer;
    }
    if (chars.size() > most) text += " ...";
    return text;
}

HanziSurvey survey_hanzi(const SourceFont& font) {
    HanziSurvey s;
    struct Box {
        char32_t ch;
        Extents e;
    };
    std::vector<Box> boxes;
    for (int index = level1_first_index; index <= last_char_index; ++index) {
        auto ch = gb2312_to_unicode(index);
        if (!ch) continue;
        bool damaged = false;
        auto outline = font.design_outline_of(*ch, &damaged);
        if (damaged) {
            ++s.damaged;
            if (s.damaged_examples.size() <= examples) s.damaged_examples.push_back(*ch);
        }
        if (!outline) continue;
        ++s.present;
        Extents e;
        add_extents(e, *outline);
        if (!e.empty) boxes.push_back({*ch, e});
    }
    if (boxes.empty()) return s;
    std::vector<double> bottoms, tops, heights;
    for (const Box& b : boxes) {
        bottoms.push_back(b.e.bottom);
        tops.push_back(b.e.top);
        heights.push_back(b.e.top - b.e.bottom);
    }
    s.median_height = percentile(heights, 0.5);
    const double margin = outlier_margin_em * font.units_per_em();
    const double low = percentile(bottoms, 0.01) - margin, high = percentile(tops, 0.99) + margin;
    for (const Box& b : boxes) {
        if (b.e.bottom < low || b.e.top > high) {
            s.outliers.push_back(b.ch);
            continue;
        }
        if (s.extents.empty) s.extents = b.e;
        s.extents.bottom = std::min(s.extents.bottom, b.e.bottom);
        s.extents.top = std::max(s.extents.top, b.e.top);
    }
    return s;
}

void check_survey(const HanziSurvey& s, int units_per_em, const std::string& name, bool baseline_given) {
    if (s.present < min_hanzi)
        throw std::runtime_error(name + " has " + std::to_string(s.present) +
                                 " of the 6763 hanzi of GB 2312: not a Chinese font, or its character map is "
                                 "damaged; nothing written");
    if (s.damaged > 0) {
        qv::console::errf("qvzfont: warning: %s names glyphs for %d hanzi that FreeType cannot read (damaged "
                          "glyphs: %s); they are left empty\n",
                          name.c_str(), s.damaged, list_characters(s.damaged_examples).c_str());
        if (s.damaged * 10 > s.present + s.damaged)
            throw std::runtime_error(name + " is damaged: " + std::to_string(s.damaged) +
                                     " hanzi cannot be read; nothing written");
    }
    const double em = units_per_em;
    if (!baseline_given && !(s.median_height >= min_median_height_em * em && s.median_height <= max_median_height_em * em))
        throw std::runtime_error(qv::strprintf("the hanzi of %s are %.2f em tall (the median), which no sound font "
                                               "has; nothing written (--baseline F builds it anyway)",
                                               name.c_str(), s.median_height / em));
    if (!s.outliers.empty())
        qv::console::errf("qvzfont: warning: %zu hanzi of %s reach far beyond all the others (%s), damaged or "
                          "drawn at the wrong size; the baseline is chosen without them and they are cut to "
                          "the glyph box\n",
                          s.outliers.size(), name.c_str(), list_characters(s.outliers).c_str());
}

}  // namespace qvzfont
