#include "state.h"

#include <cstdio>

#include "output_guard.h"

namespace qv {

RunSettings run_settings;
PassState pass_state;
std::unique_ptr<unsigned char[]> work_buffer;
InputStream input_file;
OutputStream output_file;

// A second call keeps the existing buffer, so pointers into it stay valid.
void allocate_work_buffer() {
    if (!work_buffer) work_buffer = std::make_unique<unsigned char[]>(work_buffer_size);
}

void close_streams() {
    input_file.close();
    output_file.close();
}

void abandon_streams() {
    input_file.close();
    output_file.abandon();
    abandon_output_dvi();
}

void reset_run_settings() { run_settings = RunSettings{}; }
void reset_pass_state() { pass_state = PassState{}; }

namespace {
// An integer as printf's d, i, u, o, x or X conversion writes it, at least
// `min_digits` digits, zero-filled.  The format is one of the program's own.
std::string integer_text(int32_t value, char conversion, int min_digits) {
    const char* format = "%0*lld";
    switch (conversion) {
    case 'o': format = "%0*llo"; break;
    case 'x': format = "%0*llx"; break;
    case 'X': format = "%0*llX"; break;
    case 'u': format = "%0*llu"; break;
    }
    const bool is_signed = conversion == 'd' || conversion == 'i';
    // Passing through uint32_t keeps negative values at 32 bits: -1 in 'x' gives ffffffff, not
    // sixteen digits.
    const auto bits = static_cast<unsigned long long>(static_cast<uint32_t>(value));
    char text[40];
    if (is_signed)
        std::snprintf(text, sizeof text, format, min_digits, static_cast<long long>(value));
    else
        std::snprintf(text, sizeof text, format, min_digits, bits);
    return text;
}
}  // namespace

std::string temp_font_name(int32_t number) {
    return run_settings.font_prefix + integer_text(number, 'd', 3);
}

std::string format_pk_path(int32_t resolution, int32_t number) {
    const RunSettings& s = run_settings;
    // Resolution 600 with conversion 'x' and font 7 with prefix "tmp" gives head, "258", middle,
    // "tmp007.pk".
    return s.pk_path_head + integer_text(resolution, s.pk_res_conversion, 1) + s.pk_path_middle +
           temp_font_name(number) + ".pk";
}

}  // namespace qv
