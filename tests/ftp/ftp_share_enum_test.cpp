// The FTP share list.
#include <algorithm>
#include <string>
#include <syslog.h>
#include <vector>

#include "qelo_test.h"
#include "qeloftp.h"

namespace {

using qelo::test::calls;
using qelo::test::fail;
using qelo::test::logged;

class FtpShareEnumTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        list_ = TORVCSzListAlloc(16);
        ASSERT_NE(list_, nullptr);
        // The allocation above is matched by a free only in TearDown. Left in the call record, it
        // would put the counts compared in expect_released off by one.
        qelo::test::clear_calls();
    }
    void TearDown() override {
        TORVCSzListFree(list_);
        RootTest::TearDown();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (int i = 0; i < list_->nItem; ++i)
            out.emplace_back(list_->pszItem[i]);
        return out;
    }
    // Every path out releases the working list, and the share record once.
    void expect_released(int share_records) const {
        // The two counts are compared with each other, not with a fixed number, so lists that the
        // platform allocates and frees for itself do no harm. One share record serves the whole
        // walk, so it is freed once however many shares there are, and not at all if the walk
        // never starts.
        EXPECT_EQ(calls("TORVCSzListFree"), calls("TORVCSzListAlloc"));
        EXPECT_EQ(calls("QELOShareFree"), share_records);
    }

    TORVSzList *list_ = nullptr;
};

// The one captured line: the source unit and the line, the function's name
// and the line again (both line numbers equal), then `message`.
void expect_only_line(const std::string &message) {
    // The message goes into a regular expression, so callers must escape brackets in it. The fatal
    // assertions here end only this helper, not the test that calls it.
    ASSERT_EQ(qelo::test::logs().size(), 1u) << qelo::test::logs_text();
    const std::string text = qelo::test::logs()[0].text;
    EXPECT_THAT(text, ::testing::MatchesRegex("ftp_share_enum:[0-9]+ QELOFTPShareEnum\\([0-9]+\\) " + message));
    const std::size_t colon = text.find(':');
    const std::size_t paren = text.find('(');
    // The digits between the first colon and the first space are compared with those between the
    // parentheses: "ftp_share_enum:42 QELOFTPShareEnum(42) ..." gives 42 twice.
    EXPECT_EQ(text.substr(colon + 1, text.find(' ') - colon - 1), text.substr(paren + 1, text.find(')') - paren - 1))
        << text;
}

TEST_F(FtpShareEnumTest, NoSharesLeavesTheListAlone) {
    TORVCSzListPush(&list_, "mine");
    EXPECT_EQ(QELOFTPShareEnum(&list_, 0), 0);
    EXPECT_EQ(names(), std::vector<std::string>{"mine"});
    expect_released(0);
}

TEST_F(FtpShareEnumTest, ListsSharesNotClosedToFtp) {
    add_share("Public", "/share/Public");
    // Only ftp in the third argument closes a share, also as one name among several. In the fourth
    // or fifth it leaves the share listed, and so does a third argument that names just guest.
    add_share("Secret", "/share/Secret", "ftp,guest");
    add_share("Multimedia", "/share/Multimedia", "", "ftp");
    add_share("Web", "/share/Web", "guest", "", "ftp");
    EXPECT_EQ(QELOFTPShareEnum(&list_, 0), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"Public", "Multimedia", "Web"}));
    expect_released(1);
    EXPECT_TRUE(qelo::test::logs().empty()) << qelo::test::logs_text();
}

TEST_F(FtpShareEnumTest, FetchesAsksAndAppendsShareByShare) {
    add_share("Public", "/share/Public");
    add_share("Secret", "/share/Secret", "ftp");
    add_share("Web", "/share/Web");
    EXPECT_EQ(QELOFTPShareEnum(&list_, 3), 0);
    std::vector<std::string> trace;
    for (const std::string &call : qelo::test::call_trace())
        if (call.starts_with("TORVCSzList") || call.starts_with("QELOShare"))
            trace.push_back(call);
    // What the platform's listing does inside QELOShareEnum is its own.
    auto listing = std::find(trace.begin(), trace.end(), "QELOShareEnum()");
    // This must be a fatal check, because the erase below steps one past the iterator, which is
    // not allowed at the end of the vector.
    ASSERT_NE(listing, trace.end());
    // Everything between the listing call and the first TORVCSzListGet(0) is cut out, so the
    // expected trace does not depend on how the platform fills the working list.
    trace.erase(listing + 1, std::find(listing, trace.end(), "TORVCSzListGet(0)"));
    const std::vector<std::string> expected = {
        "TORVCSzListAlloc()",
        "QELOShareEnum()",
        "TORVCSzListGet(0)",
        "QELOShareGet(Public)",
        "QELOShareUserPrivGet(Public)",
        "TORVCSzListPush(Public)",
        "TORVCSzListGet(1)",
        "QELOShareGet(Secret)",
        "QELOShareUserPrivGet(Secret)",
        "TORVCSzListGet(2)",
        "QELOShareGet(Web)",
        "QELOShareUserPrivGet(Web)",
        "TORVCSzListPush(Web)",
        "QELOShareFree()",
        "TORVCSzListFree()",
    };
    // Secret is fetched and asked about but has no push. The share record is freed before the
    // working list.
    EXPECT_EQ(trace, expected);
}

