// TORVCIsProcAlive when /proc cannot be read or memory runs out: its own
// failure is never taken for a live process, and running out of memory
// never changes its answer.
#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "qelo_test.h"
#include "qelocore.h"

// Opens of "/proc" itself are seen by the faults ("open" with the path as
// subject); every other open goes straight to the real one.
extern "C" int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    // O_TMPFILE holds the O_DIRECTORY bit: test it whole, or an open of a
    // directory would read a mode that was never passed.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (std::string_view(path) == "/proc") {
        if (auto hit = qelo::test::intercept("open", path))
            return static_cast<int>(hit->result);
    }
    return qelo::test::real<int(const char *, int, ...)>("open")(path, flags, mode);
}

extern "C" ssize_t getdents64(int fd, void *buffer, size_t size) {
    if (auto hit = qelo::test::intercept("getdents64", ""))
        return hit->result;
    return qelo::test::real<ssize_t(int, void *, size_t)>("getdents64")(fd, buffer, size);
}

namespace {

class ProcAliveTest : public qelo::test::RootTest {
protected:
    // This test program's own command name: a process that is surely alive.
    static std::string own_command_name() {
        std::string name;
        std::getline(std::ifstream("/proc/self/comm"), name);
        return name;
    }
};

TEST_F(ProcAliveTest, OutOfMemoryDoesNotChangeTheAnswer) {
    if (!qelo::test::malloc_faults_available())
        GTEST_SKIP() << "allocation faults need the plain build";
    std::string name = own_command_name();
    ASSERT_FALSE(name.empty());
    qelo::test::fail("malloc").always();
    int alive = TORVCIsProcAlive(name.c_str());
    int missing = TORVCIsProcAlive("qelo-no-such");
    qelo::test::clear_faults();
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(missing, 0);
}

TEST_F(ProcAliveTest, AProcThatCannotBeReadSeesNoProcessAndSaysWhy) {
    std::string name = own_command_name();
    struct Case {
        const char *function;
        const char *subject;
        int want_code;
    } cases[] = {
        {"open", "/proc", TORV_ERR_OPEN},
        {"getdents64", "", TORV_ERR_READ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        qelo::test::clear_calls();
        qelo::test::fail(c.function).when(c.subject).with_errno(EACCES);
        TORVCErrSetEx(0, "", 0);
        EXPECT_EQ(TORVCIsProcAlive(name.c_str()), 0);
        EXPECT_EQ(TORVCErrGet(), c.want_code);
        EXPECT_EQ(qelo::test::calls(c.function), 1);
        qelo::test::clear_faults();
        EXPECT_EQ(TORVCIsProcAlive(name.c_str()), 1);
    }
}

}  // namespace
