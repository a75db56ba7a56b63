// The chroot rule file: listing its valid rules and saving a whole list.
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "qelo_test.h"
#include "qeloftp.h"

namespace {

using qelo::test::fail;
using qelo::test::logged;
using qelo::test::logs;

constexpr char kRuleFile[] = "usr/qelo/etc/ftpchrootrule.conf";

class RuleFileTest : public qelo::test::RootTest {
protected:
    static std::vector<std::string> items(const TORVSzList *list) {
        std::vector<std::string> out;
        for (int i = 0; i < list->nItem; ++i)
            out.emplace_back(list->pszItem[i]);
        return out;
    }

    // A list owned by the test, released at the end of the test.
    struct List {
        TORVSzList *list = TORVCSzListAlloc(1024);
        List() = default;
        List(std::initializer_list<const char *> texts) {
            for (const char *text : texts)
                TORVCSzListPush(&list, text);
        }
        List(const List &) = delete;
        List &operator=(const List &) = delete;
        ~List() { TORVCSzListFree(list); }
    };

    // Lists the rule file into a fresh list and gives its items.
    std::vector<std::string> enumerate(int expected_count) {
        List rules;
        EXPECT_EQ(QELOFTPChrootRuleEnum(&rules.list), expected_count);
        return items(rules.list);
    }

