// BMF picture specials.
//
// "\special{BMF=file.bmf}" places a picture.  The writing pass replaces it
// by push, right4 -dx, down4 -dy, an em:graph or isoscale special naming a
// PCX or PNG file of the same stem with the picture's size in inches, and
// pop.  The size and resolution come from the BMF header, or failing that
// from the PCX header of the named picture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

constexpr int line_bmf_invalid = 657;
constexpr int line_picture_missing = 686;
constexpr int line_pcx_invalid = 696;

// The longest BMF name kept from the special; longer names are cut.
constexpr size_t max_bmf_name_length = 255;
// Buffer of the streams that read the picture headers (only their first
// bytes are read).
constexpr size_t picture_stream_buffer = 512;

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

// What a conversion writes for a geometry: the moves in DVI units and the
// picture's size in inches.
struct PictureMoves {
    int32_t dx;
    int32_t dy;
    float width_in;
    float height_in;
};

// `text` is the special's text after "BMF=", NUL-terminated.  Called in the
// writing pass when `bmf_mode` is not 0.
void convert_bmf_special(const char* text);

// The steps of a conversion, for tests.
//
// The BMF name: leading white space skipped, at most 255 bytes, lower case,
// "/" for every "\".
std::string bmf_file_name(const char* text);
// The picture name: the BMF name with the extension of the current
// `bmf_mode` ("pcx" or "png") in place of its own, or appended.
std::string picture_file_name(const std::string& bmf_name);
// The moves and sizes for a geometry with the run's DVI unit; nothing when
// the moves do not fit 32 bits (or the DVI unit is unusable).
std::optional<PictureMoves> picture_moves(const PictureGeometry& g);

}  // namespace qv
