// The stored settings drive a real SSH daemon serving SFTP beside the real
// FTP server: the sftp service of the sample root starts OpenSSH's sshd
// through its launcher, and real clients (curl sftp://, OpenSSH's sftp with
// the password fed by sshpass) log in.  Both servers confine every account
// alike.  Each test has a root of its own and ports of its own; the
// machine's /etc is the same after it as before.
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "qelocore.h"
#include "qeloftp.h"
#include "server_fixture.h"

namespace {

using namespace qelo::servers;
namespace fs = std::filesystem;

// The bytes of the machine's account files and of every file under
// /etc/ssh, with their names: what no test may change.
std::string machine_etc() {
    std::string all;
    auto add = [&all](const fs::path &file) {
        std::ifstream in(file, std::ios::binary);
        all += file.string() + "\n" + std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
    };
    for (const char *file : {"/etc/passwd", "/etc/shadow", "/etc/group"})
        add(file);
    std::vector<fs::path> ssh;
    std::error_code error;
    for (const auto &entry : fs::recursive_directory_iterator("/etc/ssh", error))
        if (entry.is_regular_file())
            ssh.push_back(entry.path());
    std::sort(ssh.begin(), ssh.end());
    for (const fs::path &file : ssh)
        add(file);
    return all;
}

// The names of a long listing ("-rw-r--r-- 1 0 0 3 Jan 1 10:00 NAME"),
// without "." and "..".
std::set<std::string> names_of(const std::string &listing) {
    std::set<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || std::string_view("-dl").find(line[0]) == std::string_view::npos)
            continue;
        const std::size_t blank = line.find_last_of(' ');
        const std::string name = line.substr(blank + 1);
        if (name != "." && name != "..")
            names.insert(name);
    }
    return names;
}

// The lines sftp printed for the batch command `command` ("sftp> COMMAND"
// echoed, then its output up to the next command).
std::set<std::string> output_of(const std::string &session, const std::string &command) {
    std::set<std::string> lines;
    const std::size_t at = session.find("sftp> " + command + "\n");
    if (at == std::string::npos)
        return lines;
    std::istringstream rest(session.substr(at + command.size() + 7));
    for (std::string line; std::getline(rest, line) && !line.starts_with("sftp> ");)
        lines.insert(line);
    return lines;
}

// The first pid of `pid`'s children, or 0.
pid_t first_child(pid_t pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    children >> child;
    return child;
}

std::string mount_namespace_of(pid_t pid) {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/mnt", error).string();
}

