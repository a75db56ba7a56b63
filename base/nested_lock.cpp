#include "nested_lock.h"

#include <new>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include "fixed_paths.h"
#include "lock_file.h"
#include "qelocore.h"

namespace qelo {

namespace {

constexpr const char *kLockFiles[] = {
    kSettingsLock,
    kChrootRuleLock,
};
constexpr int kLockCount = sizeof kLockFiles / sizeof kLockFiles[0];

struct Holding {
    int fd = -1;
    int depth = 0;
    pid_t owner = 0;

    bool held_here() const { return fd >= 0 && owner == getpid(); }

    // Closing the descriptor gives the flock up.  A descriptor inherited
    // through fork shares the parent's lock, so a child only closes it.
    void drop() {
        if (held_here())
            flock(fd, LOCK_UN);
        close(fd);
        fd = -1;
        depth = 0;
    }

    void forget_inherited() {
        if (fd >= 0 && owner != getpid())
            drop();
    }
};

struct ThreadHoldings {
    Holding locks[kLockCount];
};

thread_local ThreadHoldings t_holdings;

void release_at_thread_exit(void *holdings) {
    for (Holding &holding : static_cast<ThreadHoldings *>(holdings)->locks) {
        if (holding.held_here())
            holding.drop();
    }
}

struct ExitKey {
    pthread_key_t key{};
    bool made = pthread_key_create(&key, release_at_thread_exit) == 0;
};
const ExitKey g_exit_key;

Holding &holding_of(NestedLockFile lock) { return t_holdings.locks[static_cast<int>(lock)]; }

int open_and_lock(NestedLockFile lock, int seconds, int &fd) noexcept {
    try {
        fd = open_lock_file(kLockFiles[static_cast<int>(lock)]);
    } catch (const std::bad_alloc &) {
        return TORV_ERR_NO_MEMORY;
    }
    if (fd < 0)
        return TORV_ERR_OPEN;
    int code = lock_within(fd, seconds);
    if (code != 0)
        close(fd);
    return code;
}

}  // namespace

int take_nested_lock(NestedLockFile lock, int seconds) noexcept {
    Holding &holding = holding_of(lock);
    holding.forget_inherited();
    if (holding.held_here()) {
        ++holding.depth;
        return 0;
    }
    int fd = -1;
    if (int code = open_and_lock(lock, seconds, fd); code != 0)
        return code;
    holding.fd = fd;
    holding.depth = 1;
    holding.owner = getpid();
    // The key's slot lives in the thread itself, so setting it allocates
    // nothing; the release at thread exit needs only a non-null value.
    if (g_exit_key.made)
        pthread_setspecific(g_exit_key.key, &t_holdings);
    return 0;
}

bool release_nested_lock(NestedLockFile lock) noexcept {
    Holding &holding = holding_of(lock);
    holding.forget_inherited();
    if (!holding.held_here())
        return false;
    if (--holding.depth == 0)
        holding.drop();
    return true;
}

}  // namespace qelo
