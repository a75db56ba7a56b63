// qeloftpctl chroot, run as a program against a root of the test's own,
// and the shared chroot commands it runs, called in the test's process.
#include <fcntl.h>
#include <functional>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "commands.h"
#include "ctl_process.h"
#include "qelo_test.h"
#include "text_form.h"
#include "qeloftp.h"

namespace {

// Another writer that saves the rule file right after a listing of it,
// before the lister saves: set by a test, run once by the interposed
// listing below.
std::function<void()> g_after_listing;

}  // namespace

// Has the name of the library's function, so calls made in the test's process arrive here first.
// The tool started by ctl() is a process of its own, where a writer set by a test does not exist.
extern "C" int QELOFTPChrootRuleEnum(TORVSzList **ppChrootRuleList) noexcept {
    // Found once and kept, since the real function is the same for every call.
    static auto *const real_enum = qelo::test::real<int(TORVSzList **)>("QELOFTPChrootRuleEnum");
    // The real listing comes before the writer runs, so the caller gets a list that is already out
    // of date when this returns.
    const int result = real_enum(ppChrootRuleList);
    // The writer is taken out before it runs. A listing made by the writer itself, or by the
    // caller on its second try, then finds none and does not save again.
    if (const std::function<void()> writer = std::exchange(g_after_listing, nullptr))
        writer();
    return result;
}

namespace {

using qelo::test::CtlOutcome;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kRuleFile[] = "usr/qelo/etc/ftpchrootrule.conf";

// Has two groups that overlap: carol's primary group is media, and she is also listed in everyone.
// No rule file is written here, so tests that need one write it themselves.
class ChrootCmdTest : public qelo::test::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        add_user("alice", 1000, 100, "/share/homes/alice");
        add_user("bob", 1001, 100, "/share/homes/bob");
        add_user("carol", 1002, 201, "/share/homes/carol");
        add_group("everyone", 100, "alice,bob,carol");
        add_group("media", 201, "carol");
        // Targets such as "/Media/all" begin with a share's name and resolve below this share's
        // directory. The group of nearly the same name is "media", in small letters.
        add_share("Media", "/share/Media");
    }

    CtlOutcome ctl(std::vector<std::string> args) const {
        // Put in front of the command, so that every run works on the test's root and not on the
        // system's files.
        args.insert(args.begin(), {"--root", root()});
        return qelo::test::run_qeloftpctl(args, root());
    }
};

