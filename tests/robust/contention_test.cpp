// Writers in several processes at once: concurrent rule deletions lose
// nothing, and a lock that another process keeps makes every writer that
// needs it give up after the bounded wait, with nothing changed.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../ctl/ctl_process.h"
#include "qelo_test.h"
#include "qeloftp.h"
#include "robust_support.h"

namespace {

using namespace std::chrono_literals;
using qelo::test::ChildReport;
using qelo::test::LockHeldElsewhere;
using qelo::test::kRuleFile;
using qelo::test::TextList;
using qelo::test::WatchedChild;


// ---------------------------------------------------------- deletions

constexpr int kDeleters = 8;
constexpr int kRounds = 25;

std::string uid_of(int deleter, int round) { return std::to_string(3000 + deleter * kRounds + round); }

// Two user rules for every uid a deleter removes, and rules no deleter
// touches: group rules with the same numbers and user rules of other uids.
std::string rules_before() {
    std::string text;
    for (int deleter = 0; deleter < kDeleters; ++deleter)
        for (int round = 0; round < kRounds; ++round) {
            std::string uid = uid_of(deleter, round);
            text += "user:" + uid + ":/Public/a-" + uid + "\n";
            text += "group:" + uid + ":/Public/g-" + uid + "\n";
            text += "user:" + uid + ":/Public/b-" + uid + "\n";
            text += "user:" + std::to_string(9000 + deleter * kRounds + round) + ":/Public/keep\n";
        }
    return text;
}

std::string rules_after() {
    std::string text;
    for (int deleter = 0; deleter < kDeleters; ++deleter)
        for (int round = 0; round < kRounds; ++round) {
            std::string uid = uid_of(deleter, round);
            text += "group:" + uid + ":/Public/g-" + uid + "\n";
            text += "user:" + std::to_string(9000 + deleter * kRounds + round) + ":/Public/keep\n";
        }
    return text;
}

// Writers that follow each other back to back may keep a waiter from the
// lock beyond its wait: that writer then gives up cleanly, changing
// nothing, and this caller tries again.  Only a lost or failed deletion
// counts.
bool delete_waiting_my_turn(TextList &ids) {
    constexpr int kTries = 10;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        if (QELOFTPChrootRuleDeleteById(1, ids.get()) == 0)
            return true;
        if (TORVCErrGet() != TORV_ERR_LOCK_TIMEOUT)
            return false;
    }
    return false;
}

// Each deleter removes its uids one after another through the library.
std::vector<std::unique_ptr<WatchedChild>> start_deleters() {
    std::vector<std::unique_ptr<WatchedChild>> deleters;
    for (int deleter = 0; deleter < kDeleters; ++deleter)
        deleters.push_back(std::make_unique<WatchedChild>([deleter] {
            std::string failures;
            for (int round = 0; round < kRounds; ++round) {
                TextList ids({uid_of(deleter, round)});
                if (!delete_waiting_my_turn(ids))
                    failures += " round " + std::to_string(round) + " error " + std::to_string(TORVCErrGet());
            }
            return failures;
        }));
    return deleters;
}

void finish_deleters(std::vector<std::unique_ptr<WatchedChild>> &deleters,
                     std::chrono::steady_clock::time_point deadline) {
    for (int deleter = 0; deleter < kDeleters; ++deleter) {
        ChildReport report = deleters[deleter]->finish(deadline);
        EXPECT_TRUE(report.finished) << "deleter " << deleter << " did not end";
        EXPECT_EQ(report.text, "") << "deleter " << deleter << " failed in:" << report.text;
    }
}

class ConcurrentDeletionTest : public qelo::test::RootTest {};

TEST_F(ConcurrentDeletionTest, EightProcessesDeletingDisjointRulesLoseNone) {
    write_file(kRuleFile, rules_before());
    std::vector<std::unique_ptr<WatchedChild>> deleters = start_deleters();
    auto deadline = std::chrono::steady_clock::now() + 60s;
    finish_deleters(deleters, deadline);
    EXPECT_EQ(read_file(kRuleFile), rules_after());
}

// ---------------------------------------------------------- additions

