#include "connection_gate.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qeloweb {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// What a chunked body may add to its data in chunk sizes and line ends.
constexpr std::size_t kChunkFraming = 64 * 1024;

thread_local bool t_over_budget = false;

constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain\r\nContent-Length: 32\r\n"
    "Connection: close\r\n\r\nThe request head is too large.\r\n";
constexpr std::string_view kTooSlow =
    "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain\r\nContent-Length: 35\r\n"
    "Connection: close\r\n\r\nThe request did not come in time.\r\n";

bool set_blocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != prefix[i])
            return false;
    return true;
}

// The value of the header `name` (lower case, with its colon) in `head`,
// blanks around it taken off; "" when there is none.
std::string_view header_value(std::string_view head, std::string_view name) {
    std::size_t line = head.find("\r\n");
    while (line != std::string_view::npos && line + 2 < head.size()) {
        const std::size_t start = line + 2;
        const std::size_t end = head.find("\r\n", start);
        std::string_view text = head.substr(start, end == std::string_view::npos ? head.npos : end - start);
        if (starts_with_nocase(text, name)) {
            text.remove_prefix(name.size());
            while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
                text.remove_prefix(1);
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
                text.remove_suffix(1);
            return text;
        }
        line = end;
    }
    return {};
}

void address_of(int fd, bool peer, std::string &ip, int &port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = peer ? getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length)
                         : getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (got != 0 || getnameinfo(reinterpret_cast<sockaddr *>(&address), length, host, sizeof host, service,
                                sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(service);
}

}  // namespace

std::size_t complete_request(std::string_view received, const GateLimits &limits, bool &too_large) {
    too_large = false;
    const std::size_t end = received.find("\r\n\r\n");
    if (end == std::string_view::npos || end + 4 > limits.head_max) {
        too_large = received.size() >= limits.head_max;
        return 0;
    }
    const std::size_t head = end + 4;
    const std::string_view headers = received.substr(0, end + 2);
    // A chunked body is the workers' to read: its length is known only at
    // its end.
    if (!header_value(headers, "transfer-encoding:").empty())
        return head;
    const std::string_view length_text = header_value(headers, "content-length:");
    std::size_t length = 0;
    const auto [last, error] = std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
    if (error != std::errc() || last != length_text.data() + length_text.size())
        return head;
    // A larger body is the workers' to read or to refuse unread.
    if (length > limits.body_prefetch)
        return head;
    return received.size() >= head + length ? head + length : 0;
}

bool request_over_budget() { return t_over_budget; }

// ------------------------------------------------------------ the stream

ReceivedStream::ReceivedStream(int fd, std::string received, GateClock::time_point deadline,
                               const GateLimits &limits)
    : fd_(fd), buffer_(std::move(received)), deadline_(deadline), read_timeout_(limits.read_timeout),
      write_timeout_(limits.write_timeout),
      budget_(limits.head_max + limits.body_max + kChunkFraming - std::min(buffer_.size(), limits.head_max)) {
    t_over_budget = false;
}

bool ReceivedStream::wait_for(short events, milliseconds longest) const {
    pollfd entry{fd_, events, 0};
    int got;
    do {
        got = poll(&entry, 1, static_cast<int>(longest.count()));
    } while (got < 0 && errno == EINTR);
    return got > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
}

bool ReceivedStream::is_readable() const {
    if (offset_ < buffer_.size())
        return true;
    const milliseconds left = duration_cast<milliseconds>(deadline_ - GateClock::now());
    return left.count() > 0 && wait_for(POLLIN, std::min(left, read_timeout_));
}

bool ReceivedStream::is_writable() const { return wait_for(POLLOUT, write_timeout_); }

ssize_t ReceivedStream::read(char *ptr, size_t size) {
    if (offset_ == buffer_.size()) {
        if (budget_ == 0) {
            over_budget_ = t_over_budget = true;
            return -1;
        }
        if (!is_readable())
            return -1;
        buffer_.resize(std::min<std::size_t>(budget_, 16 * 1024));
        offset_ = 0;
        ssize_t got;
        do {
            got = recv(fd_, buffer_.data(), buffer_.size(), 0);
        } while (got < 0 && errno == EINTR);
        buffer_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        if (got <= 0)
            return got;
        budget_ -= static_cast<std::size_t>(got);
    }
    const std::size_t taken = std::min(size, buffer_.size() - offset_);
    std::copy_n(buffer_.data() + offset_, taken, ptr);
    offset_ += taken;
    return static_cast<ssize_t>(taken);
}

