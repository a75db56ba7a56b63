// Reading the TFTP settings back: the settings keys, the service state, the
// server file and its defaults, the exact switch words and the range split.
#include <cerrno>
#include <cstring>
#include <string>

#include "qelo_test.h"
#include "qeloftp.h"
#include "tftp_log.h"

namespace {

// No exception can leave the library through the TFTP functions.
static_assert(noexcept(QELOTFTPConfSet(nullptr)) && noexcept(QELOTFTPConfGet(nullptr)) &&
              noexcept(QELOTFTPService(0)) && noexcept(QELOTFTPIsAlive()));

using qelo::test::fail;
using qelo::test::logs_text;
using tftp_test::logged_only;
using tftp_test::StandingError;

// The expected log lines are matched under this unit name, and TORVCErrorGetFile() has to return
// it when the getter itself records an error.
constexpr char kUnit[] = "tftp_config_get";
constexpr char kServerFile[] = "etc/opentftp.ini";

// A server file with the given values in their sections.
std::string server_file(const std::string &root, const std::string &range, const std::string &write,
                        const std::string &log, const std::string &timeout_line) {
    // Only five places vary. timeout_line goes in as a whole line, so that a case can leave the
    // key out altogether ("# no timeout") as well as give it an empty value ("timeout="). Section
    // and key together form the subjects the faults name, such as "TFTP-OPTIONS/write".
    return "[LISTEN-ON]\n\n[HOME]\nqelo_tftproot=" + root + "\n\n[LOGGING]\nAll\n\n[ALLOWED-CLIENTS]\n" +
           "qelo_allowclientrange=" + range + "\n\n[TFTP-OPTIONS]\nusername=root\nread=Y\noverwrite=N\nwrite=" +
           write + "\nqelolog=" + log + "\n" + timeout_line + "\n";
}

// Every test starts with a boot loader, PXE on and the service on, but without a server file; a
// test that needs one writes it first.
class TftpConfigGetTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        write_settings("pxebootloader=pxelinux.0\npxeenable=yes\n");
        write_service("tftp", true);
        // The fill makes a field the call never wrote visible: an expected "" or 0 can then only
        // come from the call, not from a fresh record.
        std::memset(&conf, 0x5A, sizeof conf);
    }

    QELOTFTPConf conf;
};

// The first three fields come from the settings file and the service state and keep their real
// values; the other seven belong to the absent server file. Among those, "all clients" defaults to
// 1 and the timeout to 3, the rest to empty or 0.
TEST_F(TftpConfigGetTest, WithoutTheServerFileTheFileFieldsTakeDefaults) {
    ASSERT_EQ(QELOTFTPConfGet(&conf), 0) << logs_text();

    EXPECT_STREQ(conf.szPXEBootLoader, "pxelinux.0");
    EXPECT_EQ(conf.blEnabled, 1);
    EXPECT_EQ(conf.blPXEEnable, 1);
    EXPECT_STREQ(conf.szTFTPRoot, "");
    EXPECT_STREQ(conf.szClientRangeStart, "");
    EXPECT_STREQ(conf.szClientRangeEnd, "");
    EXPECT_EQ(conf.blWritePermission, 0);
    EXPECT_EQ(conf.blAllowAllClients, 1);
    EXPECT_EQ(conf.blXferLog, 0);
    EXPECT_EQ(conf.iTimeout, 3);
}

TEST_F(TftpConfigGetTest, UnreadableServerFileTakesTheDefaultsToo) {
    // The values checked below all differ from their defaults in this file (a root, a range, write
    // on, timeout 9), so reading on after the failed access() would show.
    write_file(kServerFile, server_file("/srv", "a-b", "Y", "Y", "timeout=9"));
    fail("access").when_contains("opentftp.ini");

    ASSERT_EQ(QELOTFTPConfGet(&conf), 0);

    EXPECT_STREQ(conf.szTFTPRoot, "");
    EXPECT_EQ(conf.blAllowAllClients, 1);
    EXPECT_EQ(conf.blWritePermission, 0);
    EXPECT_EQ(conf.iTimeout, 3);
}

TEST_F(TftpConfigGetTest, ReadsEveryFieldOfTheServerFile) {
    write_file(kServerFile, server_file("/share/tftp", "10.0.0.1-10.0.0.9", "Y", "Y", "timeout=9"));
    // The service is switched off against the fixture's setting, which shows that blEnabled
    // follows the service and not the server file.
    write_service("tftp", false);

    ASSERT_EQ(QELOTFTPConfGet(&conf), 0);

    EXPECT_EQ(conf.blEnabled, 0);
    EXPECT_STREQ(conf.szTFTPRoot, "/share/tftp");
    EXPECT_EQ(conf.blAllowAllClients, 0);
    EXPECT_STREQ(conf.szClientRangeStart, "10.0.0.1");
    EXPECT_STREQ(conf.szClientRangeEnd, "10.0.0.9");
    EXPECT_EQ(conf.blWritePermission, 1);
    EXPECT_EQ(conf.blXferLog, 1);
    EXPECT_EQ(conf.iTimeout, 9);
}

