#include "source_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <iconv.h>

#include "extensions.h"
#include "gbtable.h"
#include "overlap.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace qvzfont {

namespace {

// The Unicode scalar of every character index (0 where GB 2312 has no
// character), converted once through iconv.
struct CodeTable {
    // Indexed directly by character index, last_char_index included, hence the + 1.
    std::array<char32_t, last_char_index + 1> to_unicode{};
    std::unordered_map<char32_t, int> to_index;

    CodeTable() {
        iconv_t cd = iconv_open("UTF-32LE", "EUC-CN");
        // Iconv implementations differ in the names they accept, so a second one is tried before
        // giving up.
        if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-32LE", "GB2312");
        if (cd == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("iconv cannot convert GB2312 (EUC-CN) to UTF-32");
        for (int index = 0; index <= last_char_index; ++index) {
            // Index 1410 gives 1410 / 94 + 1 = 16 and column 1, so the bytes 0xB0 0xA1.
            char in[2] = {static_cast<char>(index / cells_per_row + 1 + 0xA0),
                          static_cast<char>(index % cells_per_row + 1 + 0xA0)};
            unsigned char out[8] = {};
            char* ip = in;
            char* op = reinterpret_cast<char*>(out);
            size_t il = sizeof in, ol = sizeof out;
            size_t r = iconv(cd, &ip, &il, &op, &ol);
            // Accepts only a conversion that used both bytes and produced exactly one character: 4
            // of the 8 output bytes are then left. Anything else keeps the 0 that marks an
            // unassigned index.
            if (r == static_cast<size_t>(-1) || il != 0 || ol != 4) {
                iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
                continue;
            }
            // Put together byte by byte, so the result does not depend on the host's byte order.
            // The top byte is widened to unsigned first, since shifting it as an int could
            // overflow.
            char32_t ch = static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) |
                                                (static_cast<uint32_t>(out[3]) << 24));
            to_unicode[static_cast<size_t>(index)] = ch;
            // emplace() keeps the first entry, so if two indices gave the same character the lower
            // one would win.
            to_index.emplace(ch, index);
        }
        iconv_close(cd);
    }
};

// Built on the first call, so a missing iconv conversion shows up as an exception from whichever
// lookup comes first.
const CodeTable& code_table() {
    static const CodeTable table;
    return table;
}

// The further readings of the positions that have more than one.
const std::unordered_map<int, std::vector<char32_t>>& other_readings() {
    static const auto table = [] {
        std::unordered_map<int, std::vector<char32_t>> map;
        for (const qvgb::Entry& e : qvgb::gb2312_table()) {
            const int index = (e.row - 1) * cells_per_row + (e.column - 1);
            if (index > last_char_index || code_table().to_unicode[static_cast<size_t>(index)] == e.code) continue;
            map[index].push_back(e.code);
        }
        return map;
    }();
    return table;
}

// Collects FreeType's decomposition of an outline.
struct Collector {
    // The target outline belongs to the caller. Each callback adds to the last contour, which
    // move_to() opens; a segment stores just its control points and end, its start being the end
    // of the one before or the contour's start. A nonzero return makes FreeType stop, and
    // outline_of() then gives nothing.
    Outline* outline;
    static Point pt(const FT_Vector* v) { return {static_cast<double>(v->x), static_cast<double>(v->y)}; }
    static int move_to(const FT_Vector* to, void* user) {
        auto* c = static_cast<Collector*>(user);
        c->outline->push_back(Contour{pt(to), {}});
        return 0;
    }
    static int line_to(const FT_Vector* to, void* user) {
        auto* c = static_cast<Collector*>(user);
        if (c->outline->empty()) return 1;
        c->outline->back().segments.push_back(Segment{SegmentKind::line, {}, {}, pt(to)});
        return 0;
    }
    static int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
        auto* c = static_cast<Collector*>(user);
        if (c->outline->empty()) return 1;
        c->outline->back().segments.push_back(Segment{SegmentKind::quadratic, pt(control), {}, pt(to)});
        return 0;
    }
    static int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        auto* c = static_cast<Collector*>(user);
        if (c->outline->empty()) return 1;
        c->outline->back().segments.push_back(Segment{SegmentKind::cubic, pt(c1), pt(c2), pt(to)});
        return 0;
    }
};

}  // namespace

