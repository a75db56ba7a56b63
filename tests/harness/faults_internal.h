// The harness's own view of the fault registry, for its interposers.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "harness_internal.h"
#include "qelo_test.h"

namespace qelo::test {

// Records the call and picks its fault; the caller holds a HarnessScope.
std::optional<Hit> intercept_recorded(std::string_view function, std::string_view subject);

// Records a call whose subject is made by `make_subject`, evaluated only
// outside the harness's own work, so that building it is not seen by the
// allocation faults.  errno is kept unless the call is to fail.
template <class MakeSubject>
std::optional<Hit> intercept_with(std::string_view function, MakeSubject &&make_subject) {
    if (HarnessScope::active())
        return std::nullopt;
    HarnessScope scope;
    int saved = errno;
    auto hit = intercept_recorded(function, make_subject());
    if (!hit)
        errno = saved;
    return hit;
}

// For the allocation interposers: true when this allocation is to fail.
bool allocation_fails();

// For the allocation interposers: what AllocationCount counts.  `block` was
// handed out (`previous`, when not null, is the block realloc moved or grew);
// `freed` was taken back.
void count_allocation(void *block, void *previous = nullptr);
void count_free(void *freed);

}  // namespace qelo::test
