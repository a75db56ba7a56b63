#include "lock_file.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qelocore.h"
#include "root_path.h"

namespace qelo {

namespace {

constexpr long kPollNanoseconds = 10L * 1000 * 1000;

double seconds_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

bool make_directories(const std::string &path) {
    std::string prefix;
    prefix.reserve(path.size());
    for (size_t at = 0; at <= path.size(); ++at) {
        if ((at == path.size() || path[at] == '/') && !prefix.empty() && prefix != "/") {
            if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
        if (at < path.size())
            prefix.push_back(path[at]);
    }
    return true;
}

int open_lock_file(std::string_view fixed) {
    std::string path = root_path(fixed);
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_directories(path.substr(0, slash)))
        return -1;
    // Never through a symbolic link (it could create a file anywhere), and
    // only a regular file: a FIFO or device in its place is refused.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    struct stat status {};
    if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

int lock_within(int fd, int seconds) noexcept {
    double deadline = seconds_now() + (seconds > 0 ? seconds : 0);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return TORV_ERR_OPERATION;
        if (seconds_now() >= deadline)
            return TORV_ERR_LOCK_TIMEOUT;
        timespec pause{0, kPollNanoseconds};
        nanosleep(&pause, nullptr);
    }
}

HeldLock::HeldLock(std::string_view fixed, int seconds) noexcept {
    try {
        fd_ = open_lock_file(fixed);
    } catch (const std::bad_alloc &) {
        fd_ = -1;
        code_ = TORV_ERR_NO_MEMORY;
        return;
    }
    if (fd_ < 0) {
        code_ = TORV_ERR_OPEN;
        return;
    }
    code_ = lock_within(fd_, seconds);
}

HeldLock::~HeldLock() {
    if (fd_ >= 0)
        close(fd_);  // closing the descriptor releases the flock
}

}  // namespace qelo
