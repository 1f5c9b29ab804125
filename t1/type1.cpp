#include "type1.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

namespace qv::t1 {

namespace {

// Charstring commands.
constexpr uint8_t cs_closepath = 9;
constexpr uint8_t cs_return = 11;
constexpr uint8_t cs_hsbw = 13;
constexpr uint8_t cs_endchar = 14;
constexpr uint8_t cs_rlineto = 5;
constexpr uint8_t cs_rrcurveto = 8;
constexpr uint8_t cs_rmoveto = 21;
constexpr uint16_t cipher_c1 = 52845;
constexpr uint16_t cipher_c2 = 22719;
// Leading plain bytes of the encrypted parts.  Zeros make the first
// eexec cipher byte 0xD9, neither white space nor a hex digit, so every
// reader sees binary data; fixed bytes keep the files reproducible.
constexpr int lead_bytes = 4;
// Points of a curve when contours are compared for nesting.
constexpr int nesting_curve_steps = 3;

// The cipher byte of plain byte b under state r, moving r on to the next
// state (c + r) * c1 + c2, written as c * c1 + (r * c1 + c2): the same
// value, whose second term need not wait for c.  The state is the low 16
// bits of r; the bits above them wrap as they will (the low bits of a sum
// or a product depend on the low bits of its operands only), so that no
// step waits for them to be cut off.
inline uint8_t encrypt_byte(uint8_t b, uint32_t& r) {
    const auto c = static_cast<uint8_t>(b ^ static_cast<uint8_t>(r >> 8));
    r = uint32_t{c} * cipher_c1 + (r * cipher_c1 + cipher_c2);
    return c;
}

struct Vec {
    double x, y;
};

// Appends the contour as a polygon: curves flattened into a few chords.
void append_polygon(std::vector<Vec>& poly, const Contour& c) {
    poly.push_back({double(c.start.x), double(c.start.y)});
    Point from = c.start;
    for (const Segment& s : c.segments) {
        if (s.curve) {
            // The points at a third and two thirds of the curve.
            for (int k = 1; k < nesting_curve_steps; ++k) {
                const double t = double(k) / nesting_curve_steps, u = 1 - t;
                const double a = u * u * u, b = 3 * u * u * t, cc = 3 * u * t * t, d = t * t * t;
                poly.push_back({a * from.x + b * s.c1.x + cc * s.c2.x + d * s.to.x,
                                a * from.y + b * s.c1.y + cc * s.c2.y + d * s.to.y});
            }
        }
        poly.push_back({double(s.to.x), double(s.to.y)});
        from = s.to;
    }
}

// A polygon among the points of all of them.
struct Span {
    const Vec* at;
    size_t n;
};

struct Box {
    int32_t lo_x, lo_y, hi_x, hi_y;
    // All four sides compared at once: few boxes hold another, and a
    // branch per side would be mispredicted.
    bool holds(const Box& o) const {
        return (lo_x <= o.lo_x) & (lo_y <= o.lo_y) & (hi_x >= o.hi_x) & (hi_y >= o.hi_y);
    }
};

// Counts how many of the points lie inside the polygon, each tested
// even-odd, all of them in one walk over its edges.
template <size_t count>
size_t points_inside(const Vec* p, Span poly) {
    bool in[count] = {};
    bool above[count];  // the vertex before lies above the point
    const size_t m = poly.n;
    Vec b = poly.at[m - 1];
    for (size_t k = 0; k < count; ++k) above[k] = b.y > p[k].y;
    for (size_t i = 0; i < m; ++i) {
        const Vec a = poly.at[i];
        for (size_t k = 0; k < count; ++k) {
            const bool a_above = a.y > p[k].y;
            if (a_above != above[k]) {
                const double x = a.x + (p[k].y - a.y) * (b.x - a.x) / (b.y - a.y);
                if (p[k].x < x) in[k] = !in[k];
            }
            above[k] = a_above;
        }
        b = a;
    }
    size_t inside = 0;
    for (size_t k = 0; k < count; ++k) inside += in[k] ? 1 : 0;
    return inside;
}

// Whether contour `inner` lies inside `outer`: most of a few of its
// points, spread along it, do (contours of a glyph may touch, so one point
// could fall on the other's edge).  The first three points decide when
// they agree, as they mostly do.
constexpr size_t nesting_samples = 5;
bool nested_in(Span inner, Span outer) {
    const size_t n = inner.n;
    Vec p[nesting_samples];
    if (n < nesting_samples) {
        size_t votes = 0;
        for (size_t k = 0; k < n; ++k) votes += points_inside<1>(inner.at + k, outer);
        return 2 * votes > n;
    }
    for (size_t k = 0; k < nesting_samples; ++k) p[k] = inner.at[k * n / nesting_samples];
    const size_t first = points_inside<3>(p, outer);
    if (first == 0 || first == 3) return first == 3;
    return 2 * (first + points_inside<2>(p + 3, outer)) > nesting_samples;
}

}  // namespace

uint16_t encrypt(std::vector<uint8_t>& bytes, uint16_t key) {
    uint32_t r = key;
    for (uint8_t& b : bytes) b = encrypt_byte(b, r);
    return static_cast<uint16_t>(r);
}

void decrypt(std::vector<uint8_t>& bytes, uint16_t key) {
    uint16_t r = key;
    for (uint8_t& b : bytes) {
        const uint8_t c = b;
        b = static_cast<uint8_t>(c ^ (r >> 8));
        r = static_cast<uint16_t>((uint32_t{c} + r) * cipher_c1 + cipher_c2);
    }
}

int64_t signed_area2(const Contour& c) {
    int64_t area = 0;
    Point from = c.start;
    auto edge = [&](Point a, Point b) { area += int64_t{a.x} * b.y - int64_t{b.x} * a.y; };
    for (const Segment& s : c.segments) {
        if (s.curve) {
            edge(from, s.c1);
            edge(s.c1, s.c2);
            edge(s.c2, s.to);
        } else {
            edge(from, s.to);
        }
        from = s.to;
    }
    edge(from, c.start);
    return area;
}

namespace {
// The contour run backwards in place: closed by an explicit line first,
// then its pieces in the other order, each ending where the piece before
// it began.  Piece k of the result is piece n - 1 - k run backwards: of
// the same kind, its controls swapped, ending where that piece began (at
// the end of the piece before it, or at the start).  The pieces are taken
// in pairs from both ends, each pair read before either is written, in one
// walk to the middle.
void reverse_in_place(Contour& c) {
    if (c.segments.empty()) return;
    if (!(c.segments.back().to == c.start)) c.segments.push_back(Segment{false, {}, {}, c.start});
    Segment* const s = c.segments.data();
    size_t j = 0, i = c.segments.size() - 1;
    Point began = c.start;  // where piece j began
    for (; j < i; ++j, --i) {
        const Segment a = s[j], b = s[i];
        const Point b_began = s[i - 1].to;
        s[j] = Segment{b.curve, b.c2, b.c1, b_began};
        s[i] = Segment{a.curve, a.c2, a.c1, began};
        began = a.to;
    }
    if (j == i) s[j] = Segment{s[j].curve, s[j].c2, s[j].c1, began};
}
}  // namespace

Contour reversed(const Contour& c) {
    Contour r = c;
    reverse_in_place(r);
    return r;
}

namespace {
// Room kept from glyph to glyph by the nesting of contours.
struct NestingRoom {
    std::vector<Box> boxes;
    std::vector<int64_t> areas;
    std::vector<size_t> polygon_at;  // where a contour's polygon begins, or none
    std::vector<size_t> polygon_end;
    std::vector<Vec> points;
    std::vector<int> depth;
};
thread_local NestingRoom nesting_room;
constexpr size_t no_polygon = ~size_t{0};
}  // namespace

void orient_by_nesting(std::vector<Contour>& contours) {
    const size_t n = contours.size();
    if (n == 0) return;
    NestingRoom& room = nesting_room;
    // The boxes of the control points hold the curves; a contour can lie
    // inside another only within its box.  Polygons are made only for the
    // contours that hold another's box.
    // The signed areas (as signed_area2 gives them) in the same walk.
    room.boxes.resize(n);
    room.areas.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const Contour& c = contours[i];
        int32_t lo_x = c.start.x, lo_y = c.start.y, hi_x = c.start.x, hi_y = c.start.y;
        int64_t area = 0;
        Point from = c.start;
        const auto cover = [&](Point p) {
            lo_x = std::min(lo_x, p.x);
            lo_y = std::min(lo_y, p.y);
            hi_x = std::max(hi_x, p.x);
            hi_y = std::max(hi_y, p.y);
            area += int64_t{from.x} * p.y - int64_t{p.x} * from.y;
            from = p;
        };
        for (const Segment& s : c.segments) {
            if (s.curve) {
                cover(s.c1);
                cover(s.c2);
            }
            cover(s.to);
        }
        cover(c.start);
        room.boxes[i] = Box{lo_x, lo_y, hi_x, hi_y};
        room.areas[i] = area;
    }
    room.polygon_at.assign(n, no_polygon);
    room.polygon_end.assign(n, no_polygon);
    room.points.clear();
    room.depth.assign(n, 0);
    const auto polygon_of = [&](size_t i) {
        if (room.polygon_at[i] == no_polygon) {
            room.polygon_at[i] = room.points.size();
            append_polygon(room.points, contours[i]);
            room.polygon_end[i] = room.points.size();
        }
    };
    const auto span = [&](size_t i) {
        return Span{room.points.data() + room.polygon_at[i], room.polygon_end[i] - room.polygon_at[i]};
    };
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            if (!((j != i) & room.boxes[j].holds(room.boxes[i]))) continue;
            polygon_of(i);
            polygon_of(j);
            if (nested_in(span(i), span(j))) ++room.depth[i];
        }
    for (size_t i = 0; i < n; ++i) {
        const int64_t area = room.areas[i];
        const bool counterclockwise = area > 0;
        if (area != 0 && counterclockwise != (room.depth[i] % 2 == 0)) reverse_in_place(contours[i]);
    }
}

