// All console traffic goes through here, so that tests can capture it.
//
// Standard output carries only the usage text; everything else (banner,
// progress, warnings, fatal messages) goes to standard error.  The overwrite
// question reads one line of standard input.
#pragma once

#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>

namespace qv::console {

void out(std::string_view text);
void err(std::string_view text);

// printf-style output.  The format is always a literal of this program;
// texts from files or the command line are passed only as arguments.
void outf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void errf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "Warning: <message> (quorvane: line <line>)\n", unless the run is quiet.
void warning(std::string_view message, int line);

// One line of standard input without its line end; nothing when the stream
// is at its end or fails.
std::optional<std::string> read_line();

// Test support: while a Capture lives, output is collected into its strings
// instead of the real streams, and read_line answers from `input`.
struct Capture {
    std::string out;
    std::string err;
    std::string input;
    bool input_given = false;
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    void feed(std::string text) { input = std::move(text); input_given = true; }
};

}  // namespace qv::console

namespace qv {
// printf into a std::string, for messages assembled before they are shown.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
}
