// Failed logins slowed down per client address: after a few free tries each
// further failure closes the address's door for a window that doubles with
// every failure, up to a few minutes.  A try inside the window is refused at
// once, without looking at the password; nobody else waits for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace qeloweb {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    // How long `address` must still wait before its next try; zero when it
    // may try now, and then end_try() must follow.  Tries of one address
    // are decided one after another: a try sent while another is being
    // decided waits for its outcome (a few milliseconds), so that tries
    // sent together fare as tries sent one after another: failures slowed
    // down, a right password let in.
    std::chrono::seconds begin_try(std::string_view address);
    // The outcome of the try begin_try() let in.
    void end_try(std::string_view address, bool succeeded);

private:
    struct Record {
        int failures = 0;
        bool deciding = false;         // a try is being decided
        Clock::time_point open_at;     // tries before this are refused
        Clock::time_point last_failure;
    };
    void forget_old(Clock::time_point now);

    std::mutex mutex_;
    std::condition_variable decided_;
    std::map<std::string, Record, std::less<>> records_;
};

// A try that begin_try() let in, ended as a failure when it goes unless
// it succeeded: on every way out, an exception's too.
class LoginTry {
public:
    LoginTry(LoginThrottle &throttle, std::string address) : throttle_(throttle), address_(std::move(address)) {}
    LoginTry(const LoginTry &) = delete;
    LoginTry &operator=(const LoginTry &) = delete;
    ~LoginTry() { throttle_.end_try(address_, succeeded_); }
    void succeeded() { succeeded_ = true; }

private:
    LoginThrottle &throttle_;
    std::string address_;
    bool succeeded_ = false;
};

}  // namespace qeloweb
