// BMF picture specials.
//
// "\special{BMF=file.bmf}" places a picture.  The writing pass replaces it
// by push, right4 -dx, down4 -dy, an em:graph or isoscale special naming a
// PCX or PNG file of the same stem with the picture's size in inches, and
// pop.  The size and resolution come from the BMF header, or failing that
// from the PCX header of the named picture.
#pragma once

#include <cstdint>

namespace qv {

constexpr int line_bmf_invalid = 657;
constexpr int line_picture_missing = 686;
constexpr int line_pcx_invalid = 696;

// Six values, each a signed 32-bit integer: resolutions in pixels per inch
// times 65536, size and offsets in pixels.
struct PictureGeometry {
    int32_t x_resolution;
    int32_t y_resolution;
    int32_t width;
    int32_t height;
    int32_t x_offset;
    int32_t y_offset;
};

// `text` is the special's text after "BMF=", NUL-terminated.  Called in the
// writing pass when `bmf_mode` is not 0.
void convert_bmf_special(const char* text);

}  // namespace qv
