// open: runs the test's hook, records the call with the path as subject,
// fails it when an armed fault says so, and otherwise opens.
#include "open_interposer.h"

#include <cstdarg>
#include <fcntl.h>
#include <sys/types.h>
#include <utility>

#include "qelo_test.h"

namespace qelo::test {
namespace {

std::function<void(const char *)> &open_action() {
    static std::function<void(const char *)> action;
    return action;
}

}  // namespace

OpenHook::OpenHook(std::function<void(const char *)> action) { open_action() = std::move(action); }

OpenHook::~OpenHook() { open_action() = nullptr; }

}  // namespace qelo::test

extern "C" int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (const auto &action = qelo::test::open_action())
        action(path);
    if (auto hit = qelo::test::intercept("open", path))
        return static_cast<int>(hit->result);
    return qelo::test::real<int(const char *, int, ...)>("open")(path, flags, mode);
}
