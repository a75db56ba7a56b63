// Storing the TFTP settings: the three settings keys, the service's run key
// and the generated TFTP server file, and what each failure leaves behind.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "qelo_test.h"
#include "qeloftp.h"
#include "tftp_log.h"

namespace {

using qelo::test::calls;
using qelo::test::fail;
using qelo::test::logs_text;
using tftp_test::logged_only;
using tftp_test::StandingError;

// Stores records with QELOTFTPConfSet in a prepared root and checks the settings keys, the
// service's run key, the server file, the log and the platform error afterwards. The call takes a
// lock, sets pxebootloader, the run key, tftpxferlog and pxeenable in that order, replaces the
// server file last and then unlocks. There is no rollback, so the failure tests expect the steps
// before the failed one to stay stored and the server file to keep its old content. Tests that
// loop over cases clear faults, calls or logs between rounds where their checks depend on them.
constexpr char kUnit[] = "tftp_config_set";
constexpr char kServerFile[] = "etc/opentftp.ini";

// Fills a text field the way a caller should leave it: zero behind the text and a NUL at the end,
// since at most N - 1 characters are copied. Longer text is cut without notice.
template <std::size_t N>
void put(char (&field)[N], const char *text) {
    std::memset(field, 0, N);
    std::strncpy(field, text, N - 1);
}

// Turns the switches on and restricts the clients, so that the range line and the Y and yes values
// appear. Tests start from this record and change the fields they are about.
QELOTFTPConf sample_conf() {
    QELOTFTPConf conf;
    std::memset(&conf, 0, sizeof conf);
    conf.blEnabled = 1;
    conf.blPXEEnable = 1;
    conf.blWritePermission = 1;
    conf.blAllowAllClients = 0;
    put(conf.szTFTPRoot, "/share/tftp");
    put(conf.szPXEBootLoader, "pxelinux.0");
    put(conf.szClientRangeStart, "192.168.1.10");
    put(conf.szClientRangeEnd, "192.168.1.99");
    conf.blXferLog = 1;
    conf.iTimeout = 9;
    return conf;
}

// The server file that `sample_conf` gives, with its variable lines.
std::string server_file(const std::string &root_line, const std::string &range_line, const char *write,
                        const char *log, const std::string &timeout) {
    // The range line brings its own newline, unlike the root line. An empty argument therefore
    // leaves the section with just the blank line that ends it, and not with two. The overwrite
    // line follows the write switch.
    return "[LISTEN-ON]\n\n[HOME]\n" + root_line + "\n\n[LOGGING]\nAll\n\n[ALLOWED-CLIENTS]\n" + range_line +
           "\n[TFTP-OPTIONS]\nusername=root\nread=Y\noverwrite=" + write + "\nwrite=" + write +
           "\nqelolog=" + log + "\ntimeout=" + timeout + "\n\n";
}

class TftpConfigSetTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        // A key that the call does not own; the tests that compare the whole settings file show
        // that it survives.
        write_settings("hostname=nas\n");
    }

    std::string service_file() const { return read_file("usr/qelo/etc/services/tftp.conf"); }
};

TEST_F(TftpConfigSetTest, WritesTheNineteenLineFileAndTheSettings) {
    QELOTFTPConf conf = sample_conf();

    ASSERT_EQ(QELOTFTPConfSet(&conf), 0) << logs_text();

    // Spelled out instead of built with server_file, so that the layout is fixed by one text that
    // does not depend on the helper.
    EXPECT_EQ(read_file(kServerFile),
              "[LISTEN-ON]\n"
              "\n"
              "[HOME]\n"
              "qelo_tftproot=/share/tftp\n"
              "\n"
              "[LOGGING]\n"
              "All\n"
              "\n"
              "[ALLOWED-CLIENTS]\n"
              "qelo_allowclientrange=192.168.1.10-192.168.1.99\n"
              "\n"
              "[TFTP-OPTIONS]\n"
              "username=root\n"
              "read=Y\n"
              "overwrite=Y\n"
              "write=Y\n"
              "qelolog=Y\n"
              "timeout=9\n"
              "\n");
    EXPECT_EQ(settings(), "hostname=nas\npxebootloader=pxelinux.0\ntftpxferlog=yes\npxeenable=yes\n");
    EXPECT_NE(service_file().find("enabled=yes"), std::string::npos);
    // The mode of a file that did not exist before; an existing file keeps its own mode, which a
    // later test checks.
    EXPECT_EQ(mode_of(kServerFile), 0644u);
    EXPECT_TRUE(qelo::test::logs().empty()) << logs_text();
}

