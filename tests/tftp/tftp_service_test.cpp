// Starting, stopping and probing the TFTP service through the platform.
#include <string>

#include "qelo_test.h"
#include "qeloftp.h"
#include "tftp_log.h"

namespace {

using qelo::test::calls;
using qelo::test::fail;
using qelo::test::logs_text;
using tftp_test::logged_only;
using tftp_test::StandingError;

// Checks how QELOTFTPService and QELOTFTPIsAlive turn platform results into return values and log
// lines, without a transfer or a real server. Faults set the value a platform call returns; the
// recorded calls and log lines then show what the function did. These records last from call to
// call, so a loop clears the ones it inspects before each round.
constexpr char kUnit[] = "tftp_service";

class TftpServiceTest : public qelo::test::RootTest {};

struct ActionCase {
    int action;
    const char *platform_call;
    const char *failure;
};

// This table drives both loops below, so an action added here is covered for its call, its results
// and its failure line.
const ActionCase kActions[] = {
    {QELOTFTP_START, "TORVServiceStart", "QELOTFTPService fail start"},
    {QELOTFTP_STOP, "TORVServiceStop", "QELOTFTPService fail stop"},
    {QELOTFTP_RESTART, "TORVServiceRestart", "QELOTFTPService fail restart"},
};

TEST_F(TftpServiceTest, EachActionCallsItsPlatformOperationOnTftp) {
    for (const ActionCase &c : kActions) {
        qelo::test::clear_faults();
        qelo::test::clear_calls();
        fail(c.platform_call).returning(0);

        EXPECT_EQ(QELOTFTPService(c.action), 0) << c.action;

        EXPECT_EQ(qelo::test::call_subjects(c.platform_call), std::vector<std::string>{"tftp"}) << c.action;
    }
}

TEST_F(TftpServiceTest, OnlyANegativePlatformResultFails) {
    for (const ActionCase &c : kActions) {
        // 1 and 7 show that a positive result comes back as 0 and is not passed on.
        for (long result : {-1L, -2L, 1L, 7L}) {
            qelo::test::clear_faults();
            qelo::test::clear_logs();
            fail(c.platform_call).returning(result);
            StandingError::set();

            EXPECT_EQ(QELOTFTPService(c.action), result < 0 ? -1 : 0) << c.action << " " << result;

            if (result < 0)
                EXPECT_TRUE(logged_only(kUnit, c.failure)) << c.action << " " << result;
            else
                EXPECT_TRUE(qelo::test::logs().empty()) << logs_text();
            EXPECT_TRUE(StandingError::untouched()) << c.action << " " << result;
        }
    }
}

TEST_F(TftpServiceTest, UnknownActionsTouchNothing) {
    for (int action : {3, -1, 1000}) {
        qelo::test::clear_logs();
        qelo::test::clear_calls();

        EXPECT_EQ(QELOTFTPService(action), -1);

        EXPECT_TRUE(logged_only(kUnit, "Unknown action: " + std::to_string(action)));
        EXPECT_EQ(calls("TORVServiceStart") + calls("TORVServiceStop") + calls("TORVServiceRestart"), 0);
    }
}

TEST_F(TftpServiceTest, StartWithoutAServiceFileFails) {
    // No fault is set here: the failure comes from the platform itself, as the test writes no
    // service file for tftp.
    EXPECT_EQ(QELOTFTPService(QELOTFTP_START), -1);
    EXPECT_TRUE(logged_only(kUnit, "QELOTFTPService fail start"));
}

TEST_F(TftpServiceTest, IsAliveReturnsThePlatformAnswerUnchanged) {
    EXPECT_EQ(QELOTFTPIsAlive(), 0);
    // Unlike the actions, the probe hands -5 back as -5 and 42 as 42, and a negative answer logs
    // nothing.
    for (long answer : {1L, -5L, 42L}) {
        fail("TORVServiceIsRunning").returning(answer);
        EXPECT_EQ(QELOTFTPIsAlive(), answer);
    }
    EXPECT_TRUE(qelo::test::logs().empty()) << logs_text();
}

}  // namespace
