// The message of a library failure: the file that stands in the way and
// why, then the platform's error.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <vector>
#include <string>
#include <unistd.h>

#include "failure.h"
#include "qelo_test.h"
#include "qelocore.h"
#include "qeloftp.h"

namespace {

using qeloctl::library_failure_message;
using qelo::test::fail;

// What is done to a file of the root before the message is asked for.
enum class Trick {
    // The first four tricks change the disk, while the last three leave the file as it is and make
    // the system call on it fail, so they do not depend on mode bits, which a test running as root
    // would pass anyway.
    kMissing,       // removed
    kDirectory,     // a directory in its place
    kDanglingLink,  // a symbolic link to nothing in its place
    kFileAsParent,  // its directory is missing and the one above is a file
    kOpenDenied,    // opening it fails with EACCES
    kWriteDenied,   // access(W_OK) on it fails with EACCES
    kReadOnlyFs,    // access(W_OK) on it fails with EROFS
};

// `file` is where the trick is played, not always what the message names: with kFileAsParent the
// text speaks of a directory further up. It has no leading slash, while the message shows the same
// path with one, as seen from inside the root. The views point at string literals, so copies of a
// Case stay valid.
struct Case {
    std::string_view function;
    std::string_view file;  // under the root
    Trick trick;
    std::string_view expected;  // the message up to the platform part
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it a failing case would be shown as raw bytes.
void PrintTo(const Case &c, std::ostream *out) { *out << c.expected; }

// Every case records the same platform error, so the whole message is known.
constexpr std::string_view kPlatform = " (platform error 0x0900 TORV_ERR_OPEN at sdk/shares.cpp:88)";

// A function may appear more than once, with another file or another trick. The verb depends on
// how the function uses the file: a directory in place of shares.conf gives "cannot read" for
// QELOFTPShareEnum, but one in place of opentftp.ini gives "cannot write" for QELOTFTPConfSet.
const Case kCases[] = {
    {"QELOFTPShareEnum", "usr/qelo/etc/shares.conf", Trick::kDirectory,
     "QELOFTPShareEnum failed: cannot read /usr/qelo/etc/shares.conf: Is a directory"},
    {"QELOFTPShareEnum", "usr/qelo/etc/shares.conf", Trick::kOpenDenied,
     "QELOFTPShareEnum failed: cannot read /usr/qelo/etc/shares.conf: Permission denied"},
    {"QELOFTPConfGet", "etc/qeloinfo.conf", Trick::kMissing,
     "QELOFTPConfGet failed: cannot read /etc/qeloinfo.conf: No such file or directory"},
    {"QELOFTPConfSet", "etc/qeloinfo.conf", Trick::kDanglingLink,
     "QELOFTPConfSet failed: cannot write /etc/qeloinfo.conf: a dangling symbolic link"},
    {"QELOFTPTimeOutSet", "var/lock/qelo/qeloinfo.lock", Trick::kFileAsParent,
     "QELOFTPTimeOutSet failed: cannot write /var/lock: Not a directory"},
    {"QELOFTPTimeOutSet", "etc", Trick::kReadOnlyFs,
     "QELOFTPTimeOutSet failed: cannot write /etc: Read-only file system"},
    {"QELOFTPChrootRuleSave", "usr/qelo/etc", Trick::kWriteDenied,
     "QELOFTPChrootRuleSave failed: cannot write /usr/qelo/etc: Permission denied"},
    {"QELOFTPChrootRuleDelete", "etc/passwd", Trick::kOpenDenied,
     "QELOFTPChrootRuleDelete failed: cannot read /etc/passwd: Permission denied"},
    {"QELOFTPChrootRuleEnum", "usr/qelo/etc/ftpchrootrule.conf", Trick::kDirectory,
     "QELOFTPChrootRuleEnum failed: cannot read /usr/qelo/etc/ftpchrootrule.conf: Is a directory"},
    {"QELOTFTPConfSet", "etc/opentftp.ini", Trick::kDirectory,
     "QELOTFTPConfSet failed: cannot write /etc/opentftp.ini: Is a directory"},
    {"QELOTFTPConfSet", "etc/opentftp.ini", Trick::kWriteDenied,
     "QELOTFTPConfSet failed: cannot write /etc/opentftp.ini: Permission denied"},
    {"TORVSFTPHup", "usr/qelo/bin/qelosshdutils", Trick::kMissing,
     "TORVSFTPHup failed: cannot run /usr/qelo/bin/qelosshdutils: No such file or directory"},
    {"QELOTFTPService", "var/log/qelo/tftp.log", Trick::kDirectory,
     "QELOTFTPService failed: cannot write /var/log/qelo/tftp.log: Is a directory"},
    {"QELOTFTPIsAlive", "var/run/qelo/tftp.pid", Trick::kDirectory,
     "QELOTFTPIsAlive failed: cannot read /var/run/qelo/tftp.pid: Is a directory"},
    {"QELOUserGet", "usr/qelo/etc/domain/passwd", Trick::kDirectory,
     "QELOUserGet failed: cannot read /usr/qelo/etc/domain/passwd: Is a directory"},
};

// Starting from a root with nothing in the way means that the one trick a case plays is the only
// thing its message can report. A new case whose function uses a further file needs that file
// created here too.
class FailureMessageTest : public qelo::test::RootTest {
protected:
    // A root in which every file the functions of kCases use is usable.
    void SetUp() override {
        RootTest::SetUp();
        write_settings("ftptimeout=300\n");
        add_user("alice", 1000, 100, "/home/alice");
        add_group("users", 100, "alice");
        add_share("Public", "/share/Public");
        write_file("usr/qelo/etc/ftpchrootrule.conf", "user:1000:home\n");
        write_file("etc/opentftp.ini", "[HOME]\n");
        // The mode matters because this file is run, not just read: TORVSFTPHup reports "cannot
        // run" for it.
        write_file("usr/qelo/bin/qelosshdutils", "#!/bin/sh\n", 0755);
        write_service("tftp", true, "/usr/qelo/bin/tftp-launcher");
    }

