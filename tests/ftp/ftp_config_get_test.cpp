// The FTP settings reader and the single option readers.
#include <climits>
#include <cstring>
#include <string>
#include <syslog.h>
#include <vector>

#include "qelo_test.h"
#include "qeloftp.h"

namespace {

// No exception can leave the library through the FTP functions.
static_assert(noexcept(QELOFTPConfGet(nullptr)) && noexcept(QELOFTPConfSet(nullptr)) &&
              noexcept(QELOFTPTimeOutGet()) && noexcept(QELOFTPTimeOutSet(0)) && noexcept(QELOFTPFIPSEnabledGet()) &&
              noexcept(QELOFTPFIPSEnabledSet(0)) && noexcept(QELOFTPASCIIEnabledGet()) &&
              noexcept(QELOFTPASCIIEnabledSet(0)) && noexcept(QELOFTPUmaskEnabledGet()) &&
              noexcept(QELOFTPUmaskEnabledSet(0)) && noexcept(QELOFTPUseUTF8Get()) && noexcept(QELOFTPUseUTF8Set(0)) &&
              noexcept(QELOFTPDefaultPassivePortGet(nullptr)) && noexcept(QELOFTPShareEnum(nullptr, 0)));

using qelo::test::call_subjects;
using qelo::test::fail;
using qelo::test::logged;

// Gives each test a root of its own and a record prefilled with 0xAB bytes. Tests that expect
// success go through read(); those that expect failure call QELOFTPConfGet on garbage()
// themselves, since read() would report the -1. Most tests write settings lines and compare
// fields; others use the platform's call trace to check order, or fail() to make one named
// platform call go wrong.
class FtpConfigGetTest : public qelo::test::RootTest {
protected:
    // A record filled with a pattern, so that a field the reader forgets to
    // set shows up.
    static QELOFTPConf garbage() {
        QELOFTPConf conf;
        std::memset(static_cast<void *>(&conf), 0xAB, sizeof conf);
        return conf;
    }
    QELOFTPConf read() {
        QELOFTPConf conf = garbage();
        EXPECT_EQ(QELOFTPConfGet(&conf), 0);
        return conf;
    }
};

TEST_F(FtpConfigGetTest, WithoutFtpKeysGivesDefaults) {
    // The commented line must not count as a port: the result is the default 21, not 99.
    write_settings("hostname=nas\n# ftpport=99\n");
    QELOFTPConf conf = read();
    EXPECT_STREQ(conf.szPort, "21");
    EXPECT_STREQ(conf.szAnonymousRoot, "");
    QELOFTPConf expected;
    std::memset(static_cast<void *>(&expected), 0, sizeof expected);
    std::strcpy(expected.szPort, "21");
    // Comparing raw bytes covers padding too, so the reader has to clear the whole record and not
    // just assign its fields.
    EXPECT_EQ(std::memcmp(&conf, &expected, sizeof conf), 0) << "every other field is zero";
}

TEST_F(FtpConfigGetTest, ReadsEveryFieldFromItsKey) {
    write_settings(
        "ftpport=2121\n"
        "ftpanonymousroot=/share/Public\n"
        "ftp_trans_ext_ip=yes\n"
        "ftpflowcontrol=Yes\n"
        "ftpmaxuploadrate=100\n"
        "ftpmaxdownloadrate=-5\n"
        "ftpanonymouslogin=YES\n"
        "ftpanonymouschroot=yes\n"
        "ftplowport=55536\n"
        "ftphighport=56000\n"
        "ftpsupportutf8=yes\n"
        "ftpmaxconnperip=10\n"
        "ftpxferlog=yes\n"
        "ftp_enable_fxp=yes\n"
        "ftpUserChroot=yes\n");
    // The mask comes from these two service files and not from a settings key: ftpd adds 1 and
    // ftpd-ssl adds 2, hence 3 below.
    write_service("ftpd", true);
    write_service("ftpd-ssl", true);
    QELOFTPConf conf = read();
    EXPECT_STREQ(conf.szPort, "2121");
    EXPECT_STREQ(conf.szAnonymousRoot, "/share/Public");
    EXPECT_EQ(conf.blTransExtIP, 1);
    EXPECT_EQ(conf.blFlowControl, 1);
    EXPECT_EQ(conf.iMaxUploadRate, 100);
    EXPECT_EQ(conf.iMaxDownloadRate, -5);
    EXPECT_EQ(conf.blAnonymousLogin, 1);
    EXPECT_EQ(conf.blAnonymousChroot, 1);
    EXPECT_EQ(conf.iLowPort, 55536);
    EXPECT_EQ(conf.iHighPort, 56000);
    EXPECT_EQ(conf.iServiceMask, 3);
    EXPECT_EQ(conf.blSupportUTF8, 1);
    EXPECT_EQ(conf.iMaxConnPerIP, 10);
    EXPECT_EQ(conf.blXferLog, 1);
    EXPECT_EQ(conf.blEnableFXP, 1);
    EXPECT_EQ(conf.blUserChroot, 1);
}

TEST_F(FtpConfigGetTest, ReadsTheKeysInItsOrder) {
    // With an empty file every key is missing, and the reader must still ask for each of them.
    write_settings("");
    read();
    std::vector<std::string> expected = {"ftpport",          "ftp_trans_ext_ip",   "ftpflowcontrol",
                                         "ftpmaxuploadrate", "ftpmaxdownloadrate", "ftpanonymouslogin",
                                         "ftpanonymouschroot", "ftpanonymousroot", "ftplowport",
                                         "ftphighport",      "ftpmaxconnperip",    "ftpxferlog",
                                         "ftpUserChroot"};
    // Thirteen keys are fetched as text and converted by the reader; the two in the next check are
    // left to the platform's yes test.
    EXPECT_EQ(call_subjects("TORVCFileGetKeyValue"), expected);
    EXPECT_EQ(call_subjects("TORVCFileCheckKeyValue"), (std::vector<std::string>{"ftpsupportutf8", "ftp_enable_fxp"}));
    EXPECT_EQ(call_subjects("TORVServiceIsEnabled"), (std::vector<std::string>{"ftpd", "ftpd-ssl"}));

    // The two service queries come first, and the two check calls sit
    // between the reads where their fields lie.
    std::vector<std::string> platform_calls;
    // The lists above show the order within one function only. Filtering the full trace to these
    // three functions shows how their calls interleave, whatever other platform calls happen in
    // between.
    for (const std::string &call : qelo::test::call_trace())
        if (call.starts_with("TORVServiceIsEnabled(") || call.starts_with("TORVCFileGetKeyValue(") ||
            call.starts_with("TORVCFileCheckKeyValue("))
            platform_calls.push_back(call);
    const std::vector<std::string> trace = {
        "TORVServiceIsEnabled(ftpd)",
        "TORVServiceIsEnabled(ftpd-ssl)",
        "TORVCFileGetKeyValue(ftpport)",
        "TORVCFileGetKeyValue(ftp_trans_ext_ip)",
        "TORVCFileGetKeyValue(ftpflowcontrol)",
        "TORVCFileGetKeyValue(ftpmaxuploadrate)",
        "TORVCFileGetKeyValue(ftpmaxdownloadrate)",
        "TORVCFileGetKeyValue(ftpanonymouslogin)",
        "TORVCFileGetKeyValue(ftpanonymouschroot)",
        "TORVCFileGetKeyValue(ftpanonymousroot)",
        "TORVCFileGetKeyValue(ftplowport)",
        "TORVCFileGetKeyValue(ftphighport)",
        "TORVCFileCheckKeyValue(ftpsupportutf8)",
        "TORVCFileGetKeyValue(ftpmaxconnperip)",
        "TORVCFileGetKeyValue(ftpxferlog)",
        "TORVCFileCheckKeyValue(ftp_enable_fxp)",
        "TORVCFileGetKeyValue(ftpUserChroot)",
    };
    EXPECT_EQ(platform_calls, trace);
}

// The platform cuts a value to the size it is offered less one byte, so a
// value one byte longer than what fits shows the size each read offers:
// 8 bytes for the port, 492 for the anonymous root, 256 for the rest.
TEST_F(FtpConfigGetTest, OffersEachReadItsBufferSize) {
    // Leading zeros lengthen a text without changing its number. 253 zeros and "12" make 255
    // bytes, which fit a 256-byte buffer with its terminator and give 12. One more zero makes 256,
    // the final '2' is cut off and the number becomes 1. In the same way "65" turns into 6 and
    // "42" into 4.
    const std::string zeros_253(253, '0');
    const struct {
        std::string line;
        int32_t QELOFTPConf::*field;
        int32_t expected;
    } cases[] = {
        {"ftpmaxuploadrate=" + zeros_253 + "12", &QELOFTPConf::iMaxUploadRate, 12},       // 255 bytes fit
        {"ftpmaxuploadrate=0" + zeros_253 + "12", &QELOFTPConf::iMaxUploadRate, 1},       // 256 bytes do not
        {"ftphighport=0" + zeros_253 + "65", &QELOFTPConf::iHighPort, 6},
        {"ftpmaxconnperip=0" + zeros_253 + "42", &QELOFTPConf::iMaxConnPerIP, 4},
    };
    for (const auto &c : cases) {
        write_settings(c.line + "\n");
        EXPECT_EQ(read().*c.field, c.expected) << c.line.size();
    }
    // Both values are the longest that fit: 7 characters and a terminator fill the port's 8 bytes,
    // and 1 + 490 characters and a terminator fill 492. If either read offered a byte less, its
    // last character would be missing.
    write_settings("ftpport=1234567\nftpanonymousroot=/" + std::string(490, 'r') + "\n");
    QELOFTPConf conf = read();
    EXPECT_STREQ(conf.szPort, "1234567");
    EXPECT_EQ(std::string(conf.szAnonymousRoot), "/" + std::string(490, 'r'));
}

// How one stored text turns into a field.
struct Conversion {
    const char *line;
    // A pointer to member, so that one loop can check a different field in each row.
    int32_t QELOFTPConf::*field;
    int32_t expected;
};

// Switches the reader converts itself accept "yes" in any letter case but only as the whole text:
// "1", "true" and "yes " with a trailing blank are all off. Numbers allow leading blanks and a
// sign and stop at the first other character, so "300k" is 300 and "abc" is 0. Beyond 32 bits they
// stick at the nearest limit: 2147483648 becomes 2147483647 instead of wrapping to a negative
// number.
TEST_F(FtpConfigGetTest, ConvertsStoredTexts) {
    const Conversion cases[] = {
        {"ftpanonymouslogin=YES", &QELOFTPConf::blAnonymousLogin, 1},
        {"ftpanonymouslogin=yEs", &QELOFTPConf::blAnonymousLogin, 1},
        {"ftpanonymouslogin=1", &QELOFTPConf::blAnonymousLogin, 0},
        {"ftpanonymouslogin=true", &QELOFTPConf::blAnonymousLogin, 0},
        {"ftpanonymouslogin=", &QELOFTPConf::blAnonymousLogin, 0},
        {"ftpanonymouslogin=yes ", &QELOFTPConf::blAnonymousLogin, 0},
        {"ftpxferlog=Yes", &QELOFTPConf::blXferLog, 1},
        {"ftpmaxuploadrate=abc", &QELOFTPConf::iMaxUploadRate, 0},
        {"ftpmaxuploadrate=300k", &QELOFTPConf::iMaxUploadRate, 300},
        {"ftpmaxuploadrate= +42", &QELOFTPConf::iMaxUploadRate, 42},
        {"ftpmaxuploadrate=99999999999", &QELOFTPConf::iMaxUploadRate, INT32_MAX},
        {"ftpmaxuploadrate=2147483647", &QELOFTPConf::iMaxUploadRate, INT32_MAX},
        {"ftpmaxuploadrate=2147483648", &QELOFTPConf::iMaxUploadRate, INT32_MAX},
        {"ftpmaxdownloadrate=-2147483648", &QELOFTPConf::iMaxDownloadRate, INT32_MIN},
        {"ftpmaxdownloadrate=-2147483649", &QELOFTPConf::iMaxDownloadRate, INT32_MIN},
        {"ftpmaxdownloadrate=-99999999999", &QELOFTPConf::iMaxDownloadRate, INT32_MIN},
        {"ftplowport=1024", &QELOFTPConf::iLowPort, 1024},
        {"ftpmaxconnperip=-3", &QELOFTPConf::iMaxConnPerIP, -3},
        // The check call compares byte for byte in this platform.
        {"ftpsupportutf8=yes", &QELOFTPConf::blSupportUTF8, 1},
        {"ftpsupportutf8=YES", &QELOFTPConf::blSupportUTF8, 0},
        {"ftp_enable_fxp=yes", &QELOFTPConf::blEnableFXP, 1},
    };
    for (const Conversion &c : cases) {
        write_settings(std::string(c.line) + "\n");
        QELOFTPConf conf = read();
        EXPECT_EQ(conf.*c.field, c.expected) << c.line;
    }
}

TEST_F(FtpConfigGetTest, CheckCallCountsAnyNonzeroAnswer) {
    write_settings("");
    // The platform is made to answer 7, and the field must still hold 1. The single option readers
    // further down behave differently and hand the answer on as it is.
    fail("TORVCFileCheckKeyValue").when("ftp_enable_fxp").returning(7);
    EXPECT_EQ(read().blEnableFXP, 1);
}

// The port is kept as text and is not checked to be a number: "abc" and "0" come through
// unchanged. Only an empty value is replaced by the default "21".
TEST_F(FtpConfigGetTest, PortText) {
    const struct {
        const char *stored;
        const char *expected;
    } cases[] = {
        {"ftpport=\n", "21"},
        {"ftpport=abc\n", "abc"},
        {"ftpport=0\n", "0"},
        {"ftpport=123456789\n", "1234567"},  // cut to the field by the platform
    };
    for (const auto &c : cases) {
        write_settings(c.stored);
        EXPECT_STREQ(read().szPort, c.expected) << c.stored;
    }
}

TEST_F(FtpConfigGetTest, LongAnonymousRootIsCutToItsField) {
    write_settings("ftpanonymousroot=/" + std::string(600, 'r') + "\n");
    QELOFTPConf conf = read();
    // 601 characters are stored and 491 are kept, which leaves the last byte of the field for the
    // terminator.
    EXPECT_EQ(std::strlen(conf.szAnonymousRoot), sizeof conf.szAnonymousRoot - 1);
}

TEST_F(FtpConfigGetTest, ServiceMaskFromTheTwoServices) {
    const struct {
        bool ftpd, ftpd_ssl;
        int32_t mask;
    } cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 2}, {true, true, 3}};
    // Empty settings are enough here, but the file has to exist, as the reader fails without one.
    write_settings("");
    for (const auto &c : cases) {
        write_service("ftpd", c.ftpd);
        write_service("ftpd-ssl", c.ftpd_ssl);
        EXPECT_EQ(read().iServiceMask, c.mask) << c.ftpd << c.ftpd_ssl;
    }
}

