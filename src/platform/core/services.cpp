// Service control: usr/qelo/etc/services/NAME.conf holds "enabled=yes|no"
// and "exec=PROGRAM ARG..."; a started service's pid is kept in
// var/run/qelo/NAME.pid and its output appended to var/log/qelo/NAME.log.
// Start, stop and restart of one service are serialised across threads and
// processes by a lock file var/lock/qelo/NAME.service.lock.
#include "qelocore.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "atomic_file.h"
#include "core_support.h"
#include "file_buffer.h"
#include "process.h"
#include "root_path.h"
#include "unique_fd.h"

namespace qelo::core {

namespace {

constexpr char kUnit[] = "services";

constexpr char kEnabledKey[] = "enabled";
constexpr char kExecKey[] = "exec";
constexpr int kRunKeyEnable = 1;
constexpr int kRunKeyDisable = 2;
constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kNewDirectoryMode = 0755;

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

// The fixed path of one of a service's files, resolved under the root.
std::string service_path(std::string_view directory, std::string_view name, std::string_view suffix) {
    std::string fixed;
    fixed.append(directory).append(name).append(suffix);
    return root_path(fixed);
}

std::string config_path(std::string_view name) { return service_path("/usr/qelo/etc/services/", name, ".conf"); }
std::string pid_path(std::string_view name) { return service_path("/var/run/qelo/", name, ".pid"); }
std::string log_path(std::string_view name) { return service_path("/var/log/qelo/", name, ".log"); }
std::string lock_path(std::string_view name) { return service_path("/var/lock/qelo/", name, ".service.lock"); }

// Creates every missing directory leading to the file `path`.
bool make_parent_directories(const std::string &path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string directory = path.substr(0, slash);
        if (mkdir(directory.c_str(), kNewDirectoryMode) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Held while a service is started or stopped; released when the descriptor
// closes.  Close-on-exec, so no started program keeps it.
class ServiceLock {
public:
    explicit ServiceLock(std::string_view name) : fd_(open_lock_file(lock_path(name))) {
        if (fd_.get() < 0)
            return;
        int result;
        do {
            result = flock(fd_.get(), LOCK_EX);
        } while (result != 0 && errno == EINTR);
        held_ = result == 0;
    }
    bool held() const { return held_; }

private:
    static int open_lock_file(const std::string &path) {
        if (!make_parent_directories(path))
            return -1;
        return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kNewFileMode);
    }

    UniqueFd fd_;
    bool held_ = false;
};

// The value on the first line of `key`, as in every settings file: the text
// after the first "=" up to the line end, untrimmed.
bool find_key(std::string_view text, std::string_view key, std::string_view &value, std::size_t *line_begin = nullptr,
              std::size_t *line_size = nullptr) {
    LineCursor cursor(text);
    while (cursor.next()) {
        std::string_view line = cursor.line();
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || line.substr(0, equals) != key)
            continue;
        value = line.substr(equals + 1);
        if (line_begin != nullptr)
            *line_begin = cursor.begin();
        if (line_size != nullptr)
            *line_size = line.size();
        return true;
    }
    return false;
}

// Loads the service file; a missing one reads as empty (disabled, nothing
// to run).  0 or the error code.
int load_config(std::string_view name, FileBuffer &config) {
    int code = config.load(config_path(name));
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

// The pid the service's pid file names; 0 when there is none or it is not
// a plain positive decimal number.  Pids 0 and 1 (and negative ones, which
// kill() takes for process groups) are never signalled.
pid_t recorded_pid(std::string_view name) {
    FileBuffer file;
    if (file.load(pid_path(name)) != 0)
        return 0;
    std::string_view text = file.text();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    pid_t pid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid <= 1)
        return 0;
    return pid;
}

bool running(std::string_view name) { return process_alive(recorded_pid(name)); }

// Waits until `pid` has gone (or is a zombie waiting for its parent).
bool wait_until_gone(pid_t pid, std::chrono::steady_clock::duration limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(5);
    while (process_alive(pid)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return true;
}

int stop_locked(std::string_view name) {
    pid_t pid = recorded_pid(name);
    if (process_alive(pid)) {
        if (kill(pid, SIGTERM) != 0 && errno != ESRCH)
            return fail(TORV_ERR_OPERATION, __LINE__);
        if (!wait_until_gone(pid, kStopGrace)) {
            kill(pid, SIGKILL);
            if (!wait_until_gone(pid, kKillWait))
                return fail(TORV_ERR_OPERATION, __LINE__);
        }
        // The service is normally the child of another process; should it
        // have become this caller's (a subreaper), reap it here.
        waitpid(pid, nullptr, WNOHANG);
    }
    if (unlink(pid_path(name).c_str()) != 0 && errno != ENOENT)
        return fail(TORV_ERR_WRITE, __LINE__);
    return 0;
}

int record_pid(std::string_view name, pid_t pid) {
    std::string path = pid_path(name);
    if (!make_parent_directories(path))
        return TORV_ERR_OPEN;
    int code = 0;
    write_file_atomically(path, std::to_string(pid) + "\n", kNewFileMode, &code);
    return code;
}

int start_locked(std::string_view name) {
    if (running(name))
        return 0;
    FileBuffer config;
    if (int code = load_config(name, config); code != 0)
        return fail(code, __LINE__);
    std::string_view exec_line;
    if (!find_key(config.text(), kExecKey, exec_line))
        return fail(TORV_ERR_NO_SUCH_SERVICE, __LINE__);
    std::vector<std::string> words = exec_words(exec_line);
    if (words.empty())
        return fail(TORV_ERR_NO_SUCH_SERVICE, __LINE__);
    Command command(std::move(words));

    std::string log = log_path(name);
    if (!make_parent_directories(log))
        return fail(TORV_ERR_OPEN, __LINE__);
    UniqueFd output(open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kNewFileMode));
    UniqueFd input(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (output.get() < 0 || input.get() < 0)
        return fail(TORV_ERR_OPEN, __LINE__);

    SpawnError error;
    pid_t pid = start_detached(command, input.get(), output.get(), error);
    if (pid < 0)
        return fail(error.code, __LINE__);
    if (int code = record_pid(name, pid); code != 0) {
        // A service without its pid file could never be stopped.
        kill(pid, SIGKILL);
        return fail(code, __LINE__);
    }
    return 0;
}

// The service file with "enabled=" set to `value`: the first such line is
// replaced, or one is appended; every other byte stays as it was.
std::string with_enabled(std::string_view text, std::string_view value) {
    std::string_view old_value;
    std::size_t begin = 0;
    std::size_t size = 0;
    std::string line = std::string(kEnabledKey) + "=" + std::string(value);
    std::string result(text);
    if (find_key(text, kEnabledKey, old_value, &begin, &size))
        return result.replace(begin, size, line);
    if (!result.empty() && result.back() != '\n')
        result += '\n';
    return result + line + "\n";
}

int set_run_key(std::string_view name, int run_key) {
    FileBuffer config;
    if (int code = load_config(name, config); code != 0)
        return fail(code, __LINE__);
    std::string path = config_path(name);
    if (!make_parent_directories(path))
        return fail(TORV_ERR_OPEN, __LINE__);
    int code = 0;
    if (write_file_atomically(path, with_enabled(config.text(), run_key == kRunKeyEnable ? "yes" : "no"),
                              kNewFileMode, &code) != 0)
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
            return fail(TORV_ERR_LOCK_TIMEOUT, __LINE__);
        return body();
    });
}

}  // namespace

}  // namespace qelo::core

namespace core = qelo::core;

extern "C" int TORVServiceIsEnabled(const char *szName) {
    if (!core::valid_name(szName))
        return core::fail(TORV_ERR_INVALID_ARG, __LINE__);
    return qelo::c_boundary(core::kUnit, 0, [&] {
        qelo::FileBuffer config;
        std::string_view value;
        return core::load_config(szName, config) == 0 && core::find_key(config.text(), core::kEnabledKey, value) &&
                       value == "yes"
                   ? 1
                   : 0;
    });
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

extern "C" int TORVServiceIsRunning(const char *szName) {
    if (!core::valid_name(szName))
        return core::fail(TORV_ERR_INVALID_ARG, __LINE__);
    return qelo::c_boundary(core::kUnit, 0, [&] { return core::running(szName) ? 1 : 0; });
}
