// qeloftpctl chroot: list, parse, format and resolve chroot rules, add and
// delete them, and set the home list as the user interface does.
#include <CLI/CLI.hpp>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chroot_check.h"
#include "chroot_explain.h"
#include "cli.h"
#include "command_line.h"
#include "commands.h"
#include "text_form.h"

namespace qeloctl {
namespace {

// Each help text is handed to chroot.verb() next to its handler in add_verbs(), so a change to a
// verb's words or flags has to be made in the text as well as in the handler.
constexpr char kListHelp[] =
    "Usage: qeloftpctl chroot list [--json]\n"
    "\n"
    "Lists the valid rules of the rule file, in file order: each rule's line,\n"
    "kind, account id and target.\n";

constexpr char kParseHelp[] =
    "Usage: qeloftpctl chroot parse RULE [--json]\n"
    "\n"
    "Splits a rule into its kind, id and chroot target.\n";

constexpr char kFormatHelp[] =
    "Usage: qeloftpctl chroot format user|group ID TARGET [--json]\n"
    "\n"
    "Builds the rule line for a kind, an account id and a target.\n";

constexpr char kNameHelp[] =
    "Usage: qeloftpctl chroot name RULE [--json]\n"
    "\n"
    "Parses a rule and names the user or group it is for.\n";

constexpr char kPathHelp[] =
    "Usage: qeloftpctl chroot path USER [--json]\n"
    "\n"
    "The directory USER is confined to for FTP (empty: no rule applies) and\n"
    "whether it is the user's home share.  An unknown USER is refused (status 2).\n";

constexpr char kCheckHelp[] =
    "Usage: qeloftpctl chroot check [--json]\n"
    "\n"
    "Every finding of the rule file, in file order, one a line as\n"
    "\"LINE: KIND: the line (detail)\": lines that are not rules and why,\n"
    "\"#...\" lines read as group rules, other kind words read as group rules,\n"
    "\\r\\n line ends, exact duplicates, rules shadowed by an earlier rule for\n"
    "the same uid or gid, rules for accounts that do not exist (local or\n"
    "directory), targets that resolution refuses, shares that do not exist and\n"
    "shares that FTP may not offer.\n"
    "Status 0 when there is nothing to find, 1 with findings.\n";

constexpr char kExplainHelp[] =
    "Usage: qeloftpctl chroot explain USER [--json]\n"
    "\n"
    "USER's uid and groups, every rule that names USER or one of USER's groups\n"
    "in file order, the one that wins and why, the directory it resolves to and\n"
    "whether that exists, and what the FTP server of the ftpd service does with\n"
    "USER: not confined, confined to the rule's directory or to the home\n"
    "directory, or refused.  An unknown USER is refused (status 2).\n";

constexpr char kAddHelp[] =
    "Usage: qeloftpctl chroot add user|group ID TARGET [--first] [--json]\n"
    "\n"
    "Adds a rule confining the user or group ID (an account id, or the\n"
    "account's name) to TARGET (/SHARE or /SHARE/PATH, /home for the user's\n"
    "home directory), after every other rule, or with --first before them, so\n"
    "that it wins over the others for the same accounts.  The kind is user or\n"
    "group, a name must be an account's, and TARGET one line of at most 4095\n"
    "bytes that resolution takes (starting with '/', a share that exists and is\n"
    "not '.' or '..', no '..' component); anything else is refused (status 2)\n"
    "and nothing stored.  A share that FTP may not offer is stored with a\n"
    "warning.\n"
    "Prints the rule and the number of rules the file then holds.\n";

constexpr char kDeleteHelp[] =
    "Usage: qeloftpctl chroot delete --uid|--gid ID... [--json]\n"
    "       qeloftpctl chroot delete --user|--group NAME... [--json]\n"
    "\n"
    "Removes the user or group rules of the accounts given.  Ids and names\n"
    "may be separated by commas or read from @FILE, one a line.  A name no\n"
    "account carries, or a list that names nothing, is refused (status 2),\n"
    "deleting nothing; accounts that no rule names are said.  Prints the\n"
    "number of rules the file then holds.\n";

constexpr char kDeleteDomainHelp[] =
    "Usage: qeloftpctl chroot delete-domain [--json]\n"
    "\n"
    "Removes every rule whose account is missing or not local.\n";

constexpr char kSetHomeHelp[] =
    "Usage: qeloftpctl chroot set-home LIST [--json]\n"
    "       qeloftpctl chroot set-home --clear [--json]\n"
    "\n"
    "Replaces every rule with a home rule for each listed user (names\n"
    "separated by commas, or @FILE, one a line); every name must be a user's,\n"
    "or nothing is stored (status 2).  --clear removes every rule.\n";

// A listed rule as an entry of the text form's list of rules.
void append_rule_text(std::string &out, const ListedRule &rule) {
    // The dash prefix and the plain prefix are both four characters wide, so kind, id and target
    // line up under the rule they belong to.
    append_text_member(out, "  - ", "rule", rule.rule);
    // A rule that did not parse has only its line to show; the other fields mean nothing for it.
    if (!rule.parsed)
        return;
    append_text_member(out, "    ", "kind", rule.for_user ? "user" : "group");
    append_text_member(out, "    ", "id", std::to_string(rule.id));
    append_text_member(out, "    ", "target", rule.target);
}

// A listed rule as rule_json() gives it, written as json_text() writes it.
void append_rule_json(std::string &out, const ListedRule &rule) {
    out.append("{\"rule\":");
    // The rule and the target are free text and need JSON escaping, while the kind is a fixed word
    // and the id only digits, so those two are appended as they are. A user rule with id 1026 and
    // target /home gives "kind":"user","id":1026,"target":"/home" after the rule.
    append_json_string(out, rule.rule);
    if (rule.parsed) {
        out.append(rule.for_user ? ",\"kind\":\"user\",\"id\":" : ",\"kind\":\"group\",\"id\":");
        out.append(std::to_string(rule.id)).append(",\"target\":");
        append_json_string(out, rule.target);
    }
    out.append("}");
}

// Prints the rules as the library lists them, each as soon as it is
// parsed, written straight from its fields: a long list is never held
// whole, and no JSON value is made for a rule.
int list(Cli &cli, Words) {
    // Both locals are shared by reference with the callbacks below, which run inside chroot_list()
    // while this frame is still alive. Clearing the entry for each rule, instead of making a new
    // string, lets its buffer be used again.
    bool first = true;
    std::string entry;
    RuleVisitor visitor;
    // The count has to be known before the first rule, since it is written ahead of the list. For
    // two rules the JSON opens as {"count":2,"rules":[ and stays open until the end of list(); for
    // none, the text form says "(none)" and the JSON becomes an empty array.
    visitor.begin = [&cli](std::size_t count) {
        const std::string head = "count: " + std::to_string(count) + "\n";
        cli.write(cli.json ? "{\"count\":" + std::to_string(count) + ",\"rules\":["
                           : head + (count == 0 ? "rules: (none)\n" : "rules:\n"));
    };
    visitor.each_listed = [&](const ListedRule &rule) {
        entry.clear();
        if (cli.json) {
            // The comma goes before every rule but the first, because when a rule arrives nothing
            // here tells whether another follows, and JSON allows no trailing comma.
            if (!first)
                entry.push_back(',');
            append_rule_json(entry, rule);
        } else {
            append_rule_text(entry, rule);
        }
        cli.write(entry);
        first = false;
    };
    const Outcome outcome = chroot_list(visitor);
    if (outcome.status != kOk)
        return cli.show(outcome);
    // Closes the array and object that the begin callback opened; the text form has nothing to
    // close.
    if (cli.json)
        cli.write("]}\n");
    return kOk;
}

// Shared by the verbs that take exactly one word. The count is checked before words[0] is read,
// and `what` is the whole usage message, not just the verb's name.
int one_rule(Cli &cli, Words words, Outcome (*command)(std::string_view), std::string_view what) {
    if (words.size() != 1)
        return cli.usage_error(std::string(what));
    return cli.show(command(words[0]));
}

int parse(Cli &cli, Words words) { return one_rule(cli, words, chroot_parse, "chroot parse takes one RULE"); }
int name(Cli &cli, Words words) { return one_rule(cli, words, chroot_name, "chroot name takes one RULE"); }
int path(Cli &cli, Words words) { return one_rule(cli, words, chroot_path, "chroot path takes one USER"); }
int explain(Cli &cli, Words words) { return one_rule(cli, words, chroot_explain, "chroot explain takes one USER"); }

int format(Cli &cli, Words words) {
    // Only the number of words is checked here; the kind, id and target go to chroot_format() as
    // typed.
    if (words.size() != 3)
        return cli.usage_error("chroot format takes user|group ID TARGET");
    return cli.show(chroot_format(words[0], words[1], words[2]));
}

int add(Cli &cli, bool first, Words words) {
    if (words.size() != 3)
        return cli.usage_error("chroot add takes user|group ID TARGET");
    // Verbs that alter the rules hand their outcome to show_change(), while those that only read
    // use show() or report(). A new verb has to pick the one that fits.
    return cli.show_change(chroot_add(words[0], words[1], words[2], first ? RulePlace::First : RulePlace::Last));
}

int delete_domain(Cli &cli, Words) { return cli.show_change(chroot_delete_domain()); }

// The list that `words` give (commas split, @FILE read), or nullopt after
// the usage error naming what could not be read.
std::optional<std::vector<std::string>> list_of(const Cli &cli, std::string_view verb, Words words) {
    // expand_list() takes string views, so the words are viewed, not copied; they must stay alive
    // during the call. The items it returns are strings of their own and outlive both.
    const std::vector<std::string_view> views(words.begin(), words.end());
    std::string problem;
    auto items = expand_list(views, true, problem);
    // The message is printed here, so callers that get nullopt just return kUsage and must not
    // report again. A word such as "," is no error: it gives an empty list, which the callers pass
    // on to the command.
    if (!items)
        cli.usage_error(std::string(verb) + ": " + problem);
    return items;
}

// What `chroot delete` was given: the words of each selector.
struct DeleteWords {
    struct Selector {
        std::string_view option;
        DeleteBy by;
        std::vector<std::string> words;
    };
    // One table ties each option to its DeleteBy value. add_verbs() binds the parser to the
    // `words` of these entries, so they must keep their addresses; a fixed array does, where a
    // growing vector could move them.
    std::array<Selector, 4> selectors{{
        {"--uid", DeleteBy::Uid, {}},
        {"--gid", DeleteBy::Gid, {}},
        {"--user", DeleteBy::User, {}},
        {"--group", DeleteBy::Group, {}},
    }};
};

int delete_rules(Cli &cli, const DeleteWords &given, Words rest) {
    const DeleteWords::Selector *chosen = nullptr;
    for (const DeleteWords::Selector &selector : given.selectors) {
        // An option that was not given has left its words empty, which is how the one in use is
        // told from the rest.
        if (selector.words.empty())
            continue;
        // Two selectors would mix ids with names or users with groups in one deletion, so "--uid 7
        // --user ann" is refused before any rule is touched.
        if (chosen != nullptr)
            return cli.usage_error("chroot delete takes one of --uid, --gid, --user and --group");
        chosen = &selector;
    }
    // Bare words without a selector end here too, since they do not tell whether they are ids or
    // names, users or groups.
    if (chosen == nullptr)
        return cli.usage_error("chroot delete takes --uid|--gid ID... or --user|--group NAME...");
    // Words the parser left outside the option belong to the same selector: 7 from --uid and 8 in
    // `rest` become 7, 8. The joined copy also keeps the strings alive while list_of() views them.
    std::vector<std::string> words = chosen->words;
    words.insert(words.end(), rest.begin(), rest.end());
    const auto items = list_of(cli, "chroot delete", words);
    if (!items)
        return kUsage;
    return cli.show_change(chroot_delete(chosen->by, *items));
}

int set_home(Cli &cli, bool clear, Words words) {
    if (clear && !words.empty())
        return cli.usage_error("chroot set-home --clear takes no user names");
    // This comes before the test for missing words, which would otherwise refuse --clear for
    // having none. Only the flag leads to chroot_clear(); a list file with nothing but blank lines
    // goes to chroot_set_home() as an empty list.
    if (clear)
        return cli.show_change(chroot_clear());
    if (words.empty())
        return cli.usage_error("chroot set-home takes a LIST of user names");
    const auto names = list_of(cli, "chroot set-home", words);
    if (!names)
        return kUsage;
    return cli.show_change(chroot_set_home(*names));
}

// Only declares verbs and options; the handlers run later, once the command line has been parsed.
// The trailing `true` is given for the verbs that take words of their own, and left out for list,
// check and delete-domain.
void add_verbs(Group &chroot) {
    chroot.verb("list", kListHelp, list);
    chroot.verb("parse", kParseHelp, parse, true);
    chroot.verb("format", kFormatHelp, format, true);
    chroot.verb("name", kNameHelp, name, true);
    chroot.verb("path", kPathHelp, path, true);
    chroot.verb("check", kCheckHelp, [](Cli &cli, Words) { return cli.report(chroot_check()); });
    chroot.verb("explain", kExplainHelp, explain, true);

    // The parser keeps a reference to this flag and writes to it after add_verbs() has returned,
    // so a local bool would be gone by then. The handler's copy of the pointer keeps it alive, and
    // reading *first inside the handler gets the parsed value, not the false set here.
    auto first = std::make_shared<bool>(false);
    chroot.verb("add", kAddHelp, [first](Cli &cli, Words words) { return add(cli, *first, words); }, true)
        ->add_flag("--first", *first);

    // The four options and the handler share this one object, held by the handler for the same
    // reason as the flag above.
    auto given = std::make_shared<DeleteWords>();
    CLI::App *remove =
        chroot.verb("delete", kDeleteHelp, [given](Cli &cli, Words rest) { return delete_rules(cli, *given, rest); },
                    true);
    // The loop must go by reference: add_option() binds to selector.words itself, and with a copy
    // the parsed words would never reach delete_rules().
    for (DeleteWords::Selector &selector : given->selectors)
        remove->add_option(std::string(selector.option), selector.words);

    chroot.verb("delete-domain", kDeleteDomainHelp, delete_domain);

    auto clear = std::make_shared<bool>(false);
    chroot.verb("set-home", kSetHomeHelp, [clear](Cli &cli, Words words) { return set_home(cli, *clear, words); }, true)
        ->add_flag("--clear", *clear);
}

}  // namespace

// The only name here that other sources can link to; the rest sits in an unnamed namespace, so
// short names such as list, name and path cannot clash with theirs.
void register_chroot(CommandLine &line) { line.group("chroot", "Lists may be given as @FILE, one item a line.\n", add_verbs); }

}  // namespace qeloctl
