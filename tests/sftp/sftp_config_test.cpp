// The SFTP settings record: what it takes from the FTP settings, the port
// rule, the heap copy of the anonymous root and the record's life cycle.
#include <cstring>
#include <string>
#include <vector>

#include "qelo_test.h"
#include "qeloftp.h"

namespace {

// No exception can leave the library through the SFTP functions.
static_assert(noexcept(QELOSFTPConfigGet(0, nullptr)) && noexcept(QELOSFTPConfigFree(nullptr)) &&
              noexcept(TORVSFTPHup()) && noexcept(QELOSFTPIsAlive()));

using qelo::test::calls;
using qelo::test::fail;
using qelo::test::logged;

// The fixture owns one record that TearDown releases, so a test that stops at a failed ASSERT
// still gives its root copy back. Tests that read into further records have to free those
// themselves.
class SftpConfigTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        write_settings("");
    }
    void TearDown() override {
        QELOSFTPConfigFree(&config);
        RootTest::TearDown();
    }

    // Zeroed from the start, so the free in TearDown meets a null root pointer even in tests that
    // never fill the record.
    QELOSFTPConfig config{};
};

TEST_F(SftpConfigTest, CopiesTheSharedFtpSettingsAsFlags) {
    // The three spellings YES, yes and Yes all have to come out as 1, so the comparison ignores
    // case. The single "no" shows that a key which is merely present does not set its flag.
    write_settings(
        "ftpUserChroot=YES\nftpanonymouslogin=yes\nftpanonymouschroot=no\nftpxferlog=Yes\n"
        "ftpanonymousroot=/share/Public\nsftpPort=2222\n");
    write_service("sftp", true);

    ASSERT_EQ(QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &config), 0);

    EXPECT_EQ(config.blEnabled, 1);
    EXPECT_EQ(config.blUserChroot, 1);
    EXPECT_EQ(config.blAnonymousLogin, 1);
    EXPECT_EQ(config.blAnonymousChroot, 0);
    EXPECT_EQ(config.blXferLog, 1);
    EXPECT_EQ(config.iPort, 2222);
    ASSERT_NE(config.pszAnonymousRoot, nullptr);
    EXPECT_STREQ(config.pszAnonymousRoot, "/share/Public");
}

TEST_F(SftpConfigTest, EnableStateIsStoredAsThePlatformAnswers) {
    // The fault is tied to the subject "sftp", so the FTP service queries made during the same
    // read keep their normal answers. 7 is neither 0 nor 1 and would show any normalising of the
    // flag.
    fail("TORVServiceIsEnabled").when("sftp").returning(7);
    ASSERT_EQ(QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &config), 0);
    EXPECT_EQ(config.blEnabled, 7);
}

TEST_F(SftpConfigTest, DisabledServiceAndEmptyAnonymousRootLeaveZeroAndNull) {
    // A key with an empty value counts as no root: the pointer must be null, not a copy of "". The
    // port key is absent here, which gives the 22 below.
    write_settings("ftpanonymousroot=\n");
    write_service("sftp", false);

    ASSERT_EQ(QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &config), 0);

    EXPECT_EQ(config.blEnabled, 0);
    EXPECT_EQ(config.blUserChroot, 0);
    EXPECT_EQ(config.iPort, 22);
    EXPECT_EQ(config.pszAnonymousRoot, nullptr);
}

