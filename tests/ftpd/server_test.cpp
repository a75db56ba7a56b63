// The stored settings drive a real FTP server: where each account lands,
// what it cannot reach, anonymous login, passive ports, limits, rates and
// the transfer log, tried with curl and lftp.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ftp_server_test.h"
#include "qeloftp.h"

namespace {

using namespace qelo::servers;

TEST_F(FtpServerTest, AliceLandsInHerHomeAndCannotLeaveIt) {
    start();
    expect_landing("alice", "alice.txt");

    const std::string fetched = path("fetched");
    // From share/homes/alice, ../../etc/passwd is share/etc/passwd, which exists and is readable
    // by all, so a refusal cannot come from a missing file. Both gets write to the same local
    // name, so one check covers them.
    const Finished escape = lftp("alice", "cd ..; quote PWD; ls; get ../../etc/passwd -o " + fetched +
                                         "; get /etc/passwd -o " + fetched);
    EXPECT_NE(escape.output.find("257 \"/\""), std::string::npos) << escape.output;
    EXPECT_NE(escape.output.find("alice.txt"), std::string::npos) << escape.output;
    EXPECT_FALSE(exists("fetched")) << read_file("fetched");
}

TEST_F(FtpServerTest, GroupRuleConfinesCarolAndARuleChangeTakesEffectOnRestart) {
    start();
    expect_landing("carol", "media.txt");

    // 201 is the group media, which carol belongs to. The rule moves her from Media/ftp to
    // Projects.
    write_rules("group:201:/Projects\n");
    start("restart");
    const std::string listing = expect_landing("carol", "projects.txt");
    EXPECT_EQ(listing.find("media.txt"), std::string::npos) << listing;
}

TEST_F(FtpServerTest, DaveWithoutARuleLandsInHisHome) {
    start();
    expect_landing("dave", "dave.txt");
}

TEST_F(FtpServerTest, AnonymousLoginIsRefusedWhenOffAndServedFromTheAnonymousRootWhenOn) {
    ctl_ok({"ftp", "set", "anonymous_login=no"});
    start();
    const Finished refused = curl("", {url()});
    EXPECT_NE(refused.status, 0) << refused.output;
    EXPECT_NE(refused.output.find("< 530"), std::string::npos) << refused.output;

    ctl_ok({"ftp", "set", "anonymous_login=yes"});
    start("restart");
    expect_landing("", "public.txt");
}

// Every path under `dir` with its type, mode, owner and content: what a
// write of any kind would change.
std::string tree_of(const fs::path &dir) {
    std::vector<std::string> entries;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        std::string line = entry.path().string() + " " + std::to_string(status.st_mode) + " " +
                           std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid) + " " +
                           std::to_string(status.st_mtim.tv_sec);
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            line += " " + std::string(std::istreambuf_iterator<char>(in), {});
        }
        entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    std::string tree;
    for (const std::string &line : entries)
        tree += line + "\n";
    return tree;
}

// The anonymous root, its directory and file writable by everyone, so that
// only the server's configuration stands between an anonymous session and
// a write.
class AnonymousWriteTest : public FtpServerTest {
protected:
    void SetUp() override {
        FtpServerTest::SetUp();
        if (IsSkipped())
            return;
        ctl_ok({"ftp", "set", "anonymous_login=yes"});
        make_dir("share/Public/drop");
        for (const std::string_view rel : {"share/Public", "share/Public/drop"})
            fs::permissions(path(rel), fs::perms(0777));
        fs::permissions(path("share/Public/public.txt"), fs::perms(0666));
        start();
        before_ = tree_of(path("share/Public"));
    }

    void TearDown() override {
        if (!IsSkipped()) {
            EXPECT_EQ(tree_of(path("share/Public")), before_) << "the anonymous root changed";
        }
        FtpServerTest::TearDown();
    }

private:
    std::string before_;
};

