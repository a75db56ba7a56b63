// Shared folders: look-up, privileges and listing from shares.conf.
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform.h"
#include "qelo_test.h"
#include "qelocore.h"
#include "qelosdk.h"
#include "same_inode_rewrite.h"

namespace {

using qelo::ShareRecord;
using Texts = std::vector<std::string>;

// Each test writes shares.conf under the fixture's root, through add_share or as raw text, and
// then asks the platform calls what they make of it. QELOShareGet hands out a record,
// QELOShareUserPrivGet turns a record and an account into a privilege code, and QELOShareEnum
// appends the share names to a list. The file is the one shared state: tests change, remove or
// spoil it between calls and expect the next call to follow. Failures are checked in two steps,
// the -1 result first and then the code left in TORVCErrGet.
class SharesTest : public qelo::test::RootTest {
protected:
    // The names are copied into strings because the list they are read from is local and ends with
    // this call. Pass result to tell an empty list from a failed listing, as both return no names.
    Texts enum_shares(int *result = nullptr) {
        qelo::SzList list(512);
        int got = QELOShareEnum(list.handle(), 0x1234);
        if (result != nullptr)
            *result = got;
        Texts names;
        for (int index = 0; index < list.count(); ++index)
            names.emplace_back(list.at(index));
        return names;
    }
};

TEST_F(SharesTest, ASectionGivesTheShareItsPathAsStored) {
    add_share("Public", "/share/CACHEDEV1_DATA/Public");
    add_share("Multimedia", "/share/CACHEDEV1_DATA/Multimedia");
    ShareRecord share;
    ASSERT_EQ(QELOShareGet("Multimedia", share.out()), 0);
    EXPECT_STREQ(share->pszName, "Multimedia");
    EXPECT_STREQ(share->pszPath, "/share/CACHEDEV1_DATA/Multimedia");
    ASSERT_EQ(QELOShareGet("Public", share.out()), 0);  // the held record is replaced
    EXPECT_STREQ(share->pszPath, "/share/CACHEDEV1_DATA/Public");
}

TEST_F(SharesTest, BlanksCommentsAndRepeatsAreHandled) {
    // The path ahead of the first section belongs to no share. Blanks inside the brackets and
    // around key and value are dropped, and so is the carriage return. Within [Spaced] the first
    // path wins, and the repeated section adds neither a path nor a second name. The last line has
    // no newline and must still count.
    write_file("usr/qelo/etc/shares.conf",
               "path=/before/any/section\n"
               "# [Commented]\n"
               "; also a comment\n"
               "  [ Spaced ]  \r\n"
               "  path = /share/spaced  \r\n"
               "path=/second/path/ignored\n"
               "[NoPath]\n"
               "[Spaced]\n"
               "path=/repeated/section/ignored\n"
               "[Last]\n"
               "path=/share/last");
    ShareRecord share;
    ASSERT_EQ(QELOShareGet("Spaced", share.out()), 0);
    EXPECT_STREQ(share->pszPath, "/share/spaced");
    // A section without a path is still a share: the look-up succeeds and pszPath is an empty
    // string, not null.
    ASSERT_EQ(QELOShareGet("NoPath", share.out()), 0);
    EXPECT_STREQ(share->pszPath, "");
    ASSERT_EQ(QELOShareGet("Last", share.out()), 0);
    EXPECT_STREQ(share->pszPath, "/share/last");
    EXPECT_EQ(QELOShareGet("Commented", share.out()), -1);
    EXPECT_EQ(enum_shares(), (Texts{"Spaced", "NoPath", "Last"}));
}

TEST_F(SharesTest, AMissingShareLeavesNoSuchShare) {
    add_share("Public", "/share/Public");
    ShareRecord share;
    ASSERT_EQ(QELOShareGet("Public", share.out()), 0);
    EXPECT_EQ(QELOShareGet("public", share.out()), -1);  // names are matched exactly
    EXPECT_EQ(TORVCErrGet(), 0x1400);
    // The holder had the Public record from the look-up above; after a failed one it must be
    // empty, so that no caller goes on with the old share.
    EXPECT_FALSE(share);

    ::unlink(path("usr/qelo/etc/shares.conf").c_str());
    // A file that is gone counts as one without shares, so the code is "no such share" and not an
    // open error.
    EXPECT_EQ(QELOShareGet("Public", share.out()), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_NO_SUCH_SHARE);

    EXPECT_EQ(QELOShareGet(nullptr, share.out()), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
    QELOShareFree(nullptr);
}

TEST_F(SharesTest, PrivilegeFollowsTheAccessLists) {
    // After name and path come the noaccess, readonly and readwrite lists, in that order.
    add_share("Data", "/share/Data", "guest, ftp", "ftp,reader", "writer,guest");
    add_share("Open", "/share/Open");
    // The codes are 4 for no access, 1 for read only and 2 for read and write. An account in none
    // of the lists gets 2, the same as one in readwrite. Example: guest is in noaccess and
    // readwrite, noaccess is decisive, so 4.
    struct Case {
        const char *share;
        const char *account;
        int want;
    } cases[] = {
        {"Data", "ftp", 4},     // noaccess wins over readonly
        {"Data", "guest", 4},   // and over readwrite; blanks around names ignored
        {"Data", "reader", 1},
        {"Data", "writer", 2},
        {"Data", "stranger", 2},
        {"Data", "FTP", 2},     // account names are matched exactly
        {"Data", "ft", 2},
        {"Open", "ftp", 2},
    };
    ShareRecord share;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.share) + "/" + c.account);
        ASSERT_EQ(QELOShareGet(c.share, share.out()), 0);
        EXPECT_EQ(QELOShareUserPrivGet(c.account, share.get()), c.want);
    }
    EXPECT_EQ(QELOShareUserPrivGet("ftp", nullptr), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
    EXPECT_EQ(QELOShareUserPrivGet(nullptr, share.get()), -1);
}

