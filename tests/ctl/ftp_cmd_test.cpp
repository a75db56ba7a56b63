// qeloftpctl ftp, run as a program against a root of the test's own.
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "ctl_process.h"
#include "qelo_test.h"

namespace {

using qelo::test::CtlOutcome;
using ::testing::HasSubstr;

// NAME=VALUE given to ftp set (group "ftp"), tftp set ("tftp") or, as an
// option's name and value, to ftp option set ("option").
qeloctl::Outcome set_one(std::string_view group, std::string_view name, std::string_view value) {
    // Calls the command functions directly instead of running the program: program arguments are C
    // strings, so a value with a NUL byte could not reach it whole.
    const qeloctl::Assignment change[] = {{name, value}};
    if (group == "ftp")
        return qeloctl::ftp_set(change);
    if (group == "tftp")
        return qeloctl::tftp_set(change);
    // Any other group ends up here, so a mistyped one would be handled as an option instead of
    // being reported.
    return qeloctl::ftp_option_set(name, value);
}

class FtpCmdTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        // Later tests count on these values: port 21 in the plain output, timeout 120 as the first
        // option read, and 55536 as the low end of the passive range.
        write_settings(
            "ftpport=21\nftpanonymousroot=/share/Public\nftplowport=55536\nftphighport=55663\n"
            "ftpUserChroot=yes\nuserHomeEnable=yes\nftptimeout=120\n");
        // With ftpd on and ftpd-ssl off, the service mask is 1 and lists ftpd alone.
        write_service("ftpd", true);
        write_service("ftpd-ssl", false);
    }

    // `args` is taken by value so that --root can be put in front of the command words. The root
    // also serves as the scratch directory; the output files there are removed once read, and
    // root_files skips them by name.
    CtlOutcome ctl(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--root", root()});
        return qelo::test::run_qeloftpctl(args, root());
    }
};