// The processes that live in the mount namespace `ns`, once those that
// are ending with it have ended: the kernel kills the daemon's sessions
// when the daemon ends, and they take a moment to go (waited for up to
// 10 seconds).
int processes_in(const std::string &ns) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        int count = 0;
        for (const auto &entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (std::all_of(name.begin(), name.end(), ::isdigit) && mount_namespace_of(std::stoi(name)) == ns)
                ++count;
        }
        if (count == 0 || Clock::now() > until)
            return count;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class SftpServerTest : public SampleRootTest {
protected:
    const char *why_root() const override { return "the SSH daemon runs in namespaces of its own, with mounts"; }

    void SetUp() override {
        etc_before_ = machine_etc();
        SampleRootTest::SetUp();
        if (IsSkipped())
            return;
        ftp_port_ = qelo::test::free_loopback_port(qelo::test::Transport::kTcp, kPassivePorts + 1);
        sftp_port_ = qelo::test::free_loopback_port(qelo::test::Transport::kTcp, 1);
        ASSERT_GT(ftp_port_, 0);
        ASSERT_GT(sftp_port_, 0);
        ctl_ok({"ftp", "set", "port=" + std::to_string(ftp_port_), "low_port=" + std::to_string(ftp_port_ + 1),
                "high_port=" + std::to_string(ftp_port_ + kPassivePorts), "anonymous_root=" + path("share/Public")});
        ASSERT_EQ(TORVCINFOSetKeyValue("sftpPort", std::to_string(sftp_port_).c_str()), 0);
    }

    void TearDown() override {
        ctl({"sftp", "stop"});
        ctl({"ftp", "stop"});
        // The daemon's namespace, its jails' mounts with it, is gone.
        if (!daemon_namespace_.empty()) {
            EXPECT_EQ(processes_in(daemon_namespace_), 0) << daemon_namespace_;
        }
        SampleRootTest::TearDown();
        EXPECT_TRUE(machine_etc() == etc_before_) << "the machine's /etc changed";
    }

    static constexpr int kPassivePorts = 10;

    void start_both() {
        ctl_ok({"ftp", "start"});
        ASSERT_TRUE(comes_up(ftp_port_)) << read_file("var/log/qelo/ftpd.log");
        start_sftp();
    }

    // Starts (or restarts) the daemon and waits until it takes connections.
    void start_sftp(std::string_view verb = "start") {
        ctl_ok({"sftp", std::string(verb)});
        ASSERT_TRUE(comes_up(sftp_port_)) << read_file("var/log/qelo/sftp.log");
        daemon_namespace_ = mount_namespace_of(daemon_pid());
        ASSERT_FALSE(daemon_namespace_.empty());
    }

    std::string ftp_url(std::string_view rel = "/") const {
        return "ftp://127.0.0.1:" + std::to_string(ftp_port_) + std::string(rel);
    }
    // The session's home: its jail's files when it is confined.
    std::string sftp_url(std::string_view rel = "/~/") const {
        return "sftp://127.0.0.1:" + std::to_string(sftp_port_) + std::string(rel);
    }

    // The SSH client's options: no host key kept, the password only, once.
    std::vector<std::string> ssh_options() const {
        return {"-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                "-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no",
                "-o", "NumberOfPasswordPrompts=1", "-o", "LogLevel=ERROR", "-o", "ConnectTimeout=20",
                "-P", std::to_string(sftp_port_)};
    }

    // OpenSSH's sftp as `user` running the batch `commands` (a command with
    // a leading '-' may fail without ending the batch), the password fed
    // by sshpass.
    Finished sftp(std::string_view user, std::string_view commands, std::string_view password = {}) const {
        write_file("batch", commands);
        std::vector<std::string> args{"sshpass", "-e", "sftp", "-o", "BatchMode=no", "-b", path("batch")};
        for (std::string &option : ssh_options())
            args.push_back(std::move(option));
        args.push_back(std::string(user) + "@127.0.0.1");
        ::setenv("SSHPASS", password.empty() ? password_of(user).c_str() : std::string(password).c_str(), 1);
        Finished result = run(args);
        ::unsetenv("SSHPASS");
        return result;
    }

    pid_t daemon_pid() const {
        const pid_t launcher = static_cast<pid_t>(std::stol(read_file("var/run/qelo/sftp.pid")));
        return first_child(first_child(launcher));
    }

    int ftp_port_ = -1;
    int sftp_port_ = -1;

private:
    std::string etc_before_;
    std::string daemon_namespace_;  // of the daemon last started
};

TEST_F(SftpServerTest, EachSampleUserLandsWhereFtpConfinesItWithTheSameListing) {
    start_both();
    struct Case {
        const char *user;
        const char *file;  // what its directory holds
    } cases[] = {
        {"alice", "alice.txt"},  // a user rule: her home
        {"carol", "media.txt"},  // a group rule: Media/ftp
        {"dave", "dave.txt"},    // no rule: his home
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        const Finished ftp = curl(c.user, {ftp_url()});
        const Finished sftp_listing = curl(c.user, {"-k", sftp_url()});
        ASSERT_EQ(ftp.status, 0) << ftp.output;
        ASSERT_EQ(sftp_listing.status, 0) << sftp_listing.output;
        EXPECT_EQ(names_of(sftp_listing.output), names_of(ftp.output)) << sftp_listing.output << ftp.output;
        EXPECT_TRUE(names_of(sftp_listing.output).count(c.file)) << sftp_listing.output;

        const Finished session = sftp(c.user, "pwd\nls -1\n");
        EXPECT_EQ(session.status, 0) << session.output;
        EXPECT_NE(session.output.find("Remote working directory: /files"), std::string::npos) << session.output;
        EXPECT_NE(session.output.find(c.file), std::string::npos) << session.output;
    }
}

