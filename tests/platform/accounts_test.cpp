// Users, groups and group lists from the local and domain account files.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "platform.h"
#include "qelo_test.h"
#include "qelocore.h"
#include "qelosdk.h"
#include "same_inode_rewrite.h"

namespace {

using qelo::GroupRecord;
using qelo::UserRecord;
using qelo::test::fail;
using Texts = std::vector<std::string>;

// The tests write passwd and group files below a temporary root and ask the platform libraries
// about them. Local files are in etc, domain files in usr/qelo/etc/domain, and a true last
// argument to add_user or add_group picks the domain ones. Many tests look something up before
// they change a file, so that an index already in memory has to notice the change.
class AccountsTest : public qelo::test::RootTest {
protected:
    // A local and a domain directory that overlap in names and ids.
    void add_overlapping_accounts() const {
        // The overlaps are deliberate: alice has two local lines and a domain line, uid 1002
        // belongs to carol and dave, the name everyone has gids 100 and 6001, and gid 101 belongs
        // to staff and dupe-gid. Each pair shows which entry wins.
        add_user("alice", 1000, 100, "/share/homes/alice");
        add_user("carol", 1002, 100, "/share/homes/carol");
        add_user("alice", 1001, 101, "/share/homes/alice-second");  // a later line never wins
        add_user("alice", 5000, 6000, "/share/homes/DOMAIN=alice", true);
        add_user("bob", 5001, 6000, "/share/homes/DOMAIN=bob", true);
        add_user("dave", 1002, 6000, "/share/homes/DOMAIN=dave", true);
        add_group("everyone", 100);
        add_group("staff", 101);
        add_group("everyone", 6001, "", true);
        add_group("domain users", 6000, "", true);
        add_group("dupe-gid", 101, "", true);
    }

    // Turns the list into strings that outlive it, for comparison in one step. A null result
    // becomes the single entry "<null>", so a failed call can't be mistaken for an empty list.
    static Texts group_list(const char *user) {
        qelo::SzList list(TORVGroupInfoListGet(user, 0));
        if (!list)
            return {"<null>"};
        Texts ids;
        for (int index = 0; index < list.count(); ++index)
            ids.emplace_back(list.at(index));
        return ids;
    }
};

// Name and uid are separate questions with separate winners. The name dave finds uid 1002 in the
// domain file, while uid 1002 finds carol, whose local line comes first. Uid 5000 reaches the
// domain's alice, whom a look-up by name can't reach because the local alice hides her.
TEST_F(AccountsTest, UsersAreFoundByNameAndUidLocalFilesFirst) {
    add_overlapping_accounts();
    struct Case {
        const char *name;  // null: look up by uid
        uint32_t uid;
        const char *want_name;
        uint32_t want_uid;
        uint32_t want_gid;
        const char *want_home;
        int want_type;
    } cases[] = {
        {"alice", 0, "alice", 1000, 100, "/share/homes/alice", QELO_ACCOUNT_LOCAL},
        {"bob", 0, "bob", 5001, 6000, "/share/homes/DOMAIN=bob", QELO_ACCOUNT_DOMAIN},
        {"dave", 0, "dave", 1002, 6000, "/share/homes/DOMAIN=dave", QELO_ACCOUNT_DOMAIN},
        {nullptr, 1000, "alice", 1000, 100, "/share/homes/alice", QELO_ACCOUNT_LOCAL},
        {nullptr, 1002, "carol", 1002, 100, "/share/homes/carol", QELO_ACCOUNT_LOCAL},
        {nullptr, 5000, "alice", 5000, 6000, "/share/homes/DOMAIN=alice", QELO_ACCOUNT_DOMAIN},
    };
    UserRecord user;  // one handle for every look-up, as the library uses it
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : std::to_string(c.uid));
        // A row with a name goes by name and its uid of 0 is unused; a row with a null name goes
        // by uid.
        int result = c.name != nullptr ? QELOUserGet(c.name, user.out()) : QELOUserGetByUID(c.uid, user.out());
        ASSERT_EQ(result, 0);
        ASSERT_TRUE(user);
        EXPECT_STREQ(user->pszName, c.want_name);
        EXPECT_EQ(user->ulUID, c.want_uid);
        EXPECT_EQ(user->ulGID, c.want_gid);
        EXPECT_STREQ(user->pszHomeDir, c.want_home);
        EXPECT_EQ(user->iAccountType, c.want_type);
    }
}