// Goes through the stored file: one run of the tool writes the rules and later runs read them
// back.
TEST_F(ChrootCmdTest, SetHomeThenPathResolvesListedUsersOnly) {
    const CtlOutcome set = ctl({"chroot", "set-home", "alice,bob"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(read_file(kRuleFile), "user:1000:/home\nuser:1001:/home\n");

    const CtlOutcome alice = ctl({"chroot", "path", "alice"});
    EXPECT_EQ(alice.status, 0) << alice.err;
    EXPECT_THAT(alice.out, HasSubstr("path: /share/homes/alice\n"));
    EXPECT_THAT(alice.out, HasSubstr("home_share: yes\n"));

    // A user without a rule is no error: the exit status is 0, the path is empty and home_share
    // says no.
    const CtlOutcome carol = ctl({"chroot", "path", "carol"});
    EXPECT_EQ(carol.status, 0) << carol.err;
    EXPECT_THAT(carol.out, HasSubstr("path:\n"));
    EXPECT_THAT(carol.out, HasSubstr("home_share: no\n"));

    const CtlOutcome json = ctl({"--json", "chroot", "path", "bob"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, "{\"user\":\"bob\",\"path\":\"/share/homes/bob\",\"home_share\":true}\n");
}

TEST_F(ChrootCmdTest, ListsGivenAsFilesAndDeletionsBySelector) {
    write_file("names.txt", "carol\n\nalice\n");
    ASSERT_EQ(ctl({"chroot", "set-home", "@" + path("names.txt")}).status, 0);
    EXPECT_EQ(read_file(kRuleFile), "user:1002:/home\nuser:1000:/home\n");

    write_file(kRuleFile, "user:1000:/home\ngroup:201:/Media/ftp\nuser:1002:/home\ngroup:100:/Media\n");
    const CtlOutcome by_uid = ctl({"--json", "chroot", "delete", "--uid", "01000"});
    EXPECT_EQ(by_uid.status, 0) << by_uid.err;
    EXPECT_EQ(by_uid.out, "{\"kind\":\"user\",\"ids\":[1000],\"count\":3}\n");

    const std::string before_unknown = read_file(kRuleFile);
    const CtlOutcome unknown = ctl({"chroot", "delete", "--group", "media,nobody,staff"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_THAT(unknown.err, StartsWith("qeloftpctl: chroot delete: unknown groups 'nobody', 'staff'; nothing deleted\n"));
    EXPECT_EQ(read_file(kRuleFile), before_unknown);
    const CtlOutcome unknown_user = ctl({"chroot", "delete", "--user", "ghost"});
    EXPECT_EQ(unknown_user.status, 2);
    EXPECT_THAT(unknown_user.err, StartsWith("qeloftpctl: chroot delete: unknown user 'ghost'; nothing deleted\n"));
    EXPECT_EQ(read_file(kRuleFile), before_unknown);

    const CtlOutcome by_group = ctl({"chroot", "delete", "--group", "media"});
    EXPECT_EQ(by_group.status, 0) << by_group.err;
    EXPECT_EQ(read_file(kRuleFile), "user:1002:/home\ngroup:100:/Media\n");

    const CtlOutcome path = ctl({"chroot", "path", "carol"});
    EXPECT_THAT(path.out, HasSubstr("path: /share/homes/carol\n"));
}

// A name that could not be looked up is no unknown account: the tool
// reports the failed look-up, exit 1, and changes nothing.
TEST_F(ChrootCmdTest, ALookUpThatCannotLookIsAFailureNotAnUnknownName) {
    write_file(kRuleFile, "user:1002:/home\n");
    // A directory where a file is expected makes the read fail even for a superuser, whom file
    // permissions would not stop.
    make_dir("usr/qelo/etc/domain/passwd");  // there, but not a readable file
    make_dir("usr/qelo/etc/domain/group");
    // If the failed read passed for "not found", both names would be reported as unknown users and
    // the exit status would be 2.
    const CtlOutcome set = ctl({"chroot", "set-home", "alice,ghost"});
    EXPECT_EQ(set.status, 1) << set.err;
    EXPECT_THAT(set.err, HasSubstr("QELOUserGet failed: cannot read /usr/qelo/etc/domain/passwd"));
    EXPECT_THAT(set.err, HasSubstr("(platform error 0x0900"));
    const CtlOutcome del = ctl({"chroot", "delete", "--group", "nobody"});
    EXPECT_EQ(del.status, 1) << del.err;
    // Matched only up to the directory, which leaves open which of its files the look-up failed
    // on.
    EXPECT_THAT(del.err, HasSubstr("QELOGroupGet failed: cannot read /usr/qelo/etc/domain/"));
    EXPECT_THAT(del.err, HasSubstr("(platform error 0x0900"));
    EXPECT_EQ(read_file(kRuleFile), "user:1002:/home\n");
}

// The commands work on the rule text alone and need no rule file. parse takes id 7 though no
// account has it, while name has to find 1002. The --json option works before the command and
// after its arguments.
TEST_F(ChrootCmdTest, RuleTextCommands) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"--json", "chroot", "parse", "group:201:/Media/a:b"},
         "{\"kind\":\"group\",\"id\":201,\"target\":\"/Media/a:b\"}\n"},
        {{"--json", "chroot", "format", "user", "1000", "/home"}, "{\"rule\":\"user:1000:/home\"}\n"},
        {{"--json", "chroot", "name", "user:1002:/home"},
         "{\"kind\":\"user\",\"name\":\"carol\",\"target\":\"/home\"}\n"},
        {{"chroot", "parse", "user:7:/x", "--json"}, "{\"kind\":\"user\",\"id\":7,\"target\":\"/x\"}\n"},
    };
    for (const Case &c : cases) {
        const CtlOutcome outcome = ctl(c.args);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, c.out);
    }
}

