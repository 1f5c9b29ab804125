#include "type1.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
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

struct Vec {
    double x, y;
};

// The contour as a polygon: curves flattened into a few chords.
std::vector<Vec> polygon(const Contour& c) {
    std::vector<Vec> poly;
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
            poly.push_back({double(s.to.x), double(s.to.y)});
        } else {
            poly.push_back({double(s.to.x), double(s.to.y)});
        }
        from = s.to;
    }
    return poly;
}

struct Box {
    double lo_x, lo_y, hi_x, hi_y;
    bool holds(const Box& o) const { return lo_x <= o.lo_x && lo_y <= o.lo_y && hi_x >= o.hi_x && hi_y >= o.hi_y; }
};

// Even-odd inside test of a point against a polygon.
bool inside(const std::vector<Vec>& poly, Vec p) {
    bool in = false;
    const size_t n = poly.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const Vec a = poly[i], b = poly[j];
        if ((a.y > p.y) != (b.y > p.y)) {
            const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
            if (p.x < x) in = !in;
        }
    }
    return in;
}

// Whether contour `inner` lies inside `outer`: most of a few of its
// points, spread along it, do (contours of a glyph may touch, so one point
// could fall on the other's edge).
constexpr size_t nesting_samples = 5;
bool nested_in(const std::vector<Vec>& inner, const std::vector<Vec>& outer) {
    const size_t n = inner.size(), samples = std::min(n, nesting_samples);
    size_t votes = 0;
    for (size_t k = 0; k < samples; ++k) votes += inside(outer, inner[k * n / samples]) ? 1 : 0;
    return 2 * votes > samples;
}

void put_text(std::vector<uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

void put_segment_header(std::vector<uint8_t>& out, uint8_t type, size_t length) {
    out.push_back(0x80);
    out.push_back(type);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
}

std::string format(const char* f, auto... args) {
    char buffer[256];
    const int n = std::snprintf(buffer, sizeof buffer, f, args...);
    return std::string(buffer, static_cast<size_t>(std::clamp(n, 0, int(sizeof buffer) - 1)));
}

// A charstring with its leading bytes, encrypted.
std::vector<uint8_t> encrypted_charstring(const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> bytes(lead_bytes + plain.size(), 0);
    for (size_t i = 0; i < plain.size(); ++i) bytes[lead_bytes + i] = plain[i];
    encrypt(bytes, charstring_key);
    return bytes;
}

void put_binary_entry(std::vector<uint8_t>& out, const std::string& head, const std::vector<uint8_t>& data,
                      std::string_view tail) {
    put_text(out, head + std::to_string(data.size()) + " RD ");
    out.insert(out.end(), data.begin(), data.end());
    put_text(out, tail);
}

}  // namespace

uint16_t encrypt(std::vector<uint8_t>& bytes, uint16_t key) {
    uint16_t r = key;
    for (uint8_t& b : bytes) {
        const auto c = static_cast<uint8_t>(b ^ (r >> 8));
        r = static_cast<uint16_t>((c + r) * cipher_c1 + cipher_c2);
        b = c;
    }
    return r;
}

