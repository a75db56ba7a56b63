// Runtime directories planted by a local user before root's writers came:
// one that another user owns or that others may write into is refused with
// its name and the reason, and nothing is read from it or written into it.
// The service launchers write their files without following a link.
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <sstream>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../ctl/ctl_process.h"
#include "qelo_test.h"
#include "qeloftp.h"
#include "robust_support.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;
using qelo::test::TextList;

constexpr uid_t kOtherUser = 4321;
constexpr char kRuleFile[] = "usr/qelo/etc/ftpchrootrule.conf";
constexpr char kOutside[] = "outside.txt";  // beside the root, never under it

class PlantedDirectoryTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        QELO_NEEDS_ROOT();
        outside_ = root() + "-" + kOutside;
        std::ofstream(outside_) << "not the services' file\n";
        write_settings("");
        add_user("alice", 1000, 100, "/share/homes/alice");
        add_share("Public", "/share/Public");
        write_file(kRuleFile, "user:1000:/home\nuser:1001:/Public\n");
    }
    void TearDown() override {
        unlink(outside_.c_str());
        RootTest::TearDown();
    }

    // The directory `rel`, made as the local user would: owned by `owner`,
    // with `mode`.
    void plant_dir(const std::string &rel, uid_t owner, mode_t mode) const {
        make_dir(rel);
        ASSERT_EQ(chown(path(rel).c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(path(rel).c_str(), mode), 0);
    }

    std::string outside() const {
        std::ifstream in(outside_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Runs the sample root's program usr/qelo/bin/NAME with QELO_ROOT set;
    // its exit status and standard error.
    std::pair<int, std::string> run_program(const std::string &name, std::vector<std::string> args = {}) const {
        const std::string program = path("usr/qelo/bin/" + name);
        const std::string errors = root() + "-stderr";
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        setenv("QELO_ROOT", root().c_str(), 1);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // A program that went on to run its server (it found nothing to
        // refuse) is ended after a while.
        std::optional<int> status;
        if (spawned == 0)
            status = qelo::test::reap_by(pid, std::chrono::steady_clock::now() + 10s);
        std::ifstream in(errors);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        unlink(errors.c_str());
        return {status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, text};
    }

    std::string outside_;
};

struct PlantedLockDirectory {
    const char *name;
    uid_t owner;
    mode_t mode;
    const char *reason;
};

void PrintTo(const PlantedLockDirectory &planted, std::ostream *out) { *out << planted.name; }

const PlantedLockDirectory kPlantedLockDirectories[] = {
    {"OwnedByAnotherUser", kOtherUser, 0755, "owned by uid 4321, not by uid 0"},
    {"WritableByOthers", 0, 0777, "writable by group or others (mode 0777)"},
    {"WritableByGroup", 0, 0775, "writable by group or others (mode 0775)"},
};

class PlantedLockDirectoryTest : public PlantedDirectoryTest,
                                 public ::testing::WithParamInterface<PlantedLockDirectory> {};

// The lock directory planted with the rule file's lock held in it: every
// writer fails at once naming the directory, nothing is written into it,
// and the rule file stays.  A deletion used to wait for the planted lock,
// or to be undone after the planter removed the lock file.
TEST_P(PlantedLockDirectoryTest, EveryWriterRefusesItAndWritesNothing) {
    const PlantedLockDirectory &planted = GetParam();
    plant_dir("var/lock/qelo", planted.owner, planted.mode);
    write_file("var/lock/qelo/ftpchrootrule.lock", "");
    const qelo::test::LockHeldElsewhere holder(
        [lock = path("var/lock/qelo/ftpchrootrule.lock")] { return qelo::test::flock_file(lock); });
    ASSERT_TRUE(holder.held());
    const std::vector<std::string> before = list_dir("var/lock/qelo");

    TextList ids({"1000"});
    qelo::test::clear_logs();
    EXPECT_EQ(QELOFTPChrootRuleDeleteById(1, ids.get()), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
    EXPECT_TRUE(
        qelo::test::logged(std::string("refusing the runtime directory /var/lock/qelo: ") + planted.reason))
        << qelo::test::logs_text();
    EXPECT_EQ(TORVCINFOSetKeyValue("key", "value"), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
    EXPECT_EQ(TORVCFileLock(0x806, 5), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
    make_dir("var/log/scratch");
    const qelo::test::CtlOutcome tool =
        qelo::test::run_qeloftpctl({"--root", root(), "chroot", "add", "user", "1000", "/Public"}, path("var/log/scratch"));
    EXPECT_EQ(tool.status, 1) << tool.err;
    EXPECT_NE(tool.err.find(std::string("/var/lock/qelo")), std::string::npos) << tool.err;

    EXPECT_EQ(list_dir("var/lock/qelo"), before);
    EXPECT_EQ(read_file(kRuleFile), "user:1000:/home\nuser:1001:/Public\n");
    EXPECT_EQ(settings(), "");
}

INSTANTIATE_TEST_SUITE_P(Plantings, PlantedLockDirectoryTest, ::testing::ValuesIn(kPlantedLockDirectories),
                         [](const ::testing::TestParamInfo<PlantedLockDirectory> &info) { return info.param.name; });

// A process of no concern to the services, and what a forged pid file
// would say of it: its pid and its start time.
struct Bystander {
    pid_t pid = -1;
    std::string pid_file;
};

Bystander start_bystander() {
    Bystander bystander;
    bystander.pid = fork();
    if (bystander.pid == 0) {
        pause();
        _exit(0);
    }
    std::ifstream stat("/proc/" + std::to_string(bystander.pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The start time is the 22nd field, the 20th after the command's ")".
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 20; ++i)
        fields >> field;
    bystander.pid_file = std::to_string(bystander.pid) + "\n" + field + "\n";
    return bystander;
}

bool alive(pid_t pid) {
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

// A forged pid file in a pid directory of another user names a live
// process with its start time: the stop refuses the directory and signals
// nothing, and the status is a failure, not "running".
TEST_F(PlantedDirectoryTest, AForgedPidFileInAPlantedDirectoryKillsNothing) {
    write_service("tftp", true, "/usr/qelo/bin/absent-tftpd");
    const Bystander bystander = start_bystander();
    ASSERT_GT(bystander.pid, 0);
    plant_dir("var/run/qelo", kOtherUser, 0755);
    write_file("var/run/qelo/tftp.pid", bystander.pid_file);

    EXPECT_EQ(TORVServiceStop("tftp", 0), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
    EXPECT_EQ(TORVServiceIsRunning("tftp"), -1);
    EXPECT_EQ(TORVServiceRestart("tftp"), -1);
    std::this_thread::sleep_for(100ms);  // a signal sent would have been taken by now
    EXPECT_TRUE(alive(bystander.pid)) << "the forged pid file's process was signalled";
    EXPECT_EQ(read_file("var/run/qelo/tftp.pid"), bystander.pid_file);
    kill(bystander.pid, SIGKILL);
    waitpid(bystander.pid, nullptr, 0);
}

// The TFTP launcher's map of refused writes and the SSH daemon's log,
// with a symbolic link to a file outside the root planted in their place:
// in a directory of another user the program refuses the directory; in
// one of its own it never writes through the link.
TEST_F(PlantedDirectoryTest, ALauncherNeverWritesThroughAPlantedLink) {
    install_sample_program("qelosshdutils");
    install_sample_program("tftp-launcher");
    make_dir("srv/tftp");
    write_file("etc/opentftp.ini", "[HOME]\nqelo_tftproot=" + path("srv/tftp") + "\n[TFTP-OPTIONS]\nwrite=N\n");
    struct Planting {
        const char *program;
        const char *directory;
        const char *file;
        uid_t owner;
        const char *says;
    };
    const Planting plantings[] = {
        {"qelosshdutils", "var/log/qelo", "sftp.log", kOtherUser,
         "refusing the runtime directory /var/log/qelo: owned by uid 4321"},
        {"qelosshdutils", "var/log/qelo", "sftp.log", 0, "not a regular file"},
        {"tftp-launcher", "var/run/qelo", "tftp-readonly.map", kOtherUser,
         "refusing the runtime directory /var/run/qelo: owned by uid 4321"},
    };
    for (const Planting &planting : plantings) {
        SCOPED_TRACE(std::string(planting.program) + " owner " + std::to_string(planting.owner));
        plant_dir(planting.directory, planting.owner, 0755);
        const std::string link = path(std::string(planting.directory) + "/" + planting.file);
        unlink(link.c_str());
        ASSERT_EQ(symlink(outside_.c_str(), link.c_str()), 0);
        const auto [status, errors] = run_program(planting.program, {"--hup", "sftpd"});
        EXPECT_NE(status, 0);
        EXPECT_NE(errors.find(planting.says), std::string::npos) << errors;
        EXPECT_EQ(outside(), "not the services' file\n");
    }
}

// In a directory of their own the launchers write a file through a
// temporary file and a rename (the TFTP launcher's map so), which replaces
// a link at the file instead of writing through it.
TEST_F(PlantedDirectoryTest, TheLaunchersReplaceALinkInsteadOfWritingThroughIt) {
    install_sample_program("tftp-launcher");
    make_dir("var/run/qelo");
    const std::string map = path("var/run/qelo/tftp-readonly.map");
    ASSERT_EQ(symlink(outside_.c_str(), map.c_str()), 0);
    const std::string command = ". " + path("usr/qelo/lib/runtime-files.sh") +
                                " && printf 'aP .*\\n' | write_runtime_file " + map;
    EXPECT_EQ(std::system(("/bin/sh -c \"" + command + "\"").c_str()), 0);
    struct stat status {};
    ASSERT_EQ(lstat(map.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(read_file("var/run/qelo/tftp-readonly.map"), "aP .*\n");
    EXPECT_EQ(outside(), "not the services' file\n");
    EXPECT_EQ(list_dir("var/run/qelo"), std::vector<std::string>{"tftp-readonly.map"}) << "a temporary stayed";
}

}  // namespace
