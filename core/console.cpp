/*
 * Sends program text to stdout and stderr, or into memory while a Capture is active. The formatted
 * variants build the whole string in vformat and pass it to out or err, so the destination is
 * chosen only there; read_line makes the same choice for input through the shared active_capture
 * pointer.
 */
#include "console.h"

#include <cstdio>
#include <vector>

#include "state.h"

namespace qv::console {

namespace {
Capture* active_capture = nullptr;

std::string vformat(const char* format, va_list args) {
    char small[512];
    va_list copy;
    // The first vsnprintf consumes the copy, leaving args unread for the second pass that long
    // text needs.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    // n leaves out the terminating null, so 511 characters still fit in small and 512 go to the
    // second pass.
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    big.resize(static_cast<size_t>(n));
    return big;
}
}  // namespace

void out(std::string_view text) {
    if (active_capture) {
        active_capture->out.append(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushed at once so that a prompt without a newline shows before read_line waits.
    std::fflush(stdout);
}

void err(std::string_view text) {
    if (active_capture) {
        active_capture->err.append(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void outf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = vformat(format, args);
    va_end(args);
    out(s);
}

void errf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = vformat(format, args);
    va_end(args);
    err(s);
}

void warning(std::string_view message, int line) {
    if (run_settings.quiet) return;
    std::string text = "Warning: ";
    text.append(message);
    text += strprintf(" (quorvane: line %d)\n", line);
    err(text);
}

std::optional<std::string> read_line() {
    if (active_capture) {
        if (!active_capture->input_given) return std::nullopt;
        std::string& in = active_capture->input;
        if (in.empty()) return std::nullopt;
        size_t end = in.find('\n');
        std::string line = in.substr(0, end);
        // With "ab\ncd" end is 2, so the line is "ab" and three characters go, leaving "cd".
        in.erase(0, end == std::string::npos ? in.size() : end + 1);
        return line;
    }
    std::string line;
    bool any = false;
    for (;;) {
        int c = std::getchar();
        if (c == EOF) break;
        any = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    // A blank line sets any through its newline and returns an empty string, distinct from end of
    // input.
    if (!any) return std::nullopt;
    return line;
}

Capture::Capture() { active_capture = this; }
Capture::~Capture() { active_capture = nullptr; }

}  // namespace qv::console

namespace qv {
std::string strprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = console::vformat(format, args);
    va_end(args);
    return s;
}
}  // namespace qv
