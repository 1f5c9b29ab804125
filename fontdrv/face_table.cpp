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
#include "internals.h"
#include "state.h"
#include "text.h"

namespace qv {

std::array<FaceEntry, face_table_size> face_table;
std::unique_ptr<uint32_t[]> offset_index;

namespace {

constexpr const char* face_table_file = "qvfonts.def";
constexpr const char* document_font_extension = ".pz";
constexpr int32_t default_scale = 10000;

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Scanning over the whole text of the face table file.
class FaceTableScanner {
public:
    explicit FaceTableScanner(std::string_view text) : text_(text) {}

    // One "%s %lf" scan.  True when both the token and the number were
    // converted.
    bool scan_entry(std::string& token, double& value) {
        if (!scan_token(token)) return false;
        skip_space();
        return scan_number(value);
    }

private:
    void skip_space() {
        while (pos_ < text_.size() && is_space(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    int peek(size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? static_cast<unsigned char>(text_[pos_ + ahead]) : -1;
    }

    bool scan_token(std::string& token) {
        skip_space();
        if (pos_ >= text_.size()) return false;
        size_t start = pos_;
        while (pos_ < text_.size() && !is_space(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        token.assign(text_.substr(start, pos_ - start));
        return true;
    }

    // Consumes `word` case-insensitively as far as it matches; true when
    // all of it matched.
    bool consume_word(std::string_view word) {
        for (char w : word) {
            int c = peek();
            if (c < 0 || ascii_lower(static_cast<char>(c)) != w) return false;
            ++pos_;
        }
        return true;
    }

    size_t consume_digits(bool hex) {
        size_t n = 0;
        for (int c = peek(); c >= 0 && (hex ? is_hex_digit(static_cast<char>(c)) : is_digit(static_cast<char>(c)));
             c = peek()) {
            ++pos_;
            ++n;
        }
        return n;
    }

    // A floating-point number as strtod reads it (decimal, hexadecimal,
    // infinity, NaN).  As in a scanf conversion, the characters consumed
    // are the longest run that starts a number; if that run is not a
    // whole number the conversion fails and the characters stay consumed.
    bool scan_number(double& value) {
        size_t start = pos_;
        if (peek() == '+' || peek() == '-') ++pos_;
        bool complete = false;
        int c = peek();
        if (c == 'i' || c == 'I') {
            complete = consume_word("inf");
            if (complete && (peek() == 'i' || peek() == 'I')) complete = consume_word("inity");
        } else if (c == 'n' || c == 'N') {
            complete = consume_word("nan");
            if (complete && peek() == '(') {
                ++pos_;
                while (peek() >= 0 && (std::isalnum(peek()) || peek() == '_')) ++pos_;
                complete = peek() == ')';
                if (complete) ++pos_;
            }
        } else {
            bool hex = false;
            if (c == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
                hex = true;
                pos_ += 2;
            }
            size_t digits = consume_digits(hex);
            if (peek() == '.') {
                ++pos_;
                digits += consume_digits(hex);
            }
            // "0x" or "." without digits starts a number but is none.
            complete = digits > 0;
            int e = peek();
            if (complete && (hex ? (e == 'p' || e == 'P') : (e == 'e' || e == 'E'))) {
                ++pos_;
                if (peek() == '+' || peek() == '-') ++pos_;
                complete = consume_digits(false) > 0;
            }
        }
        if (!complete) return false;
        std::string number(text_.substr(start, pos_ - start));
        value = std::strtod(number.c_str(), nullptr);
        return true;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

std::string read_whole_file(InputStream& in) {
    std::string text;
    char chunk[font_stream_buffer];
    for (;;) {
        size_t got = in.read(chunk, sizeof chunk);
        text.append(chunk, got);
        if (got < sizeof chunk) break;
    }
    return text;
}

}  // namespace

void load_face_table() {
    std::string path = run_settings.font_dir + face_table_file;
    InputStream in;
    if (!in.open(native_path(path), font_stream_buffer))
        fatal(strprintf("**Error : file \"%s\" not found.", path.c_str()), line_face_table_missing);
    std::string text = read_whole_file(in);
    in.close();

    FaceTableScanner scanner(text);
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

void open_face_font(int face) {
    if (!offset_index) offset_index = std::make_unique<uint32_t[]>(offset_index_capacity);
    std::string path = face_font_path(face);
    int32_t result = fontdrv_open(path, static_cast<int32_t>(work_buffer_size), offset_index.get());
    if (result == fontdrv_result::ok) return;
    // The message names the font directory and the table's name; a
    // per-document font that exists but cannot be used is named by its own
    // path instead, since that is the file at fault.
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

}  // namespace qv