    // Needs the root from SetUp, and has to run before the message is asked for, since the message
    // reflects the state of the files at that moment.
    void apply(const Case &c) const {
        const std::string target = path(c.file);
        switch (c.trick) {
        case Trick::kMissing:
            std::filesystem::remove_all(target);
            break;
        case Trick::kDirectory:
            std::filesystem::remove_all(target);
            make_dir(c.file);
            break;
        case Trick::kDanglingLink:
            // create_symlink fails if the name is already taken, so the real file goes first.
            // Nothing creates "nowhere", which leaves the link dangling.
            std::filesystem::remove_all(target);
            std::filesystem::create_symlink(path("nowhere"), target);
            break;
        case Trick::kFileAsParent: {
            // For var/lock/qelo/qeloinfo.lock, `directory` is var/lock/qelo; var/lock is removed
            // with all it holds and comes back as an empty file. The expected message therefore
            // names /var/lock with "Not a directory". write_file takes names under the root, hence
            // the conversion back to a relative path.
            const std::filesystem::path directory = std::filesystem::path(target).parent_path();
            std::filesystem::remove_all(directory.parent_path());
            write_file(std::filesystem::relative(directory.parent_path(), root()).string(), "");
            break;
        }
        case Trick::kOpenDenied:
            fail("open").when(target).always().with_errno(EACCES);
            break;
        case Trick::kWriteDenied:
            fail("access").when(target).always().with_errno(EACCES);
            break;
        case Trick::kReadOnlyFs:
            fail("access").when(target).always().with_errno(EROFS);
            break;
        }
    }
};

// Only this class carries the parameter, so the TEST_F cases on the base fixture run once and not
// once per Case.
class FileInTheWayTest : public FailureMessageTest, public ::testing::WithParamInterface<Case> {};

TEST_P(FileInTheWayTest, NamesTheFirstFileThatStandsInTheWayAndWhy) {
    const Case &c = GetParam();
    apply(c);
    // Code, file and line must agree with the text in kPlatform, or every case fails. They stay
    // the same even for functions that have nothing to do with shares, because the message just
    // repeats what was recorded.
    TORVCErrSetEx(TORV_ERR_OPEN, "sdk/shares.cpp", 88);
    EXPECT_EQ(library_failure_message(c.function), std::string(c.expected) + std::string(kPlatform));
}

// Cases are numbered by their position in kCases, from 0, so inserting one in the middle shifts
// the test names after it.
INSTANTIATE_TEST_SUITE_P(Files, FileInTheWayTest, ::testing::ValuesIn(kCases));

TEST_F(FailureMessageTest, WithEveryFileUsableOnlyThePlatformErrorIsNamed) {
    // Recorded once for the whole loop, so building a message must not clear or replace the
    // recorded error. With no file to blame, the platform part follows "failed:" directly, without
    // parentheses.
    TORVCErrSetEx(TORV_ERR_NO_MEMORY, "core/sz_list.cpp", 12);
    for (const Case &c : kCases)
        EXPECT_EQ(library_failure_message(c.function),
                  std::string(c.function) + " failed: platform error 0x0200 TORV_ERR_NO_MEMORY at core/sz_list.cpp:12");
}

TEST_F(FailureMessageTest, FunctionsWithoutFilesAndUnknownCodesGiveThePlatformPart) {
    // With etc gone, a look at the files there would find something to report; the messages below
    // must stay free of it.
    std::filesystem::remove_all(path("etc"));
    TORVCErrSetEx(0x7777, "core/x.cpp", 3);
    EXPECT_EQ(library_failure_message("QELOFTPChrootRuleParse"),
              "QELOFTPChrootRuleParse failed: platform error 0x7777 unknown at core/x.cpp:3");
    EXPECT_EQ(library_failure_message("NoSuchFunction"), "NoSuchFunction failed: platform error 0x7777 unknown at core/x.cpp:3");
}

TEST_F(FailureMessageTest, SaysWhenThePlatformRecordedNothing) {
    // With no error recorded there are two wordings: if the files are fine as well, the message
    // points to the log, and if a file explains the failure, a short note follows the reason.
    qelo::test::reset_platform_error();
    EXPECT_EQ(library_failure_message("QELOFTPTimeOutSet"),
              "QELOFTPTimeOutSet failed (no platform error recorded; see the log line above)");
    std::filesystem::remove_all(path("etc"));
    EXPECT_EQ(library_failure_message("QELOFTPTimeOutGet"),
              "QELOFTPTimeOutGet failed: cannot read /etc/qeloinfo.conf: No such file or directory "
              "(no platform error recorded)");
}

TEST_F(FailureMessageTest, FollowsARealFailureOfTheLibrary) {
    std::filesystem::remove(path("usr/qelo/etc/shares.conf"));
    make_dir("usr/qelo/etc/shares.conf");
    TORVSzList *list = TORVCSzListAlloc(16);
    // Stops the test here, so that a null list is never handed to the library.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(QELOFTPShareEnum(&list, 0), -1);
    TORVCSzListFree(list);
    // Only the beginning is compared, up to "at", because the source position that follows is set
    // inside the library and moves when its code is edited.
    EXPECT_THAT(library_failure_message("QELOFTPShareEnum"),
                ::testing::StartsWith("QELOFTPShareEnum failed: cannot read /usr/qelo/etc/shares.conf: Is a directory "
                                      "(platform error 0x0900 TORV_ERR_OPEN at "));
}

TEST(PlatformErrorName, NamesTheCodesOfThePlatform) {
    EXPECT_EQ(qeloctl::platform_error_name(TORV_ERR_OPEN), "TORV_ERR_OPEN");
    EXPECT_EQ(qeloctl::platform_error_name(TORV_ERR_LOCK_TIMEOUT), "TORV_ERR_LOCK_TIMEOUT");
    EXPECT_EQ(qeloctl::platform_error_name(0x7777), "unknown");
}

}  // namespace

namespace {

// The platform's look-ups that the tools make themselves, beside the
// library's exports, in the table of files.
const std::set<std::string> kToolLookups{"QELOUserGet", "QELOUserGetByUID", "QELOGroupGet",
                                         "QELOGroupGetByGID", "QELOShareGet", "QELOShareEnum"};

// The names the version script lets out of the library.
std::set<std::string> exported_functions() {
    // If the file cannot be opened, the loop ends at once and the set stays empty, which the
    // caller checks for.
    std::ifstream map(QELO_SOURCE_DIR "/src/exports.map");
    std::set<std::string> names;
    bool global = false;
    for (std::string line; std::getline(map, line);) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos)
            continue;
        line = line.substr(start);
        if (line.ends_with(':')) {
            // Any other label, such as "local:", switches collecting off again, so a wildcard
            // listed under it is not taken for a name.
            global = line == "global:";
            continue;
        }
        // One name per line, with the semicolon last: "    QELOFTPShareEnum;" is first stripped of
        // its four spaces and then gives "QELOFTPShareEnum".
        if (global && line.ends_with(';'))
            names.insert(line.substr(0, line.size() - 1));
    }
    return names;
}

