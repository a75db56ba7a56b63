// The text form of one chroot rule: parse, format, parse to an account name.
#include <cstring>
#include <string>
#include <syslog.h>

#include "qelo_test.h"
#include "qeloftp.h"

// No exception can leave the library through the chroot functions.
static_assert(noexcept(QELOFTPChrootRuleParse(nullptr, nullptr, nullptr, nullptr, 0)) &&
              noexcept(QELOFTPChrootRuleFormat(nullptr, 0, 0, 0, nullptr)) &&
              noexcept(QELOFTPChrootRuleParseToName(nullptr, nullptr, nullptr, 0, nullptr, 0)) &&
              noexcept(QELOFTPChrootRuleEnum(nullptr)) && noexcept(QELOFTPChrootRuleSave(nullptr)) &&
              noexcept(QELOFTPChrootPathGet(nullptr, nullptr, 0, nullptr)) &&
              noexcept(QELOFTPChrootRuleDeleteById(0, nullptr)) && noexcept(QELOFTPChrootRuleDelete(0, nullptr)) &&
              noexcept(QELOFTPChrootDomainRuleDeleteAll()) && noexcept(QELOUISetFTPChrootList(nullptr)));

namespace {

using qelo::test::fail;
using qelo::test::logged;
using qelo::test::logs;

// The parse gives kind 1 for a user rule and 0 for any other, so -7 still in place shows that it
// returned before writing the kind.
constexpr int kKindUntouched = -7;
// No case expects this id, so finding it after a call shows that the id was not written.
constexpr uint32_t kIdUntouched = 0xDEADBEEF;
constexpr char kTextUntouched[] = "untouched";

// These cases add no accounts: parse and format deal in numeric ids and succeed for ids that
// nobody carries.
class RuleTextTest : public qelo::test::RootTest {};

// The outputs of one parse, preset to values no parse writes.
struct Parsed {
    int kind = kKindUntouched;
    uint32_t id = kIdUntouched;
    char target[64] = {};
    // The target starts as a text and not empty, because an empty target is a valid result:
    // "user:1:" gives "", which could not be told from a target left alone.
    Parsed() { std::strcpy(target, kTextUntouched); }
    // Hands back the call's own result, 0 or -1; what was written stays in the members, so a test
    // can also check what a failed parse left behind.
    int parse(const char *rule) { return QELOFTPChrootRuleParse(rule, &kind, &id, target, sizeof target); }
};

// The kind, id and target of a row are compared after failures too, since a parse can fail halfway
// with some outputs already written.
struct ParseCase {
    const char *rule;
    int result;
    // Not compared when the result is 0.
    int error;  // the error state after a failure
    int kind;
    uint32_t id;
    const char *target;
};

// The target takes in all fields from the third on, with their colons put back: "group:3:a:b:c:"
// gives "a:b:c:", the last colon included. For the id, -2 wraps to 4294967296 - 2 = 4294967294,
// while 4294967296 is one too large and stops at 4294967295. It is read in base ten, so "0x1F"
// gives 0 and stops at the x.
const ParseCase kParseCases[] = {
    {"user:501:/home", 0, 0, 1, 501, "/home"},
    {"group:100:/share/a:b", 0, 0, 0, 100, "/share/a:b"},
    {"group:3:a:b:c:", 0, 0, 0, 3, "a:b:c:"},
    {"user:1:", 0, 0, 1, 1, ""},
    // Only the exact word "user" makes a user rule.
    {"User:7:/x", 0, 0, 0, 7, "/x"},
    {"USER:7:/x", 0, 0, 0, 7, "/x"},
    {" user:7:/x", 0, 0, 0, 7, "/x"},
    {"user :7:/x", 0, 0, 0, 7, "/x"},
    {"anything:7:/x", 0, 0, 0, 7, "/x"},
    {":7:/x", 0, 0, 0, 7, "/x"},
    // The id converts as a 32-bit strtoul does.
    {"user:007:/x", 0, 0, 1, 7, "/x"},
    {"user:+7:/x", 0, 0, 1, 7, "/x"},
    {"user:  7:/x", 0, 0, 1, 7, "/x"},
    {"user:\t7:/x", 0, 0, 1, 7, "/x"},
    {"user:-1:/x", 0, 0, 1, 4294967295u, "/x"},
    {"user:-2:/x", 0, 0, 1, 4294967294u, "/x"},
    {"user:4294967295:/x", 0, 0, 1, 4294967295u, "/x"},
    {"user:4294967296:/x", 0, 0, 1, 4294967295u, "/x"},
    {"user:99999999999999999999999:/x", 0, 0, 1, 4294967295u, "/x"},
    {"user:-4294967296:/x", 0, 0, 1, 4294967295u, "/x"},
    // Empty fields are kept by the split: an empty id is 0, the target is
    // everything after the second ":".
    {"user::/x", 0, 0, 1, 0, "/x"},
    {"user:::/x", 0, 0, 1, 0, ":/x"},
    // Too few fields: nothing is written.
    {"user:5", -1, TORV_ERR_INVALID_ARG, kKindUntouched, kIdUntouched, kTextUntouched},
    {"user", -1, TORV_ERR_INVALID_ARG, kKindUntouched, kIdUntouched, kTextUntouched},
    {"", -1, TORV_ERR_INVALID_ARG, kKindUntouched, kIdUntouched, kTextUntouched},
    // Anything after the id's digits: kind and id written, target not.
    {"user:5a:/x", -1, TORV_ERR_OPERATION, 1, 5, kTextUntouched},
    {"group:12 :/x", -1, TORV_ERR_OPERATION, 0, 12, kTextUntouched},
    {"user:0x1F:/x", -1, TORV_ERR_OPERATION, 1, 0, kTextUntouched},
    {"user:-:/x", -1, TORV_ERR_OPERATION, 1, 0, kTextUntouched},
    {"user: :/x", -1, TORV_ERR_OPERATION, 1, 0, kTextUntouched},
    {"user:1.5:/x", -1, TORV_ERR_OPERATION, 1, 1, kTextUntouched},
};

TEST_F(RuleTextTest, ParseTable) {
    for (const ParseCase &c : kParseCases) {
        SCOPED_TRACE(c.rule);
        qelo::test::clear_logs();
        // The code and file name checked after a failure must come from this row's call, not from
        // the failed row before it.
        TORVCErrSetEx(0, "", 0);
        // The parse gets a copy, so that the comparison with the row's own text below can show a
        // separator overwritten in the argument.
        std::string rule = c.rule;
        Parsed out;
        EXPECT_EQ(out.parse(rule.c_str()), c.result);
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.id, c.id);
        EXPECT_STREQ(out.target, c.target);
        if (c.result != 0) {
            EXPECT_EQ(TORVCErrGet(), c.error);
            EXPECT_STREQ(TORVCErrorGetFile(), "ftp_chroot_rule_parse");
        }
        EXPECT_EQ(rule, c.rule) << "the rule text must stay as it was";
        // A rule with bad contents fails without a log line; a bad argument, as tested further
        // down, logs one.
        EXPECT_TRUE(logs().empty()) << qelo::test::logs_text();
    }
}