TEST_F(AnonymousWriteTest, EveryWritingCommandIsRefusedWith550AndReadingStays) {
    write_file("upload.txt", "uploaded\n");
    const std::vector<std::vector<std::string>> writes = {
        {"-T", path("upload.txt"), url("/upload.txt")},
        {"-T", path("upload.txt"), url("/drop/upload.txt")},
        {"-T", path("upload.txt"), "--append", url("/public.txt")},
        {"-T", path("upload.txt"), url("/public.txt")},
        {"-Q", "DELE public.txt", url()},
        {"-Q", "MKD made", url()},
        {"-Q", "XMKD made", url()},
        {"-Q", "RMD drop", url()},
        {"-Q", "XRMD drop", url()},
        {"-Q", "RNFR public.txt", "-Q", "RNTO renamed.txt", url()},
        {"-Q", "SITE CHMOD 4777 public.txt", url()},
        {"-Q", "SITE CHMOD 777 /", url()},
        {"-Q", "SITE CHGRP root public.txt", url()},
        {"-Q", "MFF UNIX.mode=6777; public.txt", url()},
        {"-Q", "MFMT 20000101000000 public.txt", url()},
        {"-Q", "STOU", url()},
    };
    for (const std::vector<std::string> &write : writes) {
        const Finished refused = curl("", write);
        EXPECT_NE(refused.status, 0) << refused.output;
        EXPECT_NE(refused.output.find("< 550"), std::string::npos) << refused.output;
    }
    expect_landing("", "public.txt");
    const Finished download = curl("", {url("/public.txt")});
    EXPECT_EQ(download.status, 0) << download.output;
    EXPECT_NE(download.output.find("content of public.txt"), std::string::npos) << download.output;
}

TEST_F(AnonymousWriteTest, LftpCanListAndFetchButNotChangeAnything) {
    write_file("upload.txt", "uploaded\n");
    const std::string fetched = path("fetched.txt");
    const Finished session =
        run({"lftp", "-u", "anonymous,guest@", "-p", std::to_string(port()), "-e",
             "set ftp:ssl-allow no; set net:max-retries 1; set net:timeout 10; set cmd:fail-exit no; "
             "ls; get public.txt -o " + fetched + "; put " + path("upload.txt") + " -o upload.txt; "
             "put " + path("upload.txt") + " -o drop/upload.txt; mkdir made; rmdir drop; rm public.txt; "
             "mv public.txt renamed.txt; chmod 4777 public.txt; quit",
             "127.0.0.1"});
    EXPECT_NE(session.output.find("public.txt"), std::string::npos) << session.output;
    EXPECT_EQ(read_file("fetched.txt"), "content of public.txt\n");
    for (const std::string_view refused :
         {"Access failed: 550 upload.txt", "Access failed: 550 drop/upload.txt", "mkdir: Access failed: 550",
          "rmdir: Access failed: 550", "rm: Access failed: 550", "mv: Access failed: 550",
          "chmod: Access failed: 550"})
        EXPECT_NE(session.output.find(refused), std::string::npos) << refused << "\n" << session.output;
}

// eve's password field empty, locked, or locked around a hash that her
// password matches: no password logs her in, the empty one included.
TEST_F(FtpServerTest, AnEmptyOrLockedPasswordFieldNeverLogsIn) {
    write_file("etc/passwd", read_file("etc/passwd") + "eve:x:1010:100::" + path("share/homes/alice") + ":/bin/sh\n");
    const std::string shadow = read_file("etc/shadow");
    std::smatch alice;
    ASSERT_TRUE(std::regex_search(shadow, alice, std::regex("\nalice:([^:]+):")));
    const std::string alice_hash = alice[1].str();
    for (const std::string &field : {std::string(), "!" + alice_hash, std::string("*")}) {
        SCOPED_TRACE("password field '" + field + "'");
        write_file("etc/shadow", shadow + "eve:" + field + ":19700:0:99999:7:::\n", 0600);
        start("restart");
        for (const std::string_view password : {"totally-wrong", "", "alice-secret"}) {
            const Finished login = run({"curl", "-sS", "-v", "--max-time", "20", "-u",
                                        "eve:" + std::string(password), url()});
            EXPECT_NE(login.status, 0) << login.output;
            EXPECT_NE(login.output.find("< 530"), std::string::npos) << login.output;
            EXPECT_EQ(login.output.find("alice.txt"), std::string::npos) << login.output;
        }
    }
}

