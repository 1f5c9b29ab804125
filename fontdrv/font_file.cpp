// Opening and closing an outline font file.
//
// Every outline font starts with a 12-byte header: the magic bytes FD FD,
// the type (1, 2 or 3), a zero byte, the first and last glyph numbers and
// the x and y units, all little-endian.  Types 1 and 3 follow it with
// glyph_count + 1 absolute file offsets (glyph i runs from offsets[i] to
// offsets[i+1]); type 3 then holds a 4-byte block whose first byte is the
// node count and the nodes of its decoding tree.  Type 2 holds one record
// length; its glyphs are records of that length from byte 16 on.

#include <algorithm>

#include "fontdrv.h"
#include "glyph_outline.h"
#include "glyph_stream.h"
#include "open_font.h"
#include "outline_decoder.h"
#include "raster_primitives.h"
#include "state.h"
#include "text.h"

namespace qv {

FontState font_state;

namespace {

uint32_t le16(const unsigned char* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
uint32_t le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }

// Reads `count` little-endian 32-bit offsets; false on a short read.
bool read_offsets(InputStream& in, uint32_t* offsets, int32_t count) {
    unsigned char chunk[font_stream_buffer];
    constexpr int32_t per_chunk = static_cast<int32_t>(sizeof chunk / 4);
    for (int32_t done = 0; done < count;) {
        int32_t take = std::min(per_chunk, count - done);
        size_t bytes = static_cast<size_t>(take) * 4;
        if (in.read(chunk, bytes) != bytes) return false;
        for (int32_t i = 0; i < take; ++i) offsets[done + i] = le32(chunk + 4 * i);
        done += take;
    }
    return true;
}

uint64_t unit_reciprocal(int32_t unit) {
    return unit <= 1 ? 0 : UINT64_MAX / static_cast<uint64_t>(unit) + 1;
}

int32_t open_font_file() {
    FontState& f = font_state;
    if (!f.stream.open(native_path(f.path), font_file_buffer)) return fontdrv_result::io;

    unsigned char header[font_header_bytes];
    if (f.stream.read(header, sizeof header) != sizeof header) return fontdrv_result::io;
    if (header[0] != font_magic || header[1] != font_magic || header[3] != 0) return fontdrv_result::bad_font;
    if (header[2] < 1 || header[2] > 3) return fontdrv_result::bad_font;
    f.type = header[2];
    f.first_glyph = static_cast<int32_t>(le16(header + 4));
    f.glyph_count = static_cast<int32_t>(le16(header + 6)) - f.first_glyph + 1;
    if (f.glyph_count < 1) return fontdrv_result::bad_font;
    f.x_unit = static_cast<int32_t>(le16(header + 8));
    f.y_unit = static_cast<int32_t>(le16(header + 10));
    if (f.x_unit == 0 || f.y_unit == 0) return fontdrv_result::bad_font;
    f.x_reciprocal = unit_reciprocal(f.x_unit);
    f.y_reciprocal = unit_reciprocal(f.y_unit);
    // The offset array has room for offset_index_capacity offsets, one more
    // than the glyphs a font may hold.
    if (f.glyph_count > offset_index_capacity - 1) return fontdrv_result::bad_font;

    if (f.type == 2) {
        unsigned char length[2];
        if (f.stream.read(length, 2) != 2) return fontdrv_result::io;
        f.record_length = static_cast<int32_t>(le16(length));
        return fontdrv_result::ok;
    }

    if (!f.offsets) return fontdrv_result::bad_font;
    if (!read_offsets(f.stream, f.offsets, f.glyph_count + 1)) return fontdrv_result::io;
    if (f.type == 1) return fontdrv_result::ok;

    unsigned char block[huff_block_bytes];
    if (f.stream.read(block, sizeof block) != sizeof block) return fontdrv_result::io;
    int n = block[0];
    for (int j = 1; j <= n; ++j) {
        unsigned char node[huff_node_bytes];
        if (f.stream.read(node, sizeof node) != sizeof node) return fontdrv_result::io;
        f.nodes[j] = HuffNode{node[0], node[1], node[2], node[3]};
    }
    f.node_count = n;
    build_huff_table();
    return fontdrv_result::ok;
}

}  // namespace

// Walks every pattern of huff_lookup_bits bits from the root.
void build_huff_table() {
    FontState& f = font_state;
    int n = f.node_count;
    for (unsigned key = 0; key < f.huff_table.size(); ++key) {
        uint16_t entry = 0;
        int node = 1;
        for (int used = 1; used <= huff_lookup_bits; ++used) {
            const HuffNode h = node <= n ? f.nodes[node] : HuffNode{};
            int bit = (key >> (huff_lookup_bits - used)) & 1;
            int next = bit ? h.next1 : h.next0;
            if (next == 0) {
                entry = static_cast<uint16_t>(huff_leaf | (used << 8) | (bit ? h.value1 : h.value0));
                break;
            }
            node = next;
        }
        f.huff_table[key] = entry;
    }
}

int32_t fontdrv_open(const std::string& path, int32_t crossing_bytes, uint32_t* offsets) {
    FontState& f = font_state;
    fontdrv_close();
    f.crossing_bytes = crossing_bytes;
    f.offsets = offsets;
    f.path = path.substr(0, max_font_path_length);
    f.type = 0;
    f.first_glyph = f.glyph_count = f.x_unit = f.y_unit = f.record_length = 0;
    f.nodes = {};
    f.node_count = 0;
    int32_t result = open_font_file();
    if (result == fontdrv_result::ok) {
        f.open = true;
    } else {
        f.stream.close();
        f.open = false;
    }
    return result;
}

int32_t fontdrv_close() {
    FontState& f = font_state;
    if (!f.open && !f.stream.is_open()) return 0;
    f.stream.close();
    f.open = false;
    return 0;
}

void reset_fontdrv() {
    fontdrv_close();
    FontState& f = font_state;
    f.type = 0;
    f.first_glyph = f.glyph_count = f.x_unit = f.y_unit = f.record_length = 0;
    f.offsets = nullptr;
    f.nodes = {};
    f.node_count = 0;
    f.crossing_bytes = 0;
    f.path.clear();
    glyph_stream = GlyphStream{};
    outline = OutlineDecoder{};
    outline_scale = OutlineScale{};
    render_state = RenderState{};
    release_crossing_buffer();
    reset_glyph_outline();
    for (FaceEntry& e : face_table) e = FaceEntry{};
    offset_index.reset();
}

}  // namespace qv
