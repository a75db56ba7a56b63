// Free loopback ports for the tests that start real servers.
#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include "qelo_test.h"

namespace qelo::test {
namespace {

constexpr int kAttempts = 200;
constexpr int kLowestPort = 1025;

// A socket closed when it goes out of scope.
class Socket {
public:
    explicit Socket(int type) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Whether a socket of `type` can be bound to 127.0.0.1:`port` right now.
bool can_bind(int type, int port) {
    const Socket socket(type);
    if (socket.fd() < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return ::bind(socket.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

// The first port of the range the system hands out to sockets that do not
// name one (clients' connections among them); 32768 when it cannot be read.
int first_system_port() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low && low > kLowestPort ? low : 32768;
}

}  // namespace

// Ports are drawn at random below the system's own range, so that neither a
// client's connection nor another test's server lands on them: tests that
// run at the same time then meet only if their draws overlap.
int free_loopback_port(Transport transport, int following) {
    const int type = transport == Transport::kTcp ? SOCK_STREAM : SOCK_DGRAM;
    const int last_first = first_system_port() - 1 - following;
    if (last_first < kLowestPort)
        return -1;
    std::mt19937 draw(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> ports(kLowestPort, last_first);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int port = ports(draw);
        bool free = true;
        for (int next = port; free && next <= port + following; ++next)
            free = can_bind(type, next);
        if (free)
            return port;
    }
    return -1;
}

}  // namespace qelo::test
