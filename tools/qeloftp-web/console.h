// The web console's HTTP server: who may come in (the Host and Origin of a
// request, the login, the session and its CSRF token), the headers every
// answer carries, and the routes of views and API behind that door.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "connection_gate.h"
#include "login_throttle.h"
#include "routes.h"
#include "sessions.h"

namespace qeloweb {

struct ConsoleOptions {
    std::string address = "127.0.0.1";
    int port = 8080;  // 0: a free port the system picks
    std::chrono::seconds idle_timeout{15 * 60};
    // Host names a browser may reach the console by beside the loopback
    // names: NAME or NAME:PORT (an SSH tunnel's local port), checked by
    // allowed_host().
    std::vector<std::string> allowed_hosts;
};

// NAME[:PORT] as a Host header names it, in lower case: NAME a host name
// or address, or an IPv6 address in brackets; PORT from 1 to 65535.
// nullopt for anything else.
std::optional<std::string> allowed_host(std::string_view text);

class Console {
public:
    explicit Console(ConsoleOptions options);
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    // Binds the address and port; false when they cannot be bound.
    bool bind();
    // The address as a browser reaches it: "http://127.0.0.1:8080".
    const std::string &origin() const { return origin_; }
    // Serves until stop() is called (from another thread).
    void run();
    // Whether run() is serving; a stop() before that does nothing.
    bool running() const;
    void stop();

private:
    void add_routes(std::span<const Route> routes, bool api);
    void add_login_routes();
    void add_assets();
    httplib::Server::HandlerResponse admit(const httplib::Request &request, httplib::Response &response);
    bool admit_body(const httplib::Request &request, httplib::Response &response);
    void serve(const Route &route, bool api, const httplib::Request &request, httplib::Response &response);
    void login(const httplib::Request &request, httplib::Response &response);
    void logout(const httplib::Request &request, httplib::Response &response);
    std::optional<Session> session_of(const httplib::Request &request);

    ConsoleOptions options_;
    GateLimits limits_;
    std::string origin_;                   // where the console says it listens
    std::vector<std::string> authorities_;  // what the Host header may say
    GatedServer server_;
    SessionStore sessions_;
    LoginThrottle throttle_;
};

}  // namespace qeloweb
