// The TFM writer.
//
// A TFM file is a sequence of 32-bit big-endian words:
//
//   lf lh | bc ec | nw nh | nd ni | nl nk | ne np   twelve 16-bit counts
//   header[lh]       checksum, design size (points, 20 fraction bits)
//   char_info[ec - bc + 1]
//                    per code: width index (8 bits), height index (4),
//                    depth index (4), italic index (6), tag (2),
//                    remainder (8); a word of 0 is a code without character
//   width[nw], height[nh], depth[nd], italic[ni]
//                    fix_words in units of the design size; entry 0 of each
//                    table is 0
//   lig_kern[nl], kern[nk], exten[ne]
//                    none in a temporary font
//   param[np]        slant, space, stretch, shrink, x-height, quad, extra
//                    space
//
// lf is the length of the file in words.  The indices are only 8 and 4 bits
// wide, so a font has at most 255 different widths and 15 different heights
// and depths besides the zeros.

#include "tfm.h"

#include <algorithm>
#include <utility>

#include "fatal.h"
#include "output_guard.h"
#include "state.h"
#include "streams.h"
#include "text.h"

namespace qv {

namespace {

constexpr int tfm_header_words = 2;
constexpr int tfm_param_count = 7;
constexpr int tfm_quad_param = 5;  // the quad is the sixth parameter
// A fix_word must stay between -16 and 16 design sizes: its first byte is
// then 0 or 255.
constexpr int32_t fix_word_min = -(1 << 24);
constexpr int32_t fix_word_max = (1 << 24) - 1;

int32_t clamp_fix_word(int32_t v) { return std::clamp(v, fix_word_min, fix_word_max); }

// One table of dimensions: entry 0 is the zero, the others are the
// characters' different values in ascending order.  When there are more
// values than the table holds, neighbouring groups of values are merged,
// again and again, always the two that make the narrowest group; each
// group stands for its largest value (a box that is slightly too tall
// never hides ink).
class DimensionTable {
public:
    DimensionTable(std::vector<int32_t> values, size_t limit) {
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        for (int32_t v : values) groups_.push_back({v, v});
        while (groups_.size() > limit) {
            size_t closest = 0;
            for (size_t i = 1; i + 1 < groups_.size(); ++i)
                if (merged_span(i) < merged_span(closest)) closest = i;
            groups_[closest].second = groups_[closest + 1].second;
            groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(closest) + 1);
        }
    }

    // The entry that stands for value v (v must be one of the values).
    uint32_t index_of(int32_t v) const {
        auto it = std::lower_bound(groups_.begin(), groups_.end(), v,
                                   [](const std::pair<int32_t, int32_t>& g, int32_t x) { return g.second < x; });
        return static_cast<uint32_t>(it - groups_.begin()) + 1;
    }

    size_t size() const { return groups_.size() + 1; }
    int32_t entry(size_t i) const { return i == 0 ? 0 : groups_[i - 1].second; }

private:
    // The span of groups i and i + 1 merged.
    int64_t merged_span(size_t i) const {
        return static_cast<int64_t>(groups_[i + 1].second) - static_cast<int64_t>(groups_[i].first);
    }

    std::vector<std::pair<int32_t, int32_t>> groups_;  // lowest and highest value of each entry
};

void put_word(std::vector<uint8_t>& out, uint32_t w) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(w >> shift));
}

void put_halves(std::vector<uint8_t>& out, size_t high, size_t low) {
    put_word(out, static_cast<uint32_t>(high) << 16 | static_cast<uint32_t>(low));
}

}  // namespace

std::vector<uint8_t> tfm_bytes(const TfmFont& font) {
    std::vector<TfmChar> chars = font.chars;
    std::sort(chars.begin(), chars.end(), [](const TfmChar& a, const TfmChar& b) { return a.code < b.code; });
    std::vector<int32_t> widths, heights, depths;
    int32_t quad = 0;
    for (TfmChar& c : chars) {
        c.width = clamp_fix_word(c.width);
        c.height = clamp_fix_word(c.height);
        c.depth = clamp_fix_word(c.depth);
        widths.push_back(c.width);
        heights.push_back(c.height);
        depths.push_back(c.depth);
        quad = std::max(quad, c.width);
    }
    const DimensionTable width_table(widths, tfm_max_widths);
    const DimensionTable height_table(heights, tfm_max_heights);
    const DimensionTable depth_table(depths, tfm_max_depths);

    // A font without characters has bc = 1 and ec = 0.
    const size_t bc = chars.empty() ? 1 : static_cast<size_t>(chars.front().code);
    const size_t ec = chars.empty() ? 0 : static_cast<size_t>(chars.back().code);
    const size_t nc = ec + 1 - bc;
    const size_t nw = width_table.size(), nh = height_table.size(), nd = depth_table.size(), ni = 1;
    const size_t lf = 6 + tfm_header_words + nc + nw + nh + nd + ni + tfm_param_count;

    std::vector<uint8_t> out;
    out.reserve(lf * 4);
    put_halves(out, lf, tfm_header_words);
    put_halves(out, bc, ec);
    put_halves(out, nw, nh);
    put_halves(out, nd, ni);
    put_halves(out, 0, 0);  // nl, nk
    put_halves(out, 0, tfm_param_count);  // ne, np

    put_word(out, font.checksum);
    put_word(out, font.design_size);

    size_t next = 0;
    for (size_t code = bc; code <= ec; ++code) {
        if (next < chars.size() && static_cast<size_t>(chars[next].code) == code) {
            const TfmChar& c = chars[next++];
            put_word(out, width_table.index_of(c.width) << 24 | height_table.index_of(c.height) << 20 |
                              depth_table.index_of(c.depth) << 16);
        } else {
            put_word(out, 0);
        }
    }

    for (size_t i = 0; i < nw; ++i) put_word(out, static_cast<uint32_t>(width_table.entry(i)));
    for (size_t i = 0; i < nh; ++i) put_word(out, static_cast<uint32_t>(height_table.entry(i)));
    for (size_t i = 0; i < nd; ++i) put_word(out, static_cast<uint32_t>(depth_table.entry(i)));
    put_word(out, 0);  // the italic correction 0

    // Every parameter 0 but the quad, which is the widest character: the
    // em of the largest Chinese font in the temporary font.
    for (int i = 0; i < tfm_param_count; ++i) put_word(out, i == tfm_quad_param ? static_cast<uint32_t>(quad) : 0);
    return out;
}

void write_tfm_file(const std::string& path, const TfmFont& font) {
    const std::vector<uint8_t> bytes = tfm_bytes(font);
    guard_font_file(path, "TFM", line_tfm_replaces_dvi, line_tfm_create);
    OutputStream out;
    if (!out.open(native_path(path), bytes.size())) fatal("Cannot create the TFM file!", line_tfm_create);
    out.write(bytes.data(), bytes.size());
    if (!out.close()) {
        out.abandon();
        fatal("Cannot write the TFM file!", line_tfm_write);
    }
}

std::string format_tfm_path(int32_t number) {
    const std::string& head = run_settings.pk_path_head;
    const size_t separator = head.find_last_of("/\\");
    const std::string folder = separator == std::string::npos ? std::string() : head.substr(0, separator + 1);
    return folder + temp_font_name(number) + ".tfm";
}

}  // namespace qv
