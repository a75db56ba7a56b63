#include "accounts.h"

#include <array>
#include <charconv>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "file_buffer.h"
#include "qelocore.h"
#include "root_path.h"

namespace qelo {
namespace {

enum AccountFile { kLocalPasswd, kLocalGroup, kDomainPasswd, kDomainGroup, kFileCount };

constexpr std::array<const char *, kFileCount> kFixedPaths = {
    "/etc/passwd",
    "/etc/group",
    "/usr/qelo/etc/domain/passwd",
    "/usr/qelo/etc/domain/group",
};
constexpr char kDomainDirectory[] = "/usr/qelo/etc/domain";

// Splits at every `separator`, empty fields kept.
void split(std::string_view text, char separator, std::vector<std::string_view> &fields) {
    fields.clear();
    for (;;) {
        std::size_t at = text.find(separator);
        fields.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return;
        text.remove_prefix(at + 1);
    }
}

// An id field: decimal digits only, within 32 bits.
bool parse_id(std::string_view field, uint32_t &id) {
    if (field.empty())
        return false;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), id);
    return error == std::errc() && end == field.data() + field.size();
}

// Calls `fn` for the lines that may hold an account: blank lines, comments
// and NIS inclusion lines ("+", "-") hold none.
template <class Fn>
void for_each_entry_line(std::string_view content, Fn &&fn) {
    LineCursor cursor(content);
    while (cursor.next()) {
        std::string_view line = cursor.line();
        if (!line.empty() && line.front() != '#' && line.front() != '+' && line.front() != '-')
            fn(line);
    }
}

struct Index {
    std::array<FileSource, kFileCount> files;
    // Set when the domain directory was missing, and both domain files with
    // it for the same reason: while the directory stays missing so do they,
    // so its look alone tells that they have not changed.
    std::optional<FileSource> absent_domain_directory;
    std::vector<AccountUser> users;    // local first, then domain, in file order
    std::vector<AccountGroup> groups;  // likewise
    std::unordered_map<std::string_view, std::size_t> user_by_name;
    std::unordered_map<uint32_t, std::size_t> user_by_uid;
    std::unordered_map<std::string_view, std::size_t> group_by_name;
    std::unordered_map<uint32_t, std::size_t> group_by_gid;
    // A member name and the gids of the groups listing it, in file order.
    std::unordered_map<std::string, std::vector<uint32_t>> member_of;
};

// passwd(5): name:password:uid:gid:gecos:home:shell
void parse_passwd(std::string_view content, int type, Index &index) {
    std::vector<std::string_view> fields;
    for_each_entry_line(content, [&](std::string_view line) {
        split(line, ':', fields);
        AccountUser user;
        if (fields.size() < 6 || fields[0].empty() || !parse_id(fields[2], user.uid) ||
            !parse_id(fields[3], user.gid))
            return;
        user.name = fields[0];
        user.home = fields[5];
        user.type = type;
        index.users.push_back(std::move(user));
    });
}

// group(5): name:password:gid:member,member,...
void parse_group(std::string_view content, int type, Index &index) {
    std::vector<std::string_view> fields;
    std::vector<std::string_view> members;
    for_each_entry_line(content, [&](std::string_view line) {
        split(line, ':', fields);
        AccountGroup group;
        if (fields.size() < 3 || fields[0].empty() || !parse_id(fields[2], group.gid))
            return;
        group.name = fields[0];
        group.type = type;
        index.groups.push_back(std::move(group));
        if (fields.size() < 4)
            return;
        split(fields[3], ',', members);
        for (std::string_view member : members) {
            if (!member.empty())
                index.member_of[std::string(member)].push_back(index.groups.back().gid);
        }
    });
}

// The keys view the records' own texts, so the maps are filled only once
// the record vectors have stopped growing.
void build_maps(Index &index) {
    for (std::size_t i = 0; i < index.users.size(); ++i) {
        index.user_by_name.try_emplace(index.users[i].name, i);
        index.user_by_uid.try_emplace(index.users[i].uid, i);
    }
    for (std::size_t i = 0; i < index.groups.size(); ++i) {
        index.group_by_name.try_emplace(index.groups[i].name, i);
        index.group_by_gid.try_emplace(index.groups[i].gid, i);
    }
}

// A path that cannot be walked (a missing or non-directory component) fails
// with the same error for the directory and for every file in it, since
// the walk to a file passes through the directory.
void note_absent_domain_directory(Index &index) {
    const FileSignature &passwd = index.files[kDomainPasswd].signature;
    const FileSignature &group = index.files[kDomainGroup].signature;
    if (!passwd.missing() || group.error != passwd.error)
        return;
    FileSource directory{root_path(kDomainDirectory), {}};
    directory.signature = current_signature(directory.path);
    if (directory.signature.missing() && directory.signature.error == passwd.error)
        index.absent_domain_directory = std::move(directory);
}