namespace {

// The right-hand unit normal of the direction from a to b, or none when
// the two are the same point.
bool right_normal(Vec a, Vec b, Vec& n) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    // Most edges of a glyph run across or up: their normals are exact.
    if (dy == 0 && dx != 0) {
        n = {0, dx > 0 ? -1.0 : 1.0};
        return true;
    }
    if (dx == 0 && dy != 0) {
        n = {dy > 0 ? 1.0 : -1.0, 0};
        return true;
    }
    const double square = dx * dx + dy * dy;
    if (square == 0) return false;
    const double inverse = 1 / std::sqrt(square);
    n = {dy * inverse, -dx * inverse};
    return true;
}

// The offset of a corner between the edges with normals a and b: the
// miter, held to `limit` times the distance.
Vec miter(Vec a, Vec b, double limit) {
    Vec m{a.x + b.x, a.y + b.y};
    const double cos1 = 1 + a.x * b.x + a.y * b.y;  // 1 + cos of the turn
    if (cos1 < 1e-9) return a;                      // a full turn back
    const double inverse = 1 / cos1;
    m = {m.x * inverse, m.y * inverse};
    const double square = m.x * m.x + m.y * m.y;
    if (square > limit * limit) {
        const double shrink = limit / std::sqrt(square);
        m = {m.x * shrink, m.y * shrink};
    }
    return m;
}

