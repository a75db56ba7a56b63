// qeloftpctl chroot: list, parse, format and resolve chroot rules, delete
// them, and set the home list as the user interface does.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli.h"
#include "group_words.h"
#include "qeloftp.h"
#include "qelosdk.h"

namespace qeloctl {
namespace {

constexpr uint32_t kTargetSize = 4096;
constexpr uint32_t kNameSize = 256;
constexpr uint32_t kRuleSize = 8192;
constexpr int kListSize = 1024;

struct ListFree {
    void operator()(TORVSzList *list) const { TORVCSzListFree(list); }
};
using List = std::unique_ptr<TORVSzList, ListFree>;

std::string_view kind_word(int for_user) { return for_user != 0 ? "user" : "group"; }

// A platform list holding copies of `items`; null when it cannot be made.
List make_list(const std::vector<std::string> &items) {
    List list(TORVCSzListAlloc(kListSize));
    if (!list)
        return list;
    TORVSzList *raw = list.release();
    for (const std::string &item : items) {
        if (TORVCSzListPush(&raw, item.c_str()) < 0) {
            TORVCSzListFree(raw);
            return List();
        }
    }
    return List(raw);
}

// One rule as the list shows it: the line, and its fields when it parses.
Record rule_record(const char *rule) {
    Record record;
    record.text("rule", rule);
    int for_user = 0;
    uint32_t id = 0;
    char target[kTargetSize] = {};
    if (QELOFTPChrootRuleParse(rule, &for_user, &id, target, sizeof target) == 0)
        record.text("kind", kind_word(for_user)).number("id", id).text("target", target);
    return record;
}

// The rules of the rule file, or nullopt when the file cannot be listed.
std::optional<std::vector<std::string>> current_rules() {
    List list(TORVCSzListAlloc(kListSize));
    if (!list)
        return std::nullopt;
    TORVSzList *raw = list.release();
    const int count = QELOFTPChrootRuleEnum(&raw);
    list.reset(raw);
    if (count < 0)
        return std::nullopt;
    std::vector<std::string> rules;
    rules.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < list->nItem; ++i)
        rules.emplace_back(TORVCSzListGet(list.get(), i));
    return rules;
}

// After a change: how many rules the rule file now holds.
int print_rule_count(Cli &cli, Record record) {
    const auto rules = current_rules();
    if (!rules)
        return cli.library_failure("QELOFTPChrootRuleEnum");
    cli.print(record.number("rules", static_cast<long long>(rules->size())));
    return kOk;
}

int run_list(Cli &cli, Args args) {
    if (!args.empty())
        return cli.usage_error("chroot list takes no arguments");
    const auto rules = current_rules();
    if (!rules)
        return cli.library_failure("QELOFTPChrootRuleEnum");
    std::vector<Record> records;
    records.reserve(rules->size());
    for (const std::string &rule : *rules)
        records.push_back(rule_record(rule.c_str()));
    cli.print(Record().number("count", static_cast<long long>(records.size())).records("rules", records));
    return kOk;
}

int run_parse(Cli &cli, Args args) {
    if (args.size() != 1)
        return cli.usage_error("chroot parse takes one RULE");
    const std::string rule(args[0]);
    int for_user = 0;
    uint32_t id = 0;
    char target[kTargetSize] = {};
    if (QELOFTPChrootRuleParse(rule.c_str(), &for_user, &id, target, sizeof target) < 0)
        return cli.library_failure("QELOFTPChrootRuleParse");
    cli.print(Record().text("kind", kind_word(for_user)).number("id", id).text("target", target));
    return kOk;
}

int run_format(Cli &cli, Args args) {
    if (args.size() != 3)
        return cli.usage_error("chroot format takes user|group ID TARGET");
    if (args[0] != "user" && args[0] != "group")
        return cli.usage_error("the kind must be user or group, not '" + std::string(args[0]) + "'");
    const auto id = parse_uint32(args[1]);
    if (!id)
        return cli.usage_error("not an account id: '" + std::string(args[1]) + "'");
    const std::string target(args[2]);
    char rule[kRuleSize] = {};
    if (QELOFTPChrootRuleFormat(rule, sizeof rule, args[0] == "user" ? 1 : 0, *id, target.c_str()) < 0)
        return cli.library_failure("QELOFTPChrootRuleFormat");
    cli.print(Record().text("rule", rule));
    return kOk;
}

int run_name(Cli &cli, Args args) {
    if (args.size() != 1)
        return cli.usage_error("chroot name takes one RULE");
    const std::string rule(args[0]);
    int for_user = 0;
    char name[kNameSize] = {};
    char target[kTargetSize] = {};
    if (QELOFTPChrootRuleParseToName(rule.c_str(), &for_user, name, sizeof name, target, sizeof target) < 0)
        return cli.library_failure("QELOFTPChrootRuleParseToName");
    cli.print(Record().text("kind", kind_word(for_user)).text("name", name).text("target", target));
    return kOk;
}

int run_path(Cli &cli, Args args) {
    if (args.size() != 1)
        return cli.usage_error("chroot path takes one USER");
    const std::string user(args[0]);
    char path[kTargetSize] = {};
    // The library leaves the flag alone when no rule applies: start from 0.
    int home_share = 0;
    if (QELOFTPChrootPathGet(user.c_str(), path, sizeof path, &home_share) < 0)
        return cli.library_failure("QELOFTPChrootPathGet");
    cli.print(Record().text("user", user).text("path", path).number("home_share", home_share));
    return kOk;
}

// The selectors of `chroot delete`: what the words name, and whether they
// are ids or names.
struct Selector {
    std::string_view option;
    int for_user;
    bool by_id;
};
constexpr Selector kSelectors[] = {
    {"--uid", 1, true},
    {"--gid", 0, true},
    {"--user", 1, false},
    {"--group", 0, false},
};

// Account ids in the form the rules print them, so that "007" selects 7.
std::optional<std::vector<std::string>> canonical_ids(const std::vector<std::string> &words,
                                                      std::string &bad) {
    std::vector<std::string> ids;
    ids.reserve(words.size());
    for (const std::string &word : words) {
        const auto id = parse_uint32(word);
        if (!id) {
            bad = word;
            return std::nullopt;
        }
        ids.push_back(std::to_string(*id));
    }
    return ids;
}

int run_delete(Cli &cli, Args args) {
    if (args.size() < 2)
        return cli.usage_error("chroot delete takes --uid|--gid ID... or --user|--group NAME...");
    const Selector *selector = nullptr;
    for (const Selector &candidate : kSelectors)
        if (candidate.option == args[0])
            selector = &candidate;
    if (selector == nullptr)
        return cli.usage_error("chroot delete: unknown selector '" + std::string(args[0]) + "'");
    std::string problem;
    auto items = expand_list(args.subspan(1), true, problem);
    if (!items)
        return cli.usage_error("chroot delete: " + problem);
    if (selector->by_id) {
        std::string bad;
        auto ids = canonical_ids(*items, bad);
        if (!ids)
            return cli.usage_error("not an account id: '" + bad + "'");
        items = std::move(ids);
    }
    const List list = make_list(*items);
    if (!list)
        return cli.library_failure("making the list");
    const int result = selector->by_id ? QELOFTPChrootRuleDeleteById(selector->for_user, list.get())
                                       : QELOFTPChrootRuleDelete(selector->for_user, list.get());
    if (result < 0)
        return cli.library_failure(selector->by_id ? "QELOFTPChrootRuleDeleteById" : "QELOFTPChrootRuleDelete");
    return print_rule_count(cli, Record()
                                     .text("kind", kind_word(selector->for_user))
                                     .list(selector->by_id ? "ids" : "names", *items));
}

int run_delete_domain(Cli &cli, Args args) {
    if (!args.empty())
        return cli.usage_error("chroot delete-domain takes no arguments");
    if (QELOFTPChrootDomainRuleDeleteAll() < 0)
        return cli.library_failure("QELOFTPChrootDomainRuleDeleteAll");
    return print_rule_count(cli, Record());
}

std::string join_names(const std::vector<std::string> &names) {
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            joined += ',';
        joined += names[i];
    }
    return joined;
}