std::unique_ptr<Index> build_index() {
    auto index = std::make_unique<Index>();
    for (int file = 0; file < kFileCount; ++file) {
        FileSource &source = index->files[file];
        source.path = root_path(kFixedPaths[file]);
        FileBuffer content;
        if (content.load(source.path) == TORV_ERR_NO_MEMORY)
            throw std::bad_alloc();
        source.signature = content.signature();
        int type = file < kDomainPasswd ? kAccountLocal : kAccountDomain;
        if (file == kLocalPasswd || file == kDomainPasswd)
            parse_passwd(content.text(), type, *index);
        else
            parse_group(content.text(), type, *index);
    }
    note_absent_domain_directory(*index);
    build_maps(*index);
    return index;
}

bool unchanged(const FileSource &source) { return current_signature(source.path).same_as(source.signature); }

// The root is looked up once per check: it stands in front of every fixed
// path alike, so when the first file maps to the path it was read from, all
// four do.  Each file is then compared with what it looked like when read;
// a missing domain directory answers for both domain files.
bool is_current(const Index &index) {
    if (root_path(kFixedPaths[0]) != index.files[0].path)
        return false;
    const int files_to_check = index.absent_domain_directory ? kDomainPasswd : kFileCount;
    for (int file = 0; file < files_to_check; ++file) {
        if (!unchanged(index.files[file]))
            return false;
    }
    return !index.absent_domain_directory || unchanged(*index.absent_domain_directory);
}

std::mutex index_mutex;
std::unique_ptr<Index> current_index;  // guarded by index_mutex

// Runs `fn` on an up-to-date index while holding the lock and gives its
// answer.  A rebuild that runs out of memory throws before the old index is
// replaced.
template <class Fn>
Lookup with_index(Fn &&fn) {
    std::lock_guard<std::mutex> lock(index_mutex);
    if (!current_index || !is_current(*current_index))
        current_index = build_index();
    return fn(*current_index);
}

bool readable(const Index &index, AccountFile file) { return !index.files[file].signature.unreadable(); }

// What a search of a local file and then a domain file may answer when one
// of them could not be read.  A local entry stands whatever the domain file
// holds; a domain entry only when the local file, which could hide it
// behind an entry of the same name or id, was read.  Nothing found is
// "missing" only when both files were read: the entry may be in the other.
template <class Record>
Lookup judged(const Index &index, const Record *found, AccountFile local_file, AccountFile domain_file) {
    if (found != nullptr)
        return found->type == kAccountLocal || readable(index, local_file) ? Lookup::found : Lookup::unreadable;
    return readable(index, local_file) && readable(index, domain_file) ? Lookup::missing : Lookup::unreadable;
}

template <class Map, class Key, class Record>
const Record *entry_of(const Map &map, const Key &key, const std::vector<Record> &records) {
    auto found = map.find(key);
    return found == map.end() ? nullptr : &records[found->second];
}

template <class Map, class Key, class Record>
Lookup look_up(const Index &index, const Map &map, const Key &key, const std::vector<Record> &records,
               AccountFile local_file, AccountFile domain_file, Record &out) {
    const Record *found = entry_of(map, key, records);
    Lookup answer = judged(index, found, local_file, domain_file);
    if (answer == Lookup::found)
        out = *found;
    return answer;
}

}  // namespace

Lookup find_user(std::string_view name, AccountUser &out) {
    return with_index([&](const Index &index) {
        return look_up(index, index.user_by_name, name, index.users, kLocalPasswd, kDomainPasswd, out);
    });
}

Lookup find_user_by_uid(uint32_t uid, AccountUser &out) {
    return with_index([&](const Index &index) {
        return look_up(index, index.user_by_uid, uid, index.users, kLocalPasswd, kDomainPasswd, out);
    });
}

Lookup find_group(std::string_view name, AccountGroup &out) {
    return with_index([&](const Index &index) {
        return look_up(index, index.group_by_name, name, index.groups, kLocalGroup, kDomainGroup, out);
    });
}

Lookup find_group_by_gid(uint32_t gid, AccountGroup &out) {
    return with_index([&](const Index &index) {
        return look_up(index, index.group_by_gid, gid, index.groups, kLocalGroup, kDomainGroup, out);
    });
}

// Every group file counts here: a group that cannot be read may list the
// user as a member.
Lookup user_group_ids(std::string_view name, std::vector<uint32_t> &out) {
    return with_index([&](const Index &index) {
        const AccountUser *user = entry_of(index.user_by_name, name, index.users);
        if (Lookup answer = judged(index, user, kLocalPasswd, kDomainPasswd); answer != Lookup::found)
            return answer;
        if (!readable(index, kLocalGroup) || !readable(index, kDomainGroup))
            return Lookup::unreadable;
        out.clear();
        out.push_back(user->gid);
        auto groups = index.member_of.find(std::string(name));
        if (groups == index.member_of.end())
            return Lookup::found;
        std::unordered_set<uint32_t> seen{out.front()};
        for (uint32_t gid : groups->second) {
            if (seen.insert(gid).second)
                out.push_back(gid);
        }
        return Lookup::found;
    });
}

}  // namespace qelo
