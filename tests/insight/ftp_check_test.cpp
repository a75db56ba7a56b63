// ftp_check: each stored value that `ftp set` would refuse, and the
// directories the settings point at.
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "ftp_check.h"
#include "qelo_test.h"
#include "qelocore.h"

namespace {

using qeloctl::Json;
using qeloctl::Outcome;

// Sound settings with an anonymous root and a share pub that exist.  A
// row's lines stand before them: the first line with a key counts.
class FtpCheckTest : public qelo::test::RootTest {
protected:
    // Creates the directories that the stored settings and the share pub point at, so that no
    // missing-path finding mixes into a test. The settings are left to store(), because each test
    // needs its own lines in front.
    void SetUp() override {
        RootTest::SetUp();
        make_dir("anon");
        make_dir("pub");
        add_share("pub", path("pub"));
    }

    // Puts the given lines ahead of a sound value for each key. With "ftpport=70000\n" the file
    // holds that line and later ftpport=21, and the first one is read. The argument must be empty
    // or end in a newline, otherwise its last value would run into "ftpport=21".
    void store(const std::string &lines) const {
        write_settings(lines + "ftpport=21\nftpanonymousroot=" + path("anon") +
                       "\nftpmaxuploadrate=0\nftpmaxdownloadrate=0\nftplowport=55536\nftphighport=55663\n"
                       "ftpmaxconnperip=10\n");
    }
};

struct Row {
    const char *name;
    // Holds just the lines that differ from the sound settings; an empty string tests those
    // settings unchanged.
    const char *settings;
    // An expected text that contains a parenthesis followed by a quote, as in "(starting with /)",
    // needs the R"x(...)x" form, because a plain R"(...)" would end there.
    const char *findings;  // the JSON array of findings
};

// The two passive ports are judged one by one and then as a pair. Both 0 is the default range and
// passes, but a high port of 0 beside the sound low port 55536 is a passive_range finding. A low
// port of 80 is an invalid_value alone, as it is still below 55663. An anonymous root that is
// relative or empty is an invalid value, while an absolute one that does not exist is a missing
// directory.
const Row kRows[] = {
    {"Clean", "", "[]"},
    {"DefaultPassiveRange", "ftplowport=0\nftphighport=0\n", "[]"},
    {"PortNotANumber", "ftpport=2l\n",
     R"([{"kind":"invalid_value","field":"port","value":"2l","allowed":"a port number from 1 to 65535"}])"},
    {"PortOutOfRange", "ftpport=70000\n",
     R"([{"kind":"invalid_value","field":"port","value":"70000","allowed":"a port number from 1 to 65535"}])"},
    {"NegativeRate", "ftpmaxdownloadrate=-5\n",
     R"([{"kind":"invalid_value","field":"max_download_rate","value":"-5","allowed":"a rate of 0 or more"}])"},
    {"PassivePortBelow1025", "ftplowport=80\n",
     R"([{"kind":"invalid_value","field":"low_port","value":"80",
          "allowed":"0 (with the other 0 too: the default range) or a port from 1025 to 65535"}])"},
    {"PassiveRangeOutOfOrder", "ftplowport=60000\nftphighport=50000\n",
     R"([{"kind":"passive_range","low_port":60000,"high_port":50000}])"},
    {"PassiveRangeHalfDefault", "ftphighport=0\n",
     R"([{"kind":"passive_range","low_port":55536,"high_port":0}])"},
    {"AnonymousRootMissing", "ftpanonymousroot=/nonexistent-qelo-anonymous-root\n",
     R"([{"kind":"missing_anonymous_root","path":"/nonexistent-qelo-anonymous-root"}])"},
    {"AnonymousRootRelative", "ftpanonymousroot=share/Public\n",
     R"x([{"kind":"invalid_value","field":"anonymous_root","value":"share/Public",
            "allowed":"an absolute path (starting with /)"}])x"},
    {"AnonymousRootEmpty", "ftpanonymousroot=\n",
     R"x([{"kind":"invalid_value","field":"anonymous_root","value":"",
            "allowed":"an absolute path (starting with /)"}])x"},
};

class FtpCheckRowTest : public FtpCheckTest, public ::testing::WithParamInterface<Row> {};

TEST_P(FtpCheckRowTest, GivesTheFindingOfItsValue) {
    store(GetParam().settings);
    const Outcome out = qeloctl::ftp_check();
    const Json expected = Json::parse(GetParam().findings);
    // Comparing the complete object also proves that one bad value does not lead to further
    // findings.
    EXPECT_EQ(out.json, Json({{"findings", expected}})) << out.json.dump();
    EXPECT_EQ(out.status, expected.empty() ? qeloctl::kOk : qeloctl::kFailed);
}

