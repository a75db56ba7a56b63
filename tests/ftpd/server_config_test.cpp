// The proftpd configuration built from the stored settings: each setting's
// directive, the accounts' user file and where each account is confined.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "ftp_server_config.h"
#include "qelo_test.h"
#include "qelocore.h"

namespace {

using qeloctl::kFailed;
using qeloctl::kOk;

// Tests in this fixture change a copy of the sample root, never the sample itself. Whatever a test
// doesn't store or rewrite keeps the sample's value, so the expected accounts, shares and limits
// below are the sample's.
class ServerConfigTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        copy_sample_root();
    }

    // Goes through the C interface, which needs terminated strings, hence the copies of both
    // views. A failed ASSERT returns only from this function: the test is marked failed but its
    // next lines still run.
    static void store(std::string_view key, std::string_view value) {
        ASSERT_EQ(TORVCINFOSetKeyValue(std::string(key).c_str(), std::string(value).c_str()), 0) << key;
    }

    std::string configuration() {
        const qeloctl::Outcome outcome = qeloctl::ftp_server_config();
        // EXPECT, not ASSERT: a fatal assertion can't be used in a function that returns a value.
        // After a failure the caller still gets the text and goes on with its own checks.
        EXPECT_EQ(outcome.status, kOk) << outcome.error;
        return outcome.text;
    }

    // The user file written for the stored settings.
    std::string user_file() {
        // The same call writes ftpd.group and proftpd.conf too, so tests call this first and then
        // read those files from the same directory.
        const qeloctl::Outcome outcome = qeloctl::ftp_server_config_write();
        EXPECT_EQ(outcome.status, kOk) << outcome.error;
        return read_file("var/run/qelo/ftpd/ftpd.passwd");
    }
};

// Matches whole lines only: "Port 2121" is not found in "Port 21210". The newline put in front
// lets the first line match; a last line without its newline does not, nor does an indented one.
bool has_line(const std::string &text, std::string_view line) {
    return ("\n" + text).find("\n" + std::string(line) + "\n") != std::string::npos;
}

struct Stored {
    std::string_view key;
    std::string_view value;
};

struct DirectiveCase {
    // Stored in this order before the configuration is built. An empty list tests what the sample
    // root's own settings give.
    std::vector<Stored> stored;
    std::string_view directive;  // a whole line of the configuration
    // False means only that this exact line is missing: "MaxClientsPerHost 0" counts as absent
    // even if the directive stands there with another number.
    bool present;
};

class SettingDirectiveTest : public ServerConfigTest, public ::testing::WithParamInterface<DirectiveCase> {};

TEST_P(SettingDirectiveTest, MapsToItsDirective) {
    for (const Stored &s : GetParam().stored)
        store(s.key, s.value);
    const std::string text = configuration();
    EXPECT_EQ(has_line(text, GetParam().directive), GetParam().present) << GetParam().directive << "\n" << text;
}