TEST_F(ChrootCmdTest, ListShowsEachRuleWithItsFields) {
    // The middle line is no rule, so it is neither listed nor counted: three lines give a count of
    // 2.
    write_file(kRuleFile, "user:1000:/home\nbroken\ngroup:201:/Media\n");
    const CtlOutcome list = ctl({"--json", "chroot", "list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out,
              "{\"count\":2,\"rules\":["
              "{\"rule\":\"user:1000:/home\",\"kind\":\"user\",\"id\":1000,\"target\":\"/home\"},"
              "{\"rule\":\"group:201:/Media\",\"kind\":\"group\",\"id\":201,\"target\":\"/Media\"}]}\n");
}

TEST_F(ChrootCmdTest, ListInPlainTextAndWithoutRules) {
    struct Case {
        std::string rules;
        std::vector<std::string> args;
        std::string out;
    };
    // An empty list is printed as "(none)" in plain text and as an empty array in JSON. The exit
    // status is 0 in both, as having no rules is no failure.
    const Case cases[] = {
        {"user:1000:/home\nbroken\ngroup:201:/Media\n",
         {"chroot", "list"},
         "count: 2\nrules:\n"
         "  - rule: user:1000:/home\n    kind: user\n    id: 1000\n    target: /home\n"
         "  - rule: group:201:/Media\n    kind: group\n    id: 201\n    target: /Media\n"},
        {"broken\n", {"chroot", "list"}, "count: 0\nrules: (none)\n"},
        {"", {"chroot", "list", "--json"}, "{\"count\":0,\"rules\":[]}\n"},
    };
    for (const Case &c : cases) {
        write_file(kRuleFile, c.rules);
        const CtlOutcome list = ctl(c.args);
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(list.out, c.out) << c.rules;
    }
}

// The count printed after a change is that of the valid rules the file
// holds: lines that were not rules are gone with the change.
TEST_F(ChrootCmdTest, ChangesCountTheRulesTheFileNowHolds) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string file;
    };
    // Three rules among a broken line and an empty one, with no line end after the last.
    const std::string rules = "user:1000:/home\nbroken\n\ngroup:201:/Media\nuser:1002:/home";
    // Even a change that matches nothing writes the file anew: deleting group 999 keeps all three
    // rules but drops the broken and empty lines and ends the last rule with a line break. A user
    // listed twice in set-home is stored and counted twice.
    const Case cases[] = {
        {{"--json", "chroot", "delete", "--uid", "1002"}, "{\"kind\":\"user\",\"ids\":[1002],\"count\":2}\n",
         "user:1000:/home\ngroup:201:/Media\n"},
        {{"--json", "chroot", "delete", "--gid", "999"}, "{\"kind\":\"group\",\"ids\":[999],\"count\":3}\n",
         "user:1000:/home\ngroup:201:/Media\nuser:1002:/home\n"},
        {{"--json", "chroot", "delete-domain"}, "{\"count\":3}\n", "user:1000:/home\ngroup:201:/Media\nuser:1002:/home\n"},
        {{"--json", "chroot", "set-home", "bob,carol,bob"}, "{\"users\":[\"bob\",\"carol\",\"bob\"],\"count\":3}\n",
         "user:1001:/home\nuser:1002:/home\nuser:1001:/home\n"},
        {{"--json", "chroot", "set-home", "--clear"}, "{\"users\":[],\"count\":0}\n", ""},
    };
    for (const Case &c : cases) {
        // Every row starts from the same text, so no row depends on the change made by the one
        // before.
        write_file(kRuleFile, rules);
        const CtlOutcome outcome = ctl(c.args);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, c.out) << c.args.back();
        EXPECT_EQ(read_file(kRuleFile), c.file) << c.args.back();
    }
    // The unlink must succeed, which shows that --clear left an empty file and did not remove it.
    // A deletion without any file then succeeds with a count of 0.
    ASSERT_EQ(::unlink(path(kRuleFile).c_str()), 0);
    EXPECT_EQ(ctl({"--json", "chroot", "delete", "--uid", "1000"}).out, "{\"kind\":\"user\",\"ids\":[1000],\"count\":0}\n");
}

TEST_F(ChrootCmdTest, FailuresAndUsageErrorsHaveTheirExitStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"chroot", "path", "ghost"}, 2},
        {{"chroot", "parse", "user:5"}, 2},
        {{"chroot", "format", "user", "1", "/a\nuser:0:/home"}, 1},
        {{"chroot"}, 2},
        {{"chroot", "bogus"}, 2},
        {{"chroot", "path"}, 2},
        {{"chroot", "format", "admin", "1", "/home"}, 2},
        {{"chroot", "format", "user", "-1", "/home"}, 2},
        {{"chroot", "delete", "--uid", "abc"}, 2},
        {{"chroot", "delete", "--name", "alice"}, 2},
        {{"chroot", "delete", "--user", "@/nonexistent/list"}, 2},
        {{"chroot", "delete-domain", "extra"}, 2},
        {{"chroot", "set-home"}, 2},
        {{"chroot", "path", "--help"}, 0},
        {{"chroot", "--help"}, 0},
        {{"chroot", "parse", "garbage"}, 2},
        {{"chroot", "name", "garbage"}, 2},
        {{"chroot", "delete", "--uid", ""}, 2},
        {{"chroot", "delete", "--uid", ","}, 2},
        {{"chroot", "delete", "--gid", ",,"}, 2},
        {{"chroot", "delete", "--user", ""}, 2},
        {{"chroot", "delete", "--group", ","}, 2},
    };
    for (const Case &c : cases) {
        const CtlOutcome outcome = ctl(c.args);
        EXPECT_EQ(outcome.status, c.status) << c.args.back() << "\n" << outcome.err;
    }
    EXPECT_FALSE(exists(kRuleFile));
}

