// The FTP settings writer, the single option writers, and the round trip
// through the reader.
#include <cstring>
#include <string>
#include <vector>

#include "qelo_test.h"
#include "qeloftp.h"

namespace {

using qelo::test::call_subjects;
using qelo::test::calls;
using qelo::test::fail;

// Fifteen keys in the order the writer must store them. The order is part of what is tested: a
// write that fails leaves the keys before it changed and the later ones as they were, so a
// reordered writer would leave a different half-written file.
const std::vector<std::string> kSeries = {
    "ftpport",           "ftp_trans_ext_ip",   "ftpflowcontrol", "ftpmaxuploadrate", "ftpmaxdownloadrate",
    "ftpanonymouslogin", "ftpanonymouschroot", "ftpanonymousroot", "ftplowport",     "ftphighport",
    "ftpsupportutf8",    "ftpmaxconnperip",    "ftpxferlog",     "ftp_enable_fxp",   "ftpUserChroot",
};

// The stored value of each key in kSeries differs from what changed() sends, so a key that was not
// written shows up. userHomeEnable=yes lets the precondition pass, and ftptimeout=60 belongs to a
// single option that the record writer must leave alone.
const char kOldSettings[] =
    "# FTP\n"
    "ftpport=21\n"
    "ftp_trans_ext_ip=no\n"
    "ftpflowcontrol=no\n"
    "ftpmaxuploadrate=0\n"
    "ftpmaxdownloadrate=0\n"
    "ftpanonymouslogin=no\n"
    "ftpanonymouschroot=no\n"
    "ftpanonymousroot=/old\n"
    "ftplowport=0\n"
    "ftphighport=0\n"
    "ftpsupportutf8=no\n"
    "ftpmaxconnperip=0\n"
    "ftpxferlog=no\n"
    "ftp_enable_fxp=no\n"
    "ftpUserChroot=no\n"
    "userHomeEnable=yes\n"
    "ftptimeout=60\n";

// The calls of the writer's road: the precondition check, the settings
// lock and the key writes, in the order in which they were made.
std::vector<std::string> writer_trace() {
    std::vector<std::string> trace;
    // The opening parenthesis in the prefixes makes the whole function name match, so a longer
    // name that begins the same way is not taken in.
    for (const std::string &call : qelo::test::call_trace())
        if (call.starts_with("TORVCFileCheckKeyValue(") || call.starts_with("TORVCFileLock(") ||
            call.starts_with("TORVCFileUnlock(") || call.starts_with("TORVCINFOSetKeyValue("))
            trace.push_back(call);
    return trace;
}

// The writer's road for a series that stops after `last` (all of it when
// `last` is null): check, lock (0x806), the writes, release (0x800).
std::vector<std::string> expected_trace(const char *last = nullptr) {
    // The trace shows the lock argument in decimal: 0x806 is 2048 + 6 = 2054, and the 0x800 of the
    // release is 2048.
    std::vector<std::string> trace = {"TORVCFileCheckKeyValue(userHomeEnable)", "TORVCFileLock(2054)"};
    for (const std::string &key : kSeries) {
        // The key is added before the test for the last one, because a write that fails is still a
        // call that was made. For "ftpport" the trace is therefore four entries: check, lock, one
        // write, release.
        trace.push_back("TORVCINFOSetKeyValue(" + key + ")");
        if (last != nullptr && key == last)
            break;
    }
    trace.push_back("TORVCFileUnlock(2048)");
    return trace;
}

class FtpConfigSetTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        write_settings(kOldSettings);
    }

    // A record with every field set away from the stored values.
    static QELOFTPConf changed() {
        QELOFTPConf conf;
        // Clearing the whole record also zeroes padding and the bytes behind the text NULs. The
        // round trip test compares records with memcmp, so stray bytes there would make equal
        // records differ.
        std::memset(static_cast<void *>(&conf), 0, sizeof conf);
        std::strcpy(conf.szPort, "2121");
        std::strcpy(conf.szAnonymousRoot, "/share/Public");
        conf.blTransExtIP = 1;
        conf.blFlowControl = 1;
        conf.iMaxUploadRate = 100;
        // A negative rate has to reach the file with its sign, as "-200"; the writer does not
        // clamp it.
        conf.iMaxDownloadRate = -200;
        conf.blAnonymousLogin = 1;
        conf.blAnonymousChroot = 1;
        // Both ports lie above 1024, so the pair is stored as given. With either one at 1024 or
        // below, both would be stored as 0.
        conf.iLowPort = 55536;
        conf.iHighPort = 55663;
        conf.iServiceMask = 3;
        conf.blSupportUTF8 = 1;
        conf.iMaxConnPerIP = 8;
        conf.blXferLog = 1;
        conf.blEnableFXP = 1;
        conf.blUserChroot = 1;
        return conf;
    }

    // The settings lock is free: this process can take it at once.
    static bool lock_is_free() {
        // This makes a lock call, and on success an unlock call, of its own, so tests check their
        // lock counts before they use it.
        if (TORVCFileLock(0x806, 0) != 0)
            return false;
        TORVCFileUnlock(0x800);
        return true;
    }
};