// A limit or rate of 0 must leave its directive out, not write a 0. The two UTF-8 settings work
// together: support off gives "LangEngine off" and the OPTS_UTF8 limit, support on gives
// "UseEncoding on", and only support with the option on names UTF-8 outright and prefers the
// server's encoding. The default passive range, 55536 to 55599, is 64 ports.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingDirectiveTest,
    ::testing::Values(
        DirectiveCase{{{"ftpport", "2121"}}, "Port 2121", true},
        DirectiveCase{{{"ftplowport", "50000"}, {"ftphighport", "50010"}}, "PassivePorts 50000 50010", true},
        // 0 and 0: the default range for the sample's 1024 connections.
        DirectiveCase{{{"ftplowport", "0"}, {"ftphighport", "0"}}, "PassivePorts 55536 55599", true},
        DirectiveCase{{}, "MaxInstances 1024", true},
        DirectiveCase{{}, "MaxClients 1024", true},
        DirectiveCase{{{"ftpmaxconnperip", "3"}}, "MaxClientsPerHost 3", true},
        DirectiveCase{{{"ftpmaxconnperip", "0"}}, "MaxClientsPerHost 0", false},
        DirectiveCase{{{"ftpmaxuploadrate", "50"}}, "TransferRate APPE,STOR,STOU 50", true},
        DirectiveCase{{{"ftpmaxdownloadrate", "70"}}, "TransferRate RETR 70", true},
        DirectiveCase{{{"ftpmaxdownloadrate", "0"}}, "TransferRate RETR 0", false},
        DirectiveCase{{{"ftpsupportutf8", "yes"}, {"ftp_use_utf8", "no"}}, "UseEncoding on", true},
        DirectiveCase{{{"ftpsupportutf8", "no"}}, "LangEngine off", true},
        DirectiveCase{{{"ftpsupportutf8", "no"}}, "<Limit OPTS_UTF8>", true},
        DirectiveCase{{{"ftpsupportutf8", "yes"}}, "LangEngine off", false},
        DirectiveCase{{{"ftpsupportutf8", "yes"}, {"ftp_use_utf8", "yes"}}, "UseEncoding UTF-8 UTF-8", true},
        DirectiveCase{{{"ftpsupportutf8", "yes"}, {"ftp_use_utf8", "yes"}}, "LangOptions PreferServerEncoding", true},
        DirectiveCase{{{"ftpsupportutf8", "yes"}, {"ftp_use_utf8", "no"}}, "LangOptions PreferServerEncoding", false},
        DirectiveCase{{{"ftpxferlog", "no"}}, "TransferLog NONE", true},
        DirectiveCase{{{"ftp_enable_fxp", "yes"}}, "AllowForeignAddress on", true},
        DirectiveCase{{{"ftp_enable_fxp", "no"}}, "AllowForeignAddress off", true},
        DirectiveCase{{{"ftptimeout", "600"}}, "TimeoutIdle 600", true},
        DirectiveCase{{{"ftp_enable_umask", "yes"}}, "Umask 022 022", true},
        DirectiveCase{{{"ftp_enable_umask", "no"}}, "Umask 000 000", true},
        DirectiveCase{{{"ftp_enable_ascii_mode", "yes"}}, "DefaultTransferMode ascii", true},
        DirectiveCase{{{"ftp_enable_ascii_mode", "no"}}, "TransferOptions IgnoreASCII", true},
        DirectiveCase{{{"ftpanonymouslogin", "yes"}}, "<Anonymous \"/share/Public\">", true},
        DirectiveCase{{{"ftpanonymouslogin", "no"}}, "<Anonymous \"/share/Public\">", false},
        DirectiveCase{{{"ftpUserChroot", "yes"}}, "DefaultRoot ~", true},
        DirectiveCase{{{"ftpUserChroot", "no"}}, "DefaultRoot ~", false},
        DirectiveCase{{}, "SocketBindTight on", true},
        DirectiveCase{{}, "AuthOrder mod_auth_file.c", true}));

// The service mask decides whether TLS is off, offered or required; the
// FIPS switch restricts protocols and suites only where TLS is served.
TEST_F(ServerConfigTest, ServiceMaskAndFipsSwitchChooseTheTlsDirectives) {
    // ftpd alone gives no TLS line even with the FIPS switch on; both services make TLS optional;
    // ftpd-ssl alone makes it required. The protocol line is expected with the switch off (second
    // row) and on (fourth), so the suites are what mark the FIPS row.
    const struct Case {
        bool ftpd;
        bool ftpd_ssl;
        std::string_view fips;
        // Owned strings, unlike the absent lines, because the certificate's line is put together
        // from the test's root at run time.
        std::vector<std::string> present;
        std::vector<std::string_view> absent;
    } cases[] = {
        {true, false, "yes", {}, {"TLSEngine on", "TLSRequired on", "TLSRequired off"}},
        {true, true, "no", {"TLSEngine on", "TLSRequired off", "TLSProtocol TLSv1.2 TLSv1.3"}, {"TLSRequired on"}},
        {false, true, "no", {"TLSEngine on", "TLSRequired on"}, {"TLSServerCipherPreference on"}},
        {false, true, "yes",
         {"TLSRequired on", "TLSProtocol TLSv1.2 TLSv1.3",
          "TLSCipherSuite ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:"
          "ECDHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-AES128-GCM-SHA256",
          "TLSCipherSuite TLSv1.3 TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256",
          "TLSECCertificateFile \"" + path("usr/qelo/etc/ssl/ftpd.pem") + "\""},
         {}},
    };
    for (const Case &c : cases) {
        // Names the row in a failure message: the third one reads "ftpd-ssl fips no".
        SCOPED_TRACE(std::string(c.ftpd ? "ftpd " : "") + (c.ftpd_ssl ? "ftpd-ssl " : "") + "fips " +
                     std::string(c.fips));
        // All rows share one root, so each sets both services and the switch; a value left out
        // would carry over from the row before.
        write_service("ftpd", c.ftpd);
        write_service("ftpd-ssl", c.ftpd_ssl);
        store("ftp_enable_fips", c.fips);
        const std::string text = configuration();
        for (const std::string &line : c.present)
            EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
        for (std::string_view line : c.absent)
            EXPECT_FALSE(has_line(text, line)) << line << "\n" << text;
    }
}

