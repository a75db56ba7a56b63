#include "services.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "failure.h"
#include "qelocore.h"
#include "qeloftp.h"
#include "root_path.h"

namespace qeloctl {
namespace {

using std::chrono::milliseconds;

// How long a started service must stay up to count as come up, and how
// often it is looked at meanwhile.
constexpr milliseconds kSettleWindow{500};
constexpr milliseconds kPollInterval{20};

constexpr std::string_view kTftp = "tftp";

struct ActionWords {
    ServiceAction action;
    std::string_view name;  // in JSON
    std::string_view done;  // in text
};

constexpr std::array<ActionWords, 3> kActionWords{{
    {ServiceAction::Start, "start", "started"},
    {ServiceAction::Stop, "stop", "stopped"},
    {ServiceAction::Restart, "restart", "restarted"},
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

bool is_running(const std::string &name) {
    const int running = name == kTftp ? QELOTFTPIsAlive() : TORVServiceIsRunning(name.c_str());
    return running > 0;
}

// True when `name` runs at every look during the settle window.
bool stays_up(const std::string &name) {
    const auto end = std::chrono::steady_clock::now() + kSettleWindow;
    while (true) {
        if (!is_running(name))
            return false;
        if (std::chrono::steady_clock::now() >= end)
            return true;
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::string log_path(std::string_view name) { return "/var/log/qelo/" + std::string(name) + ".log"; }

// The last line of `name`'s log that is not blank, or "" when there is none.
std::string last_log_line(std::string_view name) {
    std::ifstream log(qelo::root_path(log_path(name)));
    std::string line;
    std::string last;
    while (std::getline(log, line))
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            last = line;
    return last;
}

// The launcher of the FTP server runs "$QELOFTPCTL ftp server-config"; the
// programs that start services live in the same directory as qeloftpctl.
void offer_qeloftpctl() {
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
    setenv("QELOFTPCTL", program.c_str(), 0);
}

Outcome failed(std::string error) {
    Outcome outcome;
    outcome.status = kFailed;
    outcome.error = std::move(error);
    return outcome;
}

Outcome status_of(const std::string &name) {
    const bool enabled = TORVServiceIsEnabled(name.c_str()) > 0;
    const bool running = is_running(name);
    Outcome outcome;
    outcome.json = {{"service", name}, {"enabled", enabled}, {"running", running}};
    outcome.text = std::string("enabled: ") + (enabled ? "yes" : "no") + "\nrunning: " + (running ? "yes" : "no") + "\n";
    return outcome;
}

}  // namespace

Outcome service_control(std::string_view service, ServiceAction action) {
    const std::string name(service);
    if (action == ServiceAction::Status)
        return status_of(name);
    const bool starts = action != ServiceAction::Stop;
    if (starts)
        offer_qeloftpctl();
    const ActionWords &words = words_of(action);
    if (run_action(name, action) < 0)
        return failed(name == kTftp ? library_failure_message("QELOTFTPService")
                                    : service_failure_message(name, words.name));
    const bool running = starts ? stays_up(name) : is_running(name);
    if (starts && !running)
        return failed(name + " did not come up: " + last_log_line(name));
    Outcome outcome;
    outcome.json = {{"service", name}, {"action", words.name}, {"running", running}};
    outcome.text = name + ": " + std::string(words.done) + "\n";
    return outcome;
}

}  // namespace qeloctl
