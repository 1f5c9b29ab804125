#include "compare.h"

#include <algorithm>

#include "qvz_reader.h"
#include "source_font.h"

namespace qvzfont {

double CompareResult::mean() const {
    if (scores.empty()) return 0;
    double sum = 0;
    for (const GlyphScore& s : scores) sum += s.iou;
    return sum / static_cast<double>(scores.size());
}

std::vector<GlyphScore> CompareResult::worst(size_t n) const {
    std::vector<GlyphScore> sorted = scores;
    std::stable_sort(sorted.begin(), sorted.end(), [](const GlyphScore& a, const GlyphScore& b) { return a.iou < b.iou; });
    if (sorted.size() > n) sorted.resize(n);
    return sorted;
}

CompareResult compare_file(const std::string& qvz_path, FreeTypeGlyphs& source, int pixels, int first_index,
                           int last_index) {
    FontFile file = read_font_file(qvz_path);
    DriverFont driver;
    driver.open(qvz_path);
    source.set_pixel_size(pixels);
    CompareResult result;
    result.pixels = pixels;
    Bitmap bitmap(pixels, pixels);
    for (int g = 0; g < file.glyph_count(); ++g) {
        int index = file.first_glyph + g;
        if (index < first_index || index > last_index) continue;
        auto ch = gb2312_to_unicode(index);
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
    }
    return result;
}

}  // namespace qvzfont