// The table of which function touches which file has a row for every
// export of the library and for the tools' own look-ups, and for nothing
// else, each row naming fixed paths only.
TEST(FailureTable, HasARowForEveryExportAndNoOtherFunction) {
    const std::set<std::string> exports = exported_functions();
    // An empty set means the export map was not read, and comparing against it would only produce
    // a misleading list of differences.
    ASSERT_FALSE(exports.empty());
    std::set<std::string> rows;
    for (std::string_view function : qeloctl::functions_with_known_files()) {
        // The look-ups are left out of `rows` so that it can be compared with the exports for
        // plain equality; they are checked on their own further down.
        if (!kToolLookups.contains(std::string(function))) {
            // A set would silently swallow a second row for the same function, so the result of
            // the insertion is what reveals a duplicate.
            EXPECT_TRUE(rows.insert(std::string(function)).second) << function << " has two rows";
        }
    }
    EXPECT_EQ(rows, exports);
    for (const std::string &function : kToolLookups)
        EXPECT_TRUE(qeloctl::files_used_by(function).has_value()) << function;
    for (std::string_view function : qeloctl::functions_with_known_files()) {
        // A function may have a row with an empty list, which passes here; only the paths that are
        // present must be absolute.
        const std::optional<std::vector<std::string>> files = qeloctl::files_used_by(function);
        for (const std::string &file : files.value_or(std::vector<std::string>{}))
            EXPECT_TRUE(file.starts_with('/')) << function << ": " << file;
    }
}

}  // namespace
