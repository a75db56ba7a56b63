// The account index: the four account files read whole and kept, each entry
// kept as the offset of its line (parsed again when it is asked for),
// open-addressing tables over them filled at their first use, and a watch
// that tells at the cost of one read and one stat whether any file may have
// changed.  The process's one index is never torn down: the system takes it
// back at exit.
#include "accounts.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <pthread.h>
#include <span>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_buffer.h"
#include "fixed_paths.h"
#include "qelocore.h"
#include "root_path.h"
#include "unique_fd.h"

namespace qelo {
namespace {

enum AccountFile { kLocalPasswd, kLocalGroup, kDomainPasswd, kDomainGroup, kFileCount };

constexpr std::array<const char *, kFileCount> kFixedPaths = {
    kLocalUsersFile,
    kLocalGroupsFile,
    kDomainUsersFile,
    kDomainGroupsFile,
};

// ---------------------------------------------------------------- parsing

// The first fields of `line` split at `separator`, and how many there are,
// counted up to N: fields before the last slot end at a separator, the last
// slot holds the rest of the line.  Fields are short: a byte loop beats a
// search call per field.
template <std::size_t N>
std::size_t leading_fields(std::string_view line, char separator, std::array<std::string_view, N> &fields) {
    std::size_t count = 0;
    std::size_t start = 0;
    for (std::size_t at = 0; at < line.size() && count + 1 < N; ++at) {
        if (line[at] == separator) {
            fields[count++] = line.substr(start, at - start);
            start = at + 1;
        }
    }
    fields[count++] = line.substr(start);
    return count;
}

// An id field: decimal digits only, within 32 bits.
bool parse_id(std::string_view field, uint32_t &id) {
    if (field.empty())
        return false;
    uint64_t value = 0;
    for (char digit : field) {
        if (digit < '0' || digit > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(digit - '0');
        if (value > UINT32_MAX)
            return false;
    }
    id = static_cast<uint32_t>(value);
    return true;
}

// Calls `fn(line, begin)` for the lines that may hold an account, `begin`
// being the line's offset in the text: blank lines, comments and NIS
// inclusion lines ("+", "-") hold none.
template <class Fn>
void for_each_entry_line(std::string_view content, Fn &&fn) {
    LineCursor cursor(content);
    while (cursor.next()) {
        std::string_view line = cursor.line();
        if (!line.empty() && line.front() != '#' && line.front() != '+' && line.front() != '-')
            fn(line, cursor.begin());
    }
}

// The line that starts at `begin` of `text`, without its line end.
std::string_view line_at(std::string_view text, uint32_t begin) {
    LineCursor cursor(text.substr(begin));
    cursor.next();
    return cursor.line();
}

// passwd(5): name:password:uid:gid:gecos:home:shell.  False for a line that
// holds no user.
bool parse_user(std::string_view line, AccountEntry &user) {
    std::array<std::string_view, 7> fields;
    if (leading_fields(line, ':', fields) < 6 || fields[0].empty() || !parse_id(fields[2], user.id) ||
        !parse_id(fields[3], user.group))
        return false;
    user.name = fields[0];
    user.home = fields[5];
    return true;
}

// group(5): name:password:gid:member,member,...  False for a line that
// holds no group; `members` receives the member list, empty when none.
bool parse_group(std::string_view line, AccountEntry &group, std::string_view &members) {
    std::array<std::string_view, 5> fields;
    std::size_t count = leading_fields(line, ':', fields);
    if (count < 3 || fields[0].empty() || !parse_id(fields[2], group.id))
        return false;
    group.name = fields[0];
    members = count > 3 ? fields[3] : std::string_view();
    return true;
}

bool parse_group_alone(std::string_view line, AccountEntry &group) {
    std::string_view members;
    return parse_group(line, group, members);
}

// Calls `fn(member)` for each name of a member list, in order.
template <class Fn>
void for_each_member(std::string_view members, Fn &&fn) {
    for (;;) {
        std::size_t at = members.find(',');
        if (std::string_view member = members.substr(0, at); !member.empty())
            fn(member);
        if (at == std::string_view::npos)
            return;
        members.remove_prefix(at + 1);
    }
}

// ---------------------------------------------------------------- tables

constexpr uint32_t kNone = UINT32_MAX;

// FNV-1a, for names of a few bytes, with a final mix that spreads every
// input bit over the high bits the tables use.
uint32_t mixed(uint32_t hash) {
    hash ^= hash >> 16;
    hash *= 0x85EBCA6Bu;
    hash ^= hash >> 13;
    hash *= 0xC2B2AE35u;
    return hash ^ (hash >> 16);
}
uint32_t hash_of(std::string_view text) {
    uint32_t hash = 2166136261u;
    for (char byte : text)
        hash = (hash ^ static_cast<unsigned char>(byte)) * 16777619u;
    return mixed(hash);
}
uint32_t hash_of(uint32_t id) { return mixed(id); }

// The position of the first record with each key, in an open-addressing
// table at most two thirds full, filled at its first use: a look-up pays
// only for the tables it needs.  `key_of(position)` gives the key of a
// record and `hash_at(position)` its hash_of(); a hash kept from the parse
// spares the fill a visit to each record's text.  A chained table also
// links each record to the next one with the same key.
template <class Key, bool kChained = false>
class FirstPositions {
public:
    // The first of the `count` records with `key`, or kNone.  Throws
    // std::bad_alloc when the table cannot be filled, and stays unfilled then.
    template <class KeyOf, class HashAt>
    uint32_t find(const Key &key, std::size_t count, KeyOf &&key_of, HashAt &&hash_at) {
        if (!filled_)
            fill(count, key_of, hash_at);
        return slots_[slot_of(hash_of(key), [&](uint32_t held) { return key_of(held) == key; })].position;
    }

    // The record after `position` with the same key, or kNone.
    uint32_t next(uint32_t position) const
        requires kChained
    {
        return next_[position];
    }

private:
    struct Slot {
        uint32_t hash;
        uint32_t position;  // kNone when free
    };

    // Inserting from the last record to the first, each record takes its
    // key's slot, so the first one holds it in the end and the chains run in
    // record order.
    template <class KeyOf, class HashAt>
    void fill(std::size_t count, KeyOf &key_of, HashAt &hash_at) {
        if constexpr (kChained)
            next_.assign(count, kNone);
        slots_.assign(count + count / 2 + 1, Slot{0, kNone});
        for (std::size_t position = count; position-- > 0;) {
            const uint32_t hash = hash_at(position);
            Slot &slot = slots_[slot_of(hash, [&](uint32_t held) { return key_of(held) == key_of(position); })];
            if constexpr (kChained)
                next_[position] = slot.position;
            slot = Slot{hash, static_cast<uint32_t>(position)};
        }
        filled_ = true;
    }

    // The slot of the record with `hash` for which `is_key(position)` holds,
    // or the free one where it would go: probing starts where the hash,
    // scaled to the table, points.
    template <class IsKey>
    std::size_t slot_of(uint32_t hash, IsKey &&is_key) const {
        for (std::size_t at = (uint64_t{hash} * slots_.size()) >> 32;; at = at + 1 == slots_.size() ? 0 : at + 1) {
            const Slot &slot = slots_[at];
            if (slot.position == kNone || (slot.hash == hash && is_key(slot.position)))
                return at;
        }
    }

    bool filled_ = false;
    std::vector<Slot> slots_;
    std::vector<uint32_t> next_;  // chained tables only
};

// ---------------------------------------------------------------- change watch

// Tells, with one non-blocking read and one stat of the root, whether the
// account files may have changed since it was set up.  An inotify watch on
// every directory along their paths below the root tells of a rename, a new
// or removed entry or a changed mode of the next name on the path, and one
// on each file of its content and status; any event about a watched name, a
// watched file or a watched directory itself counts as a change, and so do
// lost events.  Above the root nothing is watched (a busy directory such as
// /tmp costs milliseconds to watch): the root still being the directory it
// was is enough, since everything below it is watched by inode.
class ChangeWatch {
public:
    enum class Answer { quiet, changed, cannot_tell };

    // Watches the paths of `fixed_paths` under the root; leaves no watch
    // when the root is relative (the working directory may change) or
    // missing, or when a part of a path cannot be watched: a symbolic link,
    // whose target's changes would go unseen, or a part the process may not
    // read.  A missing directory below the root ends its path's watches: its
    // parent's watch sees it appear.
    void set_up(std::span<const char *const> fixed_paths) {
        root_ = root_path("/");
        struct stat status {};
        if (root_.front() != '/' || stat(root_.c_str(), &status) != 0)
            return;
        root_device_ = status.st_dev;
        root_inode_ = status.st_ino;
        fd_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        bool watched = fd_.get() >= 0;
        for (const char *fixed : fixed_paths)
            watched = watched && watch_path(fixed);
        if (!watched)
            abandon();
    }

    Answer poll() noexcept {
        if (fd_.get() < 0)
            return Answer::cannot_tell;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t count = read(fd_.get(), buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && errno == EAGAIN)
                return same_root() ? Answer::quiet : Answer::changed;
            if (count <= 0) {
                abandon();
                return Answer::cannot_tell;
            }
            if (holds_change(buffer, static_cast<std::size_t>(count)))
                return Answer::changed;
        }
    }

    // Drops the watch, for good: a child after fork, whose parent reads the
    // same queue, and a watch that could not be read.
    void abandon() noexcept { fd_.reset(); }

private:
    static constexpr uint32_t kDirectoryEvents = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
    static constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;
    static constexpr int kMissing = -1;
    static constexpr int kUnwatchable = -2;

    // A directory of a path, as its fixed path up to the slash before a name
    // ("" for the root), and its watch or why it has none.
    struct Directory {
        std::string_view fixed;
        int watch;
    };
    struct WatchedName {
        int directory;  // the watch descriptor of the directory
        std::string_view name;
    };

    bool watch_path(std::string_view fixed) {
        for (std::size_t slash = 0;;) {
            std::size_t next = fixed.find('/', slash + 1);
            int directory = directory_watch(fixed.substr(0, slash));
            if (directory == kUnwatchable)
                return false;
            if (directory == kMissing)
                return true;
            WatchedName name{directory, fixed.substr(slash + 1, next - slash - 1)};
            if (!is_watched(name.directory, name.name))
                names_.push_back(name);
            if (next == std::string_view::npos)
                return watch_file(root_path(fixed));
            slash = next;
        }
    }

    // Each directory is watched once, however many paths pass through it.
    int directory_watch(std::string_view fixed) {
        for (const Directory &directory : directories_) {
            if (directory.fixed == fixed)
                return directory.watch;
        }
        int watch = inotify_add_watch(fd_.get(), fixed.empty() ? root_.c_str() : root_path(fixed).c_str(),
                                      kDirectoryEvents);
        if (watch < 0)
            watch = errno == ENOENT && !fixed.empty() ? kMissing : kUnwatchable;
        directories_.push_back({fixed, watch});
        return watch;
    }

    bool watch_file(const std::string &path) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0)
            return errno == ENOENT;
        if (S_ISLNK(status.st_mode))
            return false;
        return inotify_add_watch(fd_.get(), path.c_str(), kFileEvents) >= 0 || errno == ENOENT;
    }

