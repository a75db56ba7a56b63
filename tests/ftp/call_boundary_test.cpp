// What the library hands the platform and what it does when a platform call
// goes wrong in a way no return value says: an exception other than a want
// of memory, buffers and hints of the sizes the platform is promised, and
// a process that started with its standard input closed.
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qelo_test.h"
#include "qeloftp.h"

namespace {

class CallBoundaryTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        write_settings("ftptimeout=300\nftp_enable_fips=yes\n");
        add_user("alice", 1000, 100, "/share/homes/alice");
        add_share("Public", "/share/Public");
        write_file("usr/qelo/etc/ftpchrootrule.conf", "user:1000:/home\n");
    }
};

struct ThrowingCall {
    const char *name;
    const char *platform_function;  // the platform call that throws inside it
    std::function<int()> call;
};

int enum_rules() {
    TORVSzList *list = TORVCSzListAlloc(16);
    const int result = QELOFTPChrootRuleEnum(&list);
    TORVCSzListFree(list);
    return result;
}

int enum_shares() {
    TORVSzList *list = TORVCSzListAlloc(16);
    const int result = QELOFTPShareEnum(&list, 0);
    TORVCSzListFree(list);
    return result;
}

// An exception other than a want of memory thrown inside a call (here by
// the platform function the call uses) never leaves it: the call gives its
// failure result and records TORV_ERR_OPERATION.
TEST_F(CallBoundaryTest, AnExceptionInsideACallIsItsFailureWithTorvErrOperation) {
    const ThrowingCall calls[] = {
        {"QELOFTPTimeOutGet", "TORVCFileGetKeyValue", QELOFTPTimeOutGet},
        {"QELOFTPFIPSEnabledGet", "TORVCFileGetKeyValue", QELOFTPFIPSEnabledGet},
        {"QELOFTPChrootRuleEnum", "TORVCFileReadLines", enum_rules},
        {"QELOFTPShareEnum", "QELOShareEnum", enum_shares},
        {"QELOUISetFTPChrootList", "TORVCStrSep", [] { return QELOUISetFTPChrootList("alice"); }},
    };
    for (const ThrowingCall &c : calls) {
        SCOPED_TRACE(c.name);
        qelo::test::reset_platform_error();
        qelo::test::fail(c.platform_function).throwing();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPERATION);
        qelo::test::clear_faults();
    }
    EXPECT_EQ(read_file("usr/qelo/etc/ftpchrootrule.conf"), "user:1000:/home\n");
}

// The FIPS switch is read into a buffer of exactly 256 bytes, and the home
// list is split with the platform's hint of 16 items.
TEST_F(CallBoundaryTest, TheSizesOfferedToThePlatform) {
    EXPECT_EQ(QELOFTPFIPSEnabledGet(), 1);
    EXPECT_EQ(qelo::test::last_value_buffer_size(), 256);
    EXPECT_EQ(QELOUISetFTPChrootList("alice"), 0);
    EXPECT_EQ(qelo::test::last_split_hint(), 16);
}

// Run in a child that closed its standard input first, so that the lock
// files may get descriptor 0: the settings lock is taken and given back,
// the rule file saved twice in a row, and a child forked while the lock is
// held drops the descriptor it inherited and does not hold the lock.
TEST_F(CallBoundaryTest, AProcessStartedWithoutStandardInputLocksAndSaves) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(0);
        TORVSzList *rules = TORVCSzListAlloc(16);
        TORVCSzListPush(&rules, "user:1000:/home");
        TORVCSzListPush(&rules, "group:100:/Public");
        for (int save = 0; save < 2; ++save)
            if (QELOFTPChrootRuleSave(rules) != 0)
                _exit(10 + save);
        TORVCSzListFree(rules);
        if (TORVCFileLock(0x806, 5) != 0)
            _exit(20);
        const bool lock_on_zero = fcntl(0, F_GETFD) != -1;
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            // Asking for the lock drops the inherited descriptor; the
            // parent's hold stays, so the wait runs out.
            const bool timed_out = TORVCFileLock(0x806, 0) == -1 && TORVCErrGet() == TORV_ERR_LOCK_TIMEOUT;
            const bool dropped = !lock_on_zero || fcntl(0, F_GETFD) == -1;
            _exit(timed_out && dropped ? 0 : 1);
        }
        int status = 0;
        waitpid(grandchild, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            _exit(30);
        if (TORVCFileUnlock(0x800) != 0 || TORVCFileLock(0x806, 5) != 0 || TORVCFileUnlock(0x800) != 0)
            _exit(40);
        _exit(lock_on_zero ? 0 : 50);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10, 11: a save failed; 20: no lock; 30: the forked child held it or kept "
                                         "its descriptor; 40: unlock and lock again failed; 50: the lock did not "
                                         "get descriptor 0";
    EXPECT_EQ(read_file("usr/qelo/etc/ftpchrootrule.conf"), "user:1000:/home\ngroup:100:/Public\n");
}

}  // namespace
