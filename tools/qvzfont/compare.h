// Agreement between compiled fonts and their source: every character of a
// compiled file rendered by the font driver and by FreeType at the same
// pixel size, compared by aligned intersection over union.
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

struct CompareResult {
    int pixels = 0;
    std::vector<GlyphScore> scores;  // one per character both sides have
    long driver_ink = 0;
    long freetype_ink = 0;
    double mean() const;
    // The n lowest scores, lowest first.
    std::vector<GlyphScore> worst(size_t n) const;
};

// Compares the characters of the compiled file `qvz_path` (its header's
// first glyph number is the character index of glyph 0) that the FreeType
// source also has, at `pixels` x `pixels`.  Only characters from
// `first_index` to `last_index` are taken.  The font driver and FreeType
// must be free (no other DriverFont open).
CompareResult compare_file(const std::string& qvz_path, FreeTypeGlyphs& source, int pixels,
                           int first_index = 0, int last_index = 1 << 30);

}  // namespace qvzfont