void decrypt(std::vector<uint8_t>& bytes, uint16_t key) {
    uint16_t r = key;
    for (uint8_t& b : bytes) {
        const uint8_t c = b;
        b = static_cast<uint8_t>(c ^ (r >> 8));
        r = static_cast<uint16_t>((c + r) * cipher_c1 + cipher_c2);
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
// it began.
void reverse_in_place(Contour& c) {
    if (c.segments.empty()) return;
    if (!(c.segments.back().to == c.start)) c.segments.push_back(Segment{false, {}, {}, c.start});
    std::vector<Segment>& s = c.segments;
    std::reverse(s.begin(), s.end());
    const size_t n = s.size();
    for (size_t k = 0; k < n; ++k) {
        std::swap(s[k].c1, s[k].c2);
        s[k].to = k + 1 < n ? s[k + 1].to : c.start;
    }
}
}  // namespace

Contour reversed(const Contour& c) {
    Contour r = c;
    reverse_in_place(r);
    return r;
}

void orient_by_nesting(std::vector<Contour>& contours) {
    const size_t n = contours.size();
    if (n == 0) return;
    // The boxes of the control points hold the curves; a contour can lie
    // inside another only within its box.  Polygons are made only for the
    // contours that hold another's box.
    std::vector<Box> boxes(n);
    for (size_t i = 0; i < n; ++i) {
        const Contour& c = contours[i];
        Box& b = boxes[i];
        b = Box{double(c.start.x), double(c.start.y), double(c.start.x), double(c.start.y)};
        const auto cover = [&](Point p) {
            b.lo_x = std::min(b.lo_x, double(p.x));
            b.lo_y = std::min(b.lo_y, double(p.y));
            b.hi_x = std::max(b.hi_x, double(p.x));
            b.hi_y = std::max(b.hi_y, double(p.y));
        };
        for (const Segment& s : c.segments) {
            if (s.curve) {
                cover(s.c1);
                cover(s.c2);
            }
            cover(s.to);
        }
    }
    std::vector<std::vector<Vec>> polys(n);
    std::vector<int> depth(n, 0);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            if (j == i || !boxes[j].holds(boxes[i])) continue;
            if (polys[i].empty()) polys[i] = polygon(contours[i]);
            if (polys[j].empty()) polys[j] = polygon(contours[j]);
            if (nested_in(polys[i], polys[j])) ++depth[i];
        }
    for (size_t i = 0; i < n; ++i) {
        const int64_t area = signed_area2(contours[i]);
        const bool counterclockwise = area > 0;
        if (area != 0 && counterclockwise != (depth[i] % 2 == 0)) reverse_in_place(contours[i]);
    }
}

namespace {

// The right-hand unit normal of the direction from a to b, or none when
// the two are the same point.
bool right_normal(Vec a, Vec b, Vec& n) {
    const double dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
    if (len == 0) return false;
    n = {dy / len, -dx / len};
    return true;
}

// The offset of a corner between the edges with normals a and b: the
// miter, held to `limit` times the distance.
Vec miter(Vec a, Vec b, double limit) {
    Vec m{a.x + b.x, a.y + b.y};
    const double cos1 = 1 + a.x * b.x + a.y * b.y;  // 1 + cos of the turn
    if (cos1 < 1e-9) return a;                      // a full turn back
    m = {m.x / cos1, m.y / cos1};
    const double len = std::sqrt(m.x * m.x + m.y * m.y);
    if (len > limit) m = {m.x * limit / len, m.y * limit / len};
    return m;
}

constexpr double miter_limit = 4;

}  // namespace