// A list is the whole value, a NUL byte in it included: the record handed
// out and a record that only names the share give the same privilege.
TEST_F(SharesTest, AListHoldingANulByteReadsWholeFromEitherRecord) {
    using namespace std::string_literals;
    // The s suffix keeps the full length of the joined literals. As a plain C string the text
    // would end at the first NUL and most of the file would be missing.
    write_file("usr/qelo/etc/shares.conf",
               "[Closed]\npath=/share/Closed\nnoaccess=a\0,ftp\n"
               "[Reading]\npath=/share/Reading\nreadonly=a\0,ftp , b\0c\n"
               "[Both]\nnoaccess=\0ftp\nreadonly=ftp\n"s);
    // The readonly value of Reading splits at its commas into "a\0", "ftp" and "b\0c". So ftp gets
    // 1, while b equals no item and gets 2. Reading that stopped at the NUL would miss ftp and
    // give 2 for it as well.
    struct Case {
        const char *share;
        const char *account;
        int want;
    } cases[] = {
        {"Closed", "ftp", 4}, {"Closed", "a", 2},   // "a\0" is an item of its own, not "a"
        {"Reading", "ftp", 1}, {"Reading", "b", 2},
        {"Both", "ftp", 1},     // "\0ftp" is not "ftp"
    };
    ShareRecord share;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.share) + "/" + c.account);
        ASSERT_EQ(QELOShareGet(c.share, share.out()), 0);
        EXPECT_EQ(QELOShareUserPrivGet(c.account, share.get()), c.want);
        // Everything but the name is zero here, so the right privilege can only come from looking
        // the share up by that name.
        QELOShare named{};
        named.pszName = const_cast<char *>(c.share);
        EXPECT_EQ(QELOShareUserPrivGet(c.account, &named), c.want);
    }
}

// A share record that the caller laid out itself, not one of the platform's.
struct CallerShare {
    // Members are initialised in the order they are declared, so name and dir must stay ahead of
    // record, which takes pointers into both.
    CallerShare(std::string share_name, std::string share_dir)
        : name(std::move(share_name)), dir(std::move(share_dir)), record{name.data(), 0, dir.data()} {}
    std::string name;
    std::string dir;
    // Points into the strings of this same object. A copy would still point into the original's
    // strings, so use the object where it was made.
    QELOShare record;
};

TEST_F(SharesTest, ARecordMadeByTheCallerIsJudgedByItsName) {
    add_share("Data", "/share/Data", "ftp");
    CallerShare caller("Data", "/share/Data");
    QELOShare &own = caller.record;
    EXPECT_EQ(QELOShareUserPrivGet("ftp", &own), 4);
    EXPECT_EQ(QELOShareUserPrivGet("alice", &own), 2);
    char missing[] = "Gone";
    own.pszName = missing;
    // An unknown share is a failure, not the 2 that an unlisted account gets on a known share.
    EXPECT_EQ(QELOShareUserPrivGet("ftp", &own), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_NO_SUCH_SHARE);
}

