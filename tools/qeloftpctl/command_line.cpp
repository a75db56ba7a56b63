// qeloftpctl's command line on CLI11: parsing, help, the global options and
// the dispatch to the verb named.
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <syslog.h>

#include "ftp_reload.h"
#include "text_form.h"
#include "values.h"
#include "verbs.h"

namespace qeloctl {
namespace {

constexpr char kProgram[] = "qeloftpctl";

void write_to(std::FILE *stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

// Help is the text written for each group and verb, whole.
class HelpFormatter : public CLI::FormatterBase {
public:
    explicit HelpFormatter(const std::map<const CLI::App *, std::string> &helps) : helps_(helps) {}
    std::string make_help(const CLI::App *app, std::string, CLI::AppFormatMode) const override {
        const auto found = helps_.find(app);
        return found == helps_.end() ? std::string() : found->second;
    }

private:
    const std::map<const CLI::App *, std::string> &helps_;
};

// The subcommand chosen deepest: a verb, a group, or the program itself.
const CLI::App *chosen_app(const CLI::App &top) {
    const CLI::App *app = &top;
    while (!app->get_subcommands().empty())
        app = app->get_subcommands().front();
    return app;
}

// Makes `dir` the root of this call, absolute, because the services the
// library starts inherit QELO_ROOT but not our working directory.  The
// message when it cannot be, or "".
std::string use_root(const std::string &dir) {
    if (dir.empty())
        return "--root needs a directory";
    struct stat info {};
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return "--root: not a directory: " + dir;
    char absolute[PATH_MAX];
    if (realpath(dir.c_str(), absolute) == nullptr)
        return "--root: cannot resolve " + dir;
    // Going on without the root set would work on the machine's own files.
    if (setenv("QELO_ROOT", absolute, 1) != 0)
        throw std::bad_alloc();
    return {};
}

// A registration that the verb table has no row for is a mistake of the
// program's own, found by the first run of its group.
void require_row(bool found, std::string_view kind, const std::string &path) {
    if (!found)
        throw std::logic_error(std::string(kind) + " '" + path + "' has no row in the verb table (tools/common/verbs.cpp)");
}

// "Usage: qeloftpctl GROUP VERB [ARGS] [--json]", the table's listing of
// the group's verbs, and `notes`.
std::string group_help(std::string_view name, std::string_view notes) {
    const std::string group(name);
    return "Usage: " + std::string(kProgram) + " " + group + " VERB [ARGS] [--json]\n\n" + verb_listing(group) +
           "\n" + std::string(notes) + "'" + kProgram + " " + group + " VERB --help' describes a verb.\n";
}

void list_verbs(const Cli &cli) {
    std::string text;
    for (std::string_view path : verb_paths())
        text += std::string(path) + "\n";
    cli.write(text);
}

// The line names one group and, in it, one verb: once the parser has entered
// the group (the verb), a later word that is the name of a group (a verb) is
// an argument like any other ("chroot explain ftp" explains the user ftp).
void one_subcommand(CLI::App *app) { app->require_subcommand(0, 1); }

}  // namespace

// ------------------------------------------------------------ Cli

int Cli::show(const Outcome &outcome) const {
    if (outcome.status == kUsage)
        return usage_error(outcome.error);
    if (outcome.status != kOk) {
        notice(outcome.error);
        return outcome.status;
    }
    write(json ? json_text(outcome.json) + "\n" : outcome.text);
    if (!outcome.notice.empty())
        notice(outcome.notice);
    return kOk;
}

int Cli::show_change(const Outcome &outcome) const {
    const int status = show(outcome);
    if (status != kOk)
        return status;
    // The comparison builds the server's configuration, which the library
    // may log about (a rule whose share is missing); those lines belong to
    // the system log here, not among the change's own output.
    openlog(kProgram, 0, LOG_USER);
    const std::string stale = ftp_reload_notice();
    openlog(kProgram, LOG_PERROR, LOG_USER);
    if (!stale.empty()) {
        std::fflush(stdout);  // the change's output first, on a terminal too
        notice(stale);
    }
    return status;
}

int Cli::report(const Outcome &outcome) const {
    if (!outcome.json.contains("findings"))
        return show(outcome);
    write(json ? json_text(outcome.json) + "\n" : outcome.text);
    if (outcome.status != kOk)
        notice(outcome.error);
    return outcome.status;
}

int Cli::usage_error(std::string_view message) const {
    const std::string help_command = group.empty() ? std::string(kProgram) : std::string(kProgram) + " " + group;
    write_to(stderr, std::string(kProgram) + ": " + std::string(message) + "\nTry '" + help_command +
                         " --help' for more information.\n");
    return kUsage;
}

void Cli::notice(std::string_view message) const { write_to(stderr, std::string(kProgram) + ": " + std::string(message) + "\n"); }

void Cli::write(std::string_view text) const { write_to(stdout, text); }

std::optional<std::vector<Assignment>> assignments_of(Words words, std::string_view verb, std::string &problem) {
    std::vector<Assignment> assignments;
    for (const std::string &word : words) {
        const auto assignment = parse_assignment(word);
        if (!assignment) {
            problem = std::string(verb) + " takes NAME=VALUE, not " + quoted_value(word);
            return std::nullopt;
        }
        assignments.push_back({assignment->first, assignment->second});
    }
    return assignments;
}

// ------------------------------------------------------------ Group

Group::Group(CommandLine &line, CLI::App *app, std::string path)
    : line_(line), app_(app), path_(std::move(path)) {
    app_->add_option("verb", stray_)->group("");
}

CLI::App *Group::verb(std::string_view name, std::string_view help, VerbRun run, bool takes_words) {
    const std::string path = path_ + " " + std::string(name);
    require_row(is_verb(path), "verb", path);
    CLI::App *sub = line_.add_help(app_->add_subcommand(std::string(name)), help);
    auto verb = std::make_unique<CommandLine::Verb>(CommandLine::Verb{std::move(run), takes_words, {}, this});
    CLI::Option *words = sub->add_option("ARGS", verb->words);
    if (!takes_words)
        words->group("");
    line_.verbs_[sub] = std::move(verb);
    return sub;
}

Group &Group::group(std::string_view name, std::string_view help) {
    return line_.add_group(app_, path_ + " " + std::string(name), name, help);
}

// ------------------------------------------------------------ CommandLine

CommandLine::CommandLine(std::string_view help, std::string_view version) : app_(std::make_unique<CLI::App>()) {
    app_->formatter(std::make_shared<HelpFormatter>(helps_));
    add_help(app_.get(), help);
    app_->allow_extras();
    app_->add_flag("-j,--json", cli_.json);
    app_->add_option("--root", root_)->expected(0, 1);
    const std::string version_line = std::string(kProgram) + " " + std::string(version) + "\n";
    app_->add_flag_callback("--version", [this, version_line] {
        cli_.write(version_line);
        throw CLI::Success();
    });
    // For completion scripts: every verb's path, one a line.
    app_->add_flag_callback("--list-verbs", [this] {
        list_verbs(cli_);
        throw CLI::Success();
    })->group("");
    app_->add_option("group", stray_)->group("");
    one_subcommand(app_.get());
}

CommandLine::~CommandLine() = default;

CLI::App *CommandLine::add_help(CLI::App *app, std::string_view help) {
    helps_[app] = std::string(help);
    // Global options (--json, --root) may follow a group or a verb.
    app->fallthrough();
    return app;
}

Group &CommandLine::add_group(CLI::App *parent, std::string path, std::string_view name, std::string_view help) {
    require_row(is_group(path), "group", path);
    CLI::App *sub = add_help(parent->add_subcommand(std::string(name)), help);
    one_subcommand(sub);
    groups_.push_back(std::unique_ptr<Group>(new Group(*this, sub, std::move(path))));
    group_of_[sub] = groups_.back().get();
    return *groups_.back();
}

void CommandLine::group(std::string_view name, std::string_view notes, VerbAdder add_verbs) {
    top_groups_.push_back({std::string(name), group_help(name, notes), add_verbs});
}

// The parser enters a group only at a word that is the group's name, but at
// such a word anywhere on the line: inside a group or a verb, the name of a
// group not yet entered still enters that group, whose verbs and options then
// take the words that follow.  A group no word names cannot be entered, so
// neither it nor its verbs are built.
void CommandLine::add_groups_named(const std::vector<std::string> &args) {
    for (const TopGroup &top : top_groups_) {
        if (std::ranges::find(args, top.name) != args.end())
            top.add_verbs(add_group(app_.get(), top.name, top.name, top.help));
    }
}

std::string CommandLine::root_problem() {
    return app_->count("--root") > 0 ? use_root(root_) : std::string();
}

std::string CommandLine::group_list() const {
    std::string names;
    for (std::size_t i = 0; i < top_groups_.size(); ++i)
        names += (i == 0 ? "" : i + 1 == top_groups_.size() ? " or " : ", ") + top_groups_[i].name;
    return names;
}

int CommandLine::parse_error(const CLI::ParseError &error) {
    // A call for help is a kind of success (--version is the other); the
    // parse is complete then, so a --root that cannot be used is said first.
    // Any other parse error may stop the parse before --root has its value.
    const bool help = dynamic_cast<const CLI::CallForHelp *>(&error) != nullptr;
    if (const std::string problem = help ? root_problem() : std::string(); !problem.empty())
        return cli_.usage_error(problem);
    if (help) {
        cli_.write(helps_[chosen_app(*app_)]);
        return kOk;
    }
    if (dynamic_cast<const CLI::Success *>(&error) != nullptr)
        return kOk;
    const CLI::App *chosen = chosen_app(*app_);
    if (const auto verb = verbs_.find(chosen); verb != verbs_.end())
        cli_.group = verb->second->group->path_;
    else if (const auto group = group_of_.find(chosen); group != group_of_.end())
        cli_.group = group->second->path_;
    return cli_.usage_error(error.what());
}

int CommandLine::dispatch() {
    if (const std::string problem = root_problem(); !problem.empty())
        return cli_.usage_error(problem);
    const CLI::App *chosen = chosen_app(*app_);
    const auto verb = verbs_.find(chosen);
    const std::vector<std::string> unknown = app_->remaining();
    if (!unknown.empty()) {
        if (verb != verbs_.end())
            cli_.group = verb->second->group->path_;
        return cli_.usage_error("unknown option " + unknown.front());
    }
    if (chosen == app_.get())
        return cli_.usage_error(stray_.empty() ? "missing GROUP (" + group_list() + ")"
                                               : "unknown group " + stray_.front() + " (" + group_list() + ")");
    if (verb == verbs_.end()) {
        const Group &group = *group_of_.at(chosen);
        cli_.group = group.path_;
        return cli_.usage_error(group.stray_.empty() ? missing_verb_message(group.path_)
                                                     : "unknown " + group.path_ + " verb '" + group.stray_.front() + "'");
    }
    const Verb &found = *verb->second;
    cli_.group = found.group->path_;
    if (!found.takes_words && !found.words.empty())
        return cli_.usage_error(found.group->path_ + " " + chosen->get_name() + " takes no arguments");
    return found.run(cli_, found.words);
}

int CommandLine::run(std::vector<std::string> args) {
    add_groups_named(args);
    std::reverse(args.begin(), args.end());
    try {
        app_->parse(args);
    } catch (const CLI::ParseError &error) {
        return parse_error(error);
    }
    return dispatch();
}

}  // namespace qeloctl