TEST_F(FtpShareEnumTest, EveryShareClosedGivesNothing) {
    add_share("a", "/a", "ftp");
    add_share("b", "/b", "ftp");
    EXPECT_EQ(QELOFTPShareEnum(&list_, 0), 0);
    EXPECT_TRUE(names().empty());
}

TEST_F(FtpShareEnumTest, AppendsBehindExistingNamesAndRepeats) {
    add_share("Public", "/share/Public");
    add_share("Web", "/share/Web");
    TORVCSzListPush(&list_, "Web");
    EXPECT_EQ(QELOFTPShareEnum(&list_, 7), 0);
    // Names already in the caller's list are neither removed nor compared, so Web appears twice,
    // with the old entry still in front.
    EXPECT_EQ(names(), (std::vector<std::string>{"Web", "Public", "Web"}));
    EXPECT_EQ(qelo::test::call_subjects("QELOShareUserPrivGet").size(), 2u);
}

TEST_F(FtpShareEnumTest, ShareThatCannotBeFetchedIsSkipped) {
    add_share("share1", "/s1");
    add_share("share2", "/s2");
    add_share("share3", "/s3");
    // The error says that the share does not exist, which costs only that share: it is logged and
    // the walk goes on to share3. The 5120 in the log line is this error code in decimal.
    fail("QELOShareGet").when("share2").with_error(TORV_ERR_NO_SUCH_SHARE);
    EXPECT_EQ(QELOFTPShareEnum(&list_, 0), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"share1", "share3"}));
    ASSERT_EQ(qelo::test::logs().size(), 1u) << qelo::test::logs_text();
    EXPECT_EQ(qelo::test::logs()[0].priority, LOG_ERR);
    EXPECT_TRUE(logged("ftp_share_enum:")) << qelo::test::logs_text();
    EXPECT_TRUE(logged("QELOFTPShareEnum(")) << qelo::test::logs_text();
    EXPECT_TRUE(logged("QELOShareGet failed!! err=[5120]")) << qelo::test::logs_text();
    expect_only_line("QELOShareGet failed!! err=\\[5120\\]");
    expect_released(1);
}

TEST_F(FtpShareEnumTest, FailedPrivilegeQueryStillLists) {
    add_share("Public", "/share/Public");
    add_share("Closed", "/share/Closed", "ftp");
    // The fault names no error code, only the result -1. Such a query counts as "not closed", so
    // Closed is listed although ftp is shut out of it.
    fail("QELOShareUserPrivGet").when("Closed").returning(-1);
    EXPECT_EQ(QELOFTPShareEnum(&list_, 0), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"Public", "Closed"}));
}

TEST_F(FtpShareEnumTest, FailedAppendFailsTheCall) {
    add_share("Public", "/share/Public");
    add_share("Web", "/share/Web");
    // The first push of the name is the platform's own, into the working list.
    fail("TORVCSzListPush").when("Public").nth(2).with_error(TORV_ERR_NO_MEMORY);
    EXPECT_EQ(QELOFTPShareEnum(&list_, 0), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_NO_MEMORY);
    EXPECT_EQ(calls("QELOShareGet"), 1) << "nothing is looked at after the failed append";
    expect_released(1);
}

// A look-up that could not look ends the call after its log line; one that
// found nothing keeps the skip (share record) or the listing (privilege).
struct LookUpCase {
    const char *function;
    int code;
    int result;
    std::vector<std::string> listed;  // when the call succeeds
    const char *log;                  // the one line's message, or null for none
};

// GoogleTest finds this function through the namespace of its argument and uses it to describe the
// case in a failure message, in place of a dump of the struct's bytes.
void PrintTo(const LookUpCase &c, std::ostream *out) { *out << c.function << " with error " << c.code; }

class FtpShareLookUpTest : public FtpShareEnumTest, public ::testing::WithParamInterface<LookUpCase> {};

