// Stored settings reach the running server: ftp status tells whether it uses
// them, a change says that ftp reload applies them, and the reload keeps
// established sessions while new logins get the new settings; a
// configuration the server refuses is never signalled.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "ftp_server_test.h"

namespace {

using namespace qelo::servers;

// The data port of an EPSV reply ("229 ... (|||PORT|)"), or -1.
int epsv_port(const std::string &reply) {
    std::smatch match;
    return std::regex_search(reply, match, std::regex(R"(\(\|\|\|(\d+)\|\))")) ? std::stoi(match[1].str()) : -1;
}

// LIST over `session` through a passive data connection: the listing, or
// "<no listing>".
std::string list(const Connection &session) {
    const int data_port = epsv_port(session.send("EPSV"));
    if (data_port < 0)
        return "<no EPSV>";
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(data_port);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return "<no data connection>";
    }
    std::string listing;
    const bool opened = session.send("LIST").substr(0, 3) == "150";
    char buffer[4096];
    for (ssize_t got; opened && (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        listing.append(buffer, static_cast<std::size_t>(got));
    // Closed before the "226": the server waits for the client's close.
    ::close(fd);
    if (opened)
        session.reply();
    return listing.empty() ? "<no listing>" : listing;
}

class FtpReloadTest : public FtpServerTest {
protected:
    std::string status_line(std::string_view name) const {
        const Finished status = ctl({"ftp", "status"});
        std::smatch match;
        const std::string output = status.output;
        return std::regex_search(output, match, std::regex("(^|\n)" + std::string(name) + ": ([^\n]*)"))
                   ? match[2].str()
                   : "<no " + std::string(name) + ">";
    }
};

TEST_F(FtpReloadTest, ASessionGoesOnAcrossAReloadAndANewLoginGetsTheNewSettings) {
    start();
    const Connection before(port());
    ASSERT_EQ(before.reply().substr(0, 3), "220");
    ASSERT_EQ(before.send("USER alice").substr(0, 3), "331");
    ASSERT_EQ(before.send("PASS " + password_of("alice")).substr(0, 3), "230");
    EXPECT_EQ(status_line("settings"), "stored");

    // A new passive range and a new confinement for alice, stored while the server runs.
    const int new_low = high_port() - 4;
    const Finished set = ctl({"ftp", "set", "low_port=" + std::to_string(new_low),
                              "high_port=" + std::to_string(high_port())});
    ASSERT_EQ(set.status, 0) << set.output;
    EXPECT_NE(set.output.find("'qeloftpctl ftp reload' applies the stored ones"), std::string::npos) << set.output;
    const Finished rule = ctl({"chroot", "add", "user", "alice", "/Projects", "--first"});
    ASSERT_EQ(rule.status, 0) << rule.output;
    EXPECT_NE(rule.output.find("ftp reload"), std::string::npos) << rule.output;
    EXPECT_EQ(status_line("settings"), "older ('qeloftpctl ftp reload' applies the stored ones)");

    const Finished reloaded = ctl({"ftp", "reload"});
    ASSERT_EQ(reloaded.status, 0) << reloaded.output;
    EXPECT_EQ(status_line("settings"), "stored");

    // The session of before the reload still lists alice's home.
    EXPECT_EQ(before.send("PWD").substr(0, 3), "257");
    EXPECT_NE(list(before).find("alice.txt"), std::string::npos);

    const std::string after = expect_landing("alice", "projects.txt");
    const Finished passive = curl("alice", {"--ftp-pasv", url()});
    const int data_port = epsv_port(passive.output);
    EXPECT_GE(data_port, new_low) << passive.output;
    EXPECT_LE(data_port, high_port()) << passive.output;
}

TEST_F(FtpReloadTest, AConfigurationTheServerRefusesIsNeverLoadedAndItsLineIsNamed) {
    start();
    const std::string loaded = read_file("var/run/qelo/ftpd/proftpd.conf");
    // A share FTP may not offer, with a relative path: proftpd refuses a
    // relative <Directory> outside an anonymous section.
    write_file("usr/qelo/etc/shares.conf",
               std::regex_replace(read_file("usr/qelo/etc/shares.conf"), std::regex("path = [^\n]*Backup"),
                                  "path = share/Backup"));
    const Finished refused = ctl({"ftp", "reload"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(std::regex_search(refused.output, std::regex("relative path .* on line \\d+ of "
                                                             "'/var/run/qelo/ftpd/proftpd.conf'")))
        << refused.output;
    EXPECT_EQ(read_file("var/run/qelo/ftpd/proftpd.conf"), loaded);
    EXPECT_FALSE(exists("var/run/qelo/ftpd/proftpd.conf.new"));
    EXPECT_EQ(status_line("running"), "yes");
    EXPECT_EQ(status_line("settings"), "older ('qeloftpctl ftp reload' applies the stored ones)");
    expect_landing("alice", "alice.txt");
}

TEST_F(FtpReloadTest, ADryRunShowsTheDiffWithHashesMaskedAndChangesNothing) {
    start();
    const std::string users = read_file("var/run/qelo/ftpd/ftpd.passwd");
    ctl_ok({"ftp", "set", "max_conn_per_ip=3"});
    // dave's password changes: the diff says so without showing either hash.
    const std::string shadow = read_file("etc/shadow");
    write_file("etc/shadow", std::regex_replace(shadow, std::regex("\ndave:[^:]*:"), "\ndave:$6$salt$newhash:"), 0600);
    const Finished dry = ctl({"ftp", "reload", "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.output;
    EXPECT_NE(dry.output.find("-MaxClientsPerHost 10\n+MaxClientsPerHost 3\n"), std::string::npos) << dry.output;
    EXPECT_NE(dry.output.find("-dave:(hash):"), std::string::npos) << dry.output;
    EXPECT_NE(dry.output.find("+dave:(new hash):"), std::string::npos) << dry.output;
    EXPECT_EQ(dry.output.find("$6$"), std::string::npos) << dry.output;
    EXPECT_EQ(read_file("var/run/qelo/ftpd/ftpd.passwd"), users);
    EXPECT_EQ(status_line("settings"), "older ('qeloftpctl ftp reload' applies the stored ones)");
}

TEST_F(FtpReloadTest, ReloadOfAServerThatDoesNotRunFails) {
    const Finished reloaded = ctl({"ftp", "reload"});
    EXPECT_EQ(reloaded.status, 1);
    EXPECT_NE(reloaded.output.find("the FTP server is not running"), std::string::npos) << reloaded.output;
    EXPECT_EQ(status_line("settings"), "not running");
}

}  // namespace
