// qvzfont: compiles TrueType and OpenType Chinese fonts into quorvane's
// outline font files and shows what the font driver makes of them.
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return qvzfont::run_command(args);
}
