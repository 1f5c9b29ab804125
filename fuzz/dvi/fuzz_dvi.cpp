// Feeds arbitrary bytes to a whole run without PK fonts: preamble checks,
// both passes, the inventory and the writing of the new file.  Every input
// must end with status 0 or 1 and never touch memory it does not own.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "app.h"
#include "console.h"

namespace {
std::string scratch_dir() {
    static std::string dir = [] {
        char name[] = "/dev/shm/qvfuzz-dvi-XXXXXX";
        const char* made = mkdtemp(name);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = scratch_dir() + "/in.dvi";
    const std::string out = scratch_dir() + "/out.dvi";
    if (std::FILE* f = std::fopen(in.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    setenv("QVPKPATH", "/tmp/qvfuzz-unused/dpi$d", 1);
    const char* argv[] = {"quorvane", in.c_str(), out.c_str(), "-f", "-y", "-b", nullptr};
    qv::console::Capture capture;
    int status = qv::quorvane_main(6, argv);
    if (status != 0 && status != 1) __builtin_trap();
    return 0;
}
