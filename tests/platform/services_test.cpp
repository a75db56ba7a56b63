// Services started from their service file, and programs run in the
// foreground.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../robust/robust_support.h"
#include "qelo_test.h"
#include "qelocore.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Signal 0 delivers nothing and only asks whether the pid exists. Any error other than ESRCH, such
// as EPERM, means that a process is there, so the answer is false.
bool gone(pid_t pid) {
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    // A zombie awaiting its new parent counts as gone.
    std::string stat;
    // The "e" closes the descriptor on exec, so a program started meanwhile does not inherit it. A
    // failed open is taken to mean that the process ended after the check above.
    FILE *file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (file == nullptr)
        return true;
    // One byte is held back from the read. 512 bytes are plenty, as the state letter comes right
    // after the short command name.
    char buffer[512] = {};
    size_t got = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    stat.assign(buffer, got);
    // The command name may itself hold ')', so the last one marks its end. In "12 (a) b) Z 1" the
    // state is two characters after that: a blank, then Z.
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// Field 22 of /proc/PID/stat, counted after the last ')'; "" when unreadable.
std::string start_time_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos)
        return {};
    // Cutting after the ')' removes the pid and the name, fields 1 and 2, however many blanks the
    // name holds. The first word left is field 3.
    std::istringstream fields(stat.substr(paren + 1));
    std::string field;
    // Counting from 3 to 22 reads 20 words, and `field` is left holding the last of them, the
    // start time.
    for (int number = 3; number <= 22 && fields >> field; ++number) {
    }
    return field;
}

// A `sleep` that this test process started, not the service: killed and
// reaped when the object goes.
class ForeignSleep {
public:
    // The child becomes `sleep 30`, so it ends by itself even if this program dies before the
    // destructor runs. The 127 is reached only when the exec fails.
    ForeignSleep() : pid_(::fork()) {
        if (pid_ == 0) {
            ::execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
            ::_exit(127);
        }
    }
    // Waiting after the kill matters: an unreaped child would upset the tests that expect waitpid
    // to find no children.
    ~ForeignSleep() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

// Long enough for any call that waits for a lock, short enough that a call
// that blocks fails its test instead of stopping the suite.
constexpr auto kHangLimit = 30s;

// "NAME=RESULT" for a call, with the platform code after a -1.
std::string outcome(const char *name, int result) {
    char text[64];
    // The code is added only after a failure, since a successful call may leave an older one in
    // place. A failed stop reads "stop=-1/0x1600", a successful one "stop=0".
    if (result == -1)
        std::snprintf(text, sizeof text, "%s=-1/0x%04X", name, TORVCErrGet());
    else
        std::snprintf(text, sizeof text, "%s=%d", name, result);
    return text;
}

class ServicesTest : public qelo::test::RootTest {
protected:
    // A program under usr/qelo/bin/ of the root, named in exec= lines by
    // its fixed path.
    std::string script(const std::string &name, const std::string &body) const {
        // Writes below the test's root but returns the path without the root, because the library
        // adds the root itself when it runs the program.
        write_file("usr/qelo/bin/" + name, "#!/bin/sh\n" + body, 0755);
        return "/usr/qelo/bin/" + name;
    }

    pid_t recorded_pid(const std::string &service) const {
        std::string rel = "var/run/qelo/" + service + ".pid";
        // stol stops at the first line end, so the start time on the second line is ignored. A
        // missing file gives 0, which is never the pid of a service.
        return exists(rel) ? static_cast<pid_t>(std::stol(read_file(rel))) : 0;
    }