TEST_F(FtpConfigSetTest, StoresEveryKeyInOrder) {
    QELOFTPConf conf = changed();
    EXPECT_EQ(QELOFTPConfSet(&conf), 0);
    // Comparing the whole list catches a missing key, an extra one and a swapped pair alike, which
    // the single value checks below could not.
    EXPECT_EQ(call_subjects("TORVCINFOSetKeyValue"), kSeries);
    EXPECT_EQ(setting("ftpport"), "2121");
    EXPECT_EQ(setting("ftp_trans_ext_ip"), "yes");
    EXPECT_EQ(setting("ftpflowcontrol"), "yes");
    EXPECT_EQ(setting("ftpmaxuploadrate"), "100");
    EXPECT_EQ(setting("ftpmaxdownloadrate"), "-200");
    EXPECT_EQ(setting("ftpanonymouslogin"), "yes");
    EXPECT_EQ(setting("ftpanonymouschroot"), "yes");
    EXPECT_EQ(setting("ftpanonymousroot"), "/share/Public");
    EXPECT_EQ(setting("ftplowport"), "55536");
    EXPECT_EQ(setting("ftphighport"), "55663");
    EXPECT_EQ(setting("ftpsupportutf8"), "yes");
    EXPECT_EQ(setting("ftpmaxconnperip"), "8");
    EXPECT_EQ(setting("ftpxferlog"), "yes");
    EXPECT_EQ(setting("ftp_enable_fxp"), "yes");
    EXPECT_EQ(setting("ftpUserChroot"), "yes");
    EXPECT_EQ(setting("ftptimeout"), "60") << "single options are not part of the record";
    EXPECT_EQ(calls("TORVServicecfgRunKeySet"), 0) << "the service mask is not written";
    EXPECT_EQ(calls("TORVCFileLock"), 1);
    EXPECT_EQ(calls("TORVCFileUnlock"), 1);
    EXPECT_TRUE(qelo::test::logs().empty()) << qelo::test::logs_text();
}

TEST_F(FtpConfigSetTest, WritesUnderTheLockAfterThePrecondition) {
    QELOFTPConf conf = changed();
    ASSERT_EQ(QELOFTPConfSet(&conf), 0);
    EXPECT_EQ(writer_trace(), expected_trace());

    // The fault is put on the first, the eleventh and the last key of the series. In each case the
    // writes must stop right there and the lock must still be released, after 1, 11 and 15 write
    // calls.
    for (const char *last : {"ftpport", "ftpsupportutf8", "ftpUserChroot"}) {
        // Without this the trace would still hold the calls of the run before, and the fault set
        // for the previous key could stay in force.
        qelo::test::clear_calls();
        qelo::test::clear_faults();
        fail("TORVCINFOSetKeyValue").when(last);
        // The record is built anew for each run because the writer takes it by a non-const pointer
        // and may change it, as it does with an empty port.
        conf = changed();
        EXPECT_EQ(QELOFTPConfSet(&conf), -1) << last;
        EXPECT_EQ(writer_trace(), expected_trace(last)) << last;
    }
}

TEST_F(FtpConfigSetTest, SwitchesAreYesForAnyNonzeroValue) {
    QELOFTPConf conf = changed();
    // 7 and -1 show that the writer tests for nonzero, not for 1 and not for a positive number.
    conf.blTransExtIP = 7;
    conf.blFlowControl = -1;
    conf.blXferLog = 0;
    conf.blEnableFXP = 0;
    EXPECT_EQ(QELOFTPConfSet(&conf), 0);
    EXPECT_EQ(setting("ftp_trans_ext_ip"), "yes");
    EXPECT_EQ(setting("ftpflowcontrol"), "yes");
    EXPECT_EQ(setting("ftpxferlog"), "no");
    EXPECT_EQ(setting("ftp_enable_fxp"), "no");
}

