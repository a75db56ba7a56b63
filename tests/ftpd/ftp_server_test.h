// The fixture of the FTP server tests: settings are stored with qeloftpctl,
// the ftpd service of the sample root starts proftpd through its launcher,
// and real clients (curl, lftp, openssl s_client) log in.  Each test has a
// root of its own, whose accounts and shares lie in its own directory, and
// ports of its own.
#pragma once

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "server_fixture.h"

namespace qelo::servers {

// The directory of the session as the server reports it ("257 "/" ...").
inline std::string session_pwd(const std::string &dialogue) {
    std::smatch match;
    return std::regex_search(dialogue, match, std::regex("< 257 \"([^\"]*)\"")) ? match[1].str() : "<no PWD>";
}

class FtpServerTest : public SampleRootTest {
protected:
    const char *why_root() const override { return "the FTP server switches to each account's uid"; }

    void SetUp() override {
        SampleRootTest::SetUp();
        if (IsSkipped())
            return;
        port_ = qelo::test::free_loopback_port(qelo::test::Transport::kTcp, kPassivePorts + 1);
        ASSERT_GT(port_, 0);
        ctl_ok({"ftp", "set", "port=" + std::to_string(port_), "low_port=" + std::to_string(low_port()),
                "high_port=" + std::to_string(high_port()), "anonymous_root=" + path("share/Public")});
    }

    void TearDown() override {
        ctl({"ftp", "stop"});
        SampleRootTest::TearDown();
    }

    static constexpr int kPassivePorts = 20;
    int port() const { return port_; }
    int low_port() const { return port_ + 1; }
    int high_port() const { return port_ + kPassivePorts; }
    std::string url(std::string_view rel = "/") const {
        return "ftp://127.0.0.1:" + std::to_string(port_) + std::string(rel);
    }

    // Starts (or restarts) the service and waits until it takes connections.
    void start(std::string_view verb = "start") {
        ctl_ok({"ftp", std::string(verb)});
        ASSERT_TRUE(comes_up(port_)) << read_file("var/log/qelo/ftpd.log");
    }

    // lftp as `user`, running `commands` (';'-separated).
    Finished lftp(std::string_view user, std::string_view commands) const {
        const std::string settings =
            "set ftp:ssl-allow no; set net:max-retries 1; set net:timeout 10; set cmd:fail-exit no; "
            "set xfer:clobber on; ";
        return run({"lftp", "-u", std::string(user) + "," + password_of(user), "-p", std::to_string(port_), "-e",
                    settings + std::string(commands) + "; quit", "127.0.0.1"});
    }

    // Logs in as `user` (anonymous when empty) and expects the session's
    // directory to be "/", the root it is confined to, whose listing shows
    // `file`.  The listing.
    std::string expect_landing(std::string_view user, std::string_view file) const {
        const Finished listing = curl(user, {url()});
        EXPECT_EQ(listing.status, 0) << listing.output;
        EXPECT_NE(listing.output.find(file), std::string::npos) << listing.output;
        EXPECT_EQ(session_pwd(listing.output), "/");
        return listing.output;
    }

private:
    int port_ = -1;
};

}  // namespace qelo::servers