constexpr int kAdders = 8;
constexpr int kAddsEach = 50;

long long monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string added_rule(int adder, int index) {
    return "user:" + std::to_string(5000 + adder * kAddsEach + index) + ":/Public/added";
}

// Each adder runs `chroot add` as a whole program, one rule after another,
// in a scratch directory of its own.  It reports one line per addition:
// "INDEX STATUS START_NS", the start taken before the program was run.
std::vector<std::unique_ptr<WatchedChild>> start_adders(const std::string &root, const std::string &scratch) {
    std::vector<std::unique_ptr<WatchedChild>> adders;
    for (int adder = 0; adder < kAdders; ++adder) {
        const std::string dir = scratch + "/adder-" + std::to_string(adder);
        std::filesystem::create_directories(dir);
        adders.push_back(std::make_unique<WatchedChild>([root, dir, adder] {
            std::string report;
            for (int index = 0; index < kAddsEach; ++index) {
                const long long begun = monotonic_ns();
                const std::string uid = std::to_string(5000 + adder * kAddsEach + index);
                const qelo::test::CtlOutcome ran =
                    qelo::test::run_qeloftpctl({"--root", root, "chroot", "add", "user", uid, "/Public/added"}, dir);
                report += std::to_string(index) + " " + std::to_string(ran.status) + " " + std::to_string(begun) +
                          "\n";
            }
            return report;
        }));
    }
    return adders;
}

struct Addition {
    std::string rule;
    int status = -1;
    long long begun_ns = 0;
};

// What every adder did, each addition with its exit status and start.
std::vector<Addition> finish_adders(std::vector<std::unique_ptr<WatchedChild>> &adders,
                                    std::chrono::steady_clock::time_point deadline) {
    std::vector<Addition> additions;
    for (int adder = 0; adder < kAdders; ++adder) {
        ChildReport report = adders[adder]->finish(deadline);
        EXPECT_TRUE(report.finished) << "adder " << adder << " did not end";
        std::istringstream lines(report.text);
        Addition addition;
        int index = 0;
        while (lines >> index >> addition.status >> addition.begun_ns) {
            addition.rule = added_rule(adder, index);
            additions.push_back(addition);
        }
    }
    EXPECT_EQ(additions.size(), static_cast<std::size_t>(kAdders * kAddsEach));
    return additions;
}

std::multiset<std::string> lines_of(const std::string &text) {
    std::multiset<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.insert(line);
    return lines;
}

class ConcurrentAdditionTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        add_share("Public", "/share/Public");
        add_user("alice", 1000, 100, "/share/homes/alice");
        add_group("everyone", 100, "alice");
        make_dir("var/log/scratch");
    }
    std::string scratch() const { return path("var/log/scratch"); }
};

// Adders beside library deletions of rules that were there before: every
// addition is in the file once, every deleted rule is gone, every other
// rule stays.
TEST_F(ConcurrentAdditionTest, ToolAdditionsBesideDeletionsLoseNothing) {
    write_file(kRuleFile, rules_before());
    std::vector<std::unique_ptr<WatchedChild>> adders = start_adders(root(), scratch());
    std::vector<std::unique_ptr<WatchedChild>> deleters = start_deleters();
    auto deadline = std::chrono::steady_clock::now() + 120s;
    finish_deleters(deleters, deadline);
    std::multiset<std::string> expected = lines_of(rules_after());
    for (const Addition &addition : finish_adders(adders, deadline)) {
        EXPECT_EQ(addition.status, 0) << addition.rule;
        expected.insert(addition.rule);
    }
    EXPECT_TRUE(lines_of(read_file(kRuleFile)) == expected) << "rules lost or brought back";
}