int run_set_home(Cli &cli, Args args) {
    if (args.empty())
        return cli.usage_error("chroot set-home takes a LIST of user names");
    std::string problem;
    const auto names = expand_list(args, true, problem);
    if (!names)
        return cli.usage_error("chroot set-home: " + problem);
    if (QELOUISetFTPChrootList(join_names(*names).c_str()) < 0)
        return cli.library_failure("QELOUISetFTPChrootList");
    return print_rule_count(cli, Record().list("users", *names));
}

struct Verb {
    std::string_view name;
    std::string_view help;
    int (*run)(Cli &, Args);
};

constexpr Verb kVerbs[] = {
    {"list", "usage: qeloftpctl chroot list [--json]\n"
             "  Lists the valid rules of the rule file, in file order.\n",
     run_list},
    {"parse", "usage: qeloftpctl chroot parse RULE [--json]\n"
              "  Splits a rule into its kind, id and chroot target.\n",
     run_parse},
    {"format", "usage: qeloftpctl chroot format user|group ID TARGET [--json]\n"
               "  Builds the rule line for a kind, an account id and a target.\n",
     run_format},
    {"name", "usage: qeloftpctl chroot name RULE [--json]\n"
             "  Parses a rule and names the user or group it is for.\n",
     run_name},
    {"path", "usage: qeloftpctl chroot path USER [--json]\n"
             "  The directory USER is confined to for FTP (empty: no rule applies)\n"
             "  and whether it is the user's home share.\n",
     run_path},
    {"delete", "usage: qeloftpctl chroot delete --uid|--gid ID... [--json]\n"
               "       qeloftpctl chroot delete --user|--group NAME... [--json]\n"
               "  Removes the user or group rules of the accounts given.  Ids and names\n"
               "  may be separated by commas or read from @FILE, one a line.\n",
     run_delete},
    {"delete-domain", "usage: qeloftpctl chroot delete-domain [--json]\n"
                      "  Removes every rule whose account is missing or not local.\n",
     run_delete_domain},
    {"set-home", "usage: qeloftpctl chroot set-home LIST [--json]\n"
                 "  Replaces every rule with a home rule for each listed user\n"
                 "  (names separated by commas, or @FILE, one a line).\n",
     run_set_home},
};

