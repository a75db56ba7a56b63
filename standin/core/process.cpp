// Running programs: TORVCExec and TORVCIsProcAlive, and the spawning that
// the service control shares with them.
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

#include "core_support.h"
#include "qelocore.h"
#include "root_path.h"
#include "unique_fd.h"

namespace qelo::core {

namespace {

constexpr char kUnit[] = "process";

constexpr int kExitExecFailed = 127;

// What a child tells the caller through the pipe.  A message is smaller
// than PIPE_BUF, so the writes of two processes never interleave.
struct Report {
    enum Kind : int32_t { kStarted = 1, kExecFailed = 2, kForkFailed = 3, kSetupFailed = 4, kNoStartTime = 5 };
    int32_t kind;
    int32_t value;        // the pid for kStarted, else an errno
    uint64_t start_time;  // for kStarted
};

// ---- /proc, read without allocating: the child between fork and exec and
// the callers that must not fail for want of memory use these.

constexpr std::size_t kProcPathSize = 64;

// "/proc/ENTRY/LEAF" in `path`; false when it does not fit.
bool proc_path(char (&path)[kProcPathSize], std::string_view entry, std::string_view leaf) noexcept {
    constexpr std::string_view kProc = "/proc/";
    if (kProc.size() + entry.size() + 1 + leaf.size() >= kProcPathSize)
        return false;
    char *end = std::copy(kProc.begin(), kProc.end(), path);
    end = std::copy(entry.begin(), entry.end(), end);
    *end++ = '/';
    end = std::copy(leaf.begin(), leaf.end(), end);
    *end = '\0';
    return true;
}

bool proc_path(char (&path)[kProcPathSize], pid_t pid, std::string_view leaf) noexcept {
    char digits[16];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, pid);
    return error == std::errc() && proc_path(path, std::string_view(digits, end - digits), leaf);
}

// Reads up to `size` bytes of the file at `path` in one read (a /proc file
// gives its whole text at once).  0, or the errno of the failed call.
int read_small_file(const char *path, char *buffer, std::size_t size, std::size_t &length) noexcept {
    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno;
    ssize_t got;
    do {
        got = read(fd.get(), buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return errno;
    length = static_cast<std::size_t>(got);
    return 0;
}

// The fields of /proc/PID/stat that matter here.
struct StatFields {
    char state = 0;
    pid_t parent = 0;
    unsigned long long start_time = 0;

    bool zombie() const { return state == 'Z' || state == 'X' || state == 'x'; }
};

// The state (field 3), the parent (field 4) and the start time (field 22)
// of a /proc/PID/stat text.  Fields are counted from the last ')', as the
// command name (field 2) may hold blanks and parentheses of its own.
bool parse_stat(std::string_view stat, StatFields &fields) noexcept {
    constexpr std::size_t kStateField = 3;
    constexpr std::size_t kParentField = 4;
    constexpr std::size_t kStartTimeField = 22;
    std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos)
        return false;
    // `begin` is at the blank before each field.
    for (std::size_t begin = close + 1, number = kStateField;; ++number) {
        if (begin >= stat.size() || stat[begin++] != ' ')
            return false;
        std::size_t end = std::min(stat.find(' ', begin), stat.size());
        std::string_view field = stat.substr(begin, end - begin);
        if (number == kStateField) {
            if (field.size() != 1)
                return false;
            fields.state = field[0];
        } else if (number == kParentField) {
            auto [last, error] = std::from_chars(field.data(), field.data() + field.size(), fields.parent);
            if (error != std::errc() || last != field.data() + field.size())
                return false;
        } else if (number == kStartTimeField) {
            auto [last, error] = std::from_chars(field.data(), field.data() + field.size(), fields.start_time);
            return error == std::errc() && last == field.data() + field.size();
        }
        begin = end;
    }
}

// 0 with `fields` read from /proc/PID/stat, or the errno of the failure
// (ENOENT or ESRCH: there is no such process).
int read_stat(pid_t pid, StatFields &fields) noexcept {
    char path[kProcPathSize];
    char text[1024];
    std::size_t length = 0;
    if (!proc_path(path, pid, "stat"))
        return EINVAL;
    if (int error = read_small_file(path, text, sizeof text, length); error != 0)
        return error;
    return parse_stat(std::string_view(text, length), fields) ? 0 : EINVAL;
}

// ---- child side: async-signal-safe calls only

void send_report(int fd, Report::Kind kind, int value, uint64_t start_time = 0) {
    Report report{kind, value, start_time};
    while (write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

// The program starts with nothing blocked and default dispositions, whatever
// the caller had: a service that inherited a blocked or ignored SIGTERM
// could not be stopped gracefully.
void reset_signals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        sigaction(signal_number, &defaults, nullptr);
}

// A close-on-exec copy of `fd` numbered above the standard descriptors, so
// that setting those up cannot overwrite it (a caller that closed its own
// standard descriptors hands in low numbers).
int above_standard(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1); }

[[noreturn]] void exec_or_report(const Command &command, int report_fd) {
    execv(command.path(), command.argv());
    send_report(report_fd, Report::kExecFailed, errno);
    _exit(kExitExecFailed);
}

[[noreturn]] void run_service_child(const Command &command, int stdin_fd, int output_fd, int report_fd) {
    reset_signals();
    int report = above_standard(report_fd);
    int input = above_standard(stdin_fd);
    int output = above_standard(output_fd);
    if (report < 0 || input < 0 || output < 0 || dup2(input, STDIN_FILENO) < 0 ||
        dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0) {
        send_report(report < 0 ? report_fd : report, Report::kSetupFailed, errno);
        _exit(kExitExecFailed);
    }
    // Descriptors the caller left open (a lock file, a socket) must not be
    // held for the service's whole life.
    close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    exec_or_report(command, report);
}

// The intermediate child: leads a new session and forks the service, whose
// pid and start time it reports before leaving, so the service is
// reparented at once.  The start time is read here because the service, as
// this process's child, cannot be reaped before this process leaves: even a
// service that ended at once still has its /proc entry.
[[noreturn]] void run_session_leader(const Command &command, int stdin_fd, int output_fd, int report_fd) {
    setsid();
    pid_t service = fork();
    if (service < 0) {
        send_report(report_fd, Report::kForkFailed, errno);
        _exit(1);
    }
    if (service == 0)
        run_service_child(command, stdin_fd, output_fd, report_fd);
    StatFields fields;
    if (int error = read_stat(service, fields); error != 0) {
        // A service that could not be told apart from a later process on
        // its pid could never be stopped safely.
        kill(service, SIGKILL);
        send_report(report_fd, Report::kNoStartTime, error);
        _exit(1);
    }
    send_report(report_fd, Report::kStarted, service, fields.start_time);
    _exit(0);
}

// ---- caller side

// Forks a child that runs `child(report_fd)`, which never returns; the
// caller reads the child's reports from `reports`.  -1 with `error` set when
// the pipe or the fork fails.
template <class Child>
pid_t fork_reporting(UniqueFd &reports, SpawnError &error, Child &&child) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = {TORV_ERR_EXEC, errno};
        return -1;
    }
    reports.reset(fds[0]);
    UniqueFd write_end(fds[1]);  // the caller's copy closes on return
    pid_t pid = fork();
    if (pid < 0) {
        error = {TORV_ERR_EXEC, errno};
        return -1;
    }
    if (pid == 0) {
        child(write_end.get());
        _exit(kExitExecFailed);  // not reached: the child execs or exits
    }
    return pid;
}

