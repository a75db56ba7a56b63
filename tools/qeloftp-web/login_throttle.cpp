#include "login_throttle.h"

#include <algorithm>
#include <iterator>

namespace qeloweb {
namespace {

// Failures that cost nothing: a mistyped password or two.
constexpr int kFreeFailures = 3;
constexpr std::chrono::seconds kLongestWindow{300};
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
        it = now - it->second.last_failure > kMemory ? records_.erase(it) : std::next(it);
}

std::chrono::seconds LoginThrottle::begin_try(std::string_view address, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    forget_old(now);
    auto it = records_.find(address);
    if (it != records_.end() && now < it->second.open_at)
        // Rounded up, so that a client told to wait that long may try again then.
        return std::chrono::ceil<std::chrono::seconds>(it->second.open_at - now);
    if (it == records_.end())
        it = records_.emplace(std::string(address), Record{}).first;
    Record &record = it->second;
    ++record.failures;
    record.last_failure = now;
    record.open_at = record.failures > kFreeFailures ? now + window_after(record.failures) : now;
    return std::chrono::seconds(0);
}

void LoginThrottle::succeeded(std::string_view address) {
    const std::lock_guard lock(mutex_);
    if (const auto it = records_.find(address); it != records_.end())
        records_.erase(it);
}

}  // namespace qeloweb
