// The rule file's lock: every operation that saves the rule file holds it,
// across its listing too; the listing and resolution alone take none.
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "qelo_test.h"
#include "qeloftp.h"
#include "chroot_support.h"

namespace {

using qelo::test::kRuleFile;
using qelo::test::TextList;

constexpr char kLockFile[] = "var/lock/qelo/ftpchrootrule.lock";

class RuleLockTest : public qelo::test::AccountsAndRulesTest {
protected:
    void TearDown() override {
        if (holder_ >= 0)
            close(holder_);
        RootTest::TearDown();
    }

    // Takes the rule file's lock through a descriptor of the test's own, as
    // another process would hold it.
    void hold_lock() {
        make_dir("var/lock/qelo");
        holder_ = open(path(kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(holder_, 0);
        ASSERT_EQ(flock(holder_, LOCK_EX | LOCK_NB), 0);
    }

private:
    int holder_ = -1;
};

struct Writer {
    const char *name;
    int (*run)();
    const char *unit;
};

const Writer kWriters[] = {
    {"DeleteById", [] { TextList ids({"501"}); return QELOFTPChrootRuleDeleteById(1, ids.get()); },
     "ftp_chroot_rule_delete"},
    {"DeleteByName", [] { TextList names({"alice"}); return QELOFTPChrootRuleDelete(1, names.get()); },
     "ftp_chroot_rule_delete"},
    {"DomainRuleDeleteAll", [] { return QELOFTPChrootDomainRuleDeleteAll(); }, "ftp_chroot_rule_delete"},
    {"UISetFTPChrootList", [] { return QELOUISetFTPChrootList("bob"); }, "ftp_ui_set_chrootlist"},
    {"Save", [] { TextList rules({"user:9:/home"}); return QELOFTPChrootRuleSave(rules.get()); },
     "ftp_chroot_rule_save"},
};

void PrintTo(const Writer &writer, std::ostream *out) { *out << writer.name; }

class HeldRuleLock : public RuleLockTest, public ::testing::WithParamInterface<Writer> {};

// A writer waits its while for a lock that another holder keeps, then fails
// with the time-out code, having read, looked up and saved nothing.
TEST_P(HeldRuleLock, WriterFailsAfterItsWaitWithNothingChanged) {
    hold_lock();
    qelo::test::clear_calls();
    EXPECT_EQ(GetParam().run(), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_LOCK_TIMEOUT);
    EXPECT_STREQ(TORVCErrorGetFile(), GetParam().unit);
    EXPECT_EQ(read_file(kRuleFile), kRules);
    for (const char *untouched : {"TORVCFileReadLines", "QELOUserGet", "mkstemp", "rename"})
        EXPECT_EQ(qelo::test::calls(untouched), 0) << untouched;
    EXPECT_TRUE(qelo::test::logs().empty()) << qelo::test::logs_text();
}

INSTANTIATE_TEST_SUITE_P(Writers, HeldRuleLock, ::testing::ValuesIn(kWriters),
                         [](const auto &info) { return std::string(info.param.name); });

// Each writer takes the lock beside the settings lock, and its save, which
// takes it again, does not wait for its own caller.
TEST_F(RuleLockTest, WritersTakeTheLockAndNestTheirSave) {
    for (const Writer &writer : kWriters) {
        SCOPED_TRACE(writer.name);
        write_file(kRuleFile, kRules);
        EXPECT_EQ(writer.run(), 0);
    }
    EXPECT_TRUE(exists(kLockFile));
}

TEST_F(RuleLockTest, ListingAndResolutionTakeNoLock) {
    hold_lock();
    TextList rules;
    EXPECT_EQ(QELOFTPChrootRuleEnum(rules.handle()), 3);
    char path[256] = {};
    int flag = 0;
    EXPECT_EQ(QELOFTPChrootPathGet("alice", path, sizeof path, &flag), 0);
    EXPECT_STREQ(path, "/share/homes/alice");
}

// Processes that delete disjoint rules at the same time lose none of each
// other's deletions: no save lands between another's listing and save.
TEST_F(RuleLockTest, ConcurrentDeletionsLoseNone) {
    constexpr int kProcesses = 6;
    constexpr int kRulesEach = 15;
    std::string content;
    for (int uid = 1000; uid < 1000 + kProcesses * kRulesEach; ++uid)
        content += "user:" + std::to_string(uid) + ":/home\n";
    content += "group:100:/pub\n";
    write_file(kRuleFile, content);

    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            for (int r = 0; r < kRulesEach; ++r) {
                TextList ids({std::to_string(1000 + r * kProcesses + p)});
                // A deletion kept from the lock beyond its wait by writers
                // back to back gives up cleanly; it is tried again.
                int result = -1;
                for (int attempt = 0; attempt < 10 && result != 0; ++attempt) {
                    result = QELOFTPChrootRuleDeleteById(1, ids.get());
                    if (result != 0 && TORVCErrGet() != TORV_ERR_LOCK_TIMEOUT)
                        break;
                }
                failures += result != 0;
            }
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    qelo::test::expect_children_succeed(children);
    EXPECT_EQ(read_file(kRuleFile), "group:100:/pub\n");
}

}  // namespace
