// Type 1 fonts of the temporary fonts (option -t): one PFB file per
// temporary font beside its TFM file, from the same outline programs and
// with the same geometry as its PK glyphs, the map lines that name them at
// the head of the first page, and a map file for dvips.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

constexpr int line_type1_create = 1300;
constexpr int line_type1_write = 1301;
constexpr int line_type1_map = 1302;
constexpr int line_type1_damaged = 1303;
constexpr int line_type1_replaces_dvi = 1304;

// "pdf:mapline tmp000 tmp000 <tmp000.pfb" for temporary font `number`.
std::string type1_map_line(int32_t number);
// The PFB file of temporary font `number` and the run's map file, in the
// folder of the TFM files.
std::string format_type1_path(int32_t number);
std::string type1_map_path();

// The glyph name of a character index: uniXXXX (uXXXXX) after its Unicode
// value, uniFFFD (the replacement character) where it has none.
std::string type1_glyph_name(int32_t index);

// The folder of the plain (unfitted) outline fonts for a font folder: the
// folder above it when it is a fitted set dpi<N> and that folder has a
// face table of its own, else the folder itself.  Ends in a separator.
std::string plain_font_dir(const std::string& font_dir);

// Writes the map line specials of every temporary font (writing pass, at
// the head of the first page).
void write_type1_map_specials();

// Writes the Type 1 fonts and the map file; returns how many fonts.
int32_t generate_type1_fonts();

}  // namespace qv
