// Deleting chroot rules by id, by name, and for accounts that are gone or
// not local.
#include <string>
#include <syslog.h>
#include <vector>

#include "qelo_test.h"
#include "qeloftp.h"
#include "chroot_support.h"

namespace {

using qelo::test::call_subjects;
using qelo::test::calls;
using qelo::test::fail;
using qelo::test::logged;
using qelo::test::logs;
using qelo::test::logs_text;
using qelo::test::TextList;

// The path is relative to the root directory each test works in. The constant of the same name in
// qelo::test is not brought in by a using line, so unqualified uses here mean this one.
constexpr char kRuleFile[] = "usr/qelo/etc/ftpchrootrule.conf";

// Adds no accounts, because deletion by id only compares ids; the by-name and domain fixtures
// below derive from it and add the users and groups they look up.
class RuleDeleteTest : public qelo::test::RootTest {
protected:
    void write_rules(const std::string &content) const { write_file(kRuleFile, content); }
    std::string rules() const { return read_file(kRuleFile); }

    // The TextList lives until the call has returned and is then released. Its constructor
    // allocates and pushes through the platform, so tests that make allocation fail build their
    // own list before arming the fault instead of calling this helper.
    int delete_ids(int for_user, const std::vector<std::string> &ids) const {
        TextList list(ids);
        return QELOFTPChrootRuleDeleteById(for_user, list.get());
    }
    int delete_names(int for_user, const std::vector<std::string> &names) const {
        TextList list(names);
        return QELOFTPChrootRuleDelete(for_user, list.get());
    }
};

// A file with user and group rules sharing the number 501, a rule that
// stands twice, and lines that are no rules.
constexpr char kMixedRules[] =
    "user:501:/home\n"
    "group:501:/share/a\n"
    "not a rule\n"
    "user:502:/docs/in\n"
    "\n"
    "user:501:/home\n"
    "group:100:/share/a:b\n";

struct ByIdCase {
    const char *name;
    // 1 selects user rules and 0 group rules; another value matches neither kind.
    int for_user;
    std::vector<std::string> ids;
    // The whole file expected afterwards. Neither "not a rule" nor the empty line appears in it,
    // since the list that is saved back holds valid rules only.
    const char *remaining;
};

// Kind and id must both match: with kind 1 and "501" both copies of user:501:/home go, while
// group:501:/share/a stays. Ids are compared as text with the rule's number in plain decimal, so
// "0501" or "0x1f5" selects nothing although it denotes 501.
const ByIdCase kByIdCases[] = {
    {"UserRulesOfOneUid", 1, {"501"},
     "group:501:/share/a\nuser:502:/docs/in\ngroup:100:/share/a:b\n"},
    {"GroupRulesOfOneGid", 0, {"501"},
     "user:501:/home\nuser:502:/docs/in\nuser:501:/home\ngroup:100:/share/a:b\n"},
    {"SeveralIds", 1, {"502", "501", "999"}, "group:501:/share/a\ngroup:100:/share/a:b\n"},
    {"KindTwoSelectsNothing", 2, {"501", "100"},
     "user:501:/home\ngroup:501:/share/a\nuser:502:/docs/in\nuser:501:/home\ngroup:100:/share/a:b\n"},
    {"NonCanonicalIdsSelectNothing", 1, {"0501", "+501", " 501", "501 ", "0x1f5"},
     "user:501:/home\ngroup:501:/share/a\nuser:502:/docs/in\nuser:501:/home\ngroup:100:/share/a:b\n"},
    {"EmptyIdListDropsOnlyInvalidLines", 1, {},
     "user:501:/home\ngroup:501:/share/a\nuser:502:/docs/in\nuser:501:/home\ngroup:100:/share/a:b\n"},
};

class DeleteByIdCases : public RuleDeleteTest, public ::testing::WithParamInterface<ByIdCase> {};

// One subtraction is expected in every case, even when no rule is selected, and it has to take out
// all copies of a rule that stands twice. The file is saved in every case too, which is how the
// invalid lines disappear with an empty id list.
TEST_P(DeleteByIdCases, RemovesExactlyTheSelectedRulesAndInvalidLines) {
    write_rules(kMixedRules);
    EXPECT_EQ(delete_ids(GetParam().for_user, GetParam().ids), 0);
    EXPECT_EQ(rules(), GetParam().remaining);
    EXPECT_TRUE(logs().empty()) << logs_text();
    // The subtraction's flags word is 0 (the subject records it).
    EXPECT_EQ(call_subjects("TORVCSzListSub"), std::vector<std::string>{"0"});
}

// The case name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, DeleteByIdCases, ::testing::ValuesIn(kByIdCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(RuleDeleteTest, IdsAtTheEdgesOfTheRangeMatchTheirPrintedForm) {
    // "-1" and overlong ids parse to 4294967295; "0" is an id like any other.
    write_rules("user:-1:/home\nuser:99999999999:/home\nuser:0:/home\nuser:4294967294:/home\n");
    // The rule's id is parsed and printed again before the comparison, so "4294967295" takes the
    // first two rules and "0" the third. 4294967294, one below the maximum, must survive.
    EXPECT_EQ(delete_ids(1, {"4294967295", "0"}), 0);
    EXPECT_EQ(rules(), "user:4294967294:/home\n");
}

