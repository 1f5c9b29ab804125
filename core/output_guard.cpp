#include "output_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console.h"
#include "fatal.h"
#include "state.h"
#include "text.h"

namespace qv {

OutputCheck check_output_path(const std::string& path, bool font_file) {
    const RunSettings& s = run_settings;
    if (same_file(path, s.input_name) || (font_file && same_file(path, s.output_name)))
        return OutputCheck::protected_file;
    // stat, not open: opening a pipe for its type would wait for a reader.
    struct stat st {};
    if (::stat(native_path(path).c_str(), &st) != 0) return OutputCheck::ok;  // made anew
    if (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) return OutputCheck::ok;
    return OutputCheck::not_a_file;
}

void guard_font_file(const std::string& path, const char* kind, int protected_line, int create_line) {
    switch (check_output_path(path, true)) {
    case OutputCheck::ok: return;
    case OutputCheck::protected_file:
        fatal(strprintf("The %s file would replace the input or output file!", kind), protected_line);
    case OutputCheck::not_a_file: fatal(strprintf("Cannot create the %s file!", kind), create_line);
    }
}

namespace {
// The output DVI while its first byte is held: a descriptor of its own
// (the stream slot goes on to the PK files) and its name.
int held_fd = -1;
std::string held_path;

void release_held() {
    if (held_fd >= 0) ::close(held_fd);
    held_fd = -1;
    held_path.clear();
}
}  // namespace

void hold_output_dvi(const OutputStream& dvi, const std::string& path) {
    release_held();
    if (!dvi.is_regular()) return;
    held_fd = ::fcntl(dvi.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (held_fd >= 0) held_path = path;
}

bool complete_output_dvi(unsigned char first_byte) {
    if (held_fd < 0) return true;
    ssize_t n;
    do n = ::pwrite(held_fd, &first_byte, 1, 0);
    while (n < 0 && errno == EINTR);
    const bool ok = n == 1 && ::close(held_fd) == 0;
    if (n != 1) ::close(held_fd);
    held_fd = -1;
    if (!ok) abandon_file(held_path);
    held_path.clear();
    return ok;
}

void abandon_output_dvi() {
    if (held_fd < 0) return;
    if (::ftruncate(held_fd, 0) != 0) {
        // The name is removed all the same.
    }
    const std::string path = held_path;
    release_held();
    abandon_file(path);
}

}  // namespace qv
