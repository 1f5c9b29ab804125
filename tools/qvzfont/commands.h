// The qvzfont command line: build, render, compare, info and help.
#pragma once

#include <string>
#include <vector>

namespace qvzfont {

// Runs one command line (without the program name); returns the exit
// status: 0 on success, 1 on any failure (the message has been printed to
// the error stream), 2 for a bad command line.
int run_command(const std::vector<std::string>& args);

extern const char* const help_text;

}  // namespace qvzfont
