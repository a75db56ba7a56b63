// The chroot rule file: listing its valid rules and saving a whole list.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "open/open_interposer.h"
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
        // "\r\n" ends a line as "\n" does; a "\r" anywhere else, an
        // unterminated last line's included, stays part of the line.
        {"user:1:/a\r\ngroup:2:/b\r\n", {"user:1:/a", "group:2:/b"}},
        {"user:1:/a\rb\r\nuser:2:/c\r", {"user:1:/a\rb", "user:2:/c\r"}},
        {"user:1:/a\r\r\n\r\n", {"user:1:/a\r"}},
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
    EXPECT_EQ(qelo::test::calls("TORVCSzListRemoveAll"), 1);

    write_file(kRuleFile, "user:3:/home\n");
    TORVCSzListPush(&rules.list, "stale:4:/z");
    EXPECT_EQ(QELOFTPChrootRuleEnum(&rules.list), 1);
    EXPECT_EQ(items(rules.list), Lines{"user:3:/home"});
}

// A list that holds nothing is not emptied again.
TEST_F(RuleFileTest, EnumLeavesAnEmptyListAlone) {
    write_file(kRuleFile, "user:3:/home\n");
    for (bool file_exists : {true, false}) {
        SCOPED_TRACE(file_exists);
        if (!file_exists)
            unlink(path(kRuleFile).c_str());
        qelo::test::clear_calls();
        List rules;
        EXPECT_EQ(QELOFTPChrootRuleEnum(&rules.list), file_exists ? 1 : 0);
        EXPECT_EQ(qelo::test::calls("TORVCSzListRemoveAll"), 0);
    }
}