// The port is text in the record: JSON shows it as a number when it is one.
TEST_F(FtpCmdTest, SetThenShowReportsThePortAsANumberWhenItIsOne) {
    const CtlOutcome set = ctl({"ftp", "set", "port=2121", "user_chroot=no"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(setting("ftpport"), "2121");
    EXPECT_EQ(setting("ftpUserChroot"), "no");

    // --json stands after the command words here and before them in other tests; both places have
    // to work.
    const CtlOutcome show = ctl({"ftp", "show", "--json"});
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_THAT(show.out, HasSubstr("\"port\":2121,"));
    EXPECT_THAT(show.out, HasSubstr("\"user_chroot\":false"));
    EXPECT_THAT(show.out, HasSubstr("\"anonymous_root\":\"/share/Public\""));
    EXPECT_THAT(show.out, HasSubstr("\"service_mask\":{\"value\":1,\"services\":[\"ftpd\"]}"));
    // If the first newline is also the last character, there is no other one in the output.
    EXPECT_EQ(show.out.find('\n'), show.out.size() - 1) << "one JSON object on one line";

    // `ftp set` refuses a port that is not a number, so the record is written directly. Such a
    // value must still be shown, as a quoted string.
    write_settings("ftpport=ftp\n");
    EXPECT_THAT(ctl({"ftp", "show", "--json"}).out, HasSubstr("\"port\":\"ftp\","));
}

TEST_F(FtpCmdTest, PlainShowNamesTheEnabledServices) {
    write_service("ftpd-ssl", true);
    const CtlOutcome show = ctl({"ftp", "show"});
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_THAT(show.out, HasSubstr("service_mask: ftpd ftpd-ssl\n"));
    EXPECT_THAT(show.out, HasSubstr("port: 21\n"));
    EXPECT_THAT(show.out, HasSubstr("user_chroot: yes\n"));
    // With both services off the line reads "none" and is not left empty.
    write_service("ftpd", false);
    write_service("ftpd-ssl", false);
    EXPECT_THAT(ctl({"ftp", "show"}).out, HasSubstr("service_mask: none\n"));
}

// Two zeros are accepted only as a pair. The command succeeds and the note about the default range
// goes to standard error, so text there does not by itself mean failure.
TEST_F(FtpCmdTest, ZeroPassivePortsLeaveTheDefaultRangeAndSaySo) {
    const CtlOutcome set = ctl({"ftp", "set", "low_port=0", "high_port=0"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(setting("ftplowport"), "0");
    EXPECT_EQ(setting("ftphighport"), "0");
    EXPECT_THAT(set.out, HasSubstr("low_port: 0\n"));
    EXPECT_EQ(set.err, "qeloftpctl: low_port=0 high_port=0: the passive ports are the default range\n");
    // A port beside the other's 0 would leave half a range.
    const CtlOutcome half = ctl({"ftp", "set", "low_port=50000"});
    EXPECT_EQ(half.status, 2);
    EXPECT_THAT(half.err, HasSubstr("low_port='50000': needs high_port as well"));
    EXPECT_EQ(setting("ftplowport"), "0");

    // 1025 and 65535 are the outermost ports taken; the table of refused values below has 1024 and
    // 65536. A real range prints no note.
    const CtlOutcome range = ctl({"ftp", "set", "low_port=1025", "high_port=65535"});
    ASSERT_EQ(range.status, 0) << range.err;
    EXPECT_EQ(setting("ftplowport"), "1025");
    EXPECT_EQ(range.err, "");
}

TEST_F(FtpCmdTest, BadAssignmentsAreUsageErrorsThatStoreNothing) {
    const std::string before = settings();
    // A good port=2121 comes before the bad assignment in two rows, so a command that stored
    // values one by one would be caught. 2147483648 and -2147483649 lie just outside a signed
    // 32-bit integer. The path of a slash and 491 letters is one character longer than the longest
    // one stored in the limits test. The last two rows lack a value and lack any assignment.
    const std::vector<std::vector<std::string>> cases = {
        {"port=2121", "bogus=1"},
        {"port=2121", "xfer_log=maybe"},
        {"max_upload_rate=12k"},
        {"max_upload_rate=2147483648"},
        {"service_mask=3"},
        {"port=12345678"},
        {"anonymous_root=/" + std::string(491, 'r')},
        {"max_download_rate=-2147483649"},
        {"port"},
        {},
    };
    for (const auto &assignments : cases) {
        std::vector<std::string> args = {"ftp", "set"};
        args.insert(args.end(), assignments.begin(), assignments.end());
        const CtlOutcome result = ctl(args);
        EXPECT_EQ(result.status, 2) << testing::PrintToString(assignments);
        // The wording differs between these errors, so only the presence of a message is checked.
        EXPECT_FALSE(result.err.empty());
        EXPECT_EQ(settings(), before) << testing::PrintToString(assignments);
    }
}

// Each value of the right kind but outside what its field takes: exit 2, a
// message "FIELD=VALUE: ALLOWED" naming the field, and no file changed.
TEST_F(FtpCmdTest, ValuesOutsideWhatAFieldTakesAreRefusedAndStoreNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string field;  // the message's "FIELD='VALUE': "
    };
    const std::vector<Case> cases = {
        {{"ftp", "set", "port=abc"}, "port='abc': "},
        {{"ftp", "set", "port=0"}, "port='0': "},
        {{"ftp", "set", "port=70000"}, "port='70000': "},
        {{"ftp", "set", "port=-5"}, "port='-5': "},
        {{"ftp", "set", "port= 21"}, "port=' 21': "},
        {{"ftp", "set", "port="}, "port='': "},
        {{"ftp", "set", "low_port=60000", "high_port=50000"}, "low_port='60000': "},
        {{"ftp", "set", "low_port=60000"}, "low_port='60000': "},
        {{"ftp", "set", "high_port=50000"}, "high_port='50000': "},
        {{"ftp", "set", "low_port=0"}, "low_port='0': "},
        {{"ftp", "set", "low_port=0", "high_port=50000"}, "low_port='0': "},
        {{"ftp", "set", "low_port=50000", "high_port=0"}, "high_port='0': "},
        {{"ftp", "set", "low_port=1024", "high_port=60000"}, "low_port='1024': "},
        {{"ftp", "set", "low_port=50000", "high_port=65536"}, "high_port='65536': "},
        {{"ftp", "set", "max_conn_per_ip=-1"}, "max_conn_per_ip='-1': "},
        {{"ftp", "set", "max_upload_rate=-100"}, "max_upload_rate='-100': "},
        {{"ftp", "set", "max_download_rate=-1"}, "max_download_rate='-1': "},
        {{"ftp", "set", "anonymous_root=share/Public"}, "anonymous_root='share/Public': "},
        {{"ftp", "set", "port=2121", "anonymous_root="}, "anonymous_root='': "},
        {{"ftp", "option", "set", "timeout", "0"}, "timeout='0': "},
        {{"ftp", "option", "set", "timeout", "7201"}, "timeout='7201': "},
        {{"ftp", "option", "set", "timeout", "-5"}, "timeout='-5': "},
        {{"tftp", "set", "range_start=999.1.1.1"}, "range_start='999.1.1.1': "},
        {{"tftp", "set", "range_end=hello"}, "range_end='hello': "},
        {{"tftp", "set", "range_start=10.0.0"}, "range_start='10.0.0': "},
        {{"tftp", "set", "range_start=10.0.0.1.2"}, "range_start='10.0.0.1.2': "},
        {{"tftp", "set", "range_start=10.0.0.9", "range_end=10.0.0.1"}, "range_start='10.0.0.9': "},
        {{"tftp", "set", "timeout=0"}, "timeout='0': "},
        {{"tftp", "set", "timeout=256"}, "timeout='256': "},
        {{"tftp", "set", "root=srv/tftp"}, "root='srv/tftp': "},
        {{"tftp", "set", "root="}, "root='': "},
    };
    // Takes in the whole root and not just the FTP settings, because the tftp rows would write to
    // another file. The rows share one root, so each must leave it unchanged for the next.
    const auto before = qelo::test::root_files(root());
    for (const Case &c : cases) {
        const CtlOutcome result = ctl(c.args);
        EXPECT_EQ(result.status, 2) << testing::PrintToString(c.args);
        // Only the start is compared; the text after it, saying what is allowed, is free to
        // change.
        EXPECT_THAT(result.err, testing::StartsWith("qeloftpctl: " + c.field)) << testing::PrintToString(c.args);
        EXPECT_EQ(qelo::test::root_files(root()), before) << testing::PrintToString(c.args);
        EXPECT_FALSE(exists("etc/opentftp.ini")) << testing::PrintToString(c.args);
    }
}

// The console hands form values on as they came: a value holding a NUL
// byte, which would be stored cut short at it, is refused (exit 2, naming
// the field) whatever the field's kind, and nothing is stored.
TEST_F(FtpCmdTest, ValuesHoldingANulByteAreRefusedAndStoreNothing) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view group;
        std::string_view name;
        std::string_view value;
        std::string_view shown;
    };
    // The sv suffix keeps the full length. Built from a plain literal, the view would end at the
    // NUL and "21\0" would become the valid port 21. When adding a row, do not put an octal digit
    // right after \0, since it would become part of the escape. The raw strings hold the four
    // characters \x00 as the message prints them.
    const Case cases[] = {
        {"ftp", "anonymous_root", "/share\0x"sv, R"('/share\x00x')"},
        {"ftp", "port", "21\0"sv, R"('21\x00')"},
        {"ftp", "xfer_log", "yes\0no"sv, R"('yes\x00no')"},
        {"ftp", "max_upload_rate", "\0"sv, R"('\x00')"},
        {"tftp", "root", "/srv/tftp\0/etc"sv, R"('/srv/tftp\x00/etc')"},
        {"tftp", "boot_loader", "pxelinux.0\0"sv, R"('pxelinux.0\x00')"},
        {"tftp", "range_start", "10.0.0.1\0"sv, R"('10.0.0.1\x00')"},
        {"option", "timeout", "60\0"sv, R"('60\x00')"},
        {"option", "fips", "on\0"sv, R"('on\x00')"},
    };
    const auto before = qelo::test::root_files(root());
    for (const Case &c : cases) {
        const std::string label = std::string(c.group) + " " + std::string(c.name);
        // The outcome comes straight from the command function, so its error text lacks the
        // "qeloftpctl: " that the program's own messages start with.
        const qeloctl::Outcome outcome = set_one(c.group, c.name, c.value);
        EXPECT_EQ(outcome.status, qeloctl::kUsage) << label;
        EXPECT_EQ(outcome.error, std::string(c.name) + "=" + std::string(c.shown) +
                                     ": holds a NUL byte (values are text without NUL bytes)")
            << label;
        EXPECT_EQ(qelo::test::root_files(root()), before) << label;
    }
}

TEST_F(FtpCmdTest, ValuesAtTheFieldLimitsAreStored) {
    // A slash and 490 letters make 491 characters, the longest path accepted; the same path with
    // 491 letters is refused above.
    const std::string root = "/" + std::string(490, 'r');
    // Each number sits at an end of its range: 65535 for the port, 0 for the upload rate and the
    // connections, and 2147483647, the largest signed 32-bit value, for the download rate.
    const CtlOutcome set = ctl({"ftp", "set", "port=65535", "anonymous_root=" + root, "max_upload_rate=0",
                                "max_download_rate=2147483647", "max_conn_per_ip=0"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(setting("ftpport"), "65535");
    EXPECT_EQ(setting("ftpanonymousroot"), root);
    EXPECT_EQ(setting("ftpmaxuploadrate"), "0");
    EXPECT_EQ(setting("ftpmaxdownloadrate"), "2147483647");
    EXPECT_THAT(set.out, HasSubstr("max_upload_rate: 0\n"));
    // The lower end of the port range needs a run of its own, as the command above already sets
    // the port to its upper end.
    EXPECT_EQ(ctl({"ftp", "set", "port=1"}).status, 0);
    EXPECT_EQ(setting("ftpport"), "1");
}

TEST_F(FtpCmdTest, LibraryFailureNamesThePlatformError) {
    // Replaces the fixture's record, in which both settings are on. With both off, the library
    // refuses to turn user_chroot on.
    write_settings("ftpUserChroot=no\nuserHomeEnable=no\n");
    const CtlOutcome result = ctl({"ftp", "set", "user_chroot=on"});
    // The value itself is well formed, so this is exit status 1 for a failed operation and not 2
    // for wrong usage.
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("0x2A00 TORV_ERR_OPERATION"));
    EXPECT_EQ(setting("ftpUserChroot"), "no");
}

TEST_F(FtpCmdTest, Options) {
    const CtlOutcome timeout = ctl({"--json", "ftp", "option", "get", "timeout"});
    ASSERT_EQ(timeout.status, 0) << timeout.err;
    EXPECT_EQ(timeout.out, "{\"option\":\"timeout\",\"value\":120}\n");

    // "on" is accepted as input, but the record and the output both use "yes".
    EXPECT_EQ(ctl({"ftp", "option", "set", "utf8", "on"}).status, 0);
    EXPECT_EQ(setting("ftp_use_utf8"), "yes");
    EXPECT_THAT(ctl({"ftp", "option", "get", "utf8"}).out, HasSubstr("value: yes\n"));
    EXPECT_EQ(ctl({"ftp", "option", "set", "timeout", "600"}).status, 0);
    EXPECT_EQ(setting("ftptimeout"), "600");

    // Timeouts run from 1 to 7200 seconds at most: 0 and 7201 are refused, while 7200 is stored.
    EXPECT_EQ(ctl({"ftp", "option", "set", "timeout", "0"}).status, 2);
    EXPECT_EQ(ctl({"ftp", "option", "set", "timeout", "7201"}).status, 2);
    EXPECT_EQ(ctl({"ftp", "option", "set", "timeout", "7200"}).status, 0);
    // Goes back to 600, so the check at the end shows that the refused commands after this one
    // left the timeout alone.
    EXPECT_EQ(ctl({"ftp", "option", "set", "timeout", "600"}).status, 0);
    EXPECT_EQ(ctl({"ftp", "option", "set", "fips", "maybe"}).status, 2);
    EXPECT_EQ(ctl({"ftp", "option", "get", "speed"}).status, 2);
    EXPECT_EQ(ctl({"ftp", "option", "get"}).status, 2);
    EXPECT_EQ(setting("ftptimeout"), "600");
    // The key was not in the record at the start, and the refused "maybe" must not have added it.
    EXPECT_EQ(setting("ftp_enable_fips"), "<absent>");
}

TEST_F(FtpCmdTest, PassiveRangeAndShares) {
    // With this limit the command reports 64 ports, 55536 to 55599, although the record holds 128,
    // up to 55663. The result is thus worked out from the limit as well and is not a copy of the
    // stored range.
    set_max_connections(1024);
    const CtlOutcome range = ctl({"ftp", "pasv-range", "--json"});
    ASSERT_EQ(range.status, 0) << range.err;
    EXPECT_EQ(range.out, "{\"low\":55536,\"high\":55599}\n");

    add_share("Public", "/share/Public");
    // Secret is the only share added with a third argument, and the only one that `--option 1`
    // leaves out. The other two come back in the order they were added.
    add_share("Secret", "/share/Secret", "ftp");
    add_share("Media", "/share/Media");
    const CtlOutcome shares = ctl({"--json", "ftp", "shares", "--option", "1"});
    ASSERT_EQ(shares.status, 0) << shares.err;
    EXPECT_EQ(shares.out, "{\"shares\":[\"Public\",\"Media\"]}\n");
    EXPECT_EQ(ctl({"ftp", "shares", "--option", "-1"}).status, 2);
}

TEST_F(FtpCmdTest, HelpAtEveryLevel) {
    // Help wins over missing arguments: `ftp option get --help` exits with 0, while `ftp option
    // get` alone is a usage error. The text goes to standard output.
    for (const std::vector<std::string> &words : std::vector<std::vector<std::string>>{
             {"ftp", "--help"}, {"ftp", "show", "--help"}, {"ftp", "set", "-h"}, {"ftp", "option", "get", "--help"},
             {"ftp", "pasv-range", "--help"}, {"ftp", "shares", "--help"}}) {
        const CtlOutcome result = ctl(words);
        EXPECT_EQ(result.status, 0) << testing::PrintToString(words);
        EXPECT_THAT(result.out, HasSubstr("Usage: qeloftpctl ftp")) << testing::PrintToString(words);
    }
    // A bare group or an unknown command word is a usage error, not a request for help.
    EXPECT_EQ(ctl({"ftp"}).status, 2);
    EXPECT_EQ(ctl({"ftp", "fly"}).status, 2);
}

}  // namespace
