// qeloftpctl's command line, on CLI11: groups of verbs, each verb a
// subcommand of its group, and the printing of what a verb produced.
//
// Adding a verb is a row in the verb table (tools/common/verbs.h tells the
// steps) and one registration in the verb adder of its group
// (ftp_verbs.cpp, chroot_verbs.cpp, sftp_verbs.cpp, tftp_verbs.cpp):
//
//   group.verb("pasv-range", kPasvRangeHelp, [](Cli &cli, Words) { return cli.show(ftp_pasv_range()); });
//
// A group's help listing, the message for a group without a verb and
// `qeloftpctl --list-verbs` come from the table; registering a verb or a
// group that has no row there throws std::logic_error naming it.
//
// A group and its verbs are built only when a word of the command line is
// the group's name: a run pays for the group it names, not for all.
//
// `help` is the text of "qeloftpctl ftp pasv-range --help", starting with
// "Usage: qeloftpctl ftp pasv-range".  A verb takes no words unless it is
// registered with takes_words (then `Words` are the words after the verb,
// "--" ending options among them); options of its own go on the returned
// subcommand (a CLI::App, from CLI/CLI.hpp), their values held by the
// verb's function:
//
//   auto option = std::make_shared<uint32_t>(0);
//   group.verb("shares", kSharesHelp, [option](Cli &cli, Words) { return cli.show(ftp_shares(*option)); })
//       ->add_option("--option", *option);
//
// A verb runs a command of commands.h and shows its outcome: --json (-j),
// anywhere on the line, prints the JSON on one line, else the text form.
// A new group is one more register function, called in main.cpp, handing
// CommandLine::group the function that adds the group's verbs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "outcome.h"

// CLI11 itself is included only where verbs get options of their own: every
// file that includes it builds CLI11's validators again at start-up.
namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace qeloctl {

using Words = std::span<const std::string>;

// Where a verb's results and messages go.
class Cli {
public:
    bool json = false;
    // The group whose --help a usage error points to ("ftp", "ftp option").
    std::string group;

    // Prints the outcome: its JSON or text on success, else its error
    // ("qeloftpctl: ERROR", with the --help hint for a usage error).
    // Returns its status.
    int show(const Outcome &outcome) const;
    // show() for a command that changed stored settings: on success, when
    // the FTP server runs with older ones, also the notice on stderr that
    // 'ftp reload' applies them.
    int show_change(const Outcome &outcome) const;
    // Prints a check's outcome: its findings (JSON or text) whatever its
    // status, then, when there are findings, its error.  A check that could
    // not look is shown as show() shows a failure.  Returns its status.
    int report(const Outcome &outcome) const;
    // stderr: "qeloftpctl: MESSAGE" and a hint to --help; returns kUsage.
    int usage_error(std::string_view message) const;
    // stderr: "qeloftpctl: MESSAGE".
    void notice(std::string_view message) const;
    // stdout, as it is.
    void write(std::string_view text) const;
};

using VerbRun = std::function<int(Cli &, Words)>;

// The NAME=VALUE words of `words` (views into them); nullopt, with the
// usage error "VERB takes NAME=VALUE, not 'WORD'" for the first word that is
// not one in `problem`, when one is not.
std::optional<std::vector<Assignment>> assignments_of(Words words, std::string_view verb, std::string &problem);

class CommandLine;
class Group;

// Adds the verbs (and groups of verbs) of a group.
using VerbAdder = void (*)(Group &);

// A group of verbs ("ftp"), or of a group's verbs ("ftp option").
class Group {
public:
    // Adds a verb; its subcommand, for options of its own.
    CLI::App *verb(std::string_view name, std::string_view help, VerbRun run, bool takes_words = false);
    // Adds a group under this one ("option" under "ftp").
    Group &group(std::string_view name, std::string_view help);

private:
    friend class CommandLine;
    Group(CommandLine &line, CLI::App *app, std::string path);

    CommandLine &line_;
    CLI::App *app_;
    std::string path_;           // "ftp option"
    std::vector<std::string> stray_;  // words that name no verb
};

// The whole command line: global options, groups, and the run of the verb
// named.
class CommandLine {
public:
    CommandLine(std::string_view help, std::string_view version);
    ~CommandLine();
    CommandLine(const CommandLine &) = delete;
    CommandLine &operator=(const CommandLine &) = delete;

    // Adds a group of verbs, built with the verbs `add_verbs` adds when a run
    // needs them.  Its help is the table's listing of its verbs, then
    // `notes` (lines, or "").
    void group(std::string_view name, std::string_view notes, VerbAdder add_verbs);

    // Parses `args` (argv without the program name) and runs the verb they
    // name; the exit status.
    int run(std::vector<std::string> args);

private:
    friend class Group;
    struct Verb {
        VerbRun run;
        bool takes_words;
        std::vector<std::string> words;
        const Group *group;
    };

    // A group of the command line itself, built only when a run needs it.
    struct TopGroup {
        std::string name;
        std::string help;
        VerbAdder add_verbs;
    };

    CLI::App *add_help(CLI::App *app, std::string_view help);
    Group &add_group(CLI::App *parent, std::string path, std::string_view name, std::string_view help);
    // Builds the groups, with their verbs, that the parse of `args` can enter.
    void add_groups_named(const std::vector<std::string> &args);
    int parse_error(const CLI::ParseError &error);
    int dispatch();
    std::string group_list() const;
    // Sets the root --root names; the message when it cannot, or "".
    std::string root_problem();

    std::unique_ptr<CLI::App> app_;
    Cli cli_;
    std::string root_;
    std::vector<std::string> stray_;
    std::vector<std::unique_ptr<Group>> groups_;
    std::vector<TopGroup> top_groups_;
    std::map<const CLI::App *, std::unique_ptr<Verb>> verbs_;
    std::map<const CLI::App *, std::string> helps_;
    std::map<const CLI::App *, const Group *> group_of_;
};

// Adds start, stop, restart and, unless `with_status` is false (a group
// with a status verb of its own), status of `service` to `group`
// (services.h), "qeloftpctl GROUP_NAME start" and so on.
void register_service_verbs(Group &group, std::string_view group_name, std::string_view service,
                            bool with_status = true);

// The groups.
void register_ftp(CommandLine &line);
void register_chroot(CommandLine &line);
void register_sftp(CommandLine &line);
void register_tftp(CommandLine &line);

}  // namespace qeloctl