// An account that does not exist is a name given wrong, whichever verb is
// given it: status 2, a message naming it, none of the library's internals,
// nothing stored.
TEST_F(ChrootCmdTest, AnUnknownUserIsRefusedAlikeByEveryVerb) {
    write_file(kRuleFile, "user:1000:/home\n");
    const std::vector<std::vector<std::string>> cases = {
        {"chroot", "path", "nosuch"},
        {"chroot", "explain", "nosuch"},
        {"chroot", "add", "user", "nosuch", "/Media"},
        {"chroot", "set-home", "nosuch"},
        {"chroot", "delete", "--user", "nosuch"},
    };
    for (const std::vector<std::string> &args : cases) {
        const CtlOutcome outcome = ctl(args);
        EXPECT_EQ(outcome.status, 2) << args[1] << "\n" << outcome.err;
        EXPECT_THAT(outcome.err, HasSubstr("'nosuch'")) << args[1];
        EXPECT_THAT(outcome.err, Not(HasSubstr("platform error"))) << args[1];
        EXPECT_EQ(outcome.out, "") << args[1];
    }
    EXPECT_EQ(read_file(kRuleFile), "user:1000:/home\n");
}

// A deletion says which accounts had no rule, and that nothing was deleted
// when none had one; the rules of the others go.
TEST_F(ChrootCmdTest, ADeletionSaysWhatMatchedNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string notice;  // "" when every account had a rule
        std::string file;
    };
    const std::string rules = "user:1000:/home\ngroup:201:/Media\n";
    const Case cases[] = {
        {{"--uid", "424242"}, "qeloftpctl: no rule of uid 424242: nothing deleted\n", rules},
        {{"--uid", "424242,1000,7"}, "qeloftpctl: no rule of uid 424242, 7\n", "group:201:/Media\n"},
        {{"--gid", "1000"}, "qeloftpctl: no rule of gid 1000: nothing deleted\n", rules},
        {{"--user", "bob"}, "qeloftpctl: no rule of user 'bob': nothing deleted\n", rules},
        {{"--group", "media"}, "", "user:1000:/home\n"},
    };
    for (const Case &c : cases) {
        write_file(kRuleFile, rules);
        std::vector<std::string> args = {"chroot", "delete"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CtlOutcome outcome = ctl(args);
        EXPECT_EQ(outcome.status, 0) << c.args[1] << "\n" << outcome.err;
        EXPECT_EQ(outcome.err, c.notice) << c.args[1];
        EXPECT_EQ(read_file(kRuleFile), c.file) << c.args[1];
    }
}

// A selector whose value is missing is named as the one missing it.
TEST_F(ChrootCmdTest, ASelectorWithoutItsValueIsNamed) {
    for (const std::string_view selector : {"--uid", "--gid", "--user", "--group"}) {
        const CtlOutcome outcome = ctl({"chroot", "delete", std::string(selector)});
        EXPECT_EQ(outcome.status, 2) << selector;
        EXPECT_THAT(outcome.err, HasSubstr(std::string("qeloftpctl: ") + std::string(selector))) << outcome.err;
        EXPECT_THAT(outcome.err, Not(HasSubstr("--root"))) << outcome.err;
    }
}