    // Polls for `done` for up to `limit`.
    template <class Fn>
    static bool eventually(Fn &&done, std::chrono::milliseconds limit = 5000ms) {
        auto deadline = Clock::now() + limit;
        while (!done()) {
            // The time is checked only after `done` has said no, so the condition is tried at
            // least once, even with a limit of zero.
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
};

TEST_F(ServicesTest, AStartedServiceRunsUntilStopped) {
    write_service("sleeper", true, script("sleeper", "exec sleep 30\n"));
    ASSERT_EQ(TORVServiceIsRunning("sleeper"), 0);
    ASSERT_EQ(TORVServiceStart("sleeper", 0), 0);
    pid_t pid = recorded_pid("sleeper");
    // Rules out 0, meaning no pid file, and 1, the init process, before the pid is used in further
    // calls.
    ASSERT_GT(pid, 1);
    // The pid alone on the first line, the process's start time on the second.
    EXPECT_EQ(read_file("var/run/qelo/sleeper.pid"), std::to_string(pid) + "\n" + start_time_of(pid) + "\n");
    EXPECT_EQ(TORVServiceIsRunning("sleeper"), 1);
    EXPECT_NE(::getsid(pid), ::getsid(0));  // detached into a session of its own
    // The service is not this process's child, and no helper is left unreaped.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // With WNOHANG a child that is still running would give 0, so -1 with ECHILD means that there
    // is no child at all, running or ended.
    EXPECT_EQ(errno, ECHILD);

    EXPECT_EQ(TORVServiceStart("sleeper", 0), 0);  // already running: nothing new
    EXPECT_EQ(recorded_pid("sleeper"), pid);

    auto begun = Clock::now();
    EXPECT_EQ(TORVServiceStop("sleeper", 0), 0);
    // `sleep` dies on SIGTERM at once, so a stop that takes 2 s or more did not notice the exit
    // promptly.
    EXPECT_LT(Clock::now() - begun, 2s);
    EXPECT_TRUE(gone(pid));
    EXPECT_EQ(TORVServiceIsRunning("sleeper"), 0);
    EXPECT_FALSE(exists("var/run/qelo/sleeper.pid"));
    EXPECT_EQ(TORVServiceStop("sleeper", 0), 0);  // not running is no failure
}

TEST_F(ServicesTest, OutputGoesToTheLogAndTheEnvironmentIsPassedOn) {
    // The script reports its environment and arguments, writes to standard error and then tries to
    // read. Blanks and the tab around "one" and "two" only separate words, so they arrive as two
    // arguments.
    write_service("talker", true,
                  script("talker", "echo \"root=$QELO_ROOT args=$*\"\necho oops >&2\nread line || echo stdin-empty\n"
                                   "exec sleep 30\n") +
                      "  one\ttwo  ");
    // Text already in the log must survive, which shows that the service's output is appended.
    write_file("var/log/qelo/talker.log", "earlier\n");
    ASSERT_EQ(TORVServiceStart("talker", 0), 0);
    std::string want = "earlier\nroot=" + root() + " args=one two\noops\nstdin-empty\n";
    // Polls, because TORVServiceStart may return before the script has written its lines.
    EXPECT_TRUE(eventually([&] { return read_file("var/log/qelo/talker.log") == want; }))
        << read_file("var/log/qelo/talker.log");
    EXPECT_EQ(TORVServiceStop("talker", 0), 0);
}

TEST_F(ServicesTest, AProgramThatCannotRunIsAFailureAndLeavesNothingRunning) {
    // Mode 0644 has no execute bit, so the file exists but cannot be executed.
    write_file("usr/qelo/bin/not-executable", "#!/bin/sh\nexec sleep 30\n", 0644);
    struct Case {
        const char *service;
        std::string exec;  // empty: no exec line
        int want_code;
    } cases[] = {
        {"missing", "/usr/qelo/bin/no-such-program", TORV_ERR_EXEC},
        {"noexec", "/usr/qelo/bin/not-executable", TORV_ERR_EXEC},
        {"nothing", "", TORV_ERR_NO_SUCH_SERVICE},
        {"blank", "   ", TORV_ERR_NO_SUCH_SERVICE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.service);
        write_service(c.service, true, c.exec);
        EXPECT_EQ(TORVServiceStart(c.service, 0), -1);
        // The exec error comes back from TORVServiceStart itself, so the caller learns of it at
        // once and not from a later TORVServiceIsRunning.
        EXPECT_EQ(TORVCErrGet(), c.want_code);
        EXPECT_EQ(TORVServiceIsRunning(c.service), 0);
        EXPECT_FALSE(exists("var/run/qelo/" + std::string(c.service) + ".pid"));
    }
    EXPECT_EQ(TORVServiceStart("unconfigured", 0), -1);  // no service file at all
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);        // nothing left to reap
}

// A regular file where the start must make a directory for the service's
// lock, pid file or log: the start fails with TORV_ERR_OPEN and nothing
// runs.
TEST_F(ServicesTest, AFileWhereADirectoryMustBeMadeFailsTheStart) {
    const std::string program = script("daemon", "exec sleep 30\n");
    for (const char *in_the_way : {"var/run", "var/run/qelo", "var/log", "var/log/qelo", "var/lock/qelo"}) {
        SCOPED_TRACE(in_the_way);
        write_service("daemon", true, program);
        write_file(in_the_way, "a file\n");
        TORVCErrSetEx(0, "", 0);
        EXPECT_EQ(TORVServiceStart("daemon", 0), -1);
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN) << TORVCErrorGetFile() << ":" << TORVCErrorGetLine();
        EXPECT_NE(TORVServiceIsRunning("daemon"), 1);
        std::filesystem::remove_all(path("var"));
    }
}

TEST_F(ServicesTest, StopKillsAServiceThatIgnoresSigterm) {
    // An ignored signal stays ignored across exec, so the `sleep` that replaces the shell does not
    // react to SIGTERM either.
    write_service("stubborn", true, script("stubborn", "trap '' TERM\nexec sleep 30\n"));
    ASSERT_EQ(TORVServiceStart("stubborn", 0), 0);
    pid_t pid = recorded_pid("stubborn");
    auto begun = Clock::now();
    EXPECT_EQ(TORVServiceStop("stubborn", 0), 0);
    auto took = Clock::now() - begun;
    // The lower bound shows that the service was given time to end by itself before it was killed;
    // the upper bound shows that the wait is limited.
    EXPECT_GE(took, 4500ms);
    EXPECT_LT(took, 8s);
    EXPECT_TRUE(gone(pid));
    EXPECT_EQ(TORVServiceIsRunning("stubborn"), 0);
    EXPECT_FALSE(exists("var/run/qelo/stubborn.pid"));
}

TEST_F(ServicesTest, AServiceDoesNotInheritTheCallersBlockedSignals) {
    write_service("sleeper", true, script("sleeper", "exec sleep 30\n"));
    // A signal mask passes through fork and exec. Were it not reset, SIGTERM would stay pending in
    // the service, and the stop would take as long as for one that ignores it.
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old), 0);
    int started = TORVServiceStart("sleeper", 0);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // Checked only after the old mask is back: a failed ASSERT leaves the function and would
    // otherwise keep SIGTERM blocked for the tests that follow.
    ASSERT_EQ(started, 0);
    auto begun = Clock::now();
    EXPECT_EQ(TORVServiceStop("sleeper", 0), 0);
    EXPECT_LT(Clock::now() - begun, 2s);  // SIGTERM was enough
}

