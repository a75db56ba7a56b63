// Free loopback ports for the tests that start real servers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qelo_test.h"

namespace qelo::test {
namespace {

constexpr int kAttempts = 50;
constexpr int kLowestPort = 1025;
constexpr int kPortLimit = 65536;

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

// The port the system picks for a socket of `type` bound to 127.0.0.1,
// released again at once; -1 when binding fails.
int system_picked_port(int type) {
    const Socket socket(type);
    if (socket.fd() < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(socket.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(socket.fd(), reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return -1;
    return ntohs(address.sin_port);
}

}  // namespace

int free_loopback_port(Transport transport, int following) {
    const int type = transport == Transport::kTcp ? SOCK_STREAM : SOCK_DGRAM;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int port = system_picked_port(type);
        if (port >= kLowestPort && port + following < kPortLimit)
            return port;
    }
    return -1;
}

}  // namespace qelo::test
