// The settings lock across processes and threads.
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/file.h>
#include <vector>
#include <ctime>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "qelo_test.h"
#include "qelocore.h"

namespace {

// Each word belongs to one call: kLock is refused by TORVCFileUnlock, and kUnlock by
// TORVCFileLock.
constexpr int kLock = 0x806;
constexpr int kUnlock = 0x800;

class FileLockTest : public qelo::test::RootTest {
protected:
    // Runs `body` in a child process and gives its exit status.
    template <class Body>
    static int in_child(Body body) {
        // The child leaves through _exit, so it neither runs the parent's exit handlers nor
        // flushes copies of its stdio buffers.
        pid_t child = fork();
        if (child == 0)
            _exit(body());
        int status = 0;
        // -1 covers a failed fork, a failed wait and death by signal, and cannot be mistaken for
        // an exit status, which is 0 to 255.
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    // 0 when a child process takes the lock within `seconds`, 1 when it times
    // out with TORV_ERR_LOCK_TIMEOUT, 2 on anything else.
    static int child_try_lock(int seconds) {
        return in_child([seconds] {
            // The child gives the lock back before it exits, so a result of 0 also shows that
            // unlocking works.
            if (TORVCFileLock(kLock, seconds) == 0)
                return TORVCFileUnlock(kUnlock) == 0 ? 0 : 2;
            return TORVCErrGet() == TORV_ERR_LOCK_TIMEOUT ? 1 : 2;
        });
    }
};

TEST_F(FileLockTest, TheLockIsExclusiveAcrossProcesses) {
    ASSERT_EQ(TORVCFileLock(kLock, 5), 0);
    EXPECT_TRUE(exists("var/lock/qelo/settings.lock"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(child_try_lock(1), 1);
    // 900 ms against a wait of 1 s leaves some slack for coarse timing, yet catches a call that
    // gives up at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900))
        << "the child is expected to wait for the time it was given";
    EXPECT_EQ(TORVCFileUnlock(kUnlock), 0);
    EXPECT_EQ(child_try_lock(0), 0);
}

TEST_F(FileLockTest, AWaiterGetsTheLockWhenItIsReleased) {
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        if (TORVCFileLock(kLock, 5) != 0)
            _exit(2);
        // Holds the lock for 300 ms, many times the parent's 5 ms polling pause, so the parent
        // gets to see it taken and has to wait for the release.
        usleep(300 * 1000);
        _exit(TORVCFileUnlock(kUnlock) == 0 ? 0 : 2);
    }
    // Wait until the holder has it, then queue behind it.
    while (child_try_lock(0) == 0)
        usleep(5 * 1000);
    EXPECT_EQ(TORVCFileLock(kLock, 5), 0);
    EXPECT_EQ(TORVCFileUnlock(kUnlock), 0);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(FileLockTest, TheSameThreadNests) {
    ASSERT_EQ(TORVCFileLock(kLock, 5), 0);
    // A wait of 0 seconds is enough here, because the thread already holds the lock and only goes
    // one level deeper.
    ASSERT_EQ(TORVCFileLock(kLock, 0), 0);
    EXPECT_EQ(TORVCFileUnlock(kUnlock), 0);
    EXPECT_EQ(child_try_lock(0), 1) << "still held after one of two unlocks";
    EXPECT_EQ(TORVCFileUnlock(kUnlock), 0);
    EXPECT_EQ(child_try_lock(0), 0);
    // Two locks were matched by two unlocks, so a third has nothing to release and fails.
    EXPECT_EQ(TORVCFileUnlock(kUnlock), -1) << "not held any more";
}

TEST_F(FileLockTest, OtherThreadsWaitLikeOtherProcesses) {
    ASSERT_EQ(TORVCFileLock(kLock, 5), 0);
    int other_result = 0;
    int other_code = 0;
    std::thread([&] {
        other_result = TORVCFileLock(kLock, 0);
        other_code = TORVCErrGet();
    }).join();
    EXPECT_EQ(other_result, -1);
    EXPECT_EQ(other_code, TORV_ERR_LOCK_TIMEOUT);
    EXPECT_EQ(TORVCFileUnlock(kUnlock), 0);
    std::thread([&] {
        other_result = TORVCFileLock(kLock, 0);
        TORVCFileUnlock(kUnlock);
    }).join();
    EXPECT_EQ(other_result, 0);
}

TEST_F(FileLockTest, AThreadThatEndsHoldingTheLockGivesItUp) {
    int taken = -1;
    std::thread([&] {
        taken = TORVCFileLock(kLock, 0);
        TORVCFileLock(kLock, 0);  // nested, and never unlocked
    }).join();
    ASSERT_EQ(taken, 0);
    // Another process gets the lock without waiting, so both levels of the nested lock went with
    // the thread.
    EXPECT_EQ(child_try_lock(0), 0);
    EXPECT_EQ(TORVCFileUnlock(kUnlock), -1) << "this thread never held it";
}

TEST_F(FileLockTest, AForkedChildDoesNotHoldItsParentsLock) {
    ASSERT_EQ(TORVCFileLock(kLock, 5), 0);
    // 0: the child could not unlock and timed out taking the lock itself.
    EXPECT_EQ(in_child([] {
                  // fork copies the parent's memory, including any note that the lock is held. The
                  // child must still be told that it holds nothing, and must not nest on the
                  // copied state.
                  if (TORVCFileUnlock(kUnlock) != -1)
                      return 1;
                  return TORVCFileLock(kLock, 0) == -1 && TORVCErrGet() == TORV_ERR_LOCK_TIMEOUT ? 0 : 2;
              }),
              0);
    EXPECT_EQ(child_try_lock(0), 1) << "the child's exit left the parent's lock alone";
    EXPECT_EQ(TORVCFileUnlock(kUnlock), 0);
    EXPECT_EQ(child_try_lock(0), 0);
}

// Children that take the lock over and over, holding it a little each
// time and asking again at once, until the parent closes its end of the
// pipe.  Each exits 0 when every take succeeded.
std::vector<pid_t> start_lock_loopers(int count, const int (&stop_pipe)[2]) {
    std::vector<pid_t> loopers;
    for (int i = 0; i < count; ++i) {
        pid_t child = fork();
        if (child == 0) {
            close(stop_pipe[1]);
            pollfd stop{stop_pipe[0], POLLIN, 0};
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (poll(&stop, 1, 0) == 0 && std::chrono::steady_clock::now() < give_up) {
                if (TORVCFileLock(kLock, 5) != 0)
                    _exit(1);
                usleep(20 * 1000);
                if (TORVCFileUnlock(kUnlock) != 0)
                    _exit(2);
            }
            _exit(0);
        }
        loopers.push_back(child);
    }
    return loopers;
}

// Holders that ask again as soon as they let the lock go leave it free for
// moments only; a waiter that merely tried now and then would rarely find
// it free.  Served in turn, it gets the lock every time it asks.
TEST_F(FileLockTest, AWaiterIsServedWhileOthersKeepTakingTheLock) {
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    const std::vector<pid_t> loopers = start_lock_loopers(3, stop);
    usleep(200 * 1000);  // the loopers pass the lock among themselves
    EXPECT_EQ(in_child([] {
                  for (int take = 0; take < 10; ++take) {
                      if (TORVCFileLock(kLock, 2) != 0)
                          return 1;
                      TORVCFileUnlock(kUnlock);
                  }
                  return 0;
              }),
              0)
        << "a waiter went unserved for a whole wait";
    close(stop[1]);
    close(stop[0]);
    qelo::test::expect_children_succeed(loopers);
}

int open_descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

double cpu_seconds() {
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

struct HeldElsewhere {
    const char *name;
    const char *lock_file;  // under the root
    int (*wait)();          // gives up with -1 while the lock is held
};

// A writer that gives up after its 5 s wait slept through it (its CPU time
// far below the wait) and closed every descriptor it opened for it.
TEST_F(FileLockTest, AWriterThatGivesUpSleptAndLeftNoDescriptorOpen) {
    const HeldElsewhere cases[] = {
        {"settings lock", "var/lock/qelo/settings.lock", [] { return TORVCFileLock(kLock, 5); }},
        {"set-key lock", "var/lock/qelo/qeloinfo.lock", [] { return TORVCINFOSetKeyValue("key", "value"); }},
    };
    make_dir("var/lock/qelo");
    for (const HeldElsewhere &held : cases) {
        SCOPED_TRACE(held.name);
        const int fd = open(path(held.lock_file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        // 0: gave up as expected; 1: wrong result; 2: a descriptor stayed;
        // 3: it spun instead of sleeping.
        EXPECT_EQ(in_child([&held] {
                      const int before = open_descriptors();
                      const double cpu_before = cpu_seconds();
                      if (held.wait() != -1 || TORVCErrGet() != TORV_ERR_LOCK_TIMEOUT)
                          return 1;
                      if (open_descriptors() != before)
                          return 2;
                      return cpu_seconds() - cpu_before < 0.5 ? 0 : 3;
                  }),
                  0);
        close(fd);
    }
}

TEST_F(FileLockTest, OtherLockWordsAreRefused) {
    // The list includes the unlock word 0x800 and the direct neighbours of 0x806, so only an exact
    // match passes.
    for (int word : {0, 0x800, 0x805, 0x807, -1}) {
        EXPECT_EQ(TORVCFileLock(word, 1), -1) << word;
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
    }
    ASSERT_EQ(TORVCFileLock(kLock, 1), 0);
    for (int word : {0, 0x806, 0x801}) {
        EXPECT_EQ(TORVCFileUnlock(word), -1) << word;
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
    }
    // The refused words released nothing: the lock taken above still shuts out a child.
    EXPECT_EQ(child_try_lock(0), 1);
    EXPECT_EQ(TORVCFileUnlock(kUnlock), 0);
}

}  // namespace
