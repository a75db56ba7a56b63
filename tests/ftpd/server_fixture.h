// What the tests of the sample root's servers (proftpd, sshd) share: a
// root made from the sample root with its homes and shares inside the
// test's directory, qeloftpctl of this build, programs run without a shell.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "qelo_test.h"

namespace qelo::servers {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Finished {
    int status;
    std::string output;  // standard output and standard error
};

// Runs `argv` without a shell, standard input from /dev/null.
inline Finished run(const std::vector<std::string> &argv) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return {-1, "pipe failed"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        std::freopen("/dev/null", "r", stdin);
        std::vector<char *> args;
        for (const std::string &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    Finished result{-1, {}};
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// A connection to the server's control port, held open while it lives.
class Connection {
public:
    explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const sockaddr_in address = loopback(port);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection() { ::close(fd_); }
    bool connected() const { return connected_; }
    // The server's next reply line.
    std::string reply() const {
        std::string line;
        char c;
        while (line.size() < 512 && ::read(fd_, &c, 1) == 1 && c != '\n')
            line.push_back(c);
        return line;
    }
    // Sends `command` and returns the reply.
    std::string send(const std::string &command) const {
        const std::string line = command + "\r\n";
        return ::write(fd_, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? reply() : "<not sent>";
    }

private:
    int fd_;
    bool connected_ = false;
};

inline bool accepts(int port) { return Connection(port).connected(); }

inline constexpr char kCtl[] = QELO_BUILD_DIR "/bin/qeloftpctl";

// Waits up to 5 seconds for a server to take connections at `port`.
inline bool comes_up(int port) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (!accepts(port) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return accepts(port);
}

class SampleRootTest : public qelo::test::RootTest {
protected:
    // Why the server's tests need root: they are skipped, saying so, without it.
    virtual const char *why_root() const = 0;

    void SetUp() override {
        RootTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: " << why_root();
        // The launchers write their servers' files with this very build's qeloftpctl.
        ::setenv("QELOFTPCTL", kCtl, 1);
        make_sample_root();
    }

    void TearDown() override {
        ::unsetenv("QELOFTPCTL");
        RootTest::TearDown();
    }

    Finished ctl(std::vector<std::string> args) const {
        args.insert(args.begin(), {kCtl, "--root", root()});
        return run(args);
    }
    void ctl_ok(const std::vector<std::string> &args) const {
        const Finished result = ctl(args);
        ASSERT_EQ(result.status, 0) << args[0] << " " << args[1] << ": " << result.output;
    }

    // curl as `user`, verbose: the listing or the file, and the dialogue.
    Finished curl(std::string_view user, std::vector<std::string> args) const {
        args.insert(args.begin(), {"curl", "-sS", "-v", "--max-time", "20"});
        if (!user.empty())
            args.insert(args.end(), {"-u", std::string(user) + ":" + password_of(user)});
        return run(args);
    }

    static std::string password_of(std::string_view user) { return std::string(user) + "-secret"; }

    void write_rules(std::string_view rules) const { write_file("usr/qelo/etc/ftpchrootrule.conf", rules); }

private:
    // The sample root, its homes and shares moved into the test's directory,
    // readable by the accounts the server switches to.
    void make_sample_root() {
        copy_sample_root();
        fs::permissions(root(), fs::perms(0755));
        for (std::string_view file : {"etc/passwd", "usr/qelo/etc/domain/passwd", "usr/qelo/etc/shares.conf"})
            write_file(file, std::regex_replace(read_file(file), std::regex("/share/"), path("share/")));
        for (const auto &[dir, file] : std::vector<std::pair<std::string, std::string>>{
                 {"share/homes/alice", "alice.txt"}, {"share/homes/dave", "dave.txt"},
                 {"share/homes/carol", "carol.txt"}, {"share/Media/ftp", "media.txt"},
                 {"share/Projects", "projects.txt"}, {"share/Public", "public.txt"},
                 // What alice's ../../etc/passwd would reach outside her home.
                 {"share/etc", "passwd"}}) {
            make_dir(dir);
            write_file(dir + "/" + file, "content of " + file + "\n");
        }
        for (const auto &entry : fs::recursive_directory_iterator(path("share")))
            fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
        fs::permissions(path("share"), fs::perms(0755));
    }

};

}  // namespace qelo::servers
