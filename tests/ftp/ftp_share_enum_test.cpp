// The FTP share list.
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
        EXPECT_EQ(calls("TORVCSzListFree"), calls("TORVCSzListAlloc"));
        EXPECT_EQ(calls("QELOShareFree"), share_records);
    }

    TORVSzList *list_ = nullptr;
};

TEST_F(FtpShareEnumTest, NoSharesLeavesTheListAlone) {
    TORVCSzListPush(&list_, "mine");
    EXPECT_EQ(QELOFTPShareEnum(&list_, 0), 0);
    EXPECT_EQ(names(), std::vector<std::string>{"mine"});
    expect_released(0);
}

TEST_F(FtpShareEnumTest, ListsSharesNotClosedToFtp) {
    add_share("Public", "/share/Public");
    add_share("Secret", "/share/Secret", "ftp,guest");
    add_share("Multimedia", "/share/Multimedia", "", "ftp");
    add_share("Web", "/share/Web", "guest", "", "ftp");
    EXPECT_EQ(QELOFTPShareEnum(&list_, 0), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"Public", "Multimedia", "Web"}));
    expect_released(1);
    EXPECT_TRUE(qelo::test::logs().empty()) << qelo::test::logs_text();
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
    EXPECT_EQ(names(), (std::vector<std::string>{"Web", "Public", "Web"}));
    EXPECT_EQ(qelo::test::call_subjects("QELOShareUserPrivGet").size(), 2u);
}

TEST_F(FtpShareEnumTest, ShareThatCannotBeFetchedIsSkipped) {
    add_share("share1", "/s1");
    add_share("share2", "/s2");
    add_share("share3", "/s3");
    fail("QELOShareGet").when("share2").with_error(TORV_ERR_NO_SUCH_SHARE);
    EXPECT_EQ(QELOFTPShareEnum(&list_, 0), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"share1", "share3"}));
    ASSERT_EQ(qelo::test::logs().size(), 1u) << qelo::test::logs_text();
    EXPECT_EQ(qelo::test::logs()[0].priority, LOG_ERR);
    EXPECT_TRUE(logged("ftp_share_enum:")) << qelo::test::logs_text();
    EXPECT_TRUE(logged("QELOFTPShareEnum(")) << qelo::test::logs_text();
    EXPECT_TRUE(logged("QELOShareGet failed!! err=[5120]")) << qelo::test::logs_text();
    expect_released(1);
}

TEST_F(FtpShareEnumTest, FailedPrivilegeQueryStillLists) {
    add_share("Public", "/share/Public");
    add_share("Closed", "/share/Closed", "ftp");
    fail("QELOShareUserPrivGet").when("Closed").returning(-1);
    EXPECT_EQ(QELOFTPShareEnum(&list_, 0), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"Public", "Closed"}));
}

TEST_F(FtpShareEnumTest, UnreadableShareListFails) {
    add_share("Public", "/share/Public");
    TORVCSzListPush(&list_, "mine");
    fail("QELOShareEnum").with_error(TORV_ERR_OPEN);
    EXPECT_EQ(QELOFTPShareEnum(&list_, 0), -1);
    EXPECT_EQ(names(), std::vector<std::string>{"mine"});
    ASSERT_EQ(qelo::test::logs().size(), 1u) << qelo::test::logs_text();
    EXPECT_TRUE(logged("ftp_share_enum:")) << qelo::test::logs_text();
    EXPECT_TRUE(logged("QELOFTPShareEnum(")) << qelo::test::logs_text();
    EXPECT_TRUE(logged("QELOShareEnum failed!! err=[2304]")) << qelo::test::logs_text();
    expect_released(0);
}

TEST_F(FtpShareEnumTest, WorkingListNotAllocatedFails) {
    add_share("Public", "/share/Public");
    fail("TORVCSzListAlloc").returning(0).with_error(TORV_ERR_NO_MEMORY);
    EXPECT_EQ(QELOFTPShareEnum(&list_, 0), -1);
    EXPECT_TRUE(names().empty());
    ASSERT_EQ(qelo::test::logs().size(), 1u) << qelo::test::logs_text();
    EXPECT_EQ(qelo::test::logs()[0].text.rfind("QELOFTPShareEnum(", 0), 0u) << qelo::test::logs_text();
    EXPECT_TRUE(logged("TORVCSzListAlloc failed!! err=[512]")) << qelo::test::logs_text();
    EXPECT_EQ(calls("QELOShareEnum"), 0);
}

}  // namespace