TEST_F(RuleDeleteTest, LargeFileKeepsOrderAndRemovesEverySelectedRule) {
    std::string content;
    std::string expected;
    std::vector<std::string> ids;
    for (int uid = 1000; uid < 3000; ++uid) {
        const std::string rule = "user:" + std::to_string(uid) + ":/home\n";
        const std::string group = "group:" + std::to_string(uid) + ":/pub\n";
        content += rule + group;
        // Selects 1003, 1013 and so on to 2993: 200 of the 2000 user rules, spread through the
        // file so that a slip in order shows.
        if (uid % 10 == 3)
            ids.push_back(std::to_string(uid));
        else
            expected += rule;
        // Expected for every number, selected or not, because a user deletion leaves the group
        // rule with the same id alone.
        expected += group;
    }
    write_rules(content);
    EXPECT_EQ(delete_ids(1, ids), 0);
    EXPECT_EQ(rules(), expected);
}

// A missing file counts as a list without rules, unlike the unreadable file in kSweepFailures,
// which makes the deletion fail.
TEST_F(RuleDeleteTest, NoRuleFileGivesAnEmptyOne) {
    EXPECT_EQ(delete_ids(1, {"501"}), 0);
    EXPECT_EQ(rules(), "");
}

// The save puts a new file in place by rename, so the old mode has to be carried over to it or it
// would be lost.
TEST_F(RuleDeleteTest, ReplacementKeepsTheModeOfTheRuleFile) {
    write_file(kRuleFile, "user:501:/home\nuser:502:/home\n", 0640);
    EXPECT_EQ(delete_ids(1, {"501"}), 0);
    EXPECT_EQ(rules(), "user:502:/home\n");
    EXPECT_EQ(mode_of(kRuleFile), 0640u);
}

