// Files that replace their old versions all together or not at all.
//
// Each file is written under a temporary name beside its final one
// (made by mkstemp, so no other file is ever written through), and only
// when every file of the set has been written completely are they renamed
// into place, the face table last: a build that fails (a full disk, a
// damaged source, a signal) leaves the face set that was there before
// working, and no temporary file behind.
#pragma once

#include <string>
#include <vector>

#include "glyph_program.h"

namespace qvzfont {

class FileSet {
public:
    FileSet() = default;
    ~FileSet();  // removes the temporary files of a set not committed
    FileSet(const FileSet&) = delete;
    FileSet& operator=(const FileSet&) = delete;

    // Writes the bytes under a temporary name beside `path`; throws
    // std::runtime_error ("cannot write PATH: REASON") on any failure.
    void write(const std::string& path, const Bytes& bytes);

    // Renames every file into place, in the order written.
    void commit();

private:
    struct Pending {
        std::string temporary, path;
    };
    std::vector<Pending> pending_;
};

// A scratch file that has no name in any folder: made by mkstemp in the
// temporary folder and unlinked at once, so that it goes away however the
// process ends.  path() names it for the program's own opens.
class ScratchFile {
public:
    ScratchFile();  // throws std::runtime_error
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Replaces the file's contents; throws std::runtime_error.
    void write(const Bytes& bytes);
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace qvzfont