// Reads every report until all writers are gone (exec or exit closes them).
template <class Fn>
void read_reports(int fd, Fn &&fn) {
    Report report{};
    std::size_t have = 0;
    for (;;) {
        ssize_t got = read(fd, reinterpret_cast<char *>(&report) + have, sizeof report - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        have += static_cast<std::size_t>(got);
        if (have == sizeof report) {
            fn(report);
            have = 0;
        }
    }
}

bool wait_for(pid_t pid, int &status) {
    for (;;) {
        if (waitpid(pid, &status, 0) == pid)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// A /proc entry name that is a process id.
bool parse_pid(std::string_view text, pid_t &pid) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    return error == std::errc() && end == text.data() + text.size() && pid > 0;
}

// ---- which root a process belongs to

// What a process's environment says about its root.
#ifndef QELO_FIXED_ROOT
enum class RootMark { kNone, kSame, kOther };

// Looks for "QELO_ROOT=" in the environment block of process `pid`
// (/proc/PID/environ: NUL-terminated "NAME=VALUE" texts), read piecewise
// into a stack buffer: the first QELO_ROOT counts, as getenv finds it.
// kSame when its value is `root`.  A block that cannot be read says
// nothing.
RootMark root_mark(pid_t pid, std::string_view root) noexcept {
    constexpr std::string_view kKey = "QELO_ROOT=";
    char path[kProcPathSize];
    if (!proc_path(path, pid, "environ"))
        return RootMark::kNone;
    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return RootMark::kNone;
    // `at` counts the bytes of the current entry seen so far; `key` stays
    // true while they are a prefix of kKey, `same` while the value read so
    // far is a prefix of `root`.
    std::size_t at = 0;
    bool key = true;
    bool same = true;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return RootMark::kNone;
        for (ssize_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c == '\0') {
                if (key && at >= kKey.size())
                    return same && at - kKey.size() == root.size() ? RootMark::kSame : RootMark::kOther;
                at = 0;
                key = same = true;
                continue;
            }
            if (at < kKey.size())
                key = key && c == kKey[at];
            else if (key)
                same = same && at - kKey.size() < root.size() && c == root[at - kKey.size()];
            ++at;
        }
    }
}