TEST_F(SftpConfigTest, PortIsTheStoredNumberWithinOneTo65535Else22) {
    struct Case {
        const char *settings;
        int32_t port;
    };
    // The edges are 1 and 65535, with 0 and 65536 just outside. The 14-digit number fits the read
    // buffer whole but not 32 bits, so it must fall back to 22 instead of wrapping to some other
    // port. Leading blanks, a plus sign and trailing letters are tolerated: "222abc" gives 222,
    // while "ssh" has no digits and gives 22.
    const Case cases[] = {
        {"", 22},
        {"sftpPort=\n", 22},
        {"sftpPort=0\n", 22},
        {"sftpPort=-22\n", 22},
        {"sftpPort=65536\n", 22},
        {"sftpPort=99999999999999\n", 22},
        {"sftpPort=ssh\n", 22},
        {"sftpPort=1\n", 1},
        {"sftpPort=65535\n", 65535},
        {"sftpPort=222\n", 222},
        {"sftpPort=  222\n", 222},
        {"sftpPort=222abc\n", 222},
        {"sftpPort=+222\n", 222},
    };
    for (const Case &c : cases) {
        write_settings(c.settings);
        // A fresh record for each case keeps the port of the previous case from passing as this
        // one's result.
        QELOSFTPConfig read{};
        ASSERT_EQ(QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &read), 0) << c.settings;
        EXPECT_EQ(read.iPort, c.port) << c.settings;
        QELOSFTPConfigFree(&read);
    }
}

TEST_F(SftpConfigTest, ReadsTheFtpSettingsThenThePortThenTheService) {
    write_settings("ftpanonymousroot=/share/anon\nsftpPort=2222\n");
    ASSERT_EQ(QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &config), 0);
    std::vector<std::string> trace;
    // Only the calls that mark a stage are kept. ftpUserChroot stands for the whole FTP settings
    // read, so its other keys can change without touching this test.
    for (const std::string &call : qelo::test::call_trace())
        if (call.starts_with("TORVServiceIsEnabled(") || call == "TORVCFileGetKeyValue(ftpUserChroot)" ||
            call == "TORVCFileGetKeyValue(sftpPort)" || call.starts_with("strdup("))
            trace.push_back(call);
    // The first three calls belong to the FTP settings read. The heap copy comes last, so a
    // failure at an earlier stage has no memory to release.
    const std::vector<std::string> expected = {
        "TORVServiceIsEnabled(ftpd)",         "TORVServiceIsEnabled(ftpd-ssl)",
        "TORVCFileGetKeyValue(ftpUserChroot)", "TORVCFileGetKeyValue(sftpPort)",
        "TORVServiceIsEnabled(sftp)",         "strdup(/share/anon)",
    };
    EXPECT_EQ(trace, expected);
}

TEST_F(SftpConfigTest, NothingButTheFtpSettingsIsAskedWhenThePortCannotBeRead) {
    write_service("sftp", true);
    fail("TORVCFileGetKeyValue").when("sftpPort");
    EXPECT_EQ(QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &config), -1);
    // "sftp" is missing from the subjects although the service is enabled: the port failure ends
    // the read before the service is asked.
    EXPECT_EQ(qelo::test::call_subjects("TORVServiceIsEnabled"), (std::vector<std::string>{"ftpd", "ftpd-ssl"}));
    EXPECT_EQ(calls("strdup"), 0);
}

TEST_F(SftpConfigTest, PortReadOffersSixteenBytes) {
    // 15 characters fit the buffer; a 16th is cut off by the platform.
    write_settings("sftpPort=000000000002222\n");
    ASSERT_EQ(QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &config), 0);
    EXPECT_EQ(config.iPort, 2222);
    QELOSFTPConfigFree(&config);
    write_settings("sftpPort=0000000000002222\n");
    ASSERT_EQ(QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &config), 0);
    // The 16-character value loses its last digit and is read as 000000000000222, hence 222. The
    // full value would have given 2222, as in the first half.
    EXPECT_EQ(config.iPort, 222);
}

TEST_F(SftpConfigTest, LongestAnonymousRootIsCopiedWhole) {
    // One slash and 490 letters make 491 characters, which with the terminator take 492 bytes.
    const std::string root = "/" + std::string(490, 'a');  // fills the FTP field to its last byte
    write_settings("ftpanonymousroot=" + root + "\n");
    ASSERT_EQ(QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &config), 0);
    ASSERT_NE(config.pszAnonymousRoot, nullptr);
    EXPECT_EQ(std::string(config.pszAnonymousRoot), root);
    // The record owns its copy, so it is released before the same record is read into again.
    QELOSFTPConfigFree(&config);
    // The three extra letters differ from the filler, so even one of them surviving the cut would
    // break the comparison.
    write_settings("ftpanonymousroot=" + root + "bcd\n");
    ASSERT_EQ(QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &config), 0);
    ASSERT_NE(config.pszAnonymousRoot, nullptr);
    EXPECT_EQ(std::string(config.pszAnonymousRoot), root) << "cut as the FTP settings hold it";
}