// bob, a writer of Projects, swaps the directory his rule confines him to
// for a link to the machine's "/": before the configuration is written, or
// after, while the server runs.  Neither lets him in, and chroot explain
// says why.
TEST_F(FtpServerTest, AConfinementThatIsOrBecomesASymbolicLinkIsRefused) {
    make_dir("share/Projects/bob");
    write_file("share/Projects/bob/bob.txt", "bob's\n");
    for (const bool before_start : {false, true}) {
        SCOPED_TRACE(before_start ? "linked before the start" : "linked while the server runs");
        ::unlink(path("share/Projects/bob").c_str());
        if (exists("share/Projects/bob.old"))
            fs::rename(path("share/Projects/bob.old"), path("share/Projects/bob"));
        if (!before_start) {
            start("restart");
            expect_landing("bob", "bob.txt");
        }
        fs::rename(path("share/Projects/bob"), path("share/Projects/bob.old"));
        fs::create_directory_symlink("/", path("share/Projects/bob"));
        if (before_start)
            start("restart");
        const Finished login = curl("bob", {url("/etc/hostname")});
        EXPECT_NE(login.status, 0) << login.output;
        EXPECT_NE(login.output.find("< 530"), std::string::npos) << login.output;
        const Finished explain = ctl({"chroot", "explain", "bob"});
        EXPECT_NE(explain.output.find("ftpd: refused: its directory is not safe to confine to: " +
                                      path("share/Projects/bob") + " is a symbolic link"),
                  std::string::npos)
            << explain.output;
    }
}

// A share's own path may be a link of the platform's: the server is given
// the real path, and alice lands in her home as before.
TEST_F(FtpServerTest, ASharePathThatIsALinkStillServesTheDirectoriesBelowIt) {
    fs::rename(path("share/homes"), path("share/homes.real"));
    fs::create_directory_symlink(path("share/homes.real"), path("share/homes"));
    start();
    expect_landing("alice", "alice.txt");
    const Finished explain = ctl({"chroot", "explain", "alice"});
    EXPECT_NE(explain.output.find("ftpd: confined to the rule's directory " + path("share/homes.real/alice")),
              std::string::npos)
        << explain.output;
}

// alice owns her home and her file, so only the server's configuration
// stands between her and a setuid file or a world-writable confinement.
TEST_F(FtpServerTest, NoModeChangeSetsASpecialBitOrOpensTheConfinementDirectory) {
    for (const std::string_view rel : {"share/homes/alice", "share/homes/alice/alice.txt"})
        ASSERT_EQ(::chown(path(rel).c_str(), 1000, 100), 0);
    start();
    for (const std::string_view command :
         {"SITE CHMOD 4755 alice.txt", "SITE CHMOD 2755 alice.txt", "SITE CHMOD 1777 alice.txt", "SITE CHMOD 777 /",
          "SITE CHMOD 777 .", "MFF UNIX.mode=4755; alice.txt", "MFF UNIX.mode=777; /"}) {
        const Finished refused = curl("alice", {"-Q", std::string(command), url()});
        EXPECT_NE(refused.output.find("< 550"), std::string::npos) << command << "\n" << refused.output;
    }
    EXPECT_EQ(mode_of("share/homes/alice"), 0755);
    EXPECT_EQ(mode_of("share/homes/alice/alice.txt"), 0644);
}

// The server would read %{env:UNSET} as nothing and serve share/Public: the
// stored root is taken literally or not at all.
TEST_F(FtpServerTest, AnAnonymousRootTheServerWouldExpandIsNotServed) {
    ctl_ok({"ftp", "set", "anonymous_login=yes", "anonymous_root=" + path("share/Public") + "%{env:UNSET}"});
    start();
    const Finished refused = curl("", {url()});
    EXPECT_NE(refused.status, 0) << refused.output;
    EXPECT_EQ(refused.output.find("public.txt"), std::string::npos) << refused.output;
    expect_landing("alice", "alice.txt");
}