// Whether process `pid` belongs to the root `root` (not "/").  Its own
// environment decides when it names a root.  A process whose environment
// names none (a daemon that rewrote its environment block, as sshd does
// when it sets its process title, or cleared it) belongs where its
// nearest ancestor with a QELO_ROOT belongs: the services of a root run
// under launchers that keep the QELO_ROOT they were started with.  The
// calling process and what it started belong to the root it asks about,
// as its own QELO_ROOT may have been set after it started.
bool belongs_to_root(pid_t pid, std::string_view root) noexcept {
    constexpr int kMaxDepth = 64;  // a loop guard; process trees are far shallower
    const pid_t self = getpid();
    for (int depth = 0; depth < kMaxDepth && pid > 1; ++depth) {
        if (pid == self)
            return true;
        switch (root_mark(pid, root)) {
        case RootMark::kSame:
            return true;
        case RootMark::kOther:
            return false;
        case RootMark::kNone:
            break;
        }
        StatFields fields;
        if (read_stat(pid, fields) != 0)
            return false;
        pid = fields.parent;
    }
    return false;
}

#else
// The appliance has one root, "/", and reads no QELO_ROOT.
bool belongs_to_root(pid_t, std::string_view) noexcept { return true; }
#endif

// The root the caller asks about, or "" for the root "/", to which every
// process of the machine belongs.  The same lookup as every fixed path's.
std::string_view current_root() noexcept { return qelo::root_setting(); }

// True when the /proc entry `entry` is a live process (not a zombie) whose
// command name (/proc/PID/comm without its line end) is `name`, and which
// belongs to `root` ("" for "/").
bool live_process_named(std::string_view entry, std::string_view name, std::string_view root) noexcept {
    pid_t pid = 0;
    char path[kProcPathSize];
    char command[64];
    std::size_t length = 0;
    if (!parse_pid(entry, pid) || !proc_path(path, entry, "comm") ||
        read_small_file(path, command, sizeof command, length) != 0)
        return false;
    std::string_view command_name(command, length);
    if (!command_name.empty() && command_name.back() == '\n')
        command_name.remove_suffix(1);
    StatFields fields;
    return command_name == name && read_stat(pid, fields) == 0 && !fields.zombie() &&
           (root.empty() || belongs_to_root(pid, root));
}

// Reads the directory open on `fd` into a stack buffer and calls `visit`
// with each entry's name until it returns true.  1 when it did, 0 at the
// end of the directory, -1 with errno when a read failed.
template <class Visit>
int find_entry(int fd, Visit &&visit) noexcept {
    alignas(dirent64) char buffer[8192];
    for (;;) {
        ssize_t got = getdents64(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? -1 : 0;
        for (ssize_t at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            at += entry->d_reclen;
            if (visit(std::string_view(entry->d_name)))
                return 1;
        }
    }
}

int fail(int code, int line) {
    set_error(code, kUnit, line);
    return -1;
}

}  // namespace

