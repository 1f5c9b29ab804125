#include "file_set.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace qvzfont {

namespace {

// The temporary files a signal must remove: fixed slots, so that the
// handler touches nothing but them.
constexpr int max_temporaries = 64;
constexpr size_t max_path = 4096;
char temporary_paths[max_temporaries][max_path];
std::atomic<bool> temporary_used[max_temporaries];
std::once_flag handlers_installed;

extern "C" void remove_temporaries(int signal_number) {
    for (int k = 0; k < max_temporaries; ++k)
        if (temporary_used[k].load()) ::unlink(temporary_paths[k]);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void install_handlers() {
    // Past a file size limit a write fails (EFBIG) and is reported, in
    // place of the signal ending the process with the files half written.
    ::signal(SIGXFSZ, SIG_IGN);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_temporaries;
        sigemptyset(&action.sa_mask);
        ::sigaction(s, &action, nullptr);
    }
}

int remember(const std::string& path) {
    std::call_once(handlers_installed, install_handlers);
    if (path.size() >= max_path) return -1;
    for (int k = 0; k < max_temporaries; ++k)
        if (!temporary_used[k].load()) {
            std::memcpy(temporary_paths[k], path.c_str(), path.size() + 1);
            temporary_used[k] = true;
            return k;
        }
    return -1;
}

void forget(const std::string& path) {
    for (int k = 0; k < max_temporaries; ++k)
        if (temporary_used[k].load() && path == temporary_paths[k]) temporary_used[k] = false;
}

std::string reason() { return std::strerror(errno); }

void write_all(int fd, const Bytes& bytes, const std::string& name) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("cannot write " + name + ": " + (n < 0 ? reason() : "no space"));
        done += static_cast<size_t>(n);
    }
}

// The permissions a new file gets: those of the file it replaces, or
// what the umask leaves of 0666.
mode_t new_mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

FileSet::~FileSet() {
    for (const Pending& p : pending_) {
        ::unlink(p.temporary.c_str());
        forget(p.temporary);
    }
}

void FileSet::write(const std::string& path, const Bytes& bytes) {
    const std::filesystem::path target(path);
    std::string name = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    int fd = ::mkstemp(buffer.data());
    if (fd < 0) throw std::runtime_error("cannot create a file beside " + path + ": " + reason());
    std::string temporary(buffer.data());
    pending_.push_back({temporary, path});
    remember(temporary);
    try {
        write_all(fd, bytes, path);
        if (::fchmod(fd, new_mode(path)) != 0) throw std::runtime_error("cannot write " + path + ": " + reason());
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throw std::runtime_error("cannot write " + path + ": " + reason());
}

void FileSet::commit() {
    for (size_t k = 0; k < pending_.size(); ++k) {
        if (::rename(pending_[k].temporary.c_str(), pending_[k].path.c_str()) != 0) {
            const std::string why = reason();
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(k));
            throw std::runtime_error("cannot put " + pending_.front().path + " in place: " + why);
        }
        forget(pending_[k].temporary);
    }
    pending_.clear();
}

ScratchFile::ScratchFile() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string name = (dir / "qvzfont-fit-XXXXXX").string();
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    fd_ = ::mkstemp(buffer.data());
    if (fd_ < 0) throw std::runtime_error("cannot create a scratch file in " + dir.string() + ": " + reason());
    ::unlink(buffer.data());
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

ScratchFile::~ScratchFile() {
    if (fd_ >= 0) ::close(fd_);
}

void ScratchFile::write(const Bytes& bytes) {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
        throw std::runtime_error("cannot write the scratch file: " + reason());
    write_all(fd_, bytes, "the scratch file");
}

}  // namespace qvzfont