TEST_F(FtpConfigGetTest, FailureAtTransferLogKeepsEarlierFields) {
    write_settings(
        "ftpport=2121\nftpmaxuploadrate=5\nftpanonymousroot=/a\nftphighport=60000\n"
        "ftpsupportutf8=yes\nftpmaxconnperip=9\nftpxferlog=yes\nftp_enable_fxp=yes\nftpUserChroot=yes\n");
    write_service("ftpd", true);
    // Fails the read of this one key, which is late in the reader's order; all the other calls
    // work normally. The fields read before it must keep their values and those after it must stay
    // zero.
    fail("TORVCFileGetKeyValue").when("ftpxferlog");
    QELOFTPConf conf = garbage();
    EXPECT_EQ(QELOFTPConfGet(&conf), -1);
    EXPECT_STREQ(conf.szPort, "2121");
    EXPECT_EQ(conf.iMaxUploadRate, 5);
    EXPECT_STREQ(conf.szAnonymousRoot, "/a");
    EXPECT_EQ(conf.iHighPort, 60000);
    EXPECT_EQ(conf.iServiceMask, 1);
    EXPECT_EQ(conf.blSupportUTF8, 1);
    EXPECT_EQ(conf.iMaxConnPerIP, 9);
    // The record came in filled with 0xAB, so a zero here shows that it was cleared before the
    // first read, not merely left alone.
    EXPECT_EQ(conf.blXferLog, 0);
    EXPECT_EQ(conf.blEnableFXP, 0);
    EXPECT_EQ(conf.blUserChroot, 0);
    // The single call is the one for ftpsupportutf8.
    EXPECT_EQ(qelo::test::calls("TORVCFileCheckKeyValue"), 1) << "the FXP check comes after the failed read";
    EXPECT_TRUE(qelo::test::logs().empty()) << qelo::test::logs_text();
}

