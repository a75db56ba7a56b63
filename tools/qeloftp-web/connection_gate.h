// The console's door for connections: every accepted connection waits in
// one thread of its own (epoll) until its request head has come whole, and
// a small body with it, before a worker thread takes it.  A client that
// sends its head slowly, or nothing, holds no worker: it is closed when the
// head's deadline passes.  Workers read what is left (a larger body) under
// the request's deadline, at most a bounded number of bytes whatever the
// body's encoding.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace qeloweb {

using GateClock = std::chrono::steady_clock;

struct GateLimits {
    std::chrono::milliseconds head_deadline{10'000};     // from accept to the head's end
    std::chrono::milliseconds request_deadline{30'000};  // from accept to the request's last byte
    std::chrono::milliseconds read_timeout{5'000};       // the longest wait for a single read
    std::chrono::milliseconds write_timeout{5'000};
    std::size_t head_max = 16 * 1024;     // request line and headers
    std::size_t body_prefetch = 16 * 1024;  // a body up to this is waited for with the head
    std::size_t body_max = 1 << 20;       // a Content-Length above it is refused
    std::size_t pending_max = 512;        // connections waiting for their heads
};

// A connection whose head came whole: the bytes received so far and the
// request's deadline.  Reads beyond them go to the socket, each bounded by
// the read time-out and the deadline, in all at most `budget` bytes.
class ReceivedStream : public httplib::Stream {
public:
    ReceivedStream(int fd, std::string received, GateClock::time_point deadline, const GateLimits &limits);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char *ptr, size_t size) override;
    ssize_t write(const char *ptr, size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override;
    void get_local_ip_and_port(std::string &ip, int &port) const override;
    socket_t socket() const override { return fd_; }

    // Whether a read was refused because the request went past its budget.
    bool over_budget() const { return over_budget_; }

private:
    bool wait_for(short events, std::chrono::milliseconds longest) const;

    int fd_;
    std::string buffer_;
    std::size_t offset_ = 0;
    GateClock::time_point deadline_;
    std::chrono::milliseconds read_timeout_;
    std::chrono::milliseconds write_timeout_;
    std::size_t budget_;  // bytes the socket may still give
    bool over_budget_ = false;
};

class ConnectionGate {
public:
    // Called on a worker thread with a connection whose head is whole; it
    // answers it and closes `fd`.
    using Dispatch = std::function<void(int fd, std::string received, GateClock::time_point deadline)>;

    ConnectionGate(GateLimits limits, Dispatch dispatch);
    ConnectionGate(const ConnectionGate &) = delete;
    ConnectionGate &operator=(const ConnectionGate &) = delete;
    ~ConnectionGate();

    // Takes an accepted connection (from the accepting thread).
    void admit(int fd);
    // Closes every waiting connection and ends the gate's thread.
    void stop();

    const GateLimits &limits() const { return limits_; }

private:
    struct Waiting {
        std::string received;
        GateClock::time_point accepted;
    };
    void watch();
    void take_new();
    void receive(int fd);
    void drop(int fd, std::string_view answer);
    void drop_expired(GateClock::time_point now);
    int wait_ms(GateClock::time_point now) const;

    GateLimits limits_;
    Dispatch dispatch_;
    int epoll_ = -1;
    int wake_ = -1;  // an eventfd: new connections, or stop
    std::mutex mutex_;
    std::deque<int> incoming_;
    bool stopping_ = false;
    std::map<int, Waiting> waiting_;  // the gate thread's own
    std::thread thread_;
};

// Whether the head in `received` has come whole, with as much of its body
// as the gate waits for: how many bytes of `received` that takes, or 0
// while more must come.  `too_large` is set when the head is longer than
// `head_max`.
std::size_t complete_request(std::string_view received, const GateLimits &limits, bool &too_large);

// The HTTP server behind the gate: each connection answers one request and
// closes, so that a second request head cannot be sent slowly past the
// gate to a worker.
class GatedServer : public httplib::Server {
public:
    explicit GatedServer(GateLimits limits);
    ~GatedServer() override;

    // Ends the gate and lets the workers finish, after the server stopped
    // listening.
    void drain();

private:
    bool process_and_close_socket(socket_t sock) override;
    void answer(int fd, std::string received, GateClock::time_point deadline);

    httplib::ThreadPool workers_;
    ConnectionGate gate_;
    bool drained_ = false;
};

// Whether the request answered on this thread was refused because its body
// went past the bound (a chunked body has no length to refuse it by).
bool request_over_budget();

}  // namespace qeloweb