TEST_F(ServicesTest, AServiceHoldsOnlyItsStandardDescriptors) {
    // The program itself, not a script: a shell holds the script open
    // until it execs.
    make_dir("usr/qelo/bin");
    // The pid file then names a plain `sleep` from the start, with no shell whose own descriptors
    // could appear in the list.
    std::filesystem::copy_file("/bin/sleep", path("usr/qelo/bin/sleeper"));
    write_service("sleeper", true, "/usr/qelo/bin/sleeper 30");
    // A descriptor the caller leaves open across exec, and a caller whose
    // standard input is closed, so the service's files get low numbers.
    int leaked = ::open(path("usr/qelo/bin/sleeper").c_str(), O_RDONLY);
    ASSERT_GE(leaked, 0);
    // dup does not set close-on-exec, so this copy is a second descriptor that the service must
    // not inherit.
    int saved_stdin = ::dup(STDIN_FILENO);
    ::close(STDIN_FILENO);
    int started = TORVServiceStart("sleeper", 0);
    ::dup2(saved_stdin, STDIN_FILENO);
    ::close(saved_stdin);
    ::close(leaked);
    // The check waits until standard input is restored, so a failure here does not leave later
    // tests without it.
    ASSERT_EQ(started, 0);
    pid_t pid = recorded_pid("sleeper");
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::vector<std::string> open_fds;
    for (const auto &entry : std::filesystem::directory_iterator(fds))
        open_fds.push_back(entry.path().filename());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(open_fds.begin(), open_fds.end());
    EXPECT_EQ(open_fds, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(std::filesystem::read_symlink(fds + "/0"), "/dev/null");
    EXPECT_EQ(std::filesystem::read_symlink(fds + "/1"), path("var/log/qelo/sleeper.log"));
    EXPECT_EQ(std::filesystem::read_symlink(fds + "/2"), path("var/log/qelo/sleeper.log"));
    EXPECT_EQ(TORVServiceStop("sleeper", 0), 0);
}

TEST_F(ServicesTest, RestartStartsAFreshProcess) {
    write_service("sleeper", true, script("sleeper", "exec sleep 30\n"));
    ASSERT_EQ(TORVServiceRestart("sleeper"), 0);  // not running: just started
    pid_t first = recorded_pid("sleeper");
    ASSERT_EQ(TORVServiceRestart("sleeper"), 0);
    pid_t second = recorded_pid("sleeper");
    // The first process is still unreaped or only just gone when the second starts, so a restart
    // that did nothing would show as an equal pid.
    EXPECT_NE(first, second);
    EXPECT_TRUE(gone(first));
    EXPECT_EQ(TORVServiceIsRunning("sleeper"), 1);
    EXPECT_EQ(TORVServiceStop("sleeper", 0), 0);
}

TEST_F(ServicesTest, AStalePidFileIsNotRunningAndIsNeverSignalled) {
    write_service("sleeper", true, script("sleeper", "exec sleep 30\n"));
    // None of these may reach kill: 0 would signal the caller's own process group and -1 every
    // process it may signal. 99999999999 does not fit a 32-bit pid, and "12 34" has extra text
    // after the number.
    for (const char *text : {"", "abc\n", "0\n", "1\n", "-1\n", "99999999999\n", "12 34\n"}) {
        SCOPED_TRACE(text);
        write_file("var/run/qelo/sleeper.pid", text);
        EXPECT_EQ(TORVServiceIsRunning("sleeper"), 0);
        EXPECT_EQ(TORVServiceStop("sleeper", 0), 0);
        // Stopping also clears the stale file away, so each round starts without one.
        EXPECT_FALSE(exists("var/run/qelo/sleeper.pid"));
    }
    // A pid that has exited (and been reaped) is not running either.
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    write_file("var/run/qelo/sleeper.pid", std::to_string(child) + "\n");
    EXPECT_EQ(TORVServiceIsRunning("sleeper"), 0);
    // A stale file does not stand in the way of a start, which puts the new pid in its place.
    EXPECT_EQ(TORVServiceStart("sleeper", 0), 0);
    EXPECT_EQ(TORVServiceIsRunning("sleeper"), 1);
    EXPECT_EQ(TORVServiceStop("sleeper", 0), 0);
}

TEST_F(ServicesTest, APidFileNamingAProcessTheServiceDidNotStartIsStale) {
    write_service("sleeper", true, script("sleeper", "exec sleep 30\n"));
    ForeignSleep sleep;
    ASSERT_GT(sleep.pid(), 0);
    std::string pid_file = path("var/run/qelo/sleeper.pid");
    // Whatever happens, the harness must not find this process's pid here.
    struct Remove {
        std::string file;
        // This also runs when an ASSERT leaves the test early, and before the ForeignSleep is
        // destroyed, since locals go in reverse order.
        ~Remove() { ::unlink(file.c_str()); }
    } remove{pid_file};

    // The second pid is the test program's own, so a stop that trusted the number alone would end
    // the whole run.
    for (pid_t other : {sleep.pid(), ::getpid()}) {
        std::string pid = std::to_string(other);
        // One more than the true start time: a process started at 5000 is recorded as 5001. The
        // pid matches a live process but the pair does not.
        std::string later = std::to_string(std::stoull(start_time_of(other)) + 1);
        // As another program would write it, and as the service's own would
        // read had the service ended and its pid gone to `other`.
        for (const std::string &text : {pid + "\n", pid + "\n" + later + "\n"}) {
            SCOPED_TRACE(testing::PrintToString(text));
            write_file("var/run/qelo/sleeper.pid", text);
            EXPECT_EQ(TORVServiceIsRunning("sleeper"), 0);
            EXPECT_EQ(TORVServiceStop("sleeper", 0), 0);
            // The stop reported success without signalling the process that the file named.
            EXPECT_FALSE(gone(other));
            EXPECT_FALSE(exists("var/run/qelo/sleeper.pid"));

            // The stop above removed the file, so it is planted again to see what a start makes of
            // it.
            write_file("var/run/qelo/sleeper.pid", text);
            ASSERT_EQ(TORVServiceStart("sleeper", 0), 0);
            pid_t service = recorded_pid("sleeper");
            EXPECT_NE(service, other);
            EXPECT_EQ(TORVServiceIsRunning("sleeper"), 1);
            EXPECT_EQ(TORVServiceStop("sleeper", 0), 0);
            EXPECT_TRUE(gone(service));
            EXPECT_FALSE(gone(other));
        }
    }
}

TEST_F(ServicesTest, ACommandNameWithParenthesesAndBlanksIsStillTheService) {
    // The launcher execs a program whose name would, read from the first
    // ')' of /proc/PID/stat, make the process look like a zombie.
    make_dir("usr/qelo/bin");
    // /proc shows this name as "(s) Z 9 ()". After the first ')' comes Z, the zombie state; only
    // after the last one comes the real state.
    std::filesystem::copy_file("/bin/sleep", path("usr/qelo/bin/s) Z 9 ("));
    write_service("odd", true, script("odd", "exec \"$QELO_ROOT/usr/qelo/bin/s) Z 9 (\" 30\n"));
    ASSERT_EQ(TORVServiceStart("odd", 0), 0);
    pid_t pid = recorded_pid("odd");
    // Waits for the launcher's exec, so that the checks below meet the odd name and not the
    // shell's. exec keeps the pid and the start time, so the pid file stays valid.
    EXPECT_TRUE(eventually([] { return TORVCIsProcAlive("s) Z 9 (") == 1; }));
    EXPECT_EQ(TORVServiceIsRunning("odd"), 1);
    EXPECT_EQ(TORVServiceStop("odd", 0), 0);
    EXPECT_TRUE(gone(pid));
}

TEST_F(ServicesTest, AServiceLockHeldElsewhereMakesStartAndStopFailAfterTheWait) {
    write_service("sleeper", true, script("sleeper", "exec sleep 30\n"));
    write_service("idle", true, script("idle", "exec sleep 30\n"));
    ASSERT_EQ(TORVServiceStart("sleeper", 0), 0);
    pid_t pid = recorded_pid("sleeper");
    std::string pid_file = read_file("var/run/qelo/sleeper.pid");
    // The lambda succeeds only when both lock files are locked, so neither call below can get
    // through by chance.
    qelo::test::LockHeldElsewhere locks([&] {
        return qelo::test::flock_file(path("var/lock/qelo/sleeper.service.lock")) &&
               qelo::test::flock_file(path("var/lock/qelo/idle.service.lock"));
    });
    ASSERT_TRUE(locks.held());

    // The calls run under a time limit, so one that blocks shows up as an unfinished report and
    // does not hang the suite.
    qelo::test::ChildReport report = qelo::test::run_watched(
        [] {
            return outcome("stop", TORVServiceStop("sleeper", 0)) + " " +
                   outcome("start", TORVServiceStart("idle", 0));
        },
        kHangLimit);
    ASSERT_TRUE(report.finished) << "blocked on the held lock";
    EXPECT_EQ(report.text, "stop=-1/0x1600 start=-1/0x1600");
    EXPECT_FALSE(gone(pid));
    EXPECT_EQ(read_file("var/run/qelo/sleeper.pid"), pid_file);
    EXPECT_FALSE(exists("var/run/qelo/idle.pid"));
    // With no pid file and no log, the start did nothing visible before it had the lock.
    EXPECT_FALSE(exists("var/log/qelo/idle.log"));
    // Asking for the state still works while the lock is held elsewhere.
    EXPECT_EQ(TORVServiceIsRunning("sleeper"), 1);
}

TEST_F(ServicesTest, HostileServiceFilesGiveAFailureOrTheSoundResultWithoutBlocking) {
    auto fifo = [this](const char *rel) {
        make_dir(std::filesystem::path(rel).parent_path().string());
        ASSERT_EQ(::mkfifo(path(rel).c_str(), 0644), 0);
    };
    struct Case {
        const char *planted;  // the file replaced, removed after the case
        std::function<void()> plant;
        // A service file that cannot be read counts as disabled. A pid file that cannot be read
        // gives -1 for running and stop, since the state is unknown. With a bad log only the start
        // fails, and no pid file is left.
        const char *want;
    } cases[] = {
        {"usr/qelo/etc/services/hostile.conf", [&] { fifo("usr/qelo/etc/services/hostile.conf"); },
         "enabled=0 start=-1/0x0900 running=0 stop=0"},
        {"var/run/qelo/hostile.pid", [&] { fifo("var/run/qelo/hostile.pid"); },
         "enabled=1 start=-1/0x0900 running=-1/0x0900 stop=-1/0x0900"},
        {"var/run/qelo/hostile.pid", [&] { make_dir("var/run/qelo/hostile.pid"); },
         "enabled=1 start=-1/0x0900 running=-1/0x0900 stop=-1/0x0900"},
        {"var/log/qelo/hostile.log", [&] { fifo("var/log/qelo/hostile.log"); },
         "enabled=1 start=-1/0x0900 running=0 stop=0"},
        {"var/log/qelo/hostile.log",
         [&] {
             make_dir("var/log/qelo");
             std::filesystem::create_symlink(path("elsewhere/hostile.log"), path("var/log/qelo/hostile.log"));
         },
         "enabled=1 start=-1/0x0900 running=0 stop=0"},
    };
    // The link's target directory must exist, or creating a file through the link would fail
    // anyway and the last check would prove nothing.
    make_dir("elsewhere");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        write_service("hostile", true, script("hostile", "exec sleep 30\n"));
        // The sound file goes first, because mkfifo and create_symlink fail on a name that is
        // taken. Removing a name that does not exist is no error.
        std::filesystem::remove(path(c.planted));
        c.plant();
        qelo::test::ChildReport report = qelo::test::run_watched(
            [] {
                // Each call has a statement of its own, which fixes their order: the later answers
                // depend on what the start left behind.
                std::string text = outcome("enabled", TORVServiceIsEnabled("hostile"));
                text += " " + outcome("start", TORVServiceStart("hostile", 0));
                text += " " + outcome("running", TORVServiceIsRunning("hostile"));
                return text + " " + outcome("stop", TORVServiceStop("hostile", 0));
            },
            kHangLimit);
        // Cleans up before the ASSERT can leave the test, and remove_all copes with a directory as
        // well as with a FIFO or a link.
        std::filesystem::remove_all(path(c.planted));
        ASSERT_TRUE(report.finished) << "blocked";
        EXPECT_EQ(report.text, c.want);
        EXPECT_FALSE(exists("var/run/qelo/hostile.pid"));
    }
    EXPECT_TRUE(list_dir("elsewhere").empty());  // nothing created through the link
}

