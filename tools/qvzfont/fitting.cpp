#include "fitting.h"

#include <algorithm>
#include <cmath>
#include <optional>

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

int neighbour_pixels(int pixels, double factor) {
    return std::max(1, static_cast<int>(std::floor(pixels * factor + 0.5)));
}

std::array<int, 2> baseline_rows(const Placement& placement, int pixels) {
    const double above = (placement.units_per_em - placement.descent) / placement.units_per_em * pixels;
    const int below = static_cast<int>(std::floor(above)), nearest = static_cast<int>(std::floor(above + 0.5));
    return {nearest, nearest == below ? below + 1 : below};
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

Outline to_box_pixels(const Outline& font_units, const Placement& placement, int pixels, int baseline_row) {
    const double baseline = baseline_row;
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

namespace {

// Straight edges: at least this long, and their ends at most this far
// apart across it, in pixels (a slanted stroke is no stem, however long).
constexpr double min_edge_length = 0.75;
constexpr double max_edge_drift = 0.25;
// Stems: sides at most this part of the box apart, running side by side
// along at least this part of the shorter one.
constexpr double max_stem_width = 1.0 / 6.0;
constexpr double min_stem_overlap = 1.0 / 3.0;

// A contour's control polygon (as control_polygon reads it) with whether
// each point lies on the curve.
struct Polygon {
    std::vector<Point> pts;
    std::vector<bool> on;
};

Polygon polygon_of(const Contour& c) {
    Polygon p;
    p.pts = control_polygon(c, &p.on);
    return p;
}

double coordinate(Point p, bool x) { return x ? p.x : p.y; }

// What TrueType's interpolation of untouched points does along one axis:
// each point that no fitted edge placed moves with the placed points
// before and after it in its contour, in proportion between them, else as
// the nearer one.  `reference` holds the coordinates before the placing,
// `placed` the placed ones where there are.
void interpolate(const std::vector<double>& reference, const std::vector<std::optional<double>>& placed,
                 std::vector<double>& result) {
    const size_t n = reference.size();
    result = reference;
    std::vector<size_t> touched;
    for (size_t i = 0; i < n; ++i)
        if (placed[i]) {
            result[i] = *placed[i];
            touched.push_back(i);
        }
    // The run of unplaced points after each placed point a, up to the next
    // placed point b (a itself when it is the only one).
    for (size_t t = 0; t < touched.size(); ++t) {
        const size_t a = touched[t], b = touched[(t + 1) % touched.size()];
        const double ra = reference[a], rb = reference[b], na = *placed[a], nb = *placed[b];
        const double lo_r = std::min(ra, rb), hi_r = std::max(ra, rb);
        const double lo_n = ra <= rb ? na : nb, hi_n = ra <= rb ? nb : na;
        for (size_t i = (a + 1) % n; i != b; i = (i + 1) % n) {
            const double r = reference[i];
            if (r <= lo_r)
                result[i] = r + (lo_n - lo_r);
            else if (r >= hi_r)
                result[i] = r + (hi_n - hi_r);
            else
                result[i] = lo_n + (r - lo_r) * (hi_n - lo_n) / (hi_r - lo_r);
        }
    }
}

}  // namespace

StemAnalysis find_stems(const Outline& box_pixels, int pixels) {
    StemAnalysis result;
    std::vector<Polygon> polygons;
    double area = 0;
    for (const Contour& c : box_pixels) {
        polygons.push_back(polygon_of(c));
        area += signed_area(polygons.back().pts);
    }
    // As move_corners reads the winding: ink lies on the side of
    // (-dy, dx) times this.
    const double side = area >= 0 ? 1.0 : -1.0;
    for (size_t k = 0; k < polygons.size(); ++k) {
        const Polygon& p = polygons[k];
        const size_t n = p.pts.size();
        if (n < 3) continue;
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i + 1) % n;
            if (!p.on[i] || !p.on[j]) continue;
            const Point a = p.pts[i], b = p.pts[j];
            const double dx = b.x - a.x, dy = b.y - a.y;
            StraightEdge e;
            e.contour = static_cast<int>(k);
            e.index = static_cast<int>(i);
            if (std::fabs(dy) >= min_edge_length && std::fabs(dx) <= max_edge_drift) {
                e.vertical = true;
                e.position = (a.x + b.x) / 2;
                e.from = std::min(a.y, b.y);
                e.to = std::max(a.y, b.y);
                e.ink_above = -dy * side > 0;
            } else if (std::fabs(dx) >= min_edge_length && std::fabs(dy) <= max_edge_drift) {
                e.vertical = false;
                e.position = (a.y + b.y) / 2;
                e.from = std::min(a.x, b.x);
                e.to = std::max(a.x, b.x);
                e.ink_above = dx * side > 0;
            } else {
                continue;
            }
            result.edges.push_back(e);
        }
    }
    const size_t m = result.edges.size();
    const double widest = max_stem_width * pixels;
    // nearest[e]: the edge facing e across ink nearest to it, or m.
    std::vector<size_t> nearest(m, m);
    for (size_t e = 0; e < m; ++e) {
        const StraightEdge& u = result.edges[e];
        double best = widest;
        for (size_t f = 0; f < m; ++f) {
            const StraightEdge& v = result.edges[f];
            if (v.vertical != u.vertical || v.ink_above == u.ink_above) continue;
            // The ink between: from the edge with ink above up to the other.
            const double d = u.ink_above ? v.position - u.position : u.position - v.position;
            if (!(d > 0) || d > best) continue;
            const double overlap = std::min(u.to, v.to) - std::max(u.from, v.from);
            const double shorter = std::min(u.to - u.from, v.to - v.from);
            if (overlap <= 0 || overlap < min_stem_overlap * shorter) continue;
            if (d < best || nearest[e] == m) {
                best = d;
                nearest[e] = f;
            }
        }
    }
    for (size_t e = 0; e < m; ++e) {
        const size_t f = nearest[e];
        if (f == m || nearest[f] != e || !result.edges[e].ink_above) continue;
        result.stems.push_back(Stem{static_cast<int>(e), static_cast<int>(f)});
    }
    return result;
}

