// Outlines fitted to the pixel grid of one known size.
//
// The font driver truncates every point to the pixel it falls in and inks
// every pixel the outline passes through, while FreeType inks the pixels
// whose centres lie inside the outline.  So the driver draws a stem whose
// edges lie at a and b over the pixels floor(a) to floor(b), a pixel more
// than FreeType's round(a) to round(b) - 1; with both edges pulled in by
// half a pixel the two agree exactly, on every phase of the grid (but
// within half a unit of the file's 256 of a pixel centre).  A
// slanted edge passes through more pixels per row than a straight one and
// is pulled in further, by half a pixel times |nx| + |ny| of its unit
// normal (0.71 pixels at 45 degrees).  What the driver still adds (tips
// widened, strokes thinner than a pixel inked whole) differs from glyph to
// glyph, so the compiler renders each glyph with a few pulls around that
// one and keeps the one that agrees best with FreeType's sampling.
//
// The pull alone leaves each edge where the rounding to the file's grid
// and FreeType's own rounding to 64ths of a pixel happen to put it, and a
// stroke thinner than a pixel pulled inside out.  So the compiler also
// fits the stems: the two sides of each horizontal and vertical stroke go
// on grid units inside the pixels where FreeType's sampling starts and
// ends the stroke (or where its width rounded to whole pixels, centred on
// the design's, puts it), the other straight edges where the sampling
// puts them, and every other point moves with the fitted edges around it,
// as TrueType's interpolation of untouched points does.  Within its pixel
// an edge goes as near to where the pull alone would put it as the grid
// allows, so that the sizes around the fitted one keep what the pull
// gives them.
#pragma once

#include "glyph_program.h"
#include "source_font.h"

#include <array>
#include <vector>

namespace qvzfont {

// The pull on a straight edge, in pixels at the fitted size.
constexpr double default_fit_inset = 0.5;

// Sizes the same files serve besides the one they are fitted to, as
// multiples of it: footnotes and headings.
constexpr double neighbour_sizes[] = {0.8, 1.44};

// The size of a glyph box `factor` times one of `pixels`, rounded.
int neighbour_pixels(int pixels, double factor);

// The two row boundaries of the glyph box around where the placement puts
// the baseline (em - descent below the top), the nearer one first: a
// fitted outline's baseline lies on one of them, so that the outline
// meets the grid in the same phase as FreeType's rendering, whose baseline
// is a pixel boundary too.  Which one serves a face better differs from
// face to face, above all at the neighbouring sizes, where every edge
// across lies in the phase of the grid that the baseline does (and the
// driver and FreeType agree best in phase 0); the build measures it.
std::array<int, 2> baseline_rows(const Placement& placement, int pixels);

// How far edges move in, in pixels: `x` on edges that run up and down
// (their normal along x), `y` on edges that run across.
struct Pull {
    double x = default_fit_inset;
    double y = default_fit_inset;
};

// The outline with every edge moved towards the inside by pull.x |nx| +
// pull.y |ny| of its unit normal; each point of a contour (on the curve or
// a control point) goes where the moved edges of the control polygon that
// meet there cross, at most twice the larger distance away.
Outline pull_in(const Outline& outline, Pull pull);

// An outline in font units (y up) in pixels of a glyph box of `pixels`
// rows (x right from the left edge, y down from the top), its baseline on
// the boundary above row `baseline_row`.
Outline to_box_pixels(const Outline& font_units, const Placement& placement, int pixels, int baseline_row);

// An outline in pixels of the glyph box, pulled in, in the box's grid
// space.
Outline box_to_grid(const Outline& box_pixels, int pixels, Pull pull);

// How the two edges of a stem find their pixels.
enum class StemWidths {
    // Each edge on the pixel FreeType's centre sampling starts or ends the
    // stem on, so the stem covers the pixels whose centres it covers (and a
    // stem that covers none the one pixel FreeType's dropout control
    // gives it).
    sampled,
    // The stem's width rounded to whole pixels and centred where the
    // design centres it, the same for every stem of that width and phase.
    rounded,
};

// A straight edge of a control polygon that runs up and down (`vertical`,
// its position an x) or across (its position a y), nearly: edge `index`
// runs from point `index` to the next point of contour `contour`.
struct StraightEdge {
    int contour = 0;
    int index = 0;
    bool vertical = false;
    double position = 0;   // the mean of its ends' coordinates across it
    double from = 0, to = 0;  // its extent along itself, from <= to
    bool ink_above = false;   // the ink lies at larger positions
};

// A stroke's two sides: edges of opposite ink sides facing each other.
struct Stem {
    int low = 0, high = 0;  // indices into the edges, low.position < high.position
};

struct StemAnalysis {
    std::vector<StraightEdge> edges;
    std::vector<Stem> stems;
};

// The straight edges of an outline in pixels of a glyph box of `pixels`
// rows (at least three quarters of a pixel long, their ends at most a
// quarter of a pixel apart across it), and the stems among them: each
// edge paired with the nearest edge that faces it across ink, no further
// than a sixth of the box, along at least a third of the shorter one, when
// that edge's nearest is this one.
StemAnalysis find_stems(const Outline& box_pixels, int pixels);

// Of the grid units that the driver, drawing a glyph box of `pixels`
// pixels from a 256-unit grid, puts in pixel p, the one nearest to `near`
// (in grid units).
int grid_unit_in_pixel(int p, int pixels, double near);

// An outline in pixels of the glyph box, its baseline on the boundary
// above row `baseline_row`, fitted to its grid, in the box's grid space.
// The edges of every stem go on the grid units that make the driver,
// which inks from the pixel of the first edge to the pixel of the second,
// draw the stem's pixels as `widths` says: never fewer than one, since the
// driver inks a pixel wherever an outline passes.  Other
// straight edges go where FreeType's sampling (which inks the pixels whose
// centres lie inside, on 64ths of a pixel) starts or ends them.  Every
// other point is pulled in as by `pull` and then moved along with the
// fitted edges around it in its contour: between two of them in
// proportion, beyond them as the nearer one moved.
//
// A pixel at the box's size holds a few grid units, and which of them an
// edge takes decides its pixel at every other size.  By default it is the
// one nearest to the edge pulled in by `edge_pull`.  With sizes in `also`
// (pixel sizes of the same glyph box, the most important first) it is
// one that also puts the edge where FreeType's sampling puts it at those
// sizes, as far as one does, then the nearest such.
Outline fit_to_grid(const Outline& box_pixels, int pixels, int baseline_row, Pull pull, StemWidths widths,
                    Pull edge_pull, const std::vector<int>& also = {});
// The same with the outline's stems found already (by find_stems at the
// same size), for an outline fitted in many ways.
Outline fit_to_grid(const Outline& box_pixels, const StemAnalysis& analysis, int pixels, int baseline_row, Pull pull,
                    StemWidths widths, Pull edge_pull, const std::vector<int>& also = {});

}  // namespace qvzfont
