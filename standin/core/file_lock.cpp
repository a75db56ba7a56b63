// The settings lock: an exclusive flock on var/lock/qelo/settings.lock,
// taken with TORVCFileLock(0x806, seconds) and released with
// TORVCFileUnlock(0x800).
//
// The holder is the calling thread: each thread takes the lock through a
// descriptor of its own, so other threads wait for it like other processes
// do, and a thread that takes it again while holding it nests (it is freed
// by the matching number of unlocks).  A child made by fork does not hold
// its parent's lock.
#include "core_support.h"
#include "nested_lock.h"
#include "qelocore.h"

namespace {

constexpr char kUnit[] = "file_lock";
constexpr int kLockWord = 0x806;
constexpr int kUnlockWord = 0x800;

using qelo::core::set_error;

int take_lock(int seconds) {
    int code = qelo::take_nested_lock(qelo::NestedLockFile::settings, seconds);
    if (code != 0) {
        set_error(code, kUnit, __LINE__);
        return -1;
    }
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
    if (!qelo::release_nested_lock(qelo::NestedLockFile::settings)) {
        set_error(TORV_ERR_OPERATION, kUnit, __LINE__);
        return -1;
    }
    return 0;
}
