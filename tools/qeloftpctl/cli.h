// qeloftpctl: the pieces every command group shares.
//
// A group is a table of verbs (a Group) that run_group dispatches on.  A
// verb's function gets the words after the verb, prints through `cli`, and
// returns the exit status: kOk, kFailed (the library reported a failure:
// call cli.library_failure first) or kUsage (cli.usage_error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qelocore.h"

namespace qeloctl {

inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

using Args = std::span<const std::string_view>;

// An ordered JSON object / plain "name: value" listing, built once and
// printed in the form the caller asked for.
class Record {
public:
    Record &text(std::string name, std::string_view value);
    Record &number(std::string name, long long value);
    Record &boolean(std::string name, bool value);
    Record &list(std::string name, const std::vector<std::string> &values);
    Record &object(std::string name, Record value);
    Record &records(std::string name, const std::vector<Record> &values);

    std::string json() const;                 // one JSON object
    std::string plain(int indent = 0) const;  // "name: value" lines

private:
    struct Field {
        std::string name;
        std::string json;   // the value as JSON text
        std::string plain;  // a scalar's text, or a nested value's lines (each ending in "\n")
        bool nested = false;
    };
    Record &add(std::string name, std::string json, std::string plain, bool nested = false);
    std::vector<Field> fields_;
};

class Cli {
public:
    bool json = false;
    // The group being run ("ftp"), for its messages and the --help hint of a
    // usage error.
    std::string_view group;

    // Prints a record (JSON or plain), followed by a newline.
    void print(const Record &record) const;
    // Prints what print(Record(head).records(name, items)) prints, where the
    // `count` items are the records that `item(i)` makes for i = 0, 1, ...:
    // each is printed as soon as it is made, so that a long list is never
    // held whole.
    template <class MakeItem>
    void print_streamed(const Record &head, std::string_view name, std::size_t count, MakeItem &&item) const {
        begin_streamed(head, name, count);
        for (std::size_t i = 0; i < count; ++i)
            print_streamed_item(item(i), i);
        end_streamed();
    }
    // Prints a line of plain text (not in --json mode unless `always`).
    void say(std::string_view line, bool always = false) const;

    // stderr: "qeloftpctl: WHAT failed: platform error 0xCODE NAME at FILE:LINE";
    // returns kFailed.
    int library_failure(std::string_view what) const;
    // stderr: "qeloftpctl: MESSAGE" and a hint to --help; returns kUsage.
    int usage_error(std::string_view message) const;
    // Prints `text` to stdout and returns kOk (for --help).
    int help(std::string_view text) const;

private:
    void begin_streamed(const Record &head, std::string_view name, std::size_t count) const;
    void print_streamed_item(const Record &item, std::size_t index) const;
    void end_streamed() const;
};

// ------------------------------------------------------------ dispatch

// The first entry of `entries` whose `name` is `name`, or null.  Groups,
// verbs, settings and options are all looked up this way.
template <class Entry>
const Entry *find_named(std::span<const Entry> entries, std::string_view name) {
    for (const Entry &entry : entries)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

struct Verb {
    std::string_view name;
    int (*run)(Cli &, Args);
    // Empty: --help after the verb shows the group's help.
    std::string_view help = {};
    // False: words after the verb are refused before it runs, with the
    // group's message for them.
    bool takes_arguments = true;
};

// A command group: its verbs and how its command line is read.
struct Group {
    std::string_view help;
    std::span<const Verb> verbs;
    // The usage error without a verb.
    std::string_view missing_verb;
    // --json and --help may stand anywhere after the group name; with this
    // set only after the verb, and a first word of --help shows the group's
    // help.
    bool options_after_verb = false;
    // Set: words after an unknown verb are refused as for a verb that takes
    // none, before the verb is found unknown.
    bool unknown_verbs_take_no_arguments = false;
    // The usage error for words after a verb that takes none; empty:
    // "GROUP VERB takes no arguments".
    std::string_view no_arguments = {};
};

// Runs the verb that `args` (the words after the group name) name.
int run_group(Cli &cli, const Group &group, Args args);

// True for --help or -h.
bool is_help(std::string_view word);

// Switch words: yes/no, on/off, 1/0, true/false.
std::optional<bool> parse_switch(std::string_view word);
// A decimal number in the signed 32-bit range.
std::optional<int32_t> parse_int32(std::string_view word);
// A decimal number in the unsigned 32-bit range.
std::optional<uint32_t> parse_uint32(std::string_view word);
// NAME=VALUE
std::optional<std::pair<std::string_view, std::string_view>> parse_assignment(std::string_view word);
// A list given as words, as one comma-separated word, or as @FILE (one item
// a line, blank lines skipped).  nullopt when an @FILE cannot be read or
// holds a NUL byte; `problem` then names the file (and the line) and why.
std::optional<std::vector<std::string>> expand_list(Args words, bool split_commas, std::string &problem);

// The platform's settings lock, held while the guard lives: the lock that
// the library's record writers take inside, which nests for the calling
// thread.  Holding it across the read and the store of a record keeps
// another writer's store from falling between them and being overwritten.
// It waits at most 5 seconds, like the writers.
class SettingsLock {
public:
    SettingsLock();
    SettingsLock(const SettingsLock &) = delete;
    SettingsLock &operator=(const SettingsLock &) = delete;
    ~SettingsLock();
    bool held() const { return held_; }

private:
    bool held_;
};

// A platform list that the tool owns.
struct ListFree {
    void operator()(TORVSzList *list) const { TORVCSzListFree(list); }
};
using PlatformList = std::unique_ptr<TORVSzList, ListFree>;

// Calls `grow` with the address of the list's handle, as the platform's
// and the library's appending calls take it (they may move the list), and
// returns its result.
template <class Grow>
int grow_list(PlatformList &list, Grow &&grow) {
    TORVSzList *handle = list.release();
    const int result = grow(&handle);
    list.reset(handle);
    return result;
}

// The name of a platform error code ("TORV_ERR_OPEN"), or "unknown".
std::string_view error_name(int code);

// The groups.
extern const Group kFtpGroup;
extern const Group kChrootGroup;
extern const Group kSftpGroup;
extern const Group kTftpGroup;

}  // namespace qeloctl