    // The names in the rule file's directory: the rule file alone after
    // every save, whatever failed.
    std::vector<std::string> rule_dir() const { return list_dir("usr/qelo/etc"); }
};

using Lines = std::vector<std::string>;

// ------------------------------------------------------------ listing

TEST_F(RuleFileTest, EnumKeepsValidRulesInFileOrder) {
    struct Case {
        const char *content;
        Lines rules;
    } const cases[] = {
        {"", {}},
        {"user:1:/home\nnot a rule\ngroup:2:/pub\n", {"user:1:/home", "group:2:/pub"}},
        {"user:1:/home\n\ngroup:2:/pub", {"user:1:/home", "group:2:/pub"}},
        {"user:1:/a\nuser:1:/a\n", {"user:1:/a", "user:1:/a"}},
        {"\n\n\n", {}},
        {"user:5\nuser:x5:/a\ngroup:7:/b:c\n", {"group:7:/b:c"}},
        // Only the one newline that ends a line is taken off.
        {"user:1:/a\r\n", {"user:1:/a\r"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        write_file(kRuleFile, c.content);
        EXPECT_EQ(enumerate(static_cast<int>(c.rules.size())), c.rules);
    }
    EXPECT_TRUE(logs().empty()) << qelo::test::logs_text();
}

TEST_F(RuleFileTest, EnumEmptiesTheCallersListFirst) {
    List rules{"stale:1:/x", "stale:2:/y"};
    EXPECT_EQ(QELOFTPChrootRuleEnum(&rules.list), 0);
    EXPECT_EQ(rules.list->nItem, 0);

    write_file(kRuleFile, "user:3:/home\n");
    TORVCSzListPush(&rules.list, "stale:4:/z");
    EXPECT_EQ(QELOFTPChrootRuleEnum(&rules.list), 1);
    EXPECT_EQ(items(rules.list), Lines{"user:3:/home"});
}

TEST_F(RuleFileTest, EnumListsALongRuleWhole) {
    std::string rule = "user:9:/share/" + std::string(5000, 'd');
    write_file(kRuleFile, rule + "\n");
    EXPECT_EQ(enumerate(1), Lines{rule});
}

TEST_F(RuleFileTest, EnumRefusesAMissingList) {
    EXPECT_EQ(QELOFTPChrootRuleEnum(nullptr), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
    EXPECT_TRUE(logged("Invaild Argument (((void *)0) != ppChrootRuleList)=[0]"));

    TORVSzList *none = nullptr;
    EXPECT_EQ(QELOFTPChrootRuleEnum(&none), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
    EXPECT_TRUE(logged("ftp_chroot_rule_enum:"));
    EXPECT_TRUE(logged("Invaild Argument (NULL != *ppChrootRuleList)=[0]"));
    EXPECT_EQ(qelo::test::calls("TORVCFileExist"), 0);
}

TEST_F(RuleFileTest, EnumReportsPlatformFailures) {
    write_file(kRuleFile, "user:1:/home\n");
    struct Case {
        const char *function;
        long result;
        const char *log;
    } const cases[] = {
        {"TORVCSzListAlloc", 0, "Failed to malloc list[0x0B00 "},
        {"TORVCFileReadLines", -1, "Failed to TORVCFileReadLines()[0x0B00 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        qelo::test::clear_logs();
        List rules{"stale:1:/x"};
        fail(c.function).returning(c.result).with_error(TORV_ERR_WRITE);
        EXPECT_EQ(QELOFTPChrootRuleEnum(&rules.list), -1);
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_WRITE);
        EXPECT_EQ(rules.list->nItem, 0);
        EXPECT_TRUE(logged("ftp_chroot_rule_enum:")) << qelo::test::logs_text();
        EXPECT_TRUE(logged(c.log)) << qelo::test::logs_text();
        qelo::test::clear_faults();
    }
}

// ------------------------------------------------------------ saving

TEST_F(RuleFileTest, SaveWritesEachRuleOnItsLine) {
    List rules{"user:1:/home", "group:2:/pub/a:b"};
    EXPECT_EQ(QELOFTPChrootRuleSave(rules.list), 0);  // no file yet: written directly
    EXPECT_EQ(read_file(kRuleFile), "user:1:/home\ngroup:2:/pub/a:b\n");

    List fewer{"user:3:/home"};
    EXPECT_EQ(QELOFTPChrootRuleSave(fewer.list), 0);  // replaced
    EXPECT_EQ(read_file(kRuleFile), "user:3:/home\n");
    EXPECT_EQ(rule_dir(), Lines{"ftpchrootrule.conf"});
    EXPECT_TRUE(logs().empty()) << qelo::test::logs_text();
}

TEST_F(RuleFileTest, ListingAndSavingKeepsOnlyValidRulesInOrder) {
    write_file(kRuleFile, "group:2:/pub\njunk\n\nuser:1:/home\nuser:5\nuser:1:/home");
    List rules;
    ASSERT_EQ(QELOFTPChrootRuleEnum(&rules.list), 3);
    ASSERT_EQ(QELOFTPChrootRuleSave(rules.list), 0);
    EXPECT_EQ(read_file(kRuleFile), "group:2:/pub\nuser:1:/home\nuser:1:/home\n");
}

TEST_F(RuleFileTest, SaveEmptyListLeavesAnEmptyFileWithTheOldMode) {
    write_file(kRuleFile, "user:1:/home\n", 0640);
    List empty;
    EXPECT_EQ(QELOFTPChrootRuleSave(empty.list), 0);
    EXPECT_EQ(read_file(kRuleFile), "");
    EXPECT_EQ(mode_of(kRuleFile), 0640u);
}

TEST_F(RuleFileTest, ReplacementKeepsTheOldModeBits) {
    for (mode_t mode : {0644, 0600, 0444, 04755, 02750, 01777, 07777, 0}) {
        SCOPED_TRACE(mode);
        write_file(kRuleFile, "old:1:/x\n", mode);
        List rules{"user:1:/home"};
        EXPECT_EQ(QELOFTPChrootRuleSave(rules.list), 0);
        EXPECT_EQ(mode_of(kRuleFile), mode);
        EXPECT_EQ(read_file(kRuleFile), "user:1:/home\n");
    }
}

TEST_F(RuleFileTest, ReplacementBelongsToTheSavingProcess) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to hand the old file to another owner";
    write_file(kRuleFile, "old:1:/x\n");
    ASSERT_EQ(chown(path(kRuleFile).c_str(), 4321, 4321), 0);
    List rules{"user:1:/home"};
    EXPECT_EQ(QELOFTPChrootRuleSave(rules.list), 0);
    struct stat status {};
    ASSERT_EQ(stat(path(kRuleFile).c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, geteuid());
    EXPECT_EQ(status.st_gid, getegid());
}

TEST_F(RuleFileTest, SaveRefusesAMissingList) {
    write_file(kRuleFile, "user:1:/home\n");
    EXPECT_EQ(QELOFTPChrootRuleSave(nullptr), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
    EXPECT_STREQ(TORVCErrorGetFile(), "ftp_chroot_rule_save");
    EXPECT_EQ(read_file(kRuleFile), "user:1:/home\n");
    EXPECT_TRUE(logs().empty()) << qelo::test::logs_text();
}

// A rule holding a line break would put a rule of its own into the file.
TEST_F(RuleFileTest, SaveRefusesRulesWithLineBreaks) {
    for (const char *planted : {"user:1:/home\nuser:0:/", "user:1:/home\r", "\n"}) {
        SCOPED_TRACE(planted);
        List rules{"user:2:/pub", planted};
        for (bool file_exists : {true, false}) {
            if (file_exists)
                write_file(kRuleFile, "user:1:/home\n");
            else
                unlink(path(kRuleFile).c_str());
            EXPECT_EQ(QELOFTPChrootRuleSave(rules.list), -1);
            EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
            if (file_exists)
                EXPECT_EQ(read_file(kRuleFile), "user:1:/home\n");
            else
                EXPECT_FALSE(exists(kRuleFile));
            EXPECT_EQ(qelo::test::calls("fopen"), 0);
        }
    }
    EXPECT_TRUE(logs().empty()) << qelo::test::logs_text();
}

// The closing and removing calls of the last save, in order, with the rule
// file and the temporary file named by their role.
std::vector<std::string> cleanup_calls(const std::string &rule_file) {
    std::vector<std::string> out;
    for (const std::string &call : qelo::test::call_trace()) {
        const bool closes = call.rfind("fclose(", 0) == 0;
        if (!closes && call.rfind("unlink(", 0) != 0)
            continue;
        const std::string what = call.find("ftpchrootrule.conf.") != std::string::npos ? "temporary"
                                 : call.find(rule_file) != std::string::npos        ? "rule file"
                                                                                    : "other";
        out.push_back(std::string(closes ? "close " : "remove ") + what);
    }
    return out;
}

// Each step of the replacement that fails leaves the old file as it was
// and no temporary file beside it.  Once the stream on the temporary file
// is open, the rule file is closed before the temporary file is given up.
TEST_F(RuleFileTest, FailedReplacementLeavesTheOldFile) {
    const Lines rule_file_only = {"close rule file"};
    const Lines before_stream = {"remove temporary", "close rule file"};
    const Lines rule_file_first = {"close rule file", "close temporary", "remove temporary"};
    const Lines stream_closed_first = {"close temporary", "close rule file", "remove temporary"};
    struct Case {
        const char *function;
        bool on_temporary;  // the call's subject is the temporary file
        int error;
        long result;  // what the failed call gives: a null stream for fdopen
        const Lines &cleanup;
    } const cases[] = {
        {"fstat", false, TORV_ERR_STAT, -1, rule_file_only},
        {"mkstemp", true, TORV_ERR_OPEN, -1, rule_file_only},
        {"fdopen", true, TORV_ERR_OPEN, 0, before_stream},
        {"fprintf", true, TORV_ERR_WRITE, -1, rule_file_first},
        {"fflush", true, TORV_ERR_WRITE, -1, rule_file_first},
        {"fsync", true, TORV_ERR_WRITE, -1, rule_file_first},
        {"fchmod", true, TORV_ERR_WRITE, -1, rule_file_first},
        {"fclose", true, TORV_ERR_WRITE, -1, stream_closed_first},
        {"rename", false, TORV_ERR_RENAME, -1, stream_closed_first},
    };
    const std::string old_content = "user:1:/home\ngroup:2:/pub\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        write_file(kRuleFile, old_content, 0600);
        List rules{"user:3:/home", "user:4:/home"};
        if (c.on_temporary)
            fail(c.function).when_contains("ftpchrootrule.conf.").returning(c.result);
        else
            fail(c.function).when(path(kRuleFile)).returning(c.result);
        qelo::test::clear_calls();
        EXPECT_EQ(QELOFTPChrootRuleSave(rules.list), -1);
        EXPECT_EQ(TORVCErrGet(), c.error);
        EXPECT_STREQ(TORVCErrorGetFile(), "ftp_chroot_rule_save");
        EXPECT_EQ(cleanup_calls(path(kRuleFile)), c.cleanup);
        EXPECT_EQ(read_file(kRuleFile), old_content);
        EXPECT_EQ(mode_of(kRuleFile), 0600u);
        EXPECT_EQ(rule_dir(), Lines{"ftpchrootrule.conf"});
        EXPECT_GE(qelo::test::calls(c.function), 1);
        qelo::test::clear_faults();
    }
    EXPECT_TRUE(logs().empty()) << qelo::test::logs_text();
}

// Without a rule file the rules are written in place; a write, flush or
// close that fails is reported, not taken for success.
TEST_F(RuleFileTest, FailedDirectWriteIsReported) {
    struct Case {
        const char *function;
        int nth;  // the first fopen is the one that finds no file
        int error;
        bool file_made;
        long result;
    } const cases[] = {
        {"fopen", 2, TORV_ERR_OPEN, false, 0},
        {"fprintf", 1, TORV_ERR_WRITE, true, -1},
        {"fflush", 1, TORV_ERR_WRITE, true, -1},
        {"fclose", 1, TORV_ERR_WRITE, true, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        unlink(path(kRuleFile).c_str());
        qelo::test::clear_calls();
        List rules{"user:3:/home"};
        fail(c.function).when_contains("ftpchrootrule.conf").nth(c.nth).returning(c.result);
        EXPECT_EQ(QELOFTPChrootRuleSave(rules.list), -1);
        EXPECT_EQ(TORVCErrGet(), c.error);
        EXPECT_EQ(exists(kRuleFile), c.file_made);
        EXPECT_EQ(qelo::test::calls("mkstemp"), 0);
        EXPECT_EQ(rule_dir().size(), c.file_made ? 1u : 0u);
        qelo::test::clear_faults();
    }
    EXPECT_TRUE(logs().empty()) << qelo::test::logs_text();
}

TEST_F(RuleFileTest, DirectWriteKeepsTheRulesWrittenBeforeAFailure) {
    List rules{"user:1:/a", "user:2:/b", "user:3:/c"};
    fail("fprintf").when_contains("ftpchrootrule.conf").nth(3);
    EXPECT_EQ(QELOFTPChrootRuleSave(rules.list), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_WRITE);
    EXPECT_EQ(read_file(kRuleFile), "user:1:/a\nuser:2:/b\n");
}

}  // namespace