// The service queries run before the port is read, as the order test shows, and ftpd is enabled
// here. The mask must still be zero, so the reader may put it into the record only once the port
// read has succeeded. The same holds for the "21" default.
TEST_F(FtpConfigGetTest, FailureAtPortLeavesAllZero) {
    write_settings("ftpport=2121\nftpxferlog=yes\n");
    write_service("ftpd", true);
    fail("TORVCFileGetKeyValue").when("ftpport").with_error(TORV_ERR_OPEN);
    QELOFTPConf conf = garbage();
    EXPECT_EQ(QELOFTPConfGet(&conf), -1);
    QELOFTPConf zero;
    std::memset(static_cast<void *>(&zero), 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&conf, &zero, sizeof conf), 0) << "no \"21\" default and no service mask";
    // The reader must not replace or clear the error code that the failed platform call has set.
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN) << "the platform's error stands";
}

TEST_F(FtpConfigGetTest, MissingSettingsFileFails) {
    QELOFTPConf conf = garbage();
    EXPECT_EQ(QELOFTPConfGet(&conf), -1);
    // An unreadable file is a failure and not a set of defaults: the port is empty here, while a
    // readable file without the key gives "21".
    EXPECT_STREQ(conf.szPort, "");
}

// ------------------------------------------------------------ timeout