// The privilege of a record the caller made is looked up in shares.conf; a
// look-up that could not look is -1 with its code, never a privilege, so a
// share left out of FTP (4) is never offered because of a failure.
TEST_F(SharesTest, APrivilegeThatCannotBeLookedUpIsAFailureNeverACode) {
    add_share("Backup", "/share/Backup", "ftp");
    CallerShare caller("Backup", "/share/Backup");
    QELOShare &own = caller.record;
    ASSERT_EQ(QELOShareUserPrivGet("ftp", &own), 4);
    const std::string sound = read_file("usr/qelo/etc/shares.conf");
    const std::string file = path("usr/qelo/etc/shares.conf");
    // The make step is a plain function pointer, so its lambdas can capture nothing and get the
    // path as an argument.
    struct Failure {
        const char *what;
        bool (*make)(const std::string &file);
        bool no_memory;
        int code;
    };
    const Failure cases[] = {
        {"FIFO", [](const std::string &f) { return ::unlink(f.c_str()) == 0 && ::mkfifo(f.c_str(), 0644) == 0; },
         false, TORV_ERR_OPEN},
        {"directory", [](const std::string &f) { return ::unlink(f.c_str()) == 0 && ::mkdir(f.c_str(), 0755) == 0; },
         false, TORV_ERR_OPEN},
        {"no memory", [](const std::string &) { return true; }, true, TORV_ERR_NO_MEMORY},
    };
    for (const Failure &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.no_memory && !qelo::test::malloc_faults_available())
            continue;
        // A changed file, so that the look-up must read it again.
        write_file("usr/qelo/etc/shares.conf", sound + "\n");
        // This has to follow the write, since the FIFO and the directory take the place of the
        // file just written.
        ASSERT_TRUE(c.make(file));
        if (c.no_memory)
            qelo::test::fail("malloc").always();
        ::alarm(10);  // a read that blocked on the FIFO would hang
        int privilege = QELOShareUserPrivGet("ftp", &own);
        ::alarm(0);
        // Read before the faults are cleared and the expectations run, so that it is the code this
        // look-up left.
        int code = TORVCErrGet();
        qelo::test::clear_faults();
        EXPECT_EQ(privilege, -1);
        EXPECT_EQ(code, c.code);
        ::rmdir(file.c_str());
        ::unlink(file.c_str());
    }
}

TEST_F(SharesTest, EnumAppendsTheNamesInFileOrder) {
    for (const char *name : {"Public", "Web", "Multimedia", "homes", "Download"})
        add_share(name, std::string("/share/") + name);
    qelo::SzList list(512);
    // An item already in the list must stay in front of the appended names.
    ASSERT_EQ(TORVCSzListPush(list.handle(), "kept"), 1);
    ASSERT_EQ(QELOShareEnum(list.handle(), 0), 0);
    Texts names;
    for (int index = 0; index < list.count(); ++index)
        names.emplace_back(list.at(index));
    EXPECT_EQ(names, (Texts{"kept", "Public", "Web", "Multimedia", "homes", "Download"}));

    TORVSzList *fresh = nullptr;  // no list handed in: a new one is made
    ASSERT_EQ(QELOShareEnum(&fresh, 0), 0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->nItem, 5);
    // A list made by the call belongs to the caller, who frees it.
    TORVCSzListFree(fresh);
    EXPECT_EQ(QELOShareEnum(nullptr, 0), -1);
}

TEST_F(SharesTest, AChangedFileIsSeenAtTheNextCall) {
    add_share("Data", "/share/Data", "ftp");
    ShareRecord share;
    ASSERT_EQ(QELOShareGet("Data", share.out()), 0);
    EXPECT_EQ(QELOShareUserPrivGet("ftp", share.get()), 4);
    // Same size, same inode: only the modification time tells.
    qelo::test::rewrite_same_inode(path("usr/qelo/etc/shares.conf"), "[Data]\npath=/share/Data\nreadonly=ftp\n");
    ASSERT_EQ(QELOShareGet("Data", share.out()), 0);
    // The words noaccess and readonly are equally long, which keeps the file size. An answer from
    // the earlier reading would still be 4.
    EXPECT_EQ(QELOShareUserPrivGet("ftp", share.get()), 1);
    add_share("Later", "/share/Later");
    EXPECT_EQ(enum_shares(), (Texts{"Data", "Later"}));
}

TEST_F(SharesTest, AMissingFileHoldsNoSharesAndAnUnreadableOneFails) {
    // Starts at 1 so that the 0 expected below must have been stored by the call.
    int result = 1;
    EXPECT_EQ(enum_shares(&result), Texts{});
    EXPECT_EQ(result, 0);

    make_dir("usr/qelo/etc/shares.conf");  // there, but not a readable file
    EXPECT_EQ(enum_shares(&result), Texts{});
    EXPECT_EQ(result, -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
    ShareRecord share;
    EXPECT_EQ(QELOShareGet("Public", share.out()), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
}

TEST_F(SharesTest, OutOfMemoryIsReportedNeverThrown) {
    if (!qelo::test::malloc_faults_available())
        GTEST_SKIP() << "allocation faults need the plain allocator";
    add_share("Data", "/share/Data", "ftp", "reader");
    // Fails the first allocation, then the second and so on, until a look-up gets through. The
    // limit of 100 only ends the loop should none succeed.
    for (int nth = 1; nth < 100; ++nth) {
        SCOPED_TRACE(nth);
        ShareRecord share;
        // Clears the last error, so that the code checked below comes from this pass.
        TORVCErrSetEx(0, "", 0);
        qelo::test::fail("malloc").nth(nth);
        int result = QELOShareGet("Data", share.out());
        int code = TORVCErrGet();
        qelo::test::clear_faults();
        if (result == 0) {
            // A look-up that reports success under a pending fault must also have delivered a
            // complete record, access lists included.
            EXPECT_EQ(QELOShareUserPrivGet("ftp", share.get()), 4);
            break;
        }
        EXPECT_EQ(code, TORV_ERR_NO_MEMORY);
        EXPECT_FALSE(share);
    }
}

}  // namespace