TEST_F(TftpConfigSetTest, SwitchesAndNumbersSelectTheirLines) {
    struct Case {
        int32_t flag;          // write permission, transfer log, enable, PXE
        int32_t allow_all;
        int32_t timeout;
        const char *root;
        const char *start;
        const char *end;
        std::string expected;
        const char *switch_text;
        const char *run_key;
    };
    const Case cases[] = {
        {0, 1, 3, "/share/tftp", "a", "b", server_file("qelo_tftproot=/share/tftp", "", "N", "N", "3"), "no",
         "enabled=no"},
        {7, 5, -1, "", "1.1.1.1", "2.2.2.2", server_file("qelo_tftproot=", "", "Y", "Y", "-1"), "yes",
         "enabled=yes"},
        {-1, 0, 0, "/x", "", "", server_file("qelo_tftproot=/x", "qelo_allowclientrange=-\n", "Y", "Y", "0"),
         "yes", "enabled=yes"},
        {0, 0, 2147483647, "/x", "10.0.0.1", "",
         server_file("qelo_tftproot=/x", "qelo_allowclientrange=10.0.0.1-\n", "N", "N", "2147483647"), "no",
         "enabled=no"},
    };
    for (const Case &c : cases) {
        QELOTFTPConf conf = sample_conf();
        // One value drives all four switches, so a row needs one expected word for the two
        // settings keys and one for the run key.
        conf.blWritePermission = conf.blXferLog = conf.blEnabled = conf.blPXEEnable = c.flag;
        conf.blAllowAllClients = c.allow_all;
        conf.iTimeout = c.timeout;
        put(conf.szTFTPRoot, c.root);
        put(conf.szClientRangeStart, c.start);
        put(conf.szClientRangeEnd, c.end);

        ASSERT_EQ(QELOTFTPConfSet(&conf), 0) << logs_text();

        EXPECT_EQ(read_file(kServerFile), c.expected) << c.flag << " " << c.timeout;
        EXPECT_EQ(setting("tftpxferlog"), c.switch_text);
        EXPECT_EQ(setting("pxeenable"), c.switch_text);
        EXPECT_NE(service_file().find(c.run_key), std::string::npos) << service_file();
    }
}

// The second call finds the file of the first and has to replace it, not add to it.
TEST_F(TftpConfigSetTest, TheSameRecordGivesTheSameBytes) {
    QELOTFTPConf conf = sample_conf();
    ASSERT_EQ(QELOTFTPConfSet(&conf), 0);
    std::string first = read_file(kServerFile);
    ASSERT_EQ(QELOTFTPConfSet(&conf), 0);
    EXPECT_EQ(read_file(kServerFile), first);
}

TEST_F(TftpConfigSetTest, StepsRunInOrderUnderTheLock) {
    QELOTFTPConf conf = sample_conf();
    ASSERT_EQ(QELOTFTPConfSet(&conf), 0);

    std::vector<std::string> trace;
    // Keeps the steps whose order matters. Of the renames only the one for the server file counts,
    // and the argument is kept for the settings calls alone, because their three keys could not be
    // told apart by function name.
    for (const std::string &call : qelo::test::call_trace()) {
        if (call.starts_with("TORVCFileLock") || call.starts_with("TORVCFileUnlock") ||
            call.starts_with("TORVCINFOSetKeyValue") || call.starts_with("TORVServicecfgRunKeySet") ||
            (call.starts_with("rename") && call.find("opentftp") != std::string::npos))
            trace.push_back(call.substr(0, call.find('(')) +
                            (call.starts_with("TORVCINFO") ? call.substr(call.find('(')) : ""));
    }
    // The rename comes after the last settings key, so a failed key never leaves a new server file
    // behind, and it comes before the unlock, so the file is replaced while the lock is held.
    const std::vector<std::string> expected = {
        "TORVCFileLock",
        "TORVCINFOSetKeyValue(pxebootloader)",
        "TORVServicecfgRunKeySet",
        "TORVCINFOSetKeyValue(tftpxferlog)",
        "TORVCINFOSetKeyValue(pxeenable)",
        "rename",
        "TORVCFileUnlock",
    };
    EXPECT_EQ(trace, expected);
}

TEST_F(TftpConfigSetTest, NoLockChangesNothingAndLogsNothing) {
    write_file(kServerFile, "old\n");
    fail("TORVCFileLock");
    QELOTFTPConf conf = sample_conf();

    EXPECT_EQ(QELOTFTPConfSet(&conf), -1);

    EXPECT_TRUE(qelo::test::logs().empty()) << logs_text();
    EXPECT_EQ(settings(), "hostname=nas\n");
    EXPECT_FALSE(exists("usr/qelo/etc/services/tftp.conf"));
    EXPECT_EQ(read_file(kServerFile), "old\n");
    // A lock that was not taken must not be released.
    EXPECT_EQ(calls("TORVCFileUnlock"), 0);
}