std::optional<char32_t> gb2312_to_unicode(int index) {
    // The range is checked before the table is touched, as the array access itself has no check.
    if (index < 0 || index > last_char_index) return std::nullopt;
    char32_t ch = code_table().to_unicode[static_cast<size_t>(index)];
    if (ch == 0) return std::nullopt;
    return ch;
}

std::vector<char32_t> gb2312_readings(int index) {
    std::vector<char32_t> readings;
    auto first = gb2312_to_unicode(index);
    if (!first) return readings;
    readings.push_back(*first);
    const auto& others = other_readings();
    if (auto it = others.find(index); it != others.end())
        readings.insert(readings.end(), it->second.begin(), it->second.end());
    return readings;
}

std::optional<int> unicode_to_gb2312(char32_t ch) {
    const auto& map = code_table().to_index;
    auto it = map.find(ch);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

std::u32string utf8_to_utf32(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        // The leading bits give the length: 110 means 2 bytes, 1110 means 3 and 11110 means 4. A
        // continuation byte or another value gives 0 and is skipped.
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + static_cast<size_t>(len) > text.size()) {
            ++i;
            continue;
        }
        // The mask leaves the payload of the lead byte, 0x0F for length 3. The bytes E5 95 8A
        // build up 0x5, 0x155 and finally 0x554A.
        char32_t ch = len == 1 ? b : (b & (0x7F >> len));
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            auto c = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((c & 0xC0) != 0x80) ok = false;
            ch = (ch << 6) | (c & 0x3F);
        }
        if (ok) {
            out.push_back(ch);
            i += static_cast<size_t>(len);
        } else {
            // Moves on by one byte, not by the expected length, so a valid character right after a
            // broken lead byte is still read.
            ++i;
        }
    }
    return out;
}

// Widens the extents, so one object can be passed through many glyphs. A curve stays within the
// hull of its control points, so the result may be larger than the ink but not smaller.
void add_extents(Extents& extents, const Outline& font_units) {
    auto add = [&](Point p) {
        // The first point replaces the initial zeros; otherwise glyphs lying wholly above the
        // baseline would seem to reach down to it.
        if (extents.empty) {
            extents.bottom = extents.top = p.y;
            extents.empty = false;
        }
        extents.bottom = std::min(extents.bottom, p.y);
        extents.top = std::max(extents.top, p.y);
    };
    for (const Contour& c : font_units) {
        add(c.start);
        for (const Segment& s : c.segments) {
            add(s.to);
            // Control points are taken by kind only, because the unused ones hold no point of the
            // shape.
            if (s.kind != SegmentKind::line) add(s.c1);
            if (s.kind == SegmentKind::cubic) add(s.c2);
        }
    }
}

Placement choose_placement(int units_per_em, const Extents& hanzi, std::optional<double> baseline) {
    Placement p;
    p.units_per_em = units_per_em;
    double standard = units_per_em / 5.0;
    if (baseline) {
        p.descent = *baseline * units_per_em;
    } else if (hanzi.empty) {
        p.descent = standard;
    } else {
        double lo = -hanzi.bottom;               // the bottoms fit from this descent on
        double hi = units_per_em - hanzi.top;    // the tops fit up to this descent
        // With 1000 units and ink from -120 to 850, lo is 120 and hi is 150, so the standard 200
        // becomes 150. With ink from -250 to 850 the bounds cross, which clamp() does not allow;
        // the mean, 200, cuts 50 units at each end.
        p.descent = lo <= hi ? std::clamp(standard, lo, hi) : (lo + hi) / 2;
    }
    return p;
}

// The mapping scales and shifts, and turns y downwards, so moving the control points moves the
// curves exactly. With 1000 units and descent 200, y = 800 becomes 0 and y = -200 becomes
// grid_unit.
Outline place_outline(const Outline& font_units, const Placement& placement) {
    Outline out;
    out.reserve(font_units.size());
    auto map = [&](Point p) { return placement.to_grid_space(p.x, p.y); };
    for (const Contour& c : font_units) {
        Contour m{map(c.start), {}};
        m.segments.reserve(c.segments.size());
        for (const Segment& s : c.segments) m.segments.push_back(Segment{s.kind, map(s.c1), map(s.c2), map(s.to)});
        out.push_back(std::move(m));
    }
    return out;
}