TEST_F(ServicesTest, RunningOutOfMemoryIsNeverTakenForStoppedOrDisabled) {
    if (!qelo::test::malloc_faults_available())
        GTEST_SKIP() << "allocation faults need the plain build";
    write_service("sleeper", true, script("sleeper", "exec sleep 30\n"));
    ASSERT_EQ(TORVServiceStart("sleeper", 0), 0);
    qelo::test::fail("malloc").always();
    int enabled = TORVServiceIsEnabled("sleeper");
    int running = TORVServiceIsRunning("sleeper");
    // The code is read before anything else can replace it, and all checks wait until memory is
    // available again.
    int running_code = TORVCErrGet();
    qelo::test::clear_faults();
    EXPECT_EQ(enabled, 1);
    // 0 would tell the caller that a live service had stopped; -1 says that the answer is not
    // known.
    EXPECT_EQ(running, -1);
    EXPECT_EQ(running_code, TORV_ERR_NO_MEMORY);
    EXPECT_EQ(TORVServiceStop("sleeper", 0), 0);
}

TEST_F(ServicesTest, NamesOutsideTheAllowedCharactersAreRefused) {
    // The refused names cover an upper-case letter, a slash, a blank, a dot and a trailing line
    // end. The accepted "ftpd-ssl_2" below shows that lower-case letters, digits, '-' and '_' are
    // allowed.
    for (const char *name : {"", "Ftpd", "../etc/x", "a b", "ftp.d", "tftp/x", "ftpd\n"}) {
        SCOPED_TRACE(name);
        // Clears the code left by the round before, which would otherwise satisfy the check on its
        // own.
        TORVCErrSetEx(0, "", 0);
        EXPECT_EQ(TORVServiceIsEnabled(name), -1);
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
        EXPECT_EQ(TORVServicecfgRunKeySet(name, 1), -1);
        EXPECT_EQ(TORVServiceStart(name, 0), -1);
        EXPECT_EQ(TORVServiceStop(name, 0), -1);
        EXPECT_EQ(TORVServiceRestart(name), -1);
        EXPECT_EQ(TORVServiceIsRunning(name), -1);
    }
    EXPECT_EQ(TORVServiceIsEnabled(nullptr), -1);
    EXPECT_EQ(TORVServiceStart(nullptr, 0), -1);
    EXPECT_EQ(TORVServiceIsEnabled("ftpd-ssl_2"), 0);  // allowed, just not there
}