TEST_F(FtpConfigSetTest, UserChrootNeedsUserHomes) {
    // The key is missing, set to no, or spelled YES. The last one shows that the precondition
    // compares case-sensitively, so only a lower-case yes lets user chroot through.
    for (const char *home : {"", "userHomeEnable=no\n", "userHomeEnable=YES\n"}) {
        const std::string before = std::string("ftpport=21\n") + home;
        write_settings(before);
        qelo::test::clear_calls();
        QELOFTPConf conf = changed();
        EXPECT_EQ(QELOFTPConfSet(&conf), -1) << home;
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPERATION);
        EXPECT_STREQ(TORVCErrorGetFile(), "ftp_config_set");
        // Only a positive line is asked for, so the writer's source can move without breaking this
        // test.
        EXPECT_GT(TORVCErrorGetLine(), 0);
        // The trace ends with the check: a refused record never gets as far as the lock, and the
        // file stays as it was byte for byte.
        EXPECT_EQ(writer_trace(), std::vector<std::string>{"TORVCFileCheckKeyValue(userHomeEnable)"});
        EXPECT_EQ(settings(), before);
        EXPECT_EQ(calls("TORVCFileLock"), 0);
        EXPECT_EQ(calls("TORVCINFOSetKeyValue"), 0);
        EXPECT_TRUE(qelo::test::logs().empty()) << qelo::test::logs_text();
    }
}

TEST_F(FtpConfigSetTest, UserHomesAreNotConsultedWithoutUserChroot) {
    write_settings("userHomeEnable=no\n");
    QELOFTPConf conf = changed();
    // With user chroot off the writer skips the check altogether, so userHomeEnable=no does not
    // stop the other settings from being stored. The keys missing from this short file are added
    // by the write.
    conf.blUserChroot = 0;
    EXPECT_EQ(QELOFTPConfSet(&conf), 0);
    EXPECT_EQ(calls("TORVCFileCheckKeyValue"), 0);
    EXPECT_EQ(setting("ftpUserChroot"), "no");
}

TEST_F(FtpConfigSetTest, EmptyPortBecomes21InFileAndRecord) {
    QELOFTPConf conf = changed();
    conf.szPort[0] = '\0';
    std::strcpy(conf.szPort + 1, "99");  // bytes behind the NUL are not looked at
    EXPECT_EQ(QELOFTPConfSet(&conf), 0);
    EXPECT_EQ(setting("ftpport"), "21");
    // The default goes into the caller's record as well as into the file, so a caller that reuses
    // the record sees 21 and no longer an empty port.
    EXPECT_STREQ(conf.szPort, "21");
}

TEST_F(FtpConfigSetTest, EmptyAnonymousRootKeepsTheStoredOne) {
    QELOFTPConf conf = changed();
    conf.szAnonymousRoot[0] = '\0';
    EXPECT_EQ(QELOFTPConfSet(&conf), 0);
    EXPECT_EQ(setting("ftpanonymousroot"), "/old");
    std::vector<std::string> series = kSeries;
    // An empty root means "leave it", not "clear it": the key is dropped from the series, and the
    // other fourteen are still written in their usual order.
    std::erase(series, "ftpanonymousroot");
    EXPECT_EQ(call_subjects("TORVCINFOSetKeyValue"), series);
}

TEST_F(FtpConfigSetTest, PassivePortsAreJudgedTogether) {
    const struct {
        int32_t low, high;
        const char *stored_low, *stored_high;
    } cases[] = {
        {1025, 1025, "1025", "1025"},
        {1024, 60000, "0", "0"},
        {60000, 1024, "0", "0"},
        {55664, 0, "0", "0"},
        {-5, 2000, "0", "0"},
        {55664, 55536, "55664", "55536"},  // a low port above the high one is kept
        {70000, 2000, "70000", "2000"},
        {INT32_MAX, INT32_MAX, "2147483647", "2147483647"},
    };
    // Both ports must be above 1024, otherwise both are stored as 0. So 1025 with 1025 is kept,
    // while 1024 with 60000 loses its good high port too. There is no upper limit, as 70000 shows.
    for (const auto &c : cases) {
        QELOFTPConf conf = changed();
        conf.iLowPort = c.low;
        conf.iHighPort = c.high;
        EXPECT_EQ(QELOFTPConfSet(&conf), 0);
        EXPECT_EQ(setting("ftplowport"), c.stored_low) << c.low << " " << c.high;
        EXPECT_EQ(setting("ftphighport"), c.stored_high) << c.low << " " << c.high;
        EXPECT_EQ(conf.iLowPort, c.low) << "the record keeps its ports";
    }
}

