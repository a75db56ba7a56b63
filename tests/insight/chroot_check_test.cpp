// chroot_check: each kind of finding from a small rule file, and that the
// check reads the file as the library does.
#include <filesystem>
#include <string>
#include <vector>

#include "chroot_check.h"
#include "qelo_test.h"
#include "qeloftp.h"

namespace {

using qeloctl::Json;
using qeloctl::Outcome;

// Runs qeloctl::chroot_check() inside the test process on rule, account and share files written
// through the fixture, and compares the status, text, error and JSON it returns. A table pairs
// small rule files with their exact findings; the same rule texts, joined into one file, then
// serve to compare the check's reading with QELOFTPChrootRuleEnum. The remaining tests separate
// three outcomes: no findings, findings, and a check that could not be done. Faults are planted
// with qelo::test::fail or by changing a file, and this has to happen before chroot_check() is
// called.
constexpr char kRuleFile[] = "usr/qelo/etc/ftpchrootrule.conf";

// alice (501) and bob (502) of the group staff (100), the directory user
// CORP+erin (1000001) of CORP+eng (1000600); the share pub.
class ChrootCheckTest : public qelo::test::RootTest {
protected:
    // The rows rely on these ids and this share existing, so that each row yields just the
    // findings it is written for. The ids 4242 and 4243 must stay unused, because the
    // missing-account cases name them. No share called home is added, yet the Clean row expects no
    // finding for /home.
    void SetUp() override {
        RootTest::SetUp();
        add_user("alice", 501, 100, "/share/homes/alice");
        add_user("bob", 502, 100, "/share/homes/bob");
        add_group("staff", 100, "alice,bob");
        add_user("CORP+erin", 1000001, 1000600, "/share/homes/DOMAIN=CORP/erin", true);
        add_group("CORP+eng", 1000600, "CORP+erin", true);
        add_share("pub", "/share/pub");
    }
};

struct Row {
    // Becomes part of the gtest test name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char *name;
    // Written to the rule file as it stands, line ends included. Each text must end in a newline,
    // because one test joins the rows and a missing newline would fuse two rules into one.
    const char *rules;
    const char *findings;  // the JSON array of findings
};

const Row kRows[] = {
    {"Clean", "user:501:/home\ngroup:100:/pub/in\nuser:1000001:/home\ngroup:1000600:/pub\nuser:502:/pub/a..b\n",
     "[]"},
    {"EmptyLine", "user:501:/home\n\nuser:502:/home\n",
     R"([{"kind":"not_a_rule","line_number":2,"line":"","reason":"empty line"}])"},
    {"TooFewFields", "user:501\n",
     R"([{"kind":"not_a_rule","line_number":1,"line":"user:501","reason":"too few fields"}])"},
    {"BadId", "user:50x:/home\n",
     R"([{"kind":"not_a_rule","line_number":1,"line":"user:50x:/home","reason":"bad id"}])"},
    {"EmptyTarget", "user:501:\n",
     R"([{"kind":"not_a_rule","line_number":1,"line":"user:501:","reason":"empty target"}])"},
    {"CommentReadAsRule", "#user:100:/home\n",
     R"([{"kind":"comment_read_as_rule","line_number":1,"line":"#user:100:/home",
          "account":{"kind":"group","id":100}}])"},
    {"KindReadAsGroup", "User:100:/pub\n",
     R"([{"kind":"kind_read_as_group","line_number":1,"line":"User:100:/pub",
          "account":{"kind":"group","id":100}}])"},
    {"CrlfLineEnd", "user:501:/home\r\nuser:502:/home\n",
     R"([{"kind":"crlf_line_end","line_number":1,"line":"user:501:/home"}])"},
    {"MissingUser", "user:4242:/home\n",
     R"([{"kind":"missing_account","line_number":1,"line":"user:4242:/home",
          "account":{"kind":"user","id":4242}}])"},
    {"MissingUserBeforeALastLineThatIsNoRule", "user:4242:/home\nuser:501\n",
     R"([{"kind":"missing_account","line_number":1,"line":"user:4242:/home","account":{"kind":"user","id":4242}},
         {"kind":"not_a_rule","line_number":2,"line":"user:501","reason":"too few fields"}])"},
    {"MissingGroup", "group:4242:/pub\n",
     R"([{"kind":"missing_account","line_number":1,"line":"group:4242:/pub",
          "account":{"kind":"group","id":4242}}])"},
    {"MissingShare", "group:100:/Pub/in\n",
     R"([{"kind":"missing_share","line_number":1,"line":"group:100:/Pub/in","share":"Pub"}])"},
    {"TargetTooShort", "user:501:/\n",
     R"([{"kind":"refused_target","line_number":1,"line":"user:501:/","reason":"too short"}])"},
    {"TargetClimbsOut", "user:501:/pub/in/../../etc\n",
     R"([{"kind":"refused_target","line_number":1,"line":"user:501:/pub/in/../../etc","reason":"'..' component"}])"},
    {"Duplicate", "user:501:/home\ngroup:100:/pub\nuser:501:/home\n",
     R"([{"kind":"duplicate","line_number":3,"line":"user:501:/home","shadowed_by":1}])"},
    {"ShadowedUid", "user:501:/home\nuser:0501:/pub\n",
     R"([{"kind":"shadowed","line_number":2,"line":"user:0501:/pub","shadowed_by":1}])"},
    {"ShadowedGid", "group:100:/pub\nuser:501:/home\ngroup:100:/home\n",
     R"([{"kind":"shadowed","line_number":3,"line":"group:100:/home","shadowed_by":1}])"},
};

