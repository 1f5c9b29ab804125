// The PK file writer: directory chain, file names, preamble, character
// preambles and postamble.
//
// All temporary fonts are defined at one size, chosen so that a DVI driver
// asks for them at 888 dpi; so every PK file of a run lies in the directory
// for resolution 888 and has the same preamble.  A character packet is a
// preamble in the short form when its numbers fit in single bytes (and the
// packet in 1023 bytes), else in the extended short form with 16-bit
// fields; the raster that follows it is the caller's.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "console.h"
#include "fatal.h"
#include "inventory.h"
#include "output_guard.h"
#include "pk.h"
#include "run_lock.h"
#include "state.h"
#include "text.h"
#include "tfm.h"

namespace qv {

namespace {

// Set once the directory chain has been made for the first PK file.
bool directories_made = false;
// Set once the run holds the locks of its font folders.
bool folders_locked = false;

// x + 0.5 truncated toward zero, held in 64 bits (NaN gives 0, values
// beyond the range the largest 64-bit value of their sign).
int64_t round_half_up(double x) {
    double r = std::trunc(x + 0.5);
    if (!(r == r)) return 0;
    if (r >= 9.2e18) return INT64_MAX;
    if (r <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(r);
}

// x truncated toward zero, saturated like round_half_up.
int64_t truncate_toward_zero(double x) {
    double r = std::trunc(x);
    if (!(r == r)) return 0;
    if (r >= 9.2e18) return INT64_MAX;
    if (r <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(r);
}

// The low 24 bits of trunc(x), as the tfm field holds them.
uint32_t low24_of_truncated(double x) {
    double r = std::trunc(x);
    if (!std::isfinite(r)) return 0;
    double m = std::fmod(r, 16777216.0);
    if (m < 0) m += 16777216.0;
    return static_cast<uint32_t>(m) & 0xFFFFFFu;
}

int32_t clamp_to_int32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

void put_be(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) output_file.put(static_cast<unsigned char>(value >> (8 * i)));
}

// T / 10 x dpi x magnification x 0.001: the PK resolution before rounding.
double resolution_of(double dpi) {
    const RunSettings& s = run_settings;
    return temp_font_size_pt / 10 * dpi * static_cast<double>(s.magnification) * 0.001;
}

// The folder part of a path: up to its last separator, or "" for the
// current folder.
std::string folder_of(const std::string& native) {
    const size_t slash = native.rfind('/');
    return slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
}

}  // namespace

void make_directories(std::string& path) {
    // The directories are made with the path's own case; "\\" reaches the
    // file system as "/".
    const std::string native = native_path(path);
    for (char& c : path) {
        c = ascii_upper(c);
        if (c == '/') c = '\\';
    }
    size_t start = 0;
    size_t colon = path.find(':');
    if (colon != std::string::npos) {
        start = colon + 1;
        if (start < path.size() && path[start] == '\\') ++start;
    } else if (!path.empty() && path[0] == '\\') {
        start = 1;
    }
    for (size_t i = start; i < path.size(); ++i) {
        if (path[i] != '\\') continue;
        std::error_code ignored;
        std::filesystem::create_directory(native.substr(0, i), ignored);
        if (!run_settings.quiet) console::errf("mkdir %s\n", path.substr(0, i).c_str());
    }
}

void open_pk_file(int32_t number) {
    const RunSettings& s = run_settings;
    if (!directories_made) {
        std::string dirs = format_pk_path(clamp_to_int32(round_half_up(resolution_of(s.dpi_x))), 0);
        make_directories(dirs);
        directories_made = true;
    }
    close_pk_file();

    // The file's resolution number, from the design size of the temporary
    // font as a fixed-point number.
    const uint32_t design = static_cast<uint32_t>(round_half_up(temp_font_size_pt * 1048576));
    const int32_t resolution = clamp_to_int32(round_half_up(
        static_cast<double>(s.magnification) * s.dpi_x * 0.001 * static_cast<double>(design) / 10485760));
    const std::string path = format_pk_path(resolution, number);
    if (!s.quiet) console::errf("\rCreating \"%s\": ", path.c_str());
    const std::string native = native_path(path);
    if (!folders_locked) {
        // One run at a time writes into the folders of the PK and TFM files.
        lock_folders({folder_of(native), folder_of(native_path(format_tfm_path(number)))});
        folders_locked = true;
    }
    guard_font_file(path, "PK", line_pk_replaces_dvi, line_pk_create);
    if (!output_file.open(native, pk_stream_buffer)) fatal("Cannot create the PK file!", line_pk_create);

    output_file.put(pk_pre);
    output_file.put(pk_id);
    output_file.put(0);  // no comment
    put_be(pk_design_size, 4);
    put_be(0, 4);  // checksum
    put_be(static_cast<uint32_t>(round_half_up(resolution_of(s.dpi_x) * pk_ppp_factor)), 4);
    put_be(static_cast<uint32_t>(round_half_up(resolution_of(s.dpi_y) * pk_ppp_factor)), 4);
}

void close_pk_file() {
    if (!output_file.is_open()) return;
    output_file.put(pk_post);
    const uint64_t length = output_file.tell();
    for (uint64_t i = 0; i < 4 - length % 4; ++i) output_file.put(pk_no_op);
    if (!output_file.close()) fatal("Cannot write the PK file!", line_pk_write);
}

uint32_t pk_tfm_width(double size, double font_size) { return low24_of_truncated(size / font_size * 1048576); }

void write_char_preamble(int32_t code, int32_t width, int32_t height, int32_t n, double size,
                         double font_size, int32_t dyn_f, int32_t black_first, int32_t hoff,
                         int32_t voff) {
    const RunSettings& s = run_settings;
    const uint32_t tfm = pk_tfm_width(size, font_size);
    const int64_t dx =
        truncate_toward_zero(size / 72.27 * s.dpi_x * static_cast<double>(s.magnification) * 0.001);
    const int black = black_first ? 8 : 0;
    const int64_t packet = static_cast<int64_t>(n) + pk_short_fixed;

    if (packet <= pk_short_packet_limit && width <= 255 && height <= 255 && dx <= 255 && hoff >= -127 &&
        hoff <= 127 && voff >= -127 && voff <= 127) {
        output_file.put(static_cast<unsigned char>(dyn_f * 16 + black + static_cast<int>(packet >> 8)));
        output_file.put(static_cast<unsigned char>(packet & 255));
        output_file.put(static_cast<unsigned char>(code));
        put_be(tfm, 3);
        output_file.put(static_cast<unsigned char>(dx));
        output_file.put(static_cast<unsigned char>(width));
        output_file.put(static_cast<unsigned char>(height));
        output_file.put(static_cast<unsigned char>(hoff));
        output_file.put(static_cast<unsigned char>(voff));
        return;
    }

    // The extended short form holds the packet length, the escapement and
    // the raster size as unsigned, the offsets as signed 16-bit numbers.
    const int64_t extended_packet = static_cast<int64_t>(n) + pk_extended_fixed;
    if (n < 0 || extended_packet > 65535 || dx < 0 || dx > 65535 || width < 0 || width > 65535 || height < 0 ||
        height > 65535 || hoff < -32768 || hoff > 32767 || voff < -32768 || voff > 32767)
        fatal(strprintf("Character %d is too large for a PK file (%d x %d pixels, escapement %lld, offsets "
                        "%d and %d)!",
                        code, width, height, static_cast<long long>(dx), hoff, voff),
              line_pk_char_too_large);
    output_file.put(static_cast<unsigned char>(dyn_f * 16 + black + 4));
    put_be(static_cast<uint32_t>(extended_packet), 2);
    output_file.put(static_cast<unsigned char>(code));
    put_be(tfm, 3);
    put_be(static_cast<uint32_t>(dx), 2);
    put_be(static_cast<uint32_t>(width), 2);
    put_be(static_cast<uint32_t>(height), 2);
    put_be(static_cast<uint32_t>(hoff), 2);
    put_be(static_cast<uint32_t>(voff), 2);
}

void reset_pk_file() {
    directories_made = false;
    folders_locked = false;
}

}  // namespace qv
