// The outline font driver.
//
// The face table maps a face index (0..53) to an outline font file and a
// size factor.  An outline font file holds glyph programs, either scrambled
// byte by byte (types 1 and 2) or coded through a decoding tree (type 3);
// a render decodes one glyph program and scan-converts its contours into a
// one-bit bitmap.  The file and render operations return integer result
// codes; only load_face_table and open_face_font end the run themselves.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace qv {

constexpr int face_table_size = 54;
constexpr size_t face_name_length = 12;

struct FaceEntry {
    std::string name;     // at most 12 characters; empty when not given
    int32_t scale = 10000;  // ten-thousandths, 5000..20000
};
extern std::array<FaceEntry, face_table_size> face_table;

// The offset index array: room for 3761 offsets, so a font file holds at
// most 3760 glyphs.  Allocated once by glyph production.
constexpr int offset_index_capacity = 3761;
extern std::unique_ptr<uint32_t[]> offset_index;

// Result codes of the file and render operations.
namespace fontdrv_result {
constexpr int32_t ok = 0;
constexpr int32_t io = 1;           // cannot open, position or read
constexpr int32_t bad_font = 4;     // not a usable outline font
constexpr int32_t no_font = 8;
constexpr int32_t bad_glyph = 16;
constexpr int32_t bad_size = 32;
constexpr int32_t crossings_full = 64;
constexpr int32_t glyph_overrun = 256;
constexpr int32_t bad_outline = 512;
constexpr int32_t odd_crossings = -1;
}  // namespace fontdrv_result

constexpr int line_face_table_missing = 1520;
constexpr int line_font_open_failed = 1587;

// The face table's file name in the font directory.
constexpr const char* face_table_file = "qvfonts.def";

// Reads "qvfonts.def" from the font directory into face_table; fatal when
// the file cannot be opened.
void load_face_table();
// Whether `face` has a face table entry (0..53).  open_face_font treats a
// face without one like an entry with an empty name.
bool face_has_entry(int face);
// Opens the outline font of `face` with the work buffer as crossing buffer
// and offset_index as offset array; fatal when the font cannot be opened.
void open_face_font(int face);
// The same in two steps, for a caller with work to finish before it
// fails: the result of opening the font, and the fatal error of a result
// other than 0.
int32_t try_open_face_font(int face);
[[noreturn]] void face_font_open_failed(int face, int32_t result);

// Opens an outline font file: 0, 1 (cannot be opened or read) or 4 (not a
// usable outline font, or more glyphs than the offset array holds).
// `offsets` needs room for offset_index_capacity entries.
int32_t fontdrv_open(const std::string& path, int32_t crossing_bytes, uint32_t* offsets);
int32_t fontdrv_close();
// Renders glyph `glyph` of the open font into `bitmap`, rows of
// (row_pixels + 7) / 8 bytes; flags bit 0 exchanges the axes.  Extents
// above 32767 pixels are refused with 32.
int32_t fontdrv_render(unsigned char* bitmap, int32_t glyph, int32_t x_extent, int32_t y_extent,
                       int32_t flags, unsigned char* crossings);

// The crossing buffer for renders of `rows` rows with the open font:
// `normal` (a buffer of work_buffer_size bytes; the work buffer when it is
// nullptr), or, when that would give a row fewer than
// min_crossing_words words, a buffer with that many words in every row.
// Records its size as the open font's crossing size; nullptr when the
// memory cannot be had.  The buffer lives until release_crossing_buffer.
constexpr size_t min_crossing_words = 256;
unsigned char* crossing_buffer_for(int32_t rows, unsigned char* normal = nullptr);
void release_crossing_buffer();

// Back to the state at program start (no font open, decoder at zero, empty
// face table).
void reset_fontdrv();

}  // namespace qv