class ChrootCheckRowTest : public ChrootCheckTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ChrootCheckRowTest, GivesTheFindingOfItsLine) {
    write_file(kRuleFile, GetParam().rules);
    const Outcome out = qeloctl::chroot_check();
    const Json expected = Json::parse(GetParam().findings);
    // The whole object is compared, so a surplus finding or a different order fails the row too.
    EXPECT_EQ(out.json, Json({{"findings", expected}})) << out.json.dump();
    EXPECT_EQ(out.status, expected.empty() ? qeloctl::kOk : qeloctl::kFailed);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChrootCheckRowTest, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ChrootCheckTest, TextHasOneLinePerFindingInFileOrder) {
    write_file(kRuleFile, "user:4242:/Nope\r\nuser:501:/home\nuser:501:/home\n");
    const Outcome out = qeloctl::chroot_check();
    EXPECT_EQ(out.status, qeloctl::kFailed);
    EXPECT_EQ(out.text,
              "1: crlf_line_end: user:4242:/Nope (ends in \\r\\n)\n"
              "1: missing_account: user:4242:/Nope (no user has uid 4242)\n"
              "1: missing_share: user:4242:/Nope (no share Nope)\n"
              "3: duplicate: user:501:/home (the same as line 2)\n");
    EXPECT_EQ(out.error, "4 findings in /usr/qelo/etc/ftpchrootrule.conf");
}

// A user line that the platform passes over holds no account: a rule for
// its uid names a missing one.
TEST_F(ChrootCheckTest, AUserLineThePlatformSkipsHoldsNoAccount) {
    // Each of these lines has 4243 in its uid field, so a reader that took any of them for an
    // account would report nothing. The last one has four fields where a passwd line has seven.
    for (const std::string_view line : {"#old:x:4243:100::/share/homes/old:/bin/sh",
                                        "-nis:x:4243:100::/share/homes/nis:/bin/sh",
                                        "+nis:x:4243:100::/share/homes/nis:/bin/sh", "short:x:4243:100"}) {
        SCOPED_TRACE(line);
        write_file("etc/passwd", "alice:x:501:100::/share/homes/alice:/bin/sh\n" + std::string(line) + "\n");
        write_file(kRuleFile, "user:4243:/home\n");
        const Outcome out = qeloctl::chroot_check();
        EXPECT_EQ(out.text, "1: missing_account: user:4243:/home (no user has uid 4243)\n");
    }
}