TEST_F(ServerConfigTest, WritingWithNeitherServiceEnabledFailsAndMakesNoCertificate) {
    write_service("ftpd", false);
    write_service("ftpd-ssl", false);
    const qeloctl::Outcome outcome = qeloctl::ftp_server_config_write();
    EXPECT_EQ(outcome.status, kFailed);
    EXPECT_EQ(outcome.error, qeloctl::kNoFtpService);
    // The refusal has to come before the configuration is put in place, or a launcher could find a
    // file for a server with nothing to serve.
    EXPECT_FALSE(exists("var/run/qelo/ftpd/proftpd.conf"));
}

TEST_F(ServerConfigTest, TransferLogLiesUnderTheRoot) {
    store("ftpxferlog", "yes");
    // The log's path is given with the test's root in front, while share paths, as in the
    // anonymous section above, appear just as stored.
    EXPECT_TRUE(has_line(configuration(), "TransferLog \"" + path("var/log/qelo/ftpd-xfer.log") + "\""));
}

TEST_F(ServerConfigTest, IsTheSameTextEachTimeAndHoldsNoPasswordHash) {
    const std::string first = configuration();
    // Two builds from unchanged settings must match byte for byte, so nothing like a time or a
    // counter may enter the text. The comparison of the written file with a fresh build further
    // down relies on this.
    EXPECT_EQ(configuration(), first);
    // "$6$" starts a SHA-512 crypt hash. The configuration is written readable by everyone (0644),
    // so hashes belong only in the user file, which is 0600.
    EXPECT_EQ(first.find("$6$"), std::string::npos);
    EXPECT_NE(first.find("flow control"), std::string::npos);
    EXPECT_NE(first.find("anonymous login without chroot"), std::string::npos);
}

TEST_F(ServerConfigTest, DeniesTheSharesFtpMayNotOffer) {
    const std::string text = configuration();
    // A withheld share gets a section of its own by path; one that FTP may offer gets none.
    EXPECT_TRUE(has_line(text, "<Directory \"/share/Backup\">")) << text;
    EXPECT_FALSE(has_line(text, "<Directory \"/share/Public\">")) << text;
}

TEST_F(ServerConfigTest, UserFileGivesEachAccountTheDirectoryItIsConfinedTo) {
    const std::string users = user_file();
    // The list alternates a name and the fields after the password, searched separately because
    // the hash stands between them. The uid ties the two together: 1001 with /share/Projects/bob
    // is bob's line.
    for (std::string_view line : {
             "alice:", ":1000:100::/share/homes/alice:/bin/sh",          // user rule: her home
             "bob:", ":1001:100::/share/Projects/bob:/bin/sh",           // user rule: a share's sub-directory
             "carol:", ":1002:100::/share/Media/ftp:/bin/sh",            // group rule of media
             "dave:", ":1003:100::/share/homes/dave:/bin/sh",            // no rule: his home
             "CORP+frank:", ":1000002:1000513::/share/Projects:/bin/sh"  // domain group rule
         })
        EXPECT_NE(users.find(line), std::string::npos) << line << "\n" << users;
    EXPECT_NE(users.find("alice:$6$qeloalicesalt$"), std::string::npos);
    EXPECT_EQ(mode_of("var/run/qelo/ftpd/ftpd.passwd"), 0600);
    EXPECT_TRUE(has_line(read_file("var/run/qelo/ftpd/ftpd.group"), "media:x:201:carol"));
    // What was written must equal what the build alone returns, so the configuration shown and the
    // one the server reads can't drift apart.
    EXPECT_EQ(read_file("var/run/qelo/ftpd/proftpd.conf"), configuration());
}

