// The font driver's process-wide records and the steps of a render.
//
// fontdrv.h is what the rest of the program uses; this header shows the
// pieces under it (the open font, the glyph byte stream, the outline
// decoder, the raster primitives and the outline walk) so that the tests
// can drive each step on its own.  Every failure inside a render throws
// RenderFailure with the render's result code; fontdrv_render catches it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fontdrv.h"
#include "streams.h"

namespace qv {

// Thrown anywhere inside a render; `code` becomes fontdrv_render's result.
struct RenderFailure {
    int32_t code;
};
[[noreturn]] inline void render_fail(int32_t code) { throw RenderFailure{code}; }

// ---------------------------------------------------------------------------
// The open font.

// File layout.
constexpr uint8_t font_magic = 0xFD;
constexpr size_t font_header_bytes = 12;
constexpr uint64_t type2_records_start = 16;
constexpr size_t huff_block_bytes = 4;
constexpr size_t huff_node_bytes = 4;
constexpr int max_huff_nodes = 255;
// Longest path fontdrv_open keeps.
constexpr size_t max_font_path_length = 1023;
// Largest x or y extent a render accepts: every scaled coordinate then fits
// the 16-bit crossing columns, and x * x_extent (x at most 65535) stays
// inside a signed 32-bit product.
constexpr int32_t max_render_extent = 32767;

// One node of a type-3 decoding tree.  A next field of 0 ends the code at
// this node with the matching value.
struct HuffNode {
    uint8_t value0 = 0;
    uint8_t value1 = 0;
    uint8_t next0 = 0;
    uint8_t next1 = 0;
};
static_assert(sizeof(HuffNode) == 4, "the decoder reads a node as its four bytes");

// The first huff_lookup_bits bits of a code, looked up at once from the
// root of a type-3 tree: an entry with huff_leaf set says that a code of c
// bits (c in bits 8..11, at most huff_lookup_bits) ends there with the
// value in the low byte; 0 says that the code is longer, and the walk goes
// on bit by bit from the root.
constexpr int huff_lookup_bits = 12;
constexpr uint16_t huff_leaf = 0x8000;
using HuffTable = std::array<uint16_t, size_t{1} << huff_lookup_bits>;
static_assert(huff_lookup_bits <= 15, "a code length must fit bits 8..11 of an entry");

struct FontState {
    InputStream stream;
    bool open = false;
    int type = 0;
    int32_t glyph_count = 0;
    int32_t x_unit = 0;
    int32_t y_unit = 0;
    // ceil(2^64 / unit): x / unit is the high half of x times this for every
    // 32-bit x (unused for a unit of 1).
    uint64_t x_reciprocal = 0;
    uint64_t y_reciprocal = 0;
    int32_t record_length = 0;  // type 2
    uint32_t* offsets = nullptr;  // types 1 and 3: glyph_count + 1 entries
    // Node j is nodes[j], 1..255; nodes[0] is never visited.  Nodes beyond
    // the file's node count stay zero, so a next field that points past the
    // loaded tree lands on a node whose codes end at once with value 0.
    std::array<HuffNode, max_huff_nodes + 1> nodes{};
    int node_count = 0;
    HuffTable huff_table{};
    int32_t crossing_bytes = 0;
    std::string path;
};
extern FontState font_state;

// Fills font_state.huff_table from nodes 1..node_count.  Nodes beyond the
// node count read as zeros: their codes end at once with value 0.
void build_huff_table();

// The rule for the per-document font of face 0: the input DVI name with
// its extension replaced by (or, without one, extended with) ".pz".
std::string document_font_name(std::string_view input_name);
// The path open_face_font hands to fontdrv_open for `face`.  For face 0
// this tests whether the per-document font can be opened.
std::string face_font_path(int face);

// ---------------------------------------------------------------------------
// Glyph byte stream.

struct GlyphStream {
    int32_t budget = 0;
    int pos17 = 0;
    int pos19 = 0;
    // Type 3: the bits of the glyph's file bytes that are fetched but not
    // yet decoded, the next one in the most significant place.  Bytes are
    // fetched ahead only within the glyph's length; a byte's fetch counts
    // for the failure rules only once one of its bits is needed.
    uint64_t bits = 0;
    int bit_count = 0;
    bool file_ended = false;  // the file ended inside the glyph's bytes
};
extern GlyphStream glyph_stream;

// Locates glyph g (0 <= g < glyph_count) and positions the font stream at
// its first byte; fails with 1 when the stream cannot be positioned.
void start_glyph(int32_t glyph);
// Resets the decoding state for glyph g (descrambler positions, bit mask).
void reset_glyph_decoding(int32_t glyph);
// The next program byte of the glyph.
int next_glyph_byte();

// ---------------------------------------------------------------------------
// Outline decoder.

// Division by a curve's step count n as a multiplication by a reciprocal
// (see bezier_points).  The reciprocal ceil(2^36 / n) divides exactly
// every numerator below 2^25 in magnitude for n below 512; a render's
// curves stay far inside both bounds (control values at most 32767, at
// most 315 steps).  Other n fall back to bezier_point.
struct CurveDivider {
    int32_t n = 1;
    uint64_t reciprocal = uint64_t{1} << 36;
    CurveDivider() = default;
    explicit CurveDivider(int32_t steps);
};

struct OutlineDecoder {
    int32_t x = 0, y = 0;
    int32_t sx = 0, sy = 0;
    bool in_run = false;
    bool in_curve = false;
    int32_t steps = 0, step = 0;
    int32_t cx[4] = {0, 0, 0, 0};
    int32_t cy[4] = {0, 0, 0, 0};
    CurveDivider divider;
    int32_t col = 0, row = 0;
};
extern OutlineDecoder outline;

// The scale of the render in progress.
struct OutlineScale {
    int32_t x_extent = 0;
    int32_t y_extent = 0;
    bool transpose = false;
    // Device points are kept inside 0..max_col and 0..max_row.
    int32_t max_col = 0;
    int32_t max_row = 0;
};
extern OutlineScale outline_scale;

// Next outline event: 0 a point (outline.col, outline.row), 1 end of
// contour, -1 end of glyph.
int next_outline_point();
// The number of points a curve with largest second difference m is
// flattened into.
int32_t curve_steps(int32_t m);
int32_t bezier_point(const int32_t p[4], int32_t k, int32_t n);

constexpr int32_t max_fast_curve_steps = 511;
// The construction of bezier_point for both coordinates of a curve point
// at once, with the divisions done by `d`.
void bezier_points(const int32_t cx[4], const int32_t cy[4], int32_t k, const CurveDivider& d,
                   int32_t& x, int32_t& y);

// ---------------------------------------------------------------------------
// Raster.

struct RenderState {
    unsigned char* bitmap = nullptr;
    unsigned char* crossings = nullptr;
    bool transpose = false;
    int32_t row_pixels = 0;
    int32_t rows = 0;
    int32_t row_bytes = 0;
    uint32_t row_entries = 0;
};
extern RenderState render_state;

// Sets up render_state for a bitmap of row_pixels x rows and a crossing
// buffer of crossing_bytes bytes: clears the bitmap, checks the buffer
// (64 when it has fewer than 2 bytes per row) and empties every row's
// crossing list.  Used by fontdrv_render; tests call it to drive the
// primitives directly.
void prepare_raster(unsigned char* bitmap, int32_t row_pixels, int32_t rows,
                    unsigned char* crossings, int32_t crossing_bytes);

// The crossing buffer holds 16-bit words; they are moved through memcpy so
// that any buffer alignment is fine.
inline int16_t crossing_word(const unsigned char* buf, size_t index) {
    int16_t w;
    std::memcpy(&w, buf + index * 2, 2);
    return w;
}
inline void set_crossing_word(unsigned char* buf, size_t index, int16_t w) {
    std::memcpy(buf + index * 2, &w, 2);
}

void set_bit_run(int32_t row, int32_t first, int32_t count);
void add_crossing(int32_t row, int32_t column);
void trace_edge(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void walk_contours();
// Sorts every row's crossings and fills between pairs; -1 on an odd row.
void fill_rows();

}  // namespace qv
