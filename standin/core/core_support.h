// Helpers shared by the core library's own units: recording an error, and
// (through c_boundary.h) keeping exceptions from crossing an exported
// function.
#pragma once

#include "c_boundary.h"
#include "qelocore.h"

namespace qelo::core {

inline void set_error(int code, const char *unit, int line) noexcept { TORVCErrSetEx(code, unit, line); }

}  // namespace qelo::core
