// Where the appliance's fixed paths live.  Development builds resolve every
// fixed path ("/etc/qeloinfo.conf") under the directory named by QELO_ROOT;
// an appliance build (QELO_FIXED_ROOT) uses the paths exactly as written.
#pragma once

#include <string>
#include <string_view>

namespace qelo {

// The path at which `fixed` is found on this machine.  Relative paths and,
// without a root, absolute ones are returned unchanged.  QELO_ROOT is read at
// every call (with secure_getenv, so set-user-id programs ignore it).
std::string root_path(std::string_view fixed);

}  // namespace qelo
