// Ending a run.
//
// The program never calls exit() below main.  A fatal error throws
// FatalError with its message and line number; main prints it as
//   <message> (file "quorvane", line <line>)
// closes the streams and returns 1.  Some start-up failures print their own
// text first and then only need the process to end: they throw ExitRequest.
#pragma once

#include <exception>
#include <string>

namespace qv {

struct FatalError : std::exception {
    std::string message;
    int line;
    FatalError(std::string m, int l) : message(std::move(m)), line(l) {}
    const char* what() const noexcept override { return message.c_str(); }
};

// Ends the run with the given status after the caller has printed whatever
// it had to say.
struct ExitRequest : std::exception {
    int status;
    explicit ExitRequest(int s) : status(s) {}
    const char* what() const noexcept override { return "exit"; }
};

[[noreturn]] void fatal(std::string message, int line);

// Writes the fatal message in the program's format to the error stream.
void print_fatal(const FatalError& e);

}  // namespace qv
