// Resolving a user's chroot directory from the rule file.
#include <algorithm>
#include <cstring>
#include <string>
#include <syslog.h>
#include <vector>

#include "qelo_test.h"
#include "qeloftp.h"

namespace {

using qelo::test::fail;
using qelo::test::logged;
using qelo::test::logs;

constexpr char kRuleFile[] = "usr/qelo/etc/ftpchrootrule.conf";
constexpr int kFlagUntouched = 7;

class PathGetTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        add_user("alice", 1001, 100, "/home/alice");
        add_user("bob", 1002, 100, "/home/bob");
        add_user("carol", 1003, 300, "/home/carol");
        add_group("staff", 100);
        add_group("ftpers", 200, "bob,alice");
        add_group("others", 300);
        add_share("pub", "/share/pub");
        add_share("Home", "/share/Home");
        add_share("a", "/share/a");
    }

    struct Result {
        int result;
        std::string path;
        int flag;
    };

    Result resolve(const char *user, int size = 256) {
        char path[256];
        std::memset(path, 'x', sizeof path);
        path[sizeof path - 1] = '\0';
        int flag = kFlagUntouched;
        int result = QELOFTPChrootPathGet(user, path, size, &flag);
        return {result, path, flag};
    }
};

struct ResolveCase {
    const char *rules;
    const char *user;
    int result;
    const char *path;
    int flag;
};

const ResolveCase kResolveCases[] = {
    // No rule for the user: the empty path, the flag as the caller left it.
    {"", "alice", 0, "", kFlagUntouched},
    {"junk\n\nuser:5\n", "alice", 0, "", kFlagUntouched},
    {"user:1002:/home\ngroup:300:/pub\n", "alice", 0, "", kFlagUntouched},
    // The home share is the user's home directory.
    {"user:1001:/home\n", "alice", 0, "/home/alice", 1},
    {"user:1001:/home/\n", "alice", 0, "/home/alice", 1},
    {"user:1001:/home/ftp/in\n", "alice", 0, "/home/alice/ftp/in", 1},
    {"user:1001:xhome/in\n", "alice", 0, "/home/alice/in", 1},
    {"user:01001:/home\n", "alice", 0, "/home/alice", 1},
    // Any other share name is looked up, case included.
    {"user:1001:/pub\n", "alice", 0, "/share/pub", 0},
    {"user:1001:/pub/dir\n", "alice", 0, "/share/pub/dir", 0},
    {"user:1001:/pub/a//b/\n", "alice", 0, "/share/pub/a//b/", 0},
    {"user:1001:/Home/x\n", "alice", 0, "/share/Home/x", 0},
    // Group rules: the primary group and groups naming the user.
    {"group:100:/pub/dir\n", "alice", 0, "/share/pub/dir", 0},
    {"group:200:/pub/ftp\n", "bob", 0, "/share/pub/ftp", 0},
    {"group:200:/pub/ftp\n", "carol", 0, "", kFlagUntouched},
    {"group:0100:/pub\n", "alice", 0, "/share/pub", 0},
    // The first rule that matches decides, user rule or group rule.
    {"group:200:/pub/g\nuser:1001:/home\n", "alice", 0, "/share/pub/g", 0},
    {"user:1001:/home/u\ngroup:200:/pub/g\n", "alice", 0, "/home/alice/u", 1},
    {"user:1002:/pub/b\nbad line\ngroup:300:/pub/c\nuser:1001:/home/a\n", "alice", 0, "/home/alice/a", 1},
    // Names holding dots are ordinary names.
    {"user:1001:/home/a..b\n", "alice", 0, "/home/alice/a..b", 1},
    {"user:1001:/home/.../x\n", "alice", 0, "/home/alice/.../x", 1},
    {"user:1001:/home/.hidden/..x\n", "alice", 0, "/home/alice/.hidden/..x", 1},
    // Two bytes are the shortest valid target.
    {"user:1001:/a\n", "alice", 0, "/share/a", 0},
    {"user:1001:xa\n", "alice", 0, "/share/a", 0},
    // CRLF line ends are line ends: the share is "home", not "home\r".
    {"user:1001:/home\r\n", "alice", 0, "/home/alice", 1},
    {"group:100:/pub/in\r\nuser:1001:/home\r\n", "alice", 0, "/share/pub/in", 0},
};

