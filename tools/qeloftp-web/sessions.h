// The console's logged-in sessions, kept in memory: a session ends when it
// has not been used for the idle time-out, at log-out, or when the program
// stops.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qeloweb {

struct Session {
    std::string token;  // the cookie's value
    std::string user;
    std::string csrf;   // every change must carry it
};

class SessionStore {
public:
    using Clock = std::chrono::steady_clock;

    explicit SessionStore(std::chrono::seconds idle_timeout) : idle_timeout_(idle_timeout) {}

    // A new session for `user`, with fresh tokens.
    Session open(std::string user);
    // The session of `token`, its idle time starting anew; nullopt when there
    // is none or it has expired.
    std::optional<Session> find(std::string_view token);
    void close(std::string_view token);

    // A message for the session's next page ("stored"), shown once.
    void set_notice(std::string_view token, std::string notice);
    std::string take_notice(std::string_view token);

    std::chrono::seconds idle_timeout() const { return idle_timeout_; }

private:
    struct Entry {
        std::string user;
        std::string csrf;
        std::string notice;
        Clock::time_point last_used;
    };
    void drop_expired(Clock::time_point now);

    const std::chrono::seconds idle_timeout_;
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace qeloweb
