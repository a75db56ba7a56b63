// Failed logins slowed down per client address: after a few free tries each
// further failure closes the address's door for a window that doubles with
// every failure, up to a few minutes.  A try inside the window is refused at
// once, without looking at the password; nobody else waits for it.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace qeloweb {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    // How long `address` must still wait before its next try; zero when it
    // may try now.  A try let in counts as a failure at once, until
    // succeeded() clears the address, so that tries sent together are let
    // in no sooner than tries sent one after another.
    std::chrono::seconds begin_try(std::string_view address, Clock::time_point now);
    void succeeded(std::string_view address);

private:
    struct Record {
        int failures = 0;
        Clock::time_point open_at;     // tries before this are refused
        Clock::time_point last_failure;
    };
    void forget_old(Clock::time_point now);

    std::mutex mutex_;
    std::map<std::string, Record, std::less<>> records_;
};

}  // namespace qeloweb
