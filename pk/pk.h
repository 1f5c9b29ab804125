// PK font generation: the PK file writer, the run-length packer and the
// glyph production loop that renders every recorded Chinese character.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fonts.h"

namespace qv {

// ---------------------------------------------------------------------------
// PK file writer
// ---------------------------------------------------------------------------

// PK opcodes and format numbers.
constexpr uint8_t pk_pre = 247;
constexpr uint8_t pk_id = 89;
constexpr uint8_t pk_post = 245;
constexpr uint8_t pk_no_op = 246;
// Design size of every temporary font: 10 points in units of 2^-20 point.
constexpr uint32_t pk_design_size = 0x00A00000;
// 65536 / 72.27: pixels per point times 2^16 for one dot per inch.
constexpr double pk_ppp_factor = 906.8216410682164;
// The longest packet (fixed fields plus raster) the short form can hold.
constexpr int32_t pk_short_packet_limit = 1023;
// Fixed bytes after the code field: short and extended short form.
constexpr int32_t pk_short_fixed = 8;
constexpr int32_t pk_extended_fixed = 13;
// Stream buffer of a PK file (the output slot's buffer).
constexpr size_t pk_stream_buffer = 30720;

constexpr int line_pk_create = 1289;
constexpr int line_pk_replaces_dvi = 1290;
constexpr int line_pk_write = 1296;
constexpr int line_pk_char_too_large = 1262;

// Creates PK file `number` (making the directory chain before the first
// one), makes it the current file and writes its preamble.
void open_pk_file(int32_t number);
// Writes the postamble of the current PK file and closes it; nothing if no
// file is open.
void close_pk_file();
// The tfm field of a character `size` points wide in a font used at
// `font_size` points: the width as a fraction of the font's size with 20
// fraction bits, truncated, its low 24 bits.
uint32_t pk_tfm_width(double size, double font_size);
// Writes one character preamble (short form when everything fits, else the
// extended short form) to the current PK file; the n raster bytes follow.
void write_char_preamble(int32_t code, int32_t width, int32_t height, int32_t n, double size,
                         double font_size, int32_t dyn_f, int32_t black_first, int32_t hoff,
                         int32_t voff);
// Creates every directory the path names before its last separator ("/" or
// "\\").  Afterwards the path holds its upper-cased, backslash-separated
// form, which is also what the "mkdir" lines show; the directories
// themselves are made with the path's own letter case.
void make_directories(std::string& path);

// ---------------------------------------------------------------------------
// Run-length packing
// ---------------------------------------------------------------------------

constexpr int pk_dyn_f_count = 14;  // packed forms: dyn_f 0..13
constexpr int32_t pk_plain_dyn_f = 14;
constexpr int32_t pk_initial_runs = 4096;
constexpr int32_t pk_run_growth = 256;
constexpr uint32_t pk_repeat_bit = 0x80000000u;

constexpr int line_pack_row_repeats = 1164;
constexpr int line_pack_runs_first = 1169;
constexpr int line_pack_runs_grow = 1089;
constexpr int line_pack_packed_full = 1013;
constexpr int line_pack_plain_full = 1117;
constexpr int line_pack_bad_size = 1158;

// Largest value a packed number of each length encodes, per dyn_f: lengths
// 1, 2, 3, 5, 7, 9, 11 and 13 nybbles; anything larger takes 15.
struct NybbleTable {
    uint32_t limit[pk_dyn_f_count][8];
};
constexpr NybbleTable make_nybble_table() {
    NybbleTable t{};
    for (int f = 0; f < pk_dyn_f_count; ++f) {
        uint32_t base = static_cast<uint32_t>((13 - f) * 16 + f);
        t.limit[f][0] = static_cast<uint32_t>(f);
        t.limit[f][1] = base;
        t.limit[f][2] = base + 240;
        t.limit[f][3] = base + 4080;
        t.limit[f][4] = base + 65520;
        t.limit[f][5] = base + 1048560;
        t.limit[f][6] = base + 16777200;
        t.limit[f][7] = base + 268435440;
    }
    return t;
}
inline constexpr NybbleTable nybble_table = make_nybble_table();
static_assert(nybble_table.limit[0][1] == 208 && nybble_table.limit[0][7] == 268435648);
static_assert(nybble_table.limit[13][1] == 13 && nybble_table.limit[13][2] == 253);
constexpr int nybble_lengths[8] = {1, 2, 3, 5, 7, 9, 11, 13};
// Nybbles that the packed number v (at least 1) needs with dyn_f f.
constexpr int packed_nybbles(uint32_t v, int f) {
    for (int k = 0; k < 8; ++k)
        if (v <= nybble_table.limit[f][k]) return nybble_lengths[k];
    return 15;
}

// packed_nybbles for the values below 256, which most runs are: one row of
// 16 bytes per value (14 used), so that add_run adds them without a search.
constexpr uint32_t small_run_limit = 256;
struct SmallNybbleTable {
    uint8_t count[small_run_limit][16];
};
constexpr SmallNybbleTable make_small_nybble_table() {
    SmallNybbleTable t{};
    for (uint32_t v = 1; v < small_run_limit; ++v)
        for (int f = 0; f < pk_dyn_f_count; ++f) t.count[v][f] = static_cast<uint8_t>(packed_nybbles(v, f));
    return t;
}
inline constexpr SmallNybbleTable small_nybble_table = make_small_nybble_table();

struct PackState {
    // Nybbles of the run lengths and repeat counts so far, per dyn_f (the
    // prefix nybble of each repeat count is counted in repeat_entries).
    int64_t cost[pk_dyn_f_count] = {};
    // The run list: run lengths, and repeat counts with the top bit set.
    std::vector<uint32_t> runs;
    int32_t run_capacity = 0;
    int32_t run_count = 0;
    int32_t repeat_entries = 0;
    int32_t dyn_f = 0;
    int32_t black_first = 0;
    // Packed output: next byte and start of the data in the work buffer.
    size_t out = 0;
    size_t out_start = 0;
    bool half_full = false;
    uint8_t high_nybble = 0;
    // One bit per row of the current glyph: set when the row repeats the
    // row above it.  Kept between glyphs, cleared for each.
    std::vector<uint8_t> row_repeats;
};
extern PackState pack_state;

// Packs a glyph bitmap (height rows of (width + 7) / 8 bytes, most
// significant bit first, 1 = black).  Returns the raster length n; the
// raster is at the start of the work buffer.  Sets pack_state.dyn_f (14 for
// a plain bitmap) and pack_state.black_first.
int32_t pkbitimage(const unsigned char* bitmap, int32_t width, int32_t height);
// dyn_f chosen by the last pkbitimage (14: plain bitmap) and whether its
// first pixel was black.
int32_t pk_dyn_f();
int32_t pk_black_first();

// The pieces of the packer, for tests.
void add_run(uint32_t entry);
void put_nybble(int v);
void put_packed_number(uint32_t v);
// Plain-bitmap output: position p (byte) and bit b (0 = most significant).
void put_black_run(unsigned char* buffer, size_t& p, int& b, int64_t count);
void skip_white_run(size_t& p, int& b, int64_t count);

// ---------------------------------------------------------------------------
// Glyph production
// ---------------------------------------------------------------------------

constexpr int line_offset_index_memory = 1608;
constexpr int line_no_face_warning = 1614;
constexpr int line_no_font_def = 1630;
constexpr int line_glyph_box_too_large = 1641;
constexpr int line_glyph_too_large = 1642;
constexpr int line_bitmap_memory = 1645;
constexpr int line_render_failed = 1662;
constexpr int line_no_glyph = 1666;
constexpr int line_glyph_write = 1670;

// The largest glyph box and glyph, in pixels along either axis: the
// renderer keeps crossing columns in 16 bits.
constexpr int64_t max_glyph_pixels = 32767;
// Planes with a face table entry; other planes are drawn with face 1.
constexpr int first_faceless_plane = 54;

// Size and placement of the glyphs of one Chinese font under one face.
struct GlyphGeometry {
    int32_t box_width = 0;   // D
    int32_t box_height = 0;  // V
    int32_t width = 0;
    int32_t height = 0;
    int32_t hoff = 0;
    int32_t voff = 0;
    double size = 0;  // points
};

// Pixels per DVI unit horizontally, and per 2^-20 point vertically, from
// the run settings.
double pixels_per_dvi_unit();
double pixels_per_sp20();
// The geometry of a font's glyphs at face scale `scale` (ten-thousandths).
// Fatal when the box or the glyph is too large for the renderer or the PK
// format.
GlyphGeometry glyph_geometry(const FontDefEntry& entry, int32_t scale, double px, double py);
// The face table entry that draws characters of a plane.
int face_of_plane(int plane);
// The glyph number of a character index within its face's font file.
int32_t glyph_number(int32_t index, int plane);

// Renders every recorded character into the PK files.
void generate_pk_fonts();
// Characters whose glyphs the last generate_pk_fonts found blank (their
// faces' fonts lack them; the ideographic space is blank by design), and
// one warning for each, with the page of first_page_of when a page search
// has run.
bool glyphs_missing();
void warn_missing_glyphs();

// Back to the state at program start (reset_pk_file: the writer alone).
void reset_pk();
void reset_pk_file();

}  // namespace qv