TEST_F(ServerConfigTest, WithUserChrootOffEveryHomeIsTheStoredOne) {
    store("ftpUserChroot", "no");
    const std::string users = user_file();
    // The rules no longer apply: bob moves from /share/Projects/bob to /share/homes/bob, carol
    // from /share/Media/ftp to /share/homes/carol.
    EXPECT_NE(users.find(":1001:100::/share/homes/bob:/bin/sh"), std::string::npos) << users;
    EXPECT_NE(users.find(":1002:100::/share/homes/carol:/bin/sh"), std::string::npos) << users;
}

// The switch stored anew while the configuration is made (read as off from
// the second read on): every account is still confined as the first read
// says, bob to his rule's directory, not to his home.
TEST_F(ServerConfigTest, UserChrootIsReadOnceForTheWholeConfiguration) {
    // Must be set before the write below. If the homes were chosen by a second read, the
    // configuration would still say "DefaultRoot ~" while bob's line named /share/homes/bob,
    // confining him to the wrong directory.
    qelo::test::fail("TORVCFileGetKeyValue").when("ftpUserChroot").nth(2).returning(0).always();
    const std::string users = user_file();
    EXPECT_TRUE(has_line(read_file("var/run/qelo/ftpd/proftpd.conf"), "DefaultRoot ~"));
    EXPECT_NE(users.find(":1001:100::/share/Projects/bob:/bin/sh"), std::string::npos) << users;
}

struct RefusalCase {
    std::string_view rule;    // the only rule, for dave (uid 1003)
    std::string_view reason;  // in the configuration's comment
};

class RefusedAccountTest : public ServerConfigTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedAccountTest, IsLeftOutOfTheUserFileWithTheReason) {
    // Replaces the whole rule file, so alice loses her rule as well; the last check shows that she
    // is still served without one.
    write_file("usr/qelo/etc/ftpchrootrule.conf", std::string(GetParam().rule) + "\n");
    const std::string text = configuration();
    EXPECT_NE(text.find("# dave: cannot log in: " + std::string(GetParam().reason)), std::string::npos) << text;
    // The write must still succeed: a rule that can't be applied costs its own account the login,
    // not the whole server its configuration.
    const std::string users = user_file();
    EXPECT_EQ(users.find("dave:"), std::string::npos) << users;
    EXPECT_NE(users.find("alice:"), std::string::npos) << users;
}

// The target is everything after the second colon, so "user:1003:/Public/a:b" means the path
// /Public/a:b and is refused for the colon in it, not cut down to /Public/a.
INSTANTIATE_TEST_SUITE_P(
    Rules, RefusedAccountTest,
    ::testing::Values(RefusalCase{"user:1003:/Nowhere", "the share of the chroot rule that applies does not exist"},
                      RefusalCase{"user:1003:/", "the chroot rule that applies has an invalid target"},
                      // A ':' would end the home field of the user file early.
                      RefusalCase{"user:1003:/Public/a:b", "its directory holds a ':'"}));

