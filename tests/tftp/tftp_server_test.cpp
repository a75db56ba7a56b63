// The settings drive a real TFTP server: the sample root's launcher starts
// Debian's tftpd-hpa from the generated file, and a real TFTP client
// (curl) fetches and uploads through it.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "qelo_test.h"
#include "qeloftp.h"

namespace {

using qelo::test::logs_text;

// Runs the TFTP settings against a real server, so that a stored setting is judged by what a
// client can then do. The fixture builds a root with the launcher, its service file, a served
// directory and a free UDP port. Each test stores settings, places a guard that stops the service,
// starts it, and waits for the port before the first transfer. port_ ties this together: it is
// written for the server, put into the client's URLs and looked up in /proc/net/udp.
constexpr char kServer[] = "/usr/sbin/in.tftpd";
constexpr char kServedDir[] = "srv/tftp";

// status is what pclose returns, a wait status and not an exit code: exit code 1 reads as 256, so
// tests compare it only with 0. It is -1 when the pipe could not be opened.
struct CommandResult {
    int status;
    std::string output;
};

CommandResult run(const std::string &command) {
    CommandResult result{-1, {}};
    std::FILE *pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, got);
    result.status = ::pclose(pipe);
    return result;
}

// Stops the service on every path out of a test.
class ServiceGuard {
public:
    ServiceGuard() = default;
    ServiceGuard(const ServiceGuard &) = delete;
    ServiceGuard &operator=(const ServiceGuard &) = delete;
    ~ServiceGuard() { QELOTFTPService(QELOTFTP_STOP); }
};

class TftpServerTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        // in.tftpd sets its groups and user for every transfer, which only
        // root may do; run by another user it drops each request unanswered.
        RootTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the real TFTP server sets each transfer's user";
        ASSERT_EQ(::access(kServer, X_OK), 0)
            << kServer << " is missing: install Debian's tftpd-hpa (apt-get install tftpd-hpa)";
        ASSERT_EQ(::access("/usr/bin/curl", X_OK), 0) << "curl is missing: install Debian's curl";
        ::unsetenv("QELO_TFTP_PORT");

        install_sample_program("tftp-launcher");
        copy_sample_file("usr/qelo/etc/services/tftp.conf");
        write_settings("");
        make_dir(kServedDir);
        ::chmod(path(kServedDir).c_str(), 0755);
        write_file(std::string(kServedDir) + "/boot.txt", "network boot image\n");
        write_file("upload.txt", "uploaded by the client\n");

        port_ = qelo::test::free_loopback_port(qelo::test::Transport::kUdp);
        ASSERT_GT(port_, 0);
        write_file("usr/qelo/etc/tftp-port", std::to_string(port_) + "\n");
    }

    void store_settings(bool write, int timeout) const {
        QELOTFTPConf conf{};
        conf.blEnabled = 1;
        conf.blWritePermission = write ? 1 : 0;
        conf.blAllowAllClients = 1;
        conf.iTimeout = timeout;
        std::string served = path(kServedDir);
        // Strictly less, since strcpy also writes the terminating zero: a path as long as the
        // array would overrun it by one byte.
        ASSERT_LT(served.size(), sizeof conf.szTFTPRoot);
        std::strcpy(conf.szTFTPRoot, served.c_str());
        ASSERT_EQ(QELOTFTPConfSet(&conf), 0) << logs_text();
    }

    std::string url(const std::string &file) const {
        return "tftp://127.0.0.1:" + std::to_string(port_) + "/" + file;
    }

    // curl exits with 0 only after a completed transfer, and the five second limit turns an
    // unanswered request into a failure instead of a hang.
    CommandResult fetch(const std::string &file) const { return run("curl -s --max-time 5 " + url(file)); }

    CommandResult upload(const std::string &file) const {
        return run("curl -s --max-time 5 -T '" + path("upload.txt") + "' " + url(file));
    }

    // True once a socket is bound to 127.0.0.1:port (in /proc/net/udp).
    bool port_bound() const {
        char local[32];
        std::snprintf(local, sizeof local, " 0100007F:%04X ", port_);
        std::FILE *stream = std::fopen("/proc/net/udp", "r");
        if (stream == nullptr)
            return false;
        bool found = false;
        char line[512];
        while (!found && std::fgets(line, sizeof line, stream) != nullptr)
            found = std::strstr(line, local) != nullptr;
        std::fclose(stream);
        return found;
    }

    // The server binds its port a moment after the start returns; a request
    // sent before that would wait for curl's whole time limit.
    CommandResult fetch_when_up(const std::string &file) const {
        // Waits at most 100 times 50 ms, about five seconds. The fetch follows even if the port
        // never appeared, so the caller sees a failed status.
        for (int attempt = 0; attempt < 100 && !port_bound(); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return fetch(file);
    }

    std::string server_command_line() const {
        std::string pid = read_file("var/run/qelo/tftp.pid");
        std::FILE *stream = std::fopen(("/proc/" + std::to_string(std::atol(pid.c_str())) + "/cmdline").c_str(), "r");
        if (stream == nullptr)
            return {};
        std::string line;
        // Arguments in cmdline end in a zero byte; turned into blanks, they let a test search for
        // an option together with its value. c is an int so that EOF differs from every byte
        // value.
        for (int c; (c = std::fgetc(stream)) != EOF;)
            line.push_back(c == '\0' ? ' ' : static_cast<char>(c));
        std::fclose(stream);
        return line;
    }

    std::string log_of_service() const {
        return exists("var/log/qelo/tftp.log") ? read_file("var/log/qelo/tftp.log") : "(no log)";
    }

    int port_ = -1;
};