TEST_F(ServicesTest, TheRunKeyIsWrittenKeepingTheOtherLines) {
    EXPECT_EQ(TORVServiceIsEnabled("tftp"), 0);  // no file: disabled
    ASSERT_EQ(TORVServicecfgRunKeySet("tftp", 1), 0);  // file and directory created
    EXPECT_EQ(read_file("usr/qelo/etc/services/tftp.conf"), "enabled=yes\n");
    EXPECT_EQ(mode_of("usr/qelo/etc/services/tftp.conf"), 0644u);
    EXPECT_EQ(TORVServiceIsEnabled("tftp"), 1);

    write_file("usr/qelo/etc/services/ftpd.conf",
               "# ftp server\nexec=/usr/qelo/bin/ftpd -n\nenabled=no\nenabled=yes\nlast=1", 0600);
    // 1 writes yes and 2 writes no. The comment, the exec line and the unfinished last line must
    // come through byte for byte.
    ASSERT_EQ(TORVServicecfgRunKeySet("ftpd", 1), 0);
    EXPECT_EQ(read_file("usr/qelo/etc/services/ftpd.conf"),
              "# ftp server\nexec=/usr/qelo/bin/ftpd -n\nenabled=yes\nenabled=yes\nlast=1");
    // The file's own mode is kept; 0644 is only what a newly created file gets.
    EXPECT_EQ(mode_of("usr/qelo/etc/services/ftpd.conf"), 0600u);
    ASSERT_EQ(TORVServicecfgRunKeySet("ftpd", 2), 0);
    EXPECT_EQ(TORVServiceIsEnabled("ftpd"), 0);

    write_file("usr/qelo/etc/services/sftp.conf", "exec=/x");  // no line end, no key
    ASSERT_EQ(TORVServicecfgRunKeySet("sftp", 2), 0);
    // The last line is ended before the key is added, or the two would run together as
    // "exec=/xenabled=no".
    EXPECT_EQ(read_file("usr/qelo/etc/services/sftp.conf"), "exec=/x\nenabled=no\n");

    for (int bad : {0, 3, -1}) {
        EXPECT_EQ(TORVServicecfgRunKeySet("sftp", bad), -1);
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
    }
    write_file("usr/qelo/etc/services/odd.conf", "enabled=YES\n");
    EXPECT_EQ(TORVServiceIsEnabled("odd"), 0);  // only the exact "yes"
}

