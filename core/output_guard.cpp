#include "output_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

// The incomplete files, in storage that a signal handler can read: every
// change is made with the handled signals blocked.
constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t max_noted = 8;
constexpr size_t max_noted_path = 4096;
struct Noted {
    const void* owner = nullptr;
    char path[max_noted_path] = {};
};
Noted noted[max_noted];

class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : handled_signals) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t old_;
};

extern "C" void remove_incomplete_and_end(int sig) {
    for (const Noted& n : noted) {
        struct stat st {};
        if (n.owner && ::lstat(n.path, &st) == 0 && S_ISREG(st.st_mode)) ::unlink(n.path);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void note_writing(const void* owner, const std::string& path) {
    if (path.size() >= max_noted_path) return;
    SignalsBlocked blocked;
    // The owner's own slot, else the first free one.
    Noted* slot = nullptr;
    for (Noted& n : noted)
        if (n.owner == owner) slot = &n;
    for (Noted& n : noted)
        if (!slot && !n.owner) slot = &n;
    if (!slot) return;
    slot->owner = nullptr;
    std::memcpy(slot->path, path.c_str(), path.size() + 1);
    slot->owner = owner;
}

void note_finished(const void* owner) {
    SignalsBlocked blocked;
    for (Noted& n : noted)
        if (n.owner == owner) n.owner = nullptr;
}

void remove_incomplete_files_on_signals() {
    for (int sig : handled_signals) {
        struct sigaction old {};
        // A signal the caller's shell ignores (nohup, a background job) stays
        // ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = remove_incomplete_and_end;
        sigemptyset(&sa.sa_mask);
        for (int other : handled_signals) sigaddset(&sa.sa_mask, other);
        sigaction(sig, &sa, nullptr);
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
    note_finished(&held_fd);
}
}  // namespace

void hold_output_dvi(const OutputStream& dvi, const std::string& path) {
    release_held();
    if (!dvi.is_regular()) return;
    held_fd = ::fcntl(dvi.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (held_fd < 0) return;
    held_path = path;
    note_writing(&held_fd, path);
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
    note_finished(&held_fd);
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