// Adders beside home lists, which replace the whole file: the file holds
// the last home list's rule and additions only, and every addition begun
// after the last home list had ended is in it.
TEST_F(ConcurrentAdditionTest, ToolAdditionsBesideHomeListsLoseNothing) {
    constexpr int kHomeListers = 2;
    constexpr int kHomeListsEach = 15;
    write_file(kRuleFile, "user:1000:/Public/old\n");
    std::vector<std::unique_ptr<WatchedChild>> adders = start_adders(root(), scratch());
    std::vector<std::unique_ptr<WatchedChild>> listers;
    for (int lister = 0; lister < kHomeListers; ++lister)
        listers.push_back(std::make_unique<WatchedChild>([] {
            std::string report;
            for (int round = 0; round < kHomeListsEach; ++round) {
                int result = -1;
                for (int attempt = 0; attempt < 10 && result != 0; ++attempt) {
                    result = QELOUISetFTPChrootList("alice");
                    if (result != 0 && TORVCErrGet() != TORV_ERR_LOCK_TIMEOUT)
                        break;
                }
                if (result != 0)
                    return "failed with error " + std::to_string(TORVCErrGet());
            }
            return std::to_string(monotonic_ns());
        }));
    auto deadline = std::chrono::steady_clock::now() + 120s;
    long long last_list_ended = 0;
    for (int lister = 0; lister < kHomeListers; ++lister) {
        ChildReport report = listers[lister]->finish(deadline);
        ASSERT_TRUE(report.finished) << "home lister " << lister << " did not end";
        ASSERT_EQ(report.text.find("failed"), std::string::npos) << report.text;
        last_list_ended = std::max(last_list_ended, std::stoll(report.text));
    }
    const std::vector<Addition> additions = finish_adders(adders, deadline);
    std::multiset<std::string> allowed{"user:1000:/home"};
    int after_last_list = 0;
    const std::multiset<std::string> stored = lines_of(read_file(kRuleFile));
    for (const Addition &addition : additions) {
        EXPECT_EQ(addition.status, 0) << addition.rule;
        allowed.insert(addition.rule);
        if (addition.begun_ns > last_list_ended) {
            ++after_last_list;
            EXPECT_EQ(stored.count(addition.rule), 1u) << addition.rule << " lost";
        }
    }
    EXPECT_EQ(stored.count("user:1000:/home"), 1u);
    for (const std::string &rule : stored) {
        EXPECT_EQ(stored.count(rule), 1u) << rule << " stored twice";
        EXPECT_EQ(allowed.count(rule), 1u) << rule << " never added";
    }
    // The home lists end long before the additions: most of them are judged.
    EXPECT_GT(after_last_list, 0);
}

// ---------------------------------------------------------- held locks

constexpr auto kLockWait = 5s;
// One wait of 5 s and the work around it, well short of a second wait.
constexpr long kLongestWaitMs = 8000;

// What a writer that had to give up reports: its result, the platform error
// and how long it waited.
std::string outcome(int result, std::chrono::steady_clock::time_point begun) {
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
    return std::to_string(result) + " " + std::to_string(TORVCErrGet()) + " " + std::to_string(waited.count());
}

struct Writer {
    const char *name;
    std::function<int()> write;
};

QELOFTPConf ftp_record() {
    QELOFTPConf conf{};
    std::strcpy(conf.szPort, "2100");
    std::strcpy(conf.szAnonymousRoot, "/share/Other");
    conf.iLowPort = 56000;
    conf.iHighPort = 56100;
    return conf;
}

// The same boot loader as the fixture stores, so that under the service
// lock nothing is written before the run key.
QELOTFTPConf tftp_record() {
    QELOTFTPConf conf{};
    conf.blEnabled = 1;
    conf.blXferLog = 1;
    std::strcpy(conf.szTFTPRoot, "/share/Other");
    std::strcpy(conf.szPXEBootLoader, "pxelinux.0");
    return conf;
}

int set_ftp_record() {
    QELOFTPConf conf = ftp_record();
    return QELOFTPConfSet(&conf);
}

int set_tftp_record() {
    QELOTFTPConf conf = tftp_record();
    return QELOTFTPConfSet(&conf);
}

int delete_ids() {
    TextList ids({"1000"});
    return QELOFTPChrootRuleDeleteById(1, ids.get());
}

int delete_names() {
    TextList names({"alice"});
    return QELOFTPChrootRuleDelete(1, names.get());
}

struct HeldLockCase {
    const char *name;
    // The lock file under the root that the holder flocks; null: the
    // holder takes the settings lock with TORVCFileLock.
    const char *lock_file;
    std::vector<Writer> writers;
    std::vector<std::vector<std::string>> tool_commands;  // qeloftpctl runs that need the lock too
};