void embolden(std::vector<Contour>& contours, double rx, double ry) {
    std::vector<Vec> from, leave, reach;
    std::vector<bool> has;
    for (Contour& c : contours) {
        if (c.segments.empty()) continue;
        // The closing line made explicit, so that every corner has its two
        // edges.
        if (!(c.segments.back().to == c.start)) c.segments.push_back(Segment{false, {}, {}, c.start});
        const size_t n = c.segments.size();
        auto at = [](Point p) { return Vec{double(p.x), double(p.y)}; };
        // The point each segment starts from.
        from.resize(n);
        for (size_t k = 0; k < n; ++k) from[k] = at(k == 0 ? c.start : c.segments[k - 1].to);
        // The normals where each segment leaves its start and reaches its
        // end (a curve's tangent there falls back to the next control that
        // differs).
        leave.resize(n);
        reach.resize(n);
        has.assign(n, true);
        for (size_t k = 0; k < n; ++k) {
            const Segment& s = c.segments[k];
            const Vec p0 = from[k], p3 = at(s.to);
            if (s.curve) {
                const Vec c1 = at(s.c1), c2 = at(s.c2);
                bool ok = right_normal(p0, c1, leave[k]) || right_normal(p0, c2, leave[k]) || right_normal(p0, p3, leave[k]);
                ok = (right_normal(c2, p3, reach[k]) || right_normal(c1, p3, reach[k]) || right_normal(p0, p3, reach[k])) && ok;
                has[k] = ok;
            } else {
                has[k] = right_normal(p0, p3, leave[k]);
                reach[k] = leave[k];
            }
        }
        // Segments without length take their neighbours' normals.
        bool any = false;
        for (size_t k = 0; k < n; ++k) any = any || has[k];
        if (!any) continue;
        for (size_t k = 0; k < n; ++k) {
            if (has[k]) continue;
            size_t j = (k + n - 1) % n;
            while (!has[j]) j = (j + n - 1) % n;
            leave[k] = reach[k] = reach[j];
        }
        auto moved = [&](Vec p, Vec d) {
            return Point{static_cast<int32_t>(std::floor(p.x + rx * d.x + 0.5)),
                         static_cast<int32_t>(std::floor(p.y + ry * d.y + 0.5))};
        };
        // Segment k ends at the corner with segment k + 1; the segments
        // are moved in place (from[] keeps the points they start from).
        for (size_t k = 0; k < n; ++k) {
            Segment& o = c.segments[k];
            const Vec corner = miter(reach[k], leave[(k + 1) % n], miter_limit);
            if (o.curve) {
                o.c1 = moved(at(o.c1), leave[k]);
                o.c2 = moved(at(o.c2), reach[k]);
            }
            o.to = moved(at(o.to), corner);
        }
        c.start = c.segments.back().to;
    }
}

