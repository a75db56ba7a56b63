// FTP over TLS: the service mask decides whether TLS is off, offered or
// required, the FIPS switch which cipher suites the server takes, and the
// first start makes the certificate; tried with curl, lftp and
// openssl s_client.
#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ftp_server_test.h"

namespace {

using namespace qelo::servers;

// Drives a running server from outside with real clients and judges it by their exit status, the
// replies in their output and the files on disk. Each test first sets both service switches with
// serve() and then starts the server; the FIPS test restarts it after every change of the option.
// curl_tls() covers whole sessions with login and listing, while negotiated() stops at the
// handshake and reports only the cipher suite.
class FtpTlsTest : public FtpServerTest {
protected:
    // Enables exactly the services named.
    void serve(bool ftpd, bool ftpd_ssl) const {
        // Both switches are written every time, so a test does not depend on which service is
        // enabled by default.
        ctl_ok({"ftp", ftpd ? "enable" : "disable", "ftpd"});
        ctl_ok({"ftp", ftpd_ssl ? "enable" : "disable", "ftpd-ssl"});
    }

    // curl over explicit TLS (AUTH TLS); the certificate is self-signed.
    Finished curl_tls(std::string_view user, std::vector<std::string> args) const {
        // The options go in front, so the caller's arguments keep their order behind them.
        // --ssl-reqd makes curl give up when TLS is refused instead of going on in clear text, so
        // an exit status of 0 proves an encrypted login.
        args.insert(args.begin(), {"--ssl-reqd", "--insecure"});
        return curl(user, std::move(args));
    }

