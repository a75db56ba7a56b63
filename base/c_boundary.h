// Keeps C++ exceptions from crossing an exported C function.  Shared by the
// library and the stand-in platform libraries.
#pragma once

#include <new>

#include "qelocore.h"

namespace qelo {

// Runs `body`; running out of memory records TORV_ERR_NO_MEMORY for `unit`
// and gives `failure`, any other exception TORV_ERR_OPERATION.
template <class Result, class Body>
Result c_boundary(const char *unit, Result failure, Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        TORVCErrSetEx(TORV_ERR_NO_MEMORY, unit, __LINE__);
    } catch (...) {
        TORVCErrSetEx(TORV_ERR_OPERATION, unit, __LINE__);
    }
    return failure;
}

}  // namespace qelo