// What a client sees of the UTF-8 settings: FEAT's UTF8 line and the
// answer to OPTS UTF8 ON, for each state of support_utf8 and the option.
TEST_F(FtpServerTest, Utf8IsAnnouncedAndTakenExactlyWhenSupported) {
    struct Case {
        const char *support;
        const char *option;
        bool announced;
        const char *opts_reply;  // the reply code
    };
    for (const Case &c : {Case{"yes", "no", true, "200"}, Case{"yes", "yes", true, "200"},
                          Case{"no", "no", false, "550"}, Case{"no", "yes", false, "550"}}) {
        SCOPED_TRACE(std::string("support_utf8=") + c.support + " utf8 option " + c.option);
        ctl_ok({"ftp", "set", std::string("support_utf8=") + c.support});
        ctl_ok({"ftp", "option", "set", "utf8", c.option});
        start("restart");
        const Connection session(port());
        ASSERT_EQ(session.reply().substr(0, 3), "220");
        // The reply's lines up to the one that ends it ("211 End"), or to
        // the connection's end.
        std::string feat = session.send("FEAT");
        for (std::string line = feat; !line.empty() && (line.starts_with("211-") || !line.starts_with("211"));)
            feat += "\n" + (line = session.reply());
        EXPECT_EQ(std::regex_search(feat, std::regex(R"(\n ?UTF8\r?(\n|$))")), c.announced) << feat;
        EXPECT_EQ(session.send("OPTS UTF8 ON").substr(0, 3), c.opts_reply);
    }
}

// With user chroot off nobody is confined: the root's shadow file, 0600
// as on the appliance, is still nobody's to fetch, and ftp check is clean
// of it.
TEST_F(FtpServerTest, WithUserChrootOffTheShadowFileCannotBeFetched) {
    ctl_ok({"ftp", "set", "user_chroot=no"});
    start();
    const Finished fetch = curl("alice", {"-o", path("hashes"), url(path("etc/shadow"))});
    EXPECT_NE(fetch.status, 0) << fetch.output;
    EXPECT_NE(fetch.output.find("< 550"), std::string::npos) << fetch.output;
    EXPECT_EQ(ctl({"ftp", "check"}).output.find("readable_account_file"), std::string::npos);
}

// ftp start answers once the port greets, however long the launcher takes
// to write the configuration (a root of many accounts), telling what it
// waits for meanwhile; a launcher or server that ends instead is a failure
// with the cause from the log.  Each start is followed at once by a client.
class FtpStartTest : public FtpServerTest {
protected:
    // The ftpd service run through `script` (sh), which then execs the
    // sample root's launcher.
    void launch_through(const std::string &script) const {
        write_file("usr/qelo/bin/wrapped-launcher",
                   "#!/bin/sh\n" + script + "\nexec \"$QELO_ROOT/usr/qelo/bin/ftpd-launcher\"\n", 0755);
        write_service("ftpd", true, "/usr/qelo/bin/wrapped-launcher");
    }

    bool greets_now() const {
        const Connection session(port());
        return session.connected() && session.reply().starts_with("220");
    }
};

TEST_F(FtpStartTest, AStartIsReportedOnlyOnceTheServerGreets) {
    launch_through("sleep 2.5");
    const Finished started = ctl({"ftp", "start"});
    EXPECT_EQ(started.status, 0) << started.output;
    EXPECT_NE(started.output.find("ftpd: writing the server's configuration ("), std::string::npos)
        << started.output;
    EXPECT_NE(started.output.find("ftpd: started"), std::string::npos) << started.output;
    EXPECT_TRUE(greets_now());
}

struct FailedStartCase {
    const char *name;
    const char *script;  // run before the launcher
    bool hold_port;      // another program listens on the stored port
    const char *cause;   // in the error
};