// Only a clear "no file" means no rules: when the existence check itself
// fails, the rules are read all the same.
TEST_F(RuleFileTest, EnumReadsOnWhenTheExistenceCheckFails) {
    write_file(kRuleFile, "user:1:/home\ngroup:2:/pub\n");
    fail("TORVCFileExist").with_error(TORV_ERR_NO_MEMORY);
    EXPECT_EQ(enumerate(2), (Lines{"user:1:/home", "group:2:/pub"}));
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

// The new file keeps the old one's owner and group, and the set-id bits
// survive the change of owner.
TEST_F(RuleFileTest, ReplacementKeepsTheOwnerAndTheSetIdBits) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to hand the old file to another owner";
    write_file(kRuleFile, "old:1:/x\n", 06755);
    ASSERT_EQ(chown(path(kRuleFile).c_str(), 4321, 4322), 0);
    ASSERT_EQ(chmod(path(kRuleFile).c_str(), 06755), 0);  // chown cleared them
    List rules{"user:1:/home"};
    EXPECT_EQ(QELOFTPChrootRuleSave(rules.list), 0);
    struct stat status {};
    ASSERT_EQ(stat(path(kRuleFile).c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, 4322u);
    EXPECT_EQ(mode_of(kRuleFile), 06755u);
    EXPECT_EQ(read_file(kRuleFile), "user:1:/home\n");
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
            EXPECT_EQ(qelo::test::calls("fdopen"), 0);
            EXPECT_EQ(qelo::test::calls("mkstemp"), 0);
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
        {"fputs", true, TORV_ERR_WRITE, -1, rule_file_first},
        {"fputc", true, TORV_ERR_WRITE, -1, rule_file_first},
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

// Without a rule file the file is created; a creation, write, flush or
// close that fails is reported, not taken for success, and removes what was
// created, so that there is no rule file again.
TEST_F(RuleFileTest, FailedDirectWriteLeavesNoFile) {
    struct Case {
        const char *function;
        int nth;
        int error;
        long result;
    } const cases[] = {
        {"open", 1, TORV_ERR_OPEN, -1},
        {"fdopen", 1, TORV_ERR_OPEN, 0},
        {"fputs", 1, TORV_ERR_WRITE, -1},
        {"fputs", 3, TORV_ERR_WRITE, -1},
        {"fputc", 2, TORV_ERR_WRITE, -1},
        {"fflush", 1, TORV_ERR_WRITE, -1},
        {"fclose", 1, TORV_ERR_WRITE, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.function) + " #" + std::to_string(c.nth));
        qelo::test::clear_calls();
        List rules{"user:1:/a", "user:2:/b", "user:3:/c"};
        fail(c.function).when(path(kRuleFile)).nth(c.nth).returning(c.result);
        EXPECT_EQ(QELOFTPChrootRuleSave(rules.list), -1);
        EXPECT_EQ(TORVCErrGet(), c.error);
        EXPECT_STREQ(TORVCErrorGetFile(), "ftp_chroot_rule_save");
        EXPECT_FALSE(exists(kRuleFile));
        EXPECT_EQ(qelo::test::calls("mkstemp"), 0);
        EXPECT_EQ(rule_dir(), Lines{});
        qelo::test::clear_faults();
    }
    EXPECT_TRUE(logs().empty()) << qelo::test::logs_text();
}

// A file the save creates is never group- or world-writable: the umask may
// only take bits away.
TEST_F(RuleFileTest, CreatedRuleFileIsNotGroupOrWorldWritable) {
    for (mode_t mask : {0000, 0022, 0077}) {
        SCOPED_TRACE(mask);
        unlink(path(kRuleFile).c_str());
        List rules{"user:1:/home"};
        const mode_t old_mask = umask(mask);
        EXPECT_EQ(QELOFTPChrootRuleSave(rules.list), 0);
        umask(old_mask);
        EXPECT_EQ(mode_of(kRuleFile), 0644u & ~mask);
        EXPECT_EQ(read_file(kRuleFile), "user:1:/home\n");
    }
}

// A path that holds something the save cannot read as the old rule file
// fails with the open code and is left as it was, nothing created beside
// it; a FIFO does not block the save.
TEST_F(RuleFileTest, PathThatCannotBeReadIsLeftUntouched) {
    struct Case {
        const char *name;
        std::function<void()> make;
    } const cases[] = {
        {"fifo", [this] { ASSERT_EQ(mkfifo(path(kRuleFile).c_str(), 0644), 0); }},
        {"directory", [this] { make_dir(kRuleFile); }},
        {"dangling link", [this] { ASSERT_EQ(symlink("../../../outside/rules", path(kRuleFile).c_str()), 0); }},
        {"unreadable file",
         [this] {
             write_file(kRuleFile, "user:1:/home\n", 0600);
             fail("open").when(path(kRuleFile)).with_errno(EACCES);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path(kRuleFile));
        c.make();
        struct stat before {};
        ASSERT_EQ(lstat(path(kRuleFile).c_str(), &before), 0);
        List rules{"user:2:/pub"};
        alarm(30);  // a save that blocks on the FIFO ends the test here
        EXPECT_EQ(QELOFTPChrootRuleSave(rules.list), -1);
        alarm(0);
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
        struct stat after {};
        ASSERT_EQ(lstat(path(kRuleFile).c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtime, before.st_mtime);
        EXPECT_EQ(rule_dir(), Lines{"ftpchrootrule.conf"});
        EXPECT_FALSE(exists("outside"));
        qelo::test::clear_faults();
    }
    EXPECT_EQ(read_file(kRuleFile), "user:1:/home\n");
}

// A symbolic link at the rule file's path stays: its final target gets the
// new content, through a temporary file in the target's directory, and
// keeps its mode.
TEST_F(RuleFileTest, SymlinkedRuleFileUpdatesItsTarget) {
    make_dir("data");
    write_file("data/rules.conf", "user:1:/old\n", 0640);
    ASSERT_EQ(symlink("../../../data/hop", path(kRuleFile).c_str()), 0);
    ASSERT_EQ(symlink("rules.conf", path("data/hop").c_str()), 0);
    List rules{"user:2:/home", "group:3:/pub"};
    EXPECT_EQ(QELOFTPChrootRuleSave(rules.list), 0);
    struct stat link {};
    ASSERT_EQ(lstat(path(kRuleFile).c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    ASSERT_EQ(lstat(path("data/hop").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(read_file("data/rules.conf"), "user:2:/home\ngroup:3:/pub\n");
    EXPECT_EQ(mode_of("data/rules.conf"), 0640u);
    EXPECT_THAT(qelo::test::call_subjects("mkstemp"),
                ::testing::ElementsAre(::testing::HasSubstr("data/rules.conf.qelotmp-XXXXXX")));
    EXPECT_EQ(list_dir("data"), (Lines{"hop", "rules.conf"}));
    EXPECT_EQ(rule_dir(), Lines{"ftpchrootrule.conf"});
}

// The save holds the rule file's lock while it opens the old file; a child
// forked at that moment does not hold its parent's lock: its own save waits
// for it and gives up.
TEST_F(RuleFileTest, ForkChildDoesNotHoldItsParentsLock) {
    write_file(kRuleFile, "user:1:/old\n");
    const std::string rule_file = path(kRuleFile);
    int child_result = 0;
    int child_code = 0;
    bool forked = false;
    const qelo::test::OpenHook fork_at_open([&](const char *opened) {
        if (forked || rule_file != opened)
            return;
        forked = true;
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            List rules{"user:3:/child"};
            const int outcome[2] = {QELOFTPChrootRuleSave(rules.list), TORVCErrGet()};
            _exit(write(report[1], outcome, sizeof outcome) == sizeof outcome ? 0 : 1);
        }
        close(report[1]);
        int outcome[2] = {};
        EXPECT_EQ(read(report[0], outcome, sizeof outcome), static_cast<ssize_t>(sizeof outcome));
        close(report[0]);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        child_result = outcome[0];
        child_code = outcome[1];
    });
    List rules{"user:2:/parent"};
    EXPECT_EQ(QELOFTPChrootRuleSave(rules.list), 0);
    EXPECT_EQ(child_result, -1);
    EXPECT_EQ(child_code, TORV_ERR_LOCK_TIMEOUT);
    EXPECT_EQ(read_file(kRuleFile), "user:2:/parent\n");
}

// The temporary file is named apart from anything kept beside the rule
// file, and the temporaries a killed save left are removed by the next
// save, whether it replaces the file or creates it.  Other files stay.
TEST_F(RuleFileTest, SaveRemovesStaleTemporariesOnly) {
    const Lines others = {"ftpchrootrule.conf.Ab12Cd", "ftpchrootrule.conf.bak",
                          "ftpchrootrule.conf.qelotmp-toolong", "other.conf.qelotmp-Ab12Cd"};
    for (bool file_exists : {true, false}) {
        SCOPED_TRACE(file_exists);
        std::filesystem::remove_all(path("usr/qelo/etc"));
        make_dir("usr/qelo/etc");
        if (file_exists)
            write_file(kRuleFile, "user:1:/old\n");
        for (const char *stale : {"ftpchrootrule.conf.qelotmp-Ab12Cd", "ftpchrootrule.conf.qelotmp-zzzzzz"})
            write_file(std::string("usr/qelo/etc/") + stale, "user:9:/half");
        for (const std::string &other : others)
            write_file("usr/qelo/etc/" + other, "kept");
        qelo::test::clear_calls();
        List rules{"user:2:/home"};
        EXPECT_EQ(QELOFTPChrootRuleSave(rules.list), 0);
        EXPECT_EQ(read_file(kRuleFile), "user:2:/home\n");
        Lines expected = others;
        expected.push_back("ftpchrootrule.conf");
        Lines names = rule_dir();
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        if (file_exists) {
            EXPECT_EQ(qelo::test::call_subjects("mkstemp"), Lines{path(kRuleFile) + ".qelotmp-XXXXXX"});
        }
    }
}

// The rename into place is made durable: the directory is synced after it.
// A failed sync of the directory is not reported.
TEST_F(RuleFileTest, ReplacementSyncsTheDirectoryAfterTheRename) {
    const std::string directory = path("usr/qelo/etc");
    for (bool sync_fails : {false, true}) {
        SCOPED_TRACE(sync_fails);
        write_file(kRuleFile, "user:1:/old\n");
        qelo::test::clear_calls();
        if (sync_fails)
            fail("fsync").when(directory);
        List rules{"user:2:/home"};
        EXPECT_EQ(QELOFTPChrootRuleSave(rules.list), 0);
        EXPECT_EQ(read_file(kRuleFile), "user:2:/home\n");
        const Lines trace = qelo::test::call_trace();
        const auto renamed = std::find(trace.begin(), trace.end(), "rename(" + path(kRuleFile) + ")");
        ASSERT_NE(renamed, trace.end());
        EXPECT_NE(std::find(renamed, trace.end(), "fsync(" + directory + ")"), trace.end());
        qelo::test::clear_faults();
    }
}

}  // namespace
