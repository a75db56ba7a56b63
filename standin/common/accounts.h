// The stand-in's account directory: local accounts from etc/passwd and
// etc/group (type 1) and domain accounts from usr/qelo/etc/domain/passwd and
// usr/qelo/etc/domain/group (type 2), all under the root.
//
// One index of the four files (by name, by uid, by gid, and each user's
// member groups) serves the whole process.  It lives in libqelocore, which
// builds it at the first look-up and again only after one of the files has
// changed; libqelosdk reaches it through qelo_internal_account_find, which
// libqelocore exports for it alone (qelocore.h does not declare it).
// Local entries come before domain entries; within a file the first line
// with a name or id wins.  Every function is thread-safe and reports out of
// memory as an answer of its own, never by an exception.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qelo {

inline constexpr int kAccountLocal = 1;
inline constexpr int kAccountDomain = 2;

// A user or a group as the index holds it.  The texts view the account
// file's text: they stay valid only while the look-up that gave them runs.
struct AccountEntry {
    std::string_view name;
    std::string_view home;  // a user's home directory; empty for a group
    uint32_t id = 0;        // the uid or the gid
    uint32_t group = 0;     // a user's primary group; 0 for a group
    int type = kAccountLocal;
};

enum class AccountKey { user_name, user_id, group_name, group_id };

struct AccountQuery {
    AccountKey key;
    std::string_view name;  // for the look-ups by name
    uint32_t id = 0;        // for the look-ups by id
};

enum class Lookup {
    found,
    missing,     // no such entry
    unreadable,  // an account file exists but could not be read
    no_memory,   // the index or the caller's copy could not be made
};

// What a look-up does with the entry it found, called while the index holds
// still; false when it ran out of memory.
struct AccountVisitor {
    void *context;
    bool (*visit)(void *context, const AccountEntry &entry) noexcept;
};

// A visitor that calls `fn(entry)`; `fn` must outlive the look-up.
template <class Fn>
AccountVisitor visitor_for(Fn &fn) {
    return {&fn, [](void *context, const AccountEntry &entry) noexcept { return (*static_cast<Fn *>(context))(entry); }};
}

// Looks up the entry `query` names and, when it is found, hands it to
// `visitor`; a visitor that fails makes the answer Lookup::no_memory.
extern "C" Lookup qelo_internal_account_find(const AccountQuery *query, AccountVisitor visitor) noexcept;

// libqelocore's own: the ids of the groups `name` belongs to, the primary
// group first, then every group whose member list names the user, local
// files before domain files and in file order, each id once.
Lookup user_group_ids(std::string_view name, std::vector<uint32_t> &out) noexcept;

}  // namespace qelo
