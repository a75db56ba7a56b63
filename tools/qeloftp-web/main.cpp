// qeloftp-web: the web console of the appliance's file-transfer settings.
//
//   qeloftp-web [--root DIR] [--address ADDR] [--port N] [--allow-host NAME[:PORT]]...
//               [--idle-timeout MIN]
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "console.h"
#include "out_of_memory.h"
#include "services.h"

namespace {

// Memory a request took goes back to the system when the request ends,
// whichever worker served it: no arena keeps more than 1 MiB of free memory
// at its end, and blocks of 8 MiB and more are mapped on their own.  Fixed
// thresholds also stop the allocator from raising them after each large
// block it unmaps, which let every worker's arena keep a request's worth
// (14 workers after a listing of 100,000 rules: 110 MB resident, now 14 MB).
void keep_memory_small() {
    mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

// Makes DIR the appliance root of every call, made absolute because the
// services the console starts inherit QELO_ROOT but not its working
// directory.  Set before any thread runs.
bool use_root(const std::string &dir) {
    struct stat info {};
    char absolute[PATH_MAX];
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || realpath(dir.c_str(), absolute) == nullptr) {
        std::fprintf(stderr, "qeloftp-web: --root: not a directory: %s\n", dir.c_str());
        return false;
    }
    return setenv("QELO_ROOT", absolute, 1) == 0;
}

bool is_loopback(const std::string &address) {
    return address.starts_with("127.") || address == "::1" || address == "localhost";
}

// The write end of the pipe that tells the stopper thread a signal came.
int g_stop_pipe = -1;

extern "C" void on_stop_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(g_stop_pipe, &byte, 1);
}

// SIGINT and SIGTERM stop the server: their handler wakes a thread of its
// own, which stops it.  No signal is blocked, so the services the console
// starts inherit a plain signal mask and stop when they are told to.
class StopOnSignal {
public:
    explicit StopOnSignal(qeloweb::Console &console) {
        if (pipe2(pipe_, O_CLOEXEC) != 0)
            return;
        g_stop_pipe = pipe_[1];
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        stopper_ = std::thread([this, &console] {
            char byte = 0;
            while (read(pipe_[0], &byte, 1) < 0 && errno == EINTR) {
            }
            // The server ignores a stop that comes before it serves: a
            // signal that early waits until it serves, or has ended.
            while (!ended_.load() && !console.running())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            console.stop();
        });
    }
    StopOnSignal(const StopOnSignal &) = delete;
    StopOnSignal &operator=(const StopOnSignal &) = delete;
    ~StopOnSignal() {
        if (!stopper_.joinable())
            return;
        // The server stopped on its own: wake the stopper.
        ended_ = true;
        on_stop_signal(0);
        stopper_.join();
        g_stop_pipe = -1;
        close(pipe_[0]);
        close(pipe_[1]);
    }

private:
    int pipe_[2] = {-1, -1};
    std::atomic<bool> ended_{false};
    std::thread stopper_;
};

}  // namespace

int main(int argc, char **argv) {
    // Out of memory where no handler can catch it ends the console with a
    // message and status 1, never an abort.
    qeloctl::end_on_out_of_memory("qeloftp-web");
    CLI::App app("Web console of the appliance's file-transfer settings: FTP, chroot rules, SFTP, TFTP "
                 "and their services.",
                 "qeloftp-web");
    std::string root;
    qeloweb::ConsoleOptions options;
    int idle_minutes = 15;
    app.add_option("--root", root, "use DIR as the appliance root (sets QELO_ROOT)")->option_text("DIR");
    app.add_option("--address", options.address, "the address to serve on")->capture_default_str();
    app.add_option("--port", options.port, "the port to serve on; 0: any free port")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--allow-host", options.allowed_hosts,
                   "a further name the console may be reached by, as the browser's address bar shows it "
                   "(a name given without a port takes the console's own); repeatable")
        ->option_text("NAME[:PORT]")
        ->transform(CLI::Validator(
            [](std::string &host) -> std::string {
                const std::optional<std::string> allowed = qeloweb::allowed_host(host);
                if (!allowed)
                    return "not a host name, an address or [IPv6 address], with an optional :PORT from 1 to "
                           "65535: " + host;
                host = *allowed;
                return {};
            },
            "", "host"));
    app.add_option("--idle-timeout", idle_minutes, "minutes after which an unused session ends")
        ->check(CLI::Range(1, 24 * 60))
        ->capture_default_str();
    app.set_version_flag("--version", "qeloftp-web " QELOFTP_WEB_VERSION);
    CLI11_PARSE(app, argc, argv);
    options.idle_timeout = std::chrono::minutes(idle_minutes);

    if (!root.empty() && !use_root(root))
        return 2;
    // The library logs only through syslog; LOG_PERROR puts its lines on
    // the console's standard error as well.
    openlog("qeloftp-web", LOG_PERROR, LOG_USER);
    // The environment is settled before requests are served from several
    // threads.
    qeloctl::offer_qeloftpctl();
    keep_memory_small();

    qeloweb::Console console(options);
    if (!console.bind()) {
        std::fprintf(stderr, "qeloftp-web: cannot serve on %s port %d\n", options.address.c_str(), options.port);
        return 1;
    }
    if (!is_loopback(options.address))
        std::fprintf(stderr, "qeloftp-web: warning: %s is not a loopback address, and the console speaks plain "
                             "HTTP: passwords and sessions cross the network unencrypted\n",
                     options.address.c_str());
    // Stopped by a signal from here on, before anyone is told where it
    // listens.
    StopOnSignal stop_on_signal(console);
    // Which settings it changes is said at every start: without --root,
    // the machine's own.
    const char *served = std::getenv("QELO_ROOT");
    std::fprintf(stderr, "qeloftp-web: appliance root: %s%s\n", served != nullptr && *served != '\0' ? served : "/",
                 served != nullptr && *served != '\0' ? "" : " (this machine's own settings: no --root given)");
    std::printf("qeloftp-web: listening on %s/\n", console.origin().c_str());
    std::fflush(stdout);
    console.run();
    return 0;
}
