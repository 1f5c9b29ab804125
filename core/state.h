// The process-wide records of a run.
//
// quorvane is one thread over a handful of records that every subsystem
// reads: the run settings from the command line, the interpreter state of
// the current pass, the shared work buffer and the two stream slots.  Each
// record has one instance and a reset that brings it back to its state at
// program start, so that tests can run many runs in one process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "streams.h"

namespace qv {

// Capacities of the program's name buffers: 260 characters with the
// terminator.
constexpr size_t name_capacity = 260;
constexpr size_t max_name_length = name_capacity - 1;
// The longest temporary font prefix.
constexpr size_t max_prefix_length = 5;

struct RunSettings {
    std::string input_name;
    std::string output_name;
    // PK file name pattern: the resolution goes where the "$" of the
    // variable stood, written in `pk_res_conversion` ('d', 'i', 'u', 'o',
    // 'x' or 'X'); the temporary font number follows, three digits
    // zero-filled, between `pk_path_middle` and ".pk".  `pk_path` holds the
    // same pattern as printf-style text, for display.
    std::string pk_path;
    std::string pk_path_head;
    char pk_res_conversion = 'd';
    std::string pk_path_middle;
    // The outline font directory, ending in a separator (set by the parse).
    std::string font_dir;
    // The prefix of the temporary font names ("tmp" by default); the names
    // are the prefix followed by the font number in three digits.
    std::string font_prefix = "tmp";
    double dpi_x = 0;
    double dpi_y = 0;
    int32_t magnification = 0;
    uint32_t dvi_num = 0;
    uint32_t dvi_den = 0;
    int32_t first_code = 0;
    int32_t last_code = 127;
    int32_t codes_per_font = 128;
    int32_t bmf_mode = 0;
    bool make_pk = true;
    // -t: Type 1 fonts beside the PK fonts, named by map line specials.
    bool make_type1 = false;
    bool quiet = false;
    bool yes_to_all = false;
    bool from_kalbent = false;
    int32_t max_char_index = 8177;
    int32_t level1_first_index = 1410;
    int32_t level2_first_index = 5170;
};

struct PassState {
    int32_t pass = 0;
    int32_t prev_bop_offset = -1;
    bool postamble_seen = false;
    int32_t current_face = -5;
    int32_t current_output_font = 0;
    int32_t current_input_font = 0;
    bool in_chinese_font = false;
    int32_t dummy_font = -1;
    // A face-control font has been defined: until then no font number,
    // -1 included, is the face-control font's.
    bool dummy_font_known = false;
    bool bmf_converted = false;
};

extern RunSettings run_settings;
extern PassState pass_state;

// The shared work buffer of 65520 bytes (preamble, page headers, specials,
// font names, copied parameters, the renderer's crossing lists, PK rasters).
constexpr size_t work_buffer_size = 65520;
extern std::unique_ptr<unsigned char[]> work_buffer;
// Allocates the work buffer if it is not there yet.
void allocate_work_buffer();

// Stream buffer sizes.  The output DVI takes a larger buffer than the
// input: fewer, larger writes cost the kernel less (bench/dvi/run.sh).
constexpr size_t dvi_stream_buffer = 30720;
constexpr size_t dvi_output_buffer = 131072;
constexpr size_t font_stream_buffer = 512;
// An outline font file is read through a larger stream buffer: glyph
// production reads its glyphs in the order of the file, and a buffer of
// 512 bytes made that a read call for every glyph or two (bench/pk/run.sh:
// 151 -> 131 ms for all 6763 hanzi at 600 dpi).  The glyph reader still
// takes at most font_stream_buffer bytes at a time from it.
constexpr size_t font_file_buffer = 16384;

// The input DVI, and the output slot (output DVI, later each PK file).
extern InputStream input_file;
extern OutputStream output_file;

// Closes both stream slots without reporting anything.
void close_streams();
// The fatal-error path: closes the input and abandons the output, whose
// file is incomplete, and the output DVI if its fonts were being made.
void abandon_streams();

void reset_run_settings();
void reset_pass_state();

// The name of temporary font `number`: the prefix followed by the number,
// at least three digits, zero-filled.
std::string temp_font_name(int32_t number);
// The path of a PK file for the given resolution and temporary font number.
std::string format_pk_path(int32_t resolution, int32_t number);

}  // namespace qv