// As for users: gid 101 gives the local staff and not dupe-gid, and gid 6001 gives the domain's
// everyone, which the local group of that name hides from a look-up by name.
TEST_F(AccountsTest, GroupsAreFoundByNameAndGidLocalFilesFirst) {
    add_overlapping_accounts();
    struct Case {
        const char *name;
        uint32_t gid;
        const char *want_name;
        uint32_t want_gid;
        int want_type;
    } cases[] = {
        {"everyone", 0, "everyone", 100, QELO_ACCOUNT_LOCAL},
        {"domain users", 0, "domain users", 6000, QELO_ACCOUNT_DOMAIN},
        {nullptr, 101, "staff", 101, QELO_ACCOUNT_LOCAL},
        {nullptr, 6001, "everyone", 6001, QELO_ACCOUNT_DOMAIN},
    };
    GroupRecord group;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : std::to_string(c.gid));
        int result = c.name != nullptr ? QELOGroupGet(c.name, group.out()) : QELOGroupGetByGID(c.gid, group.out());
        ASSERT_EQ(result, 0);
        EXPECT_STREQ(group->pszName, c.want_name);
        EXPECT_EQ(group->ulGID, c.want_gid);
        EXPECT_EQ(group->iAccountType, c.want_type);
    }
}

TEST_F(AccountsTest, MissingAccountsFailWithTheirCodeAndLeaveTheHandleEmpty) {
    add_overlapping_accounts();
    UserRecord user;
    // Fills the handle first. The failing look-up that follows must empty it, or a caller would go
    // on reading alice's record after asking for somebody else.
    ASSERT_EQ(QELOUserGet("alice", user.out()), 0);
    EXPECT_EQ(QELOUserGet("nobody", user.out()), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_NO_SUCH_USER);
    EXPECT_FALSE(user);
    EXPECT_EQ(QELOUserGetByUID(4242, user.out()), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_NO_SUCH_USER);

    GroupRecord group;
    // The same for groups: the handle holds staff before the failing look-up by gid.
    ASSERT_EQ(QELOGroupGet("staff", group.out()), 0);
    EXPECT_EQ(QELOGroupGetByGID(4242, group.out()), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_NO_SUCH_GROUP);
    EXPECT_FALSE(group);
    EXPECT_EQ(QELOGroupGet("nogroup", group.out()), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_NO_SUCH_GROUP);

    // Null arguments have a code of their own, so a caller can tell a wrong call from an account
    // that doesn't exist.
    EXPECT_EQ(QELOUserGet(nullptr, user.out()), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
    EXPECT_EQ(QELOGroupGet(nullptr, group.out()), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
    EXPECT_EQ(QELOUserGet("alice", nullptr), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
    // Freeing null must do nothing; the test passes by getting past these two calls.
    QELOUserFree(nullptr);
    QELOGroupFree(nullptr);
}

// Files that are missing count as empty: the code says that the user doesn't exist, not that a
// file couldn't be opened. The next test has the opposite case, a path that is there but can't be
// read.
TEST_F(AccountsTest, NoAccountFilesMeanNoAccounts) {
    UserRecord user;
    EXPECT_EQ(QELOUserGet("root", user.out()), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_NO_SUCH_USER);
    EXPECT_EQ(group_list("root"), Texts{"<null>"});
}

TEST_F(AccountsTest, AnUnreadableAccountFileIsAnOpenErrorNotAMissingAccount) {
    add_user("alice", 1000, 100, "/share/homes/alice");
    // A directory in the file's place can't be read as a file even by root, whom permission bits
    // wouldn't stop, so the test works under any user.
    make_dir("usr/qelo/etc/domain/passwd");  // there, but not a readable file
    UserRecord user;
    EXPECT_EQ(QELOUserGet("alice", user.out()), 0);  // found in the readable files
    // Bob is in none of the readable files but might be in the unread one, so the answer has to be
    // an open error. Alice was settled by the local file, which comes first.
    EXPECT_EQ(QELOUserGet("bob", user.out()), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
    EXPECT_EQ(group_list("bob"), Texts{"<null>"});
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
}

// An entry found behind a file that could not be read is no answer: the
// unread file may hold an earlier entry of that name or id, or a group that
// lists the user.
TEST_F(AccountsTest, AnAnswerThatAnUnreadFileCouldChangeIsAnOpenError) {
    add_overlapping_accounts();
    ::unlink(path("etc/group").c_str());
    make_dir("etc/group");  // the local groups cannot be read
    UserRecord user;
    GroupRecord group;
    // The user look-up needs only the passwd files, and the local one holds alice, so the
    // unreadable group file doesn't matter here.
    EXPECT_EQ(QELOUserGet("alice", user.out()), 0);
    // Her group list does need that file: it might name her as a member, and a list without that
    // group would look complete.
    EXPECT_EQ(group_list("alice"), Texts{"<null>"});
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
    // The domain file has this group, but the local file that goes before it is unread and might
    // have an entry of the same name. The look-up by gid below fails for the same reason.
    EXPECT_EQ(QELOGroupGet("domain users", group.out()), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
    EXPECT_EQ(QELOGroupGetByGID(6000, group.out()), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);

    ::unlink(path("etc/passwd").c_str());
    make_dir("etc/passwd");  // the local users cannot be read
    // Bob's domain line is still readable, but now the local passwd file before it isn't, so
    // neither his name nor his uid gives an answer.
    EXPECT_EQ(QELOUserGet("bob", user.out()), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
    EXPECT_EQ(QELOUserGetByUID(5001, user.out()), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
}

TEST_F(AccountsTest, LinesThatAreNoAccountAreSkipped) {
    // The lines after the comment and the blank one fail in different ways: too few fields, a uid
    // with a letter in it, a uid of 4294967296, which is one more than 32 bits hold, an empty
    // name, and a name that starts with a plus sign. The last two lines are odd but valid: one has
    // the largest 32-bit uid and ends in CR LF, the other stops after the home directory with
    // neither shell nor line end.
    write_file("etc/passwd",
               "# comment\n"
               "\n"
               "short:x:1\n"
               "badid:x:12a:100::/h:/bin/sh\n"
               "toolarge:x:4294967296:100::/h:/bin/sh\n"
               ":x:7:100::/h:/bin/sh\n"
               "+nis::0:0:::\n"
               "crlf:x:4294967295:100::/share/homes/crlf:/bin/sh\r\n"
               "last:x:9:100::/share/homes/last");  // no line end
    UserRecord user;
    for (const char *name : {"short", "badid", "toolarge", "+nis", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(QELOUserGet(name, user.out()), -1);
    }
    ASSERT_EQ(QELOUserGet("crlf", user.out()), 0);
    EXPECT_EQ(user->ulUID, 4294967295u);
    EXPECT_STREQ(user->pszHomeDir, "/share/homes/crlf");
    ASSERT_EQ(QELOUserGet("last", user.out()), 0);
    EXPECT_STREQ(user->pszHomeDir, "/share/homes/last");
    // Uid 7 stands only on the line with the empty name, so the skipping has to hold for look-ups
    // by uid as well.
    EXPECT_EQ(QELOUserGetByUID(7, user.out()), -1);
}

// Guards against an index that trusts too few signs of change. Alina and alisa are as long as
// alice, so the size of the file never differs, and each step takes away another sign.
TEST_F(AccountsTest, TheIndexSeesASameSizeRewriteAndANewFile) {
    add_user("alice", 1000, 100, "/share/homes/alice");
    UserRecord user;
    ASSERT_EQ(QELOUserGet("alice", user.out()), 0);

    // Same inode, same size, the modification time one nanosecond later.
    qelo::test::rewrite_same_inode(path("etc/passwd"), "alina:x:1000:100::/share/homes/alice:/bin/sh\n");
    // Both directions are checked: the old name has to go and the new one has to be there. An
    // index that only added entries would pass the second check alone.
    EXPECT_EQ(QELOUserGet("alice", user.out()), -1);
    ASSERT_EQ(QELOUserGet("alina", user.out()), 0);

    // A new file renamed over the old one, with the old size and times.
    struct stat old_file {};
    ASSERT_EQ(::stat(path("etc/passwd").c_str(), &old_file), 0);
    write_file("etc/passwd.new", "alisa:x:1000:100::/share/homes/alice:/bin/sh\n");
    // The times are put on the new file before the rename, so the file has the old size and
    // modification time from the moment it appears under its final name. What tells it apart is
    // that it is another file.
    timespec times[2] = {old_file.st_atim, old_file.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("etc/passwd.new").c_str(), times, 0), 0);
    ASSERT_EQ(::rename(path("etc/passwd.new").c_str(), path("etc/passwd").c_str()), 0);
    EXPECT_EQ(QELOUserGet("alina", user.out()), -1);
    ASSERT_EQ(QELOUserGet("alisa", user.out()), 0);

    // A domain file appearing later is seen too.
    add_group("late", 7000, "", true);
    GroupRecord group;
    ASSERT_EQ(QELOGroupGet("late", group.out()), 0);
    EXPECT_EQ(group->iAccountType, QELO_ACCOUNT_DOMAIN);
}

// However the files, their directories or the root change, the next
// look-up sees it.
TEST_F(AccountsTest, EveryWayTheAccountFilesChangeIsSeenAtTheNextLookUp) {
    using Step = std::function<void()>;
    const Step nothing = [] {};
    const std::string alina = "alina:x:1000:100::/share/homes/alice:/bin/sh\n";  // as long as alice's line
    // One row is one way to change the files: before sets the scene, change does the deed, gone is
    // a user who must be found before it and not after, and now_there is one who must be found
    // only after it.
    struct Case {
        const char *name;
        Step before;
        Step change;
        const char *gone;
        const char *now_there;  // null: nobody new
    } cases[] = {
        {"the file removed", nothing, [this] { ::unlink(path("etc/passwd").c_str()); }, "alice", nullptr},
        {"written through a hard link in another directory",
         [this] { ASSERT_EQ(::link(path("etc/passwd").c_str(), path("passwd.link").c_str()), 0); },
         [&] { qelo::test::rewrite_same_inode(path("passwd.link"), alina); }, "alice", "alina"},
        {"the target of a symbolic link rewritten",
         [this] {
             // The file moves out of etc and a link takes its place. The later rewrite touches
             // only the target, so neither etc nor the link in it changes.
             ASSERT_EQ(::rename(path("etc/passwd").c_str(), path("passwd.target").c_str()), 0);
             ASSERT_EQ(::symlink("../passwd.target", path("etc/passwd").c_str()), 0);
         },
         [&] { qelo::test::rewrite_same_inode(path("passwd.target"), alina); }, "alice", "alina"},
        {"the directory renamed away and made anew",
         nothing,
         [&] {
             // Whatever still refers to the old directory now refers to etc.old, where alice's
             // line is unchanged. The new file is seen only if the path is followed afresh.
             ASSERT_EQ(::rename(path("etc").c_str(), path("etc.old").c_str()), 0);
             write_file("etc/passwd", alina);
         },
         "alice", "alina"},
        {"the domain directory removed", [this] { add_user("bob", 5001, 6000, "/share/homes/bob", true); },
         [this] { std::filesystem::remove_all(path("usr/qelo/etc/domain")); }, "bob", nullptr},
        // Last, as it moves the root: a directory above the root renamed
        // away and another put in its place, the root's own watch untouched.
        {"a directory above the root replaced",
         [&] {
             // Sets up a second root two levels down and points QELO_ROOT at it, so that a
             // directory above the root can be renamed.
             write_file("outer/root/etc/passwd", read_file("etc/passwd"));
             ::setenv("QELO_ROOT", path("outer/root").c_str(), 1);
         },
         [&] {
             // The old root lives on unchanged under outer.old, while the same path now leads to a
             // new directory with alina in it.
             ASSERT_EQ(::rename(path("outer").c_str(), path("outer.old").c_str()), 0);
             write_file("outer/root/etc/passwd", alina);
         },
         "alice", "alina"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what earlier rows left behind, or a link or renamed directory of one row would
        // make the next one's setup fail. The directory outer isn't listed because only the last
        // row makes it.
        for (const char *leftover : {"etc", "etc.old", "usr", "passwd.link", "passwd.target"})
            std::filesystem::remove_all(path(leftover));
        add_user("alice", 1000, 100, "/share/homes/alice");
        c.before();
        UserRecord user;
        // This look-up must come before the change: it loads the index with the old content.
        // Without it the first read would happen after the change and the row would show nothing.
        ASSERT_EQ(QELOUserGet(c.gone, user.out()), 0);
        c.change();
        EXPECT_EQ(QELOUserGet(c.gone, user.out()), -1);
        // Even with the file or its directory gone the code is that of a missing user, since a
        // missing file counts as empty and not as an open error.
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_NO_SUCH_USER);
        if (c.now_there != nullptr) {
            EXPECT_EQ(QELOUserGet(c.now_there, user.out()), 0);
        }
    }
    ::setenv("QELO_ROOT", root().c_str(), 1);
}

// Both platform libraries answer from one index, read once per change of
// the files.
TEST_F(AccountsTest, UserGroupAndGroupListLookUpsReadTheFilesOnce) {
    add_user("alice", 1000, 100, "/share/homes/alice");
    add_group("video", 44, "alice");
    const std::string passwd = path("etc/passwd");
    // Counts the recorded fstat calls on etc/passwd as a measure of how often the file was read.
    // The count runs over the whole test and isn't reset between rounds.
    auto reads_of_passwd = [&] {
        const std::vector<std::string> subjects = qelo::test::call_subjects("fstat");
        return std::count(subjects.begin(), subjects.end(), passwd);
    };
    UserRecord user;
    GroupRecord group;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(QELOUserGet("alice", user.out()), 0);
        EXPECT_EQ(group_list("alice"), (Texts{"100", "44"}));
        ASSERT_EQ(QELOGroupGet("video", group.out()), 0);
        ASSERT_EQ(QELOUserGetByUID(1000, user.out()), 0);
        // Four look-ups through both libraries add one read per round: the count is 1 after the
        // first round and 2 after the second. A second index, or a reload on each call, would push
        // it higher.
        EXPECT_EQ(reads_of_passwd(), round);
        // Only etc/group changes here, yet the count for etc/passwd must go up in the next round:
        // a change to one file makes the index read the others again too.
        add_group("audio", 63);  // a change: the next round reads again
    }
}

// A forked child gives up the change watch it shares with its parent: the
// news one of them reads would otherwise never reach the other.
TEST_F(AccountsTest, AForkedChildAndItsParentEachSeeAChangeTheChildMade) {
    add_user("alice", 1000, 100, "/share/homes/alice");
    UserRecord user;
    // Has to come before the fork, so that the child inherits an index already loaded and the
    // watch that goes with it.
    ASSERT_EQ(QELOUserGet("alice", user.out()), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status, because a failed expectation would be recorded
    // only in its own copy of the process. It leaves with _exit so that it doesn't run the
    // parent's exit handlers or write out buffered output a second time.
    if (child == 0) {
        std::ofstream(path("etc/passwd.new")) << "alina:x:1000:100::/share/homes/alice:/bin/sh\n";
        bool seen = ::rename(path("etc/passwd.new").c_str(), path("etc/passwd").c_str()) == 0 &&
                    QELOUserGet("alice", user.out()) == -1 && QELOUserGet("alina", user.out()) == 0;
        ::_exit(seen ? 0 : 1);
    }
    int status = 0;
    // Waiting puts the steps in order: the change is made and the child has looked before the
    // parent asks. That is the hard case, as the child could already have used up the news of the
    // change.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not see its own change";
    EXPECT_EQ(QELOUserGet("alice", user.out()), -1);
    EXPECT_EQ(QELOUserGet("alina", user.out()), 0);
}

// The domain files are looked at through their directory while it is
// missing: every way it can come into being must be seen at the next call.
TEST_F(AccountsTest, DomainAccountsAppearingWhereThereWereNoneAreSeen) {
    using Step = std::function<void()>;
    const Step nothing = [] {};
    const Step add_domain_user = [this] { add_user("bob", 5001, 6000, "/share/homes/bob", true); };
    // Each row starts without a domain user bob, makes the domain files appear in its own way and
    // expects the very next look-up to find him, or the group of that name.
    struct Case {
        const char *name;
        bool parent_there;  // usr/qelo/etc
        Step before;
        Step change;
        bool group_only;  // the change adds the domain group file alone
    } cases[] = {
        {"directory made with the file", true, nothing, add_domain_user, false},
        {"no parent directory either", false, nothing, add_domain_user, false},
        {"a file where the directory goes", true,
         [this] { write_file("usr/qelo/etc/domain", "not a directory\n"); },
         [&] {
             // The plain file has to go first, as a directory can't be made while it holds the
             // name.
             std::filesystem::remove(path("usr/qelo/etc/domain"));
             add_domain_user();
         },
         false},
        // The directory keeps its times, as when the file comes within the
        // same clock tick: only the file itself shows the change.
        {"an empty directory", true, [this] { make_dir("usr/qelo/etc/domain"); },
         [&] {
             // Takes the directory's times before the file is added and puts them back afterwards,
             // because adding an entry sets a new modification time. A check that compares only
             // the directory's times would miss the file.
             const std::string directory = path("usr/qelo/etc/domain");
             struct stat before {};
             ASSERT_EQ(::stat(directory.c_str(), &before), 0);
             add_domain_user();
             timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, directory.c_str(), times, 0), 0);
         },
         false},
        {"the directory made first, the file later", true, nothing,
         [&] {
             make_dir("usr/qelo/etc/domain");
             UserRecord user;
             // The look-up in the middle makes the index take note of the directory while it is
             // still empty. Having seen the directory arrive must not end the search for files in
             // it.
             EXPECT_EQ(QELOUserGet("bob", user.out()), -1);
             add_domain_user();
         },
         false},
        {"only the group file", true, nothing, [this] { add_group("bob", 6000, "alice", true); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both trees go, so each row starts from nothing. With parent_there false not even usr
        // exists when the first look-up runs.
        std::filesystem::remove_all(path("usr"));
        std::filesystem::remove_all(path("etc"));
        add_user("alice", 1000, 100, "/share/homes/alice");
        if (c.parent_there)
            make_dir("usr/qelo/etc");
        c.before();
        UserRecord user;
        GroupRecord group;
        ASSERT_EQ(QELOUserGet("alice", user.out()), 0);
        // Looks for bob as a user and as a group while there are no domain files, so a remembered
        // "not there" is what the change has to overturn.
        EXPECT_EQ(QELOUserGet("bob", user.out()), -1);
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_NO_SUCH_USER);
        EXPECT_EQ(QELOGroupGet("bob", group.out()), -1);

        c.change();
        if (c.group_only) {
            ASSERT_EQ(QELOGroupGet("bob", group.out()), 0);
            EXPECT_EQ(group->iAccountType, QELO_ACCOUNT_DOMAIN);
            // The new domain group names the local user alice, so her list grows from her primary
            // group 100 alone to 100 and 6000.
            EXPECT_EQ(group_list("alice"), (Texts{"100", "6000"}));
        } else {
            ASSERT_EQ(QELOUserGet("bob", user.out()), 0);
            EXPECT_EQ(user->iAccountType, QELO_ACCOUNT_DOMAIN);
        }
    }
}

// Each root is looked at on its own: a root without a domain directory and
// one with domain accounts, taken in turn.
TEST_F(AccountsTest, RootsWithAndWithoutDomainAccountsTakenInTurn) {
    add_user("alice", 1000, 100, "/share/homes/alice");
    const std::string first_root = root();
    // An array and not a string literal, as mkdtemp writes the name it chose over the X's.
    char pattern[] = "/tmp/qelo-other-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string other = pattern;
    std::filesystem::create_directories(other + "/etc");
    std::filesystem::create_directories(other + "/usr/qelo/etc/domain");
    std::ofstream(other + "/etc/passwd") << "alice:x:1000:100::/share/homes/alice:/bin/sh\n";
    std::ofstream(other + "/usr/qelo/etc/domain/passwd") << "bob:x:5001:6000::/share/homes/bob:/bin/sh\n";
    UserRecord user;
    // The first round meets each root for the first time; the later two return to roots already
    // seen. Bob must be missing in one and found in the other each time, so nothing remembered
    // about one root may answer for the other.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ::setenv("QELO_ROOT", first_root.c_str(), 1);
        EXPECT_EQ(QELOUserGet("bob", user.out()), -1);
        ::setenv("QELO_ROOT", other.c_str(), 1);
        EXPECT_EQ(QELOUserGet("bob", user.out()), 0);
    }
    ::setenv("QELO_ROOT", first_root.c_str(), 1);
    // Removed only after QELO_ROOT points back to the first root, so the variable doesn't name a
    // directory that is gone.
    std::filesystem::remove_all(other);
}

// The second root has an empty etc, so alice must not be found there even though the index has
// just answered for her. Switching back must bring her back.
TEST_F(AccountsTest, AnotherRootHasItsOwnAccounts) {
    add_user("alice", 1000, 100, "/share/homes/alice");
    UserRecord user;
    ASSERT_EQ(QELOUserGet("alice", user.out()), 0);

    std::string first_root = root();
    char pattern[] = "/tmp/qelo-other-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    std::string other = pattern;
    ASSERT_EQ(::mkdir((other + "/etc").c_str(), 0755), 0);
    ::setenv("QELO_ROOT", other.c_str(), 1);
    EXPECT_EQ(QELOUserGet("alice", user.out()), -1);
    ::setenv("QELO_ROOT", first_root.c_str(), 1);
    EXPECT_EQ(QELOUserGet("alice", user.out()), 0);
    ::rmdir((other + "/etc").c_str());
    ::rmdir(other.c_str());
}

// The primary group comes first, then the groups that name the user, local file before domain
// file, and a gid is listed once however often it turns up. The gids stay in the order of the
// lines and aren't sorted.
TEST_F(AccountsTest, GroupListHasThePrimaryGroupFirstThenMembershipsInFileOrderOnce) {
    add_user("alice", 1000, 100, "/share/homes/alice");
    add_user("bob", 5001, 6000, "/share/homes/DOMAIN=bob", true);
    add_user("loner", 1003, 4294967295u, "/share/homes/loner");
    add_group("everyone", 100, "alice");  // the primary group named again
    add_group("video", 44, "carol,alice");
    // Names that merely contain alice: members have to be compared whole, or gid 34 would get into
    // her list.
    add_group("backup", 34, "alicex,xalice");
    add_group("admins", 10, "bob,alice,alice");
    add_group("media", 44, "alice", true);  // a gid already listed
    add_group("domain users", 6000, "bob", true);
    add_group("projects", 6100, "alice,bob", true);

    // Traced for alice: 100 is her primary group, so the line of everyone adds nothing; video adds
    // 44; backup doesn't name her; admins adds 10 once although it names her twice; media repeats
    // 44; projects adds 6100.
    EXPECT_EQ(group_list("alice"), (Texts{"100", "44", "10", "6100"}));
    // Bob is a domain user, yet the local group admins counts for him: membership goes by name
    // across both kinds of file.
    EXPECT_EQ(group_list("bob"), (Texts{"6000", "10", "6100"}));
    // The largest 32-bit gid must come out as an unsigned number; printed as signed it would read
    // -1.
    EXPECT_EQ(group_list("loner"), (Texts{"4294967295"}));

    EXPECT_EQ(group_list("carol"), Texts{"<null>"});  // a member, but no user
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_NO_SUCH_USER);
    EXPECT_EQ(group_list(nullptr), Texts{"<null>"});
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
}

// Four threads ask without a pause while the main thread replaces the passwd file. Each has its
// own handle, so they share only the library's state and the two atomics.
TEST_F(AccountsTest, ThreadsLookUpWhileTheFilesAreReplaced) {
    const std::string homes[2] = {"/share/homes/one", "/share/homes/two"};
    add_user("alice", 1000, 100, homes[0]);
    add_group("video", 44, "alice");
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int thread = 0; thread < 4; ++thread) {
        readers.emplace_back([&] {
            UserRecord user;
            while (!stop.load()) {
                // Rename swaps the file in one step, so alice is there at every moment and her
                // home is one of the two. A failed look-up or another text means that a reader saw
                // an index half built or already freed.
                if (QELOUserGet("alice", user.out()) != 0 ||
                    (user->pszHomeDir != homes[0] && user->pszHomeDir != homes[1]))
                    ++wrong;
                qelo::SzList list(TORVGroupInfoListGet("alice", 0));
                // The two groups are the primary 100 and video with 44. The group file doesn't
                // change, so the count must hold through every reload.
                if (list.count() != 2)
                    ++wrong;
            }
        });
    }
    for (int round = 0; round < 50; ++round) {
        // Written under another name and then renamed, so that no reader can find the file empty
        // or cut short. The homes alternate: even rounds write the first, odd rounds the second.
        write_file("etc/passwd.new", "alice:x:1000:100::" + homes[round % 2] + ":/bin/sh\n");
        ASSERT_EQ(::rename(path("etc/passwd.new").c_str(), path("etc/passwd").c_str()), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The readers loop until they see this, so it has to be set before the joins, and the count is
    // final only after them.
    stop = true;
    for (std::thread &reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(AccountsTest, OutOfMemoryIsReportedNeverThrown) {
    if (!qelo::test::malloc_faults_available())
        GTEST_SKIP() << "allocation faults need the plain allocator";
    add_user("alice", 1000, 100, "/share/homes/alice");
    add_group("video", 44, "alice");
    // Fail the n-th allocation of each call in turn, with the index both
    // cold (the file changes every round) and warm.
    for (int round = 0; round < 2; ++round) {
        // Moves the failing allocation one further each time until both calls succeed, which means
        // that nth is past the last allocation they make. The limit of 200 only keeps the loop
        // finite.
        for (int nth = 1; nth < 200; ++nth) {
            SCOPED_TRACE(std::to_string(round) + "/" + std::to_string(nth));
            // A new group each time changes the group file, so in round 0 the failure can fall
            // anywhere in the rebuilding of the index. Round 1 leaves the files alone and reaches
            // the allocations for the results.
            if (round == 0)
                add_group("g" + std::to_string(nth), 20000 + static_cast<uint32_t>(nth));
            UserRecord user;
            // Clears the code, so that one left from the pass before can't make this one look
            // right.
            TORVCErrSetEx(0, "", 0);
            fail("malloc").nth(nth);
            int result = QELOUserGet("alice", user.out());
            qelo::SzList list(TORVGroupInfoListGet("alice", 0));
            // The code is read before anything else can change it, and the faults are cleared
            // before the checks, which allocate memory themselves.
            int code = TORVCErrGet();
            qelo::test::clear_faults();
            if (result == 0 && list)
                break;
            // At least one of the two calls failed if this line is reached, and lack of memory
            // must be the reason given, not a missing user.
            EXPECT_EQ(code, TORV_ERR_NO_MEMORY);
            if (result != 0) {
                EXPECT_FALSE(user);
            }
        }
    }
    UserRecord user;
    // The failures must leave no damage behind: with memory available again, the same look-up
    // works.
    EXPECT_EQ(QELOUserGet("alice", user.out()), 0);
}

}  // namespace
