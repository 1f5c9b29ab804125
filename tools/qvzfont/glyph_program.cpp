#include "glyph_program.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace qvzfont {

void quadratic_to_cubic(Point p0, Point q, Point p2, Point& c1, Point& c2) {
    c1 = {p0.x + 2.0 / 3.0 * (q.x - p0.x), p0.y + 2.0 / 3.0 * (q.y - p0.y)};
    c2 = {p2.x + 2.0 / 3.0 * (q.x - p2.x), p2.y + 2.0 / 3.0 * (q.y - p2.y)};
}

bool delta_encodable(int from, int to, int unit) {
    int d = ((to - from) % unit + unit) % unit;
    return d <= 255;
}

uint8_t delta_byte(int from, int to, int unit) {
    return static_cast<uint8_t>(((to - from) % unit + unit) % unit);
}

GridPoint to_grid(Point p) {
    auto snap = [](double v) {
        double r = std::floor(v + 0.5);
        if (!(r >= 0)) return 0;  // also catches NaN
        if (r > grid_unit - 1) return grid_unit - 1;
        return static_cast<int>(r);
    };
    return {snap(p.x), snap(p.y)};
}

namespace {

// The longest move of a corner point, in multiples of the inset distance.
constexpr double miter_limit = 2.0;

}  // namespace

std::vector<Point> control_polygon(const Contour& c, std::vector<bool>* on_curve) {
    std::vector<Point> pts{c.start};
    std::vector<bool> on{true};
    for (const Segment& s : c.segments) {
        if (s.kind != SegmentKind::line) {
            pts.push_back(s.c1);
            on.push_back(false);
        }
        if (s.kind == SegmentKind::cubic) {
            pts.push_back(s.c2);
            on.push_back(false);
        }
        pts.push_back(s.to);
        on.push_back(true);
    }
    if (pts.size() > 1 && pts.back().x == pts.front().x && pts.back().y == pts.front().y) {
        pts.pop_back();
        on.pop_back();
    }
    if (on_curve) *on_curve = std::move(on);
    return pts;
}

Outline with_control_polygons(const Outline& outline, const std::vector<std::vector<Point>>& polygons) {
    Outline out;
    out.reserve(outline.size());
    for (size_t k = 0; k < outline.size(); ++k) {
        // The end that control_polygon left out is the start again.
        const std::vector<Point>& pts = polygons[k];
        size_t j = 0;
        auto take = [&]() { return pts[j++ % pts.size()]; };
        const Contour& c = outline[k];
        Contour m;
        m.start = take();
        m.segments.reserve(c.segments.size());
        for (const Segment& s : c.segments) {
            Segment t = s;
            if (s.kind != SegmentKind::line) t.c1 = take();
            if (s.kind == SegmentKind::cubic) t.c2 = take();
            t.to = take();
            m.segments.push_back(t);
        }
        out.push_back(std::move(m));
    }
    return out;
}

double signed_area(const std::vector<Point>& pts) {
    double a = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const Point& p = pts[i];
        const Point& q = pts[(i + 1) % pts.size()];
        a += p.x * q.y - q.x * p.y;
    }
    return a / 2;
}

Outline move_corners(const Outline& outline, const CornerMove& corner_move) {
    std::vector<std::vector<Point>> polygons;
    double area = 0;
    for (const Contour& c : outline) {
        polygons.push_back(control_polygon(c));
        area += signed_area(polygons.back());
    }
    // With a positive area the ink lies to the left of the direction of
    // travel in the algebraic sense, on the side of (-dy, dx).
    const double side = area >= 0 ? 1.0 : -1.0;
    std::vector<std::vector<Point>> moved_polygons;
    moved_polygons.reserve(outline.size());
    for (size_t k = 0; k < outline.size(); ++k) {
        const std::vector<Point>& pts = polygons[k];
        const size_t n = pts.size();
        std::vector<Point> moved = pts;
        // The nearest points before and after each one that differ from
        // it: those around its run of equal points, found in one walk.
        std::vector<size_t> before(n), after(n);
        auto same = [&](size_t a, size_t b) { return pts[a].x == pts[b].x && pts[a].y == pts[b].y; };
        size_t first_run = n;  // a point that starts a run
        for (size_t i = 0; i < n && n > 2; ++i)
            if (!same(i, (i + n - 1) % n)) {
                first_run = i;
                break;
            }
        if (first_run == n) {  // one point, however often
            moved_polygons.push_back(std::move(moved));
            continue;
        }
        for (size_t step = 0; step < n;) {
            const size_t start = (first_run + step) % n;
            size_t length = 1;
            while (length < n && same((start + length) % n, start)) ++length;
            for (size_t m = 0; m < length; ++m) {
                before[(start + m) % n] = (start + n - 1) % n;
                after[(start + m) % n] = (start + length) % n;
            }
            step += length;
        }
        for (size_t i = 0; i < n; ++i) {
            const size_t prev = before[i], next = after[i];
            auto unit_normal = [&](Point a, Point b) {
                double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
                return Point{-dy / len * side, dx / len * side};
            };
            std::optional<Point> move = corner_move(unit_normal(pts[prev], pts[i]), unit_normal(pts[i], pts[next]));
            if (move) moved[i] = {pts[i].x + move->x, pts[i].y + move->y};
        }
        moved_polygons.push_back(std::move(moved));
    }
    return with_control_polygons(outline, moved_polygons);
}