// A value longer than its field is cut at 4,095 characters: the settings'
// boot loader and the server file's root are read whole into a buffer of
// 4,096 bytes.
TEST_F(TftpConfigGetTest, LongValuesAreCutAt4095Characters) {
    // Both values are 5,000 characters long, the root counting its leading slash. 4,095 of them
    // and the terminating zero fill the 4,096 bytes, so the call succeeds with a shortened value
    // instead of failing.
    const std::string root = "/" + std::string(4999, 'r');
    const std::string loader = std::string(5000, 'l');
    write_settings("pxebootloader=" + loader + "\npxeenable=yes\n");
    write_file(kServerFile, server_file(root, "", "N", "N", "timeout=3"));

    ASSERT_EQ(QELOTFTPConfGet(&conf), 0);

    EXPECT_EQ(std::string(conf.szTFTPRoot), root.substr(0, 4095));
    EXPECT_EQ(std::string(conf.szPXEBootLoader), loader.substr(0, 4095));
    EXPECT_EQ(qelo::test::last_value_buffer_size(), 4096);
}

TEST_F(TftpConfigGetTest, OnlyTheExactSwitchWordsCount) {
    struct Case {
        const char *pxeenable;
        const char *write_and_log;
        int32_t on;
    };
    // One word serves both the write and the qelolog key. The match is case-sensitive and whole:
    // "yes" turns PXE on but not the server file's switches, which want "Y". An empty word is off
    // and no error.
    const Case cases[] = {
        {"yes", "Y", 1}, {"YES", "y", 0}, {"Yes", "yes", 0}, {"yes ", "Y ", 0}, {"", "", 0}, {"no", "N", 0},
    };
    for (const Case &c : cases) {
        write_settings(std::string("pxebootloader=\npxeenable=") + c.pxeenable + "\n");
        // The section reader ignores blanks around values, so a trailing
        // blank is only seen in the settings file.
        write_file(kServerFile, server_file("/r", "", c.write_and_log, c.write_and_log, "timeout=3"));

        ASSERT_EQ(QELOTFTPConfGet(&conf), 0);

        EXPECT_EQ(conf.blPXEEnable, c.on) << "[" << c.pxeenable << "]";
        std::string word = c.write_and_log;
        // With the blank dropped, "Y " reads as "Y" and turns both switches on, while c.on is 0
        // for the settings word "yes " of the same case.
        if (word != "Y ") {
            EXPECT_EQ(conf.blWritePermission, c.on) << "[" << word << "]";
            EXPECT_EQ(conf.blXferLog, c.on) << "[" << word << "]";
        }
    }
}

TEST_F(TftpConfigGetTest, ClientRangeIsSplitAtTheFirstDash) {
    struct Case {
        const char *range;
        int32_t allow_all;
        const char *start;
        const char *end;
    };
    // Only an empty value allows all clients: "-" has two empty ends and still gives 0. Each end
    // keeps at most 15 characters, the length of the longest dotted IPv4 address, so the 19 digits
    // are cut after the second 5.
    const Case cases[] = {
        {"", 1, "", ""},
        {"10.0.0.1-10.0.0.9", 0, "10.0.0.1", "10.0.0.9"},
        {"a-b-c", 0, "a", "b-c"},
        {"-", 0, "", ""},
        {"1234567890123456789-x", 0, "123456789012345", "x"},
        {"x-1234567890123456789", 0, "x", "123456789012345"},
        // Without a dash the value is a range of one address.
        {"10.0.0.5", 0, "10.0.0.5", "10.0.0.5"},
        {"1234567890123456789", 0, "123456789012345", "123456789012345"},
    };
    // The record is not refilled between cases, so each call also has to replace the ends left by
    // the one before: "-" must clear the "a" and "b-c" of "a-b-c".
    for (const Case &c : cases) {
        write_file(kServerFile, server_file("/r", c.range, "N", "N", "timeout=3"));

        ASSERT_EQ(QELOTFTPConfGet(&conf), 0) << c.range;

        EXPECT_EQ(conf.blAllowAllClients, c.allow_all) << c.range;
        EXPECT_STREQ(conf.szClientRangeStart, c.start) << c.range;
        EXPECT_STREQ(conf.szClientRangeEnd, c.end) << c.range;
    }
}

