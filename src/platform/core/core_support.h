// Helpers shared by the core library's own units: recording an error and
// keeping exceptions (only std::bad_alloc can arise, from std::string) from
// crossing an exported function.
#pragma once

#include <new>

#include "qelocore.h"

namespace qelo::core {

inline void set_error(int code, const char *unit, int line) noexcept { TORVCErrSetEx(code, unit, line); }

// Runs `body`; running out of memory records TORV_ERR_NO_MEMORY and gives
// `failure`, any other exception TORV_ERR_OPERATION.
template <class Result, class Body>
Result guarded(const char *unit, Result failure, Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        set_error(TORV_ERR_NO_MEMORY, unit, __LINE__);
    } catch (...) {
        set_error(TORV_ERR_OPERATION, unit, __LINE__);
    }
    return failure;
}

}  // namespace qelo::core