// A word after the verb is the verb's argument, also when it is the name of
// a group or a verb of the tool: the account "ftp", a user named "list".
TEST_F(ChrootCmdTest, AnArgumentIsAnArgumentWhereverItStands) {
    add_user("ftp", 7, 100, "/share/homes/ftp");
    add_user("list", 1003, 100, "/share/homes/list");
    write_settings("");
    write_file(kRuleFile, "user:7:/Media/ftp\nuser:1003:/home\n");
    const CtlOutcome path_ftp = ctl({"--json", "chroot", "path", "ftp"});
    EXPECT_EQ(path_ftp.status, 0) << path_ftp.err;
    EXPECT_EQ(path_ftp.out, "{\"user\":\"ftp\",\"path\":\"/share/Media/ftp\",\"home_share\":false}\n");
    const CtlOutcome path_list = ctl({"chroot", "path", "list", "--json"});
    EXPECT_EQ(path_list.status, 0) << path_list.err;
    EXPECT_THAT(path_list.out, HasSubstr("\"path\":\"/share/homes/list\""));
    for (const std::string_view user : {"ftp", "tftp", "sftp", "chroot"}) {
        const CtlOutcome explain = ctl({"chroot", "explain", std::string(user)});
        EXPECT_THAT(explain.err, Not(HasSubstr("takes one USER"))) << user;
    }
    const CtlOutcome explain_ftp = ctl({"chroot", "explain", "ftp"});
    EXPECT_EQ(explain_ftp.status, 0) << explain_ftp.out << explain_ftp.err;
    EXPECT_THAT(explain_ftp.out, HasSubstr("user: ftp\n"));
    EXPECT_EQ(ctl({"chroot", "set-home", "ftp,list"}).status, 0);
    EXPECT_EQ(read_file(kRuleFile), "user:7:/home\nuser:1003:/home\n");
}

// A NUL byte would cut the item, and with it the list, when handed on as C
// text: the list file is refused, by name and line, and nothing changes.
TEST_F(ChrootCmdTest, ListFileWithANulByteIsRefused) {
    using namespace std::string_literals;
    const std::string rules = "user:1000:/home\nuser:1001:/home\ngroup:201:/Media\n";
    write_file(kRuleFile, rules);
    // The s suffix keeps the whole text; without it the string would end at the zero byte and the
    // file would hold no NUL at all.
    write_file("names.txt", "carol\n\nalice\0bob\ndave\n"s);
    write_file("ids.txt", "1001\n1000\0\n"s);
    // The second row also gives a valid name directly, and the files hold valid entries before the
    // bad one; none of these may be acted on.
    const std::vector<std::vector<std::string>> cases = {
        {"chroot", "set-home", "@" + path("names.txt")},
        {"chroot", "set-home", "carol", "@" + path("names.txt")},
        {"chroot", "delete", "--user", "@" + path("names.txt")},
        {"chroot", "delete", "--uid", "@" + path("ids.txt")},
    };
    for (const auto &args : cases) {
        const CtlOutcome outcome = ctl(args);
        // Takes off the "@" that marks an argument as a list file.
        const std::string file = args.back().substr(1);
        EXPECT_EQ(outcome.status, 2) << args.back() << "\n" << outcome.err;
        EXPECT_THAT(outcome.err, HasSubstr(file + ", line " + (file.ends_with("ids.txt") ? "2" : "3")));
        EXPECT_THAT(outcome.err, HasSubstr("NUL"));
        EXPECT_EQ(read_file(kRuleFile), rules);
    }
}

