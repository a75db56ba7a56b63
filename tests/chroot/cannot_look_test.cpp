// A parse or look-up that could not look (out of memory, a file that could
// not be opened) is no "invalid" or "not there": every chroot operation
// then fails with the platform's code and saves nothing.  So does a rule or
// id that cannot be appended to a working list.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "qelo_test.h"
#include "qeloftp.h"
#include "chroot_support.h"

namespace {

using qelo::test::fail;
using qelo::test::kRuleFile;
using qelo::test::TextList;
using qelo::test::logs;
using qelo::test::logs_text;


// The operations, each on the fixture's accounts and rules.
int list_rules() {
    TextList rules;
    const int result = QELOFTPChrootRuleEnum(rules.handle());
    // A failed listing hands out no rule.
    if (result < 0) {
        EXPECT_EQ(rules.get()->nItem, 0);
    }
    return result;
}

int resolve_alice() {
    char path[256] = "untouched";
    int flag = 7;
    const int result = QELOFTPChrootPathGet("alice", path, sizeof path, &flag);
    if (result < 0) {
        EXPECT_EQ(flag, 7);
    }
    return result;
}

int delete_uid_501() {
    TextList ids({"501"});
    return QELOFTPChrootRuleDeleteById(1, ids.get());
}

int delete_alice() {
    TextList names({"alice", "bob"});
    return QELOFTPChrootRuleDelete(1, names.get());
}

int delete_domain_rules() { return QELOFTPChrootDomainRuleDeleteAll(); }

int set_home_list() { return QELOUISetFTPChrootList("alice,bob"); }

struct Case {
    const char *name;
    std::function<void()> arm;
    int (*run)();
    int code;         // the error state afterwards
    const char *log;  // the one line logged; null when none
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

// A fault on the n-th parse of `rule` that recorded `code` in the split.
std::function<void()> split_fails(const char *rule, int nth, int code) {
    return [=] { fail("TORVCStrSep").when(rule).nth(nth).with_error(code); };
}

const Case kCases[] = {
    // The listing parses each line once; resolution and the deletions by
    // id parse each listed rule a second time.
    {"ListingSplitOutOfMemory", split_fails("user:502:/home", 1, TORV_ERR_NO_MEMORY), list_rules,
     TORV_ERR_NO_MEMORY, "ftp_chroot_rule_enum:%d Failed to QELOFTPChrootRuleParse()[0x0200 injected:0]"},
    {"ListingJoinOutOfMemory",
     [] { fail("TORVCStrJoin").nth(2).with_error(TORV_ERR_NO_MEMORY); }, list_rules, TORV_ERR_NO_MEMORY,
     "ftp_chroot_rule_enum:%d Failed to QELOFTPChrootRuleParse()[0x0200 injected:0]"},
    {"ResolutionParseOutOfMemory", split_fails("user:501:/home", 2, TORV_ERR_NO_MEMORY), resolve_alice,
     TORV_ERR_NO_MEMORY, "ftp_chroot_path_get:%d Failed to QELOFTPChrootRuleParse().[0x0200 injected:0]"},
    {"DeleteByIdParseOutOfMemory", split_fails("user:501:/home", 2, TORV_ERR_NO_MEMORY), delete_uid_501,
     TORV_ERR_NO_MEMORY, nullptr},
    {"DomainSweepParseOutOfMemory", split_fails("user:502:/home", 2, TORV_ERR_NO_MEMORY), delete_domain_rules,
     TORV_ERR_NO_MEMORY, nullptr},
    {"DeleteByNameUserNotReadable",
     [] { fail("QELOUserGet").when("alice").with_error(TORV_ERR_OPEN); }, delete_alice, TORV_ERR_OPEN,
     "ftp_chroot_rule_delete:%d Failed to QELOUserGet(). [alice][0x0900 injected:0]"},
    {"DeleteByNameUserOutOfMemory",
     [] { fail("QELOUserGet").when("bob").with_error(TORV_ERR_NO_MEMORY); }, delete_alice, TORV_ERR_NO_MEMORY,
     "ftp_chroot_rule_delete:%d Failed to QELOUserGet(). [bob][0x0200 injected:0]"},
    {"DomainSweepUserNotReadable",
     [] { fail("QELOUserGetByUID").when("501").with_error(TORV_ERR_OPEN); }, delete_domain_rules, TORV_ERR_OPEN,
     nullptr},
    {"DomainSweepGroupOutOfMemory",
     [] { fail("QELOGroupGetByGID").when("100").with_error(TORV_ERR_NO_MEMORY); }, delete_domain_rules,
     TORV_ERR_NO_MEMORY, nullptr},
    {"HomeListUserOutOfMemory",
     [] { fail("QELOUserGet").when("alice").with_error(TORV_ERR_NO_MEMORY); }, set_home_list, TORV_ERR_NO_MEMORY,
     nullptr},
    {"HomeListUserNotReadable",
     [] { fail("QELOUserGet").when("bob").with_error(TORV_ERR_OPEN); }, set_home_list, TORV_ERR_OPEN, nullptr},
    // Pushes: onto the caller's list, the removal list, the id list and the
    // new rule list.
    {"ListingPushFails",
     [] { fail("TORVCSzListPush").when("user:502:/home").with_error(TORV_ERR_NO_MEMORY); }, list_rules,
     TORV_ERR_NO_MEMORY, "ftp_chroot_rule_enum:%d Failed to TORVCSzListPush()[0x0200 injected:0]"},
    {"RemovalPushFails",
     [] { fail("TORVCSzListPush").when("user:501:/home").nth(2).with_error(TORV_ERR_NO_MEMORY); }, delete_uid_501,
     TORV_ERR_NO_MEMORY, nullptr},
    {"IdPushFails", [] { fail("TORVCSzListPush").when("502").with_error(TORV_ERR_NO_MEMORY); }, delete_alice,
     TORV_ERR_NO_MEMORY, nullptr},
    {"HomeRulePushFails",
     [] { fail("TORVCSzListPush").when("user:502:/home").with_error(TORV_ERR_NO_MEMORY); }, set_home_list,
     TORV_ERR_NO_MEMORY, nullptr},
};

class CannotLookTest : public qelo::test::AccountsAndRulesTest, public ::testing::WithParamInterface<Case> {};

// The log line with the unit's line number taken out.
std::string without_line_number(const std::string &line) {
    const std::size_t colon = line.find(':');
    const std::size_t space = line.find(' ', colon);
    if (colon == std::string::npos || space == std::string::npos)
        return line;
    return line.substr(0, colon + 1) + "%d" + line.substr(space);
}

TEST_P(CannotLookTest, FailsWithTheCodeAndSavesNothing) {
    const Case &c = GetParam();
    c.arm();
    EXPECT_EQ(c.run(), -1);
    EXPECT_EQ(TORVCErrGet(), c.code);
    EXPECT_EQ(read_file(kRuleFile), kRules);
    EXPECT_EQ(list_dir("usr/qelo/etc"), (std::vector<std::string>{"ftpchrootrule.conf", "shares.conf"}));
    if (c.log == nullptr) {
        // The deletion by name logs only that its deletion by id failed.
        for (const auto &line : logs()) {
            EXPECT_THAT(line.text, ::testing::EndsWith("Failed to QELOFTPChrootRuleDeleteById().")) << logs_text();
        }
    } else {
        ASSERT_EQ(logs().size(), 1u) << logs_text();
        EXPECT_EQ(without_line_number(logs()[0].text), c.log);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CannotLookTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A push that fails without recording a code is reported as out of memory,
// by the unit that pushed.
TEST_F(CannotLookTest, PushThatRecordsNoCodeIsOutOfMemory) {
    struct Push {
        const char *text;
        int nth;
        int (*run)();
        const char *unit;
    } const pushes[] = {
        {"user:502:/home", 1, list_rules, "ftp_chroot_rule_enum"},
        {"user:501:/home", 2, delete_uid_501, "ftp_chroot_rule_delete"},
        {"501", 1, delete_alice, "ftp_chroot_rule_delete"},
        {"user:501:/home", 1, set_home_list, "ftp_ui_set_chrootlist"},
    };
    for (const Push &p : pushes) {
        SCOPED_TRACE(p.unit);
        fail("TORVCSzListPush").when(p.text).nth(p.nth);
        TORVCErrSetEx(TORV_ERR_READ, "before", 1);
        EXPECT_EQ(p.run(), -1);
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_NO_MEMORY);
        EXPECT_STREQ(TORVCErrorGetFile(), p.unit);
        EXPECT_EQ(read_file(kRuleFile), kRules);
        qelo::test::clear_faults();
    }
}

// A parse or look-up that fails because the rule is invalid or the account
// is not there still passes over it, with any code other than those two.
TEST_F(CannotLookTest, InvalidOrMissingStillPassesOver) {
    fail("TORVCStrSep").when("user:502:/home").with_error(TORV_ERR_INVALID_ARG);
    EXPECT_EQ(list_rules(), 2);
    qelo::test::clear_faults();

    fail("QELOUserGetByUID").when("502").with_error(TORV_ERR_NO_SUCH_USER);
    EXPECT_EQ(delete_domain_rules(), 0);
    EXPECT_EQ(read_file(kRuleFile), "user:501:/home\ngroup:100:/pub\n");
    qelo::test::clear_faults();

    fail("QELOUserGet").when("bob").with_error(TORV_ERR_NO_SUCH_USER);
    EXPECT_EQ(set_home_list(), 0);
    EXPECT_EQ(read_file(kRuleFile), "user:501:/home\n");
}

}  // namespace
