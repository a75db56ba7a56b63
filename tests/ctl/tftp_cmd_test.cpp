// qeloftpctl tftp and sftp, run as a program against a root of their own.
#include <string>
#include <vector>

#include "ctl_process.h"
#include "qelo_test.h"

namespace {

using qelo::test::CtlOutcome;

// Each test runs the program one or more times against one root, so a later run sees an earlier
// one's work only through the files kept there. The tests check the exit status, the exact output
// and those files.
class TftpCommandTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        // Starting from an empty settings record lets a test tell "nothing was stored" by
        // comparing settings() with "".
        write_settings("");
        make_dir("scratch");
    }

    // qeloftpctl --root ROOT WORDS...
    CtlOutcome ctl(std::vector<std::string> words) const {
        // The root option goes ahead of the group and verb. `words` is a copy, so the case tables
        // that the loops pass in, and read again afterwards, stay as written.
        words.insert(words.begin(), {"--root", root()});
        return qelo::test::run_qeloftpctl(words, path("scratch"));
    }
};

TEST_F(TftpCommandTest, SetWritesTheServerFileAndShowReadsItBack) {
    CtlOutcome set = ctl({"tftp", "set", "root=/srv/tftp", "write=yes", "timeout=9"});
    ASSERT_EQ(set.status, 0) << set.out;

    // The whole file is compared, so section order and blank lines count too. Fields the command
    // did not name show up as well: no range under [ALLOWED-CLIENTS], and qelolog=N.
    EXPECT_EQ(read_file("etc/opentftp.ini"),
              "[LISTEN-ON]\n\n[HOME]\nqelo_tftproot=/srv/tftp\n\n[LOGGING]\nAll\n\n[ALLOWED-CLIENTS]\n\n"
              "[TFTP-OPTIONS]\nusername=root\nread=Y\noverwrite=Y\nwrite=Y\nqelolog=N\ntimeout=9\n\n");

    CtlOutcome show = ctl({"tftp", "show", "--json"});
    ASSERT_EQ(show.status, 0);
    EXPECT_EQ(show.out,
              "{\"enabled\":false,\"pxe_enable\":false,\"write\":true,\"allow_all_clients\":true,"
              "\"root\":\"/srv/tftp\",\"boot_loader\":\"\",\"range_start\":\"\",\"range_end\":\"\","
              "\"xfer_log\":false,\"timeout\":9}\n");
}

TEST_F(TftpCommandTest, SetChangesOnlyTheNamedFields) {
    ASSERT_EQ(
        ctl({"tftp", "set", "allow_all_clients=no", "range_start=10.0.0.1", "range_end=10.0.0.9", "xfer_log=on"})
            .status,
        0);
    // This second run names neither the range nor the log, so finding both in the file below
    // proves that it kept what the first run stored.
    ASSERT_EQ(ctl({"tftp", "set", "enabled=1", "boot_loader=pxelinux.0"}).status, 0);

    EXPECT_EQ(setting("pxebootloader"), "pxelinux.0");
    std::string file = read_file("etc/opentftp.ini");
    // The two range fields end up joined on one line. The newlines around each searched text make
    // it match a whole line: "\ntimeout=3\n" would not match timeout=30.
    EXPECT_NE(file.find("\nqelo_allowclientrange=10.0.0.1-10.0.0.9\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\nqelolog=Y\n"), std::string::npos) << file;
    // Neither run gave a timeout, so 3 is what an empty record yields.
    EXPECT_NE(file.find("\ntimeout=3\n"), std::string::npos) << file;
    EXPECT_NE(read_file("usr/qelo/etc/services/tftp.conf").find("enabled=yes"), std::string::npos);
}

// A set verb prints the settings as they are stored, which is what show
// prints right after it.
TEST_F(TftpCommandTest, EverySetVerbPrintsWhatIsStored) {
    // The cases run in order on one root, so each starts from what the previous ones stored: the
    // fourth gives only range_start after the second had stored both ends.
    const std::vector<std::vector<std::string>> cases = {
        {"tftp", "set", "root=/srv/tftp", "write=yes"},
        {"tftp", "set", "allow_all_clients=no", "range_start=10.0.0.5", "range_end=10.0.0.9"},
        {"tftp", "set", "allow_all_clients=yes"},
        {"tftp", "set", "allow_all_clients=no", "range_start=10.0.0.5"},
        {"ftp", "set", "port=2121", "low_port=0", "high_port=0"},
        {"ftp", "option", "set", "timeout", "300"},
        {"ftp", "option", "set", "utf8", "on"},
    };
    for (const std::vector<std::string> &words : cases) {
        const CtlOutcome set = ctl(words);
        ASSERT_EQ(set.status, 0) << words.back() << ": " << set.err;
        // For an option the name is the fourth word: "ftp option set timeout 300" is checked with
        // "ftp option get timeout". Other cases use their group's show.
        const std::vector<std::string> show =
            words[1] == "option" ? std::vector<std::string>{"ftp", "option", "get", words[3]}
                                 : std::vector<std::string>{words[0], "show"};
        EXPECT_EQ(set.out, ctl(show).out) << words.back();
    }
}