TEST_F(FtpConfigSetTest, FullTextFieldsAreNotReadPastTheirEnd) {
    // The two text fields filled to their last byte, without a NUL: the
    // bytes behind each (the next field) must not join the stored text.
    QELOFTPConf conf = changed();
    // The fill covers the full size of the field, so no NUL is left and the writer has to stop at
    // the field's length.
    std::memset(conf.szPort, '8', sizeof conf.szPort);
    std::memset(conf.szAnonymousRoot, 'r', sizeof conf.szAnonymousRoot);
    // These are four 'A' bytes with no zero among them. A copy that ran on into this field would
    // not be stopped by it, and the letters would show in the stored text.
    conf.blTransExtIP = 0x41414141;
    EXPECT_EQ(QELOFTPConfSet(&conf), 0);
    EXPECT_EQ(setting("ftpport"), std::string(sizeof conf.szPort, '8'));
    EXPECT_EQ(setting("ftpanonymousroot"), std::string(sizeof conf.szAnonymousRoot, 'r'));
}

TEST_F(FtpConfigSetTest, LockNotTakenWritesNothing) {
    fail("TORVCFileLock").with_error(TORV_ERR_LOCK_TIMEOUT);
    QELOFTPConf conf = changed();
    // The port is emptied to show when the default is filled in: 21 may enter the record only once
    // the lock is held, so here the field has to stay empty.
    conf.szPort[0] = '\0';
    EXPECT_EQ(QELOFTPConfSet(&conf), -1);
    EXPECT_EQ(settings(), kOldSettings);
    EXPECT_EQ(calls("TORVCINFOSetKeyValue"), 0);
    EXPECT_EQ(calls("TORVCFileUnlock"), 0) << "a lock not taken is not released";
    EXPECT_EQ(writer_trace(),
              (std::vector<std::string>{"TORVCFileCheckKeyValue(userHomeEnable)", "TORVCFileLock(2054)"}));
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_LOCK_TIMEOUT) << "the lock call's error stands";
    EXPECT_STREQ(conf.szPort, "") << "the record is untouched";
}

TEST_F(FtpConfigSetTest, FailedWriteEndsTheSeriesAndReleasesTheLock) {
    // The fault hits the eleventh of fifteen keys, so there are written keys before it and
    // untouched ones after it. The writer does not roll the earlier ones back.
    fail("TORVCINFOSetKeyValue").when("ftpsupportutf8").with_error(TORV_ERR_WRITE);
    QELOFTPConf conf = changed();
    EXPECT_EQ(QELOFTPConfSet(&conf), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_WRITE);
    // Rows before the failed one hold the new texts, the later ones the old.
    EXPECT_EQ(setting("ftpport"), "2121");
    EXPECT_EQ(setting("ftpanonymousroot"), "/share/Public");
    EXPECT_EQ(setting("ftplowport"), "55536");
    EXPECT_EQ(setting("ftphighport"), "55663");
    EXPECT_EQ(setting("ftpsupportutf8"), "no");
    EXPECT_EQ(setting("ftpmaxconnperip"), "0");
    EXPECT_EQ(setting("ftpxferlog"), "no");
    EXPECT_EQ(setting("ftp_enable_fxp"), "no");
    EXPECT_EQ(setting("ftpUserChroot"), "no");
    EXPECT_EQ(call_subjects("TORVCINFOSetKeyValue").back(), "ftpsupportutf8");
    EXPECT_EQ(calls("TORVCFileUnlock"), 1);
    EXPECT_TRUE(lock_is_free());
    EXPECT_TRUE(qelo::test::logs().empty()) << qelo::test::logs_text();
}

TEST_F(FtpConfigSetTest, RefusedTextEndsTheSeries) {
    QELOFTPConf conf = changed();
    // Stored as it stands, the newline would begin a second settings line and turn ftpUserChroot
    // on. The write call refuses such a text, and the writer treats that like any other failed
    // write.
    std::strcpy(conf.szAnonymousRoot, "/x\nftpUserChroot=yes");
    // With the switch off in the record, and "no" in the old file, a "yes" under ftpUserChroot
    // could only have come out of the root text.
    conf.blUserChroot = 0;
    EXPECT_EQ(QELOFTPConfSet(&conf), -1);
    EXPECT_EQ(setting("ftpanonymousroot"), "/old");
    EXPECT_EQ(setting("ftplowport"), "0") << "no key after the refused one is written";
    EXPECT_EQ(setting("ftpUserChroot"), "no");
    EXPECT_EQ(settings().find("/x"), std::string::npos);
    EXPECT_TRUE(lock_is_free());
}