    bool same_root() const noexcept {
        struct stat status {};
        return stat(root_.c_str(), &status) == 0 && status.st_dev == root_device_ && status.st_ino == root_inode_;
    }

    // An event without a name is about a watched file or directory itself.
    bool holds_change(const char *buffer, std::size_t size) const {
        for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if ((event->mask & IN_Q_OVERFLOW) != 0 || event->len == 0 ||
                is_watched(event->wd, std::string_view(event->name, strnlen(event->name, event->len))))
                return true;
            at += sizeof(inotify_event) + event->len;
        }
        return false;
    }

    bool is_watched(int directory, std::string_view name) const {
        return std::any_of(names_.begin(), names_.end(), [&](const WatchedName &watched) {
            return watched.directory == directory && watched.name == name;
        });
    }

    UniqueFd fd_;
    std::string root_;  // the root directory, "/" included
    dev_t root_device_ = 0;
    ino_t root_inode_ = 0;
    std::vector<Directory> directories_;
    std::vector<WatchedName> names_;
};

// ---------------------------------------------------------------- the index

// The texts are indexed with 32-bit offsets: a larger account file counts as
// more than the index can hold.
constexpr std::size_t kLargestText = UINT32_MAX;

// Where an entry's line starts in its file's text, and the hash of its name.
struct EntryLine {
    uint32_t at;
    uint32_t name_hash;
};