TEST_F(PathGetTest, ResolutionTable) {
    for (const ResolveCase &c : kResolveCases) {
        SCOPED_TRACE(c.rules);
        qelo::test::clear_logs();
        write_file(kRuleFile, c.rules);
        Result r = resolve(c.user);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.flag, c.flag);
        EXPECT_TRUE(logs().empty()) << qelo::test::logs_text();
    }
}

// The target buffer holds 4095 bytes and a NUL: a longer target is cut to
// its first 4095 bytes before it is resolved.
TEST_F(PathGetTest, LongTargetIsCutBeforeItIsResolved) {
    for (std::size_t length : {4094u, 4095u, 4096u, 4097u, 6000u}) {
        SCOPED_TRACE(length);
        const std::string target = "/pub/" + std::string(length - 5, 'd');
        write_file(kRuleFile, "user:1001:" + target + "\n");
        std::vector<char> out(8192, 'x');
        int flag = kFlagUntouched;
        EXPECT_EQ(QELOFTPChrootPathGet("alice", out.data(), static_cast<int>(out.size()), &flag), 0);
        const std::size_t kept = std::min<std::size_t>(length, 4095);
        EXPECT_EQ(std::string(out.data()), "/share/pub/" + target.substr(5, kept - 5));
        EXPECT_EQ(flag, 0);
    }
}

TEST_F(PathGetTest, NoRuleFileMeansNoChroot) {
    Result r = resolve("alice");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.path, "");
    EXPECT_EQ(r.flag, kFlagUntouched);
}

// The first matching rule is resolved even when it is unusable: a later
// rule is never tried.
TEST_F(PathGetTest, InvalidFirstMatchFails) {
    const char *const invalid[] = {
        "user:1001:/",          "user:1001:",           "user:1001:x",
        "user:1001:/home/..",   "user:1001:/home/../x", "user:1001:/pub/a/../../etc",
        "user:1001:/pub/x/../", "group:100:/pub/..",
    };
    for (const char *rule : invalid) {
        SCOPED_TRACE(rule);
        qelo::test::clear_logs();
        write_file(kRuleFile, std::string(rule) + "\nuser:1001:/home\n");
        TORVCErrSetEx(0x1234, "before", 1);
        Result r = resolve("alice");
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.path, "");
        EXPECT_EQ(r.flag, kFlagUntouched);
        ASSERT_EQ(logs().size(), 1u) << qelo::test::logs_text();
        EXPECT_EQ(logs()[0].priority, LOG_ERR);
        EXPECT_THAT(logs()[0].text, ::testing::StartsWith("ftp_chroot_path_get:"));
        EXPECT_THAT(logs()[0].text, ::testing::EndsWith(std::string(" invalid ftp chroot rule: '") + rule + "'"));
        EXPECT_EQ(TORVCErrGet(), 0x1234) << "the error state is not set";
        EXPECT_EQ(qelo::test::calls("QELOShareGet"), 0);
    }
}

TEST_F(PathGetTest, MissingShareFails) {
    write_file(kRuleFile, "group:100:/nosuch/dir\nuser:1001:/home\n");
    Result r = resolve("alice");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.path, "");
    EXPECT_EQ(r.flag, kFlagUntouched);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_NO_SUCH_SHARE);
    EXPECT_TRUE(logged("ftp_chroot_path_get:")) << qelo::test::logs_text();
    EXPECT_TRUE(logged(" The chroot share [nosuch] for [alice] does not exist.")) << qelo::test::logs_text();
    EXPECT_EQ(qelo::test::call_subjects("QELOShareGet"), std::vector<std::string>{"nosuch"});
}

TEST_F(PathGetTest, ShareLookupFailureIsLoggedWithTheErrorState) {
    write_file(kRuleFile, "user:1001:/pub/dir\n");
    fail("QELOShareGet").with_error(TORV_ERR_OPEN);
    Result r = resolve("alice");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.path, "");
    EXPECT_EQ(r.flag, kFlagUntouched);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_OPEN);
    EXPECT_TRUE(logged(" Failed to QELOShareGet(). [pub][0x0900 ")) << qelo::test::logs_text();
}