TEST_F(RuleTextTest, ParseCutsALongTargetToTheBuffer) {
    int kind = 0;
    uint32_t id = 0;
    // Five bytes hold four characters and the terminator, so "0123456789" becomes "0123". The call
    // still returns 0: a caller learns nothing of the cut from the result.
    char target[5] = {};
    EXPECT_EQ(QELOFTPChrootRuleParse("user:1:0123456789", &kind, &id, target, sizeof target), 0);
    EXPECT_STREQ(target, "0123");
}

TEST_F(RuleTextTest, ParseChecksEachArgumentInOrder) {
    int kind = kKindUntouched;
    uint32_t id = kIdUntouched;
    char target[16] = "untouched";
    // Each row makes one more argument valid than the row before, so the condition in the log
    // shows which check came first. With everything null, for instance, only pszRule is reported.
    struct Case {
        const char *rule;
        int *kind;
        uint32_t *id;
        char *target;
        uint32_t size;
        const char *condition;
    } const cases[] = {
        {nullptr, nullptr, nullptr, nullptr, 0, "((void *)0) != pszRule"},
        {"user:1:/a", nullptr, nullptr, nullptr, 0, "((void *)0) != pblRuleForUser"},
        {"user:1:/a", &kind, nullptr, nullptr, 0, "((void *)0) != pulId"},
        {"user:1:/a", &kind, &id, nullptr, 0, "((void *)0) != pszChrootTarget"},
        {"user:1:/a", &kind, &id, target, 0, "0 != cbChrootTarget"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.condition);
        qelo::test::clear_logs();
        EXPECT_EQ(QELOFTPChrootRuleParse(c.rule, c.kind, c.id, c.target, c.size), -1);
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
        // One line means that the checks stop at the first bad argument. This is an ASSERT because
        // the entry is read by index right after it.
        ASSERT_EQ(logs().size(), 1u);
        EXPECT_EQ(logs()[0].priority, LOG_ERR);
        // The pattern fixes the form of the whole line, its spelling and line end included. The
        // condition itself is looked for separately as plain text, since its brackets and stars
        // would act as pattern signs.
        EXPECT_THAT(logs()[0].text, ::testing::MatchesRegex("ftp_chroot_rule_parse:[0-9]+ Invaild Argument \\(.*\\)=\\[0\\]\n"));
        EXPECT_TRUE(logged(std::string("(") + c.condition + ")=[0]"));
    }
    EXPECT_EQ(kind, kKindUntouched);
    EXPECT_EQ(id, kIdUntouched);
    EXPECT_STREQ(target, "untouched");
    // The arguments are checked before the field list is allocated, so these failures have nothing
    // to release.
    EXPECT_EQ(qelo::test::calls("TORVCSzListAlloc"), 0);
}

