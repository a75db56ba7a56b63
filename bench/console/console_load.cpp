// Load on the web console from outside: starts qeloftp-web on a root, logs
// in as the administrator, sends the same GET requests from several
// clients at once and says how they were answered and what the console
// holds in memory afterwards.
//
//   console_load CONSOLE ROOT CLIENTS REQUESTS PATH...
//
// Each of CLIENTS threads sends REQUESTS requests, one after another, each
// on a connection of its own (the console closes every connection after
// its answer), taking the PATHs in turn.  Prints
//
//   requests: N
//   per_second: R
//   p50_ms: T
//   slowest_ms: T
//   resident_kib: K     (the console's resident memory after the runs)
//
// and exits 1 when the console cannot be started or logged in to, or any
// answer is not 200.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Console {
    pid_t pid = -1;
    int port = 0;
};

// Starts the console on a free port and reads the port from its first line.
std::optional<Console> start_console(const char *program, const char *root) {
    int out[2];
    if (pipe(out) != 0)
        return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(program, program, "--root", root, "--port", "0", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    const std::size_t colon = line.rfind(':');
    Console console{pid, colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1)};
    if (console.port <= 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    return console;
}

std::optional<std::string> log_in(int port) {
    httplib::Client client("127.0.0.1", port);
    const auto answer = client.Post("/login", "user=admin&password=admin-secret", "application/x-www-form-urlencoded");
    if (!answer || answer->status != 303 || !answer->has_header("Set-Cookie"))
        return std::nullopt;
    const std::string cookie = answer->get_header_value("Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
}

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word)
        if (word == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    return -1;
}

struct Results {
    std::mutex mutex;
    std::vector<double> latencies_ms;
    std::atomic<int> failures{0};
};

void send_requests(int port, const std::string &cookie, const std::vector<std::string> &paths, int requests,
                   int first_path, Results &results) {
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(requests));
    const httplib::Headers headers{{"Cookie", cookie}};
    for (int index = 0; index < requests; ++index) {
        httplib::Client client("127.0.0.1", port);
        const std::string &path = paths[static_cast<std::size_t>(first_path + index) % paths.size()];
        const Clock::time_point started = Clock::now();
        const auto answer = client.Get(path, headers);
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        if (!answer || answer->status != 200) {
            if (results.failures++ == 0)
                std::fprintf(stderr, "console_load: %s answered %d\n", path.c_str(), answer ? answer->status : -1);
        }
    }
    const std::lock_guard lock(results.mutex);
    results.latencies_ms.insert(results.latencies_ms.end(), latencies.begin(), latencies.end());
}

int run(const char *program, const char *root, int clients, int requests, const std::vector<std::string> &paths) {
    const std::optional<Console> console = start_console(program, root);
    if (!console) {
        std::fprintf(stderr, "console_load: the console did not start\n");
        return 1;
    }
    int status = 0;
    if (const std::optional<std::string> cookie = log_in(console->port); !cookie) {
        std::fprintf(stderr, "console_load: cannot log in\n");
        status = 1;
    } else {
        Results results;
        const Clock::time_point started = Clock::now();
        std::vector<std::thread> threads;
        for (int client = 0; client < clients; ++client)
            threads.emplace_back(send_requests, console->port, std::cref(*cookie), std::cref(paths), requests, client,
                                 std::ref(results));
        for (std::thread &thread : threads)
            thread.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        // A worker gives memory back after it has closed the connection,
        // just after the client has its answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<double> &latencies = results.latencies_ms;
        std::sort(latencies.begin(), latencies.end());
        std::printf("requests: %zu\nper_second: %.1f\np50_ms: %.2f\nslowest_ms: %.2f\nresident_kib: %ld\n",
                    latencies.size(), static_cast<double>(latencies.size()) / seconds,
                    latencies.empty() ? 0.0 : latencies[latencies.size() / 2],
                    latencies.empty() ? 0.0 : latencies.back(), resident_kib(console->pid));
        status = results.failures == 0 ? 0 : 1;
    }
    kill(console->pid, SIGTERM);
    waitpid(console->pid, nullptr, 0);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 6 || std::atoi(argv[3]) < 1 || std::atoi(argv[4]) < 1) {
        std::fprintf(stderr, "usage: console_load CONSOLE ROOT CLIENTS REQUESTS PATH...\n");
        return 2;
    }
    return run(argv[1], argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::vector<std::string>(argv + 5, argv + argc));
}