// The users or the groups: the local file's entries, then the domain
// file's, each kept as its line and parsed again when asked for.
struct Entries {
    AccountFile local_file;
    AccountFile domain_file;
    bool (*parse)(std::string_view line, AccountEntry &entry);
    std::vector<EntryLine> lines;
    std::size_t local_count = 0;  // the first ones, from the local file
    FirstPositions<std::string_view> by_name;
    FirstPositions<uint32_t> by_id;
};

// A group's member list names the `size` bytes at `at` of the group file.
struct Membership {
    uint32_t at;
    uint32_t size;
    uint32_t gid;
    uint32_t member_hash;
};

struct Index {
    std::array<FileBuffer, kFileCount> texts;
    std::array<FileSource, kFileCount> files;
    // Set when the domain directory was missing, and both domain files with
    // it for the same reason: while the directory stays missing so do they,
    // so its look alone tells that they have not changed.
    std::optional<FileSource> absent_domain_directory;
    Entries users{kLocalPasswd, kDomainPasswd, parse_user, {}, 0, {}, {}};
    Entries groups{kLocalGroup, kDomainGroup, parse_group_alone, {}, 0, {}, {}};
    std::vector<Membership> memberships;  // local first, then domain, in file order
    std::size_t local_memberships = 0;
    FirstPositions<std::string_view, true> membership_by_member;
    ChangeWatch watch;
    bool changed = false;  // the watch has told of a change

