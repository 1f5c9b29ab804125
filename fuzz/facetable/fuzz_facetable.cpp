// libFuzzer target: the bytes are a face table file "qvfonts.def".
//
// load_face_table reads it from a scratch font directory.  Every entry must
// then hold a name of at most 12 characters without white space and a
// scale from 5000 to 20000, and the table must agree with what the C
// library's own "%s %lf" scan, repeated 54 times over the same file, makes
// of it (a token cannot overflow the reference's buffer, which is as long
// as the whole file).
//
// The C library here is laxer than the C standard in three cases that the
// reader follows the standard in: an exponent without digits ("1.5e" is
// read as 1.5), "nan(...)" (read as a NaN that ends before the
// parenthesis) and "infinity" cut short after "inf" (read as infinity).  Where a file holds
// one of these, only the entries' bounds are checked.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fatal.h"
#include "fontdrv.h"
#include "state.h"
#include "text.h"

namespace {

const std::string& scratch_dir() {
    static const std::string dir = [] {
        char name[] = "/dev/shm/qvfuzz-facetable-XXXXXX";
        const char* made = mkdtemp(name);
        return std::string(made ? made : "/tmp") + "/";
    }();
    return dir;
}

struct Expected {
    std::string name;
    int32_t scale;
};

// The table as the C library scans it.  Names are compared up to their
// first NUL byte, the C string the original program would have kept.
std::vector<Expected> reference_table(const std::string& path, size_t size) {
    std::vector<Expected> table;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) __builtin_trap();
    std::vector<char> token(size + 1);
    for (int i = 0; i < qv::face_table_size; ++i) {
        Expected e{"", 10000};
        double v = 0;
        if (!std::feof(f) && std::fscanf(f, "%s %lf", token.data(), &v) == 2) {
            e.name.assign(token.data(), strnlen(token.data(), qv::face_name_length));
            if (v > 0.5 && v < 2.0) e.scale = static_cast<int32_t>(v * 10000 + 0.5);
        }
        table.push_back(e);
    }
    std::fclose(f);
    return table;
}

bool alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The text holds a place where the C library's scan and the standard's
// part ways (see the top of the file).  Looked for anywhere, number or not.
bool library_deviates(const std::string& t) {
    const size_t n = t.size();
    auto at = [&](size_t i) { return i < n ? t[i] : '\0'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < n; ++i) {
        const char c = qv::ascii_lower(t[i]);
        if ((c == 'e' || c == 'p') && i > 0 && (alnum(t[i - 1]) || t[i - 1] == '.')) {
            size_t j = i + 1;
            if (at(j) == '+' || at(j) == '-') ++j;
            if (!digit(at(j))) return true;
        }
        if (c == 'n' && qv::ascii_lower(at(i + 1)) == 'a' && qv::ascii_lower(at(i + 2)) == 'n' && at(i + 3) == '(')
            return true;
        // Where a number may start: "i" must go on as "inf", "n" as "nan".
        const bool number_start =
            i == 0 || qv::is_space(static_cast<unsigned char>(t[i - 1])) ||
            ((t[i - 1] == '+' || t[i - 1] == '-') && (i == 1 || qv::is_space(static_cast<unsigned char>(t[i - 2]))));
        if (c == '0' && qv::ascii_lower(at(i + 1)) == 'x' && at(i + 2) == '.') return true;
        if (number_start && c == 'i' &&
            (qv::ascii_lower(at(i + 1)) != 'n' || qv::ascii_lower(at(i + 2)) != 'f'))
            return true;
        if (number_start && c == 'n' &&
            (qv::ascii_lower(at(i + 1)) != 'a' || qv::ascii_lower(at(i + 2)) != 'n'))
            return true;
        if (c == 'i' && qv::ascii_lower(at(i + 1)) == 'n' && qv::ascii_lower(at(i + 2)) == 'f' &&
            qv::ascii_lower(at(i + 3)) == 'i') {
            static const char rest[] = "inity";
            for (size_t k = 0; k < 5; ++k)
                if (qv::ascii_lower(at(i + 3 + k)) != rest[k]) return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = scratch_dir() + "qvfonts.def";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return 0;

    qv::reset_fontdrv();
    qv::reset_run_settings();
    qv::run_settings.font_dir = scratch_dir();
    try {
        qv::load_face_table();
    } catch (const qv::FatalError&) {
        __builtin_trap();  // the file is there: it must be read
    }

    const bool compare = !library_deviates(std::string(reinterpret_cast<const char*>(data), size));
    const std::vector<Expected> want = compare ? reference_table(path, size) : std::vector<Expected>{};
    for (int i = 0; i < qv::face_table_size; ++i) {
        const qv::FaceEntry& e = qv::face_table[static_cast<size_t>(i)];
        if (e.name.size() > qv::face_name_length) __builtin_trap();
        for (char c : e.name)
            if (qv::is_space(static_cast<unsigned char>(c))) __builtin_trap();
        if (e.scale < 5000 || e.scale > 20000) __builtin_trap();
        if (!compare) continue;
        const std::string kept(e.name.c_str());
        if (kept != want[static_cast<size_t>(i)].name || e.scale != want[static_cast<size_t>(i)].scale)
            __builtin_trap();
    }
    return 0;
}
