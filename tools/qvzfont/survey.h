// What a source font's hanzi say about it before anything is built: how
// many it has, how many FreeType cannot read, and how far they reach up
// and down, with the few that reach far beyond all the others (a
// damaged glyph) left out.
#pragma once

#include <string>
#include <vector>

#include "source_font.h"

namespace qvzfont {

// A build refuses a source with fewer hanzi of GB 2312 than this (a font
// for another script, or one whose character map is cut or damaged).
constexpr int min_hanzi = 100;
// Glyphs whose tops or bottoms lie this fraction of the em beyond the
// 1st and 99th percentiles of all the others are left out of the extents
// (in the fonts of Debian's packages the extremes lie within 0.03 em of
// those percentiles).
constexpr double outlier_margin_em = 0.05;
// The middle half of a font's hanzi are at least this and at most that
// tall, in ems, for its extents to be plausible.
constexpr double min_median_height_em = 0.3;
constexpr double max_median_height_em = 1.5;

struct HanziSurvey {
    int present = 0;  // hanzi with a glyph FreeType reads
    int damaged = 0;  // hanzi whose glyph FreeType cannot read
    std::vector<char32_t> damaged_examples;  // the first few of them
    std::vector<char32_t> outliers;          // hanzi left out of the extents
    double median_height = 0;                // in font units
    Extents extents;                         // of the others, in font units
};

// Looks at every hanzi of GB 2312 (unmerged outlines).
HanziSurvey survey_hanzi(const SourceFont& font);

// "U+6559 U+7269 ..." for at most `most` characters.
std::string list_characters(const std::vector<char32_t>& chars, size_t most = 8);

// Throws std::runtime_error when a source cannot make a face (too few
// hanzi, too many unreadable, implausible sizes); prints a warning for
// unreadable glyphs and for those left out of the extents.  `name` names
// the source in the messages.
void check_survey(const HanziSurvey& survey, int units_per_em, const std::string& name, bool baseline_given);

// A first source that lacks this many symbols is told of --symbols.
constexpr int symbol_hint_lacking = 50;

// The symbols of GB 2312 (rows 1 to 9) the font has a glyph for.
int symbols_present(const SourceFont& font);

// The symbol positions GB 2312 assigns (682).
int gb2312_symbol_count();

// Tells that `source` lacks `lacking` symbols and names --symbols with a
// Chinese font of this machine that has more of them, if there is one.
void suggest_symbol_font(const std::string& source, int lacking);

}  // namespace qvzfont