void PrintTo(const HeldLockCase &held, std::ostream *out) { *out << held.name; }

const HeldLockCase kHeldLockCases[] = {
    {"SettingsLock",
     nullptr,
     {{"QELOFTPConfSet", set_ftp_record}, {"QELOTFTPConfSet", set_tftp_record}},
     {{"ftp", "set", "port=2100"}, {"tftp", "set", "timeout=9"}}},
    {"SetKeyLock",
     "var/lock/qelo/qeloinfo.lock",
     {{"TORVCINFOSetKeyValue", [] { return TORVCINFOSetKeyValue("robust_key", "changed"); }},
      {"QELOFTPTimeOutSet", [] { return QELOFTPTimeOutSet(600); }},
      {"QELOFTPFIPSEnabledSet", [] { return QELOFTPFIPSEnabledSet(1); }},
      {"QELOFTPASCIIEnabledSet", [] { return QELOFTPASCIIEnabledSet(1); }},
      {"QELOFTPUmaskEnabledSet", [] { return QELOFTPUmaskEnabledSet(1); }},
      {"QELOFTPUseUTF8Set", [] { return QELOFTPUseUTF8Set(1); }},
      {"QELOFTPConfSet", set_ftp_record}},
     {{"ftp", "option", "set", "timeout", "600"}}},
    // Apart from the FTP record writer: each holds the settings lock while it
    // waits for the set-key lock, so side by side one would wait for both.
    {"SetKeyLockTftpRecord", "var/lock/qelo/qeloinfo.lock", {{"QELOTFTPConfSet", set_tftp_record}}, {}},
    {"RuleLock",
     "var/lock/qelo/ftpchrootrule.lock",
     {{"QELOFTPChrootRuleDeleteById", delete_ids},
      {"QELOFTPChrootRuleDelete", delete_names},
      {"QELOFTPChrootDomainRuleDeleteAll", QELOFTPChrootDomainRuleDeleteAll},
      {"QELOUISetFTPChrootList", [] { return QELOUISetFTPChrootList("alice"); }}},
     {{"chroot", "delete", "--uid", "1000"}}},
    {"ServiceLock",
     "var/lock/qelo/tftp.service.lock",
     {{"TORVServicecfgRunKeySet", [] { return TORVServicecfgRunKeySet("tftp", 1); }},
      {"TORVServiceStart", [] { return TORVServiceStart("tftp", 0); }},
      {"TORVServiceStop", [] { return TORVServiceStop("tftp", 0); }},
      {"TORVServiceRestart", [] { return TORVServiceRestart("tftp"); }},
      {"QELOTFTPService start", [] { return QELOTFTPService(QELOTFTP_START); }},
      {"QELOTFTPService stop", [] { return QELOTFTPService(QELOTFTP_STOP); }},
      {"QELOTFTPService restart", [] { return QELOTFTPService(QELOTFTP_RESTART); }},
      {"QELOTFTPConfSet", set_tftp_record}},
     {{"tftp", "stop"}}},
};

class HeldLockTest : public qelo::test::RootTest, public ::testing::WithParamInterface<HeldLockCase> {
protected:
    void SetUp() override {
        RootTest::SetUp();
        write_settings(
            "userHomeEnable=yes\nftpport=21\nftptimeout=300\nrobust_key=old\npxebootloader=pxelinux.0\n"
            "pxeenable=no\ntftpxferlog=no\n");
        write_file("etc/opentftp.ini", "[HOME]\nqelo_tftproot=/share/Public\n");
        write_service("tftp", false, "/usr/qelo/bin/absent-tftpd");
        add_user("alice", 1000, 100, "/share/homes/alice");
        add_user("erin", 1500, 100, "/home/erin", true);
        add_group("everyone", 100, "alice");
        write_file(kRuleFile, "user:1000:/home\nuser:1500:/Public\n");
        write_file("var/run/qelo/tftp.pid", "2147483000\n");
        make_dir("var/lock/qelo");
    }

