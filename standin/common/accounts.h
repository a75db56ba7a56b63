// The stand-in's account directory: local accounts from etc/passwd and
// etc/group (type 1) and domain accounts from usr/qelo/etc/domain/passwd and
// usr/qelo/etc/domain/group (type 2), all under the root.
//
// The four files are parsed once into an index (by name, by uid, by gid, and
// each user's member groups) that is rebuilt only when one of them changes,
// so a site with many accounts pays for one scan, not one per look-up.
// Local entries come before domain entries; within a file the first line
// with a name or id wins.  Every function is thread-safe and may throw
// std::bad_alloc, which the exported C functions turn into an error code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelo {

inline constexpr int kAccountLocal = 1;
inline constexpr int kAccountDomain = 2;

struct AccountUser {
    std::string name;
    uint32_t uid = 0;
    uint32_t gid = 0;  // primary group
    std::string home;
    int type = kAccountLocal;
};

struct AccountGroup {
    std::string name;
    uint32_t gid = 0;
    int type = kAccountLocal;
};

enum class Lookup {
    found,
    missing,     // no such entry
    unreadable,  // an account file exists but could not be read
};

Lookup find_user(std::string_view name, AccountUser &out);
Lookup find_user_by_uid(uint32_t uid, AccountUser &out);
Lookup find_group(std::string_view name, AccountGroup &out);
Lookup find_group_by_gid(uint32_t gid, AccountGroup &out);

// The ids of the groups `name` belongs to: the primary group first, then
// every group whose member list names the user, local files before domain
// files and in file order, each id once.
Lookup user_group_ids(std::string_view name, std::vector<uint32_t> &out);

}  // namespace qelo
