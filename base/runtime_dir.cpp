/*
 * Creates and checks directories that must belong to the effective user and be closed to writes by
 * group and others. A fixed path is mapped by root_path, looked at once by judge, and its Verdict
 * becomes a result with errno in accept or a text in refusal_text. Creation and the usability
 * check climb through parent_of while the parent still lies in a runtime directory. Log lines show
 * the fixed path, while the file system calls get the mapped one.
 */
#include "runtime_dir.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "lock_file.h"
#include "root_path.h"

namespace qelo {

namespace {

constexpr mode_t kRuntimeDirectoryMode = 0755;
constexpr mode_t kGroupOrOtherWrite = S_IWGRP | S_IWOTH;

enum class Verdict { kUsable, kMissing, kError, kNotDirectory, kForeignOwner, kWritableByOthers };

// Looks at the directory itself, never through a symbolic link.
Verdict judge(const char *path, struct stat &status) {
    if (lstat(path, &status) != 0)
        return errno == ENOENT ? Verdict::kMissing : Verdict::kError;
    if (!S_ISDIR(status.st_mode))
        return Verdict::kNotDirectory;
    if (status.st_uid != geteuid())
        return Verdict::kForeignOwner;
    // Either bit is enough and the sticky bit makes no exception: 01777 & 0022 leaves 0022 and is
    // refused, 0755 & 0022 leaves 0 and passes.
    if ((status.st_mode & kGroupOrOtherWrite) != 0)
        return Verdict::kWritableByOthers;
    return Verdict::kUsable;
}

// The reason of a refusal, written into `text`; false for a directory that
// is not refused.
bool refusal_text(Verdict verdict, const struct stat &status, char (&text)[96]) {
    switch (verdict) {
    case Verdict::kUsable:
    case Verdict::kMissing:
    case Verdict::kError:
        return false;
    case Verdict::kNotDirectory:
        std::snprintf(text, sizeof text, "not a directory");
        return true;
    case Verdict::kForeignOwner:
        std::snprintf(text, sizeof text, "owned by uid %u, not by uid %u", static_cast<unsigned>(status.st_uid),
                      static_cast<unsigned>(geteuid()));
        return true;
    case Verdict::kWritableByOthers:
        std::snprintf(text, sizeof text, "writable by group or others (mode %04o)",
                      static_cast<unsigned>(status.st_mode & 07777));
        return true;
    }
    return false;
}

// True for a usable directory; else false with errno set, a refusal logged.
bool accept(std::string_view fixed, Verdict verdict, const struct stat &status) {
    char reason[96];
    if (refusal_text(verdict, status, reason)) {
        syslog(LOG_ERR, "refusing the runtime directory %.*s: %s", static_cast<int>(fixed.size()), fixed.data(),
               reason);
        // Set after syslog, which may change errno itself. For kError nothing here assigns errno,
        // so the caller sees the value left by lstat.
        errno = EPERM;
        return false;
    }
    if (verdict == Verdict::kMissing)
        errno = ENOENT;
    return verdict == Verdict::kUsable;
}

std::string_view parent_of(std::string_view fixed) {
    const std::size_t slash = fixed.rfind('/');
    // "/var/log" gives "/var", while "/var" and a path without a slash give an empty view, which
    // ends the climb.
    return slash == std::string_view::npos || slash == 0 ? std::string_view() : fixed.substr(0, slash);
}

bool make_parent(std::string_view fixed) {
    const std::string_view parent = parent_of(fixed);
    if (parent.empty())
        return true;
    // For "/var/run/qelo/a" this recurses with "/var/run/qelo", whose own parent "/var/run" lies
    // outside and goes to make_directories, already mapped.
    if (in_runtime_directory(parent))
        return make_runtime_directory(parent);
    return make_directories(root_path(parent));
}

}  // namespace

bool in_runtime_directory(std::string_view fixed) noexcept {
    // The prefix must end the path or be followed by a slash, so "/var/log/qelo/a" matches and
    // "/var/log/qelo2" does not.
    for (std::string_view directory : kRuntimeDirectories)
        if (fixed.substr(0, directory.size()) == directory &&
            (fixed.size() == directory.size() || fixed[directory.size()] == '/'))
            return true;
    return false;
}

std::string runtime_directory_refusal(std::string_view fixed) {
    struct stat status {};
    char reason[96];
    return refusal_text(judge(root_path(fixed).c_str(), status), status, reason) ? reason : std::string();
}

bool make_runtime_directory(std::string_view fixed) noexcept {
    try {
        const std::string path = root_path(fixed);
        struct stat status {};
        const Verdict verdict = judge(path.c_str(), status);
        if (verdict != Verdict::kMissing)
            return accept(fixed, verdict, status);
        if (!make_parent(fixed))
            return false;
        if (mkdir(path.c_str(), kRuntimeDirectoryMode) != 0 && errno != EEXIST)
            return false;
        // Judged again: another process may have made it first.
        return accept(fixed, judge(path.c_str(), status), status);
    } catch (const std::bad_alloc &) {
        // An exception leaving a noexcept function would end the process, so a failed allocation
        // is reported through errno.
        errno = ENOMEM;
        return false;
    }
}

bool runtime_directory_usable(std::string_view fixed) noexcept {
    const std::string_view parent = parent_of(fixed);
    // Outermost directory first: errno and the log line then concern the highest one that fails,
    // and nothing below it is looked at.
    if (in_runtime_directory(parent) && !runtime_directory_usable(parent))
        return false;
    try {
        struct stat status {};
        const Verdict verdict = judge(root_path(fixed).c_str(), status);
        return accept(fixed, verdict, status);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return false;
    }
}

}  // namespace qelo