TEST_F(PathGetTest, SmallBuffersCutThePath) {
    write_file(kRuleFile, "user:1001:/home/ftp\n");
    struct Case {
        int size;
        const char *path;
    } const cases[] = {{256, "/home/alice/ftp"}, {16, "/home/alice/ftp"}, {15, "/home/alice/ft"},
                       {5, "/hom"},              {1, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        Result r = resolve("alice", c.size);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.flag, 1);
    }
}

TEST_F(PathGetTest, ZeroSizeWritesNothing) {
    write_file(kRuleFile, "user:1001:/pub\n");
    Result r = resolve("alice", 0);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.path, std::string(255, 'x'));
    EXPECT_EQ(r.flag, 0);
}

TEST_F(PathGetTest, ChecksEachArgumentInOrder) {
    char path[16] = "untouched";
    int flag = kFlagUntouched;
    struct Case {
        const char *user;
        char *path;
        int size;
        int *flag;
        const char *condition;
    } const cases[] = {
        {nullptr, nullptr, -1, nullptr, "((void *)0) != pszUserName"},
        {"alice", nullptr, -1, nullptr, "((void *)0) != szChrootPath"},
        {"alice", path, -1, nullptr, "0 <= cbChrootPath"},
        {"alice", path, 16, nullptr, "NULL != pblIsHomeShare"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.condition);
        qelo::test::clear_logs();
        EXPECT_EQ(QELOFTPChrootPathGet(c.user, c.path, c.size, c.flag), -1);
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
        EXPECT_STREQ(TORVCErrorGetFile(), "ftp_chroot_path_get");
        ASSERT_EQ(logs().size(), 1u);
        EXPECT_TRUE(logged(std::string("Invaild Argument (") + c.condition + ")=[0]\n"));
    }
    EXPECT_STREQ(path, "untouched");
    EXPECT_EQ(flag, kFlagUntouched);
    EXPECT_EQ(qelo::test::calls("QELOUserGet"), 0);
}

TEST_F(PathGetTest, UnknownUserFailsWithoutReadingRules) {
    write_file(kRuleFile, "user:1001:/home\n");
    Result r = resolve("nobody");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.path, std::string(255, 'x'));
    EXPECT_EQ(r.flag, kFlagUntouched);
    EXPECT_TRUE(logged("ftp_chroot_path_get:")) << qelo::test::logs_text();
    EXPECT_TRUE(logged(" Failed to QELOUserGet().[0x")) << qelo::test::logs_text();
    EXPECT_EQ(qelo::test::calls("TORVCFileReadLines"), 0);
}

// Index of the n-th call of `function` (1-based) among those of its name
// that come after the first call of `after` in the trace.
int nth_call_after(const std::vector<std::string> &trace, const std::string &after, const std::string &function) {
    int seen = 0;
    bool started = false;
    for (const std::string &call : trace) {
        if (call.rfind(function + "(", 0) == 0)
            ++seen;
        if (started && call.rfind(function + "(", 0) == 0)
            return seen;
        if (call.rfind(after + "(", 0) == 0)
            started = true;
    }
    return 0;
}

TEST_F(PathGetTest, PlatformFailuresAreLogged) {
    write_file(kRuleFile, "user:1001:/home\n");
    // The rule list is the first list allocated after the group list.
    qelo::test::clear_calls();
    ASSERT_EQ(resolve("alice").result, 0);
    int rule_list_alloc = nth_call_after(qelo::test::call_trace(), "TORVGroupInfoListGet", "TORVCSzListAlloc");
    ASSERT_GT(rule_list_alloc, 0);

    struct Case {
        const char *function;
        int nth;
        long result;
        const char *log;
    } const cases[] = {
        {"TORVGroupInfoListGet", 1, 0, " Failed to TORVGroupInfoListGet().[0x0B00 "},
        {"TORVCSzListAlloc", rule_list_alloc, 0, " Failed to malloc list[0x0B00 "},
        {"TORVCFileReadLines", 1, -1, " Failed to QELOFTPChrootRuleEnum().[0x0B00 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        qelo::test::clear_logs();
        fail(c.function).nth(c.nth).returning(c.result).with_error(TORV_ERR_WRITE);
        Result r = resolve("alice");
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.path, std::string(255, 'x'));
        EXPECT_EQ(r.flag, kFlagUntouched);
        EXPECT_EQ(TORVCErrGet(), TORV_ERR_WRITE);
        EXPECT_TRUE(logged(c.log)) << qelo::test::logs_text();
        qelo::test::clear_faults();
    }
}

