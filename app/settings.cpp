// The command line and the two environment variables become RunSettings.
//
//   quorvane [options] infile[.dvi] [options] outfile[.dvi] [options]
//
// An option is "-" and a letter (case ignored) with its value glued to it;
// anything else is a file name.  QVPKPATH gives the PK file pattern, in
// which "$" and the letter after it mark where the resolution goes; QVHZPATH
// gives the directory of the outline fonts.
//
// Without the variables: the PK files go into dpi888/ below the current
// folder (and the TFM files into the current folder), where kpathsea's "."
// finds them for a driver run from the same folder; the outline fonts are
// looked for in the user's TeX tree and then in the installation.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "console.h"
#include "default_dirs.h"
#include "fatal.h"
#include "fontdrv.h"
#include "state.h"
#include "text.h"

namespace qv {

namespace {

// The PK pattern without QVPKPATH: dpi888/tmp000.pk below the current
// folder.
constexpr const char* default_pk_path = "dpi$d";
constexpr double max_resolution = 4096;

int32_t clamp_to_int32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Scans "%d-%d" as the C library does: an optional sign and digits (after
// white space), a literal "-", then the second number the same way.
// Returns how many numbers were read; a number too large for int counts as
// read but lands outside every valid range.
int scan_range(std::string_view s, int64_t& first, int64_t& last) {
    size_t i = 0;
    auto number = [&](int64_t& out) {
        while (i < s.size() && is_space(static_cast<unsigned char>(s[i]))) ++i;
        size_t start = i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
        size_t digits = i;
        int64_t v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (v < (INT64_C(1) << 40)) v = v * 10 + (s[i] - '0');
            ++i;
        }
        if (i == digits) {
            i = start;
            return false;
        }
        out = negative ? -v : v;
        return true;
    };
    if (!number(first)) return 0;
    if (i >= s.size() || s[i] != '-') return 1;
    ++i;
    if (!number(last)) return 1;
    return 2;
}

// ".dvi" is appended unless the character right after the name's last dot
// is something other than a separator.
void apply_default_extension(std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || (dot + 1 < name.size() && is_separator(name[dot + 1])))
        name += ".dvi";
}

bool valid_resolution(double v) { return v > 0 && v <= max_resolution; }

void set_resolution(std::string_view value) {
    std::string text = to_lower(value);
    size_t x = text.find('x');
    double dx, dy;
    if (x != std::string::npos) {
        dx = parse_leading_double(std::string_view(text).substr(0, x));
        dy = parse_leading_double(std::string_view(text).substr(x + 1));
    } else {
        dx = dy = parse_leading_double(text);
    }
    if (!valid_resolution(dx) || !valid_resolution(dy)) {
        console::err("Invalid resolution!\n");
        print_usage();
    }
    run_settings.dpi_x = dx;
    run_settings.dpi_y = dy;
}

void set_code_range(std::string_view value) {
    int64_t first = 0, last = 0;
    if (scan_range(value, first, last) != 2 || first < 0 || first > 255 || last > 255 || first > last) {
        console::err("Invalid range specification!\n");
        print_usage();
    }
    run_settings.first_code = static_cast<int32_t>(first);
    run_settings.last_code = static_cast<int32_t>(last);
    run_settings.codes_per_font = static_cast<int32_t>(last - first + 1);
}

// Length of the UTF-8 character that starts at s[i] when it is one beyond
// ASCII and well formed (no overlong form, no surrogate, at most U+10FFFF,
// no C1 control); 0 otherwise.
size_t utf8_letter_length(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned lead = byte(i);
    size_t n;
    uint32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        const unsigned b = byte(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp < 0xA0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    return n;
}

// The prefix of the temporary font names becomes part of file names and of
// font names in the DVI: its characters are letters and digits (those of
// ASCII, and any character beyond ASCII, in UTF-8), never a separator, a
// dot or a conversion.  The first 5 characters are kept, never part of
// one.
void set_prefix(std::string_view value) {
    std::string prefix;
    size_t kept = 0;
    for (size_t i = 0; i < value.size();) {
        const char c = value[i];
        size_t n = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? 1 : 0;
        if (n == 0) n = utf8_letter_length(value, i);
        if (n == 0) {
            console::err("Invalid prefix (letters and digits only)!\n");
            print_usage();
        }
        if (kept++ < max_prefix_length) prefix.append(value.substr(i, n));
        i += n;
    }
    run_settings.font_prefix = std::move(prefix);
}

void take_option(std::string_view arg) {
    char letter = arg.size() > 1 ? ascii_upper(arg[1]) : '\0';
    std::string_view value = arg.size() > 2 ? arg.substr(2) : std::string_view{};
    RunSettings& s = run_settings;
    switch (letter) {
    case 'B': s.bmf_mode = clamp_to_int32(parse_leading_integer(value) + 1); break;
    case 'C': set_code_range(value); break;
    case 'F': s.make_pk = false; break;
    case 'M': s.magnification = clamp_to_int32(parse_leading_integer(value)); break;
    case 'P': set_prefix(value); break;
    case 'Q': s.quiet = true; break;
    case 'R': set_resolution(value); break;
    case 'T': s.make_type1 = true; break;
    case 'Y': s.yes_to_all = true; break;
    default:
        console::errf("Invalid option \"%.*s\"!\n", static_cast<int>(arg.size()), arg.data());
        print_usage();
    }
}

// Splits the PK path at its first "$": the letter after it is the integer
// conversion of the resolution (d, i, u, o, x or X); anything else there
// cannot name a resolution and is refused like a path without "$".
void set_pk_path(std::string path) {
    RunSettings& s = run_settings;
    size_t dollar = path.find('$');
    if (dollar == std::string::npos || dollar + 1 >= path.size())
        fatal("Invalid QVPKPATH variable!", line_bad_pk_path);
    char conversion = path[dollar + 1];
    if (std::string_view("diuoxX").find(conversion) == std::string_view::npos)
        fatal("Invalid QVPKPATH variable!", line_bad_pk_path);
    s.pk_path_head = path.substr(0, dollar);
    s.pk_res_conversion = conversion;
    s.pk_path_middle = path.substr(dollar + 2);
    if (!is_separator(path.back())) s.pk_path_middle += '\\';
    s.pk_path = s.pk_path_head + '%' + conversion + s.pk_path_middle + s.font_prefix + "%03d.pk";
    if (s.pk_path.size() > max_name_length) fatal("QVPKPATH variable too long!", line_bad_pk_path + 1);
}

bool has_face_table(const std::string& dir) {
    InputStream probe;
    return probe.open(native_path(dir + "/" + face_table_file), font_stream_buffer);
}

// The outline font folder without QVHZPATH: the user's TeX tree's
// qvz/fonts, then the installation's data folder, each with its font set
// for the resolution first (when the resolution is one whole number for
// both axes).  When none holds a face table, the user's folder, which the
// message about the missing table then names (the installed one when there
// is no home).
std::string default_font_dir() {
    const RunSettings& s = run_settings;
    const int dpi = s.dpi_x == s.dpi_y && s.dpi_x == static_cast<int>(s.dpi_x) ? static_cast<int>(s.dpi_x) : 0;
    const std::string user = user_font_dir();
    std::vector<std::string> folders;
    if (!user.empty()) folders.push_back(user);
    folders.push_back(installed_font_dir());
    const std::string found = find_font_dir(folders, dpi);
    return (found.empty() ? folders.front() : found) + "/";
}

// The limit on the length applies to the variable's value; a default
// folder is as long as the home folder makes it, and a long home must not
// bring an error about a variable the user never set.
void set_font_dir(std::string dir, bool from_variable) {
    if (dir.empty() || !is_separator(dir.back())) dir += '\\';
    if (from_variable && dir.size() > max_name_length) fatal("QVHZPATH variable too long!", line_bad_pk_path + 2);
    run_settings.font_dir = std::move(dir);
}

}  // namespace

std::string find_font_dir(const std::vector<std::string>& folders, int dpi) {
    for (const std::string& folder : folders) {
        if (dpi > 0 && has_face_table(font_set_dir(folder, dpi))) return font_set_dir(folder, dpi);
        if (has_face_table(folder)) return folder;
    }
    return std::string();
}

void print_usage() {
    console::outf("\n%s\n", banner);
    static const char* const lines[] = {
        "\nUsage:\n\tC>quorvane [options] infile[.dvi] [options] outfile[.dvi] [options]\n\n",
        "Valid options:\n",
        "    -y                - Yes to all questions\n",
        "    -r<dpix>[x<dpiy>] - Specify desired resolution (default: -r300x300)\n",
        "    -m<mag>           - Change overall magnification of the dvi file.\n",
        "    -f                - Don't create PK fonts for Chinese characters.\n",
        "    -b,-b0            - Replace \"\\special{BMF=file.bmf}\" with\n",
        "                        \"\\special{em:graph file.pcx ###in ###in}\" (xdvi,emTeX).\n",
        "    -b1               - Replace \"\\special{BMF=file.bmf}\" with\n",
        "                        \"\\special{isoscale file.pcx, ####in ####in}\" (dviwin).\n",
        "    -b2               - Replace \"\\special{BMF=file.bmf}\" with\n",
        "                        \"\\special{isoscale file.png, ####in ####in}\" (dviwin).\n",
        "    -q                - Suppress verbose messages (run quietly).\n",
        "    -c#-#             - Specify range of character codes to use in temperary\n",
        "                        PK fonts (e.g., -c32-127).\n",
        "    -p<str>           - Use \"str\" as the prefix of PK fonts\n",
        "                        (maxi 5 chars, default \"tmp\")\n",
        "    -t                - Also write Type 1 fonts (tmp000.pfb, ..., tmp.map) and\n",
        "                        name them in the dvi file (searchable PDF and SVG).\n\n",
        "The PK fonts generated will be put in the directory \"dpi888\".\n",
    };
    for (const char* line : lines) console::out(line);
    throw ExitRequest(1);
}

void parse_command_line(int argc, const char* const* argv) {
    RunSettings& s = run_settings;
    if (argc < 3) print_usage();
    int names = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i] ? argv[i] : "";
        if (arg.empty() || arg[0] != '-') {
            if (names == 0)
                s.input_name = std::string(arg);
            else if (names == 1)
                s.output_name = std::string(arg);
            else
                print_usage();
            ++names;
        } else {
            take_option(arg);
        }
    }
    if (s.dpi_x == 0) s.dpi_x = s.dpi_y = 300;
    if (s.input_name.empty() || s.output_name.empty()) print_usage();
    apply_default_extension(s.input_name);
    apply_default_extension(s.output_name);
    if (s.input_name.size() > max_name_length || s.output_name.size() > max_name_length)
        fatal("File name too long!", line_name_too_long);

    const char* pk_env = std::getenv("QVPKPATH");
    const char* dir_env = std::getenv("QVHZPATH");
    set_pk_path(pk_env ? pk_env : default_pk_path);
    if (dir_env)
        set_font_dir(dir_env, true);
    else
        set_font_dir(default_font_dir(), false);
}

}  // namespace qv
