#include "run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <tuple>

#include "console.h"
#include "state.h"

namespace qv {

namespace {

struct HeldLock {
    int fd;
    dev_t dev;
    ino_t ino;
};
std::vector<HeldLock> held_locks;

bool is_held(dev_t dev, ino_t ino) {
    return std::any_of(held_locks.begin(), held_locks.end(),
                       [&](const HeldLock& h) { return h.dev == dev && h.ino == ino; });
}

// Takes the lock on fd, waiting (with one message) while another run has
// it.  False when the file system has no locks to give.
bool take_lock(int fd, const std::string& name) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return false;
    if (!run_settings.quiet)
        console::errf("Waiting for another run of quorvane to finish with \"%s\" ...\n", name.c_str());
    int r;
    do r = ::flock(fd, LOCK_EX);
    while (r != 0 && errno == EINTR);
    return r == 0;
}

}  // namespace

void lock_output_file(const std::string& path) {
    // The file may be removed or replaced by the run that had the lock; then
    // the lock is taken again on the file the name now leads to.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) return;  // the open of the output reports it
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || is_held(st.st_dev, st.st_ino) || !take_lock(fd, path)) {
            ::close(fd);
            return;
        }
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            held_locks.push_back({fd, st.st_dev, st.st_ino});
            return;
        }
        ::close(fd);
    }
}

void lock_folders(const std::vector<std::string>& folders) {
    std::vector<HeldLock> wanted;
    std::vector<std::string> names;
    for (const std::string& folder : folders) {
        const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        bool known = ::fstat(fd, &st) != 0 || is_held(st.st_dev, st.st_ino);
        for (const HeldLock& w : wanted) known = known || (w.dev == st.st_dev && w.ino == st.st_ino);
        if (known) {
            ::close(fd);
            continue;
        }
        wanted.push_back({fd, st.st_dev, st.st_ino});
        names.push_back(folder.empty() ? "." : folder);
    }
    // Every run locks folders in the order of their identities.
    std::vector<size_t> order(wanted.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::tie(wanted[a].dev, wanted[a].ino) < std::tie(wanted[b].dev, wanted[b].ino);
    });
    for (size_t i : order) {
        if (take_lock(wanted[i].fd, names[i]))
            held_locks.push_back(wanted[i]);
        else
            ::close(wanted[i].fd);
    }
}

void release_run_locks() {
    for (const HeldLock& h : held_locks) ::close(h.fd);
    held_locks.clear();
}

}  // namespace qv
