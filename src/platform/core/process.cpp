// Running programs: TORVCExec and TORVCIsProcAlive, and the spawning that
// the service control shares with them.
#include "process.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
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
    enum Kind : int32_t { kStarted = 1, kExecFailed = 2, kForkFailed = 3, kSetupFailed = 4 };
    int32_t kind;
    int32_t value;  // the pid for kStarted, else an errno
};

// ---- child side: async-signal-safe calls only

void send_report(int fd, Report::Kind kind, int value) {
    Report report{kind, value};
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
// pid it reports before leaving, so the service is reparented at once.
[[noreturn]] void run_session_leader(const Command &command, int stdin_fd, int output_fd, int report_fd) {
    setsid();
    pid_t service = fork();
    if (service < 0) {
        send_report(report_fd, Report::kForkFailed, errno);
        _exit(1);
    }
    if (service == 0)
        run_service_child(command, stdin_fd, output_fd, report_fd);
    send_report(report_fd, Report::kStarted, service);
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

bool read_small_file(const std::string &path, char *buffer, std::size_t size, std::size_t &length) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    ssize_t got;
    do {
        got = read(fd.get(), buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return false;
    length = static_cast<std::size_t>(got);
    return true;
}

// A /proc entry name that is a process id.
bool parse_pid(std::string_view text, pid_t &pid) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    return error == std::errc() && end == text.data() + text.size() && pid > 0;
}

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

// The command name of process `pid_text` (/proc/PID/comm without its line end).
bool command_name(std::string_view pid_text, std::string &name) {
    char buffer[64];
    std::size_t length = 0;
    if (!read_small_file("/proc/" + std::string(pid_text) + "/comm", buffer, sizeof buffer, length))
        return false;
    name.assign(buffer, length);
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return true;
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

pid_t start_detached(const Command &command, int stdin_fd, int output_fd, SpawnError &error) {
    UniqueFd reports;
    pid_t leader = fork_reporting(reports, error, [&](int report_fd) {
        run_session_leader(command, stdin_fd, output_fd, report_fd);
    });
    if (leader < 0)
        return -1;
    pid_t service = -1;
    error = {};
    read_reports(reports.get(), [&](const Report &report) {
        if (report.kind == Report::kStarted)
            service = report.value;
        else
            error = {TORV_ERR_EXEC, report.value};
    });
    int status = 0;
    wait_for(leader, status);
    if (error.code != 0 || service <= 0) {
        if (error.code == 0)
            error = {TORV_ERR_EXEC, 0};
        return -1;
    }
    return service;
}

bool process_alive(pid_t pid) {
    if (pid <= 0)
        return false;
    char buffer[512];
    std::size_t length = 0;
    if (!read_small_file("/proc/" + std::to_string(pid) + "/stat", buffer, sizeof buffer, length))
        return kill(pid, 0) == 0 || errno == EPERM;
    // "PID (comm) S ...": the state follows the last ')', as comm may hold one.
    std::string_view stat(buffer, length);
    std::size_t close_paren = stat.rfind(')');
    if (close_paren == std::string_view::npos || close_paren + 2 >= stat.size())
        return false;
    char state = stat[close_paren + 2];
    return state != 'Z' && state != 'X' && state != 'x';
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
// most 15 characters, so a longer name never matches.  Zombies do not count.
extern "C" int TORVCIsProcAlive(const char *szName) {
    if (szName == nullptr)
        return qelo::core::fail(TORV_ERR_INVALID_ARG, __LINE__);
    return qelo::c_boundary(qelo::core::kUnit, -1, [&] {
        std::unique_ptr<DIR, qelo::core::DirCloser> proc(opendir("/proc"));
        if (!proc)
            return qelo::core::fail(TORV_ERR_OPEN, __LINE__);
        std::string name;
        while (dirent *entry = readdir(proc.get())) {
            std::string_view pid_text(entry->d_name);
            pid_t pid = 0;
            if (qelo::core::parse_pid(pid_text, pid) && qelo::core::command_name(pid_text, name) &&
                name == szName && qelo::core::process_alive(pid))
                return 1;
        }
        return 0;
    });
}