// While every client is allowed the store keeps no client range: a range
// given then is refused, saying what to give instead, and nothing changes.
TEST_F(TftpCommandTest, ARangeWhileEveryClientIsAllowedIsRefused) {
    ASSERT_EQ(ctl({"tftp", "set", "allow_all_clients=yes"}).status, 0);
    // Taken after the set above, so that the comparison covers the refused commands alone.
    const std::string settings_before = settings();
    for (const std::vector<std::string> &words : std::vector<std::vector<std::string>>{
             {"tftp", "set", "range_start=10.0.0.5"},
             {"tftp", "set", "range_end=10.0.0.9", "timeout=7"},
             {"tftp", "set", "allow_all_clients=yes", "range_start=10.0.0.5", "range_end=10.0.0.9"}}) {
        const CtlOutcome set = ctl(words);
        EXPECT_EQ(set.status, 2) << words.back() << ": " << set.out;
        EXPECT_THAT(set.err, ::testing::HasSubstr("allow_all_clients=no")) << words.back();
        EXPECT_EQ(set.out, "");
    }
    EXPECT_EQ(settings(), settings_before);
    // An empty value is no range, so it is accepted even while every client is allowed.
    EXPECT_EQ(ctl({"tftp", "set", "range_start="}).status, 0);
}

// The bad word stands before the valid one in some cases and after it in others, so neither order
// may store root=/x. The timeout 99999999999 exceeds the largest 32-bit int, 2147483647.
TEST_F(TftpCommandTest, BadAssignmentsAreUsageErrorsThatStoreNothing) {
    // A valid assignment beside a bad one is not stored either.
    const std::vector<std::vector<std::string>> cases = {
        {"tftp", "set", "root=/x", "colour=blue"},
        {"tftp", "set", "root=/x", "write=maybe"},
        {"tftp", "set", "timeout=9x", "root=/x"},
        {"tftp", "set", "root=/x", "timeout=99999999999"},
        {"tftp", "set", "root=/x", "range_start=1234567890123456"},
        {"tftp", "set", "root"},
        {"tftp", "set"},
        {"tftp", "frobnicate"},
        {"tftp", "show", "extra"},
        {"tftp"},
    };
    for (const auto &words : cases) {
        CtlOutcome outcome = ctl(words);
        EXPECT_EQ(outcome.status, 2) << words.back() << ": " << outcome.err;
    }
    // Checked once after the loop: a store by any of the cases would still show here.
    EXPECT_FALSE(exists("etc/opentftp.ini"));
    EXPECT_EQ(settings(), "");
}

TEST_F(TftpCommandTest, StatusAndControlOfAServiceThatCannotStart) {
    CtlOutcome status = ctl({"tftp", "status", "--json"});
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.out, "{\"service\":\"tftp\",\"enabled\":false,\"running\":false}\n");
    EXPECT_EQ(ctl({"tftp", "start"}).status, 1);  // no service file: nothing to run
    // Stopping a service that is not running counts as success, unlike the failed start.
    EXPECT_EQ(ctl({"tftp", "stop"}).status, 0);
}

TEST_F(TftpCommandTest, SftpShowHupAndStatus) {
    write_settings("ftpUserChroot=yes\nftpanonymousroot=/share/anon\nsftpPort=2222\n");
    write_service("sftp", true);
    write_file("usr/qelo/bin/qelosshdutils",
               "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$QELO_ROOT/hup.log\"\n", 0755);

    CtlOutcome show = ctl({"sftp", "show", "--json"});
    ASSERT_EQ(show.status, 0);
    EXPECT_EQ(show.out,
              "{\"enabled\":true,\"user_chroot\":true,\"anonymous_login\":false,\"anonymous_chroot\":false,"
              "\"xfer_log\":false,\"port\":2222,\"anonymous_root\":\"/share/anon\"}\n");

    EXPECT_EQ(ctl({"sftp", "hup"}).status, 0);
    EXPECT_EQ(read_file("hup.log"), "--hup sftpd\n");

    CtlOutcome status = ctl({"sftp", "status", "--json"});
    EXPECT_EQ(status.status, 0);
    // Only the key is looked for, because whether an sshd runs depends on the machine.
    EXPECT_NE(status.out.find("\"running\":"), std::string::npos) << status.out;
    // The service has no exec line: it cannot be started.
    EXPECT_EQ(ctl({"sftp", "restart"}).status, 1);
}

}  // namespace