TEST_F(SftpConfigTest, AnonymousRootIsASeparateHeapCopyPerRead) {
    write_settings("ftpanonymousroot=/share/anon\n");
    QELOSFTPConfig other{};
    ASSERT_EQ(QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &config), 0);
    ASSERT_EQ(QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &other), 0);

    ASSERT_NE(config.pszAnonymousRoot, nullptr);
    ASSERT_NE(other.pszAnonymousRoot, nullptr);
    EXPECT_NE(config.pszAnonymousRoot, other.pszAnonymousRoot);
    EXPECT_STREQ(other.pszAnonymousRoot, "/share/anon");
    // Freeing one record must leave the other's string readable. With a shared pointer the next
    // line would read freed memory and TearDown would free it twice.
    QELOSFTPConfigFree(&other);
    EXPECT_STREQ(config.pszAnonymousRoot, "/share/anon");
}

// Without its copy the record would say "no anonymous root" while the FTP
// settings name one: the read fails and leaves the record cleared.
TEST_F(SftpConfigTest, FailedCopyOfTheAnonymousRootFailsTheRead) {
    // The flag, the port and the enabled service are all nonzero on purpose: a record left half
    // filled by the failed copy would then differ from the zeroed one.
    write_settings("ftpUserChroot=yes\nftpanonymousroot=/share/anon\nsftpPort=23\n");
    write_service("sftp", true);
    fail("strdup").when("/share/anon").returning(0);

    ASSERT_EQ(QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &config), -1);

    const QELOSFTPConfig cleared{};
    EXPECT_EQ(std::memcmp(&config, &cleared, sizeof config), 0);
    // The injected strdup failure is given no platform code, so the read itself has to record the
    // no-memory error under its own name.
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_NO_MEMORY);
    EXPECT_STREQ(TORVCErrorGetFile(), "sftp_config_get");
    ASSERT_EQ(qelo::test::logs().size(), 1u) << qelo::test::logs_text();
    EXPECT_THAT(qelo::test::logs()[0].text,
                ::testing::MatchesRegex("sftp_config_get:[0-9]+ Failed to copy the anonymous root\\."));
}

// The liveness check counts a read that could not copy the root as a read
// that failed: not alive, whatever the daemon does.
TEST_F(SftpConfigTest, FailedCopyOfTheAnonymousRootMeansNotAlive) {
    write_settings("ftpanonymousroot=/share/anon\n");
    write_service("sftp", true);
    // The daemon is made to look alive for every query, so the 0 below can only come from the
    // failed read.
    fail("TORVCIsProcAlive").always().returning(1);
    fail("strdup").when("/share/anon").returning(0);

    EXPECT_EQ(QELOSFTPIsAlive(), 0);
    EXPECT_TRUE(logged("Failed to get SFTP original config.")) << qelo::test::logs_text();
}

TEST_F(SftpConfigTest, FlagsWithoutTheReadBitLeaveTheRecordAsItWas) {
    write_settings("ftpanonymousroot=/share/anon\nsftpPort=23\n");
    // Bit 0 is clear in each value, and the last one has all the other bits set. The call with 3
    // further down shows that an extra bit beside the read bit does no harm.
    for (uint32_t flags : {0u, 2u, 0xFFFFFFFEu}) {
        QELOSFTPConfig untouched;
        // With a nonzero pattern, clearing the record shows up as well as filling it. It also
        // makes the root pointer garbage, so this record must not be passed to the free function.
        std::memset(&untouched, 0x5A, sizeof untouched);
        QELOSFTPConfig copy = untouched;

        EXPECT_EQ(QELOSFTPConfigGet(flags, &untouched), 0) << flags;
        EXPECT_EQ(std::memcmp(&untouched, &copy, sizeof copy), 0) << flags;
    }
    EXPECT_EQ(calls("TORVCFileGetKeyValue"), 0);

    ASSERT_EQ(QELOSFTPConfigGet(3, &config), 0);
    EXPECT_EQ(config.iPort, 23);
    EXPECT_STREQ(config.pszAnonymousRoot, "/share/anon");
}

