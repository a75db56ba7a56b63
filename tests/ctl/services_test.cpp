// Service control as the tool and the console share it: a start counts only
// when the service stays up (the FTP service: once it greets on its port).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "commands.h"
#include "qelo_test.h"
#include "services.h"

namespace {

using qeloctl::Outcome;
using qeloctl::service_control;
using qeloctl::ServiceAction;

// A launcher that writes a line and exits: the service never comes up.
constexpr char kFailingLauncher[] = "#!/bin/sh\necho 'starting'\necho 'cannot bind 127.0.0.1:69'\necho\nexit 1\n";
// One that stays up until it is stopped.
constexpr char kSleepingLauncher[] = "#!/bin/sh\necho 'serving'\nexec sleep 30\n";

class ServiceControlTest : public qelo::test::RootTest, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override {
        RootTest::SetUp();
        // Clears a value inherited from the caller's shell; the launcher test below expects the
        // default path when the variable is not set.
        unsetenv("QELOFTPCTL");
    }
    void TearDown() override {
        // Stops a launcher that a failed assertion left running, which would otherwise sleep on
        // for up to 30 seconds. It has to precede the base TearDown, since the service's pid file
        // lies under the root. The outcome is ignored, because in many tests nothing is running
        // any more.
        service_control(service(), ServiceAction::Stop);
        unsetenv("QELOFTPCTL");
        RootTest::TearDown();
    }

    std::string service() const { return GetParam(); }

    // The service runs `script`, saved as usr/qelo/bin/NAME-launcher.
    void install_launcher(std::string_view script) const {
        // write_file takes the path relative to the root, while the service file gets it with a
        // leading slash, as seen from inside the root.
        const std::string launcher = "usr/qelo/bin/" + service() + "-launcher";
        write_file(launcher, script, 0755);
        write_service(service(), true, "/" + launcher);
    }

    // A launcher that stays up until it is stopped and serves as the
    // service must to count as up: the FTP service greets on its port.
    std::string serving_launcher() const {
        if (service() != "ftpd")
            return kSleepingLauncher;
        const int port = qelo::test::free_loopback_port(qelo::test::Transport::kTcp);
        write_settings("ftpport=" + std::to_string(port) + "\n");
        return "#!/bin/sh\necho 'serving'\nexec python3 -c '\nimport socket\ns = socket.socket()\n"
               "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\ns.bind((\"127.0.0.1\", " + std::to_string(port) + "))\ns.listen()\nwhile True:\n"
               "    c, _ = s.accept()\n    c.sendall(b\"220 ready\\r\\n\")\n    c.close()\n'\n";
    }

    // The FTP server's status goes on with what it serves (tested with the
    // server in ftpd): here its first lines, as every service's.
    static void expect_status(const Outcome &outcome, const std::string &name, bool running) {
        EXPECT_EQ(outcome.status, qeloctl::kOk);
        qeloctl::Json first = qeloctl::Json::object();
        for (const char *key : {"service", "enabled", "running"})
            if (outcome.json.contains(key))
                first[key] = outcome.json[key];
        EXPECT_EQ(first, (qeloctl::Json{{"service", name}, {"enabled", true}, {"running", running}}));
        const std::string lines = "service: " + name + "\nenabled: yes\nrunning: " + (running ? "yes" : "no") + "\n";
        EXPECT_EQ(outcome.text.substr(0, lines.size()), lines);
        EXPECT_EQ(outcome.text.size() > lines.size(), name == "ftpd") << outcome.text;
    }
};

// "tftp" goes through the library, any other name through the platform.
INSTANTIATE_TEST_SUITE_P(Services, ServiceControlTest, ::testing::Values("tftp", "ftpd"));

TEST_P(ServiceControlTest, AStartWhoseServiceExitsFailsWithItsLastLogLine) {
    install_launcher(kFailingLauncher);
    const Outcome start = service_control(service(), ServiceAction::Start);
    EXPECT_EQ(start.status, qeloctl::kFailed);
    // The script's last output is an empty line, so the error must skip it and quote the line
    // before, not "starting" either.
    EXPECT_EQ(start.error, service() + " did not come up: cannot bind 127.0.0.1:69");
    // Nothing is running at this point, so a restart comes down to another start and must fail
    // with the same words.
    EXPECT_EQ(service_control(service(), ServiceAction::Restart).error, start.error);
    expect_status(service_control(service(), ServiceAction::Status), service(), false);
}

TEST_P(ServiceControlTest, AServiceThatExitsWithinTheSettleWindowDidNotComeUp) {
    // The script is still alive for 0.2 seconds, so one look right after the launch would count it
    // as up. The start has to keep watching for longer than that.
    install_launcher("#!/bin/sh\nsleep 0.2\necho 'lost the listener'\nexit 1\n");
    EXPECT_EQ(service_control(service(), ServiceAction::Start).error, service() + " did not come up: lost the listener");
}