Outline inset_outline(const Outline& outline, double distance) {
    if (distance == 0) return outline;
    return move_corners(outline, [distance](Point n1, Point n2) -> std::optional<Point> {
        double denom = 1 + n1.x * n2.x + n1.y * n2.y;
        if (denom < 1e-9) return std::nullopt;  // the contour doubles back on itself here
        double mx = (n1.x + n2.x) / denom, my = (n1.y + n2.y) / denom;
        double len = std::hypot(mx, my);
        if (len > miter_limit) {
            mx *= miter_limit / len;
            my *= miter_limit / len;
        }
        return Point{distance * mx, distance * my};
    });
}

namespace {

// A contour after rounding: each primitive runs from the end of the one
// before it (or the start) to `to`.
struct Primitive {
    bool curve = false;
    GridPoint c1, c2, to;
};

long long cross(GridPoint o, GridPoint a, GridPoint b) {
    return static_cast<long long>(a.x - o.x) * (b.y - o.y) - static_cast<long long>(a.y - o.y) * (b.x - o.x);
}

// c lies on the segment from a to b (ends included).
bool on_segment(GridPoint a, GridPoint b, GridPoint c) {
    if (cross(a, b, c) != 0) return false;
    return std::min(a.x, b.x) <= c.x && c.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= c.y &&
           c.y <= std::max(a.y, b.y);
}

// c lies within `tolerance` of the chord from a to b (a != b) and projects
// onto it between its ends.
bool near_chord(GridPoint a, GridPoint b, GridPoint c, double tolerance) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double length2 = dx * dx + dy * dy;
    double along = (c.x - a.x) * dx + (c.y - a.y) * dy;
    if (along < 0 || along > length2) return false;
    double off = static_cast<double>(cross(a, b, c));
    return off * off <= tolerance * tolerance * length2;
}

void put_pair(Bytes& out, GridPoint from, GridPoint to) {
    out.push_back(delta_byte(from.x, to.x, grid_unit));
    out.push_back(delta_byte(from.y, to.y, grid_unit));
}

}  // namespace

Bytes encode_glyph(const Outline& outline, double flatness) {
    Bytes out;
    for (const Contour& contour : outline) {
        GridPoint start = to_grid(contour.start);
        GridPoint cur = start;
        Point exact = contour.start;  // unrounded end of the previous segment
        std::vector<Primitive> prims;
        for (const Segment& seg : contour.segments) {
            Primitive p;
            p.to = to_grid(seg.to);
            if (seg.kind == SegmentKind::line) {
                p.curve = false;
            } else {
                Point c1 = seg.c1, c2 = seg.c2;
                if (seg.kind == SegmentKind::quadratic) quadratic_to_cubic(exact, seg.c1, seg.to, c1, c2);
                p.c1 = to_grid(c1);
                p.c2 = to_grid(c2);
                p.curve = true;
                // A curve whose control points lie on its chord, or within
                // `flatness` of it, is a line.
                if (!(p.to == cur) && on_segment(cur, p.to, p.c1) && on_segment(cur, p.to, p.c2)) p.curve = false;
                if (p.curve && flatness > 0 && near_chord(cur, p.to, p.c1, flatness) &&
                    near_chord(cur, p.to, p.c2, flatness))
                    p.curve = false;
                if (p.curve && p.c1 == cur && p.c2 == cur && p.to == cur) p.curve = false;
            }
            exact = seg.to;
            if (!p.curve && p.to == cur) continue;  // nothing left of it on the grid
            prims.push_back(p);
            cur = p.to;
        }
        if (prims.empty()) continue;  // the contour is one grid point
        if (!(cur == start)) {
            // The contour does not return to its start: the driver's
            // closing edge stands for the missing line.
            prims.push_back(Primitive{false, {}, {}, start});
        }
        // Start where a line ends, so that the last primitive is the line
        // back to the start, which the driver draws by itself.  A contour
        // of curves only keeps its start; its last curve ends there.
        if (prims.back().curve) {
            auto line = std::find_if(prims.begin(), prims.end(), [](const Primitive& p) { return !p.curve; });
            if (line != prims.end()) {
                start = line->to;
                std::rotate(prims.begin(), line + 1, prims.end());
            }
        }
        if (!prims.back().curve) prims.pop_back();
        if (prims.empty()) continue;

        out.push_back(cmd_absolute);
        out.push_back(static_cast<uint8_t>(start.x));
        out.push_back(static_cast<uint8_t>(start.y));
        cur = start;
        for (size_t i = 0; i < prims.size();) {
            if (prims[i].curve) {
                out.push_back(cmd_curve);
                put_pair(out, cur, prims[i].c1);
                put_pair(out, prims[i].c1, prims[i].c2);
                put_pair(out, prims[i].c2, prims[i].to);
                cur = prims[i].to;
                ++i;
                continue;
            }
            size_t j = i;
            while (j < prims.size() && !prims[j].curve) ++j;
            if (j - i >= static_cast<size_t>(min_run_length)) {
                out.push_back(cmd_run);
                for (; i < j; ++i) {
                    put_pair(out, cur, prims[i].to);  // never (0, 0): zero moves were dropped
                    cur = prims[i].to;
                }
                out.push_back(0);
                out.push_back(0);
            } else {
                for (; i < j; ++i) {
                    out.push_back(cmd_relative);
                    put_pair(out, cur, prims[i].to);
                    cur = prims[i].to;
                }
            }
        }
        out.push_back(cmd_end_contour);
    }
    out.push_back(cmd_end_glyph);
    return out;
}

}  // namespace qvzfont
