#include "fitting.h"

#include <algorithm>
#include <cmath>

namespace qvzfont {

namespace {

// The longest move of a corner point, in multiples of its edges' larger
// distance.
constexpr double miter_limit = 2.0;
// Below this sine of the angle between two edges they count as one line.
constexpr double parallel_sine = 0.05;

// How far an edge moves in: `across` pixels times |nx| and `along` times
// |ny| of its unit normal, so straight edges move by one of them and a
// slanted one by more.
double edge_pull(Point normal, Pull pull) { return pull.x * std::fabs(normal.x) + pull.y * std::fabs(normal.y); }

}  // namespace

int fitted_baseline_row(const Placement& placement, int pixels) {
    double above = (placement.units_per_em - placement.descent) / placement.units_per_em;
    return static_cast<int>(std::floor(above * pixels + 0.5));
}

Outline pull_in(const Outline& outline, Pull pull) {
    if (pull.x == 0 && pull.y == 0) return outline;
    return move_corners(outline, [pull](Point n1, Point n2) -> std::optional<Point> {
        double d1 = edge_pull(n1, pull);
        double d2 = edge_pull(n2, pull);
        double det = n1.x * n2.y - n1.y * n2.x;
        double dot = n1.x * n2.x + n1.y * n2.y;
        double mx, my;
        if (std::fabs(det) < parallel_sine) {
            if (dot < 0) return std::nullopt;  // the contour doubles back on itself here
            // One line, or nearly: along the mean normal by the mean distance.
            double ax = n1.x + n2.x, ay = n1.y + n2.y, len = std::hypot(ax, ay);
            mx = ax / len * (d1 + d2) / 2;
            my = ay / len * (d1 + d2) / 2;
        } else {
            // The point where both moved edges cross: m.n1 = d1, m.n2 = d2.
            mx = (d1 * n2.y - d2 * n1.y) / det;
            my = (n1.x * d2 - n2.x * d1) / det;
        }
        double len = std::hypot(mx, my), limit = miter_limit * std::max(d1, d2);
        if (len > limit) {
            mx *= limit / len;
            my *= limit / len;
        }
        return Point{mx, my};
    });
}

Outline to_box_pixels(const Outline& font_units, const Placement& placement, int pixels) {
    const double baseline = fitted_baseline_row(placement, pixels);
    const double scale = pixels / static_cast<double>(placement.units_per_em);
    auto to_rows = [&](Point p) { return Point{p.x * scale, baseline - p.y * scale}; };
    Outline box;
    box.reserve(font_units.size());
    for (const Contour& c : font_units) {
        Contour m{to_rows(c.start), {}};
        m.segments.reserve(c.segments.size());
        for (const Segment& s : c.segments) m.segments.push_back(Segment{s.kind, to_rows(s.c1), to_rows(s.c2), to_rows(s.to)});
        box.push_back(std::move(m));
    }
    return box;
}

Outline box_to_grid(const Outline& box_pixels, int pixels, Pull pull) {
    Outline pulled = pull_in(box_pixels, pull);
    const double s = grid_unit / static_cast<double>(pixels);
    auto to_grid_space = [&](Point p) { return Point{p.x * s, p.y * s}; };
    for (Contour& c : pulled) {
        c.start = to_grid_space(c.start);
        for (Segment& g : c.segments) {
            g.c1 = to_grid_space(g.c1);
            g.c2 = to_grid_space(g.c2);
            g.to = to_grid_space(g.to);
        }
    }
    return pulled;
}

}  // namespace qvzfont
