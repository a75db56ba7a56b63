#include "services.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "audit.h"
#include "command_support.h"
#include "failure.h"
#include "ftp_reload.h"
#include "ftp_server_config.h"
#include "ftp_greeting.h"
#include "out_of_memory.h"
#include "qelocore.h"
#include "qeloftp.h"
#include "fixed_paths.h"
#include "root_path.h"
#include "values.h"

namespace qeloctl {
namespace {

using std::chrono::milliseconds;

// How long a started service must stay up to count as come up, and how
// often it is looked at meanwhile.
constexpr milliseconds kSettleWindow{500};
constexpr milliseconds kPollInterval{20};

constexpr std::string_view kTftp = "tftp";
// The FTP server, which serves both ftpd and ftpd-ssl.
constexpr std::string_view kFtpd = "ftpd";

struct ActionWords {
    ServiceAction action;
    std::string_view name;  // in JSON and messages
    std::string_view done;  // in text
    const char *complete;   // what note_stored() records once the action ran
};

constexpr std::array<ActionWords, 4> kActionWords{{
    {ServiceAction::Start, "start", "started", "the service is started"},
    {ServiceAction::Stop, "stop", "stopped", "the service is stopped"},
    {ServiceAction::Restart, "restart", "restarted", "the service is restarted"},
    {ServiceAction::Status, "status", {}, nullptr},
}};

const ActionWords &words_of(ServiceAction action) {
    for (const auto &entry : kActionWords)
        if (entry.action == action)
            return entry;
    return kActionWords.front();
}

// The library's TFTP action for `action` (not Status).
int tftp_action(ServiceAction action) {
    switch (action) {
    case ServiceAction::Stop:
        return QELOTFTP_STOP;
    case ServiceAction::Restart:
        return QELOTFTP_RESTART;
    case ServiceAction::Start:
    case ServiceAction::Status:
        break;
    }
    return QELOTFTP_START;
}

// Runs `action` (not Status) on `name`; negative on failure.
int run_action(const std::string &name, ServiceAction action) {
    if (name == kTftp)
        return QELOTFTPService(tftp_action(action));
    switch (action) {
    case ServiceAction::Stop:
        return TORVServiceStop(name.c_str(), 0);
    case ServiceAction::Restart:
        return TORVServiceRestart(name.c_str());
    case ServiceAction::Start:
    case ServiceAction::Status:
        break;
    }
    return TORVServiceStart(name.c_str(), 0);
}

enum class Liveness { kRunning, kNotRunning, kUnknown };

// kUnknown when the platform could not look (a pid file it cannot read).
Liveness liveness(const std::string &name) {
    const int running = name == kTftp ? QELOTFTPIsAlive() : TORVServiceIsRunning(name.c_str());
    if (running < 0)
        return Liveness::kUnknown;
    return running > 0 ? Liveness::kRunning : Liveness::kNotRunning;
}

// kRunning when `name` runs at every look during the settle window, else
// what the first other look found.
Liveness settled_liveness(const std::string &name) {
    const auto end = std::chrono::steady_clock::now() + kSettleWindow;
    for (;;) {
        const Liveness now = liveness(name);
        if (now != Liveness::kRunning || std::chrono::steady_clock::now() >= end)
            return now;
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::string log_path(std::string_view name) { return qelo::service_file_path(qelo::kServiceLogFile, name); }

// The last line of `name`'s log that is not blank (without a carriage
// return at its end), or "" when there is none.
std::string last_log_line(std::string_view name) {
    std::ifstream log(qelo::root_path(log_path(name)));
    std::string line;
    std::string last;
    while (std::getline(log, line)) {
        if (line.ends_with('\r'))
            line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos)
            last = line;
    }
    return last;
}

// How long `name`'s log is now: a start's lines come after it.
std::streamoff log_size(std::string_view name) {
    struct stat status {};
    return stat(qelo::root_path(log_path(name)).c_str(), &status) == 0 ? status.st_size : 0;
}

bool tells_a_failure(std::string_view line) {
    static constexpr std::array<std::string_view, 6> kWords{"fatal", "failed", "error", "unable", "cannot",
                                                            "qeloftpctl:"};
    std::string lower(line);
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::any_of(kWords.begin(), kWords.end(),
                       [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

// Why a start of `name` failed, from the lines its log got after `since`:
// the first that tells a failure (a server lists its advice after the
// cause, a launcher its own line after qeloftpctl's), else the last one;
// "" when there is none.
std::string failure_line(std::string_view name, std::streamoff since) {
    std::ifstream log(qelo::root_path(log_path(name)));
    if (since > log_size(name))
        since = 0;  // the log was begun anew
    log.seekg(since);
    std::string line;
    std::string last;
    while (std::getline(log, line)) {
        if (line.ends_with('\r'))
            line.pop_back();
        if (tells_a_failure(line))
            return line;
        if (line.find_first_not_of(" \t") != std::string::npos)
            last = line;
    }
    return last;
}

// The platform could not tell whether `name` runs.
Outcome lookup_failed(const std::string &name) {
    return failed_with(name == kTftp ? library_failure_message("QELOTFTPIsAlive") : service_failure_message(name, ServiceAction::Status));
}

Outcome did_not_come_up(const std::string &name, const std::string &line) {
    if (line.empty())
        return failed_with(name + " did not come up (nothing in " + log_path(name) + ")");
    return failed_with(name + " did not come up: " + line);
}

// A started FTP server is up when its port answers a greeting: its
// launcher first writes the configuration, which takes a while on a root
// of many accounts, and a server that cannot bind its port or read its
// configuration ends with the cause among the log's lines after `since`.
// kOk when it greeted.
Outcome ftp_server_greeting(const std::string &name, std::streamoff since, const Progress &progress) {
    // Settings that cannot be read or a stored port that is no port: the
    // launcher cannot write the configuration either, and ends.
    QELOFTPConf conf{};
    const int port = QELOFTPConfGet(&conf) == 0 ? port_number(conf.szPort).value_or(0) : 0;
    switch (wait_for_ftp_greeting(name, port, progress)) {
    case StartWait::kGreeted:
        return {};
    case StartWait::kStopped:
        return did_not_come_up(name, failure_line(name, since));
    case StartWait::kUnknown:
        return lookup_failed(name);
    case StartWait::kNoGreeting:
        break;
    }
    const std::string line = failure_line(name, since);
    return failed_with(name + " did not answer on port " + std::to_string(port) +
                       (line.empty() ? std::string() : ": " + line));
}

std::string_view yes_no(bool value) { return value ? "yes" : "no"; }

Outcome status_of(const std::string &name) {
    const int enabled = TORVServiceIsEnabled(name.c_str());
    if (enabled < 0)
        return failed_with(service_failure_message(name, ServiceAction::Status));
    const Liveness running = liveness(name);
    if (running == Liveness::kUnknown)
        return lookup_failed(name);
    const bool on = enabled > 0;
    const bool up = running == Liveness::kRunning;
    Outcome outcome;
    outcome.json = {{"service", name}, {"enabled", on}, {"running", up}};
    outcome.text = "service: " + name + "\nenabled: " + std::string(yes_no(on)) + "\nrunning: " +
                   std::string(yes_no(up)) + "\n";
    if (name == kFtpd)
        add_ftp_server_status(outcome);
    return outcome;
}

// A failed action may have gone part of the way (the process stopped, then
// a later step failed): `failure` says how the service stands now, when
// that can be seen.
Outcome with_state_after_failure(const std::string &name, Outcome failure) {
    const Liveness now = liveness(name);
    if (now != Liveness::kUnknown)
        failure.error += now == Liveness::kRunning ? " (the service is now running)" : " (the service is now stopped)";
    return failure;
}

}  // namespace

// The launcher of the FTP server runs "$QELOFTPCTL ftp server-config"; the
// programs that start services live in the same directory as qeloftpctl.
// Under a lock, for a program that starts services from several threads.
void offer_qeloftpctl() {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    if (std::getenv("QELOFTPCTL") != nullptr)
        return;
    std::string self(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= self.size())
        return;
    self.resize(static_cast<std::size_t>(length));
    const std::size_t slash = self.rfind('/');
    if (slash == std::string::npos)
        return;
    const std::string program = self.substr(0, slash) + "/qeloftpctl";
    // Without it the launcher cannot do its part: no memory for it is no
    // memory for the action.
    if (setenv("QELOFTPCTL", program.c_str(), 0) != 0)
        throw std::bad_alloc();
}

std::string_view service_action_name(ServiceAction action) { return words_of(action).name; }

namespace {

Outcome change_service(const std::string &name, ServiceAction action, const Progress &progress) {
    const bool starts = action != ServiceAction::Stop;
    if (starts && name == kFtpd && ftp_service_mask() == 0)
        return failed_with(std::string(kNoFtpService));
    if (starts)
        offer_qeloftpctl();
    const ActionWords &words = words_of(action);
    const std::streamoff since = log_size(name);
    if (run_action(name, action) < 0)
        return with_state_after_failure(
            name, failed_with(name == kTftp ? library_failure_message("QELOTFTPService")
                                            : service_failure_message(name, action)));
    note_stored(words.complete);
    if (starts && name == kFtpd) {
        if (Outcome failed = ftp_server_greeting(name, since, progress); failed.status != kOk)
            return failed;
    }
    const Liveness running = starts && name != kFtpd ? settled_liveness(name) : liveness(name);
    if (running == Liveness::kUnknown)
        return shown_after_store(lookup_failed(name));
    if (starts && running != Liveness::kRunning)
        return did_not_come_up(name, last_log_line(name));
    Outcome outcome;
    outcome.json = {{"service", name}, {"action", words.name}, {"running", running == Liveness::kRunning}};
    outcome.text = name + ": " + std::string(words.done) + "\n";
    return outcome;
}

}  // namespace

Outcome service_control(std::string_view service, ServiceAction action, const Progress &progress) {
    const std::string name(service);
    if (action == ServiceAction::Status)
        return status_of(name);
    const Outcome outcome = change_service(name, action, progress);
    audit("service " + std::string(words_of(action).name), "service " + audit_value(name), outcome);
    return outcome;
}

}  // namespace qeloctl
