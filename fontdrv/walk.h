// The outline walk: every contour of the glyph, point by point from the
// outline decoder, traced through the raster primitives; each sloped edge
// is drawn and leaves a crossing on every row strictly between its ends,
// turning points are widened and horizontal stretches painted, so that
// every row holds an even number of crossings for the fill.
#pragma once

namespace qv {

// Walks every contour of the glyph at the decoder's position into
// render_state's buffers.  Fails (RenderFailure) like the pieces it runs.
void walk_contours();

}  // namespace qv