constexpr double miter_limit = 4;

}  // namespace

namespace {
// The normals where a segment leaves its start and reaches its end.
struct Normals {
    Vec leave, reach;
    bool has;  // false for a segment without length
};
// Room kept from glyph to glyph by the growth of contours.
struct GrowthRoom {
    std::vector<Normals> normals;
};
thread_local GrowthRoom growth_room;
}  // namespace

void embolden(std::vector<Contour>& contours, double rx, double ry) {
    const auto at = [](Point p) { return Vec{double(p.x), double(p.y)}; };
    // The growth rounded as a point moved by it is: up or down by one
    // whole normal.
    struct Steps {
        int32_t up, down;
    };
    const Steps step_x{static_cast<int32_t>(std::floor(rx + 0.5)), static_cast<int32_t>(std::floor(-rx + 0.5))};
    const Steps step_y{static_cast<int32_t>(std::floor(ry + 0.5)), static_cast<int32_t>(std::floor(-ry + 0.5))};
    std::vector<Normals>& normals_room = growth_room.normals;
    for (Contour& c : contours) {
        if (c.segments.empty()) continue;
        // The closing line made explicit, so that every corner has its two
        // edges.
        if (!(c.segments.back().to == c.start)) c.segments.push_back(Segment{false, {}, {}, c.start});
        const size_t n = c.segments.size();
        // The normals where each segment leaves its start and reaches its
        // end (a curve's tangent there falls back to the next control that
        // differs).
        // Raw pointers and a bool flag: a store through a char would make
        // the compiler read every pointer again.
        // The room only grows: a resize to each contour's length would
        // fill the part that it adds anew for every longer contour.
        if (normals_room.size() < n) normals_room.resize(n);
        Normals* const normals = normals_room.data();
        Segment* const segments = c.segments.data();
        bool any = false;
        Vec p0 = at(c.start);  // where segment k starts
        for (size_t k = 0; k < n; ++k) {
            const Segment& s = segments[k];
            Normals& nk = normals[k];
            const Vec p3 = at(s.to);
            if (s.curve) {
                const Vec c1 = at(s.c1), c2 = at(s.c2);
                bool ok = right_normal(p0, c1, nk.leave) || right_normal(p0, c2, nk.leave) || right_normal(p0, p3, nk.leave);
                ok = (right_normal(c2, p3, nk.reach) || right_normal(c1, p3, nk.reach) || right_normal(p0, p3, nk.reach)) && ok;
                nk.has = ok;
            } else {
                nk.has = right_normal(p0, p3, nk.leave);
                nk.reach = nk.leave;
            }
            any = any || nk.has;
            p0 = p3;
        }
        // Segments without length take their neighbours' normals.
        if (!any) continue;
        for (size_t k = 0; k < n; ++k) {
            if (normals[k].has) continue;
            size_t j = k == 0 ? n - 1 : k - 1;
            while (!normals[j].has) j = j == 0 ? n - 1 : j - 1;
            normals[k].leave = normals[k].reach = normals[j].reach;
        }
        const auto moved = [&](Vec p, Vec d) {
            return Point{floor_int32(p.x + rx * d.x + 0.5), floor_int32(p.y + ry * d.y + 0.5)};
        };
        // Segment k ends at the corner with segment k + 1; the segments
        // are moved in place.
        for (size_t k = 0; k < n; ++k) {
            Segment& o = segments[k];
            const Vec a = normals[k].reach, b = normals[k + 1 == n ? 0 : k + 1].leave;
            // A corner between edges that run across or up moves by whole
            // steps of the growth: the miter of such normals is exact.
            if (!o.curve && (a.x == 0 || a.y == 0) && (b.x == 0 || b.y == 0)) {
                const Vec d = a.x * b.x + a.y * b.y == 0 ? Vec{a.x + b.x, a.y + b.y} : a;
                o.to.x += d.x > 0 ? step_x.up : d.x < 0 ? step_x.down : 0;
                o.to.y += d.y > 0 ? step_y.up : d.y < 0 ? step_y.down : 0;
                continue;
            }
            const Vec corner = miter(a, b, miter_limit);
            if (o.curve) {
                o.c1 = moved(at(o.c1), normals[k].leave);
                o.c2 = moved(at(o.c2), normals[k].reach);
            }
            o.to = moved(at(o.to), corner);
        }
        c.start = c.segments.back().to;
    }
}

