// Specimen sheets: glyph bitmaps laid out in a grid and written as a PNG.
//
// Each cell shows one glyph box at its rendered size: white above the
// baseline, a pale tint below it (the part glyph production puts below the
// baseline, a fifth of the box), the ink in black.  With a second bitmap
// for the cell the two are overlaid: ink of both in black, ink of the first
// only in red, of the second only in blue.
#pragma once

#include <string>
#include <vector>

#include "raster.h"

namespace qvzfont {

struct SheetCell {
    Bitmap glyph;
    bool has_reference = false;
    Bitmap reference;  // same size as glyph
};

struct SheetOptions {
    int columns = 16;
    int zoom = 1;     // each pixel drawn as zoom x zoom
    int padding = 3;  // pixels of the sheet between cell and grid line
};

// Throws std::runtime_error when the file cannot be written.
void write_sheet_png(const std::string& path, const std::vector<SheetCell>& cells, const SheetOptions& options);

}  // namespace qvzfont
