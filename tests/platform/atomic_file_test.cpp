// The writers that replace a whole file (the set-key operation for
// etc/qeloinfo.conf, the TFTP server file): symbolic links, owners, modes,
// files that are not regular, and the temporaries of killed writers.
#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "qelo_test.h"
#include "qeloftp.h"
#include "qelocore.h"

namespace {

constexpr char kInfoRel[] = "etc/qeloinfo.conf";

// The tests prepare a target file in some awkward state, call one of the two writers and compare
// what is on disk afterwards: content, links, owner, mode and leftover temporaries.
class AtomicFileTest : public qelo::test::RootTest {
protected:
    // Uses lstat, so a link or a FIFO is described itself and not what it leads to.
    struct stat status_of(const std::string &rel) const {
        struct stat status {};
        EXPECT_EQ(::lstat(path(rel).c_str(), &status), 0) << rel;
        return status;
    }
    std::string link_of(const std::string &rel) const {
        char target[4096] = "";
        // The call to readlink adds no terminating zero, so the string is built from the length
        // returned. An error, such as a path that is no link, gives an empty string.
        ssize_t length = ::readlink(path(rel).c_str(), target, sizeof target - 1);
        return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
    }
    // Entries of `dir` whose name holds the temporary infix.
    std::vector<std::string> temporaries(const std::string &dir) const {
        std::vector<std::string> found;
        for (const std::string &name : list_dir(dir))
            if (name.find(".qelotmp-") != std::string::npos)
                found.push_back(name);
        return found;
    }
};

TEST_F(AtomicFileTest, ASymlinkedFileKeepsTheLinkAndItsTargetGetsTheContent) {
    make_dir("persist");
    // Mode 0640 differs from the 0644 that a new file gets, so the check below shows that the mode
    // was carried over.
    write_file("persist/qeloinfo.conf", "a=1\n", 0640);
    // A relative link to an absolute one to the file: the whole chain stays.
    ASSERT_EQ(::symlink(path("persist/qeloinfo.conf").c_str(), path("persist/last").c_str()), 0);
    ASSERT_EQ(::symlink("../persist/last", path(kInfoRel).c_str()), 0);
    ASSERT_EQ(TORVCINFOSetKeyValue("a", "2"), 0);
    EXPECT_EQ(link_of(kInfoRel), "../persist/last");
    EXPECT_EQ(link_of("persist/last"), path("persist/qeloinfo.conf"));
    EXPECT_EQ(read_file("persist/qeloinfo.conf"), "a=2\n");
    EXPECT_EQ(mode_of("persist/qeloinfo.conf"), 0640u);
    // Both directories are searched, since a temporary could have been left beside the link or
    // beside the target.
    EXPECT_TRUE(temporaries("etc").empty());
    EXPECT_TRUE(temporaries("persist").empty());
}

TEST_F(AtomicFileTest, ADanglingLinkIsRefusedAndNothingIsCreated) {
    make_dir("persist");
    ASSERT_EQ(::symlink("../persist/qeloinfo.conf", path(kInfoRel).c_str()), 0);
    // The link leads to a name that doesn't exist. The writer must neither create that target nor
    // put a plain file in the link's place, so the link and the empty directory are both checked.
    EXPECT_EQ(TORVCINFOSetKeyValue("a", "2"), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
    EXPECT_EQ(link_of(kInfoRel), "../persist/qeloinfo.conf");
    EXPECT_TRUE(list_dir("persist").empty());
    EXPECT_TRUE(temporaries("etc").empty());
}

TEST_F(AtomicFileTest, ARewrittenFileKeepsItsOwnerGroupAndMode) {
    // Mode 0400 denies writing even to the owner, but replacing a file takes write permission on
    // its directory. Mode 02640 adds the set-group-id bit, which a change of owner can clear.
    const mode_t modes[] = {0600, 0640, 0666, 0400, 02640};
    for (mode_t mode : modes) {
        SCOPED_TRACE(std::to_string(mode));
        write_file(kInfoRel, "a=1\n", mode);
        // Only root may give a file away. Other users run the test with themselves as owner, which
        // still checks the mode.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(path(kInfoRel).c_str(), 4321, 4322), 0);
            ASSERT_EQ(::chmod(path(kInfoRel).c_str(), mode), 0);  // chown cleared the set-group-id bit
        }
        struct stat before = status_of(kInfoRel);
        // The value written is the mode in decimal, so 0640 gives a=416 and each pass changes the
        // content.
        ASSERT_EQ(TORVCINFOSetKeyValue("a", std::to_string(mode).c_str()), 0);
        struct stat after = status_of(kInfoRel);
        EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not written in place";
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(read_file(kInfoRel), "a=" + std::to_string(mode) + "\n");
    }
}

TEST_F(AtomicFileTest, ANewFileIsNeverGroupOrWorldWritableWhateverTheUmask) {
    // The result must be 0644 under all three masks. With the mask at 0000 a file asked for with
    // 0666 would stay writable for everybody, and with 0077 a plain create would give 0600, so the
    // mode can't be left to the umask.
    for (mode_t mask : {0000, 0022, 0077}) {
        SCOPED_TRACE(std::to_string(mask));
        ::unlink(path(kInfoRel).c_str());
        // The umask belongs to the whole process, so it is put back before the assertion, which
        // could leave the test early.
        mode_t saved = ::umask(mask);
        int result = TORVCINFOSetKeyValue("a", "1");
        ::umask(saved);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(mode_of(kInfoRel), 0644u);
    }
}

TEST_F(AtomicFileTest, ATargetThatIsNotARegularFileIsRefusedAndLeftAsItIs) {
    QELOTFTPConf conf{};
    std::strcpy(conf.szTFTPRoot, "/share/tftp");
    conf.iTimeout = 30;
    ASSERT_EQ(::mkfifo(path("etc/opentftp.ini").c_str(), 0644), 0);
    ::alarm(10);  // a writer that opened the FIFO would block: fail, not hang
    int fifo_result = QELOTFTPConfSet(&conf);
    ::alarm(0);
    EXPECT_EQ(fifo_result, -1);
    EXPECT_TRUE(S_ISFIFO(status_of("etc/opentftp.ini").st_mode));
    // The log names the path as seen from inside the root, without the temporary directory in
    // front.
    EXPECT_TRUE(qelo::test::logged("open /etc/opentftp.ini fail")) << qelo::test::logs_text();

    ASSERT_EQ(::unlink(path("etc/opentftp.ini").c_str()), 0);
    // A directory is the second kind of wrong target. It must still be there and empty, so that no
    // temporary was moved or left inside it.
    make_dir("etc/opentftp.ini");
    EXPECT_EQ(QELOTFTPConfSet(&conf), -1);
    EXPECT_TRUE(S_ISDIR(status_of("etc/opentftp.ini").st_mode));
    EXPECT_TRUE(list_dir("etc/opentftp.ini").empty());
    EXPECT_TRUE(temporaries("etc").empty());
}

TEST_F(AtomicFileTest, TheNextWriteRemovesStaleTemporariesOnly) {
    write_settings("a=1\n");
    // Names close to a stale temporary that must survive: one without the infix, one with three
    // characters after it where the removed file has six, one that belongs to other.conf, and one
    // with six characters but no infix.
    const std::vector<std::string> kept = {"qeloinfo.conf.backup", "qeloinfo.conf.qelotmp-abc",
                                           "other.conf.qelotmp-abcdef", "qeloinfo.conf.XXXXXX"};
    // The second pass writes the value already there. Cleaning up must not depend on the content
    // having changed, so the stale file is made anew in each pass and has to go both times.
    for (const char *value : {"2", "2"}) {  // a change, then none
        SCOPED_TRACE(value);
        write_file("etc/qeloinfo.conf.qelotmp-abcdef", "a=half");
        for (const std::string &name : kept)
            write_file("etc/" + name, "kept");
        ASSERT_EQ(TORVCINFOSetKeyValue("a", value), 0);
        EXPECT_FALSE(exists("etc/qeloinfo.conf.qelotmp-abcdef"));
        for (const std::string &name : kept)
            EXPECT_EQ(read_file("etc/" + name), "kept") << name;
        // The half-written content of the stale file must not find its way into the settings.
        EXPECT_EQ(settings(), "a=2\n");
    }
}

}  // namespace