    std::string_view text(AccountFile file) const { return texts[file].text(); }

    AccountFile file_of(const Entries &entries, std::size_t position) const {
        return position < entries.local_count ? entries.local_file : entries.domain_file;
    }

    AccountEntry entry(const Entries &entries, std::size_t position) const {
        AccountFile file = file_of(entries, position);
        AccountEntry entry;
        entries.parse(line_at(text(file), entries.lines[position].at), entry);
        entry.type = file == entries.local_file ? kAccountLocal : kAccountDomain;
        return entry;
    }

    // An entry's name ends at the first ':' of its line.
    std::string_view name(const Entries &entries, std::size_t position) const {
        std::string_view from_line = text(file_of(entries, position)).substr(entries.lines[position].at);
        return from_line.substr(0, from_line.find(':'));
    }

    std::string_view member(std::size_t position) const {
        const Membership &membership = memberships[position];
        return text(position < local_memberships ? kLocalGroup : kDomainGroup).substr(membership.at, membership.size);
    }
};

// The shortest lines the offset vectors are reserved for: a guess that
// spares most of their growth, not a limit.
constexpr std::size_t kShortLine = 16;
constexpr std::size_t kShortMemberName = 8;

void read_users(Index &index, AccountFile file) {
    std::string_view text = index.text(file);
    index.users.lines.reserve(index.users.lines.size() + text.size() / kShortLine);
    for_each_entry_line(text, [&](std::string_view line, std::size_t begin) {
        AccountEntry user;
        if (parse_user(line, user))
            index.users.lines.push_back({static_cast<uint32_t>(begin), hash_of(user.name)});
    });
}

