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

// What a change leaves for the next view of its session, shown once: what
// it did, or the form it refused with every value posted and the refusal
// of each field refused.
struct Flash {
    std::string notice;
    std::string form;                                // the refused form's id; "" when none was refused
    std::multimap<std::string, std::string> posted;  // what the refused form posted
    std::string error;                               // the refusal
    std::map<std::string, std::string> field_errors; // each refused field's refusal

    bool empty() const { return notice.empty() && form.empty(); }
};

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
    // The session of `token`, its idle time starting anew unless `use` is
    // false (a page's refresh that nobody asked for); nullopt when there is
    // none or it has expired.
    std::optional<Session> find(std::string_view token, bool use = true);
    void close(std::string_view token);

    // What the session's next view shows once.
    void set_flash(std::string_view token, Flash flash);
    Flash take_flash(std::string_view token);

    std::chrono::seconds idle_timeout() const { return idle_timeout_; }

private:
    struct Entry {
        std::string user;
        std::string csrf;
        Flash flash;
        Clock::time_point last_used;
    };
    void drop_expired(Clock::time_point now);

    const std::chrono::seconds idle_timeout_;
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace qeloweb
