// Running programs for the core library: a command prepared before any
// fork (so that the child between fork and exec makes only
// async-signal-safe calls, as a multithreaded caller requires), run either
// in the foreground or detached as a service.  Exec failures come back to
// the caller through a close-on-exec pipe.  Also what tells a started
// process apart from a later one that the kernel gives the same pid.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace qelo::core {

class Command {
public:
    // `words[0]` is the program as written; an absolute program is run from
    // under the root.  No shell, no PATH search.
    explicit Command(std::vector<std::string> words);
    Command(const Command &) = delete;
    Command &operator=(const Command &) = delete;

    const char *path() const { return path_.c_str(); }
    char *const *argv() const { return argv_.data(); }

private:
    std::vector<std::string> words_;
    std::string path_;
    std::vector<char *> argv_;
};

// Why a start failed: a TORV_ERR_* code and the errno of the failed call.
struct SpawnError {
    int code = 0;
    int error_number = 0;
};

// One process, told apart from any later process with the same pid by the
// time it started (clock ticks after boot, field 22 of /proc/PID/stat).
struct ProcessIdentity {
    pid_t pid = -1;
    unsigned long long start_time = 0;
};

// Runs `command` and waits for it: its exit status, -1 with TORV_ERR_EXEC
// when it could not be run, -1 with TORV_ERR_OPERATION when it was killed
// by a signal or could not be waited for.
int run_and_wait(const Command &command, SpawnError &error);

// Starts `command` as a grandchild in a session of its own (so that no
// zombie is left with the caller), stdin from `stdin_fd`, stdout and stderr
// to `output_fd`, the caller's environment passed on.  The started process,
// or pid -1 when it could not be started.
ProcessIdentity start_detached(const Command &command, int stdin_fd, int output_fd, SpawnError &error);

enum class Liveness {
    kAlive,    // the very process, live and not a zombie
    kGone,     // no such process, a zombie, or another process on the pid
    kUnknown,  // /proc could not tell
};

// Whether the process `identity` names still runs.  Allocation-free.
Liveness liveness(const ProcessIdentity &identity) noexcept;

}  // namespace qelo::core
