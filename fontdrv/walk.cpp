// The outline walk.
//
// Each contour is taken as a closed polygon through its device points
// (repeated points dropped).  Every vertex is handled by how the contour
// passes its row:
//   - on a horizontal stretch the columns are gathered and the stretch is
//     painted when the contour leaves the row;
//   - a vertex the contour passes through (in and out edges going the same
//     way) is one crossing;
//   - a turning point (top or bottom tip) is no crossing, but its row is
//     painted a little wider, along the incoming edge to the left and the
//     outgoing edge to the right, so sharp tips survive at small sizes;
//   - the end of a stretch counts one crossing for each neighbouring edge
//     that lies above it.
// Each sloped edge is traced once, from the vertex it leaves, and gives a
// crossing on each row strictly between its ends.  So every closed contour
// leaves an even number of crossings on every row, and the fill pairs them
// up.  The contour's first vertex is handled last, once its incoming
// (closing) edge is known, and a stretch that runs through the start is
// painted at the end.
//
// The walk takes the decoder's points as they are made, both running on
// local copies of their records (see walk_with).

#include "fontdrv.h"
#include "open_font.h"
#include "outline_decoder.h"
#include "raster_primitives.h"
#include "walk.h"

namespace qv {

namespace {

struct Point {
    int32_t col;
    int32_t row;
    // Both coordinates in one test: whether the columns agree alone is
    // anyone's guess (every vertical edge), so two tests would cost a
    // mispredicted branch where one costs none.
    bool operator==(const Point& o) const { return ((col ^ o.col) | (row ^ o.row)) == 0; }
};

struct ContourWalk {
    Raster raster;
    int32_t prev_col = 0;
    int32_t in_dy = 0;
    int32_t run_lo = 0;
    int32_t run_hi = 0;

    // Processes vertex v with the contour going on to n.
    [[gnu::always_inline]] void vertex(Point v, Point n) {
        int32_t dy = n.row - v.row;
        if (in_dy == 0) {
            // v lies on a horizontal stretch.
            if (v.col < run_lo) run_lo = v.col;
            if (v.col > run_hi) run_hi = v.col;
            prev_col = v.col;
            if (dy == 0) return;  // the stretch goes on
            raster.set_run(v.row, run_lo, run_hi - run_lo + 1);
            if (dy < 0) raster.crossing(v.row, v.col);
        } else if (dy == 0) {
            // A horizontal stretch begins at v.
            if (in_dy > 0) raster.crossing(v.row, v.col);
            run_lo = run_hi = v.col;
            prev_col = v.col;
            in_dy = 0;
            return;
        } else if ((in_dy > 0) == (dy > 0)) {
            // The contour passes through v's row.
            raster.crossing(v.row, v.col);
        } else {
            // v is a tip: widen it by half a row's step of each edge.  (Its
            // pixels go before the edge's; both only set bits.)
            int32_t left = v.col;
            if (prev_col < v.col) left = v.col - (quotient(v.col - prev_col, abs32(in_dy)) + 1) / 2;
            int32_t right = v.col;
            if (n.col > v.col) right = v.col + (quotient(n.col - v.col, abs32(dy)) + 1) / 2;
            raster.set_run(v.row, left, right - left + 1);
        }
        raster.edge(v.col, v.row, n.col, n.row);
        prev_col = v.col;
        in_dy = dy;
    }

    static int32_t abs32(int32_t v) { return v < 0 ? -v : v; }
    // x / d for a column distance x (below 2^16) and d >= 1, through the
    // edges' reciprocals where they reach.
    static int32_t quotient(int32_t x, int32_t d) {
        if (d < raster_detail::edge_reciprocal_limit)
            return static_cast<int32_t>((static_cast<uint64_t>(x) * raster_detail::edge_reciprocals[static_cast<size_t>(d)]) >> 32);
        return x / d;
    }
};

// The walk over local copies of the decoder and the raster, which are
// never handed out by address, so they stay in registers.  The decoder is
// stored back however the walk ends, since the current point carries over
// to the next glyph.
// `parity` is render_state.parity_rows, fixed for the walk so that every
// crossing goes straight to its own kind of record.
template <bool coded, bool parity>
void walk_with() {
    Raster current = Raster::current();
    current.parity = parity;
    const Raster raster = current;
    PointDecoder<coded> d;
    d.load();
    auto current_point = [&d] { return Point{d.o.col, d.o.row}; };
    try {
        for (;;) {
            int event = d.next();
            if (event == -1) break;
            if (event == 1) continue;  // an empty contour
            Point s = current_point();

            // The first point that differs from the start.
            Point p1{};
            bool single = false;
            for (;;) {
                event = d.next();
                if (event == -1) render_fail(fontdrv_result::bad_outline);
                if (event == 1) {
                    single = true;
                    break;
                }
                p1 = current_point();
                if (!(p1 == s)) break;
            }
            if (single) {
                raster.set_run(s.row, s.col, 1);
                continue;
            }

            ContourWalk w{raster};
            w.in_dy = p1.row - s.row;
            w.prev_col = s.col;
            w.run_lo = w.run_hi = p1.col;
            Point v = p1;
            // closing: 0 while the contour's points come, then 1 for the
            // closing edge into the start and 2 for the start itself.
            int closing = 0;
            for (;;) {
                Point n;
                if (closing == 0) {
                    event = d.next();
                    if (event == 0) {
                        n = current_point();
                        if (n == v) continue;
                    } else {
                        if (event == -1) render_fail(fontdrv_result::bad_outline);
                        // End of contour: the closing edge into the start,
                        // then the start.
                        closing = 1;
                        n = s;
                    }
                } else {
                    closing = 2;
                    n = p1;
                }
                w.vertex(v, n);
                v = n;
                if (closing == 2) break;
            }
            if (p1.row == s.row) {
                int32_t lo = w.run_lo < p1.col ? w.run_lo : p1.col;
                int32_t hi = w.run_hi > p1.col ? w.run_hi : p1.col;
                raster.set_run(s.row, lo, hi - lo + 1);
            }
        }
    } catch (const RenderFailure&) {
        d.store();
        throw;
    }
    d.store();
}

}  // namespace

void walk_contours() {
    const bool parity = render_state.parity_rows;
    if (font_state.type == 3) {
        if (parity)
            walk_with<true, true>();
        else
            walk_with<true, false>();
    } else if (parity) {
        walk_with<false, true>();
    } else {
        walk_with<false, false>();
    }
}

}  // namespace qv
