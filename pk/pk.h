// PK font generation: the PK file writer, the run-length packer and the
// glyph production loop that renders every recorded Chinese character.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// PK file writer.
void open_pk_file(int32_t number);
void close_pk_file();
void write_char_preamble(int32_t code, int32_t width, int32_t height, int32_t n, double size,
                         double font_size, int32_t dyn_f, int32_t black_first, int32_t hoff,
                         int32_t voff);
void make_directories(std::string& path);

// Packing.  Returns the raster length n; the raster is at the start of the
// work buffer.
int32_t pkbitimage(const unsigned char* bitmap, int32_t width, int32_t height);
// dyn_f chosen by the last pkbitimage (14: plain bitmap) and whether its
// first pixel was black.
int32_t pk_dyn_f();
int32_t pk_black_first();

// The glyph production loop.
void generate_pk_fonts();

// Back to the state at program start.
void reset_pk();

}  // namespace qv
