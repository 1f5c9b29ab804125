// Glyph programs: outlines as the driver's command bytes.
//
// An outline arrives as closed contours of lines, quadratic and cubic
// Bézier segments in grid coordinates: x grows to the right, y grows
// downward, both over [0, 256) for the em square.  The encoder converts
// quadratic segments exactly into cubic ones, rounds every point to the
// grid (clamping it into the em square), and writes
//   0 x y            the start of each contour (absolute point),
//   1 dx dy          a single line,
//   2 dx dy ... 0 0  a run of four or more lines,
//   3 d1 d2 d3       a cubic curve (both control points and the end);
//                    one that hardly bends is written as a line,
//   254              the end of each contour, and 255 the end of the glyph.
// A delta byte d moves a coordinate c to c + d, less the unit when that
// reaches the unit, so on a 256 grid every move, forwards or backwards, is
// the single byte (to - from) mod 256.  The edge back to a contour's start
// is left implicit: the driver closes every contour itself.
#pragma once

#include <functional>
#include <optional>

#include <cstdint>
#include <vector>

namespace qvzfont {

using Bytes = std::vector<uint8_t>;

// The coordinate unit of the fonts this compiler writes, on both axes.
constexpr int grid_unit = 256;

// Program commands.
constexpr uint8_t cmd_absolute = 0;
constexpr uint8_t cmd_relative = 1;
constexpr uint8_t cmd_run = 2;
constexpr uint8_t cmd_curve = 3;
constexpr uint8_t cmd_end_contour = 254;
constexpr uint8_t cmd_end_glyph = 255;

// Lines in a row from which a run (2 + 2n + 2 bytes) is shorter than as
// many single lines (3n bytes).
constexpr int min_run_length = 4;

struct Point {
    double x = 0;
    double y = 0;
};

enum class SegmentKind { line, quadratic, cubic };

// A segment from the end of the previous one (or the contour's start) to
// `to`; a quadratic uses c1 as its control point, a cubic c1 and c2.
struct Segment {
    SegmentKind kind = SegmentKind::line;
    Point c1, c2, to;
};

struct Contour {
    Point start;
    std::vector<Segment> segments;
};

using Outline = std::vector<Contour>;

// The cubic control points of the quadratic p0, q, p2: the same curve.
void quadratic_to_cubic(Point p0, Point q, Point p2, Point& c1, Point& c2);

// Whether one delta byte moves `from` to `to` with the given unit, and the
// byte that does it.  With a unit up to 256 every move is encodable.
bool delta_encodable(int from, int to, int unit);
uint8_t delta_byte(int from, int to, int unit);

// The outline with every edge moved `distance` grid units towards the
// inside (the side that the contours' overall winding puts the ink on).
// Each point of a contour, on the curve or a control point, moves along
// the bisector of the two edges of the control polygon that meet there, by
// the distance that keeps both edges `distance` away from where they were;
// at sharp corners the move is limited to twice the distance.  Negative
// distances move outwards.
Outline inset_outline(const Outline& outline, double distance);

// The outline with each point of its control polygons moved by what
// `corner_move` gives for the unit normals of the two edges that meet
// there (each pointing to the side the contours' overall winding puts the
// ink on); a point whose move is std::nullopt stays where it is, and so do
// the points of contours of fewer than three points.  The inset above and
// the fit to a pixel grid differ only in that move.
using CornerMove = std::function<std::optional<Point>(Point before, Point after)>;
Outline move_corners(const Outline& outline, const CornerMove& corner_move);

// A contour's points in order (start, then each segment's control points
// and end), without the end that repeats the start, and with on_curve, for
// each point whether it lies on the curve; and the signed area of such a
// polygon (positive when it turns from +x towards +y).
std::vector<Point> control_polygon(const Contour& c, std::vector<bool>* on_curve = nullptr);
double signed_area(const std::vector<Point>& pts);
// The outline with each contour's control polygon replaced by the points
// of the same place in `polygons`, read back in control_polygon's order.
Outline with_control_polygons(const Outline& outline, const std::vector<std::vector<Point>>& polygons);

// A grid point: the coordinate rounded to the nearest unit and clamped
// into 0..grid_unit-1.
struct GridPoint {
    int x = 0;
    int y = 0;
    bool operator==(const GridPoint&) const = default;
};
GridPoint to_grid(Point p);

// The program of an outline (at least the end of glyph).  Contours that
// collapse to a single grid point are left out.  A cubic whose control
// points both lie within `flatness` grid units of its chord is written as a
// line: the curve strays at most three quarters of that from the line, and
// a line costs the driver one point where a curve costs at least one and
// eight divisions per point.
Bytes encode_glyph(const Outline& outline, double flatness = 0);

// The program of a glyph that has no outline.
inline Bytes empty_glyph() { return Bytes{cmd_end_glyph}; }

}  // namespace qvzfont
