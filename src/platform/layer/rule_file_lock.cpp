// The chroot rule file's lock: one descriptor per thread on the lock file,
// flocked while the thread holds the lock, with the depth of its nesting.
#include <new>
#include <unistd.h>

#include "lock_file.h"
#include "platform.h"

namespace qelo {

namespace {

constexpr char kRuleLockFile[] = "/var/lock/qelo/ftpchrootrule.lock";

struct Holding {
    int fd = -1;
    int depth = 0;
    pid_t owner = 0;

    bool held_here() const { return fd >= 0 && owner == getpid(); }

    // A descriptor inherited through fork shares the parent's lock: it is
    // closed, which leaves the parent's lock alone, and never counted as
    // held by the child.
    void forget_inherited() {
        if (fd >= 0 && owner != getpid())
            release();
    }

    // Closing the descriptor gives the flock up.
    void release() {
        close(fd);
        fd = -1;
        depth = 0;
    }

    // A thread that ends while holding the lock gives it up.
    ~Holding() {
        if (held_here())
            release();
    }
};

thread_local Holding t_holding;

// Opens the lock file into `fd`: 0, or the code of why it is not open.
int open_rule_lock_file(int &fd) noexcept {
    try {
        fd = open_lock_file(kRuleLockFile);
    } catch (const std::bad_alloc &) {
        return TORV_ERR_NO_MEMORY;
    }
    return fd < 0 ? TORV_ERR_OPEN : 0;
}

int take() noexcept {
    t_holding.forget_inherited();
    if (t_holding.held_here()) {
        ++t_holding.depth;
        return 0;
    }
    int fd = -1;
    if (const int code = open_rule_lock_file(fd); code != 0)
        return code;
    if (const int code = lock_within(fd, kLockWaitSeconds); code != 0) {
        close(fd);
        return code;
    }
    t_holding.fd = fd;
    t_holding.depth = 1;
    t_holding.owner = getpid();
    return 0;
}

}  // namespace

RuleFileLock::RuleFileLock() noexcept : code_(take()) {}

RuleFileLock::~RuleFileLock() {
    // A guard that a fork child inherited on its stack is not the child's.
    if (held() && t_holding.held_here() && --t_holding.depth == 0)
        t_holding.release();
}

}  // namespace qelo
