// The allocation sweep: every exported function with its k-th allocation
// failing, once and then for good, for k = 1, 2, ... until the call no
// longer meets the failure.  Each outcome is the right one or the
// function's failure with a platform error code; files are old or new, and
// nothing allocated during the call stays allocated.
#include <iostream>

#include "sweep.h"

namespace qelo::sweep {
namespace {

// No call of the fixture's main paths makes this many allocations; a sweep
// that gets here has stopped meeting its end.
constexpr int kMostAllocations = 20000;

class AllocationSweep : public SweepTest {};

TEST_P(AllocationSweep, EveryFailedAllocationFailsClosed) {
    if (!qelo::test::malloc_faults_available())
        GTEST_SKIP() << "allocation faults are not available under AddressSanitizer";
    ASSERT_NO_FATAL_FAILURE(record_clean_run());
    Findings findings;
    if (std::string problem = judge(right()); !problem.empty())
        findings.add("clean run: " + problem);

    for (bool persistent : {false, true}) {
        int k = 1;
        for (;; ++k) {
            FaultPlan fault{"malloc", k, persistent, 0, 0, ENOMEM};
            Outcome got = run(fault);
            if (std::string problem = judge(got); !problem.empty())
                findings.add("allocation " + describe_fault(fault) + ": " + problem);
            // A child that died cannot tell whether it met the failure.
            if ((!got.triggered && got.death.empty()) || k >= kMostAllocations)
                break;
        }
        std::cout << "[ sweep    ] " << entry().name << ": " << (persistent ? "persistent" : "transient")
                  << ": allocations k = 1.." << k - 1 << " failed, k = " << k << " not met\n";
    }
    findings.report(entry().name);
}

INSTANTIATE_TEST_SUITE_P(Exported, AllocationSweep, ::testing::Range<std::size_t>(0, entries().size()), entry_name);

}  // namespace
}  // namespace qelo::sweep