namespace {

// The charstring number encoding of v at p; returns the end.
uint8_t* put_number_at(uint8_t* p, int32_t v) {
    if (v >= -107 && v <= 107) {
        *p++ = static_cast<uint8_t>(v + 139);
    } else if (v >= 108 && v <= 1131) {
        const int32_t w = v - 108;
        *p++ = static_cast<uint8_t>((w >> 8) + 247);
        *p++ = static_cast<uint8_t>(w & 0xFF);
    } else if (v >= -1131 && v <= -108) {
        const int32_t w = -v - 108;
        *p++ = static_cast<uint8_t>((w >> 8) + 251);
        *p++ = static_cast<uint8_t>(w & 0xFF);
    } else {
        const auto u = static_cast<uint32_t>(v);
        *p++ = 255;
        for (int i = 3; i >= 0; --i) *p++ = static_cast<uint8_t>(u >> (8 * i));
    }
    return p;
}

// The most bytes a number takes, and a piece (three points and a command).
constexpr size_t number_room = 5;
constexpr size_t piece_room = 6 * number_room + 1;

// The box of points, grown point by point from empty (lo > hi).
struct PointBox {
    int32_t lo_x = std::numeric_limits<int32_t>::max(), lo_y = lo_x;
    int32_t hi_x = std::numeric_limits<int32_t>::min(), hi_y = hi_x;
    void cover(Point p) {
        lo_x = std::min(lo_x, p.x);
        lo_y = std::min(lo_y, p.y);
        hi_x = std::max(hi_x, p.x);
        hi_y = std::max(hi_y, p.y);
    }
};

// Appends the charstring of a glyph (without the four leading bytes), and
// covers every point of its contours with `box`: each point the
// charstring moves to as it is written, and the start of a contour without
// pieces, which it leaves out.  The points it leaves out besides are
// covered already: a closing line ends at its contour's start, a line
// without length where the piece before it ended.
void append_charstring(std::vector<uint8_t>& out, int32_t width, const std::vector<Contour>& contours,
                       PointBox& box) {
    size_t pieces = 0;
    for (const Contour& c : contours) pieces += c.segments.size() + 1;
    // Written into room kept from glyph to glyph, then copied: the room
    // for the longest charstring is never filled with zeros first.
    thread_local std::unique_ptr<uint8_t[]> room;
    thread_local size_t room_size = 0;
    const size_t need = 2 * number_room + 2 + piece_room * pieces;
    if (need > room_size) {
        room_size = std::max(need, 2 * room_size);
        room = std::make_unique_for_overwrite<uint8_t[]>(room_size);
    }
    // The box, the pieces and their count in locals: a store of a byte
    // could otherwise change them for all the compiler knows, and each
    // would be read again after every byte.
    PointBox covered = box;
    uint8_t* p = room.get();
    p = put_number_at(p, 0);
    p = put_number_at(p, width);
    *p++ = cs_hsbw;
    Point at{0, 0};
    const auto delta = [&](Point q) {
        covered.cover(q);
        p = put_number_at(p, q.x - at.x);
        p = put_number_at(p, q.y - at.y);
        at = q;
    };
    for (const Contour& c : contours) {
        const Point start = c.start;
        const Segment* const segments = c.segments.data();
        const size_t n = c.segments.size();
        if (n == 0) {
            covered.cover(start);
            continue;
        }
        delta(start);
        *p++ = cs_rmoveto;
        for (size_t k = 0; k < n; ++k) {
            const Segment& s = segments[k];
            // closepath draws the last line back to the start.
            if (!s.curve && k + 1 == n && s.to == start) break;
            if (s.curve) {
                delta(s.c1);
                delta(s.c2);
                delta(s.to);
                *p++ = cs_rrcurveto;
            } else {
                if (s.to == at) continue;
                delta(s.to);
                *p++ = cs_rlineto;
            }
        }
        // Unlike PostScript's, this closepath leaves the current point
        // where the last piece ended.
        *p++ = cs_closepath;
    }
    *p++ = cs_endchar;
    box = covered;
    out.insert(out.end(), room.get(), p);
}

// Writes text to a buffer whose room was reserved beforehand.
struct TextOut {
    uint8_t* p;
    void text(std::string_view s) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
    void number(int64_t v) {
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits, v);
        text(std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
    }
};

// Writes the eexec-encrypted part as it goes: every byte is encrypted once
// it is known, charstrings twice (their own cipher, then eexec's) in the
// same step.
struct EexecOut {
    uint8_t* p;
    uint32_t r = eexec_key;
    void byte(uint8_t b) { *p++ = encrypt_byte(b, r); }
    void text(std::string_view s) {
        for (char ch : s) byte(static_cast<uint8_t>(ch));
    }
    void number(int64_t v) {
        char digits[24];
        const auto res = std::to_chars(digits, digits + sizeof digits, v);
        text(std::string_view(digits, static_cast<size_t>(res.ptr - digits)));
    }
    // A charstring with its zero leading bytes.
    void charstring(const uint8_t* plain, size_t n) {
        uint32_t rc = charstring_key;
        const auto put = [&](uint8_t b) { byte(encrypt_byte(b, rc)); };
        for (int i = 0; i < lead_bytes; ++i) put(0);
        for (size_t i = 0; i < n; ++i) put(plain[i]);
    }
};

void put_segment_header_at(uint8_t* at, uint8_t type, size_t length) {
    at[0] = 0x80;
    at[1] = type;
    for (int i = 0; i < 4; ++i) at[2 + i] = static_cast<uint8_t>(length >> (8 * i));
}

constexpr uint8_t notdef_charstring[] = {139, 139, cs_hsbw, cs_endchar};
constexpr uint8_t subr_charstring[] = {cs_return};

}  // namespace

