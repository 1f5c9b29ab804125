#include "compare.h"

#include <algorithm>

#include "extensions.h"
#include "qvz_reader.h"
#include "source_font.h"

namespace qvzfont {

namespace {

double mean_of(const std::vector<GlyphScore>& scores) {
    // No scores give 0 rather than a division by zero.
    if (scores.empty()) return 0;
    double sum = 0;
    for (const GlyphScore& s : scores) sum += s.iou;
    return sum / static_cast<double>(scores.size());
}

std::vector<GlyphScore> worst_of(const std::vector<GlyphScore>& scores, size_t n) {
    std::vector<GlyphScore> sorted = scores;
    // Sorts a copy, so the stored scores keep their order, and equal scores stay in that order
    // too.
    std::stable_sort(sorted.begin(), sorted.end(), [](const GlyphScore& a, const GlyphScore& b) { return a.iou < b.iou; });
    if (sorted.size() > n) sorted.resize(n);
    return sorted;
}

}  // namespace

double ScoreSet::mean() const { return mean_of(scores); }
std::vector<GlyphScore> ScoreSet::worst(size_t n) const { return worst_of(scores, n); }
void ScoreSet::add(const ScoreSet& other) {
    scores.insert(scores.end(), other.scores.begin(), other.scores.end());
    ink += other.ink;
}

double CompareResult::mean() const { return mean_of(scores); }
std::vector<GlyphScore> CompareResult::worst(size_t n) const { return worst_of(scores, n); }

CompareResult compare_file(const std::string& qvz_path, FreeTypeGlyphs& source, int pixels, int first_index,
                           int last_index, FreeTypeGlyphs* hinted) {
    FontFile file = read_font_file(qvz_path);
    DriverFont driver;
    driver.open(qvz_path);
    source.set_pixel_size(pixels);
    if (hinted) hinted->set_pixel_size(pixels);
    CompareResult result;
    result.pixels = pixels;
    Bitmap bitmap(pixels, pixels);
    for (int g = 0; g < file.glyph_count(); ++g) {
        int index = file.first_glyph + g;
        if (index < first_index || index > last_index) continue;
        auto ch = char_of_code(index);
        if (!ch) continue;
        auto reference = source.render(*ch);
        if (!reference) continue;
        int32_t r = driver.render_into(bitmap, g);
        GlyphScore s{index, *ch, 0.0};
        if (r == 0) {
            s.iou = aligned_iou(bitmap, reference->bitmap);
            result.driver_ink += bitmap.ink();
        }
        result.freetype_ink += reference->bitmap.ink();
        result.scores.push_back(s);
        if (!hinted) continue;
        auto fitted = hinted->render(*ch);
        if (!fitted) continue;
        result.hinted.scores.push_back({index, *ch, r == 0 ? aligned_iou(bitmap, fitted->bitmap) : 0.0});
        result.hinted.ink += fitted->bitmap.ink();
        result.hinted_to_unhinted.scores.push_back({index, *ch, aligned_iou(fitted->bitmap, reference->bitmap)});
        result.hinted_to_unhinted.ink += reference->bitmap.ink();
    }
    return result;
}

}  // namespace qvzfont
