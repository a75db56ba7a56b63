// The one table of verbs against everything that lists verbs: each row
// registered in qeloftpctl with its help, the man page's COMMANDS section,
// the bash completion and the console's API routes.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ctl_process.h"
#include "qelo_test.h"
#include "routes.h"
#include "verbs.h"

namespace {

using qelo::test::RootTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<std::string> words_of(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

std::string joined(const std::vector<std::string> &words, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += (i == 0 ? "" : " ") + words[i];
    return text;
}

class VerbTableTest : public RootTest {};

// Each row's verb is registered: its --help is its own, and its group's
// help lists it.  A registration without a row cannot start (the program
// throws), so registrations and rows are the same set.
TEST_F(VerbTableTest, EveryVerbOfTheTableHasItsHelp) {
    for (std::string_view path : qeloctl::verb_paths()) {
        std::vector<std::string> args{"--root", root()};
        for (const std::string &word : words_of(path))
            args.push_back(word);
        args.push_back("--help");
        const qelo::test::CtlOutcome result = qelo::test::run_qeloftpctl(args, root());
        EXPECT_EQ(result.status, 0) << path << "\n" << result.err;
        EXPECT_THAT(result.out, StartsWith("Usage: qeloftpctl " + std::string(path))) << path;
    }
}

// Every group without a verb names all the words that may follow it.
TEST_F(VerbTableTest, AGroupWithoutAVerbNamesEveryVerb) {
    for (const qeloctl::GroupRow &group : qeloctl::group_rows()) {
        std::vector<std::string> args{"--root", root()};
        for (const std::string &word : words_of(group.path))
            args.push_back(word);
        const qelo::test::CtlOutcome result = qelo::test::run_qeloftpctl(args, root());
        EXPECT_EQ(result.status, 2) << group.path;
        const std::vector<std::string_view> next = qeloctl::next_words(group.path);
        ASSERT_FALSE(next.empty()) << group.path << " has no verb";
        for (std::string_view word : next)
            EXPECT_THAT(result.err, HasSubstr(std::string(word))) << group.path;
        EXPECT_THAT(result.err, HasSubstr(qeloctl::missing_verb_message(group.path)));
    }
}

// The verb paths that the man page's COMMANDS section gives entries for:
// the words of each .TP heading that starts with a group, taken while they
// name a group, then the verb (".BR \"ftp start\" \", \" \"ftp stop\"" names
// two).
std::set<std::string> man_page_verbs(std::vector<std::string> &unknown) {
    std::ifstream page(QELO_SOURCE_DIR "/tools/qeloftpctl/qeloftpctl.1");
    std::set<std::string> verbs;
    std::string line;
    bool in_commands = false;
    bool heading = false;
    const std::regex font(R"(\\f[A-Z]|\\\-|")");
    while (std::getline(page, line)) {
        if (line.starts_with(".SH"))
            in_commands = line == ".SH COMMANDS";
        if (!in_commands)
            continue;
        if (line == ".TP") {
            heading = true;
            continue;
        }
        if (!heading)
            continue;
        heading = false;
        line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
        line = std::regex_replace(line, font, "");
        line = line.substr(line.find(' ') + 1);  // the macro
        std::istringstream pieces(line);
        for (std::string piece; std::getline(pieces, piece, ',');) {
            const std::vector<std::string> words = words_of(piece);
            if (words.empty() || !qeloctl::is_group(words[0]))
                continue;
            std::size_t count = 1;
            while (count < words.size() && qeloctl::is_group(joined(words, count)))
                ++count;
            const std::string path = joined(words, count);
            if (qeloctl::is_verb(path))
                verbs.insert(path);
            else
                unknown.push_back(path);
        }
    }
    return verbs;
}

TEST(VerbTable, TheManPageDescribesEveryVerbAndNoOther) {
    std::vector<std::string> unknown;
    const std::set<std::string> described = man_page_verbs(unknown);
    EXPECT_EQ(unknown, std::vector<std::string>{}) << "man page entries that are no verb of the table";
    for (std::string_view path : qeloctl::verb_paths())
        EXPECT_TRUE(described.contains(std::string(path))) << "the man page has no entry for " << path;
}

// What bash completes after `words` ("ftp " completes the ftp verbs), with
// the installed completion script and the built program.
std::string completions(const std::string &words) {
    const std::string command =
        "bash -c 'source \"$0\"; read -r -a COMP_WORDS <<< \"$1\"; COMP_WORDS=(\"$2\" \"${COMP_WORDS[@]}\"); "
        "[[ $1 == *\" \" || -z $1 ]] && COMP_WORDS+=(\"\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
        "_qeloftpctl; echo \"${COMPREPLY[*]}\"' " QELO_SOURCE_DIR "/tools/qeloftpctl/qeloftpctl.bash-completion '" +
        words + "' " QELO_BUILD_DIR "/bin/qeloftpctl";
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, got);
        pclose(pipe);
    }
    while (out.ends_with('\n'))
        out.pop_back();
    return out;
}

TEST(VerbTable, BashCompletesTheTablesWords) {
    struct Case {
        std::string words;
        std::string expected;
    };
    std::string top;
    for (const qeloctl::GroupRow &group : qeloctl::group_rows())
        if (group.path.find(' ') == std::string_view::npos)
            top += (top.empty() ? "" : " ") + std::string(group.path);
    std::string ftp;
    for (std::string_view word : qeloctl::next_words("ftp"))
        ftp += (ftp.empty() ? "" : " ") + std::string(word);
    const Case cases[] = {
        {"", top},
        {"ftp ", ftp},
        {"ftp option ", "get set"},
        {"--root /tmp --json chroot de", "delete delete-domain"},
        {"tftp s", "show set server-file start stop status"},
        {"--js", "--json"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(completions(c.words), c.expected) << "'" << c.words << "'";
}

// Every API route of the console does a verb of the table.
TEST(VerbTable, TheConsolesRoutesDoVerbsOfTheTable) {
    std::set<std::string> last_words;
    for (std::string_view path : qeloctl::verb_paths())
        last_words.insert(words_of(path).back());
    for (const qeloweb::Route &route : qeloweb::api_routes()) {
        const std::vector<std::string> words = words_of(route.verb);
        ASSERT_FALSE(words.empty()) << route.path << " names no verb";
        if (qeloctl::is_group(words[0])) {
            EXPECT_TRUE(qeloctl::is_verb(route.verb)) << route.path << ": " << route.verb;
            continue;
        }
        for (const std::string &word : words)
            EXPECT_TRUE(last_words.contains(word)) << route.path << ": " << word;
    }
}

}  // namespace
