/*
 * Throws a message with its line number as a FatalError and formats a caught one.
 */
#include "fatal.h"

#include "console.h"

namespace qv {

void fatal(std::string message, int line) { throw FatalError(std::move(message), line); }

void print_fatal(const FatalError& e) {
    console::errf("%s (file \"%s\", line %d)\n", e.message.c_str(), "quorvane", e.line);
}

}  // namespace qv
