// qeloftpctl chroot: list, parse, format and resolve chroot rules, delete
// them, and set the home list as the user interface does.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli.h"
#include "qeloftp.h"
#include "qelosdk.h"
#include "root_path.h"
#include "unique_fd.h"

namespace qeloctl {
namespace {

constexpr uint32_t kTargetSize = 4096;
constexpr uint32_t kNameSize = 256;
constexpr uint32_t kRuleSize = 8192;
constexpr int kListSize = 1024;
constexpr char kRuleFile[] = "/usr/qelo/etc/ftpchrootrule.conf";

std::string_view kind_word(int for_user) { return for_user != 0 ? "user" : "group"; }

// A platform list holding copies of `items`; null when it cannot be made.
PlatformList make_list(const std::vector<std::string> &items) {
    PlatformList list(TORVCSzListAlloc(kListSize));
    if (!list)
        return list;
    for (const std::string &item : items)
        if (grow_list(list, [&item](TORVSzList **handle) { return TORVCSzListPush(handle, item.c_str()); }) < 0)
            return PlatformList();
    return list;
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

// The valid rules of the rule file as the library lists them; null when
// the file cannot be listed.
PlatformList current_rules() {
    PlatformList list(TORVCSzListAlloc(kListSize));
    if (!list || grow_list(list, QELOFTPChrootRuleEnum) < 0)
        return PlatformList();
    return list;
}

long long line_ends(std::string_view text) {
    long long count = 0;
    // memchr strides over the bytes between line ends many at a time.
    const char *end = text.data() + text.size();
    for (const char *at = text.data(); at < end; ++at) {
        at = static_cast<const char *>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (at == nullptr)
            break;
        ++count;
    }
    return count;
}

// The lines of the rule file, counted in one pass without keeping them;
// nullopt when it is not a regular file or cannot be read.  Opened without
// blocking, so that a FIFO put in its place cannot stall the tool.
std::optional<long long> rule_file_lines() {
    const qelo::UniqueFd file(open(qelo::root_path(kRuleFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (file.get() < 0 || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    char buffer[1 << 16];
    long long lines = 0;
    ssize_t got;
    while ((got = read(file.get(), buffer, sizeof buffer)) > 0)
        lines += line_ends(std::string_view(buffer, static_cast<std::size_t>(got)));
    if (got < 0)
        return std::nullopt;
    return lines;
}

// After a deletion or a home list: how many rules the rule file now holds.
// Both save only valid rules, one a line, so their number is the number of
// the file's lines, and the file need not be listed and parsed again.
// When it cannot be read, the listing says why.
int print_rule_count(Cli &cli, Record record) {
    std::optional<long long> count = rule_file_lines();
    if (!count) {
        const PlatformList rules = current_rules();
        if (!rules)
            return cli.library_failure("QELOFTPChrootRuleEnum");
        count = rules->nItem;
    }
    cli.print(record.number("rules", *count));
    return kOk;
}

int run_list(Cli &cli, Args) {
    const PlatformList rules = current_rules();
    if (!rules)
        return cli.library_failure("QELOFTPChrootRuleEnum");
    const auto count = static_cast<std::size_t>(rules->nItem);
    cli.print_streamed(Record().number("count", static_cast<long long>(count)), "rules", count,
                       [&rules](std::size_t i) { return rule_record(TORVCSzListGet(rules.get(), static_cast<int>(i))); });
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
    std::string_view name;
    int for_user;
    bool by_id;
};
constexpr Selector kSelectors[] = {
    {"--uid", 1, true},
    {"--gid", 0, true},
    {"--user", 1, false},
    {"--group", 0, false},
};

// Rewrites account ids in the form the rules print them, so that "007"
// selects 7; false, with the first word that is no id in `bad`, when one
// is not.
bool canonicalize_ids(std::vector<std::string> &words, std::string &bad) {
    for (std::string &word : words) {
        const auto id = parse_uint32(word);
        if (!id) {
            bad = word;
            return false;
        }
        word = std::to_string(*id);
    }
    return true;
}

// True when the platform's code after a failed look-up says that it could
// not look (out of memory, an account file it could not open), not that
// there is no such account.
bool could_not_look() {
    const int code = TORVCErrGet();
    return code == TORV_ERR_NO_MEMORY || code == TORV_ERR_OPEN;
}

// The names of `names` that no user (for_user) or group account carries,
// each once, in the order given; nothing when a look-up could not look,
// which the caller reports as the failure it is.
std::optional<std::vector<std::string>> unknown_accounts(int for_user, const std::vector<std::string> &names) {
    std::vector<std::string> unknown;
    for (const std::string &name : names) {
        bool found = false;
        if (for_user != 0) {
            QELOUser *user = nullptr;
            found = QELOUserGet(name.c_str(), &user) >= 0;
            QELOUserFree(user);
        } else {
            QELOGroup *group = nullptr;
            found = QELOGroupGet(name.c_str(), &group) >= 0;
            QELOGroupFree(group);
        }
        if (!found && could_not_look())
            return std::nullopt;
        bool listed = false;
        for (const std::string &seen : unknown)
            listed = listed || seen == name;
        if (!found && !listed)
            unknown.push_back(name);
    }
    return unknown;
}

// "unknown user 'a', 'b'"
std::string unknown_message(int for_user, const std::vector<std::string> &unknown) {
    std::string message = "unknown " + std::string(kind_word(for_user)) + (unknown.size() > 1 ? "s " : " ");
    for (std::size_t i = 0; i < unknown.size(); ++i)
        message += (i > 0 ? ", '" : "'") + unknown[i] + "'";
    return message;
}

int run_delete(Cli &cli, Args args) {
    if (args.size() < 2)
        return cli.usage_error("chroot delete takes --uid|--gid ID... or --user|--group NAME...");
    const Selector *selector = find_named<Selector>(kSelectors, args[0]);
    if (selector == nullptr)
        return cli.usage_error("chroot delete: unknown selector '" + std::string(args[0]) + "'");
    std::string problem;
    auto items = expand_list(args.subspan(1), true, problem);
    if (!items)
        return cli.usage_error("chroot delete: " + problem);
    std::string bad;
    if (selector->by_id && !canonicalize_ids(*items, bad))
        return cli.usage_error("not an account id: '" + bad + "'");
    // A name no account carries selects no rule: say so, and delete nothing.
    if (!selector->by_id) {
        const auto unknown = unknown_accounts(selector->for_user, *items);
        if (!unknown)
            return cli.library_failure(selector->for_user != 0 ? "QELOUserGet" : "QELOGroupGet");
        if (!unknown->empty()) {
            std::fprintf(stderr, "qeloftpctl: chroot delete: %s; nothing deleted\n",
                         unknown_message(selector->for_user, *unknown).c_str());
            return kFailed;
        }
    }
    const PlatformList list = make_list(*items);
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

int run_delete_domain(Cli &cli, Args) {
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
    // --clear, the only way to leave no rule at all, takes no names.
    const bool clear = !args.empty() && args[0] == "--clear";
    if (clear && args.size() > 1)
        return cli.usage_error("chroot set-home --clear takes no user names");
    if (args.empty())
        return cli.usage_error("chroot set-home takes a LIST of user names");
    std::string problem;
    const auto names = clear ? std::vector<std::string>() : expand_list(args, true, problem);
    if (!names)
        return cli.usage_error("chroot set-home: " + problem);
    if (!clear && names->empty())
        return cli.usage_error("chroot set-home: the list names no user (--clear removes every rule)");
    const auto unknown = unknown_accounts(1, *names);
    if (!unknown)
        return cli.library_failure("QELOUserGet");
    if (!unknown->empty())
        return cli.usage_error("chroot set-home: " + unknown_message(1, *unknown) + "; nothing stored");
    if (QELOUISetFTPChrootList(join_names(*names).c_str()) < 0)
        return cli.library_failure("QELOUISetFTPChrootList");
    return print_rule_count(cli, Record().list("users", *names));
}

constexpr Verb kVerbs[] = {
    {"list", run_list,
     "usage: qeloftpctl chroot list [--json]\n"
     "  Lists the valid rules of the rule file, in file order.\n",
     false},
    {"parse", run_parse,
     "usage: qeloftpctl chroot parse RULE [--json]\n"
     "  Splits a rule into its kind, id and chroot target.\n"},
    {"format", run_format,
     "usage: qeloftpctl chroot format user|group ID TARGET [--json]\n"
     "  Builds the rule line for a kind, an account id and a target.\n"},
    {"name", run_name,
     "usage: qeloftpctl chroot name RULE [--json]\n"
     "  Parses a rule and names the user or group it is for.\n"},
    {"path", run_path,
     "usage: qeloftpctl chroot path USER [--json]\n"
     "  The directory USER is confined to for FTP (empty: no rule applies)\n"
     "  and whether it is the user's home share.\n"},
    {"delete", run_delete,
     "usage: qeloftpctl chroot delete --uid|--gid ID... [--json]\n"
     "       qeloftpctl chroot delete --user|--group NAME... [--json]\n"
     "  Removes the user or group rules of the accounts given.  Ids and names\n"
     "  may be separated by commas or read from @FILE, one a line.  A name\n"
     "  no account carries fails the command (status 1), deleting nothing.\n"},
    {"delete-domain", run_delete_domain,
     "usage: qeloftpctl chroot delete-domain [--json]\n"
     "  Removes every rule whose account is missing or not local.\n",
     false},
    {"set-home", run_set_home,
     "usage: qeloftpctl chroot set-home LIST [--json]\n"
     "       qeloftpctl chroot set-home --clear [--json]\n"
     "  Replaces every rule with a home rule for each listed user\n"
     "  (names separated by commas, or @FILE, one a line); every name must\n"
     "  be a user's.  --clear removes every rule.\n"},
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

// --json and --help may stand anywhere after the verb.
const Group kChrootGroup{kGroupHelp, kVerbs, "chroot needs a VERB", true};

}  // namespace qeloctl