TEST_F(ChrootCheckTest, NoRuleFileIsClean) {
    // No rule file has been written at this point. A missing file counts as no rules, unlike a
    // file that exists and cannot be read, which is a failure.
    const Outcome out = qeloctl::chroot_check();
    EXPECT_EQ(out.status, qeloctl::kOk);
    EXPECT_EQ(out.text, "no findings\n");
}

// Every line the check does not call "not a rule" for its parse is one the
// library lists, and the other way round.
TEST_F(ChrootCheckTest, PassesOverExactlyTheLinesTheLibraryPassesOver) {
    std::string rules;
    for (const Row &row : kRows)
        rules += row.rules;
    write_file(kRuleFile, rules);

    std::size_t lines = 0;
    std::size_t passed_over = 0;
    std::string error;
    ASSERT_TRUE(qeloctl::for_each_rule_line(
        [&](const qeloctl::RuleFileLine &line) {
            ++lines;
            // Counts lines that do not parse as rules. A rule with a missing account or a refused
            // target still counts as a rule here.
            passed_over += line.is_rule ? 0 : 1;
            return true;
        },
        error))
        << error;
    // The list goes in by address, so the free has to use the variable's value after the call.
    TORVSzList *list = TORVCSzListAlloc(1024);
    const int listed = QELOFTPChrootRuleEnum(&list);
    TORVCSzListFree(list);
    // The rows hold 30 lines, 5 of them expected as not_a_rule, which leaves 25 for the library to
    // list. A negative result would turn into a huge unsigned number and fail here as well.
    EXPECT_EQ(static_cast<std::size_t>(listed), lines - passed_over);
}

TEST_F(ChrootCheckTest, AnUnreadableRuleFileIsAFailureNotAFinding) {
    write_file(kRuleFile, "user:501:/home\n");
    // The rule itself is sound, so the planted read error is the one cause of the failure.
    qelo::test::fail("TORVCFileReadLines").with_error(TORV_ERR_OPEN);
    const Outcome out = qeloctl::chroot_check();
    EXPECT_EQ(out.status, qeloctl::kFailed);
    EXPECT_THAT(out.error, ::testing::HasSubstr("cannot read /usr/qelo/etc/ftpchrootrule.conf: platform error 0x0900"));
    // Findings and failures share the status kFailed. The empty object, without a "findings" key,
    // tells a check that did not run from one that found something.
    EXPECT_EQ(out.json, Json::object());
}

// An account file that is no regular file is not read (a FIFO would never
// end): the check asks the platform, which refuses it too.
TEST_F(ChrootCheckTest, AnAccountFileThatIsNoRegularFileIsAFailure) {
    write_file(kRuleFile, "user:501:/home\n");
    // A directory takes the place of the account file. Uid 501 must then give a lookup failure and
    // not a missing_account finding, since nothing is known about the account.
    std::filesystem::remove(path("etc/passwd"));
    make_dir("etc/passwd");
    const Outcome out = qeloctl::chroot_check();
    EXPECT_EQ(out.status, qeloctl::kFailed);
    EXPECT_THAT(out.error, ::testing::HasSubstr("cannot look up uid 501"));
}

// Without account files of its own layout, the check asks the platform.
class ChrootCheckWithoutAccountFilesTest : public qelo::test::RootTest {};

TEST_F(ChrootCheckWithoutAccountFilesTest, AnAccountThePlatformCannotLookUpIsAFailure) {
    write_file(kRuleFile, "user:4242:/home\n");
    // The planted error makes the lookup itself fail, which must not be reported as "no user has
    // uid 4242".
    qelo::test::fail("QELOUserGetByUID").with_error(TORV_ERR_READ);
    const Outcome out = qeloctl::chroot_check();
    EXPECT_EQ(out.status, qeloctl::kFailed);
    EXPECT_THAT(out.error, ::testing::HasSubstr("cannot look up uid 4242"));
}

}  // namespace