// A home list that names an account no user carries, or no user at all,
// is refused whole (exit 2, the unknown names in the message) and leaves
// the rule file as it was.
TEST_F(ChrootCmdTest, SetHomeOfUnknownUsersOrOfNoUserStoresNothing) {
    // Two empty lines give no name, so this file counts as a list without users.
    write_file("empty.txt", "\n\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // A list without names is refused and does not clear the rules; clearing takes --clear, and
    // that in turn takes no names. media is refused because it is a group.
    const std::vector<Case> cases = {
        {{"chroot", "set-home", "bob,ghost,carol,nobody"}, "chroot set-home: unknown users 'ghost', 'nobody'"},
        {{"chroot", "set-home", "ghost"}, "chroot set-home: unknown user 'ghost'"},
        {{"chroot", "set-home", "media"}, "chroot set-home: unknown user 'media'"},
        {{"chroot", "set-home", ""}, "chroot set-home: the list names no user"},
        {{"chroot", "set-home", ","}, "chroot set-home: the list names no user"},
        {{"chroot", "set-home", "@" + path("empty.txt")}, "chroot set-home: the list names no user"},
        {{"chroot", "set-home", "--clear", "bob"}, "chroot set-home --clear takes no user names"},
    };
    const std::string rules = "user:1000:/home\ngroup:201:/Media\n";
    write_file(kRuleFile, rules);
    // All files of the root are compared, not just the rule file, so a temporary file left behind
    // would show as well.
    const auto before = qelo::test::root_files(root());
    for (const Case &c : cases) {
        const CtlOutcome outcome = ctl(c.args);
        EXPECT_EQ(outcome.status, 2) << c.args.back();
        EXPECT_THAT(outcome.err, HasSubstr("qeloftpctl: " + c.message)) << c.args.back();
        EXPECT_EQ(qelo::test::root_files(root()), before) << c.args.back();
    }
}

// A name holding a NUL byte (the console hands form values on as they came)
// would be cut to another account's name as C text: no account carries it,
// so it is unknown, and nothing is stored or deleted.
TEST_F(ChrootCmdTest, NamesWithANulByteAreUnknownAndChangeNothing) {
    const std::string rules = "user:1000:/home\nuser:1001:/home\n";
    write_file(kRuleFile, rules);
    const std::vector<std::string> names = {std::string("alice\0x", 7), "bob"};
    const qeloctl::Outcome home = qeloctl::chroot_set_home(names);
    EXPECT_EQ(home.status, qeloctl::kUsage);
    EXPECT_THAT(home.error, HasSubstr("unknown user"));
    const qeloctl::Outcome deleted = qeloctl::chroot_delete(qeloctl::DeleteBy::User, names);
    EXPECT_EQ(deleted.status, qeloctl::kUsage);
    EXPECT_THAT(deleted.error, HasSubstr("unknown user"));
    EXPECT_EQ(read_file(kRuleFile), rules);
}

// Every other value holding a NUL byte, which would be handed on cut short
// at it, is refused (exit 2, naming the field), and nothing is stored.
TEST_F(ChrootCmdTest, ValuesHoldingANulByteAreRefusedAndChangeNothing) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the bytes behind the NUL. The view refers to a literal, which outlives
    // the lambdas that copy it.
    const std::string_view rule = "user:1000:/Media\0x"sv;
    struct Case {
        std::function<qeloctl::Outcome()> command;
        std::string message;  // its "FIELD='VALUE'"
    };
    // Each value would be acceptable if cut at its NUL: "user\0" would pass as the kind user and
    // "1000\0" as an id. The message prints the byte as the four characters \x00, hence the raw
    // strings.
    const Case cases[] = {
        {[] { return qeloctl::chroot_path("alice\0x"sv); }, R"(user='alice\x00x')"},
        {[rule] { return qeloctl::chroot_parse(rule); }, R"(rule='user:1000:/Media\x00x')"},
        {[rule] { return qeloctl::chroot_name(rule); }, R"(rule='user:1000:/Media\x00x')"},
        {[] { return qeloctl::chroot_format("user", "1000", "/Media\0x"sv); }, R"(target='/Media\x00x')"},
        {[] { return qeloctl::chroot_add("user\0"sv, "alice", "/Media", qeloctl::RulePlace::Last); },
         R"(kind='user\x00')"},
        {[] { return qeloctl::chroot_add("user", "1000\0"sv, "/Media", qeloctl::RulePlace::Last); },
         R"(account='1000\x00')"},
        {[] { return qeloctl::chroot_add("user", "alice", "/Media\0x"sv, qeloctl::RulePlace::Last); },
         R"(target='/Media\x00x')"},
        {[] { return qeloctl::chroot_add("user", "alice", "/Media", "first\0"sv); }, R"(place='first\x00')"},
    };
    write_file(kRuleFile, "user:1000:/home\n");
    const auto before = qelo::test::root_files(root());
    for (const Case &c : cases) {
        const qeloctl::Outcome outcome = c.command();
        EXPECT_EQ(outcome.status, qeloctl::kUsage) << c.message;
        EXPECT_EQ(outcome.error, c.message + ": holds a NUL byte (values are text without NUL bytes)");
        EXPECT_EQ(qelo::test::root_files(root()), before) << c.message;
    }
}

// A rule goes after the others, or before them with --first; the account
// is an id or a name; the count is that of the rules the file now holds.
TEST_F(ChrootCmdTest, AddPutsTheRuleLastOrFirst) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string file;
    };
    // The file holds two rules and a broken line, so each addition gives a count of 3 and drops
    // that line. "0201" is stored as 201 and everyone as 100. The id 4242 is taken though no user
    // has it: only names have to exist.
    const Case cases[] = {
        {{"--json", "chroot", "add", "user", "bob", "/Media/bob"}, "{\"rule\":\"user:1001:/Media/bob\",\"count\":3}\n",
         "user:1000:/home\ngroup:201:/Media\nuser:1001:/Media/bob\n"},
        {{"--json", "chroot", "add", "--first", "group", "everyone", "/Media/all"},
         "{\"rule\":\"group:100:/Media/all\",\"count\":3}\n", "group:100:/Media/all\nuser:1000:/home\ngroup:201:/Media\n"},
        {{"chroot", "add", "group", "0201", "/home", "--first"}, "rule: group:201:/home\ncount: 3\n",
         "group:201:/home\nuser:1000:/home\ngroup:201:/Media\n"},
        {{"chroot", "add", "user", "4242", "/Media/x:y"}, "rule: user:4242:/Media/x:y\ncount: 3\n",
         "user:1000:/home\ngroup:201:/Media\nuser:4242:/Media/x:y\n"},
    };
    for (const Case &c : cases) {
        // Written anew for each row, so that every addition meets the same two rules.
        write_file(kRuleFile, "user:1000:/home\nbroken\ngroup:201:/Media\n");
        const CtlOutcome outcome = ctl(c.args);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, c.out) << c.args.back();
        EXPECT_EQ(read_file(kRuleFile), c.file) << c.args.back();
    }
    // Without a rule file the addition creates one holding only the new rule.
    ASSERT_EQ(::unlink(path(kRuleFile).c_str()), 0);
    ASSERT_EQ(ctl({"chroot", "add", "--first", "group", "everyone", "/Media/all"}).status, 0);
    EXPECT_EQ(read_file(kRuleFile), "group:100:/Media/all\n");
    // carol has no rule of her own here and gets the path through her group, with the share's name
    // replaced by its directory.
    EXPECT_THAT(ctl({"chroot", "path", "carol"}).out, HasSubstr("path: /share/Media/all\n"));
}

