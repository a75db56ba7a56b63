// The appliance root's accounts as the platform reads them, for the tools:
// the users and groups of the local files (/etc/passwd, /etc/group), then of
// the directory's (/usr/qelo/etc/domain/passwd, .../group), and the password
// hashes of /etc/shadow.  The one reader of these files on the tools' side:
// the FTP server's configuration, chroot check and the console's login all
// see the accounts the platform's look-ups find.
//
// The platform's line rules: a line ends at "\n" (a "\r" before it is no
// part of it); blank lines, comments ("#...") and NIS inclusion lines ("+...",
// "-...") hold no account; a user line has at least six ":"-separated fields
// (the seventh, the shell, is the rest of the line), a non-empty name and a
// uid and gid of decimal digits within 32 bits; a group line has at least
// three fields, a non-empty name and such a gid, its members in the fourth.
// A name found twice is the first line's, local before directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <memory>
#include <optional>
#include <vector>

#include "root_file.h"

namespace qeloctl {

// Views into the text of the file the entry was read from, which the
// AccountFiles that holds it keeps.
struct UserEntry {
    std::string_view name;
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string_view gecos;
    std::string_view home;
    std::string_view shell;
};

struct GroupEntry {
    std::string_view name;
    uint32_t gid = 0;
    std::string_view members;  // comma-separated names
};

enum class AccountKind { kUsers, kGroups };

class AccountFiles {
public:
    // Reads the user and group files.  A file that is not there holds no
    // accounts; one that cannot be read (or is no regular file) holds none
    // either and is named by unread().
    AccountFiles();
    AccountFiles(const AccountFiles &) = delete;
    AccountFiles &operator=(const AccountFiles &) = delete;
    AccountFiles(AccountFiles &&) = default;
    AccountFiles &operator=(AccountFiles &&) = default;

    // "cannot read FIXED: REASON" for the first file that could not be
    // read, "" when every file was read or is absent.
    const std::string &unread() const { return unread_; }

    // Whether the files of `kind` hold every account of that kind that the
    // platform knows: each was read or is absent, and one was there.
    bool complete(AccountKind kind) const;

    // Each name once, local accounts first, in file order.
    const std::vector<UserEntry> &users() const { return users_; }
    const std::vector<GroupEntry> &groups() const { return groups_; }

    // The id of every entry line of `kind`, also of one whose name an
    // earlier line took: the platform's look-ups by id find those too.
    const std::vector<uint32_t> &ids(AccountKind kind) const;

    const UserEntry *user(std::string_view name) const;
    const GroupEntry *group(std::string_view name) const;

    // The ids of the groups `user` belongs to, as the platform gives them:
    // the primary group first, then every group whose member list names the
    // user, in file order, each id once.
    std::vector<uint32_t> group_ids(const UserEntry &user) const;

    // Every group line, in file order, also one whose name an earlier line
    // took: the member lists the platform's group lists are made from, for
    // a caller that needs the groups of many users at once.
    std::vector<GroupEntry> group_lines() const;

private:
    // The text of one file; held by pointer, so that the entries' views stay
    // valid when the AccountFiles moves.
    const std::string &load(std::string_view fixed, bool &present, bool &readable);

    std::vector<std::unique_ptr<std::string>> texts_;
    std::vector<const std::string *> group_texts_;  // the local, then the directory group file
    std::string unread_;
    std::vector<UserEntry> users_;
    std::vector<GroupEntry> groups_;
    std::vector<uint32_t> uids_;
    std::vector<uint32_t> gids_;
    bool users_complete_ = false;
    bool groups_complete_ = false;
};

// The password hashes of /etc/shadow, by account name (the first line with
// a name counts; the same line rules as above, a line needing a name and a
// second field).
class PasswordHashes {
public:
    PasswordHashes() = default;
    PasswordHashes(const PasswordHashes &) = delete;
    PasswordHashes &operator=(const PasswordHashes &) = delete;

    // False with `error` when the file is there but cannot be read; a
    // missing file holds no hashes.
    bool read(std::string &error);

    // The stored hash field of `name`; nullopt when the file has no line
    // for it.
    std::optional<std::string_view> of(std::string_view name) const;

    // Each name with its hash, in file order, each name once.
    const std::vector<std::pair<std::string_view, std::string_view>> &entries() const { return entries_; }

private:
    std::string text_;
    std::vector<std::pair<std::string_view, std::string_view>> entries_;
    std::unordered_map<std::string_view, std::string_view> by_name_;
};

// Whether a stored hash field lets a password be checked against it: not
// empty (no password at all) and not locked ("!..." or "*...").
bool is_usable_hash(std::string_view hash);

}  // namespace qeloctl
