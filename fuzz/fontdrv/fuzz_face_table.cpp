// libFuzzer target: the bytes are a face table file ("qvfonts.def").  The
// table is loaded from a private directory; every entry must come out as a
// name of at most 12 characters and a scale between 5000 and 20000.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fontdrv.h"
#include "state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = "/dev/shm/qvfuzz-facetable-" + std::to_string(::getpid()) + "/";
    static const bool made = ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
    if (!made) return 0;
    std::FILE* f = std::fopen((dir + "qvfonts.def").c_str(), "wb");
    if (!f) return 0;
    bool ok = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !ok) return 0;

    qv::reset_fontdrv();
    qv::run_settings.font_dir = dir;
    qv::load_face_table();
    for (const qv::FaceEntry& e : qv::face_table) {
        if (e.name.size() > qv::face_name_length || e.scale < 5000 || e.scale > 20000) std::abort();
    }
    return 0;
}
