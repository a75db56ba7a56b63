// The services the console controls, and the words its forms and its API
// use for what it does to them.
#pragma once

#include <array>
#include <string_view>

#include "outcome.h"

namespace qeloweb {

inline constexpr std::array<std::string_view, 2> kConsoleServices = {"ftpd", "tftp"};
inline constexpr std::array<std::string_view, 3> kServiceActions = {"start", "stop", "restart"};

// Runs `action` (one of kServiceActions, or "status") on `service` (one of
// kConsoleServices) through the tool's service control; kUsage for any
// other service or action.
qeloctl::Outcome control_service(std::string_view service, std::string_view action);

}  // namespace qeloweb
