// The open font: the one outline font file the driver has open, and what
// fontdrv_open read from its header (type, glyph count, units and their
// reciprocals, the offsets or record length that locate a glyph, and for
// type 3 the decoding tree with its lookup table), in the process-wide
// record font_state.  Also the choice of a face's file, and RenderFailure,
// the one way out of every piece of a render below: each failure inside
// a render throws it with the render's result code, and fontdrv_render
// catches it.
//
// The pieces of a render have a header each, so that the tests can drive
// every step on its own: glyph_stream.h (a glyph's bytes),
// outline_decoder.h (its points), raster_primitives.h (pixels, crossings,
// fill) and walk.h (the contours through the raster).  fontdrv.h is what
// the rest of the program uses.
#pragma once

#include <array>
#include <cstdint>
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
    // The header's first glyph number: 0 or an index of GB 2312's places,
    // or, in a file of an extension face, 10000 x extension + index.
    int32_t first_glyph = 0;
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

}  // namespace qv