    std::unique_ptr<LockHeldElsewhere> hold(const HeldLockCase &held) const {
        if (held.lock_file == nullptr)
            return std::make_unique<LockHeldElsewhere>([] { return TORVCFileLock(0x806, 5) == 0; });
        std::string file = path(held.lock_file);
        return std::make_unique<LockHeldElsewhere>([file] { return qelo::test::flock_file(file); });
    }

    static void expect_gave_up_after_wait(const std::string &who, const ChildReport &report) {
        ASSERT_TRUE(report.finished) << who << " did not return";
        int result = 0;
        int code = 0;
        long waited_ms = 0;
        ASSERT_EQ(std::sscanf(report.text.c_str(), "%d %d %ld", &result, &code, &waited_ms), 3) << who;
        EXPECT_EQ(result, -1) << who;
        EXPECT_EQ(code, TORV_ERR_LOCK_TIMEOUT) << who << " left error 0x" << std::hex << code;
        EXPECT_GE(waited_ms, 4000) << who << " gave up before the lock's wait";
        EXPECT_LE(waited_ms, kLongestWaitMs) << who << " waited for the lock more than once";
    }
};

TEST_P(HeldLockTest, EveryWriterGivesUpAfterTheWaitAndChangesNothing) {
    const HeldLockCase &held = GetParam();
    const std::set<std::string> lock_and_log_files{"var/lock", "var/log"};
    const qelo::test::TreeState before = qelo::test::tree_state(root(), lock_and_log_files);
    std::unique_ptr<LockHeldElsewhere> holder = hold(held);
    ASSERT_TRUE(holder->held());

    // Every writer waits at the same time, each in a process of its own.
    std::vector<std::unique_ptr<WatchedChild>> waiting;
    for (const Writer &writer : held.writers)
        waiting.push_back(std::make_unique<WatchedChild>([&writer] {
            auto begun = std::chrono::steady_clock::now();
            return outcome(writer.write(), begun);
        }));
    std::string scratch = path("var/log");
    std::vector<std::unique_ptr<WatchedChild>> tools;
    for (size_t i = 0; i < held.tool_commands.size(); ++i) {
        std::string dir = scratch + "/tool-" + std::to_string(i);
        make_dir("var/log/tool-" + std::to_string(i));
        std::vector<std::string> args{"--root", root()};
        args.insert(args.end(), held.tool_commands[i].begin(), held.tool_commands[i].end());
        tools.push_back(std::make_unique<WatchedChild>([args, dir] {
            auto begun = std::chrono::steady_clock::now();
            qelo::test::CtlOutcome ran = qelo::test::run_qeloftpctl(args, dir);
            auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
            return std::to_string(ran.status) + " " + std::to_string(waited.count()) + " " + ran.err;
        }));
    }

    auto deadline = std::chrono::steady_clock::now() + kLockWait * 3;
    for (size_t i = 0; i < waiting.size(); ++i)
        expect_gave_up_after_wait(held.writers[i].name, waiting[i]->finish(deadline));
    for (size_t i = 0; i < tools.size(); ++i) {
        std::string who = "qeloftpctl";
        for (const std::string &word : held.tool_commands[i])
            who += " " + word;
        ChildReport report = tools[i]->finish(deadline);
        ASSERT_TRUE(report.finished) << who << " did not end";
        int status = 0;
        long waited_ms = 0;
        ASSERT_EQ(std::sscanf(report.text.c_str(), "%d %ld", &status, &waited_ms), 2) << who;
        EXPECT_EQ(status, 1) << who << ": " << report.text;
        EXPECT_GE(waited_ms, 4000) << who << " gave up before the lock's wait";
        EXPECT_LE(waited_ms, kLongestWaitMs) << who << " waited for the lock more than once";
    }
    EXPECT_EQ(qelo::test::tree_differences(before, qelo::test::tree_state(root(), lock_and_log_files)), "");
}

INSTANTIATE_TEST_SUITE_P(Locks, HeldLockTest, ::testing::ValuesIn(kHeldLockCases),
                         [](const ::testing::TestParamInfo<HeldLockCase> &info) { return info.param.name; });

}  // namespace