ssize_t ReceivedStream::write(const char *ptr, size_t size) {
    if (!is_writable())
        return -1;
    ssize_t sent;
    do {
        sent = send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

void ReceivedStream::get_remote_ip_and_port(std::string &ip, int &port) const { address_of(fd_, true, ip, port); }

void ReceivedStream::get_local_ip_and_port(std::string &ip, int &port) const { address_of(fd_, false, ip, port); }

// --------------------------------------------------------------- the gate

ConnectionGate::ConnectionGate(GateLimits limits, Dispatch dispatch)
    : limits_(limits), dispatch_(std::move(dispatch)), epoll_(epoll_create1(EPOLL_CLOEXEC)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (epoll_ >= 0 && wake_ >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wake_;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    }
    thread_ = std::thread([this] { watch(); });
}

ConnectionGate::~ConnectionGate() {
    stop();
    if (epoll_ >= 0)
        close(epoll_);
    if (wake_ >= 0)
        close(wake_);
}

void ConnectionGate::admit(int fd) {
    {
        const std::lock_guard lock(mutex_);
        if (!stopping_ && epoll_ >= 0 && wake_ >= 0) {
            incoming_.push_back(fd);
            fd = -1;
        }
    }
    if (fd >= 0) {
        close(fd);
        return;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

void ConnectionGate::stop() {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable())
            return;
        stopping_ = true;
    }
    if (wake_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    }
    if (thread_.joinable())
        thread_.join();
}

void ConnectionGate::watch() {
    if (epoll_ < 0 || wake_ < 0)
        return;
    epoll_event events[64];
    for (;;) {
        const int ready = epoll_wait(epoll_, events, 64, wait_ms(GateClock::now()));
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.fd == wake_)
                take_new();
            else
                receive(events[i].data.fd);
        }
        {
            const std::lock_guard lock(mutex_);
            if (stopping_)
                break;
        }
        drop_expired(GateClock::now());
    }
    while (!waiting_.empty())
        drop(waiting_.begin()->first, {});
    const std::lock_guard lock(mutex_);
    for (int fd : incoming_)
        close(fd);
    incoming_.clear();
}

void ConnectionGate::take_new() {
    uint64_t count;
    [[maybe_unused]] const ssize_t got = ::read(wake_, &count, sizeof count);
    std::deque<int> fresh;
    {
        const std::lock_guard lock(mutex_);
        fresh.swap(incoming_);
    }
    const GateClock::time_point now = GateClock::now();
    for (int fd : fresh) {
        // Full: the connection that has waited longest goes, so that a
        // flood of silent connections cannot keep a new one out.
        if (waiting_.size() >= limits_.pending_max) {
            const auto oldest = std::min_element(waiting_.begin(), waiting_.end(), [](const auto &a, const auto &b) {
                return a.second.accepted < b.second.accepted;
            });
            drop(oldest->first, kTooSlow);
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        if (!set_blocking(fd, false) || epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
            close(fd);
            continue;
        }
        waiting_[fd] = {std::string(), now};
    }
}

void ConnectionGate::receive(int fd) {
    const auto found = waiting_.find(fd);
    if (found == waiting_.end())
        return;
    std::string &received = found->second.received;
    const std::size_t wanted = limits_.head_max + limits_.body_prefetch;
    char chunk[4096];
    for (;;) {
        const ssize_t got = recv(fd, chunk, std::min(sizeof chunk, wanted - received.size()), 0);
        if (got > 0) {
            received.append(chunk, static_cast<std::size_t>(got));
            if (received.size() < wanted)
                continue;
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            drop(fd, {});
            return;
        } else if (errno == EINTR) {
            continue;
        }
        break;
    }
    bool too_large = false;
    const std::size_t whole = complete_request(received, limits_, too_large);
    if (too_large) {
        drop(fd, kHeadTooLarge);
        return;
    }
    if (whole == 0)
        return;
    const GateClock::time_point deadline = found->second.accepted + limits_.request_deadline;
    std::string taken = std::move(received);
    waiting_.erase(found);
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    if (!set_blocking(fd, true)) {
        close(fd);
        return;
    }
    dispatch_(fd, std::move(taken), deadline);
}

void ConnectionGate::drop(int fd, std::string_view answer) {
    if (!answer.empty())
        [[maybe_unused]] const ssize_t sent = send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    waiting_.erase(fd);
    close(fd);
}

void ConnectionGate::drop_expired(GateClock::time_point now) {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        const int fd = it->first;
        const bool expired = now - it->second.accepted >= limits_.head_deadline;
        ++it;
        if (expired)
            drop(fd, kTooSlow);
    }
}

// Until the first waiting connection's deadline, at most a second.
int ConnectionGate::wait_ms(GateClock::time_point now) const {
    milliseconds wait(1000);
    for (const auto &[fd, waiting] : waiting_)
        wait = std::min(wait, duration_cast<milliseconds>(waiting.accepted + limits_.head_deadline - now));
    return static_cast<int>(std::max<milliseconds::rep>(wait.count(), 0) + 1);
}

// ------------------------------------------------------------- the server

namespace {

// The accepting thread hands each connection straight to the gate: the
// server's own call for a connection does no more than that.
class HandOver : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

}  // namespace

GatedServer::GatedServer(GateLimits limits)
    : workers_(CPPHTTPLIB_THREAD_POOL_COUNT),
      gate_(limits, [this](int fd, std::string received, GateClock::time_point deadline) {
          workers_.enqueue([this, fd, received = std::move(received), deadline]() mutable {
              answer(fd, std::move(received), deadline);
          });
      }) {
    new_task_queue = [] { return new HandOver; };
    set_payload_max_length(limits.body_max);
    set_keep_alive_max_count(1);
}

GatedServer::~GatedServer() { drain(); }

void GatedServer::drain() {
    if (drained_)
        return;
    drained_ = true;
    gate_.stop();
    workers_.shutdown();
}

bool GatedServer::process_and_close_socket(socket_t sock) {
    gate_.admit(sock);
    return true;
}

void GatedServer::answer(int fd, std::string received, GateClock::time_point deadline) {
    {
        ReceivedStream stream(fd, std::move(received), deadline, gate_.limits());
        bool closed = false;
        process_request(stream, true, closed, [](httplib::Request &) {});
    }
    shutdown(fd, SHUT_RDWR);
    close(fd);
    // What the answer took (a listing of a large rule file, its check) is
    // given back to the system now: each worker allocates from an arena of
    // its own, which would otherwise keep the peak of every request it has
    // served.
    malloc_trim(0);
}

}  // namespace qeloweb