// After open() the face is either null or scalable with a nonzero em size; the methods below test
// just for null.
struct SourceFont::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::string path;
    int face_index = 0;
};

SourceFont::SourceFont() : impl_(std::make_unique<Impl>()) {
    if (FT_Init_FreeType(&impl_->library) != 0) throw std::runtime_error("FreeType cannot start");
}

SourceFont::~SourceFont() {
    if (impl_->face) FT_Done_Face(impl_->face);
    FT_Done_FreeType(impl_->library);
}

void SourceFont::open(const std::string& path, int face_index) {
    if (impl_->face) {
        FT_Done_Face(impl_->face);
        impl_->face = nullptr;
    }
    if (face_index < 0) throw std::runtime_error("face index below 0 for " + path);
    FT_Face probe = nullptr;
    // Index -1 asks FreeType only for the number of faces, so that a wrong index gets its own
    // message.
    if (FT_New_Face(impl_->library, path.c_str(), -1, &probe) != 0)
        throw std::runtime_error("cannot read " + path + " as a font");
    // Read before the probe is released, since the count lives in it.
    long faces = probe->num_faces;
    FT_Done_Face(probe);
    if (face_index >= faces)
        throw std::runtime_error(path + " has " + std::to_string(faces) + " face(s); no face " +
                                 std::to_string(face_index));
    // Set before the face is opened, so if a later step fails, path() and face_index() name the
    // font that failed, while units_per_em() gives 0.
    impl_->path = path;
    impl_->face_index = face_index;
    if (FT_New_Face(impl_->library, path.c_str(), face_index, &impl_->face) != 0) {
        impl_->face = nullptr;
        throw std::runtime_error("cannot read face " + std::to_string(face_index) + " of " + path);
    }
    // Fonts made of bitmaps only are refused here. A zero em size would lead to a division by zero
    // in to_grid_space().
    if (!FT_IS_SCALABLE(impl_->face) || impl_->face->units_per_EM == 0) {
        FT_Done_Face(impl_->face);
        impl_->face = nullptr;
        throw std::runtime_error(path + " has no outlines");
    }
}

int SourceFont::units_per_em() const { return impl_->face ? impl_->face->units_per_EM : 0; }

const std::string& SourceFont::path() const { return impl_->path; }
int SourceFont::face_index() const { return impl_->face_index; }

std::string SourceFont::family_name() const {
    return impl_->face && impl_->face->family_name ? impl_->face->family_name : "";
}

std::optional<Outline> SourceFont::outline_of(char32_t ch, bool* damaged) const {
    auto outline = design_outline_of(ch, damaged);
    if (outline) *outline = merge_overlaps(*outline, units_per_em());
    return outline;
}

std::optional<Outline> SourceFont::design_outline_of(char32_t ch, bool* damaged) const {
    if (damaged) *damaged = false;
    if (!impl_->face) return std::nullopt;
    FT_UInt glyph = FT_Get_Char_Index(impl_->face, ch);
    if (glyph == 0) return std::nullopt;
    auto unreadable = [&]() -> std::optional<Outline> {
        if (damaged) *damaged = true;
        return std::nullopt;
    };
    if (FT_Load_Glyph(impl_->face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        return unreadable();
    FT_GlyphSlot slot = impl_->face->glyph;
    Outline outline;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return unreadable();
    FT_Outline_Funcs funcs{};
    funcs.move_to = &Collector::move_to;
    funcs.line_to = &Collector::line_to;
    funcs.conic_to = &Collector::conic_to;
    funcs.cubic_to = &Collector::cubic_to;
    Collector collector{&outline};
    if (FT_Outline_Decompose(&slot->outline, &funcs, &collector) != 0) return unreadable();
    return outline;
}

bool SourceFont::has_glyph(char32_t ch) const { return impl_->face && FT_Get_Char_Index(impl_->face, ch) != 0; }

std::optional<char32_t> SourceFont::reading_of(int index) const {
    const std::vector<char32_t> readings = gb2312_readings(index);
    // The marks GB 2312 lacks and the places of the extension files have
    // one reading each.
    if (readings.empty()) return char_of_code(index);
    if (impl_->face)
        for (char32_t ch : readings)
            if (FT_Get_Char_Index(impl_->face, ch) != 0) return ch;
    return readings[0];
}

}  // namespace qvzfont
