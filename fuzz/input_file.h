// The fuzz input as a file, for code that reads its input by name: one
// file per process in /dev/shm (memory, not the disk), rewritten for every
// input.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace qvfuzz {

// `suffix` tells the targets' files apart ("fontdrv.font", ...).
inline const std::string& input_path(const char* suffix) {
    static const std::string path = "/dev/shm/qvfuzz-" + std::to_string(::getpid()) + "-" + suffix;
    return path;
}

// Writes the input into input_path(suffix); false when that fails.
inline bool write_input(const char* suffix, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(input_path(suffix).c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace qvfuzz
