// Files that are not what a reader expects: a FIFO, a directory, a dangling
// symbolic link, a link to a file elsewhere, an unreadable file.  Each reader
// gives a clear error or the sound result, and never hangs.
#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "qelo_test.h"
#include "qelocore.h"
#include "qelosdk.h"

namespace {

// A call that blocks kills the test program after this long, so a hang
// fails the test instead of stopping the run.
constexpr unsigned kHangSeconds = 10;

class AlarmGuard {
public:
    AlarmGuard() { ::alarm(kHangSeconds); }
    ~AlarmGuard() { ::alarm(0); }
};

struct Reader {
    const char *name;
    const char *fixed;    // the file it reads
    const char *content;  // what the file holds when it is sound
    std::function<int()> read;
    int found;          // the result on the sound file
    int refused;        // the result when the file cannot be read
    int missing_code;   // the error code when the file is missing
};

int get_key() {
    char value[16] = "";
    return TORVCFileGetKeyValue("/etc/qeloinfo.conf", "a", value, sizeof value, 0);
}

int check_key() { return TORVCFileCheckKeyValue("/etc/qeloinfo.conf", "a", "1", 0); }

int section_value() {
    char value[16] = "";
    return TORVCFileGetSectionValue("/usr/qelo/etc/opentftp.ini", "HOME", "root", value, sizeof value);
}

int read_lines() {
    TORVSzList *list = nullptr;
    int result = TORVCFileReadLines("/usr/qelo/etc/ftpchrootrule.conf", &list);
    TORVCSzListFree(list);
    return result;
}

int set_key() { return TORVCINFOSetKeyValue("b", "2"); }

int share_get() {
    QELOShare *share = nullptr;
    int result = QELOShareGet("Public", &share);
    QELOShareFree(share);
    return result;
}

const Reader kReaders[] = {
    {"get key", "/etc/qeloinfo.conf", "a=1\n", get_key, 2, -1, TORV_ERR_OPEN},
    {"check key", "/etc/qeloinfo.conf", "a=1\n", check_key, 1, 0, TORV_ERR_OPEN},
    {"section", "/usr/qelo/etc/opentftp.ini", "[HOME]\nroot=/x\n", section_value, 0, -1, TORV_ERR_OPEN},
    {"read lines", "/usr/qelo/etc/ftpchrootrule.conf", "user:1:/a\n", read_lines, 1, -1, TORV_ERR_OPEN},
    {"set key", "/etc/qeloinfo.conf", "a=1\n", set_key, 0, -1, TORV_ERR_OPEN},
    {"share", "/usr/qelo/etc/shares.conf", "[Public]\npath=/p\n", share_get, 0, -1, TORV_ERR_NO_SUCH_SHARE},
};

enum class Kind { fifo, directory, dangling_link, link_elsewhere, unreadable };

struct Hostile {
    const char *name;
    Kind kind;
};

const Hostile kHostiles[] = {
    {"FIFO", Kind::fifo},
    {"directory", Kind::directory},
    {"dangling symbolic link", Kind::dangling_link},
    {"symbolic link to a file elsewhere", Kind::link_elsewhere},
    {"unreadable file", Kind::unreadable},
};

class HostileFilesTest : public qelo::test::RootTest {
protected:
    // Puts the hostile thing at `rel`; false when this kind cannot be made
    // here (an unreadable file is readable to root).
    bool make(Kind kind, const std::string &rel, const std::string &content) {
        const std::string at = path(rel);
        switch (kind) {
        case Kind::fifo:
            return ::mkfifo(at.c_str(), 0644) == 0;
        case Kind::directory:
            make_dir(rel);
            return true;
        case Kind::dangling_link:
            return ::symlink("../persist/none", at.c_str()) == 0;
        case Kind::link_elsewhere:
            make_dir("persist");
            write_file("persist/file", content);
            return ::symlink(path("persist/file").c_str(), at.c_str()) == 0;
        case Kind::unreadable:
            write_file(rel, content, 0);
            return ::geteuid() != 0;
        }
        return false;
    }

    mode_t type_of(const std::string &rel) const {
        struct stat status {};
        return ::lstat(path(rel).c_str(), &status) == 0 ? status.st_mode & S_IFMT : 0;
    }
};

TEST_F(HostileFilesTest, EachReaderGivesAClearErrorOrTheSoundResult) {
    for (const Hostile &hostile : kHostiles) {
        for (const Reader &reader : kReaders) {
            SCOPED_TRACE(std::string(reader.name) + " on a " + hostile.name);
            const std::string rel = reader.fixed + 1;
            ::unlink(path(rel).c_str());
            ::rmdir(path(rel).c_str());
            if (!make(hostile.kind, rel, reader.content))
                continue;
            const mode_t type = type_of(rel);
            qelo::test::clear_logs();
            TORVCErrSetEx(0, "", 0);
            int result = 0;
            {
                AlarmGuard guard;
                result = reader.read();
            }
            if (hostile.kind == Kind::link_elsewhere) {
                EXPECT_EQ(result, reader.found);
                EXPECT_EQ(type_of(rel), static_cast<mode_t>(S_IFLNK)) << "the link stays";
                continue;
            }
            EXPECT_EQ(result, reader.refused);
            EXPECT_EQ(TORVCErrGet(), hostile.kind == Kind::dangling_link ? reader.missing_code : TORV_ERR_OPEN);
            EXPECT_EQ(type_of(rel), type) << "left as it was";
            EXPECT_FALSE(exists("persist/none")) << "nothing created where the link points";
            bool not_regular = hostile.kind == Kind::fifo || hostile.kind == Kind::directory;
            EXPECT_EQ(qelo::test::logged(std::string(reader.fixed) + " is not a regular file"), not_regular)
                << qelo::test::logs_text();
            EXPECT_FALSE(qelo::test::logged(root())) << "a log line shows the mapped path, not the appliance's";
            if (hostile.kind == Kind::directory)
                ::rmdir(path(rel).c_str());
        }
    }
}

}  // namespace
