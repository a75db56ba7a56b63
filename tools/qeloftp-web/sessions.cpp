/*
 * Keeps the sessions in one map keyed by token, with each public operation on it under the same
 * mutex. Idle sessions go in two ways: open() sweeps the whole map, and find() erases the one it
 * was asked for when its time is over.
 */
#include "sessions.h"

#include <iterator>
#include <utility>

#include "tokens.h"

namespace qeloweb {

// The caller must hold mutex_. erase() returns the next iterator, so the loop never steps from an
// erased entry.
void SessionStore::drop_expired(Clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();)
        it = now - it->second.last_used > idle_timeout_ ? entries_.erase(it) : std::next(it);
}

Session SessionStore::open(std::string user) {
    // Both tokens are drawn before the lock is taken; if random_token() throws, the map is
    // unchanged.
    Session session{random_token(), std::move(user), random_token()};
    const std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    drop_expired(now);
    entries_[session.token] = Entry{session.user, session.csrf, {}, now};
    return session;
}

std::optional<Session> SessionStore::find(std::string_view token, bool use) {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end())
        return std::nullopt;
    const Clock::time_point now = Clock::now();
    if (now - it->second.last_used > idle_timeout_) {
        entries_.erase(it);
        return std::nullopt;
    }
    if (use)
        it->second.last_used = now;
    return Session{it->first, it->second.user, it->second.csrf};
}

void SessionStore::close(std::string_view token) {
    const std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(token); it != entries_.end())
        entries_.erase(it);
}

void SessionStore::set_flash(std::string_view token, Flash flash) {
    const std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(token); it != entries_.end())
        it->second.flash = std::move(flash);
}

Flash SessionStore::take_flash(std::string_view token) {
    const std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    // The exchange leaves an empty flash behind, so a second call finds nothing to show.
    return it == entries_.end() ? Flash() : std::exchange(it->second.flash, {});
}

}  // namespace qeloweb