namespace {

// The grid units that the driver, drawing a glyph box of `pixels` pixels,
// puts in pixel p (or the nearest pixel of the box), first and last; at
// least one, the grid's last for pixels beyond it.
std::pair<int, int> units_in_pixel(int p, int pixels) {
    p = std::clamp(p, 0, pixels - 1);
    // The driver puts unit g in pixel floor(g * pixels / 256).
    const int lo = std::clamp((p * grid_unit + pixels - 1) / pixels, 0, grid_unit - 1);
    const int hi = std::clamp(((p + 1) * grid_unit + pixels - 1) / pixels - 1, lo, grid_unit - 1);
    return {lo, hi};
}

}  // namespace

int grid_unit_in_pixel(int p, int pixels, double near) {
    const auto [lo, hi] = units_in_pixel(p, pixels);
    return std::clamp(static_cast<int>(std::floor(near + 0.5)), lo, hi);
}

namespace {

// Where FreeType's rasterizer has an edge at v (pixels of the box along
// one axis whose origin, the left edge or the baseline, lies at
// `origin`): scaled outlines hold 64ths of a pixel, rounded half away
// from the origin.
double sampled_position(double v, double origin) {
    double t = (v - origin) * 64;
    t = t >= 0 ? std::floor(t + 0.5) : -std::floor(-t + 0.5);
    return origin + t / 64;
}

// The pixels FreeType inks between edges at a < b: those whose centres
// lie between them, either edge included.
int first_sampled(double a) { return static_cast<int>(std::ceil(a - 0.5)); }
int last_sampled(double b) { return static_cast<int>(std::floor(b - 0.5)); }

// The first and last pixel FreeType inks across a stem whose sides lie at
// a < b (as sampled_position gives them): those whose centres lie
// between, or where there are none the one its dropout control gives,
// across x the last whose centre lies left of the right side, across y
// the first whose centre lies below the top side.
std::pair<int, int> sampled_stem(double a, double b, bool vertical) {
    const int first = first_sampled(a), last = last_sampled(b);
    if (last >= first) return {first, last};
    const int one = vertical ? last : first;
    return {one, one};
}

}  // namespace

