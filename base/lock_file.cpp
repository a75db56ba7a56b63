#include "lock_file.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qelocore.h"
#include "root_path.h"
#include "runtime_dir.h"

namespace qelo {

namespace {

constexpr long kPollNanoseconds = 10L * 1000 * 1000;

// The signal that ends a bounded wait: sent to the waiting thread alone by
// a timer of its own, caught by a handler that does nothing, so that the
// blocking call returns EINTR.  A real-time signal nobody else here uses.
int wait_signal() { return SIGRTMIN + 6; }

// After the deadline the timer fires again at this interval, so that a
// signal that came just before the thread blocked does not leave it blocked.
constexpr long kRefireNanoseconds = 10L * 1000 * 1000;

void end_of_wait(int) {}

// Whether the wait signal is caught by end_of_wait, installed here when the
// signal still has its default action.  A process that gave the signal a
// handler or an ignore of its own keeps it, and its waits poll instead.
bool wait_signal_ours() noexcept {
    struct sigaction current {};
    if (sigaction(wait_signal(), nullptr, &current) != 0)
        return false;
    if (current.sa_handler == end_of_wait)
        return true;
    if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0)
        return false;
    struct sigaction ours {};
    ours.sa_handler = end_of_wait;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = 0;  // no SA_RESTART: the blocking call must return
    return sigaction(wait_signal(), &ours, nullptr) == 0;
}

timespec monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

long long nanoseconds(const timespec &at) { return static_cast<long long>(at.tv_sec) * 1000000000LL + at.tv_nsec; }

timespec from_nanoseconds(long long ns) {
    return {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
}

// A timer that sends the wait signal to the calling thread at the
// deadline and every kRefireNanoseconds after it, with the signal
// unblocked for the thread while the object lives.
class WaitAlarm {
public:
    explicit WaitAlarm(long long deadline_ns) noexcept {
        if (!wait_signal_ours())
            return;
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = wait_signal();
        event._sigev_un._tid = gettid();
        if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0)
            return;
        itimerspec when{};
        when.it_value = from_nanoseconds(deadline_ns);
        when.it_interval = from_nanoseconds(kRefireNanoseconds);
        if (timer_settime(timer_, TIMER_ABSTIME, &when, nullptr) != 0) {
            timer_delete(timer_);
            return;
        }
        sigset_t wait_only;
        sigemptyset(&wait_only);
        sigaddset(&wait_only, wait_signal());
        pthread_sigmask(SIG_UNBLOCK, &wait_only, &old_mask_);
        armed_ = true;
    }
    WaitAlarm(const WaitAlarm &) = delete;
    WaitAlarm &operator=(const WaitAlarm &) = delete;
    ~WaitAlarm() {
        if (!armed_)
            return;
        timer_delete(timer_);
        // A signal still pending is taken by the handler before the mask
        // is restored (or later, when the thread unblocks it): harmless.
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    bool armed() const { return armed_; }

private:
    timer_t timer_{};
    sigset_t old_mask_{};
    bool armed_ = false;
};

// The place in the queue: a write lock on the lock file's first byte,
// taken as an open file description lock, which is apart from the flock.
int queue_lock(int fd, short type, bool wait) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
}

// Repeats `call` while a signal interrupts it before the deadline.
template <class Call>
int until_deadline(long long deadline_ns, Call &&call) {
    for (;;) {
        if (call() == 0)
            return 0;
        if (errno != EINTR)
            return -1;
        if (nanoseconds(monotonic_now()) >= deadline_ns) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
}

int flock_code() { return errno == ETIMEDOUT ? TORV_ERR_LOCK_TIMEOUT : TORV_ERR_OPERATION; }

// Blocks for the flock, first in the queue, until the deadline.
int wait_in_queue(int fd, long long deadline_ns) {
    const bool queued = until_deadline(deadline_ns, [fd] { return queue_lock(fd, F_WRLCK, true); }) == 0;
    if (!queued && errno == ETIMEDOUT)
        return TORV_ERR_LOCK_TIMEOUT;
    // Without the queue (a file system that has no such locks) the flock is
    // still waited for, only not in arrival order.
    int code = until_deadline(deadline_ns, [fd] { return flock(fd, LOCK_EX); }) == 0 ? 0 : flock_code();
    if (queued)
        queue_lock(fd, F_UNLCK, false);
    return code;
}

constexpr int kBusy = -1;

// Takes the flock at once when nobody holds it and nobody waits in the
// queue (a newcomer never passes a waiter).  0, kBusy, or
// TORV_ERR_OPERATION when flock itself failed.
int take_at_once(int fd) {
    const bool queued = queue_lock(fd, F_WRLCK, false) == 0;
    if (!queued && (errno == EAGAIN || errno == EACCES))
        return kBusy;
    const int taken = flock(fd, LOCK_EX | LOCK_NB);
    const int cause = errno;
    if (queued)
        queue_lock(fd, F_UNLCK, false);
    if (taken == 0)
        return 0;
    return cause == EWOULDBLOCK || cause == EINTR ? kBusy : TORV_ERR_OPERATION;
}

// Tries the flock every few milliseconds until the deadline: the wait of a
// thread that cannot have the wait signal.
int poll_for_lock(int fd, long long deadline_ns) {
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return TORV_ERR_OPERATION;
        if (nanoseconds(monotonic_now()) >= deadline_ns)
            return TORV_ERR_LOCK_TIMEOUT;
        timespec pause{0, kPollNanoseconds};
        nanosleep(&pause, nullptr);
    }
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
    // The lock files' directory is a runtime directory: one that another
    // user made or may write into could hold or remove the lock.
    const size_t slash = fixed.rfind('/');
    if (slash != std::string_view::npos && slash > 0 && !make_runtime_directory(fixed.substr(0, slash))) {
        if (errno == ENOMEM)
            throw std::bad_alloc();  // reported as every allocation failure of the callers
        return -1;
    }
    const std::string path = root_path(fixed);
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
    const long long deadline_ns =
        nanoseconds(monotonic_now()) + static_cast<long long>(seconds > 0 ? seconds : 0) * 1000000000LL;
    if (int code = take_at_once(fd); code != kBusy)
        return code;
    const WaitAlarm alarm(deadline_ns);
    return alarm.armed() ? wait_in_queue(fd, deadline_ns) : poll_for_lock(fd, deadline_ns);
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