constexpr std::string_view kGroupHelp =
    "usage: qeloftpctl chroot VERB [ARGS] [--json]\n"
    "  list                               the rules of the rule file\n"
    "  parse RULE                         kind, id and target of a rule\n"
    "  format user|group ID TARGET        the rule line for these fields\n"
    "  name RULE                          the account a rule is for\n"
    "  path USER                          the chroot directory of a user\n"
    "  delete --uid|--gid ID...           remove rules by account id\n"
    "  delete --user|--group NAME...      remove rules by account name\n"
    "  delete-domain                      remove rules of missing or domain accounts\n"
    "  set-home LIST                      home rules for the listed users only\n"
    "Lists may be given as @FILE, one item a line.  VERB --help for more.\n";

}  // namespace

int chroot_group(Cli &cli, Args args) {
    if (args.empty())
        return cli.usage_error("chroot needs a VERB");
    if (is_help(args[0]))
        return cli.help(kGroupHelp);
    const Verb *verb = nullptr;
    for (const Verb &candidate : kVerbs)
        if (candidate.name == args[0])
            verb = &candidate;
    if (verb == nullptr)
        return cli.usage_error("unknown chroot verb '" + std::string(args[0]) + "'");

    // --json and --help may stand anywhere after the verb.
    const auto rest = group_words(cli, args.subspan(1));
    if (!rest)
        return cli.help(verb->help);
    return verb->run(cli, Args(*rest));
}

}  // namespace qeloctl