TEST_F(ServicesTest, AFailedRenameLeavesTheServiceFileAsItWas) {
    write_service("ftpd", false, "/usr/qelo/bin/ftpd");
    std::string before = read_file("usr/qelo/etc/services/ftpd.conf");
    // The fault is aimed at the target name of the rename, the step that would put the new text in
    // place.
    qelo::test::fail("rename").when(path("usr/qelo/etc/services/ftpd.conf"));
    EXPECT_EQ(TORVServicecfgRunKeySet("ftpd", 1), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_RENAME);
    EXPECT_EQ(read_file("usr/qelo/etc/services/ftpd.conf"), before);
    EXPECT_EQ(list_dir("usr/qelo/etc/services").size(), 1u);  // no temporary left
}

TEST_F(ServicesTest, ExecReturnsTheExitStatus) {
    // Writes the argument count and the joined arguments, then exits with 3, a value that is
    // neither success nor -1.
    std::string args = script("args", "echo \"$#:$*\" > \"$QELO_ROOT/args.out\"\nexit 3\n");
    struct Case {
        const char *a1, *a2, *a3, *a4;
        const char *want;
    } cases[] = {
        {nullptr, "skipped", nullptr, nullptr, "0:\n"},
        {"--hup", "sftpd", nullptr, nullptr, "2:--hup sftpd\n"},
        {"a b", "$HOME", ";", "4", "4:a b $HOME ; 4\n"},  // no shell between
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        // The exit status is returned as it is, so 3 comes back as 3. The output file shows
        // exactly which arguments arrived.
        EXPECT_EQ(TORVCExec(args.c_str(), c.a1, c.a2, c.a3, c.a4), 3);
        EXPECT_EQ(read_file("args.out"), c.want);
    }
    EXPECT_EQ(TORVCExec(script("ok", "exit 0\n").c_str(), nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(ServicesTest, ExecFailsWhenTheProgramCannotRunOrIsKilled) {
    struct Case {
        std::string program;
        int want_code;
    } cases[] = {
        {"/usr/qelo/bin/no-such-program", TORV_ERR_EXEC},
        {"/usr/qelo/bin", TORV_ERR_EXEC},  // a directory
        {"/bin/sh", TORV_ERR_EXEC},        // resolved under the root, where there is none
        {script("killed", "kill -9 $$\n"), TORV_ERR_OPERATION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(TORVCExec(c.program.c_str(), nullptr, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(TORVCErrGet(), c.want_code);
    }
    EXPECT_EQ(TORVCExec(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // every child reaped
}

TEST_F(ServicesTest, ProcAliveSeesAProcessByItsCommandName) {
    // comm is the program's file name, cut to 15 characters.
    std::string name = "qprobe" + std::to_string(::getpid());
    // A longer name would be cut in /proc and never match. With a seven-digit pid the name has 6 +
    // 7 = 13 characters.
    ASSERT_LE(name.size(), 15u);
    make_dir("usr/qelo/bin");
    std::filesystem::copy_file("/bin/sleep", path("usr/qelo/bin/" + name));
    write_service("probe", true, "/usr/qelo/bin/" + name + " 30");
    EXPECT_EQ(TORVCIsProcAlive(name.c_str()), 0);
    ASSERT_EQ(TORVServiceStart("probe", 0), 0);
    // Polled, because the new command name need not be visible at the moment the start returns.
    EXPECT_TRUE(eventually([&] { return TORVCIsProcAlive(name.c_str()) == 1; }));
    // One character more and one character less must both miss, so the whole name is compared and
    // not just a prefix.
    EXPECT_EQ(TORVCIsProcAlive((name + "x").c_str()), 0);
    EXPECT_EQ(TORVCIsProcAlive(name.substr(0, name.size() - 1).c_str()), 0);
    EXPECT_EQ(TORVServiceStop("probe", 0), 0);
    EXPECT_EQ(TORVCIsProcAlive(name.c_str()), 0);
    EXPECT_EQ(TORVCIsProcAlive(nullptr), -1);
}

}  // namespace

// Processes started by this test with the environment `env`, in a process
// group of their own: killed together when the object goes.
class Spawned {
public:
    Spawned(std::vector<std::string> argv, std::vector<std::string> env) : pid_(::fork()) {
        if (pid_ == 0) {
            ::setpgid(0, 0);
            std::vector<char *> args, vars;
            for (std::string &arg : argv)
                args.push_back(arg.data());
            for (std::string &var : env)
                vars.push_back(var.data());
            args.push_back(nullptr);
            vars.push_back(nullptr);
            ::execve(args[0], args.data(), vars.data());
            ::_exit(127);
        }
    }
    Spawned(const Spawned &) = delete;
    Spawned &operator=(const Spawned &) = delete;
    ~Spawned() {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_;
};

TEST_F(ServicesTest, ProcAliveCountsOnlyTheProcessesOfItsOwnRoot) {
    const std::string name = "qroot" + std::to_string(::getpid());
    ASSERT_LE(name.size(), 15u);
    make_dir("usr/qelo/bin");
    const std::string program = path("usr/qelo/bin/" + name);
    std::filesystem::copy_file("/bin/sleep", program);
    const std::string other_root = "QELO_ROOT=" + path("other");

    // Another root's: one with its QELO_ROOT, one with a cleared
    // environment under a shell of that root.
    const Spawned other(std::vector<std::string>{program, "30"}, {other_root});
    const Spawned cleared_other({"/bin/sh", "-c", "env -i '" + program + "' 30"}, {other_root, "PATH=/usr/bin:/bin"});
    EXPECT_TRUE(eventually([&] { return ::system(("test $(pgrep -xc " + name + ") -eq 2").c_str()) == 0; }));
    EXPECT_EQ(TORVCIsProcAlive(name.c_str()), 0);

    // This root's service, whose program clears its environment as sshd
    // does: found through the launcher that keeps QELO_ROOT.
    write_service("cleared", true,
                  script("cleared", "env -i \"$QELO_ROOT/usr/qelo/bin/" + name +
                                        "\" 30 &\necho $! > \"$QELO_ROOT/child.pid\"\nwait\n"));
    ASSERT_EQ(TORVServiceStart("cleared", 0), 0);
    EXPECT_TRUE(eventually([&] { return TORVCIsProcAlive(name.c_str()) == 1; }));
    ASSERT_TRUE(eventually([&] { return exists("child.pid") && !read_file("child.pid").empty(); }));
    const pid_t child = static_cast<pid_t>(std::stol(read_file("child.pid")));
    EXPECT_EQ(TORVServiceStop("cleared", 0), 0);
    ::kill(child, SIGKILL);
    EXPECT_TRUE(eventually([&] { return gone(child); }));
    EXPECT_EQ(TORVCIsProcAlive(name.c_str()), 0);

    // For the root "/" every process of the machine counts.
    const std::string root = ::getenv("QELO_ROOT");
    ::unsetenv("QELO_ROOT");
    const int machine_wide = TORVCIsProcAlive(name.c_str());
    ::setenv("QELO_ROOT", root.c_str(), 1);
    EXPECT_EQ(machine_wide, 1);
}