void put_number(std::vector<uint8_t>& out, int32_t v) {
    if (v >= -107 && v <= 107) {
        out.push_back(static_cast<uint8_t>(v + 139));
    } else if (v >= 108 && v <= 1131) {
        const int32_t w = v - 108;
        out.push_back(static_cast<uint8_t>((w >> 8) + 247));
        out.push_back(static_cast<uint8_t>(w & 0xFF));
    } else if (v >= -1131 && v <= -108) {
        const int32_t w = -v - 108;
        out.push_back(static_cast<uint8_t>((w >> 8) + 251));
        out.push_back(static_cast<uint8_t>(w & 0xFF));
    } else {
        const auto u = static_cast<uint32_t>(v);
        out.push_back(255);
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
}

std::vector<uint8_t> charstring(const Glyph& g) {
    std::vector<uint8_t> out;
    size_t pieces = 0;
    for (const Contour& c : g.contours) pieces += c.segments.size() + 1;
    out.reserve(8 + 8 * pieces);
    put_number(out, 0);
    put_number(out, g.width);
    out.push_back(cs_hsbw);
    Point at{0, 0};
    auto delta = [&](Point p) {
        put_number(out, p.x - at.x);
        put_number(out, p.y - at.y);
        at = p;
    };
    for (const Contour& c : g.contours) {
        if (c.segments.empty()) continue;
        delta(c.start);
        out.push_back(cs_rmoveto);
        const size_t n = c.segments.size();
        for (size_t k = 0; k < n; ++k) {
            const Segment& s = c.segments[k];
            // closepath draws the last line back to the start.
            if (!s.curve && k + 1 == n && s.to == c.start) break;
            if (s.curve) {
                delta(s.c1);
                delta(s.c2);
                delta(s.to);
                out.push_back(cs_rrcurveto);
            } else {
                if (s.to == at) continue;
                delta(s.to);
                out.push_back(cs_rlineto);
            }
        }
        // Unlike PostScript's, this closepath leaves the current point
        // where the last piece ended.
        out.push_back(cs_closepath);
    }
    out.push_back(cs_endchar);
    return out;
}

std::vector<uint8_t> pfb_bytes(const Font& font) {
    // The font's bounding box over every point of every glyph.
    int32_t lo_x = std::numeric_limits<int32_t>::max(), lo_y = lo_x;
    int32_t hi_x = std::numeric_limits<int32_t>::min(), hi_y = hi_x;
    auto cover = [&](Point p) {
        lo_x = std::min(lo_x, p.x);
        lo_y = std::min(lo_y, p.y);
        hi_x = std::max(hi_x, p.x);
        hi_y = std::max(hi_y, p.y);
    };
    for (const Glyph& g : font.glyphs)
        for (const Contour& c : g.contours) {
            cover(c.start);
            for (const Segment& s : c.segments) {
                if (s.curve) {
                    cover(s.c1);
                    cover(s.c2);
                }
                cover(s.to);
            }
        }
    if (lo_x > hi_x) lo_x = lo_y = hi_x = hi_y = 0;

    std::vector<uint8_t> clear;
    put_text(clear, "%!PS-AdobeFont-1.0: " + font.name + " 001.000\n");
    put_text(clear, "%%Title: " + font.name + "\n");
    put_text(clear, "%%Creator: quorvane\n");
    put_text(clear,
             "11 dict begin\n"
             "/FontInfo 2 dict dup begin\n"
             "/version (001.000) readonly def\n"
             "/Notice (Outlines of Chinese characters set by quorvane) readonly def\n"
             "end readonly def\n");
    put_text(clear, "/FontName /" + font.name + " def\n");
    put_text(clear,
             "/PaintType 0 def\n"
             "/FontType 1 def\n"
             "/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n"
             "/Encoding 256 array\n"
             "0 1 255 {1 index exch /.notdef put} for\n");
    for (const Glyph& g : font.glyphs) put_text(clear, format("dup %d /", g.code) + g.name + " put\n");
    put_text(clear, "readonly def\n");
    put_text(clear, format("/FontBBox {%d %d %d %d} readonly def\n", lo_x, lo_y, hi_x, hi_y));
    put_text(clear, "currentdict end\ncurrentfile eexec\n");

    std::vector<uint8_t> priv(lead_bytes, 0);
    put_text(priv,
             "dup /Private 8 dict dup begin\n"
             "/RD {string currentfile exch readstring pop} executeonly def\n"
             "/ND {noaccess def} executeonly def\n"
             "/NP {noaccess put} executeonly def\n"
             "/lenIV 4 def\n"
             "/MinFeature {16 16} def\n"
             "/password 5839 def\n"
             "/BlueValues [] def\n"
             "/Subrs 1 array\n");
    put_binary_entry(priv, "dup 0 ", encrypted_charstring({cs_return}), " NP\n");
    put_text(priv, "ND\n");
    put_text(priv, format("2 index /CharStrings %d dict dup begin\n", int(font.glyphs.size()) + 1));
    Glyph notdef;
    notdef.name = ".notdef";
    put_binary_entry(priv, "/.notdef ", encrypted_charstring(charstring(notdef)), " ND\n");
    for (const Glyph& g : font.glyphs)
        put_binary_entry(priv, "/" + g.name + " ", encrypted_charstring(charstring(g)), " ND\n");
    put_text(priv,
             "end\n"
             "end\n"
             "readonly put\n"
             "noaccess put\n"
             "dup /FontName get exch definefont pop\n"
             "mark currentfile closefile\n");
    encrypt(priv, eexec_key);

    std::vector<uint8_t> trailer;
    for (int line = 0; line < 8; ++line) put_text(trailer, std::string(64, '0') + "\n");
    put_text(trailer, "cleartomark\n");

    std::vector<uint8_t> out;
    put_segment_header(out, 1, clear.size());
    out.insert(out.end(), clear.begin(), clear.end());
    put_segment_header(out, 2, priv.size());
    out.insert(out.end(), priv.begin(), priv.end());
    put_segment_header(out, 1, trailer.size());
    out.insert(out.end(), trailer.begin(), trailer.end());
    out.push_back(0x80);
    out.push_back(0x03);
    return out;
}

std::string unicode_glyph_name(char32_t code) {
    if (code <= 0xFFFF) return format("uni%04X", static_cast<unsigned>(code));
    return format("u%X", static_cast<unsigned>(code));
}

}  // namespace qv::t1
