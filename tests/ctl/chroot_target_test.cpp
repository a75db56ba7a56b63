// A rule's target as `chroot add` (and the console, on the same command),
// `chroot check` and resolution see it: one check, so that no rule is
// stored that locks its user out, and every target refused is one that
// resolution refuses.
#include <string>
#include <vector>

#include "commands.h"
#include "ctl_process.h"
#include "qelo_test.h"

namespace {

using qelo::test::CtlOutcome;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kRuleFile[] = "usr/qelo/etc/ftpchrootrule.conf";

class ChrootTargetTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        add_user("dave", 1003, 100, "/share/homes/dave");
        add_user("ftp", 7, 100, "/share/homes/ftp");
        add_group("everyone", 100, "dave");
        add_share("Media", "/share/Media");
        add_share("Backup", "/share/Backup", "ftp,guest");
    }

    CtlOutcome ctl(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--root", root()});
        return qelo::test::run_qeloftpctl(args, root());
    }
};

struct TargetCase {
    std::string target;
    std::string reason;  // why the target is refused; "" when it is taken
    // A target without its leading '/' is refused as written, although
    // resolution, which skips the first byte, may find a share in the rest.
    bool resolves_anyway = false;
};

TEST_F(ChrootTargetTest, AddTakesATargetExactlyWhenResolutionDoes) {
    const TargetCase cases[] = {
        {"/..", "'.' or '..' as the share"},
        {"/.", "'.' or '..' as the share"},
        {"/./", "'.' or '..' as the share"},
        {"/../Media", "'.' or '..' as the share"},
        {"Media", "no leading '/'"},
        {"xMedia", "no leading '/'", true},
        {"//", "no share name"},
        {"//Media", "no share name"},
        {"/", "too short"},
        {"/Media/a/../b", "'..' component"},
        {"/Nosuch", "no share Nosuch"},
        {"/Media", ""},
        {"/Media/", ""},
        {"/Media/sub/dir", ""},
        {"/Media/a..b", ""},
        {"/home", ""},
        {"/home/ftp", ""},
    };
    for (const TargetCase &c : cases) {
        write_file(kRuleFile, "");
        const CtlOutcome added = ctl({"chroot", "add", "user", "dave", c.target});
        // Resolution of the same target, written into the file directly.
        write_file(kRuleFile, "user:1003:" + c.target + "\n");
        const CtlOutcome resolved = ctl({"chroot", "path", "dave"});
        const CtlOutcome checked = ctl({"chroot", "check"});
        if (c.reason.empty()) {
            EXPECT_EQ(added.status, 0) << c.target << "\n" << added.err;
            EXPECT_EQ(resolved.status, 0) << c.target << "\n" << resolved.err;
            EXPECT_EQ(checked.status, 0) << c.target << "\n" << checked.out;
        } else {
            EXPECT_EQ(added.status, 2) << c.target << "\n" << added.err;
            EXPECT_THAT(added.err, HasSubstr("target='" + c.target + "'")) << c.target;
            EXPECT_THAT(added.err, HasSubstr(c.reason)) << c.target;
            EXPECT_EQ(resolved.status == 0, c.resolves_anyway) << c.target << " resolves to " << resolved.out;
            EXPECT_EQ(checked.status, 1) << c.target;
            EXPECT_THAT(checked.out, HasSubstr("1: ")) << c.target;
        }
    }
}

// The console stores through the same command: a refused target stores
// nothing there either.
TEST_F(ChrootTargetTest, TheSharedCommandRefusesWhatTheToolRefuses) {
    write_file(kRuleFile, "");
    for (const char *target : {"/..", "Media", "//", "/.", "/./"}) {
        const qeloctl::Outcome added = qeloctl::chroot_add("user", "dave", target, qeloctl::RulePlace::Last);
        EXPECT_EQ(added.status, qeloctl::kUsage) << target;
    }
    EXPECT_EQ(read_file(kRuleFile), "");
}

// A target inside a share that FTP may not offer resolves, but the server
// denies the user the directory: add stores it with a warning, check
// reports it.
TEST_F(ChrootTargetTest, AShareFtpMayNotOfferIsWarnedOfAndReported) {
    write_file(kRuleFile, "");
    const CtlOutcome added = ctl({"chroot", "add", "user", "dave", "/Backup/dave"});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_THAT(added.err, HasSubstr("warning: FTP does not offer share Backup"));
    EXPECT_EQ(read_file(kRuleFile), "user:1003:/Backup/dave\n");

    const CtlOutcome checked = ctl({"--json", "chroot", "check"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_THAT(checked.out, HasSubstr("{\"kind\":\"share_not_offered\",\"line_number\":1,"
                                       "\"line\":\"user:1003:/Backup/dave\""));
    EXPECT_THAT(checked.out, HasSubstr("\"share\":\"Backup\""));

    const CtlOutcome offered = ctl({"chroot", "add", "user", "dave", "/Media"});
    EXPECT_EQ(offered.status, 0) << offered.err;
    EXPECT_THAT(offered.err, Not(HasSubstr("warning")));
}

}  // namespace
