// The quorvane program: command line, run driver and page interpreter.
#pragma once

#include <string>
#include <vector>

namespace qv {

// The usage text and banner.
constexpr const char* banner = "QUORVANE v1.18, Chinese DVI post-processor by the quorvane developers, 2026.";

constexpr int line_bad_pk_path = 289;
constexpr int line_name_too_long = 262;
constexpr int line_invalid_input = 1704;
constexpr int line_bad_dvi_unit = 1706;
constexpr int line_bad_magnification = 1708;
constexpr int line_same_file = 1722;
constexpr int line_abort = 1730;
constexpr int line_write_error = 1762;
constexpr int line_special_too_long = 1794;

void parse_command_line(int argc, const char* const* argv);

// The outline font folder when QVHZPATH is unset: the first of the font
// folders that holds a face table, looking in each first at its subfolder
// dpi<dpi> (a font set fitted for that resolution; dpi 0: none) and then
// at the folder itself.  Empty when none holds one.
std::string find_font_dir(const std::vector<std::string>& folders, int dpi);
[[noreturn]] void print_usage();

// The page interpreter: reads commands from the current input position
// until post_post has been handled.
void run_pages();

// Reads the input DVI (whose preamble has `preamble_length` bytes) once
// more as the collecting pass, to find the page on which each character
// first appears (first_page_of); silent, and it does nothing when the
// input cannot be read again.  Run after the PK fonts.
void find_first_pages(size_t preamble_length);

// One whole run: returns the exit status, 0 after a complete run.  Prints
// fatal errors itself.  Resets every process-wide record first, so it can be
// called many times in one process.
int quorvane_main(int argc, const char* const* argv);

// Brings every process-wide record back to its state at program start.
void reset_all();

}  // namespace qv