    // openssl s_client after AUTH TLS with `options`: the cipher it agreed
    // on, or "(NONE)" when the handshake failed.
    std::string negotiated(const std::vector<std::string> &options) const {
        // With -starttls ftp, s_client speaks plain FTP up to AUTH TLS and only then begins the
        // handshake.
        std::vector<std::string> argv = {"openssl", "s_client", "-starttls", "ftp", "-connect",
                                         "127.0.0.1:" + std::to_string(port())};
        argv.insert(argv.end(), options.begin(), options.end());
        const Finished session = run(argv);
        // The match points into session.output, so the session has to outlive it. Output with no
        // cipher line at all gives "<no handshake>", which differs from "(NONE)"; a server that is
        // down therefore cannot pass for one that refused the suite.
        std::smatch match;
        return std::regex_search(session.output, match, std::regex(R"(Cipher is (\S+))")) ? match[1].str()
                                                                                           : "<no handshake>";
    }
};

TEST_F(FtpTlsTest, FtpdSslAloneRequiresTlsAndAliceLandsWhereChrootExplainSays) {
    serve(false, true);
    start();

    // The expected directory is taken from the tool's own explanation, not written down here, so
    // the test compares what is explained with what a login really gets.
    const Finished explained = ctl({"chroot", "explain", "alice"});
    std::smatch directory;
    // The newline in the pattern ties "directory:" to the start of a line. It is an ASSERT because
    // directory[1] is opened further down.
    ASSERT_TRUE(std::regex_search(explained.output, directory, std::regex("\ndirectory: (\\S+)"))) << explained.output;
    const Finished listing = curl_tls("alice", {url()});
    ASSERT_EQ(listing.status, 0) << listing.output;
    // 234 is the reply that accepts AUTH TLS.
    EXPECT_NE(listing.output.find("< 234"), std::string::npos) << listing.output;
    // The client sees "/" as its directory, while the loop below opens the same place by its path
    // on the server's disk.
    EXPECT_EQ(session_pwd(listing.output), "/");
    for (const auto &entry : std::filesystem::directory_iterator(directory[1].str()))
        EXPECT_NE(listing.output.find(entry.path().filename().string()), std::string::npos) << listing.output;

    // The same login without TLS has to fail with the server's own reason, and no file name may
    // appear in the output before the refusal.
    const Finished plain = curl("alice", {url()});
    EXPECT_NE(plain.status, 0);
    EXPECT_TRUE(std::regex_search(plain.output, std::regex("< 550 .*TLS required"))) << plain.output;
    EXPECT_EQ(plain.output.find("alice.txt"), std::string::npos) << plain.output;

    // PROT C asks for a clear data channel under an encrypted control channel. The server has to
    // answer 534, and curl stops at a refused -Q command, so no listing follows.
    const Finished clear_data = curl_tls("alice", {"-Q", "PROT C", url()});
    EXPECT_NE(clear_data.status, 0);
    EXPECT_NE(clear_data.output.find("< 534"), std::string::npos) << clear_data.output;
    EXPECT_EQ(clear_data.output.find("alice.txt"), std::string::npos) << clear_data.output;
}

TEST_F(FtpTlsTest, TheFirstStartMakesAKeyOfMode0600ThatNoOutputShows) {
    serve(false, true);
    start();
    struct stat status {};
    ASSERT_EQ(::stat(path("usr/qelo/etc/ssl/ftpd.pem").c_str(), &status), 0);
    // The mask keeps the setuid, setgid and sticky bits next to the permissions and drops the file
    // type, so an extra special bit fails the test too.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const std::string pem = read_file("usr/qelo/etc/ssl/ftpd.pem");
    // The first line of a PEM file is only a marker, so the sample is the 40 characters after the
    // first newline. With an empty file the sample would be empty too, and since an empty string
    // is found everywhere the checks below would fail, not pass unnoticed.
    const std::string key_line = pem.substr(pem.find('\n') + 1, 40);
    const Finished shown = ctl({"ftp", "tls", "show"});
    ASSERT_EQ(shown.status, 0) << shown.output;
    EXPECT_NE(shown.output.find("key: EC P-256"), std::string::npos) << shown.output;
    for (const std::string &seen : {shown.output, read_file("var/log/qelo/ftpd.log"),
                                    ctl({"ftp", "server-config"}).output, ctl({"ftp", "status"}).output})
        EXPECT_EQ(seen.find(key_line), std::string::npos) << seen;
}

TEST_F(FtpTlsTest, BothServicesOfferTlsWithoutRequiringIt) {
    serve(true, true);
    start();
    const Finished secure = curl_tls("alice", {url()});
    EXPECT_EQ(secure.status, 0) << secure.output;
    EXPECT_NE(secure.output.find("alice.txt"), std::string::npos) << secure.output;
    const Finished plain = curl("alice", {url()});
    EXPECT_EQ(plain.status, 0) << plain.output;
    EXPECT_NE(plain.output.find("alice.txt"), std::string::npos) << plain.output;
}

TEST_F(FtpTlsTest, FtpdAloneDoesNotOfferTls) {
    serve(true, false);
    start();
    const Connection session(port());
    // The greeting has to be read first, or it would be taken for the answer to AUTH.
    ASSERT_EQ(session.reply().substr(0, 3), "220");
    EXPECT_EQ(session.send("AUTH TLS").substr(0, 3), "500");
    EXPECT_NE(curl_tls("alice", {url()}).status, 0);
}

TEST_F(FtpTlsTest, NeitherServiceMeansTheServerDoesNotStart) {
    serve(false, false);
    // Uses ctl and not ctl_ok, since the command is expected to fail; the port is tried as well,
    // because the exit status alone does not show that nothing is listening.
    const Finished started = ctl({"ftp", "start"});
    EXPECT_EQ(started.status, 1);
    EXPECT_NE(started.output.find("neither ftpd nor ftpd-ssl is enabled"), std::string::npos) << started.output;
    EXPECT_FALSE(accepts(port()));
}

// ChaCha20 only (TLS 1.3 and 1.2), and the AES-GCM suite a FIPS server picks.
TEST_F(FtpTlsTest, TheFipsSwitchDecidesWhetherAChaCha20OnlyClientGetsIn) {
    serve(false, true);
    // The order matters: the loop ends with FIPS off, and the first check of the SHA-1 suite after
    // it relies on that state.
    const struct Case {
        std::string fips;
        std::string tls13_chacha;
        std::string tls12_chacha;
    } cases[] = {
        {"yes", "(NONE)", "(NONE)"},
        {"no", "TLS_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("fips " + c.fips);
        ctl_ok({"ftp", "option", "set", "fips", c.fips});
        start("restart");
        EXPECT_EQ(negotiated({"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"}), c.tls13_chacha);
        EXPECT_EQ(negotiated({"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"}), c.tls12_chacha);
        // At security level 0 the client itself is willing to speak TLS 1.1, so the refusal comes
        // from the server.
        EXPECT_EQ(negotiated({"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}), "(NONE)");
        // Has to succeed in both modes. It shows that a "(NONE)" above is about the suite offered
        // and not about a server that turns everyone away.
        EXPECT_EQ(negotiated({"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"}), "ECDHE-ECDSA-AES128-GCM-SHA256");
    }
    // FIPS mode takes no CBC suite with SHA-1.
    EXPECT_EQ(negotiated({"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA"}), "ECDHE-ECDSA-AES128-SHA");
    ctl_ok({"ftp", "option", "set", "fips", "yes"});
    start("restart");
    EXPECT_EQ(negotiated({"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA"}), "(NONE)");
}

TEST_F(FtpTlsTest, LftpWithSslForceUploadsAndDownloadsAFileIntact) {
    serve(false, true);
    start();
    std::string content;
    // Gives the bytes 0, 138, 25, 163 and so on, repeating after 251 steps and taking every value
    // from 0 to 250. Zero, line feed and carriage return are among them, so a transfer that
    // translates line ends or stops at a zero byte would be noticed.
    for (int i = 0; i < 50000; ++i)
        content.push_back(static_cast<char>((i * 7919) % 251));
    write_file("upload.bin", content);
    std::filesystem::permissions(path("share/homes/alice"), std::filesystem::perms(0777));
    const Finished session =
        lftp("alice", "set ftp:ssl-allow yes; set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                      "set ssl:verify-certificate no; put " + path("upload.bin") + " -o upload.bin; get upload.bin -o " +
                          path("download.bin"));
    // The uploaded copy is compared on its own, so a failure tells which direction damaged the
    // file.
    EXPECT_EQ(read_file("share/homes/alice/upload.bin"), content) << session.output;
    EXPECT_EQ(read_file("download.bin"), content) << session.output;
}

}  // namespace