// A split or a join that ran out of memory keeps the platform's code, so
// that the rule reads as one that could not be read, not as an invalid one;
// any other code of theirs is the parse's operation failure.
TEST_F(RuleTextTest, ParsePlatformFailures) {
    // The split comes before the kind and id are written and the join after them. A failed
    // TORVCStrSep therefore leaves both preset, and a failed TORVCStrJoin leaves kind 1 and id 42
    // behind with the target unwritten.
    struct Case {
        const char *function;
        // Wide enough for both kinds of failure: 0 stands for the null list of the allocation, -1
        // for the error result of split and join.
        long result;
        int recorded;  // the code the failed call records; 0: none
        int error;
        bool kind_and_id_written;
    } const cases[] = {
        {"TORVCSzListAlloc", 0, 0, TORV_ERR_NO_MEMORY, false},
        {"TORVCStrSep", -1, 0, TORV_ERR_OPERATION, false},
        {"TORVCStrJoin", -1, 0, TORV_ERR_OPERATION, true},
        {"TORVCStrSep", -1, TORV_ERR_NO_MEMORY, TORV_ERR_NO_MEMORY, false},
        {"TORVCStrJoin", -1, TORV_ERR_NO_MEMORY, TORV_ERR_NO_MEMORY, true},
        {"TORVCStrSep", -1, TORV_ERR_INVALID_ARG, TORV_ERR_OPERATION, false},
        {"TORVCStrJoin", -1, TORV_ERR_OPEN, TORV_ERR_OPERATION, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.function) + " recording " + std::to_string(c.recorded));
        // The release of the list is expected exactly once per row, so the count has to start
        // anew.
        qelo::test::clear_calls();
        // Without this, the out-of-memory code of an earlier row could pass for one recorded by
        // the current call.
        TORVCErrSetEx(0, "", 0);
        if (c.recorded != 0)
            fail(c.function).returning(c.result).with_error(c.recorded);
        else
            fail(c.function).returning(c.result);
        Parsed out;
        EXPECT_EQ(out.parse("user:42:/home"), -1);
        // A split recording TORV_ERR_NO_MEMORY gives that code back, one recording
        // TORV_ERR_INVALID_ARG gives TORV_ERR_OPERATION, and so does one recording nothing.
        EXPECT_EQ(TORVCErrGet(), c.error);
        // The parse names itself only where it set the code.
        EXPECT_EQ(std::string(TORVCErrorGetFile()) == "ftp_chroot_rule_parse", c.recorded != c.error);
        EXPECT_EQ(out.kind, c.kind_and_id_written ? 1 : kKindUntouched);
        EXPECT_EQ(out.id, c.kind_and_id_written ? 42u : kIdUntouched);
        EXPECT_STREQ(out.target, kTextUntouched);
        // The field list is released on every way out once it was made.
        if (c.result != 0) {
            // The row whose result is 0 is left out, as its list was never made.
            EXPECT_EQ(qelo::test::calls("TORVCSzListFree"), 1);
        }
        // An armed fault must not reach into the next row, which fails another function or with
        // another code.
        qelo::test::clear_faults();
    }
    EXPECT_TRUE(logs().empty()) << qelo::test::logs_text();
}

