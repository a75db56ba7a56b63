// The harness itself: faults fire where they are aimed and nowhere else,
// and log lines are captured with their priority.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <syslog.h>

#include "qelo_test.h"
#include "qelocore.h"

namespace qelo::test {
namespace {

class HarnessTest : public RootTest {};

TEST_F(HarnessTest, FaultFiresOnTheChosenSubjectOnly) {
    write_settings("a=1\nb=2\n");
    fail("TORVCFileGetKeyValue").when("b").with_error(TORV_ERR_OPEN);
    char value[16] = {};
    EXPECT_GT(TORVCFileGetKeyValue("/etc/qeloinfo.conf", "a", value, sizeof value, 0), 0);
    EXPECT_EQ(TORVCFileGetKeyValue("/etc/qeloinfo.conf", "b", value, sizeof value, 0), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
    // Once by default: the next call runs for real.
    EXPECT_GT(TORVCFileGetKeyValue("/etc/qeloinfo.conf", "b", value, sizeof value, 0), 0);
    // Calls are recorded in order whether a fault answered them or the real function ran, so the
    // failed "b" is listed as well.
    EXPECT_EQ(call_subjects("TORVCFileGetKeyValue"), (std::vector<std::string>{"a", "b", "b"}));
}

TEST_F(HarnessTest, NthAndTimesCountMatchingCallsOnly) {
    // Only names with an x count: /x1 is match 1, /x2 is 2, /x3 is 3, /x4 is 4. Starting at the
    // second and firing twice hits /x2 and /x3; /y does not advance the count.
    fail("TORVCFileExist").when_contains("x").nth(2).times(2).returning(7);
    std::vector<int> results;
    for (const char *name : {"/x1", "/y", "/x2", "/x3", "/x4"})
        results.push_back(TORVCFileExist(name));
    EXPECT_EQ(results, (std::vector<int>{0, 0, 7, 7, 0}));
    EXPECT_EQ(calls("TORVCFileExist"), 5);
}

TEST_F(HarnessTest, CLibraryCallsFailWithErrno) {
    write_file("etc/f", "x");
    fail("rename").when_contains("/etc/g").with_errno(EXDEV);
    errno = 0;
    EXPECT_EQ(std::rename(path("etc/f").c_str(), path("etc/g").c_str()), -1);
    EXPECT_EQ(errno, EXDEV);
    // The fault answers in place of the real rename, so the source file has not moved.
    EXPECT_TRUE(exists("etc/f"));
    EXPECT_EQ(std::rename(path("etc/f").c_str(), path("etc/g").c_str()), 0);
}

TEST_F(HarnessTest, StreamFaultsSeeThePathOfTheDescriptor) {
    FILE *stream = std::fopen(path("etc/out").c_str(), "w");
    ASSERT_NE(stream, nullptr);
    // fprintf is given no path, so the fault has to find the subject from the stream's descriptor.
    fail("fprintf").when_contains("etc/out");
    EXPECT_LT(std::fprintf(stream, "%s\n", "lost"), 0);
    EXPECT_GT(std::fprintf(stream, "%s\n", "kept"), 0);
    fail("fclose");
    EXPECT_EQ(std::fclose(stream), -1);
    // "kept" reached the file even though fclose reported a failure, and the text of the faulted
    // fprintf did not.
    EXPECT_EQ(read_file("etc/out"), "kept\n");
}

TEST_F(HarnessTest, AllocationFaultsHitTheNthAllocation) {
    if (!malloc_faults_available())
        GTEST_SKIP() << "the sanitizer's allocator cannot be interposed";
    void *(*volatile allocate)(std::size_t) = std::malloc;  // not elided by the optimiser
    fail("malloc").nth(2);
    // Nothing else may allocate between setting the fault and these three calls, or the count
    // shifts and a different pointer comes back null.
    void *first = allocate(8);
    void *second = allocate(8);
    void *third = allocate(8);
    // Faults are cleared before the checks, which may allocate memory themselves.
    clear_faults();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    std::free(first);
    std::free(third);
}

TEST_F(HarnessTest, SyslogLinesAreCapturedWithPriority) {
    syslog(LOG_ERR, "%s:%d hello %s", "unit", 7, "world");
    // Exactly one line also shows that nothing logged by an earlier test is carried over.
    ASSERT_EQ(logs().size(), 1u);
    EXPECT_EQ(logs()[0].priority, LOG_ERR);
    EXPECT_EQ(logs()[0].text, "unit:7 hello world");
    EXPECT_TRUE(logged("hello world"));
}

TEST_F(HarnessTest, EveryTestGetsAFreshRoot) {
    // QELO_ROOT must name this test's own root, since fixed paths such as /etc/qeloinfo.conf are
    // looked up below it.
    EXPECT_STREQ(std::getenv("QELO_ROOT"), root().c_str());
    EXPECT_FALSE(exists("etc/qeloinfo.conf"));
    EXPECT_TRUE(exists("usr/qelo/etc"));
}

}  // namespace
}  // namespace qelo::test