void read_groups(Index &index, AccountFile file) {
    std::string_view text = index.text(file);
    index.groups.lines.reserve(index.groups.lines.size() + text.size() / kShortLine);
    index.memberships.reserve(index.memberships.size() + text.size() / kShortMemberName);
    for_each_entry_line(text, [&](std::string_view line, std::size_t begin) {
        AccountEntry group;
        std::string_view members;
        if (!parse_group(line, group, members))
            return;
        index.groups.lines.push_back({static_cast<uint32_t>(begin), hash_of(group.name)});
        for_each_member(members, [&](std::string_view member) {
            index.memberships.push_back({static_cast<uint32_t>(member.data() - text.data()),
                                         static_cast<uint32_t>(member.size()), group.id, hash_of(member)});
        });
    });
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

// The watch is set up before the files are read, so that any change made
// after their reading is seen.  Throws std::bad_alloc.
std::unique_ptr<Index> build_index(bool may_watch) {
    auto index = std::make_unique<Index>();
    for (int file = 0; file < kFileCount; ++file)
        index->files[file].path = root_path(kFixedPaths[file]);
    if (may_watch)
        index->watch.set_up(kFixedPaths);
    for (int file = 0; file < kFileCount; ++file) {
        if (index->texts[file].load(index->files[file].path) == TORV_ERR_NO_MEMORY ||
            index->texts[file].text().size() > kLargestText)
            throw std::bad_alloc();
        index->files[file].signature = index->texts[file].signature();
    }
    read_users(*index, kLocalPasswd);
    index->users.local_count = index->users.lines.size();
    read_users(*index, kDomainPasswd);
    read_groups(*index, kLocalGroup);
    index->groups.local_count = index->groups.lines.size();
    index->local_memberships = index->memberships.size();
    read_groups(*index, kDomainGroup);
    note_absent_domain_directory(*index);
    return index;
}

bool unchanged(const FileSource &source) { return current_signature(source.path).same_as(source.signature); }

// Each file compared with what it looked like when read; a missing domain
// directory answers for both domain files.
bool unchanged_by_stat(const Index &index) {
    const int files_to_check = index.absent_domain_directory ? kDomainPasswd : kFileCount;
    for (int file = 0; file < files_to_check; ++file) {
        if (!unchanged(index.files[file]))
            return false;
    }
    return !index.absent_domain_directory || unchanged(*index.absent_domain_directory);
}

// The root stands in front of every fixed path alike, so when the first file
// maps to the path it was read from, all four do.
bool same_root(const Index &index) {
    char path[PATH_MAX];
    return root_path_into(kFixedPaths[0], path, sizeof path) && index.files[0].path == path;
}

bool is_current(Index &index) {
    if (!same_root(index) || index.changed)
        return false;
    switch (index.watch.poll()) {
    case ChangeWatch::Answer::quiet:
        return true;
    case ChangeWatch::Answer::changed:
        index.changed = true;
        return false;
    case ChangeWatch::Answer::cannot_tell:
        break;
    }
    return unchanged_by_stat(index);
}

std::mutex index_mutex;
Index *current_index = nullptr;  // guarded by index_mutex; never destroyed

// A fork waits for a look-up in progress, and the child gives up the watch
// it shares with its parent: events one of them reads the other would miss.
void hold_index_for_fork() { index_mutex.lock(); }
void release_index_after_fork() { index_mutex.unlock(); }
void release_index_in_child() {
    if (current_index != nullptr)
        current_index->watch.abandon();
    index_mutex.unlock();
}

// The watch is used only once a forked child is sure to give it up.
bool fork_handlers_registered() {
    static const bool registered =
        pthread_atfork(hold_index_for_fork, release_index_after_fork, release_index_in_child) == 0;
    return registered;
}

// Runs `fn` on an up-to-date index while holding the lock and gives its
// answer.  A rebuild that runs out of memory leaves the old index in place.
template <class Fn>
Lookup with_index(Fn &&fn) noexcept {
    std::lock_guard<std::mutex> lock(index_mutex);
    try {
        if (current_index == nullptr || !is_current(*current_index)) {
            std::unique_ptr<Index> fresh = build_index(fork_handlers_registered());
            delete current_index;
            current_index = fresh.release();
        }
        return fn(*current_index);
    } catch (const std::bad_alloc &) {
        return Lookup::no_memory;
    }
}

bool readable(const Index &index, AccountFile file) { return !index.files[file].signature.unreadable(); }

// What a search of a local file and then a domain file may answer when one
// of them could not be read.  A local entry stands whatever the domain file
// holds; a domain entry only when the local file, which could hide it
// behind an entry of the same name or id, was read.  Nothing found is
// "missing" only when both files were read: the entry may be in the other.
Lookup judged(const Index &index, const AccountEntry *found, AccountFile local_file, AccountFile domain_file) {
    if (found != nullptr)
        return found->type == kAccountLocal || readable(index, local_file) ? Lookup::found : Lookup::unreadable;
    return readable(index, local_file) && readable(index, domain_file) ? Lookup::missing : Lookup::unreadable;
}

// The position of the first entry with the name or id `query` asks for, or
// kNone.
uint32_t find_entry(const Index &index, Entries &entries, const AccountQuery &query) {
    const std::size_t count = entries.lines.size();
    if (query.key == AccountKey::user_name || query.key == AccountKey::group_name)
        return entries.by_name.find(
            query.name, count, [&](std::size_t position) { return index.name(entries, position); },
            [&](std::size_t position) { return entries.lines[position].name_hash; });
    auto id_of = [&](std::size_t position) { return index.entry(entries, position).id; };
    return entries.by_id.find(query.id, count, id_of, [&](std::size_t position) { return hash_of(id_of(position)); });
}

bool is_user_key(AccountKey key) { return key == AccountKey::user_name || key == AccountKey::user_id; }

// The entry `query` names, judged against the files it was searched in.
Lookup look_up(Index &index, const AccountQuery &query, AccountEntry &found) {
    Entries &entries = is_user_key(query.key) ? index.users : index.groups;
    uint32_t position = find_entry(index, entries, query);
    if (position != kNone)
        found = index.entry(entries, position);
    return judged(index, position != kNone ? &found : nullptr, entries.local_file, entries.domain_file);
}

// Drops every id equal to an earlier one, keeping the order.
void keep_first_of_each(std::vector<uint32_t> &ids) {
    std::vector<uint32_t> sorted(ids);
    std::sort(sorted.begin(), sorted.end());
    std::vector<bool> taken(sorted.size());
    std::size_t kept = 0;
    for (uint32_t id : ids) {
        std::size_t first_equal = std::lower_bound(sorted.begin(), sorted.end(), id) - sorted.begin();
        if (!taken[first_equal]) {
            taken[first_equal] = true;
            ids[kept++] = id;
        }
    }
    ids.resize(kept);
}

}  // namespace