INSTANTIATE_TEST_SUITE_P(Values, FtpCheckRowTest, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

// A share FTP may not reach is not FTP's to check.
TEST_F(FtpCheckTest, ASharePathMissingCountsOnlyForSharesFtpOffers) {
    store("");
    add_share("lost", "/nonexistent-qelo-share");
    // This path is missing as well, so its absence from the findings shows that the share was
    // passed over and not that its directory was found.
    add_share("hidden", "/nonexistent-qelo-hidden", "ftp");
    const Outcome out = qeloctl::ftp_check();
    EXPECT_EQ(out.status, qeloctl::kFailed);
    EXPECT_EQ(out.json["findings"], Json::parse(R"([{"kind":"missing_share_path","share":"lost",
                                                     "path":"/nonexistent-qelo-share"}])"));
    EXPECT_EQ(out.text, "missing_share_path: share lost: /nonexistent-qelo-share is not a directory\n");
    // The count is worded in the singular for one finding.
    EXPECT_EQ(out.error, "1 finding in the FTP settings");
}

// An account without a password is named; a locked one, or one without a
// line in the shadow file, cannot log in and is as meant.
TEST_F(FtpCheckTest, AnAccountWithAnEmptyPasswordFieldIsNamed) {
    store("");
    add_user("eve", 1010, 100, "/share/homes/eve");
    add_user("locked", 1011, 100, "/share/homes/locked");
    add_user("system", 1012, 100, "/share/homes/system");
    add_user("CORP+zoe", 1000010, 100, "/share/homes/zoe", true);
    add_user("nohash", 1013, 100, "/share/homes/nohash");
    // The field after the first colon decides: it is empty for eve and CORP+zoe, "!" or "*" stands
    // in the locked ones, and nohash has no line at all. Mode 0600 keeps the finding about a
    // readable shadow file out of this test.
    write_file("etc/shadow", "eve::19700:0:99999:7:::\nlocked:!$6$s$h:19700::::::\nsystem:*:19700::::::\n"
                             "CORP+zoe::19700::::::\n", 0600);
    const Outcome out = qeloctl::ftp_check();
    EXPECT_EQ(out.status, qeloctl::kFailed);
    EXPECT_EQ(out.json["findings"], Json::parse(R"([{"kind":"empty_password","account":"eve"},
                                                     {"kind":"empty_password","account":"CORP+zoe"}])"));
    // Compares the text up to the first newline, since a second line for CORP+zoe follows.
    EXPECT_EQ(out.text.substr(0, out.text.find('\n')),
              "empty_password: eve: the password field of /etc/shadow is empty (FTP refuses the account)");
}

TEST_F(FtpCheckTest, AShadowFileOthersMayReadIsNamed) {
    store("");
    for (const mode_t mode : {0600, 0640, 0644, 0604}) {
        SCOPED_TRACE(mode);
        write_file("etc/shadow", "alice:$6$s$h:19700::::::\n", mode);
        // A mode given when a file is created is cut down by the umask and has no effect on a file
        // that already exists, so chmod sets the exact bits for each round.
        ASSERT_EQ(::chmod(path("etc/shadow").c_str(), mode), 0);
        const Outcome out = qeloctl::ftp_check();
        // Bit 04 is read permission for others. 0600 and 0640 lack it and pass, even though 0640
        // lets the group read; 0644 and 0604 have it and must be reported.
        if ((mode & 04) == 0) {
            EXPECT_EQ(out.status, qeloctl::kOk) << out.text;
            continue;
        }
        char octal[16];
        // Four octal digits with a leading zero, for example "0644", as the finding spells the
        // mode.
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
        EXPECT_EQ(out.json["findings"],
                  Json::array({{{"kind", "readable_account_file"}, {"path", "/etc/shadow"}, {"mode", octal}}}));
        EXPECT_EQ(out.text, "readable_account_file: /etc/shadow may be read by others (mode " + std::string(octal) +
                                "): it holds the password hashes\n");
    }
}

TEST_F(FtpCheckTest, UnreadableSettingsAreAFailureNotAFinding) {
    store("");
    // The port is the one key whose read fails. That must end the whole check with an empty JSON
    // object, not with a finding about the port.
    qelo::test::fail("TORVCFileGetKeyValue").when("ftpport").with_error(TORV_ERR_OPEN);
    const Outcome out = qeloctl::ftp_check();
    EXPECT_EQ(out.status, qeloctl::kFailed);
    EXPECT_THAT(out.error, ::testing::HasSubstr("QELOFTPConfGet failed"));
    EXPECT_EQ(out.json, Json::object());
}

}  // namespace