void put_number(std::vector<uint8_t>& out, int32_t v) {
    uint8_t bytes[number_room];
    const uint8_t* end = put_number_at(bytes, v);
    out.insert(out.end(), static_cast<const uint8_t*>(bytes), end);
}

std::vector<uint8_t> charstring(const Glyph& g) {
    std::vector<uint8_t> out;
    PointBox box;
    append_charstring(out, g.width, g.contours, box);
    return out;
}

void FontWriter::clear() {
    glyphs_.clear();
    names_.clear();
    charstrings_.clear();
    lo_x_ = lo_y_ = std::numeric_limits<int32_t>::max();
    hi_x_ = hi_y_ = std::numeric_limits<int32_t>::min();
}

void encode_glyph(int32_t width, const std::vector<Contour>& contours, EncodedGlyph& out) {
    PointBox box;
    out.charstring.clear();
    append_charstring(out.charstring, width, contours, box);
    out.lo_x = box.lo_x;
    out.lo_y = box.lo_y;
    out.hi_x = box.hi_x;
    out.hi_y = box.hi_y;
}

void FontWriter::add(int code, std::string_view name, int32_t width, const std::vector<Contour>& contours) {
    encode_glyph(width, contours, scratch_);
    add(code, name, scratch_);
}

void FontWriter::add(int code, std::string_view name, const EncodedGlyph& glyph) {
    // The font's bounding box covers every point of every glyph.
    if (glyph.lo_x <= glyph.hi_x) {
        lo_x_ = std::min(lo_x_, glyph.lo_x);
        lo_y_ = std::min(lo_y_, glyph.lo_y);
        hi_x_ = std::max(hi_x_, glyph.hi_x);
        hi_y_ = std::max(hi_y_, glyph.hi_y);
    }
    Entry e;
    e.code = code;
    e.name_at = names_.size();
    e.name_length = name.size();
    e.charstring_at = charstrings_.size();
    names_.append(name);
    charstrings_.insert(charstrings_.end(), glyph.charstring.begin(), glyph.charstring.end());
    e.charstring_length = glyph.charstring.size();
    glyphs_.push_back(e);
}

