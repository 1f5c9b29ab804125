#include "overlap.h"

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qvzfont {

namespace {

using ClipperLib::cInt;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

// The integer plane the polygons are clipped in: the em is 2^16 units, so
// a grid unit is 256 of them.
constexpr double plane_em = 65536.0;
// Areas below this (in plane units squared, a sixteenth of a grid unit
// square) are the rounding of the clipper, not a change of fill.
constexpr double area_noise = 256.0 * 256.0 / 16.0;
// Crossings are found on lines within an eighth of a grid unit.
constexpr double search_flatness_em = 1.0 / (8.0 * grid_unit);
// Points of the merged boundaries this close to the line through their
// neighbours go (plane units: an eighth of a grid unit).
constexpr double clean_distance = 256.0 / 8;
// The most lines one curve becomes.
constexpr int max_pieces = 256;

struct Plane {
    double scale;  // plane units per font unit
    IntPoint to(Point p) const {
        return IntPoint(static_cast<cInt>(std::llround(p.x * scale)), static_cast<cInt>(std::llround(p.y * scale)));
    }
    Point from(const IntPoint& p) const {
        return {static_cast<double>(p.X) / scale, static_cast<double>(p.Y) / scale};
    }
};

// The number of equal steps in t that keep the lines within `tolerance`
// (font units) of a curve whose second differences reach `bend`: a
// quadratic strays at most bend/4 over n^2, a cubic 3*bend/4.
int pieces(double bend_error, double tolerance) {
    double n = std::ceil(std::sqrt(bend_error / tolerance));
    if (!(n >= 1)) return 1;
    return static_cast<int>(std::min<double>(n, max_pieces));
}

Path flatten(const Contour& c, const Plane& plane, double tolerance) {
    Path path;
    auto add = [&](Point p) {
        IntPoint q = plane.to(p);
        if (path.empty() || path.back().X != q.X || path.back().Y != q.Y) path.push_back(q);
    };
    add(c.start);
    Point cur = c.start;
    for (const Segment& s : c.segments) {
        if (s.kind == SegmentKind::quadratic) {
            Point d{cur.x - 2 * s.c1.x + s.to.x, cur.y - 2 * s.c1.y + s.to.y};
            int n = pieces(std::hypot(d.x, d.y) / 4, tolerance);
            for (int k = 1; k < n; ++k) {
                double t = static_cast<double>(k) / n, u = 1 - t;
                add({u * u * cur.x + 2 * u * t * s.c1.x + t * t * s.to.x,
                     u * u * cur.y + 2 * u * t * s.c1.y + t * t * s.to.y});
            }
        } else if (s.kind == SegmentKind::cubic) {
            Point d1{cur.x - 2 * s.c1.x + s.c2.x, cur.y - 2 * s.c1.y + s.c2.y};
            Point d2{s.c1.x - 2 * s.c2.x + s.to.x, s.c1.y - 2 * s.c2.y + s.to.y};
            int n = pieces(0.75 * std::max(std::hypot(d1.x, d1.y), std::hypot(d2.x, d2.y)), tolerance);
            for (int k = 1; k < n; ++k) {
                double t = static_cast<double>(k) / n, u = 1 - t;
                double a = u * u * u, b = 3 * u * u * t, e = 3 * u * t * t, f = t * t * t;
                add({a * cur.x + b * s.c1.x + e * s.c2.x + f * s.to.x, a * cur.y + b * s.c1.y + e * s.c2.y + f * s.to.y});
            }
        }
        add(s.to);
        cur = s.to;
    }
    if (path.size() > 1 && path.back() == path.front()) path.pop_back();
    return path;
}

// The area the paths' fill covers under a rule (what the clipper returns
// has its outer boundaries positive, its holes negative).
double filled_area(const Paths& paths, ClipperLib::PolyFillType rule) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(paths, ClipperLib::ptSubject, true);
    Paths out;
    clipper.Execute(ClipperLib::ctUnion, out, rule, rule);
    double area = 0;
    for (const Path& p : out) area += ClipperLib::Area(p);
    return area;
}

// What the two rules fill differently: nothing unless some part of the
// plane lies inside two contours that wind the same way.
double rule_difference(const Paths& paths) {
    return filled_area(paths, ClipperLib::pftNonZero) - filled_area(paths, ClipperLib::pftEvenOdd);
}

// The area that the insides of two contours share.
double shared_area(const Path& a, const Path& b) {
    ClipperLib::Clipper clipper;
    clipper.AddPath(a, ClipperLib::ptSubject, true);
    clipper.AddPath(b, ClipperLib::ptClip, true);
    Paths out;
    clipper.Execute(ClipperLib::ctIntersection, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    double area = 0;
    for (const Path& p : out) area += ClipperLib::Area(p);
    return area;
}

// Whether contour i, which crosses no other, adds nothing to the non-zero
// fill's change at its boundary: the others' winding around it is not 0
// (it lies in ink) and its own keeps it so (it winds the same way).
bool wound_as_no_hole(const Paths& paths, size_t i) {
    for (const IntPoint& p : paths[i]) {
        int around = 0;
        bool on_boundary = false;
        for (size_t j = 0; j < paths.size() && !on_boundary; ++j) {
            if (j == i || paths[j].size() < 3) continue;
            const int inside = ClipperLib::PointInPolygon(p, paths[j]);
            if (inside < 0) on_boundary = true;
            if (inside > 0) around += ClipperLib::Orientation(paths[j]) ? 1 : -1;
        }
        if (on_boundary) continue;  // try the next point
        const int own = ClipperLib::Orientation(paths[i]) ? 1 : -1;
        return around != 0 && around + own != 0;
    }
    return false;
}

struct Box {
    cInt x0, y0, x1, y1;
    bool meets(const Box& b) const { return x0 <= b.x1 && b.x0 <= x1 && y0 <= b.y1 && b.y0 <= y1; }
};

Box box_of(const Path& p) {
    Box b{p[0].X, p[0].Y, p[0].X, p[0].Y};
    for (const IntPoint& q : p) {
        b.x0 = std::min(b.x0, q.X);
        b.y0 = std::min(b.y0, q.Y);
        b.x1 = std::max(b.x1, q.X);
        b.y1 = std::max(b.y1, q.Y);
    }
    return b;
}

}  // namespace

Outline merge_overlaps(const Outline& font_units, int units_per_em, bool* merged) {
    if (merged) *merged = false;
    if (font_units.size() < 1 || units_per_em <= 0) return font_units;
    const Plane plane{plane_em / units_per_em};
    // Crossings are looked for on coarser lines, which is cheaper.
    Paths paths;
    paths.reserve(font_units.size());
    for (const Contour& c : font_units) paths.push_back(flatten(c, plane, search_flatness_em * units_per_em));
    if (rule_difference(paths) <= area_noise) return font_units;

    // The contours that cross themselves or another one: two contours
    // cross when the insides they share are neither nothing nor the whole
    // of the smaller (which lies inside the larger then).
    const size_t n = paths.size();
    std::vector<char> crossing(n, 0);
    std::vector<Box> boxes(n);
    std::vector<double> sizes(n);
    for (size_t i = 0; i < n; ++i) {
        if (paths[i].size() < 3) continue;
        boxes[i] = box_of(paths[i]);
        sizes[i] = std::abs(ClipperLib::Area(paths[i]));
        if (rule_difference({paths[i]}) > area_noise) crossing[i] = 1;
    }
    for (size_t i = 0; i < n; ++i) {
        if (paths[i].size() < 3) continue;
        for (size_t j = i + 1; j < n; ++j) {
            if (paths[j].size() < 3 || !boxes[i].meets(boxes[j])) continue;
            if (crossing[i] && crossing[j]) continue;
            const double shared = shared_area(paths[i], paths[j]);
            if (shared > area_noise && shared < std::min(sizes[i], sizes[j]) - area_noise)
                crossing[i] = crossing[j] = 1;
        }
    }
    if (std::find(crossing.begin(), crossing.end(), 1) == crossing.end()) return font_units;
    // With them every contour that may enclose one of them or lie inside
    // one (whose box meets one's box): the non-zero rule weighs a hole's
    // winding against the strokes around it.  What is left lies apart
    // from all of them.
    std::vector<char> group_member = crossing;
    for (bool grown = true; grown;) {
        grown = false;
        for (size_t i = 0; i < n; ++i) {
            if (group_member[i] || paths[i].size() < 3) continue;
            for (size_t j = 0; j < n && !group_member[i]; ++j)
                if (group_member[j] && boxes[i].meets(boxes[j])) group_member[i] = grown = true;
        }
    }
    Paths group;
    for (size_t i = 0; i < n; ++i) {
        if (!group_member[i]) continue;
        group.push_back(flatten(font_units[i], plane, merge_flatness_em * units_per_em));
        // A contour that crosses nothing but is wound so that the
        // non-zero rule fills it as it fills around it (a hole turned the
        // wrong way) is turned round: it stays the hole it is drawn as.
        if (!crossing[i] && wound_as_no_hole(paths, i)) std::reverse(group.back().begin(), group.back().end());
    }

    Paths region;
    ClipperLib::Clipper clipper;
    clipper.AddPaths(group, ClipperLib::ptSubject, true);
    clipper.Execute(ClipperLib::ctUnion, region, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    ClipperLib::CleanPolygons(region, clean_distance);
    // The merged boundaries turn the way the glyph's outer contours do, so
    // that insetting finds the ink on the same side.
    double turning = 0;
    for (const Path& p : paths) turning += ClipperLib::Area(p);
    const bool reverse = turning < 0;

    Outline out;
    for (size_t i = 0; i < n; ++i)
        if (!group_member[i]) out.push_back(font_units[i]);
    for (Path& p : region) {
        if (p.size() < 3) continue;
        if (reverse) std::reverse(p.begin(), p.end());
        Contour c{plane.from(p[0]), {}};
        c.segments.reserve(p.size());
        for (size_t k = 1; k < p.size(); ++k) c.segments.push_back(Segment{SegmentKind::line, {}, {}, plane.from(p[k])});
        c.segments.push_back(Segment{SegmentKind::line, {}, {}, c.start});
        out.push_back(std::move(c));
    }
    if (merged) *merged = true;
    return out;
}

}  // namespace qvzfont
