/*
 * Holds the state the whole run shares (settings, pass state, work buffer and the two streams) and
 * builds the names of temporary fonts and their PK files. The reset functions assign freshly
 * constructed records, so one process can make several runs. Fatal errors go through
 * abandon_streams(), other endings through close_streams() alone.
 */
#include "state.h"

#include <cstdio>

namespace qv {

RunSettings run_settings;
PassState pass_state;
std::unique_ptr<unsigned char[]> work_buffer;
InputStream input_file;
OutputStream output_file;

void allocate_work_buffer() {
    // Allocated once and kept: reset_all() does not free it, so a later run reuses the same block.
    if (!work_buffer) work_buffer = std::make_unique<unsigned char[]>(work_buffer_size);
}

void close_streams() {
    input_file.close();
    output_file.close();
}

void abandon_streams() {
    input_file.close();
    output_file.abandon();
}

void reset_run_settings() { run_settings = RunSettings{}; }
void reset_pass_state() { pass_state = PassState{}; }

namespace {
// The unsigned conversions keep only the low 32 bits, so -1 with 'x' gives ffffffff; any other
// letter prints signed decimal. Short numbers get leading zeros: 7 with min_digits 3 gives 007.
std::string integer_text(int64_t value, char conversion, int min_digits) {
    char text[40];
    switch (conversion) {
    case 'o':
        std::snprintf(text, sizeof text, "%0*llo", min_digits, static_cast<unsigned long long>(static_cast<uint32_t>(value)));
        break;
    case 'x':
        std::snprintf(text, sizeof text, "%0*llx", min_digits, static_cast<unsigned long long>(static_cast<uint32_t>(value)));
        break;
    case 'X':
        std::snprintf(text, sizeof text, "%0*llX", min_digits, static_cast<unsigned long long>(static_cast<uint32_t>(value)));
        break;
    case 'u':
        std::snprintf(text, sizeof text, "%0*llu", min_digits, static_cast<unsigned long long>(static_cast<uint32_t>(value)));
        break;
    default:
        std::snprintf(text, sizeof text, "%0*lld", min_digits, static_cast<long long>(value));
        break;
    }
    return text;
}
}  // namespace

std::string temp_font_name(int32_t number) {
    return run_settings.font_prefix + integer_text(number, 'd', 3);
}

std::string format_pk_path(int32_t resolution, int32_t number) {
    const RunSettings& s = run_settings;
    // The resolution is written in the chosen base without padding: 300 becomes 12c under 'x'.
    return s.pk_path_head + integer_text(resolution, s.pk_res_conversion, 1) + s.pk_path_middle +
           temp_font_name(number) + ".pk";
}

}  // namespace qv
