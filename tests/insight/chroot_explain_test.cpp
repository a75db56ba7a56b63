// chroot_explain: a user rule, a group rule, a rule shadowed by an earlier
// one, no rule at all, and a rule whose share is missing.
#include <string>

#include "chroot_explain.h"
#include "qelo_test.h"
#include "qelocore.h"

namespace {

using qeloctl::Json;
using qeloctl::Outcome;

// Asks qeloctl::chroot_explain() about one user at a time and checks which rule wins, which
// directory it resolves to, and what the FTP and SSH daemons do with the user. The fixture sets up
// accounts, groups, a share and four rules so that each user meets a different case; some tests
// then replace the rule file or the settings, or plant a lookup error, before they ask. A refusal
// by a server is part of a successful explanation, whereas an unknown user or a failed lookup
// gives another status.
constexpr char kRuleFile[] = "usr/qelo/etc/ftpchrootrule.conf";

// alice (501) and bob (502) of staff (100); carol (503) of media (201);
// dave (504) and eve (505) of a group 300 that the group file does not
// hold: dave has no rule, eve's rule names a missing share.
// The share pub lies in the root; its media folder does not exist.  Every
// account but bob has a password; root (uid 0) has one too.
class ChrootExplainTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        // Needed for rules to matter at all: with "no", both daemons report not_confined even for
        // a user who has a rule.
        write_settings("ftpUserChroot=yes\n");
        // Of the home directories, alice's is the one created. Her explanation expects
        // "exists":true, while carol's target pub/media is left out and must be reported as not
        // existing.
        make_dir("homes/alice");
        make_dir("pub");
        add_user("alice", 501, 100, path("homes/alice"));
        add_user("bob", 502, 100, path("homes/bob"));
        add_user("carol", 503, 201, path("homes/carol"));
        add_user("dave", 504, 300, path("homes/dave"));
        add_user("eve", 505, 300, path("homes/eve"));
        add_user("root", 0, 0, path("homes/root"));
        // Bob's "!" counts as no password. Root has a hash, so that its refusal by the SSH daemon
        // can come from uid 0 alone.
        write_file("etc/shadow", "alice:$6$s$h:::::::\ncarol:$6$s$h:::::::\ndave:$6$s$h:::::::\n"
                                 "eve:$6$s$h:::::::\nroot:$6$s$h:::::::\nbob:!:::::::\n");
        add_group("staff", 100, "alice,bob");
        add_group("media", 201);
        add_share("pub", path("pub"));
        write_file(kRuleFile,
                   "user:501:/home\n"
                   "group:201:/pub/media\n"
                   "group:100:/pub\n"
                   "user:505:/Gone/x\n");
    }
};

TEST_F(ChrootExplainTest, AUserRuleWinsOverTheLaterRuleOfTheUsersGroup) {
    const Outcome out = qeloctl::chroot_explain("alice");
    ASSERT_EQ(out.status, qeloctl::kOk) << out.error;
    // The paths are spliced into the JSON text unescaped, so the test root must not contain a
    // quote or a backslash. The losing rule carries "shadowed_by" with the winner's line; the
    // winning rule has no such key.
    EXPECT_EQ(out.json, Json::parse(R"({"user":"alice","uid":501,
        "groups":[{"gid":100,"name":"staff"}],
        "rules":[{"line_number":1,"line":"user:501:/home","names":{"kind":"user","id":501},
                  "target":"/home","wins":true},
                 {"line_number":3,"line":"group:100:/pub","names":{"kind":"group","id":100,"name":"staff"},
                  "target":"/pub","wins":false,"shadowed_by":1}],
        "winner":{"line_number":1,"why":"the first rule in file order that names the user"},
        "directory":{"path":")" + path("homes/alice") + R"(","home_share":true,"exists":true},
        "ftpd":{"confinement":"rule_directory","directory":")" + path("homes/alice") + R"("},
        "sftpd":{"confinement":"rule_directory","directory":")" + path("homes/alice") + R"("}})"))
        << out.json.dump();
}

TEST_F(ChrootExplainTest, AGroupRuleResolvesBelowItsShare) {
    const Outcome out = qeloctl::chroot_explain("carol");
    ASSERT_EQ(out.status, qeloctl::kOk) << out.error;
    // The first component of /pub/media names the share and is replaced by the share's path; the
    // rest is appended to it.
    const std::string media = path("pub") + "/media";
    EXPECT_EQ(out.text, "user: carol\n"
                        "uid: 503\n"
                        "groups: media (201)\n"
                        "rule: line 2: group:201:/pub/media (group media, gid 201): wins\n"
                        "winner: line 2: the first rule in file order that names one of the user's groups\n"
                        "directory: " + media + " (does not exist)\n"
                        "ftpd: confined to the rule's directory " + media + "\n"
                        "sftpd: confined to the rule's directory " + media + "\n");
}

