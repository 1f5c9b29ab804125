// The face table and the choice of a face's font file.
//
// "qvfonts.def" in the font directory lists, in face order, one file name
// and one size factor per face.  It is read with the semantics of a
// "%s %lf" scan repeated 54 times: a white-space-delimited token, then a
// floating-point number; a scan that fails leaves the entry empty and the
// next one starts wherever the failed scan stopped.

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console.h"
#include "fatal.h"
#include "fontdrv.h"
#include "open_font.h"
#include "state.h"
#include "text.h"

namespace qv {

std::array<FaceEntry, face_table_size> face_table;
std::unique_ptr<uint32_t[]> offset_index;

namespace {

constexpr const char* document_font_extension = ".pz";
constexpr int32_t default_scale = 10000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Scanning straight from the face table stream with one character of
// look-ahead, as a scanf conversion does; nothing after the last entry
// read is taken from the file.
class FaceTableScanner {
public:
    explicit FaceTableScanner(InputStream& in) : in_(in) {}

    // One "%s %lf" scan.  True when both the token and the number were
    // converted.
    bool scan_entry(std::string& token, double& value) {
        if (!scan_token(token)) return false;
        skip_space();
        return scan_number(value);
    }

private:
    int peek() {
        if (ahead_ == none) ahead_ = in_.get();
        return ahead_;
    }
    // Takes the character peeked at into the current item.
    void take() {
        item_.push_back(static_cast<char>(ahead_));
        ahead_ = none;
    }
    void skip_space() {
        while (peek() >= 0 && is_space(peek())) ahead_ = none;
    }

    bool scan_token(std::string& token) {
        skip_space();
        if (peek() < 0) return false;
        item_.clear();
        while (peek() >= 0 && !is_space(peek())) take();
        token = item_;
        return true;
    }

    // Takes `word` case-insensitively as far as it matches; true when all
    // of it matched.
    bool take_word(std::string_view word) {
        for (char w : word) {
            int c = peek();
            if (c < 0 || ascii_lower(static_cast<char>(c)) != w) return false;
            take();
        }
        return true;
    }

    size_t take_digits(bool hex) {
        size_t n = 0;
        for (int c = peek(); c >= 0 && (hex ? is_hex_digit(static_cast<char>(c)) : is_digit(static_cast<char>(c)));
             c = peek()) {
            take();
            ++n;
        }
        return n;
    }

    // A floating-point number as strtod reads it (decimal, hexadecimal,
    // infinity, NaN).  As in a scanf conversion, the characters consumed
    // are the longest run that starts a number; if that run is not a
    // whole number the conversion fails and the characters stay consumed.
    bool scan_number(double& value) {
        item_.clear();
        if (peek() == '+' || peek() == '-') take();
        bool complete = false;
        int c = peek();
        if (c == 'i' || c == 'I') {
            complete = take_word("inf");
            if (complete && (peek() == 'i' || peek() == 'I')) complete = take_word("inity");
        } else if (c == 'n' || c == 'N') {
            complete = take_word("nan");
            if (complete && peek() == '(') {
                take();
                while (peek() >= 0 && (std::isalnum(peek()) || peek() == '_')) take();
                complete = peek() == ')';
                if (complete) take();
            }
        } else {
            size_t digits = 0;
            bool hex = false;
            if (c == '0') {
                take();
                digits = 1;
                if (peek() == 'x' || peek() == 'X') {
                    take();
                    hex = true;
                    digits = 0;
                }
            }
            digits += take_digits(hex);
            if (peek() == '.') {
                take();
                digits += take_digits(hex);
            }
            // "0x" or "." without digits starts a number but is none.
            complete = digits > 0;
            int e = peek();
            if (complete && (hex ? (e == 'p' || e == 'P') : (e == 'e' || e == 'E'))) {
                take();
                if (peek() == '+' || peek() == '-') take();
                complete = take_digits(false) > 0;
            }
        }
        if (!complete) return false;
        value = std::strtod(item_.c_str(), nullptr);
        return true;
    }

    static constexpr int none = -2;
    InputStream& in_;
    int ahead_ = none;
    std::string item_;
};

}  // namespace

void load_face_table() {
    std::string path = run_settings.font_dir + face_table_file;
    InputStream in;
    if (!in.open(native_path(path), font_stream_buffer))
        fatal(strprintf("**Error : file \"%s\" not found.", path.c_str()), line_face_table_missing);
    FaceTableScanner scanner(in);
    std::string token;
    for (FaceEntry& entry : face_table) {
        entry.scale = default_scale;
        double value = 0;
        if (!scanner.scan_entry(token, value)) {
            entry.name.clear();
            continue;
        }
        entry.name = token.substr(0, face_name_length);
        if (value > 0.5 && value < 2.0) entry.scale = static_cast<int32_t>(value * 10000 + 0.5);
    }
    in.close();
}

bool face_has_entry(int face) { return face >= 0 && face < face_table_size; }

std::string document_font_name(std::string_view input_name) {
    size_t dot = input_name.rfind('.');
    if (dot == std::string_view::npos ||
        (dot + 1 < input_name.size() && is_separator(input_name[dot + 1])))
        return std::string(input_name) + document_font_extension;
    return std::string(input_name.substr(0, dot)) + document_font_extension;
}

namespace {
// The font directory keeps its case: on this system another case names
// another directory.  Only the file name from the table is lower-cased.
std::string table_font_path(int face) {
    std::string name = face_has_entry(face) ? face_table[face].name : std::string();
    return run_settings.font_dir + to_lower(name);
}

bool can_open(const std::string& path) {
    InputStream probe;
    if (!probe.open(native_path(path), font_stream_buffer)) return false;
    probe.close();
    return true;
}
}  // namespace

std::string face_font_path(int face) {
    if (face == 0) {
        std::string own = document_font_name(run_settings.input_name);
        if (can_open(own)) return own;
    }
    return table_font_path(face);
}

int32_t try_open_face_font(int face) {
    if (!offset_index) offset_index = std::make_unique<uint32_t[]>(offset_index_capacity);
    return fontdrv_open(face_font_path(face), static_cast<int32_t>(work_buffer_size), offset_index.get());
}

void face_font_open_failed(int face, int32_t result) {
    // The message names the font directory and the table's name; a
    // per-document font that exists but cannot be used is named by its own
    // path instead, since that is the file at fault.
    const std::string path = face_font_path(face);
    std::string dir = run_settings.font_dir;
    std::string name = face_has_entry(face) ? face_table[face].name : std::string();
    if (face == 0 && path != table_font_path(0)) {
        dir.clear();
        name = path;
    }
    fatal(strprintf("FONTDRV: cannot open font \"%s%s\", error code=%d.", dir.c_str(), name.c_str(),
                    result),
          line_font_open_failed);
}

void open_face_font(int face) {
    const int32_t result = try_open_face_font(face);
    if (result != fontdrv_result::ok) face_font_open_failed(face, result);
}

}  // namespace qv
