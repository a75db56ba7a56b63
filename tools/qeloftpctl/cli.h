// qeloftpctl: the pieces every command group shares.
//
// A group is one function `int NAME_group(Cli &cli, Args args)` that gets
// the words after the group name (VERB and its arguments), prints through
// `cli`, and returns the exit status: kOk, kFailed (the library reported a
// failure: call cli.library_failure first) or kUsage (cli.usage_error).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    // The group being run ("ftp"), for the --help hint of a usage error.
    std::string_view group;

    // Prints a record (JSON or plain), followed by a newline.
    void print(const Record &record) const;
    // Prints a line of plain text (not in --json mode unless `always`).
    void say(std::string_view line, bool always = false) const;

    // stderr: "qeloftpctl: WHAT failed: platform error 0xCODE NAME at FILE:LINE";
    // returns kFailed.
    int library_failure(std::string_view what) const;
    // stderr: "qeloftpctl: MESSAGE" and a hint to --help; returns kUsage.
    int usage_error(std::string_view message) const;
    // Prints `text` to stdout and returns kOk (for --help).
    int help(std::string_view text) const;
};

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

// The name of a platform error code ("TORV_ERR_OPEN"), or "unknown".
std::string_view error_name(int code);

// The groups.
int ftp_group(Cli &cli, Args args);
int chroot_group(Cli &cli, Args args);
int sftp_group(Cli &cli, Args args);
int tftp_group(Cli &cli, Args args);

}  // namespace qeloctl
