#include "streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "output_guard.h"
#include "text.h"

namespace qv {

namespace {

// An existing file that is to get new contents is not truncated to nothing
// and filled again: file systems with delayed allocation (ext4, XFS) write
// such a file out to the disk when it is closed, as a guard for editors that
// replace files that way, and the writer waits for that (about 20 ms for a
// 9 MB DVI).

// For Rewrite::replace: a plain file with one name, ours and writable, is
// removed so that the open makes it anew.  Any other file is truncated in
// place as before, so that it keeps its identity (hard links, owner); a
// symbolic link is written through; a file that may not be written is left
// for the open to refuse.  Returns the permission bits the new file must
// get, or -1 when nothing was removed.
int remove_for_rewrite(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid() ||
        ::access(path.c_str(), W_OK) != 0)
        return -1;
    if (::unlink(path.c_str()) != 0) return -1;
    return static_cast<int>(st.st_mode & 0777);
}

// For Rewrite::in_place: an existing plain file opened for writing without
// truncation, with its last bytes cleared; nullptr for anything else, which
// the caller then opens as usual.
std::FILE* open_in_place(const std::string& path) {
    struct stat st {};
    // Only a plain file is opened without truncation (a device or a pipe is
    // opened as usual).
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (!file) return nullptr;
    constexpr off_t cleared = 16;
    static const unsigned char zeros[cleared] = {};
    bool ok = ::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        const off_t from = st.st_size > cleared ? st.st_size - cleared : 0;
        const auto n = static_cast<size_t>(st.st_size - from);
        ok = ::pwrite(::fileno(file), zeros, n, from) == static_cast<ssize_t>(n);
    }
    if (!ok) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

}  // namespace

bool InputStream::open(const std::string& path, size_t buffer_size) {
    close();
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) return false;
    std::setvbuf(file_, nullptr, _IONBF, 0);
    cap_ = buffer_size ? buffer_size : 1;
    buf_ = std::make_unique<unsigned char[]>(cap_);
    pos_ = end_ = 0;
    base_ = 0;
    error_ = false;
    return true;
}

void InputStream::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    buf_.reset();
    pos_ = end_ = 0;
    base_ = 0;
}

bool InputStream::refill() {
    if (!file_ || error_) return false;
    base_ += end_;
    pos_ = end_ = 0;
    size_t got = std::fread(buf_.get(), 1, cap_, file_);
    end_ = got;
    if (got == 0) {
        if (std::ferror(file_)) error_ = true;
        return false;
    }
    return true;
}

int InputStream::refill_and_get() {
    if (!refill()) return -1;
    return buf_[pos_++];
}

size_t InputStream::read_slow(void* dest, size_t n) {
    auto* out = static_cast<unsigned char*>(dest);
    size_t done = 0;
    while (done < n) {
        if (pos_ == end_ && !refill()) break;
        size_t take = end_ - pos_;
        if (take > n - done) take = n - done;
        std::memcpy(out + done, buf_.get() + pos_, take);
        pos_ += take;
        done += take;
    }
    return done;
}

bool InputStream::seek(uint64_t offset) {
    if (!file_) return false;
    if (offset >= base_ && offset <= base_ + end_) {
        pos_ = static_cast<size_t>(offset - base_);
        return true;
    }
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
    std::clearerr(file_);
    error_ = false;
    base_ = offset;
    pos_ = end_ = 0;
    return true;
}

bool OutputStream::open(const std::string& path, size_t buffer_size, Rewrite rewrite) {
    close();
    cut_at_close_ = false;
    // Noted before anything happens to the file: an interruption from here
    // on removes it.
    note_writing(this, path);
    if (!open_file(path, rewrite)) {
        note_finished(this);
        return false;
    }
    path_ = path;
    std::setvbuf(file_, nullptr, _IONBF, 0);
    cap_ = buffer_size ? buffer_size : 1;
    buf_ = std::make_unique<unsigned char[]>(cap_);
    pos_ = 0;
    base_ = 0;
    error_ = false;
    return true;
}

bool OutputStream::open_file(const std::string& path, Rewrite rewrite) {
    if (rewrite == Rewrite::in_place) {
        file_ = open_in_place(path);
        cut_at_close_ = file_ != nullptr;
    }
    if (!file_) {
        const int mode = remove_for_rewrite(path);
        file_ = std::fopen(path.c_str(), "w+b");
        if (!file_) return false;
        if (mode >= 0) ::fchmod(::fileno(file_), static_cast<mode_t>(mode));
    }
    // Only a plain file or a device takes the output: anything else (a pipe
    // made after the caller looked) would swallow it or block.
    struct stat st {};
    if (::fstat(::fileno(file_), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    regular_ = S_ISREG(st.st_mode);
    incomplete_ = false;
    return true;
}

void OutputStream::flush_buffer() {
    if (pos_ == 0) return;
    if (!error_ && std::fwrite(buf_.get(), 1, pos_, file_) != pos_) error_ = true;
    base_ += pos_;
    pos_ = 0;
}

void OutputStream::write_slow(const void* src, size_t n) {
    auto* in = static_cast<const unsigned char*>(src);
    while (n > 0) {
        if (pos_ == cap_) flush_buffer();
        size_t take = cap_ - pos_;
        if (take > n) take = n;
        std::memcpy(buf_.get() + pos_, in, take);
        pos_ += take;
        in += take;
        n -= take;
    }
}

bool OutputStream::close() {
    if (!file_) return true;
    flush_buffer();
    if (std::fflush(file_) != 0) error_ = true;
    if (cut_at_close_ && !error_ && ::ftruncate(::fileno(file_), static_cast<off_t>(base_)) != 0) error_ = true;
    cut_at_close_ = false;
    if (std::fclose(file_) != 0) error_ = true;
    file_ = nullptr;
    buf_.reset();
    bool ok = !error_;
    incomplete_ = !ok;
    if (ok) note_finished(this);
    error_ = false;
    pos_ = 0;
    base_ = 0;
    return ok;
}

}  // namespace qv

namespace qv {
void OutputStream::abandon() {
    if (!file_ && !incomplete_) return;
    if (file_) {
        // Nothing more reaches the file; the buffer is dropped.
        pos_ = 0;
        error_ = true;
        cut_at_close_ = false;
        close();
    }
    incomplete_ = false;
    abandon_file(path_);
    note_finished(this);
}

void abandon_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::truncate(path.c_str(), 0) != 0) {
        // The name is removed all the same.
    }
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
}
}  // namespace qv

namespace qv {
bool same_file(const std::string& a, const std::string& b) {
    if (equals_ignore_case(a, b)) return true;
    struct stat sa {}, sb {};
    if (::stat(native_path(a).c_str(), &sa) != 0 || ::stat(native_path(b).c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
}  // namespace qv