// Only -1 from the lock call means that the lock was not taken; any other
// result lets the series run, and the lock is released after it.
TEST_F(TftpConfigSetTest, AnyLockResultButMinusOneCountsAsHeld) {
    for (long result : {1L, -2L, 5L}) {
        write_file(kServerFile, "old\n");
        qelo::test::clear_faults();
        // The unlock count below is meant for one round; without this the second round would see
        // 2.
        qelo::test::clear_calls();
        fail("TORVCFileLock").returning(result);
        QELOTFTPConf conf = sample_conf();

        EXPECT_EQ(QELOTFTPConfSet(&conf), 0) << result << "\n" << logs_text();

        EXPECT_EQ(setting("pxeenable"), "yes") << result;
        EXPECT_NE(read_file(kServerFile), "old\n") << result;
        EXPECT_EQ(calls("TORVCFileUnlock"), 1) << result;
    }
}

TEST_F(TftpConfigSetTest, EachFailedStepKeepsTheEarlierOnesAndReleasesTheLock) {
    struct Case {
        const char *function;
        const char *subject;
        const char *message;
        const char *settings_after;
        bool run_key_set;
    };
    // The rows follow the order of the steps, so settings_after grows from row to row. The run key
    // sits between the first and the second settings key: its own failure leaves it unset, and
    // both later rows find it set.
    const Case cases[] = {
        {"TORVCINFOSetKeyValue", "pxebootloader", "Failed to set pxebootloader of qeloinfo.conf. ", "hostname=nas\n",
         false},
        {"TORVServicecfgRunKeySet", "tftp", "Failed to set enable in service config.",
         "hostname=nas\npxebootloader=pxelinux.0\n", false},
        {"TORVCINFOSetKeyValue", "tftpxferlog", "Failed to set tftpxferlog of qeloinfo.conf. ",
         "hostname=nas\npxebootloader=pxelinux.0\n", true},
        {"TORVCINFOSetKeyValue", "pxeenable", "Failed to set pxeenable of qeloinfo.conf. ",
         "hostname=nas\npxebootloader=pxelinux.0\ntftpxferlog=yes\n", true},
    };
    for (const Case &c : cases) {
        // Each round starts from the same three files. The run key starts as "no", so that the
        // "yes" of the record shows whether that step was reached.
        write_settings("hostname=nas\n");
        write_file("usr/qelo/etc/services/tftp.conf", "enabled=no\n");
        write_file(kServerFile, "old\n");
        qelo::test::clear_faults();
        qelo::test::clear_calls();
        qelo::test::clear_logs();
        fail(c.function).when(c.subject);
        QELOTFTPConf conf = sample_conf();
        StandingError::set();

        EXPECT_EQ(QELOTFTPConfSet(&conf), -1) << c.subject;

        EXPECT_TRUE(logged_only(kUnit, c.message)) << c.subject;
        EXPECT_TRUE(StandingError::untouched()) << c.subject;
        EXPECT_EQ(settings(), c.settings_after) << c.subject;
        EXPECT_EQ(service_file(), c.run_key_set ? "enabled=yes\n" : "enabled=no\n") << c.subject;
        // The server file is written last, so none of these failures may touch it.
        EXPECT_EQ(read_file(kServerFile), "old\n") << c.subject;
        EXPECT_EQ(calls("TORVCFileUnlock"), 1) << c.subject;
    }
}

TEST_F(TftpConfigSetTest, FileThatCannotBeCreatedIsReportedAsOpenFailure) {
    write_file(kServerFile, "old\n");
    // Creating the temporary file is the one step reported as "open"; failures after it are
    // reported as "write" by the next test.
    fail("mkstemp").when_contains("opentftp").with_errno(EACCES);
    QELOTFTPConf conf = sample_conf();
    StandingError::set();

    EXPECT_EQ(QELOTFTPConfSet(&conf), -1);

    EXPECT_TRUE(logged_only(kUnit, "open /etc/opentftp.ini fail"));
    EXPECT_TRUE(StandingError::untouched());
    // The settings were stored before the file was tried, and they stay stored.
    EXPECT_EQ(setting("pxeenable"), "yes");
    EXPECT_EQ(read_file(kServerFile), "old\n");
    EXPECT_EQ(calls("TORVCFileUnlock"), 1);
}