class FtpTimeoutGetTest : public FtpConfigGetTest {};

TEST_F(FtpTimeoutGetTest, StoredValues) {
    // Values from 1 to 7200 are taken as they are, and anything else becomes 300. A missing key
    // gives 300 without a log entry, but a value that is present and out of range is logged with
    // the number it was read as: 0 for "never" and 2147483647 for a text too big for 32 bits. In
    // the last row the cut drops the final 0, so 120 turns into 12, which is in range and not
    // logged.
    const struct {
        const char *settings;
        int expected;
        const char *logged;  // null: nothing logged
    } cases[] = {
        {"", 300, nullptr},
        {"ftptimeout=1\n", 1, nullptr},
        {"ftptimeout=7200\n", 7200, nullptr},
        {"ftptimeout=120s\n", 120, nullptr},
        {"ftptimeout=7201\n", 300, "FTP timeout setting 7201 is out of range, set it to default value to run ftpd."},
        {"ftptimeout=0\n", 300, "FTP timeout setting 0 is out of range, set it"},
        {"ftptimeout=never\n", 300, "FTP timeout setting 0 is out of range"},
        {"ftptimeout=-1\n", 300, "FTP timeout setting -1 is out of range"},
        {"ftptimeout=99999999999\n", 300, "FTP timeout setting 2147483647 is out of range"},
        // An empty value is still a delivered one: its number is 0.
        {"ftptimeout=\n", 300, "FTP timeout setting 0 is out of range"},
        // The read offers 16 bytes: 15 characters fit, the 16th is cut.
        {"ftptimeout=000000000000120\n", 120, nullptr},
        {"ftptimeout=0000000000000120\n", 12, nullptr},
    };
    for (const auto &c : cases) {
        write_settings(c.settings);
        // Entries pile up from case to case otherwise, and the checks below count them.
        qelo::test::clear_logs();
        EXPECT_EQ(QELOFTPTimeOutGet(), c.expected) << c.settings;
        if (c.logged == nullptr) {
            EXPECT_TRUE(qelo::test::logs().empty()) << c.settings << qelo::test::logs_text();
        } else {
            // Fatal, because the lines after it index the first entry.
            ASSERT_EQ(qelo::test::logs().size(), 1u) << c.settings;
            EXPECT_EQ(qelo::test::logs()[0].priority, LOG_ERR);
            EXPECT_TRUE(logged(c.logged)) << qelo::test::logs_text();
            // The table holds only parts of the message. This pattern must match all of it,
            // including the source name and line number in front, and leaves the line number open.
            EXPECT_THAT(qelo::test::logs()[0].text,
                        ::testing::MatchesRegex("ftp_config_get:[0-9]+ FTP timeout setting -?[0-9]+ is out of range, "
                                                "set it to default value to run ftpd\\."));
        }
    }
}