// A kind, account or target that no rule should hold exits 2 with
// FIELD='VALUE' and what the field takes, and changes no file of the root.
TEST_F(ChrootCmdTest, AddRefusesWhatNoRuleShouldHoldAndStoresNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // "/Media/" has 7 bytes, and 7 + 4089 = 4096 is one more than the longest target allowed.
    const std::string long_target = "/Media/" + std::string(4089, 'x');
    // The addition is stricter than the rule parse. "User" would parse as a group rule and is
    // refused here, and 4294967296 would parse as 4294967295 but is no valid id here. A name must
    // belong to the kind given: media is no user, alice no group.
    const Case cases[] = {
        {{"admin", "alice", "/home"}, "kind='admin': user or group"},
        {{"User", "alice", "/home"}, "kind='User': user or group"},
        {{"user", "ghost", "/home"}, "account='ghost': a decimal account id or the name of a user"},
        {{"user", "media", "/home"}, "account='media': a decimal account id or the name of a user"},
        {{"group", "alice", "/home"}, "account='alice': a decimal account id or the name of a group"},
        {{"user", "-1", "/home"}, "account='-1': a decimal account id"},
        {{"user", "4294967296", "/home"}, "account='4294967296': a decimal account id"},
        {{"user", "", "/home"}, "account='': a decimal account id"},
        {{"user", "alice", ""}, "target='': /SHARE or /SHARE/PATH"},
        {{"user", "alice", "/"}, "resolution refuses this one: too short"},
        {{"user", "alice", "/Media/../../etc"}, "resolution refuses this one: '..' component"},
        {{"user", "alice", "/Media/a\nuser:0:/home"}, "a target without line breaks"},
        {{"user", "alice", "/Media/a\r"}, "a target without line breaks"},
        {{"user", "alice", long_target}, "a target of at most 4095 bytes"},
        {{"user", "alice"}, "chroot add takes user|group ID TARGET"},
    };
    // The broken line must still be there afterwards: a refused addition does not even tidy the
    // file.
    write_file(kRuleFile, "user:1000:/home\nbroken\n");
    const auto before = qelo::test::root_files(root());
    for (const Case &c : cases) {
        std::vector<std::string> args = {"chroot", "add"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CtlOutcome outcome = ctl(args);
        EXPECT_EQ(outcome.status, 2) << c.message;
        EXPECT_THAT(outcome.err, HasSubstr(c.message));
        // The reason goes to the error output only, so a reader of the normal output gets nothing
        // that looks like a result.
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(qelo::test::root_files(root()), before) << c.message;
    }
}

// The console hands the place over as its form's word.
TEST_F(ChrootCmdTest, AddTakesThePlaceAsAFormWord) {
    write_file(kRuleFile, "user:1000:/home\n");
    // The word is checked before anything is stored, so bob's rule does not appear twice in the
    // file below.
    const qeloctl::Outcome refused = qeloctl::chroot_add("user", "bob", "/home", std::string_view("middle"));
    EXPECT_EQ(refused.status, qeloctl::kUsage);
    EXPECT_EQ(refused.error, "place='middle': first or last");
    EXPECT_EQ(qeloctl::chroot_add("user", "bob", "/home", std::string_view("first")).status, qeloctl::kOk);
    // An empty word means last. bob's rule went in before 1000 and carol's goes behind it, which
    // gives 1001, 1000, 1002.
    EXPECT_EQ(qeloctl::chroot_add("user", "carol", "/home", std::string_view("")).status, qeloctl::kOk);
    EXPECT_EQ(read_file(kRuleFile), "user:1001:/home\nuser:1000:/home\nuser:1002:/home\n");
}

// Another writer that comes while the addition has listed the rule file
// waits for it: the rule file's lock is held from the listing to the
// write, and the other writer's save follows the addition's.
TEST_F(ChrootCmdTest, AddHoldsTheRuleFileLockFromListingToWrite) {
    write_file(kRuleFile, "user:1000:/home\n");
    std::thread home_list;
    int listed = -1;
    bool lock_free_while_listed = true;
    g_after_listing = [&] {
        const std::string lock_file = path("var/lock/qelo/ftpchrootrule.lock");
        const int fd = open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
        lock_free_while_listed = fd < 0 || flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            close(fd);
        home_list = std::thread([&listed] { listed = QELOUISetFTPChrootList("bob"); });
    };
    const qeloctl::Outcome added = qeloctl::chroot_add("user", "carol", "/Media", qeloctl::RulePlace::Last);
    ASSERT_TRUE(home_list.joinable());
    home_list.join();
    EXPECT_EQ(added.status, qeloctl::kOk) << added.error;
    EXPECT_EQ(added.json, qeloctl::Json({{"rule", "user:1002:/Media"}, {"count", 2}}));
    EXPECT_FALSE(lock_free_while_listed);
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(read_file(kRuleFile), "user:1001:/home\n") << "the home list saved before the addition";
}

// A visitor may leave out either callback.
TEST_F(ChrootCmdTest, ListVisitorsMayLeaveOutTheirCallbacks) {
    write_file(kRuleFile, "user:1000:/home\ngroup:201:/Media\n");
    std::vector<std::string> seen;
    // Without callbacks the result still carries the count, but not the rules themselves.
    EXPECT_EQ(qeloctl::chroot_list({}).json, qeloctl::Json({{"count", 2}}));
    // The callback gets the rules one by one in the order of the file, while the result again
    // holds their number.
    EXPECT_EQ(qeloctl::chroot_list({nullptr, [&seen](const qeloctl::Json &rule) { seen.push_back(rule["rule"]); }})
                  .json["count"],
              2);
    EXPECT_EQ(seen, (std::vector<std::string>{"user:1000:/home", "group:201:/Media"}));
}

// chroot list writes each rule from its fields as it comes: the same bytes
// as the text form and the JSON of the rule's object, for rules that need
// escapes (a quote, a backslash, control characters, UTF-8, bytes that are
// no UTF-8, an empty target, a target holding ':').
TEST_F(ChrootCmdTest, ListWrittenAsItComesIsTheTextFormAndJsonOfEachRule) {
    const std::vector<std::string> rules = {"user:1:/Public/a\"b\\c", "user:2:/Public/\x01\x7f\tx",
                                            "user:3:/Public/caf\xc3\xa9", "group:4:/Public/bad\xff\xfe", "user:5:",
                                            "group:6:/x:y:z"};
    std::string file;
    for (const std::string &rule : rules)
        file += rule + "\n";
    write_file(kRuleFile, file);
    std::string text = "count: 6\nrules:\n";
    qeloctl::Json json = {{"count", 6}, {"rules", qeloctl::Json::array()}};
    qeloctl::chroot_list({nullptr, [&](const qeloctl::Json &rule) {
        text += qeloctl::text_form_entry(rule);
        json["rules"].push_back(rule);
    }});
    const CtlOutcome listed = ctl({"chroot", "list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, text);
    const CtlOutcome as_json = ctl({"--json", "chroot", "list"});
    EXPECT_EQ(as_json.status, 0) << as_json.err;
    EXPECT_EQ(as_json.out, qeloctl::json_text(json) + "\n");
}

// The rule of a domain user goes, and so does the one for group 999, which is not among the groups
// of the fixture. Only the rule of the local user alice stays.
TEST_F(ChrootCmdTest, DeleteDomainKeepsLocalRules) {
    add_user("CORP+erin", 1000001, 1000513, "/share/homes/DOMAIN=CORP/erin", true);
    write_file(kRuleFile, "user:1000001:/home\nuser:1000:/home\ngroup:999:/Media\n");
    const CtlOutcome outcome = ctl({"--json", "chroot", "delete-domain"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "{\"count\":1}\n");
    EXPECT_EQ(read_file(kRuleFile), "user:1000:/home\n");
}

}  // namespace