Command::Command(std::vector<std::string> words) : words_(std::move(words)) {
    path_ = words_.empty() ? std::string() : root_path(words_.front());
    argv_.reserve(words_.size() + 1);
    for (std::string &word : words_)
        argv_.push_back(word.data());
    argv_.push_back(nullptr);
}

int run_and_wait(const Command &command, SpawnError &error) {
    UniqueFd reports;
    pid_t child = fork_reporting(reports, error, [&](int report_fd) {
        reset_signals();
        exec_or_report(command, report_fd);
    });
    if (child < 0)
        return -1;
    int exec_errno = 0;
    read_reports(reports.get(), [&](const Report &report) {
        if (report.kind == Report::kExecFailed)
            exec_errno = report.value;
    });
    int status = 0;
    bool waited = wait_for(child, status);
    if (exec_errno != 0) {
        error = {TORV_ERR_EXEC, exec_errno};
        return -1;
    }
    if (!waited || !WIFEXITED(status)) {
        error = {TORV_ERR_OPERATION, waited ? 0 : errno};
        return -1;
    }
    return WEXITSTATUS(status);
}

ProcessIdentity start_detached(const Command &command, int stdin_fd, int output_fd, SpawnError &error) {
    UniqueFd reports;
    pid_t leader = fork_reporting(reports, error, [&](int report_fd) {
        run_session_leader(command, stdin_fd, output_fd, report_fd);
    });
    if (leader < 0)
        return {};
    ProcessIdentity service;
    error = {};
    read_reports(reports.get(), [&](const Report &report) {
        if (report.kind == Report::kStarted)
            service = {report.value, report.start_time};
        else
            error = {report.kind == Report::kNoStartTime ? TORV_ERR_OPEN : TORV_ERR_EXEC, report.value};
    });
    int status = 0;
    wait_for(leader, status);
    if (error.code != 0 || service.pid <= 0) {
        if (error.code == 0)
            error = {TORV_ERR_EXEC, 0};
        return {};
    }
    return service;
}

Liveness liveness(const ProcessIdentity &identity) noexcept {
    if (identity.pid <= 0)
        return Liveness::kGone;
    StatFields fields;
    int error = read_stat(identity.pid, fields);
    if (error == ENOENT || error == ESRCH)
        return Liveness::kGone;
    if (error != 0)
        return Liveness::kUnknown;
    return !fields.zombie() && fields.start_time == identity.start_time ? Liveness::kAlive : Liveness::kGone;
}

}  // namespace qelo::core

using qelo::core::Command;
using qelo::core::SpawnError;

extern "C" int TORVCExec(const char *szProgram, const char *szArg1, const char *szArg2, const char *szArg3,
                         const char *szArg4) {
    if (szProgram == nullptr)
        return qelo::core::fail(TORV_ERR_INVALID_ARG, __LINE__);
    return qelo::c_boundary(qelo::core::kUnit, -1, [&] {
        std::vector<std::string> words{szProgram};
        for (const char *arg : {szArg1, szArg2, szArg3, szArg4}) {
            if (arg == nullptr)
                break;
            words.emplace_back(arg);
        }
        Command command(std::move(words));
        SpawnError error;
        int status = qelo::core::run_and_wait(command, error);
        if (status < 0)
            return qelo::core::fail(error.code, __LINE__);
        return status;
    });
}

// The name is compared whole with the kernel's command name, which holds at
// most 15 characters, so a longer name never matches.  Zombies do not count,
// nor do processes of another root (belongs_to_root).
// Nothing here allocates, so running out of memory cannot change the answer;
// when /proc itself cannot be read the answer is 0 (no process seen) with
// the error recorded.
extern "C" int TORVCIsProcAlive(const char *szName) {
    if (szName == nullptr)
        return qelo::core::fail(TORV_ERR_INVALID_ARG, __LINE__);
    qelo::UniqueFd proc(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (proc.get() < 0) {
        qelo::core::set_error(TORV_ERR_OPEN, qelo::core::kUnit, __LINE__);
        return 0;
    }
    std::string_view name(szName);
    std::string_view root = qelo::core::current_root();
    int found = qelo::core::find_entry(proc.get(), [name, root](std::string_view entry) {
        return qelo::core::live_process_named(entry, name, root);
    });
    if (found < 0) {
        qelo::core::set_error(TORV_ERR_READ, qelo::core::kUnit, __LINE__);
        return 0;
    }
    return found;
}