void FontWriter::write(std::string_view font_name, std::vector<uint8_t>& out) const {
    int32_t lo_x = lo_x_, lo_y = lo_y_, hi_x = hi_x_, hi_y = hi_y_;
    if (lo_x > hi_x) lo_x = lo_y = hi_x = hi_y = 0;
    const auto name_of = [&](const Entry& e) { return std::string_view(names_).substr(e.name_at, e.name_length); };
    // Room for everything: the fixed texts, three copies of the font's
    // name, and per glyph two of its name, its charstring and the texts
    // around them.
    constexpr size_t fixed_room = 2048, glyph_room = 64;
    out.resize(fixed_room + 3 * font_name.size() + 2 * names_.size() + charstrings_.size() +
               glyph_room * glyphs_.size());

    uint8_t* const clear_head = out.data();
    TextOut clear{clear_head + 6};
    clear.text("%!PS-AdobeFont-1.0: ");
    clear.text(font_name);
    clear.text(" 001.000\n%%Title: ");
    clear.text(font_name);
    clear.text("\n%%Creator: quorvane\n");
    clear.text(
        "11 dict begin\n"
        "/FontInfo 2 dict dup begin\n"
        "/version (001.000) readonly def\n"
        "/Notice (Outlines of Chinese characters set by quorvane) readonly def\n"
        "end readonly def\n");
    clear.text("/FontName /");
    clear.text(font_name);
    clear.text(
        " def\n"
        "/PaintType 0 def\n"
        "/FontType 1 def\n"
        "/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n"
        "/Encoding 256 array\n"
        "0 1 255 {1 index exch /.notdef put} for\n");
    for (const Entry& e : glyphs_) {
        clear.text("dup ");
        clear.number(e.code);
        clear.text(" /");
        clear.text(name_of(e));
        clear.text(" put\n");
    }
    clear.text("readonly def\n/FontBBox {");
    clear.number(lo_x);
    clear.text(" ");
    clear.number(lo_y);
    clear.text(" ");
    clear.number(hi_x);
    clear.text(" ");
    clear.number(hi_y);
    clear.text("} readonly def\ncurrentdict end\ncurrentfile eexec\n");
    put_segment_header_at(clear_head, 1, static_cast<size_t>(clear.p - clear_head - 6));

    uint8_t* const priv_head = clear.p;
    EexecOut priv{priv_head + 6};
    for (int i = 0; i < lead_bytes; ++i) priv.byte(0);
    priv.text(
        "dup /Private 8 dict dup begin\n"
        "/RD {string currentfile exch readstring pop} executeonly def\n"
        "/ND {noaccess def} executeonly def\n"
        "/NP {noaccess put} executeonly def\n"
        "/lenIV 4 def\n"
        "/MinFeature {16 16} def\n"
        "/password 5839 def\n"
        "/BlueValues [] def\n"
        "/Subrs 1 array\n"
        "dup 0 ");
    priv.number(lead_bytes + sizeof subr_charstring);
    priv.text(" RD ");
    priv.charstring(subr_charstring, sizeof subr_charstring);
    priv.text(" NP\nND\n2 index /CharStrings ");
    priv.number(static_cast<int64_t>(glyphs_.size()) + 1);
    priv.text(" dict dup begin\n/.notdef ");
    priv.number(lead_bytes + sizeof notdef_charstring);
    priv.text(" RD ");
    priv.charstring(notdef_charstring, sizeof notdef_charstring);
    priv.text(" ND\n");
    for (const Entry& e : glyphs_) {
        priv.text("/");
        priv.text(name_of(e));
        priv.text(" ");
        priv.number(lead_bytes + static_cast<int64_t>(e.charstring_length));
        priv.text(" RD ");
        priv.charstring(charstrings_.data() + e.charstring_at, e.charstring_length);
        priv.text(" ND\n");
    }
    priv.text(
        "end\n"
        "end\n"
        "readonly put\n"
        "noaccess put\n"
        "dup /FontName get exch definefont pop\n"
        "mark currentfile closefile\n");
    put_segment_header_at(priv_head, 2, static_cast<size_t>(priv.p - priv_head - 6));

    uint8_t* const trailer_head = priv.p;
    TextOut trailer{trailer_head + 6};
    for (int line = 0; line < 8; ++line)
        trailer.text("0000000000000000000000000000000000000000000000000000000000000000\n");
    trailer.text("cleartomark\n");
    put_segment_header_at(trailer_head, 1, static_cast<size_t>(trailer.p - trailer_head - 6));
    trailer.p[0] = 0x80;
    trailer.p[1] = 0x03;
    out.resize(static_cast<size_t>(trailer.p + 2 - out.data()));
}

std::vector<uint8_t> pfb_bytes(const Font& font) {
    FontWriter writer;
    for (const Glyph& g : font.glyphs) writer.add(g.code, g.name, g.width, g.contours);
    std::vector<uint8_t> out;
    writer.write(font.name, out);
    return out;
}

std::string unicode_glyph_name(char32_t code) {
    char hex[8];
    const auto r = std::to_chars(hex, hex + sizeof hex, static_cast<uint32_t>(code), 16);
    const size_t digits = static_cast<size_t>(r.ptr - hex);
    std::string name = code <= 0xFFFF ? "uni" + std::string(4 - std::min<size_t>(digits, 4), '0') : "u";
    for (size_t i = 0; i < digits; ++i) name += static_cast<char>(hex[i] >= 'a' ? hex[i] - 'a' + 'A' : hex[i]);
    return name;
}

}  // namespace qv::t1
