// The library's road to the platform: RAII owners for the platform's lists
// and records, the settings lock, error state and log helpers, and the text
// conversions every unit shares.  Internal to libqeloftp.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <syslog.h>

#include "qelocore.h"
#include "c_boundary.h"
#include "fixed_paths.h"
#include "qelosdk.h"
#include "root_path.h"

namespace qelo {

// ------------------------------------------------------------ error state

inline void set_error(int code, const char *unit, int line) { TORVCErrSetEx(code, unit, line); }

// Logs a failed platform call: `format` begins with "%s:%d" for the unit and
// the line, takes `args` next, and ends in "[0x%04X %s:%d]", which receives
// the platform error state as the failed call left it.
template <class... Args>
void log_platform_error(const char *format, const char *unit, int line, Args... args) {
    syslog(LOG_ERR, format, unit, line, args..., TORVCErrGet(), TORVCErrorGetFile(), TORVCErrorGetLine());
}

// True when the failure that the platform has just reported means that it
// could not look (it ran out of memory, or a file that it needed could not
// be opened), not that what was looked for is invalid or not there.
inline bool could_not_look() {
    const int code = TORVCErrGet();
    return code == TORV_ERR_NO_MEMORY || code == TORV_ERR_OPEN;
}

// Logs the failed argument condition and records TORV_ERR_INVALID_ARG;
// returns false.
bool report_invalid_arg(const char *unit, int line, const char *condition);

// Logs the failed argument condition, records TORV_ERR_INVALID_ARG and
// returns false when `ok` is false.  Inline, so that a passed check, which
// the rule parse makes five times for every rule, costs a test only.
inline bool check_arg(bool ok, const char *unit, int line, const char *condition) {
    return ok || report_invalid_arg(unit, line, condition);
}

// ------------------------------------------------------------ owners

// Owns a TORVSzList; `handle()` is what the platform's growing calls take.
class SzList {
public:
    SzList() = default;
    explicit SzList(int cbSize) : list_(TORVCSzListAlloc(cbSize)) {}
    explicit SzList(TORVSzList *adopted) : list_(adopted) {}
    SzList(const SzList &) = delete;
    SzList &operator=(const SzList &) = delete;
    ~SzList() {
        if (list_ != nullptr)
            TORVCSzListFree(list_);
    }

    explicit operator bool() const { return list_ != nullptr; }
    TORVSzList *get() const { return list_; }
    TORVSzList **handle() { return &list_; }
    int count() const { return list_ ? list_->nItem : 0; }
    char *at(int index) const { return TORVCSzListGet(list_, index); }

private:
    TORVSzList *list_ = nullptr;
};

// Appends a copy of `text` to the list at `handle`.  False when the push
// failed: the error state then holds the code that the push recorded, or
// TORV_ERR_NO_MEMORY for `unit` and `line` when it recorded none.
bool push_copy(TORVSzList **handle, const char *text, const char *unit, int line);

// Owns a platform record that look-ups fill through `out()`.
template <class Record, void (*Free)(Record *)>
class PlatformRecord {
public:
    PlatformRecord() = default;
    PlatformRecord(const PlatformRecord &) = delete;
    PlatformRecord &operator=(const PlatformRecord &) = delete;
    ~PlatformRecord() {
        if (record_ != nullptr)
            Free(record_);
    }

    Record **out() { return &record_; }
    Record *get() const { return record_; }
    Record *operator->() const { return record_; }
    explicit operator bool() const { return record_ != nullptr; }

private:
    Record *record_ = nullptr;
};

using UserRecord = PlatformRecord<QELOUser, QELOUserFree>;
using GroupRecord = PlatformRecord<QELOGroup, QELOGroupFree>;
using ShareRecord = PlatformRecord<QELOShare, QELOShareFree>;

// Owns text that the platform or the C library allocated with malloc.
class MallocText {
public:
    MallocText() = default;
    MallocText(const MallocText &) = delete;
    MallocText &operator=(const MallocText &) = delete;
    ~MallocText() { std::free(text_); }

    char **out() { return &text_; }
    char *get() const { return text_; }
    explicit operator bool() const { return text_ != nullptr; }

private:
    char *text_ = nullptr;
};

// The settings lock around a series of settings writes.  Taken with 0x806
// and a 5 second wait, released with 0x800 on every path once it was taken.
class SettingsLock {
public:
    SettingsLock() : held_(TORVCFileLock(kTakeWord, kWaitSeconds) != -1) {}
    SettingsLock(const SettingsLock &) = delete;
    SettingsLock &operator=(const SettingsLock &) = delete;
    ~SettingsLock() {
        if (held_)
            TORVCFileUnlock(kReleaseWord);
    }
    bool held() const { return held_; }

private:
    static constexpr int kTakeWord = 0x806;
    static constexpr int kWaitSeconds = 5;
    static constexpr int kReleaseWord = 0x800;
    bool held_;
};

// The lock of the chroot rule file, held by every save and, across both
// steps, by every operation that lists the rule file and then saves it, so
// that no save lands between another caller's listing and its save.  An
// exclusive flock on "/var/lock/qelo/ftpchrootrule.lock", waited for at most
// 5 seconds.  The holder is the calling thread: taking it again while it is
// held nests (it is given up when the outermost guard ends), and a child
// made by fork does not hold its parent's lock.  When it is not held,
// `code()` tells why: TORV_ERR_LOCK_TIMEOUT, TORV_ERR_OPEN,
// TORV_ERR_NO_MEMORY or TORV_ERR_OPERATION.
class RuleFileLock {
public:
    RuleFileLock() noexcept;
    RuleFileLock(const RuleFileLock &) = delete;
    RuleFileLock &operator=(const RuleFileLock &) = delete;
    ~RuleFileLock();
    bool held() const { return code_ == 0; }
    int code() const { return code_; }

private:
    int code_;
};

// ------------------------------------------------------------ text

// The text of a fixed-size character field: up to its NUL, or the whole
// field when the caller filled it without one.
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
    std::size_t length = 0;
    while (length < N && field[length] != '\0')
        ++length;
    return std::string_view(field, length);
}

// Copies `text` into a fixed field, cut to fit and NUL-terminated.
template <std::size_t N>
void copy_to_field(char (&field)[N], std::string_view text) {
    std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(field, length);
    field[length] = '\0';
}

// A text that goes into a line-based file as one line must hold no line
// break: the rest would stand as lines (keys, sections, rules) of its own.
inline bool is_line_break(char c) { return c == '\n' || c == '\r'; }
inline bool holds_line_break(std::string_view text) {
    for (char c : text)
        if (is_line_break(c))
            return true;
    return false;
}
// The same for NUL-terminated text, in one pass: the save checks every rule.
inline bool holds_line_break(const char *text) {
    for (; *text != '\0'; ++text)
        if (is_line_break(*text))
            return true;
    return false;
}

// The "yes" test of stored switches: "yes" in any letter case, whole text.
bool is_yes(const char *text);

// The text a writer stores for a switch: "yes" for any nonzero value.
inline const char *switch_text(int value) { return value != 0 ? "yes" : "no"; }

// strtol in base 10 with a signed 32-bit result: white space and a sign
// accepted, stops at the first non-digit, no digits give 0, out-of-range
// values clamped to the nearest limit.
int32_t to_int32(const char *text);

// strtoul in base 10 with an unsigned 32-bit result, as on a machine whose
// unsigned long is 32 bits wide: a "-" negates modulo 2^32, values beyond
// the range give 0xFFFFFFFF.  `end` receives where the conversion stopped.
uint32_t to_uint32(const char *text, const char **end);

}  // namespace qelo