TEST_F(SftpServerTest, NeitherDotDotNorAbsolutePathsNorASymlinkReachOutside) {
    // Inside alice's home, pointing at a file outside it.
    fs::create_symlink(path("share/etc/passwd"), path("share/homes/alice/outside"));
    start_both();
    const Finished session =
        sftp("alice", "-get outside " + path("got-link") + "\n-get ../../etc/passwd " + path("got-up") +
                          "\n-get /etc/passwd " + path("got-absolute") + "\n-get " + path("share/etc/passwd") + " " +
                          path("got-root") + "\ncd ..\npwd\nls -1a\n");
    EXPECT_EQ(session.status, 0) << session.output;
    EXPECT_NE(session.output.find("Remote working directory: /\n"), std::string::npos) << session.output;
    // Above the confinement there is only the jail: it and the jail's log.
    EXPECT_EQ(output_of(session.output, "ls -1a"), (std::set<std::string>{".", "..", "dev", "files"}))
        << session.output;
    for (const char *got : {"got-link", "got-up", "got-absolute", "got-root"})
        EXPECT_FALSE(exists(got)) << got << ": " << read_file(got);

    // The FTP server gives nothing from outside through the link either.
    const Finished ftp = curl("alice", {"-o", path("got-ftp"), ftp_url("/outside")});
    EXPECT_NE(ftp.status, 0) << ftp.output;
    EXPECT_TRUE(!exists("got-ftp") || read_file("got-ftp").empty()) << read_file("got-ftp");
}

TEST_F(SftpServerTest, TheTransferLogGetsALineOnlyWhenOn) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "transfer log on" : "transfer log off");
        ctl_ok({"ftp", "set", std::string("xfer_log=") + (on ? "yes" : "no")});
        start_sftp("restart");
        const std::size_t before = read_file("var/log/qelo/sftp.log").size();
        const Finished download = curl("alice", {"-k", "-o", path("copy"), sftp_url("/~/alice.txt")});
        ASSERT_EQ(download.status, 0) << download.output;
        // The session's lines arrive through the relay: with the log on, wait
        // for the line; off, for the daemon's own line after the session.
        const std::string line = "close \"/files/alice.txt\" bytes read";
        const std::string awaited = on ? line : "Disconnected from user alice";
        const auto until = Clock::now() + std::chrono::seconds(10);
        std::string logged;
        while ((logged = read_file("var/log/qelo/sftp.log").substr(before)).find(awaited) == std::string::npos &&
               Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(logged.find(line) != std::string::npos, on) << logged;
    }
    // A name with a line break cannot forge a line of the log.
    curl("alice", {"-k", sftp_url("/~/a%0Aforged%20line")});
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (read_file("var/log/qelo/sftp.log").find("forged line") == std::string::npos && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string log = read_file("var/log/qelo/sftp.log");
    EXPECT_NE(log.find("forged line"), std::string::npos) << log;
    EXPECT_EQ(log.find("\nforged line"), std::string::npos) << log;
}

