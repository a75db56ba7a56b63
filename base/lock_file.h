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
// it and its directories as needed.  The descriptor (close-on-exec), or -1
// with errno set.
int open_lock_file(std::string_view fixed);

// Every lock of the appliance's files is waited for at most this long.
inline constexpr int kLockWaitSeconds = 5;

// Takes an exclusive flock on `fd`, trying every few milliseconds until
// `seconds` have passed (at least once).  0, TORV_ERR_LOCK_TIMEOUT when
// another holder kept it, or TORV_ERR_OPERATION when flock itself failed.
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
