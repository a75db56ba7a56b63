// The sweeps' leak oracle: what AllocationCount counts and what it leaves out.
#include <cstdlib>

#include "sweep.h"

namespace {

using qelo::test::AllocationCount;

// Opaque to the optimiser, so that the allocations below really happen.
void *volatile g_block = nullptr;

class AllocationCountTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qelo::test::malloc_faults_available())
            GTEST_SKIP() << "the allocator cannot be interposed under AddressSanitizer";
    }
};

TEST_F(AllocationCountTest, CountsBlocksUntilTheyAreFreed) {
    AllocationCount count;
    g_block = std::malloc(32);
    void *grown = std::realloc(std::calloc(4, 8), 4096);
    EXPECT_EQ(count.live(), 2);
    std::free(g_block);
    std::free(grown);
    EXPECT_EQ(count.live(), 0);
    EXPECT_TRUE(count.complete());
}

TEST_F(AllocationCountTest, LeavesOutOlderBlocksAndPausedWork) {
    void *older = std::malloc(16);
    AllocationCount count;
    older = std::realloc(older, 8192);
    std::free(older);
    {
        AllocationCount::Pause pause;
        g_block = std::malloc(64);
    }
    EXPECT_EQ(count.live(), 0);
    std::free(g_block);
}

}  // namespace