TEST_F(TftpServerTest, ServesTheConfiguredRootAndHonoursWritePermission) {
    store_settings(false, 9);
    // Placed before the start, so that a failed start assertion also passes through the stop.
    ServiceGuard guard;

    ASSERT_EQ(QELOTFTPService(QELOTFTP_START), 0) << logs_text() << log_of_service();

    CommandResult fetched = fetch_when_up("boot.txt");
    ASSERT_EQ(fetched.status, 0) << log_of_service();
    EXPECT_EQ(fetched.output, "network boot image\n");
    EXPECT_EQ(QELOTFTPIsAlive(), 1);
    std::string command_line = server_command_line();
    EXPECT_NE(command_line.find("--address 127.0.0.1:" + std::to_string(port_)), std::string::npos) << command_line;
    // The option counts in microseconds: the stored timeout of 9 seconds becomes 9000000.
    EXPECT_NE(command_line.find("--retransmit 9000000"), std::string::npos) << command_line;
    EXPECT_EQ(command_line.find("--create"), std::string::npos) << command_line;

    // One upload would create a file, the other overwrite one. Both must be refused, and the files
    // on disk must show no change.
    EXPECT_NE(upload("new.txt").status, 0);
    EXPECT_NE(upload("boot.txt").status, 0);
    EXPECT_FALSE(exists(std::string(kServedDir) + "/new.txt"));
    EXPECT_EQ(read_file(std::string(kServedDir) + "/boot.txt"), "network boot image\n");

    store_settings(true, 3);
    // The new settings are expected to take effect through the restart, so the upload refused
    // above now has to succeed.
    ASSERT_EQ(QELOTFTPService(QELOTFTP_RESTART), 0) << logs_text() << log_of_service();
    ASSERT_EQ(fetch_when_up("boot.txt").status, 0) << log_of_service();

    EXPECT_EQ(upload("new.txt").status, 0) << log_of_service();
    EXPECT_EQ(read_file(std::string(kServedDir) + "/new.txt"), "uploaded by the client\n");
    EXPECT_EQ(fetch("new.txt").output, "uploaded by the client\n");

    ASSERT_EQ(QELOTFTPService(QELOTFTP_STOP), 0) << logs_text();
    EXPECT_EQ(QELOTFTPIsAlive(), 0);
    for (int attempt = 0; attempt < 100 && port_bound(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(port_bound()) << "the server still listens after the stop";
}

TEST_F(TftpServerTest, FilesOutsideTheServedRootAreNotReachable) {
    write_file("secret.txt", "not for clients\n");
    store_settings(false, 3);
    ServiceGuard guard;
    ASSERT_EQ(QELOTFTPService(QELOTFTP_START), 0) << logs_text() << log_of_service();
    ASSERT_EQ(fetch_when_up("boot.txt").status, 0) << log_of_service();

    // Two steps up from srv/tftp is the test's root, where secret.txt lies. --path-as-is keeps
    // curl from resolving the dots itself before it sends the request.
    CommandResult escaped = run("curl -s --path-as-is --max-time 5 " + url("../../secret.txt"));
    EXPECT_NE(escaped.output, "not for clients\n");
}

}  // namespace