// A full disk or any other failure while the new file is made leaves the
// previous file byte for byte, and no temporary file behind.
TEST_F(TftpConfigSetTest, FailedWriteLeavesThePreviousFileWhole) {
    struct Case {
        const char *function;
        int error;
    };
    const Case cases[] = {
        {"write", ENOSPC}, {"fchmod", EPERM}, {"fsync", EIO}, {"rename", EXDEV},
    };
    const std::string previous = server_file("qelo_tftproot=/old", "", "N", "N", "3");
    for (const Case &c : cases) {
        // The mode 0600 differs from the 0644 of a new file, so a file that was replaced or
        // created again would show in its mode as well as in its content.
        write_file(kServerFile, previous, 0600);
        qelo::test::clear_faults();
        qelo::test::clear_logs();
        // The fault is limited to paths with "opentftp", so that the settings and service files
        // written earlier in the call go through and the failure meets the server file.
        fail(c.function).when_contains("opentftp").with_errno(c.error);
        QELOTFTPConf conf = sample_conf();
        StandingError::set();

        EXPECT_EQ(QELOTFTPConfSet(&conf), -1) << c.function;

        EXPECT_TRUE(logged_only(kUnit, "write /etc/opentftp.ini fail")) << c.function;
        EXPECT_TRUE(StandingError::untouched()) << c.function;
        EXPECT_EQ(read_file(kServerFile), previous) << c.function;
        EXPECT_EQ(mode_of(kServerFile), 0600u) << c.function;
        // The exact listing proves that the temporary file is gone, whatever name it had.
        EXPECT_EQ(list_dir("etc"), (std::vector<std::string>{"opentftp.ini", "qeloinfo.conf"})) << c.function;
    }
}

TEST_F(TftpConfigSetTest, ReplacedFileKeepsItsMode) {
    write_file(kServerFile, "old\n", 0640);
    QELOTFTPConf conf = sample_conf();

    ASSERT_EQ(QELOTFTPConfSet(&conf), 0);

    EXPECT_EQ(mode_of(kServerFile), 0640u);
    EXPECT_NE(read_file(kServerFile), "old\n");
}

// The server file is read line by line, so a root of "a\n[HOME]" would end its own line and open a
// section. A carriage return is refused like a newline.
TEST_F(TftpConfigSetTest, LineBreaksInTextsAreRefusedBeforeAnythingChanges) {
    struct Case {
        const char *field;
        // A function instead of a member pointer, because the fields are arrays of different sizes
        // and so have different types.
        char *(*text)(QELOTFTPConf &);
        std::size_t size;
    };
    const Case cases[] = {
        {"szTFTPRoot", [](QELOTFTPConf &c) { return c.szTFTPRoot; }, sizeof(QELOTFTPConf::szTFTPRoot)},
        {"szPXEBootLoader", [](QELOTFTPConf &c) { return c.szPXEBootLoader; },
         sizeof(QELOTFTPConf::szPXEBootLoader)},
        {"szClientRangeStart", [](QELOTFTPConf &c) { return c.szClientRangeStart; },
         sizeof(QELOTFTPConf::szClientRangeStart)},
        {"szClientRangeEnd", [](QELOTFTPConf &c) { return c.szClientRangeEnd; },
         sizeof(QELOTFTPConf::szClientRangeEnd)},
    };
    // Written once and not per round: no round may change it, and the checks after the loop cover
    // all of them together.
    write_file(kServerFile, "old\n");
    for (const Case &c : cases) {
        for (const char *text : {"a\n[HOME]", "a\rb", "\n"}) {
            qelo::test::clear_calls();
            qelo::test::clear_logs();
            QELOTFTPConf conf = sample_conf();
            std::memset(c.text(conf), 0, c.size);
            std::strncpy(c.text(conf), text, c.size - 1);

            EXPECT_EQ(QELOTFTPConfSet(&conf), -1) << c.field;

            EXPECT_TRUE(logged_only(kUnit, std::string("Invaild Argument (no line break in ") + c.field + ")=[0]\n"));
            // The texts are checked before the lock is asked for, so a bad record does not even
            // take it.
            EXPECT_EQ(calls("TORVCFileLock"), 0) << c.field;
            EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
        }
    }
    EXPECT_EQ(settings(), "hostname=nas\n");
    EXPECT_EQ(read_file(kServerFile), "old\n");
    EXPECT_FALSE(exists("usr/qelo/etc/services/tftp.conf"));
}