// The release calls that come after the last call of `after` in the trace.
std::vector<std::string> releases_after(const std::string &after) {
    const std::vector<std::string> trace = qelo::test::call_trace();
    auto last = std::find_if(trace.rbegin(), trace.rend(),
                             [&](const std::string &call) { return call.rfind(after + "(", 0) == 0; });
    std::vector<std::string> releases;
    for (auto it = last.base(); it != trace.end(); ++it)
        if (*it == "QELOUserFree()" || *it == "QELOShareFree()" || *it == "TORVCSzListFree()")
            releases.push_back(*it);
    return releases;
}

// Whatever the way out, the user record goes first, then the share record,
// the rule list and the group list, each only when it is held.
TEST_F(PathGetTest, ReleasesWhatItHoldsInOrder) {
    const std::string user = "QELOUserFree()";
    const std::string share = "QELOShareFree()";
    const std::string list = "TORVCSzListFree()";
    write_file(kRuleFile, "user:1001:/home\n");
    qelo::test::clear_calls();
    ASSERT_EQ(resolve("alice").result, 0);
    const int rule_list_alloc = nth_call_after(qelo::test::call_trace(), "TORVGroupInfoListGet", "TORVCSzListAlloc");
    ASSERT_GT(rule_list_alloc, 0);

    struct Case {
        const char *rules;
        const char *failing;  // the platform call made to fail, or null
        int nth;
        long failed_result;   // what the failing call gives: 0 is a null list
        const char *after;    // the releases counted come after this call
        int result;
        std::vector<std::string> releases;
    } const cases[] = {
        {"user:1001:/pub/dir\n", nullptr, 0, 0, "QELOShareGet", 0, {user, share, list, list}},
        {"user:1001:/nosuch/dir\n", nullptr, 0, 0, "QELOShareGet", -1, {user, list, list}},
        // The last parse releases its own field list before the clean-up.
        {"user:1001:/home/in\n", nullptr, 0, 0, "TORVCStrJoin", 0, {list, user, list, list}},
        {"user:1001:/home\n", "TORVCFileReadLines", 1, -1, "TORVCFileReadLines", -1, {list, user, list, list}},
        {"user:1001:/home\n", "TORVCSzListAlloc", rule_list_alloc, 0, "TORVCSzListAlloc", -1, {user, list}},
        {"user:1001:/home\n", "TORVGroupInfoListGet", 1, 0, "TORVGroupInfoListGet", -1, {user}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.rules) + (c.failing ? c.failing : ""));
        write_file(kRuleFile, c.rules);
        if (c.failing != nullptr)
            fail(c.failing).nth(c.nth).returning(c.failed_result);
        qelo::test::clear_calls();
        EXPECT_EQ(resolve("alice").result, c.result);
        EXPECT_EQ(releases_after(c.after), c.releases);
        qelo::test::clear_faults();
    }
}

// A user in many groups and a long rule file: the answer is the same as a
// plain scan gives, wherever the matching rule stands.
TEST_F(PathGetTest, ManyGroupsAndRules) {
    for (uint32_t gid = 5000; gid < 5300; ++gid)
        add_group("g" + std::to_string(gid), gid, "carol");
    std::string rules;
    for (uint32_t i = 0; i < 3000; ++i)
        rules += "group:" + std::to_string(9000 + i) + ":/pub/" + std::to_string(i) + "\n";
    rules += "group:5299:/pub/last\n";
    write_file(kRuleFile, rules);
    Result r = resolve("carol");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.path, "/share/pub/last");
    EXPECT_EQ(r.flag, 0);
}

}  // namespace
