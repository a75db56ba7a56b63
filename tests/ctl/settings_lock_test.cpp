// qeloftpctl ftp set and tftp set hold the settings lock from their read of
// the record to its store: concurrent writers of different fields lose none
// of each other's updates, and a lock held elsewhere fails the command.
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "ctl_process.h"
#include "qeloftp.h"
#include "qelo_test.h"

namespace {

using qelo::test::CtlOutcome;
using ::testing::HasSubstr;

// One writer process: it runs `qeloftpctl GROUP set NAME=VALUE` for i = 1
// to its count, VALUE being `value` expanded by the shell with that i.
struct Writer {
    std::string name;
    std::string value;
};

// The shell loop of one writer; $1 is qeloftpctl, $2 the root, $3 the
// count, $4 the file that collects its error output.
std::string writer_script(const std::string &group, const Writer &writer) {
    return "i=1; while [ \"$i\" -le \"$3\" ]; do"
           " \"$1\" --root \"$2\" " + group + " set \"" + writer.name + "=" + writer.value + "\""
           " >/dev/null 2>>\"$4\" || exit 1; i=$((i + 1)); done";
}

class SettingsLockTest : public qelo::test::RootTest {
protected:
    // Runs every writer as a process of its own, all at once, each `count`
    // times; true when every one of them succeeded every time.
    bool run_writers(const std::string &group, const std::vector<Writer> &writers, int count) {
        const std::string ctl = QELO_BUILD_DIR "/bin/qeloftpctl";
        const std::string times = std::to_string(count);
        std::vector<pid_t> pids;
        for (std::size_t n = 0; n < writers.size(); ++n) {
            const std::string script = writer_script(group, writers[n]);
            const std::string errors = path("writer" + std::to_string(n) + ".err");
            std::vector<std::string> words = {"/bin/sh", "-c", script, "sh", ctl, root(), times, errors};
            std::vector<char *> argv;
            for (std::string &word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            pid_t pid = 0;
            if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) {
                ADD_FAILURE() << "cannot start writer " << writers[n].name;
                continue;
            }
            pids.push_back(pid);
        }
        bool all_succeeded = pids.size() == writers.size();
        for (pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            all_succeeded = all_succeeded && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        for (std::size_t n = 0; n < writers.size(); ++n) {
            const std::string errors = "writer" + std::to_string(n) + ".err";
            if (exists(errors) && !read_file(errors).empty())
                ADD_FAILURE() << writers[n].name << ": " << read_file(errors);
        }
        return all_succeeded;
    }

    CtlOutcome ctl(std::vector<std::string> args, const std::string &scratch) const {
        args.insert(args.begin(), {"--root", root()});
        return qelo::test::run_qeloftpctl(args, path(scratch));
    }
};

TEST_F(SettingsLockTest, ConcurrentFtpSetsOfDifferentFieldsLoseNoUpdate) {
    write_settings(
        "ftpport=21\nftpanonymousroot=/share/Public\nftpmaxuploadrate=0\nftpmaxdownloadrate=0\n"
        "ftplowport=10000\nftphighport=60000\nftpmaxconnperip=0\nftpxferlog=yes\n");
    // Both passive ports stay above 1024 and the low one below the high one
    // throughout, so each is stored as given whatever the other holds.
    const std::vector<Writer> writers = {
        {"port", "$((3000 + i))"},
        {"anonymous_root", "/share/r$i"},
        {"max_upload_rate", "$((100000 + i))"},
        {"max_download_rate", "$((200000 + i))"},
        {"low_port", "$((20000 + i))"},
        {"high_port", "$((40000 + i))"},
        {"max_conn_per_ip", "$i"},
        {"xfer_log", "$((i % 2))"},
    };
    constexpr int kWrites = 200;
    ASSERT_TRUE(run_writers("ftp", writers, kWrites));

    // Each field holds the last value its writer stored (i = 200).
    EXPECT_EQ(setting("ftpport"), "3200");
    EXPECT_EQ(setting("ftpanonymousroot"), "/share/r200");
    EXPECT_EQ(setting("ftpmaxuploadrate"), "100200");
    EXPECT_EQ(setting("ftpmaxdownloadrate"), "200200");
    EXPECT_EQ(setting("ftplowport"), "20200");
    EXPECT_EQ(setting("ftphighport"), "40200");
    EXPECT_EQ(setting("ftpmaxconnperip"), "200");
    EXPECT_EQ(setting("ftpxferlog"), "no");
}

TEST_F(SettingsLockTest, ConcurrentTftpSetsOfDifferentFieldsLoseNoUpdate) {
    write_settings("");
    make_dir("scratch");
    ASSERT_EQ(ctl({"tftp", "set", "allow_all_clients=no", "range_start=10.0.1.1"}, "scratch").status, 0);
    const std::vector<Writer> writers = {
        {"timeout", "$((10 + i))"},
        {"root", "/srv/tftp$i"},
        {"boot_loader", "pxe$i.0"},
        {"range_end", "10.0.1.$i"},
    };
    constexpr int kWrites = 50;
    ASSERT_TRUE(run_writers("tftp", writers, kWrites));

    QELOTFTPConf conf;
    ASSERT_EQ(QELOTFTPConfGet(&conf), 0);
    EXPECT_EQ(conf.iTimeout, 60);
    EXPECT_STREQ(conf.szTFTPRoot, "/srv/tftp50");
    EXPECT_STREQ(conf.szPXEBootLoader, "pxe50.0");
    EXPECT_STREQ(conf.szClientRangeEnd, "10.0.1.50");
}

// While another process holds the lock, both commands wait for it, then
// fail by name without reading or storing anything.
TEST_F(SettingsLockTest, LockHeldElsewhereFailsTheCommandAndStoresNothing) {
    write_settings("ftpmaxuploadrate=7\n");
    make_dir("ftp-scratch");
    make_dir("tftp-scratch");
    ASSERT_EQ(TORVCFileLock(0x806, 5), 0);
    CtlOutcome ftp;
    CtlOutcome tftp;
    // Run side by side: each waits out the lock's full wait.
    std::thread ftp_run([&] { ftp = ctl({"ftp", "set", "max_upload_rate=9"}, "ftp-scratch"); });
    std::thread tftp_run([&] { tftp = ctl({"tftp", "set", "timeout=9"}, "tftp-scratch"); });
    ftp_run.join();
    tftp_run.join();
    TORVCFileUnlock(0x800);

    for (const CtlOutcome *outcome : {&ftp, &tftp}) {
        EXPECT_EQ(outcome->status, 1) << outcome->err;
        EXPECT_THAT(outcome->err, HasSubstr("taking the settings lock failed: platform error"));
        EXPECT_THAT(outcome->err, HasSubstr("TORV_ERR_LOCK_TIMEOUT"));
        EXPECT_EQ(outcome->out, "");
    }
    EXPECT_EQ(settings(), "ftpmaxuploadrate=7\n");
    EXPECT_FALSE(exists("etc/opentftp.ini"));
}

}  // namespace