TEST_P(FtpShareLookUpTest, FailsOnlyWhenThePlatformCouldNotLook) {
    const LookUpCase &c = GetParam();
    add_share("Public", "/share/Public");
    add_share("Closed", "/share/Closed", "ftp");
    add_share("Web", "/share/Web");
    // Closed is the second of three shares, so the fault strikes after Public has been handled,
    // and Web shows whether the walk went on.
    fail(c.function).when("Closed").with_error(c.code);
    EXPECT_EQ(QELOFTPShareEnum(&list_, 0), c.result);
    // The code is still there when the call succeeds with 0, so callers must go by the result and
    // not by the error value.
    EXPECT_EQ(TORVCErrGet(), c.code);
    // After a failure the list is not checked, as Public may already have been appended. Two
    // fetches, Public and Closed, show that the walk stopped there.
    if (c.result == 0)
        EXPECT_EQ(names(), c.listed);
    else
        EXPECT_EQ(calls("QELOShareGet"), 2) << "nothing is looked at after the failure";
    if (c.log != nullptr)
        expect_only_line(c.log);
    else
        EXPECT_TRUE(qelo::test::logs().empty()) << qelo::test::logs_text();
    expect_released(1);
}

// Running out of memory (512) or failing to open a file (2304) ends the call with -1 for both
// look-ups. A missing share is skipped with a log line, while an invalid argument in the privilege
// query lists the share and logs nothing.
INSTANTIATE_TEST_SUITE_P(
    Failures, FtpShareLookUpTest,
    ::testing::Values(
        LookUpCase{"QELOShareGet", TORV_ERR_NO_MEMORY, -1, {}, "QELOShareGet failed!! err=\\[512\\]"},
        LookUpCase{"QELOShareGet", TORV_ERR_OPEN, -1, {}, "QELOShareGet failed!! err=\\[2304\\]"},
        LookUpCase{"QELOShareGet", TORV_ERR_NO_SUCH_SHARE, 0, {"Public", "Web"},
                   "QELOShareGet failed!! err=\\[5120\\]"},
        LookUpCase{"QELOShareUserPrivGet", TORV_ERR_NO_MEMORY, -1, {}, "QELOShareUserPrivGet failed!! err=\\[512\\]"},
        LookUpCase{"QELOShareUserPrivGet", TORV_ERR_OPEN, -1, {}, "QELOShareUserPrivGet failed!! err=\\[2304\\]"},
        LookUpCase{"QELOShareUserPrivGet", TORV_ERR_INVALID_ARG, 0, {"Public", "Closed", "Web"}, nullptr}));

TEST_F(FtpShareEnumTest, UnreadableShareListFails) {
    add_share("Public", "/share/Public");
    TORVCSzListPush(&list_, "mine");
    fail("QELOShareEnum").with_error(TORV_ERR_OPEN);
    EXPECT_EQ(QELOFTPShareEnum(&list_, 0), -1);
    // The listing fails before anything is appended, so the caller's list keeps just its own
    // entry. No share record has been fetched by then, hence the 0 below.
    EXPECT_EQ(names(), std::vector<std::string>{"mine"});
    ASSERT_EQ(qelo::test::logs().size(), 1u) << qelo::test::logs_text();
    EXPECT_TRUE(logged("ftp_share_enum:")) << qelo::test::logs_text();
    EXPECT_TRUE(logged("QELOFTPShareEnum(")) << qelo::test::logs_text();
    EXPECT_TRUE(logged("QELOShareEnum failed!! err=[2304]")) << qelo::test::logs_text();
    expect_only_line("QELOShareEnum failed!! err=\\[2304\\]");
    expect_released(0);
}

TEST_F(FtpShareEnumTest, WorkingListNotAllocatedFails) {
    add_share("Public", "/share/Public");
    // The caller's list was allocated in SetUp, before this fault was set, so only the working
    // list inside the call is affected.
    fail("TORVCSzListAlloc").returning(0).with_error(TORV_ERR_NO_MEMORY);
    EXPECT_EQ(QELOFTPShareEnum(&list_, 0), -1);
    EXPECT_TRUE(names().empty());
    ASSERT_EQ(qelo::test::logs().size(), 1u) << qelo::test::logs_text();
    // A search from position 0 that must give 0 means "starts with". This line carries no source
    // unit in front, unlike the other messages, so expect_only_line cannot be used for it.
    EXPECT_EQ(qelo::test::logs()[0].text.rfind("QELOFTPShareEnum(", 0), 0u) << qelo::test::logs_text();
    EXPECT_TRUE(logged("TORVCSzListAlloc failed!! err=[512]")) << qelo::test::logs_text();
    EXPECT_THAT(qelo::test::logs()[0].text,
                ::testing::MatchesRegex("QELOFTPShareEnum\\([0-9]+\\) TORVCSzListAlloc failed!! err=\\[512\\]"));
    EXPECT_EQ(calls("QELOShareEnum"), 0);
}

}  // namespace