TEST_F(FtpConfigSetTest, RoundTripGivesTheRecordBack) {
    // The reader takes the service mask from the state of the services, not from the settings
    // file. With ftpd enabled it gives 1, which is why the expected record is set to 1 below
    // instead of the 3 from changed().
    write_service("ftpd", true);
    struct Case {
        const char *name;
        void (*change)(QELOFTPConf &);
    };
    const Case cases[] = {
        {"as is", [](QELOFTPConf &) {}},
        {"switches off", [](QELOFTPConf &c) {
             c.blTransExtIP = c.blFlowControl = c.blAnonymousLogin = c.blAnonymousChroot = 0;
             c.blSupportUTF8 = c.blXferLog = c.blEnableFXP = c.blUserChroot = 0;
         }},
        {"extreme numbers", [](QELOFTPConf &c) {
             c.iMaxUploadRate = INT32_MIN;
             c.iMaxDownloadRate = INT32_MAX;
             c.iMaxConnPerIP = -1;
         }},
        {"longest texts", [](QELOFTPConf &c) {
             // The last byte of both fields is still zero from changed(), so these are the longest
             // texts that end in a NUL.
             std::memset(c.szPort, '7', sizeof c.szPort - 1);
             std::memset(c.szAnonymousRoot, 'd', sizeof c.szAnonymousRoot - 1);
         }},
    };
    for (const Case &c : cases) {
        QELOFTPConf stored = changed();
        stored.iServiceMask = 1;  // what the services say
        c.change(stored);
        // The writer may alter the record it is given, so a copy is sent and the original stays
        // fit for comparison.
        QELOFTPConf sent = stored;
        ASSERT_EQ(QELOFTPConfSet(&sent), 0) << c.name;
        QELOFTPConf back;
        ASSERT_EQ(QELOFTPConfGet(&back), 0) << c.name;
        // The record read back starts uninitialised and is compared byte by byte. It matches only
        // if the reader sets the unused tail of the text fields too, not just the values.
        EXPECT_EQ(std::memcmp(&back, &stored, sizeof back), 0) << c.name;
    }
}

TEST_F(FtpConfigSetTest, RoundTripDifferences) {
    write_service("ftpd-ssl", true);
    QELOFTPConf sent = changed();
    // What does not survive the trip: 9 is stored as yes and comes back as 1, a low port of 1000
    // turns both ports into 0, an empty root comes back as the stored /old, and the mask of 0 is
    // ignored in favour of the 2 that ftpd-ssl gives.
    sent.blAnonymousLogin = 9;
    sent.iLowPort = 1000;
    sent.szAnonymousRoot[0] = '\0';
    sent.iServiceMask = 0;
    ASSERT_EQ(QELOFTPConfSet(&sent), 0);
    QELOFTPConf back;
    ASSERT_EQ(QELOFTPConfGet(&back), 0);
    EXPECT_EQ(back.blAnonymousLogin, 1);
    EXPECT_EQ(back.iLowPort, 0);
    EXPECT_EQ(back.iHighPort, 0);
    EXPECT_STREQ(back.szAnonymousRoot, "/old");
    EXPECT_EQ(back.iServiceMask, 2);
}

// ------------------------------------------------------------ single options

class FtpOptionSetTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        // The switch keys are absent from this file at the start, so a yes or no found under them
        // was put there by the writer under test.
        write_settings("ftptimeout=60\n");
    }
};

