// The settings lock: an exclusive flock on var/lock/qelo/settings.lock,
// taken with TORVCFileLock(0x806, seconds) and released with
// TORVCFileUnlock(0x800).
//
// The holder is the calling thread: each thread takes the lock through a
// descriptor of its own, so other threads wait for it like other processes
// do, and a thread that takes it again while holding it nests (it is freed
// by the matching number of unlocks).  A child made by fork does not hold
// its parent's lock.
#include <cerrno>
#include <sys/file.h>
#include <unistd.h>

#include "core_support.h"
#include "lock_file.h"
#include "qelocore.h"

namespace {

constexpr char kUnit[] = "file_lock";
constexpr char kLockFile[] = "/var/lock/qelo/settings.lock";
constexpr int kLockWord = 0x806;
constexpr int kUnlockWord = 0x800;

using qelo::core::set_error;

struct Holding {
    int fd = -1;
    int depth = 0;
    pid_t owner = 0;

    bool held_here() const { return fd >= 0 && owner == getpid(); }

    // A descriptor inherited through fork shares the parent's lock: it is
    // closed (which leaves the parent's lock alone) and never unlocked.
    void forget_inherited() {
        if (fd >= 0 && owner != getpid()) {
            close(fd);
            fd = -1;
            depth = 0;
        }
    }

    void release() {
        flock(fd, LOCK_UN);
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

int take_lock(int seconds) {
    t_holding.forget_inherited();
    if (t_holding.held_here()) {
        ++t_holding.depth;
        return 0;
    }
    int fd = qelo::open_lock_file(kLockFile);
    if (fd < 0) {
        set_error(TORV_ERR_OPEN, kUnit, __LINE__);
        return -1;
    }
    int code = qelo::lock_within(fd, seconds);
    if (code != 0) {
        close(fd);
        set_error(code, kUnit, __LINE__);
        return -1;
    }
    t_holding.fd = fd;
    t_holding.depth = 1;
    t_holding.owner = getpid();
    return 0;
}

}  // namespace

extern "C" int TORVCFileLock(int iLockWord, int iTimeout) {
    if (iLockWord != kLockWord) {
        set_error(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
        return -1;
    }
    return qelo::c_boundary(kUnit, -1, [&] { return take_lock(iTimeout); });
}

extern "C" int TORVCFileUnlock(int iLockWord) {
    if (iLockWord != kUnlockWord) {
        set_error(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
        return -1;
    }
    t_holding.forget_inherited();
    if (!t_holding.held_here()) {
        set_error(TORV_ERR_OPERATION, kUnit, __LINE__);
        return -1;
    }
    if (--t_holding.depth == 0)
        t_holding.release();
    return 0;
}