TEST_F(TftpConfigGetTest, TimeoutIsTheDecimalValueOrThreeWhenNotFound) {
    struct Case {
        const char *line;
        int32_t timeout;
    };
    // Leading digits count and the rest is ignored: "12s" gives 12 and "abc" gives 0. A value
    // beyond 32 bits stops at the largest int32_t. The default 3 stands for a missing key only; a
    // key with an empty value gives 0.
    const Case cases[] = {
        {"timeout=9", 9}, {"timeout=-7", -7}, {"timeout=abc", 0}, {"timeout=12s", 12},
        {"timeout=", 0},  {"# no timeout", 3}, {"timeout=99999999999", 2147483647},
    };
    for (const Case &c : cases) {
        write_file(kServerFile, server_file("/r", "", "N", "N", c.line));
        ASSERT_EQ(QELOTFTPConfGet(&conf), 0) << c.line;
        EXPECT_EQ(conf.iTimeout, c.timeout) << c.line;
    }

    // A failed read counts as not found, so the 9 in the file gives way to 3.
    write_file(kServerFile, server_file("/r", "", "N", "N", "timeout=9"));
    fail("TORVCFileGetSectionValue").when("TFTP-OPTIONS/timeout");
    ASSERT_EQ(QELOTFTPConfGet(&conf), 0);
    EXPECT_EQ(conf.iTimeout, 3);
}

TEST_F(TftpConfigGetTest, FailedSettingsReadsReturnMinusOneWithWhatWasRead) {
    write_file(kServerFile, server_file("/r", "a-b", "Y", "Y", "timeout=9"));

    fail("TORVCFileGetKeyValue").when("pxebootloader");
    StandingError::set();
    EXPECT_EQ(QELOTFTPConfGet(&conf), -1);
    EXPECT_TRUE(logged_only(kUnit, "Failed to get pxebootloader of qeloinfo.conf. "));
    EXPECT_TRUE(StandingError::untouched());
    // The boot loader is the first value stored, so its failure leaves a record of zeros: the call
    // clears the whole record before it reads, and nothing of the 0x5A fill survives.
    const QELOTFTPConf cleared{};
    EXPECT_EQ(std::memcmp(&conf, &cleared, sizeof conf), 0);

    // The first call left zeros behind; without a new fill the second comparison could not tell
    // cleared bytes from untouched ones.
    std::memset(&conf, 0x5A, sizeof conf);
    qelo::test::clear_logs();
    fail("TORVCFileGetKeyValue").when("pxeenable");
    StandingError::set();
    EXPECT_EQ(QELOTFTPConfGet(&conf), -1);
    EXPECT_TRUE(logged_only(kUnit, "Failed to get pxeenable of qeloinfo.conf. "));
    EXPECT_TRUE(StandingError::untouched());
    // Loader and service state are stored before pxeenable is read. The server file's defaults are
    // not yet in place at that point: blAllowAllClients and iTimeout are 0 here, not 1 and 3.
    QELOTFTPConf expected{};
    std::strcpy(expected.szPXEBootLoader, "pxelinux.0");
    expected.blEnabled = 1;
    EXPECT_EQ(std::memcmp(&conf, &expected, sizeof conf), 0);
}

TEST_F(TftpConfigGetTest, FailedWriteReadReturnsMinusOneSilently) {
    write_file(kServerFile, server_file("/share/tftp", "a-b", "Y", "Y", "timeout=9"));
    // Unlike the other server file reads, this one is tested, and any failure of it ends the call.
    // No log line is written and the standing error stays.
    fail("TORVCFileGetSectionValue").when("TFTP-OPTIONS/write");
    StandingError::set();

    EXPECT_EQ(QELOTFTPConfGet(&conf), -1);

    EXPECT_TRUE(qelo::test::logs().empty()) << logs_text();
    EXPECT_TRUE(StandingError::untouched());
    // Root and range are read before the write switch and are kept. Log switch and timeout come
    // after it and stay cleared, so iTimeout is 0, neither the file's 9 nor the default 3.
    EXPECT_STREQ(conf.szTFTPRoot, "/share/tftp");
    EXPECT_STREQ(conf.szClientRangeStart, "a");
    EXPECT_EQ(conf.blAllowAllClients, 0);
    EXPECT_EQ(conf.blWritePermission, 0);
    EXPECT_EQ(conf.blXferLog, 0);
    EXPECT_EQ(conf.iTimeout, 0);
}