TEST_F(RuleDeleteTest, NullListsAreRefusedBeforeTheFileIsRead) {
    write_rules(kMixedRules);
    EXPECT_EQ(QELOFTPChrootRuleDeleteById(1, nullptr), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
    EXPECT_TRUE(logged("ftp_chroot_rule_delete:")) << logs_text();
    EXPECT_TRUE(logged(" Invaild Argument (((void *)0) != pslId)=[0]\n")) << logs_text();

    EXPECT_EQ(QELOFTPChrootRuleDelete(0, nullptr), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
    // The message of the first call is still in the log; the check holds only because this one
    // names pslName, not pslId.
    EXPECT_TRUE(logged(" Invaild Argument (((void *)0) != pslName)=[0]\n")) << logs_text();

    EXPECT_EQ(calls("TORVCFileReadLines"), 0);
    EXPECT_EQ(rules(), kMixedRules);
}

// Failures of the sweep, each leaving the rule file as it was.
struct SweepFailure {
    const char *name;
    // A plain function pointer, so the lambdas in the table must not capture anything. The test
    // calls it after its own set-up, to keep the fault away from that.
    void (*arm)();
    int code;
};

// A failed allocation keeps the platform's code. Failures to read, subtract or save are reported
// as TORV_ERR_OPERATION, even where the read itself recorded TORV_ERR_OPEN. The second allocation
// is the removal list, so nth(2) depends on the order in which the sweep allocates.
const SweepFailure kSweepFailures[] = {
    {"RuleListNotAllocated", [] { fail("TORVCSzListAlloc").returning(0).with_error(TORV_ERR_NO_MEMORY); },
     TORV_ERR_NO_MEMORY},
    {"RemovalListNotAllocated",
     [] { fail("TORVCSzListAlloc").nth(2).returning(0).with_error(TORV_ERR_NO_MEMORY); }, TORV_ERR_NO_MEMORY},
    {"RuleFileUnreadable",
     [] { fail("TORVCFileReadLines").when_contains("ftpchrootrule.conf").with_error(TORV_ERR_OPEN); }, TORV_ERR_OPERATION},
    {"SubtractionFails", [] { fail("TORVCSzListSub").returning(0); }, TORV_ERR_OPERATION},
    {"SaveFails", [] { fail("rename"); }, TORV_ERR_OPERATION},
};

class SweepFailures : public RuleDeleteTest, public ::testing::WithParamInterface<SweepFailure> {};

TEST_P(SweepFailures, DeleteByIdFailsAndKeepsTheFile) {
    write_rules(kMixedRules);
    // Built before the fault is armed: its own allocation would otherwise be counted and could
    // take the failure meant for the sweep.
    TextList ids({"501"});
    GetParam().arm();
    EXPECT_EQ(QELOFTPChrootRuleDeleteById(1, ids.get()), -1);
    EXPECT_EQ(TORVCErrGet(), GetParam().code);
    EXPECT_STREQ(TORVCErrorGetFile(), "ftp_chroot_rule_delete");
    // A completed sweep would have dropped the invalid lines, so an exact match shows that nothing
    // was saved.
    EXPECT_EQ(rules(), kMixedRules);
    // No half-made replacement may stay beside the rule file, which matters most when the rename
    // fails.
    EXPECT_EQ(list_dir("usr/qelo/etc"), std::vector<std::string>{"ftpchrootrule.conf"});
}

// The same table serves both deletions, so they must allocate their lists in the same order and
// report the same codes.
TEST_P(SweepFailures, DomainDeleteFailsAndKeepsTheFile) {
    write_rules(kMixedRules);
    GetParam().arm();
    EXPECT_EQ(QELOFTPChrootDomainRuleDeleteAll(), -1);
    EXPECT_EQ(TORVCErrGet(), GetParam().code);
    EXPECT_EQ(rules(), kMixedRules);
    EXPECT_EQ(list_dir("usr/qelo/etc"), std::vector<std::string>{"ftpchrootrule.conf"});
}

INSTANTIATE_TEST_SUITE_P(Cases, SweepFailures, ::testing::ValuesIn(kSweepFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// A rule file with CRLF line ends lists without the "\r", so its rules
// delete, and the save writes "\n" line ends.
TEST_F(RuleDeleteTest, CrlfRuleFileDeletesAndIsWrittenWithNewlines) {
    write_rules("user:501:/home\r\nuser:502:/home\r\ngroup:501:/pub\r\n");
    EXPECT_EQ(delete_ids(1, {"501"}), 0);
    EXPECT_EQ(rules(), "user:502:/home\ngroup:501:/pub\n");
    EXPECT_EQ(list_dir("usr/qelo/etc"), std::vector<std::string>{"ftpchrootrule.conf"});
}

// ------------------------------------------------------------ by name

class DeleteByNameTest : public RuleDeleteTest {
protected:
    void SetUp() override {
        RuleDeleteTest::SetUp();
        add_user("alice", 501, 100, "/share/homes/alice");
        add_user("bob", 502, 100, "/share/homes/bob");
        add_group("staff", 100, "alice,bob");
        // Group sales has the same number as user alice, so a deletion that ignored the kind would
        // remove the wrong rules.
        add_group("sales", 501);
        write_rules(kMixedRules);
    }
};

TEST_F(DeleteByNameTest, MissingNameIsLoggedAndSkipped) {
    // The missing name comes first, to show that the loop goes on to alice after it.
    EXPECT_EQ(delete_names(1, {"ghost", "alice"}), 0);
    EXPECT_EQ(rules(), "group:501:/share/a\nuser:502:/docs/in\ngroup:100:/share/a:b\n");
    ASSERT_EQ(logs().size(), 1u) << logs_text();
    EXPECT_THAT(logs()[0].text, ::testing::HasSubstr("ftp_chroot_rule_delete:"));
    EXPECT_THAT(logs()[0].text, ::testing::HasSubstr(" Failed to QELOUserGet(). [ghost][0x"));
    EXPECT_EQ(logs()[0].priority, LOG_ERR);
}

TEST_F(DeleteByNameTest, GroupNamesSelectGroupRules) {
    EXPECT_EQ(delete_names(0, {"sales", "staff", "nobody"}), 0);
    EXPECT_EQ(rules(), "user:501:/home\nuser:502:/docs/in\nuser:501:/home\n");
    EXPECT_TRUE(logged(" Failed to QELOGroupGet(). [nobody][0x")) << logs_text();
}

// The two steps read the kind differently: the look-up takes any non-zero value as user and finds
// 501, but the deletion by id matches 2 with no rule. Only the invalid lines go.
TEST_F(DeleteByNameTest, NonZeroKindLooksUpUsersButSelectsNoRule) {
    EXPECT_EQ(delete_names(2, {"alice"}), 0);
    EXPECT_EQ(calls("QELOUserGet"), 1);
    EXPECT_EQ(calls("QELOGroupGet"), 0);
    EXPECT_EQ(rules(), "user:501:/home\ngroup:501:/share/a\nuser:502:/docs/in\nuser:501:/home\n"
                       "group:100:/share/a:b\n");
}

TEST_F(DeleteByNameTest, NoNameFoundStillRewritesTheFile) {
    for (const std::vector<std::string> &names : {std::vector<std::string>{}, std::vector<std::string>{"ghost"}}) {
        // Written anew in each round, because the first round already removes the invalid lines.
        write_rules(kMixedRules);
        EXPECT_EQ(delete_names(1, names), 0);
        EXPECT_EQ(rules(), "user:501:/home\ngroup:501:/share/a\nuser:502:/docs/in\nuser:501:/home\n"
                           "group:100:/share/a:b\n");
    }
}

TEST_F(DeleteByNameTest, FailedDeletionByIdIsLoggedWithItsErrorState) {
    // Bound to the rule file's path so that reads of other files, such as those for accounts, are
    // not hit.
    fail("TORVCFileReadLines").when_contains("ftpchrootrule.conf").with_error(TORV_ERR_OPEN);
    EXPECT_EQ(delete_names(1, {"alice"}), -1);
    EXPECT_TRUE(logged(" Failed to QELOFTPChrootRuleDeleteById().")) << logs_text();
    // The state left by the deletion by id is passed on unchanged; the TORV_ERR_OPEN of the read
    // has already been replaced there.
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPERATION);
    EXPECT_EQ(rules(), kMixedRules);
}

TEST_F(DeleteByNameTest, IdListNotAllocated) {
    TextList names({"alice"});
    // The fault records no code, so TORV_ERR_NO_MEMORY must come from the deletion itself. The id
    // list is allocated before the first name is looked up, hence no call of QELOUserGet.
    fail("TORVCSzListAlloc").returning(0);
    EXPECT_EQ(QELOFTPChrootRuleDelete(1, names.get()), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_NO_MEMORY);
    EXPECT_EQ(calls("QELOUserGet"), 0);
    EXPECT_EQ(rules(), kMixedRules);
}

// ------------------------------------------------------------ domain rules

class DomainDeleteTest : public RuleDeleteTest {
protected:
    void SetUp() override {
        RuleDeleteTest::SetUp();
        add_user("alice", 501, 100, "/share/homes/alice");
        // The last argument marks dave, like the group "domain users" below, as a domain account:
        // the look-up finds him, yet his rules must go.
        add_user("dave", 7001, 7000, "/share/homes/dave", true);
        add_group("staff", 100, "alice");
        add_group("domain users", 7000, "dave", true);
    }
};

TEST_F(DomainDeleteTest, OnlyRulesOfLocalAccountsStay) {
    write_rules("user:7001:/home\n"      // domain user
                "user:501:/home\n"       // local user
                "group:7000:/share/d\n"  // domain group
                "user:6000:/home\n"      // no such user
                "garbage\n"
                "group:100:/share/s\n"   // local group
                "group:6000:/share/s\n"  // no such group
                "user:501:/home\n");
    // Each valid rule is looked up by its number, and stays only if that finds a local account. Of
    // the eight lines three remain, in their old order and with the repeated user:501 rule kept
    // twice.
    EXPECT_EQ(QELOFTPChrootDomainRuleDeleteAll(), 0);
    EXPECT_EQ(rules(), "user:501:/home\ngroup:100:/share/s\nuser:501:/home\n");
    EXPECT_TRUE(logs().empty()) << logs_text();
}

// Alice exists, but a look-up answering "no such user" is enough to drop her rule. Deletion by
// name logs a missing account; this sweep stays silent.
TEST_F(DomainDeleteTest, FailedLookupRemovesTheRuleWithoutAWord) {
    write_rules("user:501:/home\ngroup:100:/share/s\n");
    fail("QELOUserGetByUID").when("501").with_error(TORV_ERR_NO_SUCH_USER);
    EXPECT_EQ(QELOFTPChrootDomainRuleDeleteAll(), 0);
    EXPECT_EQ(rules(), "group:100:/share/s\n");
    EXPECT_TRUE(logs().empty()) << logs_text();
}

}  // namespace
