#include "account_files.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "fixed_paths.h"

namespace qeloctl {
namespace {

constexpr std::array<std::string_view, 2> kUserFiles = {qelo::kLocalUsersFile, qelo::kDomainUsersFile};
constexpr std::array<std::string_view, 2> kGroupFiles = {qelo::kLocalGroupsFile, qelo::kDomainGroupsFile};

// Calls `take(line)` for each line of `text` that may hold an account.
template <class Take>
void for_each_entry_line(std::string_view text, Take &&take)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        if (!line.empty() && line.front() != '#' && line.front() != '+' && line.front() != '-')
            take(line);
    }
}

// The first fields of `line` split at ':', at most N: the last one holds
// the rest of the line.  How many there are.
template <std::size_t N>
std::size_t leading_fields(std::string_view line, std::array<std::string_view, N> &fields)
{
    std::size_t count = 0;
    while (count + 1 < N) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            break;
        fields[count++] = line.substr(0, colon);
        line.remove_prefix(colon + 1);
    }
    fields[count++] = line;
    return count;
}

// An id field: decimal digits only, within 32 bits.
bool parse_id(std::string_view field, uint32_t &id)
{
    if (field.empty() || field.size() > 10 || field.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    uint64_t value = 0;
    for (const char digit : field)
        value = value * 10 + static_cast<uint64_t>(digit - '0');
    if (value > UINT32_MAX)
        return false;
    id = static_cast<uint32_t>(value);
    return true;
}

// passwd(5): name:password:uid:gid:gecos:home:shell.
bool parse_user(std::string_view line, UserEntry &user)
{
    std::array<std::string_view, 7> f;
    const std::size_t count = leading_fields(line, f);
    if (count < 6 || f[0].empty() || !parse_id(f[2], user.uid) || !parse_id(f[3], user.gid))
        return false;
    user.name = f[0];
    user.gecos = f[4];
    user.home = f[5];
    user.shell = count > 6 ? f[6] : std::string_view();
    return true;
}

// group(5): name:password:gid:member,member,...
bool parse_group(std::string_view line, GroupEntry &group)
{
    std::array<std::string_view, 5> f;
    const std::size_t count = leading_fields(line, f);
    if (count < 3 || f[0].empty() || !parse_id(f[2], group.gid))
        return false;
    group.name = f[0];
    group.members = count > 3 ? f[3] : std::string_view();
    return true;
}

uint32_t id_of(const UserEntry &user) { return user.uid; }
uint32_t id_of(const GroupEntry &group) { return group.gid; }

// Appends the entries of `texts` that `parse` reads, each name once, and
// the id of every entry line to `ids`.
template <class Entry, class Parse>
void add_entries(const std::vector<const std::string *> &texts, Parse &&parse, std::vector<Entry> &entries,
                 std::vector<uint32_t> &ids)
{
    std::unordered_set<std::string_view> names;
    for (const std::string *text : texts)
        for_each_entry_line(*text, [&](std::string_view line) {
            Entry entry;
            if (!parse(line, entry))
                return;
            ids.push_back(id_of(entry));
            if (names.insert(entry.name).second)
                entries.push_back(entry);
        });
}

template <class Entry>
const Entry *named(const std::vector<Entry> &entries, std::string_view name)
{
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry &e) { return e.name == name; });
    return found == entries.end() ? nullptr : &*found;
}

bool lists_member(std::string_view members, std::string_view name)
{
    for (;;) {
        const std::size_t comma = members.find(',');
        if (members.substr(0, comma) == name)
            return true;
        if (comma == std::string_view::npos)
            return false;
        members.remove_prefix(comma + 1);
    }
}

}  // namespace

const std::string &AccountFiles::load(std::string_view fixed, bool &present, bool &readable)
{
    texts_.push_back(std::make_unique<std::string>());
    std::string error;
    switch (read_root_file(fixed, *texts_.back(), error)) {
    case FileRead::kRead:
        present = true;
        break;
    case FileRead::kUnreadable:
        texts_.back()->clear();
        readable = false;
        if (unread_.empty())
            unread_ = std::move(error);
        break;
    case FileRead::kAbsent:
        break;
    }
    return *texts_.back();
}

AccountFiles::AccountFiles()
{
    for (const AccountKind kind : {AccountKind::kUsers, AccountKind::kGroups}) {
        const bool users = kind == AccountKind::kUsers;
        bool present = false;
        bool readable = true;
        std::vector<const std::string *> texts;
        for (std::string_view fixed : users ? kUserFiles : kGroupFiles)
            texts.push_back(&load(fixed, present, readable));
        if (users) {
            add_entries(texts, parse_user, users_, uids_);
        } else {
            add_entries(texts, parse_group, groups_, gids_);
            group_texts_ = texts;
        }
        (users ? users_complete_ : groups_complete_) = present && readable;
    }
}

bool AccountFiles::complete(AccountKind kind) const
{
    return kind == AccountKind::kUsers ? users_complete_ : groups_complete_;
}

const std::vector<uint32_t> &AccountFiles::ids(AccountKind kind) const
{
    return kind == AccountKind::kUsers ? uids_ : gids_;
}

const UserEntry *AccountFiles::user(std::string_view name) const { return named(users_, name); }

const GroupEntry *AccountFiles::group(std::string_view name) const { return named(groups_, name); }

std::vector<uint32_t> AccountFiles::group_ids(const UserEntry &user) const
{
    // Every line of the group files counts, also one whose name an earlier
    // line took: the platform's membership index holds them all.
    std::vector<uint32_t> ids{user.gid};
    for (const std::string *text : group_texts_) {
        for_each_entry_line(*text, [&](std::string_view line) {
            GroupEntry group;
            if (parse_group(line, group) && lists_member(group.members, user.name) &&
                std::find(ids.begin(), ids.end(), group.gid) == ids.end())
                ids.push_back(group.gid);
        });
    }
    return ids;
}

std::vector<GroupEntry> AccountFiles::group_lines() const
{
    std::vector<GroupEntry> lines;
    for (const std::string *text : group_texts_)
        for_each_entry_line(*text, [&](std::string_view line) {
            GroupEntry group;
            if (parse_group(line, group))
                lines.push_back(group);
        });
    return lines;
}

bool PasswordHashes::read(std::string &error)
{
    if (read_root_file(qelo::kShadowFile, text_, error) == FileRead::kUnreadable)
        return false;
    for_each_entry_line(text_, [&](std::string_view line) {
        std::array<std::string_view, 3> f;
        if (leading_fields(line, f) >= 2 && !f[0].empty() && by_name_.emplace(f[0], f[1]).second)
            entries_.emplace_back(f[0], f[1]);
    });
    return true;
}

std::optional<std::string_view> PasswordHashes::of(std::string_view name) const
{
    const auto found = by_name_.find(name);
    if (found == by_name_.end())
        return std::nullopt;
    return found->second;
}

bool is_usable_hash(std::string_view hash) { return !hash.empty() && hash.front() != '!' && hash.front() != '*'; }

}  // namespace qeloctl
