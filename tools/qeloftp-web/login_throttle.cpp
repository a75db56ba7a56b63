#include "login_throttle.h"

#include <algorithm>
#include <iterator>

namespace qeloweb {
namespace {

// Failures that cost nothing: a mistyped password or two.
constexpr int kFreeFailures = 3;
constexpr std::chrono::seconds kLongestWindow{300};
// The longest a try waits for the one before it to be decided.
constexpr std::chrono::seconds kLongestDecision{5};
// An address that has not failed for this long starts afresh.
constexpr std::chrono::minutes kMemory{30};

// 1 s after the first failure past the free ones, then 2, 4, ... seconds.
std::chrono::seconds window_after(int failures) {
    const int doublings = std::min(failures - kFreeFailures - 1, 16);
    return std::min(std::chrono::seconds(1LL << doublings), kLongestWindow);
}

}  // namespace

void LoginThrottle::forget_old(Clock::time_point now) {
    for (auto it = records_.begin(); it != records_.end();)
        it = !it->second.deciding && now - it->second.last_failure > kMemory ? records_.erase(it) : std::next(it);
}

std::chrono::seconds LoginThrottle::begin_try(std::string_view address) {
    std::unique_lock lock(mutex_);
    const Clock::time_point given_up = Clock::now() + kLongestDecision;
    auto it = records_.find(address);
    while (it != records_.end() && it->second.deciding) {
        if (decided_.wait_until(lock, given_up) == std::cv_status::timeout)
            return std::chrono::seconds(1);
        it = records_.find(address);
    }
    const Clock::time_point now = Clock::now();
    forget_old(now);
    it = records_.find(address);
    if (it != records_.end() && now < it->second.open_at)
        // Rounded up, so that a client told to wait that long may try again then.
        return std::chrono::ceil<std::chrono::seconds>(it->second.open_at - now);
    if (it == records_.end())
        it = records_.emplace(std::string(address), Record{}).first;
    it->second.deciding = true;
    return std::chrono::seconds(0);
}

void LoginThrottle::end_try(std::string_view address, bool succeeded) {
    {
        const std::lock_guard lock(mutex_);
        const auto it = records_.find(address);
        if (it == records_.end())
            return;
        if (succeeded) {
            records_.erase(it);
        } else {
            Record &record = it->second;
            const Clock::time_point now = Clock::now();
            record.deciding = false;
            ++record.failures;
            record.last_failure = now;
            record.open_at = record.failures > kFreeFailures ? now + window_after(record.failures) : now;
        }
    }
    decided_.notify_all();
}

}  // namespace qeloweb