TEST_F(FtpTimeoutGetTest, FailedReadGivesDefaultSilently) {
    // The stored 60 is valid and differs from the default, so a result of 300 can only come from
    // the failed read.
    write_settings("ftptimeout=60\n");
    fail("TORVCFileGetKeyValue").when("ftptimeout");
    EXPECT_EQ(QELOFTPTimeOutGet(), 300);
    EXPECT_TRUE(qelo::test::logs().empty());
}

// ------------------------------------------------------------ switches

TEST_F(FtpConfigGetTest, FipsReaderMakesItsOwnYesTest) {
    // This reader fetches the text and compares it without regard to case, so "YES" is on, unlike
    // with the three readers in the next test. An empty value or a missing key is off.
    const struct {
        const char *settings;
        int expected;
    } cases[] = {
        {"ftp_enable_fips=YES\n", 1}, {"ftp_enable_fips=yes\n", 1}, {"ftp_enable_fips=no\n", 0},
        {"ftp_enable_fips=\n", 0},    {"other=yes\n", 0},
    };
    for (const auto &c : cases) {
        write_settings(c.settings);
        EXPECT_EQ(QELOFTPFIPSEnabledGet(), c.expected) << c.settings;
    }
    // A failed read gives -1, which a caller can tell from 0 for a switch that is off.
    fail("TORVCFileGetKeyValue").when("ftp_enable_fips");
    EXPECT_EQ(QELOFTPFIPSEnabledGet(), -1);
}

