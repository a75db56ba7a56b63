// qeloftpctl chroot check, chroot explain and ftp check, run as a program
// on a copy of the sample root.
#include <filesystem>
#include <string>
#include <vector>

#include "../ctl/ctl_process.h"
#include "chroot_check.h"
#include "qelo_test.h"

namespace {

using qelo::test::CtlOutcome;
using qeloctl::Json;

// Starts qeloftpctl as a separate process on a copy of the sample root and checks its exit status,
// standard output and standard error. Each test may first replace a file in that copy, then passes
// a command to ctl(), which adds the root. Exit status 0 means success, 1 means findings, and 2
// means a wrong command or an unknown user.
class InsightVerbsTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        copy_sample_root();
    }

    CtlOutcome ctl(std::vector<std::string> args) const {
        // The arguments are taken by value, so the caller's vector stays as it was. --root goes in
        // front of the verb.
        args.insert(args.begin(), {"--root", root()});
        return qelo::test::run_qeloftpctl(args, root());
    }
};

// The sample root's rule file holds a few lines worth finding.
TEST_F(InsightVerbsTest, ChrootCheckPrintsTheFindingsOfTheSampleRootAndFails) {
    const CtlOutcome text = ctl({"chroot", "check"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out,
              "6: shadowed: user:1000:/Public (line 1 wins for uid 1000)\n"
              "7: comment_read_as_rule: #user:1003:/home (read as a group rule for gid 1003)\n"
              "7: missing_account: #user:1003:/home (no group has gid 1003)\n"
              "8: missing_account: user:1042:/home (no user has uid 1042)\n"
              "9: missing_share: group:200:/Archive/staff (no share Archive)\n"
              "10: duplicate: group:201:/Media/ftp (the same as line 3)\n");
    EXPECT_EQ(text.err, "qeloftpctl: 6 findings in /usr/qelo/etc/ftpchrootrule.conf\n");

    const CtlOutcome json = ctl({"chroot", "check", "--json"});
    EXPECT_EQ(json.status, 1);
    // The expected value comes from the same check called inside the test process, so both must
    // read the same root.
    EXPECT_EQ(Json::parse(json.out), qeloctl::chroot_check().json);
}

TEST_F(InsightVerbsTest, ChrootCheckOfCleanRulesSucceeds) {
    write_file("usr/qelo/etc/ftpchrootrule.conf", "user:1000:/home\n");
    const CtlOutcome out = ctl({"chroot", "check"});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, "no findings\n");
}

TEST_F(InsightVerbsTest, ChrootExplainNamesTheWinnerAndRefusesUnknownUsers) {
    const CtlOutcome carol = ctl({"--json", "chroot", "explain", "carol"});
    ASSERT_EQ(carol.status, 0) << carol.err;
    const Json json = Json::parse(carol.out);
    EXPECT_EQ(json["winner"]["line_number"], 3);
    EXPECT_EQ(json["rules"][1]["shadowed_by"], 3);
    EXPECT_EQ(json["ftpd"]["confinement"], "rule_directory");

    const CtlOutcome nobody = ctl({"chroot", "explain", "nobody"});
    EXPECT_EQ(nobody.status, 2);
    EXPECT_THAT(nobody.err, ::testing::HasSubstr("qeloftpctl: unknown user 'nobody'\n"));
    // Leaving out the user name gives the same status as an unknown one.
    EXPECT_EQ(ctl({"chroot", "explain"}).status, 2);
}

TEST_F(InsightVerbsTest, FtpCheckReportsAPortThatIsNoNumber) {
    write_settings("ftpport=2l\n");
    const CtlOutcome out = ctl({"ftp", "check", "-j"});
    EXPECT_EQ(out.status, 1);
    // Looks at the first finding alone, because the settings file now holds nothing but the port
    // and further findings may follow.
    EXPECT_EQ(Json::parse(out.out)["findings"][0],
              Json::parse(R"({"kind":"invalid_value","field":"port","value":"2l",
                              "allowed":"a port number from 1 to 65535"})"));
}

}  // namespace
