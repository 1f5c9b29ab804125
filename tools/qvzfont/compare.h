// Agreement between compiled fonts and their source: every character of a
// compiled file rendered by the font driver and by FreeType at the same
// pixel size, compared by aligned intersection over union.  The reference
// is FreeType's unhinted rendering (the design as sampled), and optionally
// its hinted one as well (the design fitted to the pixel grid), together
// with how well those two agree with each other: a yardstick for what a
// grid-fitted rendering can reach against the unhinted one.
#pragma once

#include <string>
#include <vector>

#include "raster.h"

namespace qvzfont {

struct GlyphScore {
    int char_index = 0;
    char32_t ch = 0;
    double iou = 0;
};

// Scores of one comparison, one per character both sides have.
struct ScoreSet {
    std::vector<GlyphScore> scores;
    long ink = 0;            // the reference's
    double mean() const;
    // The n lowest scores, lowest first.
    std::vector<GlyphScore> worst(size_t n) const;
    void add(const ScoreSet& other);
};

struct CompareResult {
    int pixels = 0;
    std::vector<GlyphScore> scores;  // against unhinted FreeType
    long driver_ink = 0;
    long freetype_ink = 0;
    ScoreSet hinted;                 // against hinted FreeType, when asked for
    ScoreSet hinted_to_unhinted;     // FreeType hinted against unhinted
    double mean() const;
    // The n lowest scores, lowest first.
    std::vector<GlyphScore> worst(size_t n) const;
};

// Compares the characters of the compiled file `qvz_path` (its header's
// first glyph number is the character index of glyph 0) that the FreeType
// source also has, at `pixels` x `pixels`.  Only characters from
// `first_index` to `last_index` are taken.  The font driver and FreeType
// must be free (no other DriverFont open).  With `hinted` (the same source
// opened with hinting) the hinted scores are filled in as well.
CompareResult compare_file(const std::string& qvz_path, FreeTypeGlyphs& source, int pixels,
                           int first_index = 0, int last_index = 1 << 30, FreeTypeGlyphs* hinted = nullptr);

}  // namespace qvzfont
