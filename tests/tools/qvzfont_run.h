// The qvzfont command line run in this process, its console captured.
#pragma once

#include <string>
#include <vector>

#include "commands.h"
#include "console.h"

namespace qvzfont {

struct Result {
    int status;
    std::string out, err;
};

inline Result run(std::vector<std::string> args) {
    qv::console::Capture capture;
    int status = run_command(args);
    return {status, capture.out, capture.err};
}

}  // namespace qvzfont
