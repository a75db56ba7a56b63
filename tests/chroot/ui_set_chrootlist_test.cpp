// The user interface's home list: the rule file rebuilt from user names.
#include <string>
#include <unistd.h>
#include <vector>

#include "qelo_test.h"
#include "qeloftp.h"

namespace {

using qelo::test::fail;
using qelo::test::logs;
using qelo::test::logs_text;

// Relative to the root directory of the test, as the file helpers of the fixture take it.
constexpr char kRuleFile[] = "usr/qelo/etc/ftpchrootrule.conf";
// Holds a group rule, a user rule and a line that is no rule, so that a leftover of any of them
// would show after the list is set.
constexpr char kOldRules[] = "group:100:/share/pub\nuser:503:/docs\nnot a rule\n";

// Starts each test with three users and a filled rule file, because setting the list replaces the
// file and does not add to it.
class HomeListTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        add_user("alice", 501, 100, "/share/homes/alice");
        add_user("bob", 502, 100, "/share/homes/bob");
        add_user("carol", 503, 100, "/share/homes/carol");
        add_group("staff", 100, "alice,bob,carol");
        write_file(kRuleFile, kOldRules);
    }
    std::string rules() const { return read_file(kRuleFile); }
};

struct ListCase {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    const char *list;
    const char *rules;
};

// Each name found gives one "/home" rule, in the order of the list and without removing repeats:
// "alice,bob,alice" gives the ids 501, 502, 501. The look-up minds case and blanks, so "Alice" and
// " alice" find nobody.
const ListCase kListCases[] = {
    {"TwoUsersInOrder", "bob,alice", "user:502:/home\nuser:501:/home\n"},
    {"UnknownNamesSkipped", "ghost,alice,Alice", "user:501:/home\n"},
    {"NameListedTwice", "alice,bob,alice", "user:501:/home\nuser:502:/home\nuser:501:/home\n"},
    // Names are looked up exactly as the split delivers them.
    {"BlanksAndEmptyFieldsAreNoNames", " alice,,bob ", ""},
    {"NoExistingUser", "ghost,nobody", ""},
    {"EmptyText", "", ""},
};

class HomeListCases : public HomeListTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(HomeListCases, ReplacesEveryOldRule) {
    // A list without any known name also returns 0 and empties the file, so success does not mean
    // that a rule was stored.
    EXPECT_EQ(QELOUISetFTPChrootList(GetParam().list), 0);
    EXPECT_EQ(rules(), GetParam().rules);
    EXPECT_TRUE(logs().empty()) << logs_text();
}

INSTANTIATE_TEST_SUITE_P(Cases, HomeListCases, ::testing::ValuesIn(kListCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HomeListTest, CreatesTheRuleFileWhenThereIsNone) {
    ::unlink(path(kRuleFile).c_str());
    EXPECT_EQ(QELOUISetFTPChrootList("carol"), 0);
    EXPECT_EQ(rules(), "user:503:/home\n");
}

// Follows the stored "/home" through to the path look-up, which turns it into each user's own home
// directory.
TEST_F(HomeListTest, ListedUsersResolveToTheirHomesAndOthersToNothing) {
    ASSERT_EQ(QELOUISetFTPChrootList("alice,bob"), 0);
    struct Expect {
        const char *user;
        const char *path;
        int home_share;
    };
    const Expect expected[] = {
        {"alice", "/share/homes/alice", 1},
        {"bob", "/share/homes/bob", 1},
        {"carol", "", -7},  // no rule: the flag keeps the caller's value
    };
    for (const Expect &e : expected) {
        // For carol the call succeeds and still overwrites this text with an empty path; only the
        // flag is left alone.
        char dir[256] = "unchanged";
        int home_share = -7;
        EXPECT_EQ(QELOFTPChrootPathGet(e.user, dir, sizeof dir, &home_share), 0) << e.user;
        EXPECT_STREQ(dir, e.path) << e.user;
        EXPECT_EQ(home_share, e.home_share) << e.user;
    }
}

TEST_F(HomeListTest, NullTextFailsThroughTheSplit) {
    EXPECT_EQ(QELOUISetFTPChrootList(nullptr), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPERATION);
    // The save comes after the split, so a failed split cannot touch the old rules.
    EXPECT_EQ(rules(), kOldRules);
}

struct Failure {
    const char *name;
    void (*arm)();
};

// The first list allocated takes the names and the second the rules, hence nth(2). The last two
// rows fail the save, which writes a temporary file and renames it over the old one.
const Failure kFailures[] = {
    {"NameListNotAllocated", [] { fail("TORVCSzListAlloc").returning(0).with_error(TORV_ERR_NO_MEMORY); }},
    {"RuleListNotAllocated", [] { fail("TORVCSzListAlloc").nth(2).returning(0).with_error(TORV_ERR_NO_MEMORY); }},
    {"SplitFails", [] { fail("TORVCStrSep").when("alice,bob"); }},
    {"TemporaryFileNotCreated", [] { fail("mkstemp"); }},
    {"RenameFails", [] { fail("rename"); }},
};

class HomeListFailures : public HomeListTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(HomeListFailures, ReportAnOperationErrorAndKeepTheFile) {
    // Armed only here, after SetUp, so that the fault meets the tested call and not the writing of
    // the fixture's files.
    GetParam().arm();
    EXPECT_EQ(QELOUISetFTPChrootList("alice,bob"), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPERATION);
    EXPECT_STREQ(TORVCErrorGetFile(), "ftp_ui_set_chrootlist");
    EXPECT_EQ(rules(), kOldRules);
    // The old file alone in the directory shows that a failed rename leaves no temporary file
    // behind.
    EXPECT_EQ(list_dir("usr/qelo/etc"), std::vector<std::string>{"ftpchrootrule.conf"});
    EXPECT_TRUE(logs().empty()) << logs_text();
}

INSTANTIATE_TEST_SUITE_P(Cases, HomeListFailures, ::testing::ValuesIn(kFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// A call that succeeds throughout leaves the error state as it found it:
// it reads no name past the end of the list, and nothing fails on its way.
TEST_F(HomeListTest, SuccessLeavesTheErrorStateAlone) {
    for (const char *list : {"alice,bob", "alice"}) {
        SCOPED_TRACE(list);
        // Code, file and line are values the call would not set itself, so any write to the error
        // state shows.
        TORVCErrSetEx(TORV_ERR_READ, "before", 17);
        EXPECT_EQ(QELOUISetFTPChrootList(list), 0);
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_READ);
        EXPECT_STREQ(TORVCErrorGetFile(), "before");
        EXPECT_EQ(TORVCErrorGetLine(), 17);
    }
    // Two names and then one make three look-ups; a read past the end of a list would add another.
    EXPECT_EQ(qelo::test::calls("QELOUserGet"), 3);
}

// A look-up that fails is treated like an unknown name: alice gets no rule, bob gets his, and the
// result is still 0.
TEST_F(HomeListTest, FailedLookupSkipsOnlyThatName) {
    fail("QELOUserGet").when("alice").with_error(TORV_ERR_NO_SUCH_USER);
    EXPECT_EQ(QELOUISetFTPChrootList("alice,bob"), 0);
    EXPECT_EQ(rules(), "user:502:/home\n");
}

}  // namespace
