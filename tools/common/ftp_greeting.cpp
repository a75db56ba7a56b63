#include "ftp_greeting.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fixed_paths.h"
#include "qelocore.h"
#include "root_path.h"
#include "unique_fd.h"

namespace qeloctl {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kPollInterval{50};
constexpr int kGreetingTimeoutMs = 2000;
constexpr seconds kProgressInterval{2};
// How long the server may take to greet once it listens: well under a
// second is usual.
constexpr seconds kServerGrace{60};
// How long the launcher may take to write the configuration: far more
// than a root of a hundred thousand accounts needs, so that only a
// launcher that hangs meets it.
constexpr seconds kLauncherLimit{600};
// The command name of the server program the launcher becomes, for the
// progress text.
constexpr std::string_view kServerProgram = "proftpd";

// Waits up to `timeout_ms` for `fd` to be ready for `events`.
bool ready(int fd, short events, int timeout_ms)
{
    pollfd entry{fd, events, 0};
    int result = 0;
    while ((result = poll(&entry, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return result == 1 && (entry.revents & (POLLERR | POLLNVAL)) == 0;
}

// The process id the service's pid file names, or 0.
long service_pid(std::string_view service)
{
    std::ifstream pid_file(qelo::root_path(qelo::service_file_path(qelo::kServicePidFile, service)));
    long pid = 0;
    return pid_file >> pid && pid > 0 ? pid : 0;
}

std::string program_of(long pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Whether process `pid` holds the socket listening on 127.0.0.1:`port`:
// the greeting is then the service's own, not another program's that
// holds the port (the server would fail to bind it and end).
bool listens_on(long pid, int port)
{
    std::vector<std::string> sockets;
    std::error_code error;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(fd.path(), unreadable).string();
        if (!unreadable && target.starts_with("socket:[") && target.ends_with(']'))
            sockets.push_back(target.substr(8, target.size() - 9));
    }
    // sl local_address rem_address st ... uid timeout inode: the local
    // address in hex, state 0A for a listening socket.
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode &&
            address == local && state == "0A" && std::find(sockets.begin(), sockets.end(), inode) != sockets.end())
            return true;
    }
    return false;
}

}  // namespace

bool greets(int port, int timeout_ms)
{
    const qelo::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 &&
        (errno != EINPROGRESS || !ready(fd.get(), POLLOUT, timeout_ms)))
        return false;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
        return false;
    // The first three bytes are enough: a reply code.
    std::string line;
    const auto deadline = Clock::now() + milliseconds(timeout_ms);
    while (line.size() < 3) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !ready(fd.get(), POLLIN, static_cast<int>(left)))
            return false;
        char buffer[64];
        const ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0)
            return false;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    return line.starts_with("220");
}

StartWait wait_for_ftp_greeting(std::string_view service, int port,
                                const std::function<void(const std::string &)> &progress)
{
    const std::string name(service);
    const auto began = Clock::now();
    auto next_progress = began + kProgressInterval;
    std::optional<Clock::time_point> listening_since;
    for (;;) {
        const int running = TORVServiceIsRunning(name.c_str());
        if (running < 0)
            return StartWait::kUnknown;
        if (running == 0)
            return StartWait::kStopped;
        const long pid = service_pid(name);
        const bool listening = pid > 0 && port > 0 && listens_on(pid, port);
        if (listening && !listening_since)
            listening_since = Clock::now();
        if (listening && greets(port, kGreetingTimeoutMs))
            return TORVServiceIsRunning(name.c_str()) > 0 ? StartWait::kGreeted : StartWait::kStopped;
        const auto now = Clock::now();
        if (listening_since ? now - *listening_since >= kServerGrace : now - began >= kLauncherLimit)
            return StartWait::kNoGreeting;
        if (progress && now >= next_progress) {
            const auto waited = std::chrono::duration_cast<seconds>(now - began).count();
            const bool server = program_of(pid) == kServerProgram;
            progress(name + ": " +
                     (server ? "waiting for the server to answer on port " + std::to_string(port)
                             : std::string("writing the server's configuration")) +
                     " (" + std::to_string(waited) + " s)");
            next_progress = now + kProgressInterval;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace qeloctl