TEST_F(FtpOptionSetTest, TimeoutOutOfRangeIsRejected) {
    // The error is reset first, so that the 0 checked at the end proves that none of the rejected
    // calls recorded one.
    TORVCErrSetEx(0, "", 0);
    // 0 and 7201 are the nearest values outside the accepted range of 1 to 7200.
    for (int timeout : {0, -5, 7201, INT32_MIN, INT32_MAX}) {
        qelo::test::clear_logs();
        EXPECT_EQ(QELOFTPTimeOutSet(timeout), -1) << timeout;
        EXPECT_TRUE(qelo::test::logged("ftp_config_set:")) << qelo::test::logs_text();
        ASSERT_EQ(qelo::test::logs().size(), 1u) << qelo::test::logs_text();
        // MatchesRegex has to match the whole line, so text before or after the message fails the
        // test as well. The line number is left open as digits.
        EXPECT_THAT(qelo::test::logs()[0].text,
                    ::testing::MatchesRegex("ftp_config_set:[0-9]+ FTP timeout setting " + std::to_string(timeout) +
                                            " is out of range"));
        EXPECT_TRUE(qelo::test::logged("FTP timeout setting " + std::to_string(timeout) + " is out of range"))
            << qelo::test::logs_text();
        EXPECT_EQ(setting("ftptimeout"), "60");
    }
    EXPECT_EQ(calls("TORVCINFOSetKeyValue"), 0);
    EXPECT_EQ(TORVCErrGet(), 0) << "no platform error is recorded";
}

TEST_F(FtpOptionSetTest, TimeoutInRangeIsStored) {
    for (int timeout : {1, 300, 7200}) {
        EXPECT_EQ(QELOFTPTimeOutSet(timeout), 0);
        EXPECT_EQ(setting("ftptimeout"), std::to_string(timeout));
        EXPECT_EQ(QELOFTPTimeOutGet(), timeout);
    }
    // A failed write is reported only through the result: nothing is logged, and the last good
    // value of 7200 stays in the file.
    fail("TORVCINFOSetKeyValue").when("ftptimeout");
    EXPECT_EQ(QELOFTPTimeOutSet(100), -1);
    EXPECT_EQ(setting("ftptimeout"), "7200");
    EXPECT_TRUE(qelo::test::logs().empty()) << qelo::test::logs_text();
}

TEST_F(FtpOptionSetTest, SwitchWriters) {
    const struct {
        int (*writer)(int);
        const char *key;
        int result_of_minus_two;  // what a write returning -2 gives
    } writers[] = {
        {QELOFTPFIPSEnabledSet, "ftp_enable_fips", 0},
        {QELOFTPASCIIEnabledSet, "ftp_enable_ascii_mode", 0},
        {QELOFTPUmaskEnabledSet, "ftp_enable_umask", 0},
        {QELOFTPUseUTF8Set, "ftp_use_utf8", -1},
    };
    for (const auto &w : writers) {
        EXPECT_EQ(w.writer(2), 0) << w.key;
        EXPECT_EQ(setting(w.key), "yes") << w.key;
        EXPECT_EQ(w.writer(0), 0) << w.key;
        // The switch is left at no before the faults are set, so a failed attempt to store 1 that
        // still reached the file would show as yes.
        EXPECT_EQ(setting(w.key), "no") << w.key;
        fail("TORVCINFOSetKeyValue").when(w.key);
        EXPECT_EQ(w.writer(1), -1) << w.key;
        EXPECT_EQ(setting(w.key), "no") << w.key;
        fail("TORVCINFOSetKeyValue").when(w.key).returning(-2);
        // Three of the writers take only -1 as a failure, so a write returning -2 counts as
        // success for them. QELOFTPUseUTF8Set also fails on -2 and gives -1.
        EXPECT_EQ(w.writer(1), w.result_of_minus_two) << w.key;
    }
    EXPECT_EQ(calls("TORVCFileLock"), 0) << "single options take no lock";
    EXPECT_TRUE(qelo::test::logs().empty()) << qelo::test::logs_text();
    EXPECT_EQ(setting("ftptimeout"), "60");
}

TEST_F(FtpOptionSetTest, SwitchesReadBack) {
    EXPECT_EQ(QELOFTPFIPSEnabledSet(1), 0);
    EXPECT_EQ(QELOFTPFIPSEnabledGet(), 1);
    EXPECT_EQ(QELOFTPASCIIEnabledSet(1), 0);
    EXPECT_EQ(QELOFTPASCIIEnabledGet(), 1);
    // 3 is stored as yes, so it reads back as 1 and not as the number that was passed in.
    EXPECT_EQ(QELOFTPUmaskEnabledSet(3), 0);
    EXPECT_EQ(QELOFTPUmaskEnabledGet(), 1);
    EXPECT_EQ(QELOFTPUseUTF8Set(1), 0);
    EXPECT_EQ(QELOFTPUseUTF8Get(), 1);
    EXPECT_EQ(QELOFTPUseUTF8Set(0), 0);
    EXPECT_EQ(QELOFTPUseUTF8Get(), 0);
    EXPECT_EQ(setting("ftpsupportutf8"), "<absent>") << "a different key from the record's";
}

}  // namespace