class FailedStartTest : public FtpStartTest, public ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(FailedStartTest, IsAFailureWithTheCauseFromTheLog) {
    launch_through(GetParam().script);
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port());
    if (GetParam().hold_port) {
        ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(holder, 1), 0);
    }
    const Finished started = ctl({"ftp", "start"});
    ::close(holder);
    EXPECT_EQ(started.status, 1) << started.output;
    EXPECT_EQ(started.output.find("ftpd: started"), std::string::npos) << started.output;
    EXPECT_NE(started.output.find("qeloftpctl: ftpd did not come up: "), std::string::npos) << started.output;
    EXPECT_NE(started.output.find(GetParam().cause), std::string::npos) << started.output;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailedStartTest,
    ::testing::Values(
        // The launcher gives up after the old half-second look at the service.
        FailedStartCase{"LateLauncherFailure", "sleep 1; echo 'launcher: the shares are not mounted' >&2; exit 1",
                        false, "launcher: the shares are not mounted"},
        FailedStartCase{"PortTaken", "", true, "Failed binding to 127.0.0.1, port"},
        // qeloftpctl's own line, not the launcher's that follows it.
        FailedStartCase{"ConfigurationRefused", "rm \"$QELO_ROOT/etc/passwd\"; mkdir \"$QELO_ROOT/etc/passwd\"", false,
                        "qeloftpctl: cannot read /etc/passwd: not a regular file"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FtpServerTest, PassiveReplyPortLiesInTheStoredRange) {
    start();
    // curl asks for an extended passive port first, and the server answers with a 229 line ending
    // in, say, "(|||40007|)", from which the pattern takes 40007.
    const Finished listing = curl("alice", {"--ftp-pasv", url()});
    ASSERT_EQ(listing.status, 0) << listing.output;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(listing.output, match, std::regex(R"(< 229 [^(]*\(\|\|\|(\d+)\|\))")))
        << listing.output;
    const int port = std::stoi(match[1].str());
    EXPECT_GE(port, low_port());
    EXPECT_LE(port, high_port());
}

TEST_F(FtpServerTest, SecondConnectionFromTheSameAddressIsRefusedAtALimitOfOne) {
    ctl_ok({"ftp", "set", "max_conn_per_ip=1"});
    start();
    // `first` lives to the end of the test and is taken through the whole login, so it holds the
    // one allowed place when curl connects.
    const Connection first(port());
    ASSERT_TRUE(first.connected());
    ASSERT_EQ(first.reply().substr(0, 3), "220");
    ASSERT_EQ(first.send("USER dave").substr(0, 3), "331");
    ASSERT_EQ(first.send("PASS " + password_of("dave")).substr(0, 3), "230");
    // alice's password is right, so the 530 comes from the limit and not from a failed login.
    const Finished second = curl("alice", {url()});
    EXPECT_NE(second.status, 0) << second.output;
    EXPECT_NE(second.output.find("< 530"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("alice.txt"), std::string::npos) << second.output;
}

TEST_F(FtpServerTest, RateLimitedDownloadTakesAtLeastWhatTheLimitImplies) {
    constexpr int kRate = 64;  // KB/s
    constexpr std::size_t kSize = 160 * 1024;
    ctl_ok({"ftp", "set", "max_download_rate=" + std::to_string(kRate)});
    write_file("share/homes/alice/big.bin", std::string(kSize, 'x'));
    start();
    const auto began = Clock::now();
    const Finished download = curl("alice", {"-o", path("big.copy"), url("/big.bin")});
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    ASSERT_EQ(download.status, 0) << download.output;
    EXPECT_EQ(fs::file_size(path("big.copy")), kSize);
    // 160 KB at 64 KB/s take 2.5 seconds; a tenth is allowed for, so the download must last at
    // least 2.25. There is no upper bound, as login and machine load add to the time.
    EXPECT_GE(seconds, 0.9 * kSize / (kRate * 1024.0));
}

TEST_F(FtpServerTest, TransferLogGetsALineOnlyWhenOn) {
    // "Off" must come first: both passes share one root, and a line logged by the "on" pass would
    // still be there.
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "transfer log on" : "transfer log off");
        ctl_ok({"ftp", "set", std::string("xfer_log=") + (on ? "yes" : "no")});
        start("restart");
        const Finished download = curl("alice", {"-o", path("copy"), url("/alice.txt")});
        ASSERT_EQ(download.status, 0) << download.output;
        const bool logged = exists("var/log/qelo/ftpd-xfer.log") &&
                            read_file("var/log/qelo/ftpd-xfer.log").find("alice.txt") != std::string::npos;
        EXPECT_EQ(logged, on);
    }
}

TEST_F(FtpServerTest, StopReleasesThePort) {
    start();
    ctl_ok({"ftp", "stop"});
    EXPECT_FALSE(accepts(port()));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Closed connections may linger in TIME_WAIT and would make bind fail. With SO_REUSEADDR they
    // do not, while a socket still listening on the port would.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const sockaddr_in address = loopback(port());
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
}

}  // namespace
