// Reloading the SSH daemon's SFTP side and the SFTP liveness answer.
#include <filesystem>
#include <string>

#include "qelo_test.h"
#include "qeloftp.h"

namespace {

using qelo::test::calls;
using qelo::test::fail;
using qelo::test::logged;

class SftpServiceTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        write_settings("");
    }

    // The sample root's control tool.
    void install_control_tool() const { install_sample_program("qelosshdutils"); }
};

TEST_F(SftpServiceTest, HupRunsTheControlToolWithHupAndSftpd) {
    install_control_tool();

    // With no daemon running the tool says so, and exits with 3: the call
    // succeeds, as any result of a tool that ran does.
    EXPECT_EQ(TORVSFTPHup(), 0);

    EXPECT_EQ(read_file("var/run/qelo/sftp/hup-result"), "not running\n");
    EXPECT_EQ(read_file("var/log/qelo/sftp.log"), "qelosshdutils --hup sftpd: not running\n");
    EXPECT_EQ(qelo::test::call_subjects("TORVCExec").size(), 1u);
}

TEST_F(SftpServiceTest, HupFailsOnlyWhenTheToolCannotBeRun) {
    EXPECT_EQ(TORVSFTPHup(), -1);  // no tool under the root
    EXPECT_TRUE(logged("sftp_service:")) << qelo::test::logs_text();
    EXPECT_TRUE(logged(" Failed hup SFTP. [0x")) << qelo::test::logs_text();
    qelo::test::clear_logs();
    // Here the run itself fails with a known error, so the log line can be matched to its code,
    // 0x2A00. Clearing the logs first leaves exactly one line to count.
    fail("TORVCExec").returning(-1).with_error(TORV_ERR_OPERATION);
    EXPECT_EQ(TORVSFTPHup(), -1);
    ASSERT_EQ(qelo::test::logs().size(), 1u) << qelo::test::logs_text();
    EXPECT_THAT(qelo::test::logs()[0].text,
                ::testing::MatchesRegex("sftp_service:[0-9]+ Failed hup SFTP\\. \\[0x2A00 injected:0\\]"));

    // The tool's exit status is not a failure of the reload: 1 and 255 still give 0, and only the
    // -1 for a tool that could not be run is reported.
    for (long result : {0L, 1L, 255L}) {
        qelo::test::clear_logs();
        fail("TORVCExec").returning(result);
        EXPECT_EQ(TORVSFTPHup(), 0) << result;
        EXPECT_FALSE(logged("Failed hup SFTP.")) << result;
    }
}

TEST_F(SftpServiceTest, AliveOnlyWhenEnabledAndSshdRuns) {
    struct Case {
        bool enabled;
        bool sshd_runs;
        int alive;
    };
    const Case cases[] = {{true, true, 1}, {true, false, 0}, {false, true, 0}, {false, false, 0}};
    for (const Case &c : cases) {
        // Faults set with always() outlast a case and the call counts add up, so both are reset
        // before each combination.
        qelo::test::clear_faults();
        qelo::test::clear_calls();
        write_service("sftp", c.enabled);
        // Any nonzero answer means the daemon runs; the result is still 1.
        fail("TORVCIsProcAlive").always().returning(c.sshd_runs ? 5 : 0);

        EXPECT_EQ(QELOSFTPIsAlive(), c.alive) << c.enabled << c.sshd_runs;
        // The daemon is only looked for when SFTP is enabled.
        EXPECT_EQ(calls("TORVCIsProcAlive"), c.enabled ? 1 : 0);
        if (c.enabled) {
            // The process looked for is "sshd", although the service flag is stored under "sftp".
            EXPECT_EQ(qelo::test::call_subjects("TORVCIsProcAlive").front(), "sshd");
        }
    }
}

TEST_F(SftpServiceTest, NotAliveWhenTheSettingsCannotBeRead) {
    // Service and daemon both look fine, so the 0 below comes from the unreadable port alone.
    write_service("sftp", true);
    fail("TORVCIsProcAlive").always().returning(1);
    fail("TORVCFileGetKeyValue").when("sftpPort");

    EXPECT_EQ(QELOSFTPIsAlive(), 0);
    EXPECT_TRUE(logged("sftp_service (")) << qelo::test::logs_text();
    EXPECT_TRUE(logged(") Failed to get SFTP original config.")) << qelo::test::logs_text();
    // The settings read logs its own failure first, so the liveness check's line is the last one.
    EXPECT_THAT(qelo::test::logs().back().text,
                ::testing::MatchesRegex("sftp_service \\([0-9]+\\) Failed to get SFTP original config\\."));
    // A failed read ends the check before the daemon is looked for, just as a disabled service
    // does.
    EXPECT_EQ(calls("TORVCIsProcAlive"), 0);
}

}  // namespace
