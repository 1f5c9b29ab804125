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
// The decoder runs ahead of the walk a chunk of events at a time, each in
// its own tight loop over local copies of its records; the walk is a
// machine over the events, so that it can stop at the end of a chunk and
// go on with the next.  A failure still ends the render where it would if
// every event were taken as it is made (see walk_with).

#include "fontdrv.h"
#include "internals.h"

namespace qv {

namespace {

struct Point {
    int32_t col;
    int32_t row;
    bool operator==(const Point&) const = default;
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
            if (prev_col < v.col) left = v.col - ((v.col - prev_col) / abs32(in_dy) + 1) / 2;
            int32_t right = v.col;
            if (n.col > v.col) right = v.col + ((n.col - v.col) / abs32(dy) + 1) / 2;
            raster.set_run(v.row, left, right - left + 1);
        }
        raster.edge(v.col, v.row, n.col, n.row);
        prev_col = v.col;
        in_dy = dy;
    }

    static int32_t abs32(int32_t v) { return v < 0 ? -v : v; }
};

// The walk as a machine over outline events, so that it can take the
// events a chunk at a time.
struct ContourMachine {
    Raster raster;
    enum Stage { start, first, along, finished } stage = start;
    Point s{}, p1{}, v{};
    ContourWalk w{raster};
    int failed_at = 0;  // the event whose handling failed

    // Handles events[0..n): returns when they are used up or the glyph has
    // ended (stage finished).
    [[gnu::noinline]] void run(const OutlineEvents& events, int n) {
        // On a local copy, which the stores into the bitmap cannot alias.
        ContourMachine m = *this;
        try {
            m.handle(events, n);
        } catch (const RenderFailure&) {
            *this = m;
            throw;
        }
        *this = m;
    }

    [[gnu::always_inline]] void handle(const OutlineEvents& events, int n) {
        int i = 0;
        try {
            for (; i < n; ++i) {
                const int32_t col = events.col[i];
                const Point pt{col, events.row[i]};
                switch (stage) {
                case start:
                    if (col == OutlineEvents::end_of_glyph) {
                        stage = finished;
                        return;
                    }
                    if (col == OutlineEvents::end_of_contour) break;  // an empty contour
                    s = pt;
                    stage = first;
                    break;
                case first:
                    // The first point that differs from the start.
                    if (col == OutlineEvents::end_of_glyph) render_fail(fontdrv_result::bad_outline);
                    if (col == OutlineEvents::end_of_contour) {
                        raster.set_run(s.row, s.col, 1);
                        stage = start;
                        break;
                    }
                    if (pt == s) break;
                    p1 = pt;
                    w = ContourWalk{raster};
                    w.in_dy = p1.row - s.row;
                    w.prev_col = s.col;
                    w.run_lo = w.run_hi = p1.col;
                    v = p1;
                    stage = along;
                    break;
                case along: {
                    Point n = pt;
                    bool closing = false;
                    if (col < 0) {
                        if (col == OutlineEvents::end_of_glyph) render_fail(fontdrv_result::bad_outline);
                        n = s;
                        closing = true;
                    } else if (pt == v) {
                        break;
                    }
                    // One vertex, or at the close two: into the start,
                    // then the start towards P1.
                    for (int pass = closing ? 2 : 1;;) {
                        w.vertex(v, n);
                        v = n;
                        if (--pass == 0) break;
                        n = p1;
                    }
                    if (closing) {
                        if (p1.row == s.row) {
                            int32_t lo = w.run_lo < p1.col ? w.run_lo : p1.col;
                            int32_t hi = w.run_hi > p1.col ? w.run_hi : p1.col;
                            raster.set_run(s.row, lo, hi - lo + 1);
                        }
                        stage = start;
                    }
                    break;
                }
                case finished:
                    return;
                }
            }
        } catch (const RenderFailure&) {
            failed_at = i;
            throw;
        }
    }
};

// The decoder runs ahead of the walk a chunk of events at a time, each on
// its own local copy.  Failures keep their order: a walk that fails at an
// event wins over a decoder failure after it, and leaves the decoder's
// current point as it was at that event.  The decoder is stored back
// however the render ends, since the current point carries over to the
// next glyph.
template <bool coded>
void walk_with() {
    PointDecoder<coded> d;
    d.load();
    ContourMachine m{Raster::current()};
    OutlineEvents events;
    while (m.stage != ContourMachine::finished) {
        RenderFailure failure{0};
        const int n = d.decode_events(events, failure);
        try {
            m.run(events, n);
        } catch (const RenderFailure&) {
            const int j = m.failed_at;
            d.o.x = events.x[j];
            d.o.y = events.y[j];
            d.o.sx = events.sx[j];
            d.o.sy = events.sy[j];
            if (events.col[j] >= 0) {
                d.o.col = events.col[j];
                d.o.row = events.row[j];
            }
            d.store();
            throw;
        }
        if (failure.code != 0) {
            d.store();
            throw failure;
        }
    }
    d.store();
}

}  // namespace

void walk_contours() {
    if (font_state.type == 3)
        walk_with<true>();
    else
        walk_with<false>();
}

}  // namespace qv