Outline fit_to_grid(const Outline& box_pixels, int pixels, int baseline_row, Pull pull, StemWidths widths,
                    Pull edge_pull, const std::vector<int>& also) {
    return fit_to_grid(box_pixels, find_stems(box_pixels, pixels), pixels, baseline_row, pull, widths, edge_pull, also);
}

Outline fit_to_grid(const Outline& box_pixels, const StemAnalysis& analysis, int pixels, int baseline_row, Pull pull,
                    StemWidths widths, Pull edge_pull, const std::vector<int>& also) {
    const Outline pulled = pull_in(box_pixels, pull);
    const double s = grid_unit / static_cast<double>(pixels);
    const size_t contours = box_pixels.size();
    std::vector<std::vector<Point>> reference(contours);
    std::vector<std::vector<std::optional<double>>> placed_x(contours), placed_y(contours);
    for (size_t k = 0; k < contours; ++k) {
        reference[k] = polygon_of(pulled[k]).pts;
        // (The same points as the design's polygon, unless the pull made
        // a contour's last point meet its first.)
        const size_t n = polygon_of(box_pixels[k]).pts.size();
        if (reference[k].size() < n) reference[k].push_back(reference[k].front());
        for (Point& p : reference[k]) p = {p.x * s, p.y * s};
        placed_x[k].assign(reference[k].size(), std::nullopt);
        placed_y[k].assign(reference[k].size(), std::nullopt);
    }

    // Each straight edge that gets a pixel at the box's size, in the order
    // of their claims on the points they share (the first one wins): the
    // sides of stems, then the other edges.
    struct Claim {
        const StraightEdge* edge;
        int pixel;                         // at the box's size
        const StraightEdge* other_side;    // of its stem, if it is one's side
    };
    std::vector<Claim> claims;
    auto round_to_int = [](double v) { return static_cast<int>(std::floor(v + 0.5)); };
    std::vector<bool> in_stem(analysis.edges.size(), false);
    for (const Stem& stem : analysis.stems) {
        const StraightEdge& low = analysis.edges[static_cast<size_t>(stem.low)];
        const StraightEdge& high = analysis.edges[static_cast<size_t>(stem.high)];
        const double a = low.position, b = high.position;
        int first = 0, count = 1;
        if (widths == StemWidths::sampled) {
            // The pixels FreeType inks.
            const double origin = low.vertical ? 0.0 : baseline_row;
            const auto [f, l] = sampled_stem(sampled_position(a, origin), sampled_position(b, origin), low.vertical);
            first = f;
            count = l - f + 1;
        } else {
            count = std::max(1, round_to_int(b - a));
            first = round_to_int((a + b) / 2 - count / 2.0);
        }
        claims.push_back({&low, first, &high});
        claims.push_back({&high, first + count - 1, &low});
        in_stem[static_cast<size_t>(stem.low)] = in_stem[static_cast<size_t>(stem.high)] = true;
    }
    // The other straight edges where FreeType's sampling puts them: an
    // edge with the ink above it starts on the first pixel whose centre
    // lies beyond it, one with the ink below ends on the last.
    for (size_t e = 0; e < analysis.edges.size(); ++e) {
        if (in_stem[e]) continue;
        const StraightEdge& edge = analysis.edges[e];
        const double v = sampled_position(edge.position, edge.vertical ? 0.0 : baseline_row);
        claims.push_back({&edge, edge.ink_above ? first_sampled(v) : last_sampled(v), nullptr});
    }

    // The sizes the same program also serves.  An edge at v in the box's
    // pixels lies at v * ratio in theirs; across y FreeType's rendering
    // there has its baseline on a row boundary, which the comparison
    // meets by moving whole pixels, so its edges lie a fixed fraction of a
    // pixel (`y_shift`, one of two) off the driver's.  Of the two, the one
    // that leaves more edges a unit in their pixel at both sizes counts.
    struct Neighbour {
        int pixels;
        double ratio;
        double y_shift;
    };
    auto wanted = [&](const Claim& c, const Neighbour& nb) {
        const bool vertical = c.edge->vertical;
        const double shift = vertical ? 0.0 : nb.y_shift;
        const double origin = vertical ? 0.0 : baseline_row * nb.ratio + shift;
        auto at = [&](const StraightEdge& e) { return sampled_position(e.position * nb.ratio + shift, origin); };
        if (!c.other_side) return c.edge->ink_above ? first_sampled(at(*c.edge)) : last_sampled(at(*c.edge));
        const bool low = c.edge->ink_above;
        const auto [f, l] = low ? sampled_stem(at(*c.edge), at(*c.other_side), vertical)
                                : sampled_stem(at(*c.other_side), at(*c.edge), vertical);
        return low ? f : l;
    };
    auto reachable = [&](const Claim& c, const Neighbour& nb, int w) {
        const auto [lo, hi] = units_in_pixel(c.pixel, pixels);
        const auto [wlo, whi] = units_in_pixel(w, nb.pixels);
        return std::max(lo, wlo) <= std::min(hi, whi);
    };
    std::vector<Neighbour> neighbours;
    for (int p : also) {
        const double r = p / static_cast<double>(pixels), b = baseline_row * r;
        const double nearest = std::floor(b + 0.5) - b;
        const double other = nearest <= 0 ? nearest + 1 : nearest - 1;
        Neighbour best{p, r, nearest};
        int best_count = -1;
        for (double shift : {nearest, other}) {
            const Neighbour nb{p, r, shift};
            int count = 0;
            for (const Claim& c : claims)
                if (!c.edge->vertical && reachable(c, nb, wanted(c, nb))) ++count;
            if (count > best_count) {
                best_count = count;
                best = nb;
            }
        }
        neighbours.push_back(best);
    }

    // Places both ends of each claiming edge, unless placed already, on a
    // grid unit in its pixel: of those, the ones that put the edge in the
    // pixels FreeType gives it at the neighbouring sizes (the first size
    // counting most), and among them the one nearest to the edge pulled
    // in (so that at other sizes the outline stays as near the pulled one
    // as it can).
    for (const Claim& c : claims) {
        const StraightEdge& e = *c.edge;
        const size_t k = static_cast<size_t>(e.contour);
        auto& placed = e.vertical ? placed_x[k] : placed_y[k];
        const size_t n = placed.size();
        const size_t ends[] = {static_cast<size_t>(e.index), (static_cast<size_t>(e.index) + 1) % n};
        const double inwards = e.vertical ? edge_pull.x : edge_pull.y;
        const double near = (e.position + (e.ink_above ? inwards : -inwards)) * s;
        int g = grid_unit_in_pixel(c.pixel, pixels, near);
        if (!neighbours.empty()) {
            std::vector<int> targets;
            for (const Neighbour& nb : neighbours) targets.push_back(wanted(c, nb));
            const auto [lo, hi] = units_in_pixel(c.pixel, pixels);
            double best = -1;
            for (int u = lo; u <= hi; ++u) {
                double score = 0, weight = 1;
                for (size_t i = 0; i < neighbours.size(); ++i, weight *= 0.9)
                    if (u * neighbours[i].pixels / grid_unit == targets[i]) score += weight;
                // The distance, a few units at most, only breaks ties.
                score -= std::fabs(u - near) * 1e-3;
                if (score > best) {
                    best = score;
                    g = u;
                }
            }
        }
        for (size_t i : ends)
            if (!placed[i]) placed[i] = g;
    }
    std::vector<std::vector<Point>> fitted(contours);
    std::vector<double> ref, xs, ys;
    for (size_t k = 0; k < contours; ++k) {
        const std::vector<Point>& r = reference[k];
        ref.resize(r.size());
        for (size_t i = 0; i < r.size(); ++i) ref[i] = coordinate(r[i], true);
        interpolate(ref, placed_x[k], xs);
        for (size_t i = 0; i < r.size(); ++i) ref[i] = coordinate(r[i], false);
        interpolate(ref, placed_y[k], ys);
        fitted[k].resize(r.size());
        for (size_t i = 0; i < r.size(); ++i) fitted[k][i] = {xs[i], ys[i]};
    }
    return with_control_polygons(box_pixels, fitted);
}

}  // namespace qvzfont