TEST_F(TftpConfigGetTest, UntestedReadsThatFailLeaveEmptyValues) {
    write_file(kServerFile, server_file("/share/tftp", "a-b", "Y", "Y", "timeout=9"));
    fail("TORVCFileGetSectionValue").when("HOME/qelo_tftproot");
    fail("TORVCFileGetSectionValue").when("ALLOWED-CLIENTS/qelo_allowclientrange");
    fail("TORVCFileGetSectionValue").when("TFTP-OPTIONS/qelolog");

    ASSERT_EQ(QELOTFTPConfGet(&conf), 0);

    // Each failed read costs its own field only. An empty range means all clients, hence the 1,
    // while the write switch and the timeout are still read from the file.
    EXPECT_STREQ(conf.szTFTPRoot, "");
    EXPECT_EQ(conf.blAllowAllClients, 1);
    EXPECT_EQ(conf.blXferLog, 0);
    EXPECT_EQ(conf.blWritePermission, 1);
    EXPECT_EQ(conf.iTimeout, 9);
}

// A read of the server file that ran out of memory has not looked: the
// call fails with the code instead of taking an empty value or a default.
// Other failures of the reads whose results are not tested keep their
// empty values (above).
TEST_F(TftpConfigGetTest, ReadsThatRanOutOfMemoryFailTheCall) {
    const char *const subjects[] = {"HOME/qelo_tftproot", "ALLOWED-CLIENTS/qelo_allowclientrange",
                                    "TFTP-OPTIONS/qelolog", "TFTP-OPTIONS/timeout"};
    write_file(kServerFile, server_file("/share/tftp", "a-b", "Y", "Y", "timeout=9"));
    for (const char *subject : subjects) {
        // Each round arms a single fault; one left over from an earlier subject could end the call
        // before the read under test is reached.
        qelo::test::clear_faults();
        fail("TORVCFileGetSectionValue").when(subject).with_error(TORV_ERR_NO_MEMORY);
        EXPECT_EQ(QELOTFTPConfGet(&conf), -1) << subject;
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_NO_MEMORY) << subject;
    }
}

TEST_F(TftpConfigGetTest, ReadabilityTestThatRanOutOfMemoryFailsTheCall) {
    write_file(kServerFile, server_file("/share/tftp", "a-b", "Y", "Y", "timeout=9"));
    // The errno decides: ENOMEM fails the call and is recorded as the platform's code under the
    // getter's own unit, whereas the plain access() failure tested above leads to the defaults.
    fail("access").when_contains("opentftp.ini").with_errno(ENOMEM);
    EXPECT_EQ(QELOTFTPConfGet(&conf), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_NO_MEMORY);
    EXPECT_STREQ(TORVCErrorGetFile(), kUnit);
}

TEST_F(TftpConfigGetTest, ReadsBackWhatTheWriterStores) {
    // Zeroed as a whole because memcmp() below also compares the bytes behind each string's end,
    // which the getter leaves at zero.
    QELOTFTPConf stored{};
    stored.blEnabled = 1;
    stored.blPXEEnable = 1;
    stored.blWritePermission = 1;
    stored.blAllowAllClients = 0;
    std::strcpy(stored.szTFTPRoot, "/share/boot");
    std::strcpy(stored.szPXEBootLoader, "boot/grub.efi");
    std::strcpy(stored.szClientRangeStart, "192.168.10.100");
    std::strcpy(stored.szClientRangeEnd, "192.168.10.200");
    stored.blXferLog = 1;
    stored.iTimeout = -4;
    ASSERT_EQ(QELOTFTPConfSet(&stored), 0) << logs_text();

    ASSERT_EQ(QELOTFTPConfGet(&conf), 0);
    EXPECT_EQ(std::memcmp(&conf, &stored, sizeof conf), 0);

    stored.blEnabled = stored.blPXEEnable = stored.blWritePermission = stored.blXferLog = 0;
    stored.blAllowAllClients = 1;
    // Clearing just the first character would leave the old address behind it and break the byte
    // comparison. The range has to be empty here, since blAllowAllClients reads back as 1 only
    // without one.
    std::memset(stored.szClientRangeStart, 0, sizeof stored.szClientRangeStart);
    std::memset(stored.szClientRangeEnd, 0, sizeof stored.szClientRangeEnd);
    ASSERT_EQ(QELOTFTPConfSet(&stored), 0);
    ASSERT_EQ(QELOTFTPConfGet(&conf), 0);
    EXPECT_EQ(std::memcmp(&conf, &stored, sizeof conf), 0);
}

TEST_F(TftpConfigGetTest, NullRecordIsRefused) {
    EXPECT_EQ(QELOTFTPConfGet(nullptr), -1);
    // The expected text holds the refused condition as written out by the preprocessor, then its
    // value, 0.
    EXPECT_TRUE(logged_only(kUnit, "Invaild Argument (((void *)0) != pTFTPConf)=[0]\n"));
}

}  // namespace
