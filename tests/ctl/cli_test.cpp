// qeloftpctl: the command line as a whole (run as a program), and the
// pieces the commands share (the text form and JSON text of results, the
// outcome of a failure, the value parsers).
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "command_support.h"
#include "failure.h"
#include "outcome.h"
#include "text_form.h"
#include "values.h"
#include "ctl_process.h"
#include "qelocore.h"
#include "qelo_test.h"
#include "strict_json.h"

namespace {

using qelo::test::RootTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ------------------------------------------------------------ the program

using qelo::test::CtlOutcome;

// The fixture starts the tool as a separate process, so these tests see what a caller sees: exit
// status, standard output and standard error. The status separates the outcomes: 0 for success, 1
// for a command that failed while running, 2 for words that were refused.
class CtlTest : public RootTest {
protected:
    // Runs qeloftpctl with `args` as they are (no --root added).
    CtlOutcome run_raw(const std::vector<std::string> &args) const {
        // root() goes in beside the words and not among them, so a command without --root still
        // works on the test's own directory. The tests of --root itself depend on this.
        return qelo::test::run_qeloftpctl(args, root());
    }

    // Runs qeloftpctl on the test's root.
    CtlOutcome run(std::vector<std::string> args) const {
        // Global options stand before the group, so --root goes to the front: {"--json", "ftp",
        // "show"} becomes --root DIR --json ftp show. The vector is taken by value, which leaves
        // the caller's words as they were for later messages and comparisons.
        args.insert(args.begin(), {"--root", root()});
        return run_raw(args);
    }
};

// The loops over groups below cover just the names listed here, so a new group gets its help and
// usage checks only once it is added.
const std::vector<std::string> kGroups{"ftp", "chroot", "sftp", "tftp"};

TEST_F(CtlTest, TopLevelHelpListsGroupsAndGlobalOptions) {
    for (const char *word : {"--help", "-h"}) {
        // The three forms share one set of expectations: help needs neither a root nor a group,
        // and --json does not turn it into JSON.
        for (const CtlOutcome &result : {run_raw({word}), run({word}), run({"--json", word})}) {
            EXPECT_EQ(result.status, 0) << word << "\n" << result.err;
            EXPECT_THAT(result.out, StartsWith("Usage: qeloftpctl [--root DIR] [--json] GROUP VERB [ARGS]"));
            for (const auto &text : {"--root DIR", "--json", "--help"})
                EXPECT_THAT(result.out, HasSubstr(text));
            // The two blanks before and the one after the name keep the match to an entry of its
            // own. Without them "ftp" would also be found inside "sftp" and "tftp".
            for (const auto &group : kGroups)
                EXPECT_THAT(result.out, HasSubstr("  " + group + " ")) << group;
            EXPECT_EQ(result.err, "");
        }
    }
}

// Only --help and -h ask for help; words like them are refused.
TEST_F(CtlTest, OnlyHelpWordsAskForHelp) {
    for (const char *word : {"help", "--HELP", "-H", "--helps"}) {
        // The word follows a complete command, so it can only be taken as a request for help or
        // refused as surplus. Empty standard output shows that neither help nor settings were
        // printed before the refusal.
        const CtlOutcome result = run({"ftp", "show", word});
        EXPECT_EQ(result.status, 2) << word;
        EXPECT_EQ(result.out, "") << word;
    }
}

TEST_F(CtlTest, VersionPrintsTheProjectVersionAndExitsWithZero) {
    // MatchesRegex has to match the whole output, not a part of it, so --json must give the same
    // single plain line as the other two forms.
    for (const CtlOutcome &result : {run_raw({"--version"}), run({"--version"}), run({"--json", "--version"})}) {
        EXPECT_EQ(result.status, 0) << result.err;
        // The major version is the library's soname version.
        EXPECT_THAT(result.out, ::testing::MatchesRegex("qeloftpctl 6\\.[0-9]+\\.[0-9]+\n"));
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(CtlTest, EveryGroupHasItsOwnHelp) {
    // The top-level text is kept for comparison, because a group that fell back to it would still
    // exit with 0 and print something.
    const CtlOutcome top = run({"--help"});
    for (const auto &group : kGroups) {
        for (const char *word : {"--help", "-h"}) {
            const CtlOutcome result = run({group, word});
            EXPECT_EQ(result.status, 0) << group << " " << word << "\n" << result.err;
            EXPECT_FALSE(result.out.empty()) << group;
            EXPECT_NE(result.out, top.out) << group << " prints the top-level help";
        }
    }
}

TEST_F(CtlTest, UsageErrorsExitWithTwoAndAMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // These rows go through run_raw because some of them test --root itself, which run would
    // already have supplied. An empty value, as in --root=, counts as no directory given, while a
    // path that does not exist is reported by name.
    const std::vector<Case> cases{
        {{}, "missing GROUP"},
        {{"--json"}, "missing GROUP"},
        {{"ftpd"}, "unknown group ftpd"},
        {{"FTP", "get"}, "unknown group FTP"},
        {{"--bogus", "ftp"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"--root"}, "--root needs a directory"},
        {{"--root="}, "--root needs a directory"},
        {{"--root", "/nonexistent/qelo-root"}, "not a directory: /nonexistent/qelo-root"},
    };
    for (const auto &c : cases) {
        const CtlOutcome result = run_raw(c.args);
        const std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(result.status, 2) << label << "\n" << result.err;
        EXPECT_THAT(result.err, StartsWith("qeloftpctl: ")) << label;
        EXPECT_THAT(result.err, HasSubstr(c.message)) << label;
        EXPECT_THAT(result.err, HasSubstr("Try 'qeloftpctl --help'")) << label;
        EXPECT_EQ(result.out, "") << label;
    }
}

TEST_F(CtlTest, RootGivenAsAFileIsAUsageError) {
    // The path exists but is a plain file, so the refusal rests on its type. The group's --help at
    // the end of the command does not rescue it: the root is checked before help is printed.
    write_file("plain-file", "");
    const CtlOutcome result = run_raw({"--root", path("plain-file"), "ftp", "--help"});
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.err, HasSubstr("not a directory"));
}

TEST_F(CtlTest, GroupUsageErrorsPointToTheGroupsHelp) {
    for (const auto &group : kGroups) {
        // One list stops after the group and the other goes on with an unknown verb. In both cases
        // the hint must name the group's own help, not the top-level one. The element type is
        // spelled out because a range-for cannot deduce it from bare nested braces.
        for (const std::vector<std::string> &words :
             {std::vector<std::string>{group}, std::vector<std::string>{group, "no-such-verb"}}) {
            const CtlOutcome result = run(words);
            EXPECT_EQ(result.status, 2) << ::testing::PrintToString(words) << "\n" << result.err;
            EXPECT_THAT(result.err, StartsWith("qeloftpctl: "));
            EXPECT_THAT(result.err, HasSubstr("Try 'qeloftpctl " + group + " --help'"));
        }
    }
}

// Every group reads its words the same way, with the messages and the
// order of checks of each group kept: the whole message line is pinned.
TEST_F(CtlTest, EachGroupRefusesWordsWithItsOwnMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Several rows fix which complaint wins when more than one applies: "ftp bogus x" names the
    // unknown verb, not the surplus word. Others sit just past a limit: 12345678 has 8 bytes where
    // port allows 7, and '/' with 491 letters makes 492 bytes where 491 are allowed. That last
    // value is shown cut to 40 bytes, the '/' and 39 letters, followed by dots.
    const Case cases[] = {
        {{"ftp"}, "ftp needs a verb (show, set, option, pasv-range, shares, check, server-config, start, stop, restart, status, reload, enable, disable or tls)"},
        {{"ftp", "--json"}, "ftp needs a verb (show, set, option, pasv-range, shares, check, server-config, start, stop, restart, status, reload, enable, disable or tls)"},
        {{"ftp", "bogus", "x"}, "unknown ftp verb 'bogus'"},
        {{"ftp", "show", "x"}, "ftp show takes no arguments"},
        {{"ftp", "pasv-range", "x"}, "ftp pasv-range takes no arguments"},
        {{"ftp", "set"}, "ftp set needs NAME=VALUE"},
        {{"ftp", "set", "port"}, "ftp set takes NAME=VALUE, not 'port'"},
        {{"ftp", "set", "bogus=1"}, "unknown FTP setting 'bogus'"},
        {{"ftp", "set", "port=12345678"}, "port='12345678': text of at most 7 bytes"},
        {{"ftp", "set", "anonymous_root=/" + std::string(491, 'r')},
         "anonymous_root='/" + std::string(39, 'r') + "'...: text of at most 491 bytes"},
        {{"ftp", "set", "anonymous_root=a\tb\x1B[2J"}, "anonymous_root='a\\tb\\x1B[2J': an absolute path (starting with /)"},
        {{"ftp", "set", "xfer_log=maybe"}, "xfer_log='maybe': yes/no, on/off, 1/0 or true/false"},
        {{"ftp", "set", "low_port=1x"}, "low_port='1x': a decimal number in the signed 32-bit range"},
        {{"ftp", "set", "service_mask=3"}, "service_mask='3': nothing: it follows the services' enable flags"},
        {{"chroot"}, "chroot needs a verb (list, parse, format, name, path, check, explain, add, delete, delete-domain or set-home)"},
        {{"chroot", "list", "x"}, "chroot list takes no arguments"},
        {{"chroot", "format", "users", "1", "/Media"}, "kind='users': user or group"},
        {{"chroot", "format", "user", "1x", "/Media"}, "id='1x': a decimal account id"},
        {{"chroot", "delete", "--gid", "100,abc"}, "gid='abc': a decimal account id"},
        {{"chroot", "delete-domain", "--json", "x"}, "chroot delete-domain takes no arguments"},
        {{"sftp"}, "sftp needs a verb (show, server-config, start, stop, restart, log-relay, hup or status)"},
        {{"sftp", "bogus"}, "unknown sftp verb 'bogus'"},
        {{"sftp", "bogus", "x"}, "unknown sftp verb 'bogus'"},
        {{"sftp", "show", "x"}, "sftp show takes no arguments"},
        {{"tftp"}, "tftp needs a verb (show, set, server-file, start, stop, restart or status)"},
        {{"tftp", "bogus"}, "unknown tftp verb 'bogus'"},
        {{"tftp", "bogus", "x"}, "unknown tftp verb 'bogus'"},
        {{"tftp", "show", "--bogus"}, "unknown option --bogus"},
        {{"tftp", "status", "x"}, "tftp status takes no arguments"},
        {{"tftp", "set"}, "tftp set needs at least one NAME=VALUE"},
        {{"tftp", "set", "root"}, "tftp set takes NAME=VALUE, not 'root'"},
        {{"tftp", "set", "bogus=1"}, "unknown TFTP setting 'bogus'"},
        {{"tftp", "set", "write=maybe"}, "write='maybe': yes/no, on/off, 1/0 or true/false"},
        {{"tftp", "set", "timeout=1x"}, "timeout='1x': a decimal number in the signed 32-bit range"},
        {{"tftp", "set", "range_end=1234567890123456"}, "range_end='1234567890123456': text of at most 15 bytes"},
    };
    for (const Case &c : cases) {
        const CtlOutcome result = run(c.args);
        const std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(result.status, 2) << label;
        // The comparison is exact, so a second message or a stray log line on standard error fails
        // the row too. The hint's group comes from the first word, so each row has to begin with
        // its group.
        EXPECT_EQ(result.err, "qeloftpctl: " + c.message + "\nTry 'qeloftpctl " + c.args.front() +
                                  " --help' for more information.\n")
            << label;
        EXPECT_EQ(result.out, "") << label;
    }
}

// --help describes the verb named, wherever it stands, and the group when no
// verb is named.
TEST_F(CtlTest, HelpAfterAVerbDescribesTheVerbOrTheGroup) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> same_as;
    };
    // Each row pairs a command with a plainer one that must print the same help. An unknown word
    // does not hide a verb after it, so "ftp bogus show --help" describes show, while "ftp bogus
    // --help" has no verb to describe and falls back to the group. An argument such as alice is
    // not mistaken for a verb.
    const Case cases[] = {
        {{"ftp", "--json", "set", "port=1", "-h"}, {"ftp", "set", "--help"}},
        {{"ftp", "bogus", "show", "--help"}, {"ftp", "show", "--help"}},
        {{"ftp", "bogus", "--help"}, {"ftp", "--help"}},
        {{"chroot", "-h", "list"}, {"chroot", "list", "--help"}},
        {{"chroot", "bogus", "--help"}, {"chroot", "--help"}},
        {{"chroot", "path", "alice", "--help"}, {"chroot", "path", "-h"}},
        {{"sftp", "show", "--help"}, {"sftp", "show", "-h"}},
        {{"tftp", "set", "--help"}, {"tftp", "set", "-h"}},
        {{"ftp", "option", "set", "--help"}, {"ftp", "option", "set", "-h"}},
    };
    for (const Case &c : cases) {
        const CtlOutcome result = run(c.args);
        const CtlOutcome expected = run(c.same_as);
        const std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(result.status, 0) << label;
        EXPECT_EQ(result.out, expected.out) << label;
        EXPECT_FALSE(result.out.empty()) << label;
    }
    // The equalities above would also hold if every command printed one common text. These
    // inequalities rule that out, down to the verbs below "ftp option".
    EXPECT_NE(run({"ftp", "show", "--help"}).out, run({"ftp", "--help"}).out);
    for (const auto &[group, verb] : std::vector<std::pair<std::string, std::string>>{
             {"ftp", "show"}, {"chroot", "list"}, {"sftp", "status"}, {"tftp", "status"}})
        EXPECT_NE(run({group, verb, "--help"}).out, run({group, "--help"}).out) << group << " " << verb;
    EXPECT_NE(run({"chroot", "path", "--help"}).out, run({"chroot", "--help"}).out);
    EXPECT_NE(run({"ftp", "option", "get", "--help"}).out, run({"ftp", "option", "--help"}).out);
}