extern "C" Lookup qelo_internal_account_find(const AccountQuery *query, AccountVisitor visitor) noexcept {
    return with_index([&](Index &index) {
        AccountEntry found;
        Lookup answer = look_up(index, *query, found);
        if (answer == Lookup::found && !visitor.visit(visitor.context, found))
            return Lookup::no_memory;
        return answer;
    });
}

// Every group file counts here: a group that cannot be read may list the
// user as a member.
Lookup user_group_ids(std::string_view name, std::vector<uint32_t> &out) noexcept {
    return with_index([&](Index &index) {
        AccountEntry user;
        if (Lookup answer = look_up(index, {AccountKey::user_name, name}, user); answer != Lookup::found)
            return answer;
        if (!readable(index, kLocalGroup) || !readable(index, kDomainGroup))
            return Lookup::unreadable;
        out.clear();
        out.push_back(user.group);
        auto member = [&](std::size_t position) { return index.member(position); };
        auto member_hash = [&](std::size_t position) { return index.memberships[position].member_hash; };
        for (uint32_t at = index.membership_by_member.find(name, index.memberships.size(), member, member_hash);
             at != kNone; at = index.membership_by_member.next(at))
            out.push_back(index.memberships[at].gid);
        keep_first_of_each(out);
        return Lookup::found;
    });
}

}  // namespace qelo
