// TFM files for the temporary fonts.
//
// A PK file is enough for drivers that draw bitmaps (dvips, dvipng, xdvi),
// but others (dvipdfmx above all) take every font's character widths from
// its TFM file and stop when there is none.  Each PK file therefore gets a
// TFM file of the same name with the same widths, the checksum 0 and the
// design size of the temporary font definitions, so that the DVI file stays
// as it is and no reader sees a mismatch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

constexpr int line_tfm_create = 1297;
constexpr int line_tfm_write = 1298;
constexpr int line_tfm_replaces_dvi = 1299;

// One character: its code and its width, height and depth as fix_words
// (signed, 20 fraction bits) in units of the design size.
struct TfmChar {
    int32_t code = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
};

struct TfmFont {
    uint32_t checksum = 0;
    uint32_t design_size = 0;  // points, 20 fraction bits
    std::vector<TfmChar> chars;  // codes 0 to 255, each once
};

// The TFM format limits a font to this many different widths, heights and
// depths (each table's entry 0 is the zero that nothing uses).
constexpr size_t tfm_max_widths = 255;
constexpr size_t tfm_max_heights = 15;
constexpr size_t tfm_max_depths = 15;

// The bytes of the font's TFM file.  When a font has more different values
// than a table can hold, neighbouring values are merged into the larger one
// until they fit (a width is kept exactly unless more than 255 different
// widths share one font).
std::vector<uint8_t> tfm_bytes(const TfmFont& font);

// Writes the TFM file; fatal when it cannot be created or written.
void write_tfm_file(const std::string& path, const TfmFont& font);

// Where the TFM file of temporary font `number` goes: the folder that holds
// the PK files' resolution folder, which is the text of the PK pattern
// before its resolution up to the last separator ("pk/dpi$d" gives
// "pk/tmp000.tfm"; "dpi$d" gives "tmp000.tfm", in the current folder).
std::string format_tfm_path(int32_t number);

}  // namespace qv