TEST_F(SftpConfigTest, NullRecordIsRefusedWhateverTheFlags) {
    // With flags 0 a valid record gives success and no work, yet null still gives -1, so the
    // pointer is checked before the flags.
    for (uint32_t flags : {0u, 1u}) {
        qelo::test::clear_logs();
        EXPECT_EQ(QELOSFTPConfigGet(flags, nullptr), -1);
        EXPECT_TRUE(logged("sftp_config_get:")) << qelo::test::logs_text();
        EXPECT_TRUE(logged(" bad parameters")) << qelo::test::logs_text();
        ASSERT_EQ(qelo::test::logs().size(), 1u) << qelo::test::logs_text();
        EXPECT_THAT(qelo::test::logs()[0].text, ::testing::MatchesRegex("sftp_config_get:[0-9]+ bad parameters"));
    }
}

TEST_F(SftpConfigTest, FailedReadsLeaveTheRecordCleared) {
    struct Case {
        const char *key;
        const char *message;
    };
    // The first two keys fail inside the FTP settings read and share its message, whichever key it
    // was. The port is read by the SFTP side and has a message of its own.
    const Case cases[] = {
        {"ftpport", "Failed to get ftp config. [0x"},
        {"ftpUserChroot", "Failed to get ftp config. [0x"},
        {"sftpPort", "Failed to get sftpPort of qeloinfo.conf. [0x"},
    };

    write_settings("ftpUserChroot=yes\nftpanonymousroot=/share/anon\nsftpPort=23\n");
    write_service("sftp", true);
    for (const Case &c : cases) {
        qelo::test::clear_logs();
        // The fault of the previous key is dropped first, or it would end this read early and the
        // wrong message would be logged.
        qelo::test::clear_faults();
        fail("TORVCFileGetKeyValue").when(c.key).with_error(TORV_ERR_OPEN);
        // No free is needed for this record: a failed read leaves its root pointer null.
        QELOSFTPConfig read{};

        EXPECT_EQ(QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &read), -1) << c.key;

        const QELOSFTPConfig cleared{};
        EXPECT_EQ(std::memcmp(&read, &cleared, sizeof read), 0) << c.key;
        EXPECT_TRUE(logged(c.message)) << c.key << "\n" << qelo::test::logs_text();
        EXPECT_TRUE(logged("[0x0900 ")) << qelo::test::logs_text();
        ASSERT_EQ(qelo::test::logs().size(), 1u) << qelo::test::logs_text();
        // The failed read's error state: code, file and line as the fault left them.
        EXPECT_THAT(qelo::test::logs()[0].text,
                    ::testing::MatchesRegex("sftp_config_get:[0-9]+ Failed to get (ftp config|sftpPort of "
                                            "qeloinfo\\.conf)\\. \\[0x0900 injected:0\\]"));
    }
}

TEST_F(SftpConfigTest, FreeClearsTheRecordAndMayBeRepeated) {
    write_settings("ftpUserChroot=yes\nftpanonymousroot=/share/anon\n");
    ASSERT_EQ(QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &config), 0);

    QELOSFTPConfigFree(&config);
    const QELOSFTPConfig cleared{};
    EXPECT_EQ(std::memcmp(&config, &cleared, sizeof config), 0);
    // The second call is harmless because the first one set the root pointer to null. A null
    // record is accepted too.
    QELOSFTPConfigFree(&config);
    EXPECT_EQ(std::memcmp(&config, &cleared, sizeof config), 0);
    QELOSFTPConfigFree(nullptr);
}

}  // namespace