TEST_F(ChrootExplainTest, NoRuleLeavesTheUserInTheHomeDirectory) {
    const Outcome out = qeloctl::chroot_explain("dave");
    ASSERT_EQ(out.status, qeloctl::kOk) << out.error;
    // Group 300 has no entry in the group file. The gid is still listed, with an empty name, and
    // this is no error.
    EXPECT_EQ(out.json["groups"], Json::parse(R"([{"gid":300,"name":""}])"));
    EXPECT_EQ(out.json["rules"], Json::array());
    EXPECT_EQ(out.json["winner"], nullptr);
    EXPECT_EQ(out.json["directory"], nullptr);
    EXPECT_EQ(out.json["ftpd"], Json({{"confinement", "home_directory"}, {"directory", path("homes/dave")}}));
    EXPECT_EQ(out.json["sftpd"], out.json["ftpd"]);
    EXPECT_THAT(out.text, ::testing::HasSubstr("rules: none\n"));
}

TEST_F(ChrootExplainTest, AMissingShareIsNamedAndTheServerRefusesTheUser) {
    const Outcome out = qeloctl::chroot_explain("eve");
    // The explanation succeeds although both servers refuse eve, so the status says nothing about
    // whether she can log in.
    ASSERT_EQ(out.status, qeloctl::kOk) << out.error;
    EXPECT_EQ(out.json["winner"]["line_number"], 4);
    EXPECT_EQ(out.json["rules"].size(), 1u);
    // The object holds an error in place of a path, unlike dave's null, which means that no rule
    // applies.
    EXPECT_EQ(out.json["directory"], Json({{"error", "the share Gone does not exist"}}));
    EXPECT_EQ(out.json["ftpd"]["confinement"], "refused");
    EXPECT_EQ(out.json["sftpd"]["confinement"], "refused");
}

TEST_F(ChrootExplainTest, TheSshDaemonRefusesWhatItCannotLetInWhereFtpConfines) {
    const struct {
        const char *user;
        const char *reason;
    } cases[] = {
        {"bob", "it has no password"},
        {"root", "its uid is 0 (no root login)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user);
        const Outcome out = qeloctl::chroot_explain(c.user);
        ASSERT_EQ(out.status, qeloctl::kOk) << out.error;
        // Bob falls under the rule of group 100 and root under no rule, and FTP lets neither case
        // end in a refusal. The SSH daemon's reason therefore comes from the account and not from
        // a rule.
        EXPECT_NE(out.json["ftpd"]["confinement"], "refused");
        EXPECT_EQ(out.json["sftpd"], Json({{"confinement", "refused"}, {"reason", c.reason}}));
        EXPECT_THAT(out.text, ::testing::HasSubstr(std::string("sftpd: refused: ") + c.reason + "\n"));
    }
}

// The lines that are no rules leave their parse's error code standing,
// which says nothing of the rule that applies: the server still refuses the
// user for the rule, and the explanation does not fail.
TEST_F(ChrootExplainTest, AnInvalidTargetAfterLinesThatAreNoRulesRefusesTheUser) {
    for (const char *before : {"user:5\n", "user:5x:/home\n"}) {
        // "user:5" has too few fields and "user:5x:/home" a bad id, so both are passed over. The
        // next line is dave's own rule, whose target "/" is too short to be accepted.
        write_file(kRuleFile, std::string(before) + "user:504:/\n");
        const Outcome out = qeloctl::chroot_explain("dave");
        ASSERT_EQ(out.status, qeloctl::kOk) << before << out.error;
        EXPECT_EQ(out.json["ftpd"]["confinement"], "refused") << before;
    }
}

TEST_F(ChrootExplainTest, UserChrootOffLeavesEveryoneUnconfined) {
    write_settings("ftpUserChroot=no\n");
    const Outcome out = qeloctl::chroot_explain("alice");
    ASSERT_EQ(out.status, qeloctl::kOk) << out.error;
    EXPECT_EQ(out.json["ftpd"], Json({{"confinement", "not_confined"}}));
    EXPECT_EQ(out.json["sftpd"], Json({{"confinement", "not_confined"}}));
}

TEST_F(ChrootExplainTest, AGroupThatCannotBeLookedUpIsAFailureNotAGroupWithoutAName) {
    // The error is limited to gid 201, carol's group. Compare dave's group 300, which is looked up
    // without an error and merely has no name.
    qelo::test::fail("QELOGroupGetByGID").when("201").with_error(TORV_ERR_READ);
    const Outcome out = qeloctl::chroot_explain("carol");
    EXPECT_EQ(out.status, qeloctl::kFailed);
    EXPECT_THAT(out.error, ::testing::HasSubstr("cannot look up the group 201: platform error"));
}

TEST_F(ChrootExplainTest, AnUnknownUserIsRefusedByName) {
    const Outcome out = qeloctl::chroot_explain("nobody");
    // A wrong user name is the caller's mistake and gives kUsage, while a lookup that breaks gives
    // kFailed.
    EXPECT_EQ(out.status, qeloctl::kUsage);
    EXPECT_EQ(out.error, "unknown user 'nobody'");
}

}  // namespace
