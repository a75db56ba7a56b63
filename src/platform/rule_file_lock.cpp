// The chroot rule file's lock, held by the calling thread and nesting.
#include "lock_file.h"
#include "nested_lock.h"
#include "platform.h"

namespace qelo {

RuleFileLock::RuleFileLock() noexcept
    : code_(take_nested_lock(NestedLockFile::chroot_rules, kLockWaitSeconds)) {}

// A guard that a fork child inherited on its stack is not the child's: the
// release then finds no hold of this thread and does nothing.
RuleFileLock::~RuleFileLock() {
    if (held())
        release_nested_lock(NestedLockFile::chroot_rules);
}

}  // namespace qelo