// These readers return the platform's answer as it is. Its comparison is byte for byte, so "YES"
// is off here, and a made-up answer of 5 comes back as 5 and not as 1.
TEST_F(FtpConfigGetTest, OtherSwitchReadersPassTheCheckCallOn) {
    const struct {
        int (*reader)();
        const char *key;
    } readers[] = {
        {QELOFTPASCIIEnabledGet, "ftp_enable_ascii_mode"},
        {QELOFTPUmaskEnabledGet, "ftp_enable_umask"},
        {QELOFTPUseUTF8Get, "ftp_use_utf8"},
    };
    for (const auto &r : readers) {
        const std::string key = r.key;
        write_settings(key + "=yes\n");
        EXPECT_EQ(r.reader(), 1) << key;
        write_settings(key + "=no\n");
        EXPECT_EQ(r.reader(), 0) << key;
        write_settings(key + "=YES\n");
        EXPECT_EQ(r.reader(), 0) << key;
        // Set up last in each round, because it overrides the answer for this key and would hide
        // what the stored texts give. It is tied to the key, so the next reader starts unaffected.
        fail("TORVCFileCheckKeyValue").when(key).returning(5);
        EXPECT_EQ(r.reader(), 5) << key << ": the answer is passed on unchanged";
        // The newest recorded call must carry this reader's own key, which catches two readers
        // with their keys swapped.
        EXPECT_EQ(call_subjects("TORVCFileCheckKeyValue").back(), key);
    }
}

}  // namespace