TEST_F(TftpConfigSetTest, TextsWithoutTheirNulAreNotReadPastTheirField) {
    QELOTFTPConf conf = sample_conf();
    std::memset(conf.szClientRangeStart, 'a', sizeof conf.szClientRangeStart);
    std::memset(conf.szClientRangeEnd, 'b', sizeof conf.szClientRangeEnd);
    std::memset(conf.szPXEBootLoader, 'p', sizeof conf.szPXEBootLoader);
    std::memset(conf.szTFTPRoot, 'r', sizeof conf.szTFTPRoot);

    ASSERT_EQ(QELOTFTPConfSet(&conf), 0) << logs_text();

    std::string content = read_file(kServerFile);
    // The newline right behind the sixteenth "b" matters: a text read past its field would put
    // further characters there.
    EXPECT_NE(content.find("\nqelo_allowclientrange=" + std::string(16, 'a') + "-" + std::string(16, 'b') + "\n"),
              std::string::npos)
        << content;
    EXPECT_NE(content.find("\nqelo_tftproot=" + std::string(4096, 'r') + "\n"), std::string::npos);
    // The boot loader is stored with 4095 characters, while the root above keeps all 4096 of its
    // field.
    EXPECT_EQ(setting("pxebootloader"), std::string(4095, 'p'));
}

// With the k-th allocation of the call failing, for k = 1, 2, ... until the
// call completes without meeting the failure: every call that met it gives
// exactly -1 with a code, and on the way the writer's own allocations (the
// path and content of the server file) are met, whose failure is caught at
// the C boundary as TORV_ERR_NO_MEMORY.
TEST_F(TftpConfigSetTest, OutOfMemoryGivesExactlyMinusOne) {
    if (!qelo::test::malloc_faults_available())
        GTEST_SKIP() << "allocations cannot be made to fail under AddressSanitizer";
    const QELOTFTPConf stored = sample_conf();
    const std::string expected_file =
        server_file("qelo_tftproot=/share/tftp", "qelo_allowclientrange=192.168.1.10-192.168.1.99\n", "Y", "Y", "9");
    // One call with every allocation granted first: it sets up what the
    // process keeps from call to call (the thread's lock state), so that
    // the sweep meets only what each call allocates anew.
    QELOTFTPConf first = stored;
    ASSERT_EQ(QELOTFTPConfSet(&first), 0) << logs_text();
    bool writer_ran_out = false;
    for (int k = 1;; ++k) {
        qelo::test::clear_faults();
        // Clears the code of the previous round, so that a code found after a failure was set by
        // this call.
        qelo::test::reset_platform_error();
        QELOTFTPConf conf = stored;
        const qelo::test::Fault fault = fail("malloc").nth(k);
        const int result = QELOTFTPConfSet(&conf);
        // Fewer than k allocations were seen, so the fault never fired and the call ran
        // undisturbed. If a call makes 40 allocations, the sweep ends at k = 41.
        if (fault.seen() < k) {
            EXPECT_EQ(result, 0) << logs_text();
            break;
        }
        // A failure that costs only optional work (tidying up) may still
        // end in the right result.
        if (result == 0) {
            EXPECT_EQ(read_file(kServerFile), expected_file) << "allocation " << k;
            continue;
        }
        ASSERT_EQ(result, -1) << "allocation " << k;
        ASSERT_NE(TORVCErrGet(), 0) << "allocation " << k;
        // Allocations inside the platform library also fail on the way, and for those a nonzero
        // code is enough. The exact code is required where the error was recorded under this
        // unit's name.
        if (std::string_view(TORVCErrorGetFile()) == kUnit) {
            EXPECT_EQ(TORVCErrGet(), TORV_ERR_NO_MEMORY) << "allocation " << k;
            writer_ran_out = true;
        }
    }
    qelo::test::clear_faults();
    // Without this the sweep could pass while meeting nothing but allocations of the library.
    EXPECT_TRUE(writer_ran_out) << "no failed allocation reached the writer's own code";
    // Every round stores the same record, so old and new content are the same bytes and the file
    // must be whole after failed and successful rounds alike.
    EXPECT_EQ(read_file(kServerFile), expected_file);
}

TEST_F(TftpConfigSetTest, NullRecordIsRefused) {
    EXPECT_EQ(QELOTFTPConfSet(nullptr), -1);
    EXPECT_TRUE(logged_only(kUnit, "Invaild Argument (((void *)0) != pTFTPConf)=[0]\n"));
    // The null test comes before the lock, like the check for line breaks.
    EXPECT_EQ(calls("TORVCFileLock"), 0);
}

}  // namespace