// Lines of etc/passwd that the platform's look-ups never take for an
// account: they give the server no account either, and every other account
// is served as before.
TEST_F(ServerConfigTest, AccountLinesThePlatformSkipsAreSkipped) {
    // The uid 4294967296 is 2^32: cut to 32 bits it would become 0, which is root. "short" ends
    // after four fields. The second alice has to lose to the first, whose uid is 1000.
    write_file("etc/passwd", read_file("etc/passwd") +
                                 "#old:x:1200:100::/share/homes/old:/bin/sh\n"
                                 "-nis:x:1201:100::/share/homes/nis:/bin/sh\n"
                                 "+:x:1202:100::/share/homes/plus:/bin/sh\n"
                                 "huge:x:4294967296:100::/share/homes/huge:/bin/sh\n"
                                 "short:x:1203:100\n"
                                 "\n"
                                 "alice:x:1204:100::/share/homes/impostor:/bin/sh\n"
                                 "colon:x:1206:100::/share/homes/colon:/bin/sh:extra\n");
    // The local dave comes before the domain file's, so this line must not replace his home. Its
    // carriage return is part of the input.
    write_file("usr/qelo/etc/domain/passwd",
               read_file("usr/qelo/etc/domain/passwd") + "dave:x:1205:100::/share/homes/impostor:/bin/sh\r\n");
    write_file("etc/group", read_file("etc/group") + "#oldgroup:x:300:alice\nhugegroup:x:99999999999:\n");
    const std::string users = user_file();
    // "impostor" covers both doubled names, the second alice and the domain's dave, whose own
    // names rightly appear in the file.
    for (std::string_view skipped : {"#old:", "-nis:", "+:", "huge:", "short:", "impostor"})
        EXPECT_EQ(users.find(skipped), std::string::npos) << skipped << "\n" << users;
    EXPECT_NE(users.find(":1000:100::/share/homes/alice:/bin/sh"), std::string::npos) << users;
    EXPECT_NE(users.find(":1003:100::/share/homes/dave:/bin/sh"), std::string::npos) << users;
    // The platform reads the rest of the line as the shell; the user file
    // keeps seven fields.
    EXPECT_NE(users.find(":1206:100::/share/homes/colon:\n"), std::string::npos) << users;
    const std::string groups = read_file("var/run/qelo/ftpd/ftpd.group");
    EXPECT_EQ(groups.find("oldgroup"), std::string::npos) << groups;
    EXPECT_EQ(groups.find("hugegroup"), std::string::npos) << groups;
}

// Each form the server would read as more than the text: an anonymous
// root holding one refuses anonymous logins, a withheld share's path
// holding one fails the configuration (its share could not be denied).
class LiteralTextTest : public ServerConfigTest, public ::testing::WithParamInterface<std::string_view> {};

TEST_P(LiteralTextTest, AnAnonymousRootTheServerWouldExpandRefusesAnonymousLogins) {
    store("ftpanonymouslogin", "yes");
    // The form is appended to a path that works by itself, as in "/share/Public%u", so the refusal
    // can only come from the form.
    store("ftpanonymousroot", "/share/Public" + std::string(GetParam()));
    const std::string text = configuration();
    EXPECT_EQ(text.find("<Anonymous"), std::string::npos) << text;
    EXPECT_NE(text.find("# Anonymous login: on, but refused: the anonymous root holds what the server would not "
                        "take literally"),
              std::string::npos)
        << text;
}

TEST_P(LiteralTextTest, AWithheldShareWhosePathTheServerWouldExpandFailsTheConfiguration) {
    // Failing is the only outcome that keeps the share withheld: with its section left out, the
    // server would start and offer it. Anonymous login can simply stay off, so there the build
    // succeeds.
    add_share("Hidden", "/share/Hidden" + std::string(GetParam()), "ftp");
    const qeloctl::Outcome outcome = qeloctl::ftp_server_config();
    EXPECT_EQ(outcome.status, kFailed) << outcome.text;
    EXPECT_NE(outcome.error.find("the path of the share Hidden cannot be named in the configuration"),
              std::string::npos)
        << outcome.error;
}

// Each of the ten forms runs through both tests: variables and a bare percent sign, a quote that
// would end the quoted path, a backslash, a control character, and the wildcard characters.
INSTANTIATE_TEST_SUITE_P(Forms, LiteralTextTest,
                         ::testing::Values("%{env:UNSET}", "%{env:HOME}", "%u", "%", "\"", "\\", "\x7f", "*", "?",
                                           "[ab]"));

// A path starting with '~' names a home directory to the server.
TEST_F(ServerConfigTest, AWithheldShareWhosePathStartsWithATildeFailsTheConfiguration) {
    // A tilde matters only at the start of a path, so it can't be one of the suffixes above.
    add_share("Hidden", "~ftp/Hidden", "ftp");
    EXPECT_EQ(qeloctl::ftp_server_config().status, kFailed);
}

TEST_F(ServerConfigTest, AGroupNameTheServerWouldExpandRefusesAnonymousLogins) {
    store("ftpanonymouslogin", "yes");
    // The newline in the pattern ties it to the start of a line, so a group whose name merely ends
    // in "guest" is left alone. The replacement puts it back.
    write_file("etc/group", std::regex_replace(read_file("etc/group"), std::regex("\nguest:"), "\n%{G}:"));
    const std::string text = configuration();
    EXPECT_EQ(text.find("<Anonymous"), std::string::npos) << text;
    EXPECT_NE(text.find("the name of the primary group of the account ftp holds what the server would not take"),
              std::string::npos)
        << text;
}