TEST_F(CtlTest, LibraryFailureExitsWithOneAndNamesThePlatformError) {
    // No settings file under the root: the FTP settings cannot be read.
    const CtlOutcome result = run({"ftp", "show"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_THAT(result.err, HasSubstr("failed: cannot read /etc/qeloinfo.conf"));
    // The text stops at "at " on purpose: the place in the library that recorded the error follows
    // it, and is left open so that moving code there does not break this test.
    EXPECT_THAT(result.err, HasSubstr("platform error 0x0900 TORV_ERR_OPEN at "));
    EXPECT_EQ(result.out, "");
}

// Output that cannot be written is a failure, whatever its length: also
// when the last write happens to leave the stream's buffer empty.
TEST_F(CtlTest, OutputThatCannotBeWrittenExitsWithOne) {
    // Each pass adds one rule of the same length, since the ids 1001 to 1120 all have four digits.
    // The listing therefore grows in small steps and meets the stream's buffer at many different
    // fill levels, including ones where little or nothing is left for the final flush.
    std::string rules;
    for (int count = 1; count <= 120; ++count) {
        rules += "user:" + std::to_string(1000 + count) + ":/Public\n";
        write_file("usr/qelo/etc/ftpchrootrule.conf", rules);
        // Writing to /dev/full fails with "no space left on device", but a buffered stream learns
        // of it only when the buffer is handed to the system. The tool can exit with 1 here only
        // if it also checks the stream after its last flush.
        const CtlOutcome result = qelo::test::run_qeloftpctl({"--root", root(), "chroot", "list"}, root(), "/dev/full");
        ASSERT_EQ(result.status, 1) << count << " rules";
        EXPECT_THAT(result.err, HasSubstr("cannot write the output"));
    }
}

TEST_F(CtlTest, RootOptionChoosesTheRootOverTheEnvironment) {
    write_settings("ftpport=2121\n");
    // The second root is an existing but empty directory. Settings can be read from the test root
    // alone, so the exit status tells which of the two roots was used.
    make_dir("elsewhere");
    EXPECT_EQ(run_raw({"ftp", "show"}).status, 0);  // QELO_ROOT names the test root
    // Status 1 and not 2: the directory is accepted as a root, and the command then fails because
    // there are no settings in it. A result of 0 would mean that the environment had won over the
    // option.
    EXPECT_EQ(run_raw({"--root", path("elsewhere"), "ftp", "show"}).status, 1);
    EXPECT_EQ(run_raw({"--root=" + path("elsewhere"), "ftp", "show"}).status, 1);
    const CtlOutcome result = run_raw({"--root=" + root(), "ftp", "show"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("2121"));
}

TEST_F(CtlTest, JsonOutputIsOneObjectWithEveryByteEscaped) {
    // The value mixes bytes that JSON must escape with bytes it may leave alone. The "\\b" is a
    // backslash followed by the letter b, so it has to come out as a doubled backslash and not as
    // JSON's backspace escape. The byte 0x7F and the two bytes of the accented letter stay as they
    // are.
    write_settings("ftpanonymousroot=/share/a\x01\"q\"\\b\tcaf\xC3\xA9\x7F\n");
    const CtlOutcome result = run({"--json", "ftp", "show"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, StartsWith("{"));
    EXPECT_THAT(result.out, ::testing::EndsWith("}\n"));
    // The first line break is also the last byte, so the object takes up exactly one line and a
    // reader can consume the output line by line.
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1);
    EXPECT_THAT(result.out, HasSubstr(R"("/share/a\u0001\"q\"\\b\tcaf)" "\xC3\xA9\x7F\""));
}

// Counts line breaks, so text after the last one is not counted. An output that lost its final
// line break comes out one short and fails the comparison.
std::size_t line_count(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Text that is not valid UTF-8 or holds control characters, in a rule given
// on the command line and in the settings file: --json output is valid JSON
// and the plain form keeps every value on a line of its own.
TEST_F(CtlTest, HostileTextGivesValidJsonAndOneLinePerValue) {
    struct Case {
        std::string_view bytes;
        // A line break would end the settings line early and leave the rest of the value as a line
        // of its own. Such bytes are tried only in the rule given on the command line, where an
        // argument can hold them.
        bool fits_a_settings_line;  // holds no line break
    };
    // Besides control characters, the rows hold several kinds of malformed UTF-8: a byte that can
    // start no character, a lead byte without its continuation, overlong forms and an encoded
    // surrogate. The row "\\n" is a backslash and an n, which must not be confused with a real
    // line break.
    const Case cases[] = {
        {"\n", false},         {"\r", false},        {"a\r\nb", false},   {"\x01", true},
        {"\t\x1B[0m", true}, {"\xFF", true},       {"\xC3", true},       {"\xC0\xAF", true},
        {"\xE0\x80\xAF", true}, {"\xED\xA0\x80", true}, {"caf\xC3\xA9", true}, {"\\n", true},
    };
    constexpr std::size_t kParseLines = 3;   // kind, id, target
    constexpr std::size_t kFtpShowLines = 16; // one a field of the record
    for (const Case &c : cases) {
        // The bytes stand between two letters so that trimming at either end of a value cannot
        // remove them. It also puts a plain y after the lone lead byte 0xC3, where a decoder that
        // skips a continuation byte unchecked would swallow it.
        const std::string target = "/share/x" + std::string(c.bytes) + "y";
        SCOPED_TRACE(::testing::PrintToString(target));
        // commands and lines run in parallel: lines[i] is the number of lines commands[i] must
        // print in plain form. Whatever is added to one has to be added to the other.
        std::vector<std::vector<std::string>> commands = {{"chroot", "parse", "user:1000:" + target}};
        std::vector<std::size_t> lines = {kParseLines};
        if (c.fits_a_settings_line) {
            write_settings("ftpanonymousroot=" + target + "\n");
            commands.push_back({"ftp", "show"});
            lines.push_back(kFtpShowLines);
        }
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const CtlOutcome plain = run(commands[i]);
            ASSERT_EQ(plain.status, 0) << plain.err;
            EXPECT_EQ(line_count(plain.out), lines[i]) << plain.out;

            std::vector<std::string> json_command = commands[i];
            json_command.insert(json_command.begin(), "--json");
            const CtlOutcome json = run(json_command);
            ASSERT_EQ(json.status, 0) << json.err;
            // The plain form has 3 or 16 lines here, but JSON must stay at one line even when the
            // value holds a line break.
            EXPECT_EQ(line_count(json.out), 1u) << json.out;
            EXPECT_TRUE(qelo::test::StrictJson::valid(json.out)) << json.out;
        }
    }
}

TEST(StrictJsonTest, TellsValidJsonApart) {
    using qelo::test::StrictJson;
    // The tests of JSON output rely on this checker, so it is tested itself. One that accepted
    // everything would let them pass on broken output.
    for (std::string_view text : {R"({"a":[1,-2.5e3,true,false,null,"\u00FF\n"],"b":{}})", "[]\n", "\"caf\xC3\xA9\""})
        EXPECT_TRUE(StrictJson::valid(text)) << text;
    // Each text breaks one rule that lenient parsers often let through: bytes that are not UTF-8,
    // a raw line break in a string, a trailing comma, a leading zero, an escape JSON does not
    // have, a second value, a member without a value.
    for (std::string_view text : {"{\"a\":\"\xFF\"}", "\"\xC3\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"a\nb\"",
                                  "{\"a\":1,}", "[01]", "\"\\x41\"", "{} {}", "{\"a\"}"})
        EXPECT_FALSE(StrictJson::valid(text)) << text;
}

// ------------------------------------------------------------ JSON and text

using qeloctl::Json;
using qeloctl::json_text;
using qeloctl::text_form;

class ResultFormTest : public RootTest {};

// Text is bytes on the appliance: JSON text escapes what JSON needs and
// replaces what is not UTF-8, so that every output parses.
TEST_F(ResultFormTest, JsonEscapesEveryByteThatNeedsIt) {
    struct Case {
        std::string_view value;
        std::string_view json;
    };
    using namespace std::string_view_literals;
    // The sv suffix keeps the length of a literal with a NUL inside, where a plain literal would
    // end at it. The four-byte row includes the largest code point, U+10FFFF, and U+D7FF, the last
    // before the surrogates, so that a range check off by one shows. A byte that is not UTF-8
    // becomes U+FFFD, written as EF BF BD.
    const Case cases[] = {
        {"", R"("")"},
        {"plain text /share/Public", R"("plain text /share/Public")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\share\\", R"("C:\\share\\")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {"\x01\x08\x0C\x1B\x1F", R"("\u0001\b\f\u001b\u001f")"},
        {"nul\0inside"sv, R"("nul\u0000inside")"},
        {" ~\x7F", "\" ~\x7F\""},
        {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
        {"\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xED\x9F\xBF", "\"\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xED\x9F\xBF\""},
        {"\xFF not utf-8", "\"\xEF\xBF\xBD not utf-8\""},
        {"caf\xC3", "\"caf\xEF\xBF\xBD\""},
        {"</script>", R"("</script>")"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(json_text(Json{{"v", std::string(c.value)}}), "{\"v\":" + std::string(c.json) + "}")
            << ::testing::PrintToString(std::string(c.value));
    // The bytes serve as the member's name as well as its value, because names need the same
    // treatment. Only validity is checked, which leaves open how many replacement characters a
    // broken sequence gives.
    for (std::string_view bytes : {"\xC3(", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
        const std::string text = json_text(Json{{std::string(bytes), std::string(bytes)}});
        EXPECT_TRUE(qelo::test::StrictJson::valid(text)) << ::testing::PrintToString(std::string(bytes));
    }
}

TEST_F(ResultFormTest, TextShowsEachValueOnOneLine) {
    struct Case {
        std::string_view value;
        std::string_view plain;
    };
    using namespace std::string_view_literals;
    // The text form differs from JSON in two ways: 0x7F is escaped, and bytes that are not UTF-8
    // pass through unchanged. Backslashes are doubled, so a backslash followed by n in the value
    // reads differently from an escaped line break.
    const Case cases[] = {
        {"/share/Public", "/share/Public"},
        {"a\nb", R"(a\nb)"},
        {"a\r\nb\tc", R"(a\r\nb\tc)"},
        {"C:\\dir\\n", R"(C:\\dir\\n)"},
        {"\x01\x1B[2J\x7F", R"(\x01\x1B[2J\x7F)"},
        {"nul\0x"sv, R"(nul\x00x)"},
        {"caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xFF"},
    };
    for (const auto &c : cases) {
        const std::string label = ::testing::PrintToString(std::string(c.value));
        const std::string value(c.value);
        // A member's value and an array's element are checked separately, since both must escape:
        // a raw line break in either could pass for another entry of the output.
        EXPECT_EQ(text_form(Json{{"v", value}}), "v: " + std::string(c.plain) + "\n") << label;
        EXPECT_EQ(text_form(Json{{"l", Json::array({value})}}), "l:\n  - " + std::string(c.plain) + "\n") << label;
    }
}

// A result with every kind of value, nested two deep.
Json sample_result() {
    // Both expected texts below follow the order in which the members are added here, so moving a
    // line means changing both of them.
    Json result = Json::object();
    result["port"] = "21";
    result["root"] = "";
    result["low"] = -2147483648LL;
    // This value shows that integers are printed as integers: a detour through double would round
    // 9223372036854775807 to 9223372036854775808.
    result["big"] = std::numeric_limits<long long>::max();
    result["on"] = true;
    result["off"] = false;
    result["groups"] = Json::array({"100", "1000"});
    result["none"] = Json::array();
    result["limits"] = Json{{"up", 0}, {"inner", Json{{"x", true}}}};
    // The empty object in second place checks that an element without members still shows, as {}
    // in JSON and as a lone dash in text.
    result["rules"] = Json::array({Json{{"kind", "user"}, {"id", 501}, {"target", "/home"}}, Json::object()});
    result["no_rules"] = Json::array();
    return result;
}

TEST_F(ResultFormTest, JsonKeepsMemberOrderAndNesting) {
    EXPECT_EQ(json_text(sample_result()),
              R"({"port":"21","root":"","low":-2147483648,"big":9223372036854775807,"on":true,"off":false,)"
              R"("groups":["100","1000"],"none":[],"limits":{"up":0,"inner":{"x":true}},)"
              R"("rules":[{"kind":"user","id":501,"target":"/home"},{}],"no_rules":[]})");
    EXPECT_EQ(json_text(Json::object()), "{}");
}

TEST_F(ResultFormTest, TextListsNameValueLinesIndentedByDepth) {
    // An empty string gives the bare name with no blank after the colon, while an empty array
    // gives "(none)", so the two can be told apart. In a list of objects the dash stands before
    // the first member, and the following members line up with it.
    const std::string expected =
        "port: 21\n"
        "root:\n"
        "low: -2147483648\n"
        "big: 9223372036854775807\n"
        "on: yes\n"
        "off: no\n"
        "groups:\n"
        "  - 100\n"
        "  - 1000\n"
        "none: (none)\n"
        "limits:\n"
        "  up: 0\n"
        "  inner:\n"
        "    x: yes\n"
        "rules:\n"
        "  - kind: user\n"
        "    id: 501\n"
        "    target: /home\n"
        "  -\n"
        "no_rules: (none)\n";
    EXPECT_EQ(text_form(sample_result()), expected);

    std::string shifted;
    // Takes one line at a time, with its line break, and puts four blanks before it. The expected
    // text must end in a line break: otherwise find returns npos, adding 1 wraps it to 0, and the
    // loop starts over without end.
    for (std::size_t start = 0; start < expected.size();) {
        const std::size_t end = expected.find('\n', start) + 1;
        shifted += "    " + expected.substr(start, end - start);
        start = end;
    }
    EXPECT_EQ(text_form(sample_result(), 4), shifted);
}

// ------------------------------------------------------------ outcomes

class OutcomeTest : public RootTest {};

TEST_F(OutcomeTest, SuccessCarriesTheJsonAndItsText) {
    const qeloctl::Outcome outcome = qeloctl::succeeded({{"name", "Public"}, {"ftp", true}});
    EXPECT_EQ(outcome.status, qeloctl::kOk);
    EXPECT_EQ(json_text(outcome.json), "{\"name\":\"Public\",\"ftp\":true}");
    EXPECT_EQ(outcome.text, "name: Public\nftp: yes\n");
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(qeloctl::refused("port=0: a port").status, qeloctl::kUsage);
}

TEST_F(OutcomeTest, LibraryFailureNamesThePlatformError) {
    struct Case {
        int code;
        std::string expected;
    };
    // A code without a name is still printed in hexadecimal, so it can be looked up. Code 0 means
    // that nothing was recorded, and then the place is left out as well, although the loop sets
    // one.
    const Case cases[] = {
        {TORV_ERR_OPEN, "reading the settings failed: platform error 0x0900 TORV_ERR_OPEN at ftp_config_get:42"},
        {0x0C00, "reading the settings failed: platform error 0x0C00 unknown at ftp_config_get:42"},
        {0, "reading the settings failed (no platform error recorded; see the log line above)"},
    };
    for (const auto &c : cases) {
        // library_failed takes no code: it reads the error recorded last. It must therefore run
        // right after the failing call, before anything else records an error, and each row here
        // overwrites the one before.
        TORVCErrSetEx(c.code, "ftp_config_get", 42);
        const qeloctl::Outcome outcome = qeloctl::library_failed("reading the settings");
        EXPECT_EQ(outcome.status, qeloctl::kFailed);
        EXPECT_THAT(outcome.error, StartsWith(c.expected));
    }
}

// ------------------------------------------------------------ parsers

class CliParserTest : public RootTest {};

TEST_F(CliParserTest, Switches) {
    for (const char *word : {"yes", "YES", "Yes", "on", "ON", "1", "true", "True"})
        EXPECT_EQ(qeloctl::parse_switch(word), true) << word;
    // Comparing an empty optional with false gives false, so these checks fail if a word is merely
    // not recognised. That keeps "no" apart from a typing error, which the next loop expects to
    // give no value.
    for (const char *word : {"no", "NO", "off", "Off", "0", "false", "FALSE"})
        EXPECT_EQ(qeloctl::parse_switch(word), false) << word;
    // The whole word has to match: a blank at either end, a prefix such as "y", a longer word such
    // as "yess" or another number such as "01" gives no value.
    for (const char *word : {"", "y", "n", "yes ", " no", "2", "01", "enable", "yess", "nope"})
        EXPECT_EQ(qeloctl::parse_switch(word), std::nullopt) << word;
}

TEST_F(CliParserTest, SignedNumbers) {
    struct Case {
        std::string_view word;
        std::optional<int32_t> value;
    };
    // One sign at most is taken, and leading zeros do not mean octal: 007 is 7. Both ends of the
    // range are accepted and the next number beyond each is refused, not clamped or wrapped. The
    // row of twenty nines overflows 64 bits too, so reading into a wider type first would not be
    // enough.
    const Case cases[] = {
        {"0", 0},
        {"300", 300},
        {"-5", -5},
        {"+7", 7},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"++1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qeloctl::parse_int32(c.word), c.value) << "'" << c.word << "'";
}

TEST_F(CliParserTest, UnsignedNumbers) {
    struct Case {
        std::string_view word;
        std::optional<uint32_t> value;
    };
    // A minus sign is refused as such, even in -0 whose value would fit. This matters because the
    // C function strtoul accepts -1 and wraps it to a huge number, which would then pass for an
    // account id.
    const Case cases[] = {
        {"0", 0u},
        {"501", 501u},
        {"+501", 501u},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"-1", std::nullopt},
        {"-0", std::nullopt},
        {"+-1", std::nullopt},
        {"", std::nullopt},
        {"5o1", std::nullopt},
        {" 501", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qeloctl::parse_uint32(c.word), c.value) << "'" << c.word << "'";
}

// A value in a message: quoted, escaped as the text form escapes text, and
// cut after kShownValueBytes bytes, never inside a UTF-8 character.
TEST_F(CliParserTest, MessagesQuoteTheValueEscapedAndCut) {
    using namespace std::string_view_literals;
    // With 39 bytes in front, the next character decides the cut at 40. One more letter fits
    // exactly and is shown without dots. A two-byte letter would end at byte 41, so it is dropped
    // whole and 39 bytes remain. After 38 bytes the same letter ends at 40 and stays.
    const std::string x39(39, 'x');
    // The limit counts bytes of the value before escaping: of 41 line breaks 40 are shown, and
    // they take 80 characters in the message.
    std::string newlines40;
    for (int i = 0; i < 40; ++i)
        newlines40 += R"(\n)";
    struct Case {
        std::string value;
        std::string shown;
    };
    const Case cases[] = {
        {"", "''"},
        {"/share/Public", "'/share/Public'"},
        {"it's", "'it's'"},
        {"a\tb\x1B[2J\\", R"('a\tb\x1B[2J\\')"},
        {std::string("nul\0x"sv), R"('nul\x00x')"},
        {"caf\xC3\xA9", "'caf\xC3\xA9'"},
        {x39 + "y", "'" + x39 + "y'"},
        {x39 + "yz", "'" + x39 + "y'..."},
        {x39 + "\xC3\xA9", "'" + x39 + "'..."},
        {x39 + "\xF0\x9F\x98\x80", "'" + x39 + "'..."},
        {std::string(38, 'x') + "\xC3\xA9z", "'" + std::string(38, 'x') + "\xC3\xA9'..."},
        {std::string(41, '\n'), "'" + newlines40 + "'..."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qeloctl::quoted_value(c.value), c.shown) << ::testing::PrintToString(c.value);
    EXPECT_EQ(qeloctl::not_allowed("port", "a b", "a port number"), "port='a b': a port number");
    EXPECT_EQ(qeloctl::switch_words(), "yes/no, on/off, 1/0 or true/false");
}

TEST_F(CliParserTest, Assignments) {
    using Pair = std::pair<std::string_view, std::string_view>;
    // The split is at the first '=', so a value may hold more of them: "a=b=c" gives a and "b=c".
    // An empty value is allowed, as a way to clear a setting, but an empty name is not.
    EXPECT_EQ(qeloctl::parse_assignment("ftpport=21"), Pair("ftpport", "21"));
    EXPECT_EQ(qeloctl::parse_assignment("root="), Pair("root", ""));
    EXPECT_EQ(qeloctl::parse_assignment("a=b=c"), Pair("a", "b=c"));
    for (const char *word : {"=21", "ftpport", ""})
        EXPECT_EQ(qeloctl::parse_assignment(word), std::nullopt) << word;
}

class ExpandListTest : public RootTest {
protected:
    std::optional<std::vector<std::string>> expand(std::vector<std::string> words, bool split_commas) {
        // The views point into words, which is taken by value and lives until this function
        // returns. The result holds strings of its own, so it may outlive them.
        const std::vector<std::string_view> views(words.begin(), words.end());
        // Cleared before each call, so that a message found in it afterwards belongs to this call
        // and not to an earlier one in the same test.
        problem.clear();
        return qeloctl::expand_list(views, split_commas, problem);
    }
    std::string problem;
    using Items = std::vector<std::string>;
};

TEST_F(ExpandListTest, WordsAndCommaSeparatedWords) {
    EXPECT_EQ(expand({"alice", "bob"}, false), Items({"alice", "bob"}));
    EXPECT_EQ(expand({"alice,bob", "carol"}, false), Items({"alice,bob", "carol"}));
    EXPECT_EQ(expand({"alice,bob", "carol"}, true), Items({"alice", "bob", "carol"}));
    // Empty pieces between, before and after commas are dropped, and a word that is only a comma
    // adds nothing. Other characters do not split, so the next check keeps '+' and the blank
    // inside a name.
    EXPECT_EQ(expand({",alice,,bob,", ","}, true), Items({"alice", "bob"}));
    EXPECT_EQ(expand({"CORP+erin,my user"}, true), Items({"CORP+erin", "my user"}));
    EXPECT_EQ(expand({}, true), Items{});
}

TEST_F(ExpandListTest, FileGivesOneItemALineWithoutBlankLines) {
    // The file mixes line endings and ends without one. The carriage return goes with the line
    // break, and a line of blanks counts as blank, but blanks around a name are kept: "\tdave "
    // stays as written.
    write_file("names.txt", "alice\r\n\n  \nbob,carol\n\tdave \nlast");
    const std::string at_file = "@" + path("names.txt");
    const Items from_file{"alice", "bob,carol", "\tdave ", "last"};
    EXPECT_EQ(expand({at_file}, false), from_file);
    EXPECT_EQ(expand({at_file}, true), from_file);  // lines are not split at commas
    // Items keep the order of the words, with the file's lines in the place of the @ word.
    // Splitting applies to "x,y" but not to "bob,carol" from the file, which gives a name with a
    // comma in it a way in.
    EXPECT_EQ(expand({"zed", at_file, "x,y"}, true), Items({"zed", "alice", "bob,carol", "\tdave ", "last", "x", "y"}));

    write_file("empty.txt", "");
    // An empty file is a valid, empty list, different from the nullopt that reports a failure.
    EXPECT_EQ(expand({"@" + path("empty.txt")}, true), Items{});
}

TEST_F(ExpandListTest, UnreadableFileGivesNothingAndNamesTheFileAndTheCause) {
    make_dir("a-directory");
    struct Case {
        std::string word;
        std::string cause;
    };
    // On Linux a directory can be opened for reading and fails only when it is read, so this row
    // needs the read to be checked as well as the open. A lone "@" names the empty path, which the
    // system reports as not found.
    const Case cases[] = {
        {"@" + path("missing.txt"), "No such file or directory"},
        {"@" + path("a-directory"), "Is a directory"},
        {"@", "No such file or directory"},
    };
    for (const Case &c : cases) {
        // The good word before the file is given up too: a caller gets the complete list or none,
        // and cannot act on half of it.
        EXPECT_EQ(expand({"alice", c.word}, true), std::nullopt) << c.word;
        EXPECT_EQ(problem, "cannot read the list file " + c.word.substr(1) + ": " + c.cause);
    }
}

TEST_F(ExpandListTest, FileWithANulByteGivesNothingAndNamesTheLine) {
    using namespace std::string_literals;
    struct Case {
        std::string content;
        int line;
    };
    const Case cases[] = {
        {"\0"s, 1},
        {"alice\0\n"s, 1},
        {"alice\n\nbob\0carol\ndave\n"s, 3},
        {"alice\r\nbob\n\0"s, 3},
    };
    for (const Case &c : cases) {
        write_file("names.txt", c.content);
        EXPECT_EQ(expand({"zed", "@" + path("names.txt")}, true), std::nullopt) << c.line;
        EXPECT_EQ(problem, "list file " + path("names.txt") + ", line " + std::to_string(c.line) + ": holds a NUL byte");
    }
}

TEST_F(CliParserTest, PlatformErrorCodesHaveTheirNames) {
    struct Case {
        int code;
        std::string_view name;
    };
    // 0x0901 is one above the code of TORV_ERR_OPEN, 0x0900, and has no name, which shows that
    // codes are matched exactly and not by range or group. Zero and negative numbers are answered
    // in the same way.
    const Case cases[] = {
        {TORV_ERR_NO_MEMORY, "TORV_ERR_NO_MEMORY"},
        {TORV_ERR_OPEN, "TORV_ERR_OPEN"},
        {TORV_ERR_NO_SUCH_SHARE, "TORV_ERR_NO_SUCH_SHARE"},
        {TORV_ERR_LOCK_TIMEOUT, "TORV_ERR_LOCK_TIMEOUT"},
        {TORV_ERR_OPERATION, "TORV_ERR_OPERATION"},
        {0, "unknown"},
        {0x0901, "unknown"},
        {-1, "unknown"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qeloctl::platform_error_name(c.code), c.name) << c.code;
}

}  // namespace