TEST_P(ServiceControlTest, StartStatusRestartAndStop) {
    install_launcher(serving_launcher());
    expect_status(service_control(service(), ServiceAction::Status), service(), false);

    const Outcome start = service_control(service(), ServiceAction::Start);
    ASSERT_EQ(start.status, qeloctl::kOk) << start.error;
    EXPECT_EQ(start.json, (qeloctl::Json{{"service", service()}, {"action", "start"}, {"running", true}}));
    EXPECT_EQ(start.text, service() + ": started\n");
    expect_status(service_control(service(), ServiceAction::Status), service(), true);

    const Outcome restart = service_control(service(), ServiceAction::Restart);
    EXPECT_EQ(restart.status, qeloctl::kOk) << restart.error;
    EXPECT_EQ(restart.text, service() + ": restarted\n");

    const Outcome stop = service_control(service(), ServiceAction::Stop);
    EXPECT_EQ(stop.status, qeloctl::kOk) << stop.error;
    EXPECT_EQ(stop.json, (qeloctl::Json{{"service", service()}, {"action", "stop"}, {"running", false}}));
    EXPECT_EQ(stop.text, service() + ": stopped\n");
    expect_status(service_control(service(), ServiceAction::Status), service(), false);
}

TEST_P(ServiceControlTest, TheLauncherFindsQeloftpctlBesideTheProgram) {
    // The script prints the variable it was given and fails, so the value comes back to the test
    // inside the start error.
    install_launcher("#!/bin/sh\necho \"QELOFTPCTL=$QELOFTPCTL\"\nexit 1\n");
    // /proc/self/exe links to the running test program, so the expected path is qeloftpctl in that
    // program's own directory.
    const std::string beside = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/qeloftpctl";
    EXPECT_EQ(service_control(service(), ServiceAction::Start).error,
              service() + " did not come up: QELOFTPCTL=" + beside);

    // A value that is already set wins over the default path.
    setenv("QELOFTPCTL", "/opt/tools/qeloftpctl", 1);
    EXPECT_EQ(service_control(service(), ServiceAction::Start).error,
              service() + " did not come up: QELOFTPCTL=/opt/tools/qeloftpctl");
}

TEST_P(ServiceControlTest, AServiceWithNothingToRunFailsToStart) {
    // ftpd enabled: with neither FTP service enabled a start is refused
    // before anything runs.
    write_service(service(), service() == "ftpd");
    const Outcome start = service_control(service(), ServiceAction::Start);
    EXPECT_EQ(start.status, qeloctl::kFailed);
    EXPECT_THAT(start.error, ::testing::HasSubstr("failed"));
    EXPECT_EQ(service_control(service(), ServiceAction::Stop).status, qeloctl::kOk);
}

TEST_P(ServiceControlTest, AServiceThatWritesNothingSaysSo) {
    install_launcher("#!/bin/sh\nexit 1\n");
    EXPECT_EQ(service_control(service(), ServiceAction::Start).error,
              service() + " did not come up (nothing in /var/log/qelo/" + service() + ".log)");
}

TEST_P(ServiceControlTest, AStateThePlatformCannotReadIsAFailureNotNotRunning) {
    install_launcher(kSleepingLauncher);
    // A directory in place of the pid file makes the read fail with EISDIR even for root, whom
    // file permissions would not stop.
    make_dir("var/run/qelo/" + service() + ".pid");
    const Outcome status = service_control(service(), ServiceAction::Status);
    EXPECT_EQ(status.status, qeloctl::kFailed);
    EXPECT_THAT(status.error, ::testing::HasSubstr("failed: cannot read /var/run/qelo/" + service() + ".pid: Is a directory"));
    EXPECT_EQ(service_control(service(), ServiceAction::Start).status, qeloctl::kFailed);
}

// The SFTP probe answers "not up" when the settings cannot be read; the
// status must report that as the failure it is.
class SftpStatusTest : public qelo::test::RootTest {};

TEST_F(SftpStatusTest, SettingsThatCannotBeReadAreAFailureNotNotRunning) {
    write_settings("sftpPort=22\n");
    // Shows that the same call succeeds on a readable file, so the failure below comes from the
    // swap alone.
    EXPECT_EQ(qeloctl::sftp_status().status, qeloctl::kOk);
    std::filesystem::remove(path("etc/qeloinfo.conf"));
    make_dir("etc/qeloinfo.conf");
    const Outcome status = qeloctl::sftp_status();
    EXPECT_EQ(status.status, qeloctl::kFailed);
    EXPECT_THAT(status.error, ::testing::HasSubstr("cannot read /etc/qeloinfo.conf: Is a directory"));
}

}  // namespace
