// The runtime directories under the root (var/lock/qelo, var/run/qelo,
// var/log/qelo) and the directories made in them: a writer running as root
// trusts what it keeps there (lock files, pid files, logs), so a directory
// that another user made or may write into is never used, as OpenSSH's
// StrictModes refuses a key file that others could have changed.  Their
// parents are not held to the rule (var/lock on Debian is writable by
// everyone, with the sticky bit).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace qelo {

// The fixed paths of the runtime directories.
inline constexpr std::array<std::string_view, 3> kRuntimeDirectories{
    "/var/lock/qelo",
    "/var/run/qelo",
    "/var/log/qelo",
};

// True when the fixed path `fixed` is a runtime directory or lies in one.
bool in_runtime_directory(std::string_view fixed) noexcept;

// Why the directory at the fixed path `fixed` may not be used as a runtime
// directory: "not a directory" (a symbolic link included), "owned by uid
// N, not by uid M" (M the effective uid) or "writable by group or others
// (mode 0NNN)".  Empty when it may be used or when nothing is there.
std::string runtime_directory_refusal(std::string_view fixed);

// Makes the runtime directory at the fixed path `fixed` when it is not
// there, with the missing directories above it: those in a runtime
// directory by the same rule, the others with mode 0755.  A directory this
// process makes is owned by the effective uid, mode 0755 (less what the
// umask takes).  True when every runtime directory on the way may be used;
// false with errno set when one could not be made, or EPERM when one that
// is there is refused (logged with its fixed path and the reason).
bool make_runtime_directory(std::string_view fixed) noexcept;

// Whether the runtime directory at the fixed path `fixed` may be read
// from, without making anything: false with errno ENOENT when it is
// missing, EPERM when it is refused (logged as above).
bool runtime_directory_usable(std::string_view fixed) noexcept;

}  // namespace qelo
