#include "app.h"
#include "fatal.h"
#include "state.h"
namespace qv {
void parse_command_line(int, const char* const*) {}
void print_usage() { throw ExitRequest(1); }
}