TEST_F(RuleTextTest, FormatWritesKindIdAndTarget) {
    // Any kind but 0 is written as "user", so 7 and -1 give the same word as 1. The size is the
    // one told to the call, not that of the array: with 8, "user:501:/home" is cut to the seven
    // characters "user:50", and with 1 only the terminator fits. Both still return 0.
    struct Case {
        int kind;
        uint32_t id;
        const char *target;
        uint32_t size;
        const char *rule;
    } const cases[] = {
        {1, 501, "/home", 64, "user:501:/home"},
        {7, 501, "/home", 64, "user:501:/home"},
        {-1, 2, "/a", 64, "user:2:/a"},
        {0, 100, "/share/a:b", 64, "group:100:/share/a:b"},
        {0, 4294967295u, "/x", 64, "group:4294967295:/x"},
        {1, 0, "", 64, "user:0:"},
        {7, 501, "/home", 8, "user:50"},
        {1, 501, "/home", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        char rule[64];
        // The filling leaves no zero byte in the buffer, so the texts can only match if the format
        // wrote its own terminator.
        std::memset(rule, 'x', sizeof rule);
        EXPECT_EQ(QELOFTPChrootRuleFormat(rule, c.size, c.kind, c.id, c.target), 0);
        EXPECT_STREQ(rule, c.rule);
    }
}

// Rules are stored one to a line, so a line break in a target would smuggle in another rule:
// "/home\nuser:0:/" for id 5 would read back as "user:5:/home" and "user:0:/". The format refuses
// such a target instead of altering it.
TEST_F(RuleTextTest, FormatRefusesBadArgumentsAndLineBreaks) {
    char rule[64] = "untouched";
    struct Case {
        char *buffer;
        uint32_t size;
        const char *target;
        const char *condition;
    } const cases[] = {
        {nullptr, 64, "/home", "((void *)0) != pszRule"},
        {rule, 0, "/home", "0 != cbRule"},
        {rule, 64, nullptr, "NULL != pszChrootTarget"},
        {rule, 64, "/home\nuser:0:/", "((void *)0) == strpbrk(pszChrootTarget, \"\\r\\n\")"},
        {rule, 64, "/home\r", "((void *)0) == strpbrk(pszChrootTarget, \"\\r\\n\")"},
        {rule, 64, "\n", "((void *)0) == strpbrk(pszChrootTarget, \"\\r\\n\")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.condition);
        qelo::test::clear_logs();
        TORVCErrSetEx(0, "", 0);
        EXPECT_EQ(QELOFTPChrootRuleFormat(c.buffer, c.size, 1, 5, c.target), -1);
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
        EXPECT_STREQ(TORVCErrorGetFile(), "ftp_chroot_rule_format");
        // The function name and the condition are looked for apart, because a number stands
        // between them in the line.
        EXPECT_TRUE(logged(std::string("ftp_chroot_rule_format:")));
        EXPECT_TRUE(logged(std::string("Invaild Argument (") + c.condition + ")=[0]"));
        // All rows share this buffer, and a refused call must not have written even a part of the
        // rule into it.
        EXPECT_STREQ(rule, "untouched");
    }
}

// Colons in the target survive the round trip because the parse splits off only the first two
// fields: ":::" for group 9 is written as "group:9::::" and comes back as ":::". The kinds are
// only 0 and 1, since another nonzero kind would come back as 1.
TEST_F(RuleTextTest, FormattedRulesParseBack) {
    struct Case {
        int kind;
        uint32_t id;
        const char *target;
    } const cases[] = {
        {1, 501, "/home"}, {0, 100, "/share/a:b"}, {1, 0, "/"}, {0, 4294967295u, "/x/y/z"},
        {1, 17, ""},       {0, 9, ":::"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        char rule[128];
        ASSERT_EQ(QELOFTPChrootRuleFormat(rule, sizeof rule, c.kind, c.id, c.target), 0);
        Parsed out;
        ASSERT_EQ(out.parse(rule), 0);
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.id, c.id);
        EXPECT_STREQ(out.target, c.target);
    }
}

// Gives the accounts that the ids in the rules are turned into. No group has alice's id 1001, so a
// look-up among the wrong kind of account shows.
class RuleNameTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        add_user("alice", 1001, 100, "/home/alice");
        add_group("staff", 100);
        // Longer than the small name buffer used below, to show how a name is cut.
        add_group("averyveryverylonggroupname", 200);
    }

    struct Out {
        int kind = kKindUntouched;
        char name[64] = {};
        char target[64] = {};
        Out() {
            std::strcpy(name, kTextUntouched);
            std::strcpy(target, kTextUntouched);
        }
        // A cbName below 64 makes the call treat the name buffer as smaller than it is.
        int parse(const char *rule, uint32_t cbName = 64) {
            return QELOFTPChrootRuleParseToName(rule, &kind, name, cbName, target, sizeof target);
        }
    };
};

