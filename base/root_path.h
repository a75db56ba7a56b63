// Where the appliance's fixed paths live.  Development builds resolve every
// fixed path ("/etc/qeloinfo.conf") under the directory named by QELO_ROOT;
// an appliance build (QELO_FIXED_ROOT) uses the paths exactly as written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qelo {

// The path at which `fixed` is found on this machine.  Relative paths and,
// without a root, absolute ones are returned unchanged.  QELO_ROOT is read at
// every call (with secure_getenv, so set-user-id programs ignore it).
std::string root_path(std::string_view fixed);

// The same path written NUL-terminated into `out` of `size` bytes, without
// allocating, for the calls that must not fail for want of memory.  False
// (and `out` holding the empty text when `size` allows) when it does not fit.
bool root_path_into(std::string_view fixed, char *out, std::size_t size) noexcept;

// The root as the caller's QELO_ROOT names it, as written (read with
// secure_getenv at every call); empty when unset, and always in the
// appliance build.
std::string_view root_setting() noexcept;

// The fixed path that the mapped path `mapped` stands for, as log lines show
// it: `mapped` without the root in front, or `mapped` itself when it does
// not lie under the root.
std::string_view fixed_path_of(std::string_view mapped) noexcept;

}  // namespace qelo
