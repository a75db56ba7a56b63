// Locks that belong to the calling thread and nest: the settings lock of
// the stand-in and the library's chroot rule file lock.  Each thread takes
// such a lock through a descriptor of its own, so other threads wait for it
// like other processes do; a thread that takes it again while holding it
// nests, and the matching number of releases frees it.  A child made by
// fork does not hold its parent's lock, and a thread that ends while
// holding one gives it up.
//
// The per-thread state needs no destructor of its own (the release at
// thread exit goes through a key made when the library is loaded), so the
// first lock on a thread cannot fail or abort for lack of memory.
#pragma once

namespace qelo {

enum class NestedLockFile {
    settings,      // kSettingsLock
    chroot_rules,  // kChrootRuleLock
};

// Takes the lock, waiting up to `seconds` when another thread or process
// holds it.  0, or why it was not taken: TORV_ERR_OPEN,
// TORV_ERR_LOCK_TIMEOUT, TORV_ERR_OPERATION or TORV_ERR_NO_MEMORY.
int take_nested_lock(NestedLockFile lock, int seconds) noexcept;

// Gives up one level of the calling thread's hold.  False when the thread
// does not hold the lock.
bool release_nested_lock(NestedLockFile lock) noexcept;

}  // namespace qelo