TEST_F(RuleNameTest, NamesTheUserOrGroupOfTheRule) {
    // Any word but "user" is looked up among the groups, so "other:100" gives staff. A name buffer
    // of 8 keeps seven characters, "averyve", and the call still succeeds.
    struct Case {
        const char *rule;
        uint32_t cbName;
        int kind;
        const char *name;
        const char *target;
    } const cases[] = {
        {"user:1001:/home", 64, 1, "alice", "/home"},
        {"group:100:/pub/in", 64, 0, "staff", "/pub/in"},
        {"other:100:/pub", 64, 0, "staff", "/pub"},
        {"group:200:/a:b", 8, 0, "averyve", "/a:b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        Out out;
        EXPECT_EQ(out.parse(c.rule, c.cbName), 0);
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_STREQ(out.name, c.name);
        EXPECT_STREQ(out.target, c.target);
    }
    EXPECT_TRUE(logs().empty()) << qelo::test::logs_text();
}

// The kind and target are written before the account is looked up, so after this failure they hold
// the rule's values and only the name is untouched. Callers must go by the result, not by the
// outputs.
TEST_F(RuleNameTest, UnknownAccountFailsAfterKindAndTarget) {
    // Id 1001 does exist, but as a user: the group rule must fail all the same.
    for (const char *rule : {"user:4242:/home", "group:1001:/home"}) {
        SCOPED_TRACE(rule);
        Out out;
        EXPECT_EQ(out.parse(rule), -1);
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPERATION);
        EXPECT_STREQ(TORVCErrorGetFile(), "ftp_chroot_rule_parse");
        EXPECT_EQ(out.kind, rule[0] == 'u' ? 1 : 0);
        EXPECT_STREQ(out.target, "/home");
        EXPECT_STREQ(out.name, kTextUntouched);
    }
}

TEST_F(RuleNameTest, UnparsableRuleReportsAnOperationFailure) {
    Out out;
    EXPECT_EQ(out.parse("user:5"), -1);
    // The plain parse reports TORV_ERR_INVALID_ARG for this text; here every failure to read the
    // rule ends as TORV_ERR_OPERATION, and no account is looked up.
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPERATION);
    EXPECT_EQ(qelo::test::calls("QELOUserGetByUID"), 0);
    EXPECT_STREQ(out.name, kTextUntouched);
    EXPECT_TRUE(logs().empty()) << qelo::test::logs_text();
}

TEST_F(RuleNameTest, ChecksEachArgumentInOrderBeforeParsing) {
    int kind = 0;
    char name[8];
    char target[8];
    // Each row spoils a single argument and keeps the others valid, so every check is reached on
    // its own.
    struct Case {
        const char *rule;
        int *kind;
        char *name;
        uint32_t cbName;
        char *target;
        uint32_t cbTarget;
        const char *condition;
    } const cases[] = {
        {nullptr, &kind, name, 8, target, 8, "((void *)0) != pszRule"},
        {"user:1001:/h", nullptr, name, 8, target, 8, "((void *)0) != pblRuleForUser"},
        {"user:1001:/h", &kind, nullptr, 8, target, 8, "((void *)0) != pszName"},
        {"user:1001:/h", &kind, name, 0, target, 8, "0 != cbName"},
        {"user:1001:/h", &kind, name, 8, nullptr, 8, "((void *)0) != pszChrootTarget"},
        {"user:1001:/h", &kind, name, 8, target, 0, "0 != cbChrootTarget"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.condition);
        qelo::test::clear_logs();
        EXPECT_EQ(QELOFTPChrootRuleParseToName(c.rule, c.kind, c.name, c.cbName, c.target, c.cbTarget), -1);
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
        EXPECT_EQ(logs().size(), 1u);
        EXPECT_TRUE(logged(std::string("ftp_chroot_rule_parse:")));
        EXPECT_TRUE(logged(std::string("Invaild Argument (") + c.condition + ")=[0]"));
    }
    // Counted over all rows: no rule text was split before the arguments had passed.
    EXPECT_EQ(qelo::test::calls("TORVCStrSep"), 0);
}

}  // namespace
