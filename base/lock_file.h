// Lock files under var/lock/qelo/ of the root, shared by the library and the
// stand-in platform: opening one, and waiting a bounded time for its lock.
#pragma once

#include <string>
#include <string_view>

namespace qelo {

// Creates every missing directory of `path` (0755).  False with errno set
// when one cannot be made.
bool make_directories(const std::string &path);

// Opens the lock file at the fixed path `fixed` (under the root), creating
// it and its directories as needed; its directory is held to the rule of
// runtime directories (runtime_dir.h).  The descriptor (close-on-exec), or
// -1 with errno set (EPERM for a refused directory).
int open_lock_file(std::string_view fixed);

// Every lock of the appliance's files is waited for at most this long.
inline constexpr int kLockWaitSeconds = 5;

// Takes an exclusive flock on `fd`, waiting until `seconds` have passed
// (trying at least once).  Waiters are served about in arrival order: each
// first waits in a queue (an open file description lock on the lock file's
// first byte) and only the first in it waits for the flock, so a holder
// that lets the lock go and wants it again stands behind those already
// waiting, and no waiter is starved while others keep writing.  The thread
// sleeps in the kernel while it waits; a timer of its own interrupts the
// wait at the deadline with a real-time signal whose handler does nothing
// (installed when the signal has no handler; a process that gave that
// signal a handler of its own gets waits that poll every few milliseconds
// instead).  0, TORV_ERR_LOCK_TIMEOUT when another holder kept it, or
// TORV_ERR_OPERATION when flock itself failed.
int lock_within(int fd, int seconds) noexcept;

// An exclusive lock on a lock file, waited for at most kLockWaitSeconds and
// held until the object goes out of scope.  `code()` says why it is not
// held: TORV_ERR_OPEN, TORV_ERR_LOCK_TIMEOUT or TORV_ERR_OPERATION.
class HeldLock {
public:
    explicit HeldLock(std::string_view fixed, int seconds = kLockWaitSeconds) noexcept;
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;
    ~HeldLock();

    bool held() const { return code_ == 0; }
    int code() const { return code_; }

private:
    int fd_ = -1;
    int code_ = 0;
};

}  // namespace qelo
