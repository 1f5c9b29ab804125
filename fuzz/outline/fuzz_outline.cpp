// libFuzzer target: the bytes are an outline font file.  Its first glyphs
// are read as outlines; a damaged program must give a result code and no
// contours, a sound one contours whose points lie within the font's
// coordinate ranges.  Read again as programs, turned into contours
// afterwards, they must give the same results and contours.  The outlines then go the way of a Type 1 font
// (scaled, oriented by nesting, grown, written), and the file must keep
// its PFB segments and its encrypted part must end as a font's does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fontdrv.h"
#include "glyph_outline.h"
#include "input_file.h"
#include "type1.h"

namespace {

constexpr const char* input = "outline.font";

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_outline: %s\n", what);
    std::abort();
}

bool within(const qv::OutlinePoint& p, const qv::GlyphOutline& o) {
    return p.x >= 0 && p.y >= 0 && p.x <= std::max(o.x_unit, 0) && p.y <= std::max(o.y_unit, 0);
}

// Font units to 1000 to the em, y up, as the Type 1 production places them.
qv::OutlinePoint to_units(const qv::OutlinePoint& p, const qv::GlyphOutline& o) {
    const int64_t xu = std::max(o.x_unit, 1), yu = std::max(o.y_unit, 1);
    return qv::OutlinePoint{static_cast<int32_t>(int64_t{p.x} * 1000 / xu),
                            static_cast<int32_t>(800 - int64_t{p.y} * 1000 / yu)};
}

// The segments of a PFB file: clear text, binary, clear text, end.
bool pfb_is_sound(const std::vector<uint8_t>& file, std::vector<uint8_t>& priv) {
    size_t at = 0;
    const int types[] = {1, 2, 1};
    for (int type : types) {
        if (at + 6 > file.size() || file[at] != 0x80 || file[at + 1] != type) return false;
        const size_t n = file[at + 2] | file[at + 3] << 8 | file[at + 4] << 16 | size_t{file[at + 5]} << 24;
        if (at + 6 + n > file.size()) return false;
        if (type == 2) priv.assign(file.begin() + long(at + 6), file.begin() + long(at + 6 + n));
        at += 6 + n;
    }
    return at + 2 == file.size() && file[at] == 0x80 && file[at + 1] == 3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!qvfuzz::write_input(input, data, size)) return 0;
    qv::reset_fontdrv();
    qv::reset_glyph_outline();
    auto offsets = std::make_unique<uint32_t[]>(qv::offset_index_capacity);
    if (qv::fontdrv_open(qvfuzz::input_path(input), 65520, offsets.get()) == 0) {
        constexpr int32_t first = -1, last = 7;
        std::vector<qv::GlyphOutline> straight;
        std::vector<int32_t> results;
        for (int32_t glyph = first; glyph <= last; ++glyph) {
            straight.emplace_back();
            results.push_back(qv::fontdrv_outline(glyph, straight.back()));
        }
        qv::reset_glyph_outline();
        qv::GlyphOutline outline;
        for (int32_t glyph = first; glyph <= last; ++glyph) {
            qv::GlyphProgram program;
            const int32_t r = qv::fontdrv_program(glyph, program);
            const size_t k = static_cast<size_t>(glyph - first);
            check(r == results[k], "a program read gave another result");
            outline.contours.clear();
            if (r == 0) qv::program_outline(program, outline);
            const std::vector<qv::OutlineContour>& a = outline.contours;
            const std::vector<qv::OutlineContour>& b = straight[k].contours;
            bool same = a.size() == b.size();
            for (size_t i = 0; same && i < a.size(); ++i) {
                same = a[i].start == b[i].start && a[i].segments.size() == b[i].segments.size();
                for (size_t j = 0; same && j < a[i].segments.size(); ++j) {
                    const qv::OutlineSegment &s = a[i].segments[j], &t = b[i].segments[j];
                    same = s.curve == t.curve && s.to == t.to && (!s.curve || (s.c1 == t.c1 && s.c2 == t.c2));
                }
            }
            check(same, "a program gave other contours");
        }
        qv::t1::FontWriter font;
        for (int32_t glyph = first; glyph <= last; ++glyph) {
            const size_t k = static_cast<size_t>(glyph - first);
            const int32_t r = results[k];
            outline = std::move(straight[k]);
            if (r != 0) {
                check(outline.contours.empty(), "a damaged glyph left contours");
                continue;
            }
            for (qv::OutlineContour& c : outline.contours) {
                check(within(c.start, outline), "a point beyond the font's range");
                c.start = to_units(c.start, outline);
                for (qv::OutlineSegment& s : c.segments) {
                    check(within(s.to, outline) && (!s.curve || (within(s.c1, outline) && within(s.c2, outline))),
                          "a point beyond the font's range");
                    s.c1 = to_units(s.c1, outline);
                    s.c2 = to_units(s.c2, outline);
                    s.to = to_units(s.to, outline);
                }
            }
            qv::t1::orient_by_nesting(outline.contours);
            qv::t1::embolden(outline.contours, 3.5, 2.5);
            font.add(glyph + 33, "uni4E00." + std::to_string(glyph + 1), 1000, outline.contours);
        }
        std::vector<uint8_t> file, priv;
        font.write("QvFuzz", file);
        check(pfb_is_sound(file, priv), "the PFB segments are broken");
        qv::t1::decrypt(priv, qv::t1::eexec_key);
        constexpr std::string_view tail = "mark currentfile closefile\n";
        check(priv.size() >= tail.size() &&
                  std::string_view(reinterpret_cast<const char*>(priv.data()) + priv.size() - tail.size(), tail.size()) ==
                      tail,
              "the encrypted part does not end as a font's");
    }
    qv::fontdrv_close();
    return 0;
}