TEST_F(SftpServerTest, WrongPasswordsRootAndAnUnresolvableRuleCannotLogIn) {
    // dave's rule names a share that does not exist; carol's directory is a
    // symbolic link, which her share's users could have put there: neither
    // server lets them in.
    write_rules(read_file("usr/qelo/etc/ftpchrootrule.conf") + "user:1003:/NoSuchShare\n");
    fs::rename(path("share/Media/ftp"), path("share/Media/elsewhere"));
    fs::create_symlink(path("share/Media/elsewhere"), path("share/Media/ftp"));
    start_both();
    struct Case {
        const char *user;
        std::string password;
    } cases[] = {
        {"alice", "not-her-password"},
        {"admin", password_of("admin")},  // uid 0
        {"dave", password_of("dave")},
        {"carol", password_of("carol")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        const Finished session = sftp(c.user, "ls\n", c.password);
        EXPECT_NE(session.status, 0) << session.output;
        EXPECT_EQ(session.output.find(".txt"), std::string::npos) << session.output;
        const Finished listing = run({"curl", "-sS", "-k", "--max-time", "20", "-u",
                                      std::string(c.user) + ":" + c.password, sftp_url()});
        EXPECT_NE(listing.status, 0) << listing.output;
        const Finished ftp = run({"curl", "-sS", "--max-time", "20", "-u", std::string(c.user) + ":" + c.password,
                                  ftp_url()});
        EXPECT_NE(ftp.status, 0) << ftp.output;
    }
}

TEST_F(SftpServerTest, AfterARuleChangeAndHupNewSessionsLandInTheNewDirectoryWhileAnOlderGoesOn) {
    start_both();
    // An older session of carol's, held open: its commands come through a pipe.
    int commands[2];
    ASSERT_EQ(::pipe(commands), 0);
    std::vector<std::string> args{"sshpass", "-e", "sftp", "-o", "BatchMode=no"};
    for (std::string &option : ssh_options())
        args.push_back(std::move(option));
    args.push_back("carol@127.0.0.1");
    const std::string output = path("older-session.out");
    ::setenv("SSHPASS", password_of("carol").c_str(), 1);
    const pid_t older = ::fork();
    if (older == 0) {
        ::dup2(commands[0], 0);
        ::close(commands[0]);
        ::close(commands[1]);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::unsetenv("SSHPASS");
    ::close(commands[0]);
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (read_file("var/log/qelo/sftp.log").find("Accepted password for carol") == std::string::npos &&
           Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    write_rules("group:201:/Projects\n");
    const Finished hup = ctl({"sftp", "hup"});
    EXPECT_EQ(hup.status, 0) << hup.output << read_file("var/log/qelo/sftp.log");
    EXPECT_EQ(hup.output, "sftp: reloaded\n");

    const Finished newer = curl("carol", {"-k", sftp_url()});
    EXPECT_EQ(newer.status, 0) << newer.output;
    EXPECT_TRUE(names_of(newer.output).count("projects.txt")) << newer.output;
    EXPECT_FALSE(names_of(newer.output).count("media.txt")) << newer.output;

    const std::string rest = "ls -1\nbye\n";
    EXPECT_EQ(::write(commands[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    ::close(commands[1]);
    int status = -1;
    ::waitpid(older, &status, 0);
    const std::string said = read_file("older-session.out");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_NE(said.find("media.txt"), std::string::npos) << said;
    EXPECT_EQ(said.find("projects.txt"), std::string::npos) << said;
}

TEST_F(SftpServerTest, AConfigurationThatCannotBeMadeOrThatTheDaemonRefusesKeepsTheRunningOne) {
    start_both();
    // A rule change that a refused reload must not bring in.
    write_rules("group:201:/Projects\n");
    const std::string key = read_file("usr/qelo/etc/ssh/ssh_host_ed25519_key");
    struct Case {
        const char *what;
        std::function<void()> spoil, mend;
    } cases[] = {
        // sshd -t cannot load the host key.
        {"host key", [&] { write_file("usr/qelo/etc/ssh/ssh_host_ed25519_key", "not a key\n", 0600); },
         [&] { write_file("usr/qelo/etc/ssh/ssh_host_ed25519_key", key, 0600); }},
        // The account files cannot be read: no configuration is written.
        {"shadow file", [&] { fs::rename(path("etc/shadow"), path("shadow.kept")); make_dir("etc/shadow"); },
         [&] { fs::remove(path("etc/shadow")); fs::rename(path("shadow.kept"), path("etc/shadow")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        const Finished hup = ctl({"sftp", "hup"});
        c.mend();
        EXPECT_EQ(hup.status, 1) << hup.output;
        EXPECT_NE(hup.output.find("qeloftpctl: configuration refused: "), std::string::npos) << hup.output;
        // The daemon still serves, with the rules it had.
        const Finished listing = curl("carol", {"-k", sftp_url()});
        EXPECT_EQ(listing.status, 0) << listing.output << read_file("var/log/qelo/sftp.log");
        EXPECT_TRUE(names_of(listing.output).count("media.txt")) << listing.output;
    }
    const std::string log = read_file("var/log/qelo/sftp.log");
    EXPECT_NE(log.find("qelosshdutils --hup sftpd: configuration refused: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Received SIGHUP"), std::string::npos) << log;
}

TEST_F(SftpServerTest, AliveWhileTheServiceRunsAndGoneWithItsNamespaceAfterStop) {
    ctl_ok({"ftp", "set", "anonymous_login=yes"});
    EXPECT_EQ(QELOSFTPIsAlive(), 0);
    start_sftp();
    EXPECT_EQ(QELOSFTPIsAlive(), 1);
    const Finished status = ctl({"sftp", "status"});
    EXPECT_NE(status.output.find("running: yes"), std::string::npos) << status.output;
    EXPECT_NE(status.output.find("applies to FTP only"), std::string::npos) << status.output;

    const pid_t daemon = daemon_pid();
    ASSERT_GT(daemon, 0);
    const std::string ns = mount_namespace_of(daemon);
    ASSERT_FALSE(ns.empty());
    EXPECT_NE(ns, mount_namespace_of(::getpid()));

    ctl_ok({"sftp", "stop"});
    EXPECT_EQ(QELOSFTPIsAlive(), 0);
    EXPECT_EQ(processes_in(ns), 0);
    const Finished hup = ctl({"sftp", "hup"});
    EXPECT_EQ(hup.status, 0) << hup.output;
    EXPECT_EQ(hup.output, "sftp: not running\n");
}

}  // namespace
