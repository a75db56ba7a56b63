// Service control: usr/qelo/etc/services/NAME.conf holds "enabled=yes|no"
// and "exec=PROGRAM ARG..."; a started service's pid is kept in
// var/run/qelo/NAME.pid (with the process's start time, which tells it
// apart from a later process on the same pid) and its output appended to
// var/log/qelo/NAME.log.  Start, stop and restart of one service, and the
// writes of its service file, are serialised across threads and processes
// by a lock file var/lock/qelo/NAME.service.lock.
#include "qelocore.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "atomic_file.h"
#include "core_support.h"
#include "file_buffer.h"
#include "fixed_paths.h"
#include "file_replace.h"
#include "lock_file.h"
#include "process.h"
#include "root_path.h"
#include "runtime_dir.h"
#include "settings_scan.h"
#include "unique_fd.h"

namespace qelo::core {

namespace {

constexpr char kUnit[] = "services";

constexpr char kEnabledKey[] = "enabled";
constexpr char kExecKey[] = "exec";
constexpr int kRunKeyEnable = 1;
constexpr int kRunKeyDisable = 2;

constexpr auto kStopGrace = std::chrono::seconds(5);
constexpr auto kKillWait = std::chrono::seconds(2);

int fail(int code, int line) {
    set_error(code, kUnit, line);
    return -1;
}

bool valid_name(const char *name) {
    if (name == nullptr || *name == '\0')
        return false;
    for (const char *c = name; *c != '\0'; ++c) {
        bool allowed = (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '-' || *c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

// Room for the longest fixed path of a service whose name is a file name
// (at most NAME_MAX bytes) and its terminating NUL.
constexpr std::size_t kFixedPathSize = 64 + NAME_MAX;

// The fixed path of a service's file, written into `path` without
// allocating.  False when the name is too long to be a file name: no such
// file can exist.
bool fixed_path(char (&path)[kFixedPathSize], ServiceFile file, std::string_view name) {
    if (name.size() > NAME_MAX)
        return false;
    int length = std::snprintf(path, sizeof path, "%s%.*s%s", file.directory, static_cast<int>(name.size()),
                               name.data(), file.suffix);
    return length > 0 && static_cast<std::size_t>(length) < sizeof path;
}

// The path of a service's file under the root; empty when the name is too
// long to be a file name.
std::string service_path(ServiceFile file, std::string_view name) {
    char fixed[kFixedPathSize];
    return fixed_path(fixed, file, name) ? root_path(fixed) : std::string();
}

// The fixed path of the directory that holds `file`, without its slash.
std::string_view directory_of(ServiceFile file) {
    std::string_view directory = file.directory;
    return directory.substr(0, directory.size() - 1);
}

// The runtime directories' calls report a want of memory as ENOMEM; it is
// thrown here, so that the C boundary reports it as every other one.
bool memory_failure_thrown(bool ok) {
    if (!ok && errno == ENOMEM)
        throw std::bad_alloc();
    return ok;
}

// Creates the directory (and its parents) that holds `file` under the root;
// a runtime directory (the pid files', the logs') is held to its rule.
bool make_directory_for(ServiceFile file) {
    if (in_runtime_directory(directory_of(file)))
        return memory_failure_thrown(make_runtime_directory(directory_of(file)));
    return make_directories(root_path(file.directory));
}

// Held while a service is started, stopped or its file written, waited for
// at most kLockWaitSeconds; `code()` tells why it is not held.  Close-on-exec,
// so no started program keeps it.
class ServiceLock {
public:
    explicit ServiceLock(std::string_view name) {
        char fixed[kFixedPathSize];
        if (fixed_path(fixed, kServiceLockFile, name))
            lock_.emplace(fixed);
    }
    bool held() const { return lock_ && lock_->held(); }
    int code() const { return lock_ ? lock_->code() : TORV_ERR_OPEN; }

private:
    std::optional<HeldLock> lock_;
};

// Loads the service file; a missing one reads as empty (disabled, nothing
// to run).  0 or the error code.
int load_config(std::string_view name, FileBuffer &config) {
    int code = config.load(service_path(kServiceConfigFile, name));
    return code == TORV_ERR_OPEN && config.signature().missing() ? 0 : code;
}

// The words of the exec line, split at blanks.
std::vector<std::string> exec_words(std::string_view line) {
    std::vector<std::string> words;
    constexpr std::string_view kBlanks = " \t";
    for (std::size_t at = line.find_first_not_of(kBlanks); at != std::string_view::npos;
         at = line.find_first_not_of(kBlanks, at)) {
        std::size_t end = line.find_first_of(kBlanks, at);
        words.emplace_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        at = end;
    }
    return words;
}

// ---- the pid file: "PID\nSTART_TIME\n", the pid alone on the first line
// for every reader that wants just the pid, the process's start time on
// the second, so that a pid the kernel has since given to another process
// is never taken for the service.

template <class Number>
bool parse_number(std::string_view text, Number &number) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

// The process a pid file's text names; false when the text is not a plain
// pid above 1 (pids 0 and 1, and negative ones, which kill() takes for
// process groups, are never signalled) followed by a start time.
bool parse_pid_file(std::string_view text, ProcessIdentity &process) {
    LineCursor cursor(text);
    if (!cursor.next() || !parse_number(cursor.line(), process.pid) || process.pid <= 1)
        return false;
    return cursor.next() && parse_number(cursor.line(), process.start_time) && !cursor.next();
}

std::string pid_file_text(const ProcessIdentity &process) {
    return std::to_string(process.pid) + "\n" + std::to_string(process.start_time) + "\n";
}

enum class Recorded {
    kNothing,  // no pid file
    kStale,    // a pid file that names no process the service still runs as
    kRunning,  // the very process the service was started as
};

// What the pid file says of the service.  0, or the error code when the
// pid file or /proc could not be read: then nobody can tell.
int look_at_pid_file(std::string_view name, Recorded &recorded, ProcessIdentity &process) {
    // Nothing is read from a pid file directory that another user could
    // write into: a forged pid file would have the service's stop kill an
    // unrelated process.
    if (!memory_failure_thrown(runtime_directory_usable(directory_of(kServicePidFile)))) {
        if (errno != ENOENT)
            return TORV_ERR_OPEN;
        recorded = Recorded::kNothing;
        return 0;
    }
    FileBuffer file;
    int code = file.load(service_path(kServicePidFile, name));
    if (code == TORV_ERR_OPEN && file.signature().missing()) {
        recorded = Recorded::kNothing;
        return 0;
    }
    if (code != 0)
        return code;
    recorded = Recorded::kStale;
    if (!parse_pid_file(file.text(), process))
        return 0;
    switch (liveness(process)) {
    case Liveness::kAlive:
        recorded = Recorded::kRunning;
        return 0;
    case Liveness::kGone:
        return 0;
    case Liveness::kUnknown:
        break;
    }
    return TORV_ERR_OPEN;
}

int remove_pid_file(std::string_view name) {
    if (unlink(service_path(kServicePidFile, name).c_str()) != 0 && errno != ENOENT)
        return TORV_ERR_WRITE;
    return 0;
}

// The service lock serialises every writer of the pid file, as the atomic
// writer requires.
int record_pid(std::string_view name, const ProcessIdentity &process) {
    if (!make_directory_for(kServicePidFile))
        return TORV_ERR_OPEN;
    int code = 0;
    write_file_atomically(service_path(kServicePidFile, name), pid_file_text(process), kNewFileMode, &code);
    return code;
}

// ---- stopping and starting, with the service lock held

// Waits until `process` has gone (or is a zombie waiting for its parent).
bool wait_until_gone(const ProcessIdentity &process, std::chrono::steady_clock::duration limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(5);
    while (liveness(process) != Liveness::kGone) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return true;
}

// Sends `signal_number` to `process` if it is still that very process; false
// when the signal could not be sent.  The pid is checked right before the
// signal; the kernel gives a pid anew only after its process has been
// reaped and the pid range has wrapped round.
bool signal_process(const ProcessIdentity &process, int signal_number) {
    if (liveness(process) != Liveness::kAlive)
        return true;
    return kill(process.pid, signal_number) == 0 || errno == ESRCH;
}

// SIGTERM, up to kStopGrace for the process to end, then SIGKILL.  0 or the
// error code.
int end_process(const ProcessIdentity &process) {
    if (!signal_process(process, SIGTERM))
        return TORV_ERR_OPERATION;
    if (!wait_until_gone(process, kStopGrace)) {
        signal_process(process, SIGKILL);
        if (!wait_until_gone(process, kKillWait))
            return TORV_ERR_OPERATION;
    }
    // The service is normally the child of another process; should it have
    // become this caller's (a subreaper), reap it here.
    waitpid(process.pid, nullptr, WNOHANG);
    return 0;
}

int stop_locked(std::string_view name) {
    Recorded recorded = Recorded::kNothing;
    ProcessIdentity process;
    if (int code = look_at_pid_file(name, recorded, process); code != 0)
        return fail(code, __LINE__);
    if (recorded == Recorded::kRunning) {
        if (int code = end_process(process); code != 0)
            return fail(code, __LINE__);
    }
    if (int code = remove_pid_file(name); code != 0)
        return fail(code, __LINE__);
    return 0;
}

// Opens the service's log in `log` for appending: created if need be, never
// through a symbolic link (it could create a file anywhere) and only a
// regular file, so a FIFO in its place neither blocks the start nor takes
// the output.
bool open_log(std::string_view name, UniqueFd &log) {
    if (!make_directory_for(kServiceLogFile))
        return false;
    log.reset(open(service_path(kServiceLogFile, name).c_str(),
                   O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, kNewFileMode));
    struct stat status {};
    return log.get() >= 0 && fstat(log.get(), &status) == 0 && S_ISREG(status.st_mode);
}

int start_locked(std::string_view name) {
    Recorded recorded = Recorded::kNothing;
    ProcessIdentity process;
    if (int code = look_at_pid_file(name, recorded, process); code != 0)
        return fail(code, __LINE__);
    if (recorded == Recorded::kRunning)
        return 0;
    if (recorded == Recorded::kStale) {
        if (int code = remove_pid_file(name); code != 0)
            return fail(code, __LINE__);
    }
    FileBuffer config;
    if (int code = load_config(name, config); code != 0)
        return fail(code, __LINE__);
    std::optional<KeyLineSpan> exec_line = find_key_value(config.text(), kExecKey);
    if (!exec_line)
        return fail(TORV_ERR_NO_SUCH_SERVICE, __LINE__);
    std::vector<std::string> words =
        exec_words(config.text().substr(exec_line->value, exec_line->end - exec_line->value));
    if (words.empty())
        return fail(TORV_ERR_NO_SUCH_SERVICE, __LINE__);
    Command command(std::move(words));

    UniqueFd output;
    UniqueFd input(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!open_log(name, output) || input.get() < 0)
        return fail(TORV_ERR_OPEN, __LINE__);

    SpawnError error;
    ProcessIdentity started = start_detached(command, input.get(), output.get(), error);
    if (started.pid < 0)
        return fail(error.code, __LINE__);
    if (int code = record_pid(name, started); code != 0) {
        // A service without its pid file could never be stopped.
        signal_process(started, SIGKILL);
        return fail(code, __LINE__);
    }
    return 0;
}

// The service file with "enabled=" set to `value`: the first such line is
// replaced, or one is appended; every other byte stays as it was.
std::string with_enabled(std::string_view text, std::string_view value) {
    std::string line = std::string(kEnabledKey) + "=" + std::string(value);
    std::string result(text);
    if (std::optional<KeyLineSpan> old_line = find_key_value(text, kEnabledKey))
        return result.replace(old_line->line, old_line->end - old_line->line, line);
    if (!result.empty() && result.back() != '\n')
        result += '\n';
    return result + line + "\n";
}

int set_run_key(std::string_view name, int run_key) {
    FileBuffer config;
    if (int code = load_config(name, config); code != 0)
        return fail(code, __LINE__);
    if (!make_directory_for(kServiceConfigFile))
        return fail(TORV_ERR_OPEN, __LINE__);
    int code = 0;
    if (write_file_atomically(service_path(kServiceConfigFile, name),
                              with_enabled(config.text(), run_key == kRunKeyEnable ? "yes" : "no"), kNewFileMode,
                              &code) != 0)
        return fail(code, __LINE__);
    return 0;
}

// Runs `body` for a valid service name with the service lock held.
template <class Body>
int with_service_lock(const char *name, Body &&body) {
    if (!valid_name(name))
        return fail(TORV_ERR_INVALID_ARG, __LINE__);
    return qelo::c_boundary(kUnit, -1, [&] {
        ServiceLock lock(name);
        if (!lock.held())
            return fail(lock.code(), __LINE__);
        return body();
    });
}

}  // namespace

}  // namespace qelo::core

namespace core = qelo::core;

// Read through the one settings-file reader, which neither allocates nor
// takes its own failure for "disabled".
extern "C" int TORVServiceIsEnabled(const char *szName) {
    if (!core::valid_name(szName))
        return core::fail(TORV_ERR_INVALID_ARG, __LINE__);
    char path[core::kFixedPathSize];
    if (!core::fixed_path(path, qelo::kServiceConfigFile, szName))
        return 0;
    return TORVCFileCheckKeyValue(path, core::kEnabledKey, "yes", 0) == 1 ? 1 : 0;
}

// The service lock serialises writers of the same service file, so two
// callers never lose each other's change.
extern "C" int TORVServicecfgRunKeySet(const char *szName, int iRunKey) {
    if (iRunKey != core::kRunKeyEnable && iRunKey != core::kRunKeyDisable)
        return core::fail(TORV_ERR_INVALID_ARG, __LINE__);
    return core::with_service_lock(szName, [&] { return core::set_run_key(szName, iRunKey); });
}

// The flags word has no defined bits and is ignored.
extern "C" int TORVServiceStart(const char *szName, int /*iFlags*/) {
    return core::with_service_lock(szName, [&] { return core::start_locked(szName); });
}

extern "C" int TORVServiceStop(const char *szName, int /*iFlags*/) {
    return core::with_service_lock(szName, [&] { return core::stop_locked(szName); });
}

extern "C" int TORVServiceRestart(const char *szName) {
    return core::with_service_lock(szName, [&] {
        int stopped = core::stop_locked(szName);
        return stopped != 0 ? stopped : core::start_locked(szName);
    });
}

// Takes no lock: a stale pid file is left for the next start or stop to
// remove.  -1 with the code when the pid file or /proc cannot be read, so
// that a failure to look is never taken for "not running".
extern "C" int TORVServiceIsRunning(const char *szName) {
    if (!core::valid_name(szName))
        return core::fail(TORV_ERR_INVALID_ARG, __LINE__);
    return qelo::c_boundary(core::kUnit, -1, [&] {
        core::Recorded recorded = core::Recorded::kNothing;
        qelo::core::ProcessIdentity process;
        if (int code = core::look_at_pid_file(szName, recorded, process); code != 0)
            return core::fail(code, __LINE__);
        return recorded == core::Recorded::kRunning ? 1 : 0;
    });
}