TEST_F(ServerConfigTest, PortThatIsNoNumberFails) {
    // Storing takes any text; the value is checked when the configuration is built, and the error
    // quotes it.
    store("ftpport", "ftp");
    const qeloctl::Outcome outcome = qeloctl::ftp_server_config();
    EXPECT_EQ(outcome.status, kFailed);
    EXPECT_NE(outcome.error.find("\"ftp\" is not a port number"), std::string::npos) << outcome.error;
}

TEST_F(ServerConfigTest, UnreadableAccountFileFails) {
    std::filesystem::remove(path("etc/passwd"));
    // A directory in the file's place can't be read as a file even by root, whom permission bits
    // would not stop.
    make_dir("etc/passwd");
    const qeloctl::Outcome outcome = qeloctl::ftp_server_config();
    EXPECT_EQ(outcome.status, kFailed);
    EXPECT_NE(outcome.error.find("/etc/passwd"), std::string::npos) << outcome.error;
}

}  // namespace

namespace {

// Relative to the test's root, as the file helpers take it; path() makes it the full name that the
// call trace and the errors use.
constexpr std::string_view kServerDirectory = "var/run/qelo/ftpd";

// The server's files are replaced whole like every other file: each through
// a temporary beside it, renamed into place and the directory synced after;
// the user file, which holds the password hashes, is 0600 whatever it was.
TEST_F(ServerConfigTest, WritingReplacesEachFileWholeAndSyncsTheDirectory) {
    make_dir(kServerDirectory);
    // Starts out as 0644 so that the 0600 below proves the mode is set anew and not taken over
    // from the file being replaced.
    write_file(std::string(kServerDirectory) + "/ftpd.passwd", "old:x:1:1::/:/bin/sh\n", 0644);
    // Drops the calls made by the setup, leaving only those of the write in the trace.
    qelo::test::clear_calls();
    const qeloctl::Outcome outcome = qeloctl::ftp_server_config_write();
    ASSERT_EQ(outcome.status, kOk) << outcome.error;
    EXPECT_EQ(mode_of(std::string(kServerDirectory) + "/ftpd.passwd"), 0600u);
    EXPECT_EQ(mode_of(std::string(kServerDirectory) + "/proftpd.conf"), 0644u);
    const std::vector<std::string> trace = qelo::test::call_trace();
    const std::string directory = path(kServerDirectory);
    for (std::string_view name : {"ftpd.passwd", "ftpd.group", "proftpd.conf"}) {
        const auto renamed = std::find(trace.begin(), trace.end(), "rename(" + directory + "/" + std::string(name) + ")");
        ASSERT_NE(renamed, trace.end()) << name;
        // Searches from the rename onward, since a sync made before it would not cover the new
        // name. One sync after the last rename is enough for all three files.
        EXPECT_NE(std::find(renamed, trace.end(), "fsync(" + directory + ")"), trace.end()) << name;
    }
}

// A replacement that fails leaves the old file as it was and no temporary
// beside it, and says which file it could not write.
TEST_F(ServerConfigTest, AFailedReplacementKeepsTheOldFile) {
    make_dir(kServerDirectory);
    const std::string users = std::string(kServerDirectory) + "/ftpd.passwd";
    write_file(users, "old\n", 0600);
    // Only the rename onto the user file fails, at the point where the new content already lies in
    // a temporary that now has to be removed.
    qelo::test::fail("rename").when(path(users)).with_errno(EIO);
    const qeloctl::Outcome outcome = qeloctl::ftp_server_config_write();
    EXPECT_EQ(outcome.status, kFailed);
    EXPECT_EQ(outcome.error, "cannot write " + path(users) + ": " + std::strerror(EIO));
    EXPECT_EQ(read_file(users), "old\n");
    // Looks at every name in the directory, so a temporary left behind for any of the three files
    // is found.
    for (const std::string &name : list_dir(kServerDirectory))
        EXPECT_EQ(name.find(".qelotmp-"), std::string::npos) << name;
}

}  // namespace
