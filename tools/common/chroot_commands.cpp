// The chroot commands: list, parse, format and resolve chroot rules, add
// and delete them, and set the home list as the user interface does.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>
#include <unistd.h>
#include <vector>

#include "audit.h"
#include "chroot_check.h"
#include "command_support.h"
#include "commands.h"
#include "failure.h"
#include "fixed_paths.h"
#include "file_replace.h"
#include "atomic_file.h"
#include "lock_file.h"
#include "out_of_memory.h"
#include "qeloftp.h"
#include "qelosdk.h"
#include "root_path.h"
#include "unique_fd.h"
#include "values.h"

namespace qeloctl {
namespace {

constexpr uint32_t kTargetSize = 4096;
constexpr uint32_t kNameSize = 256;
constexpr uint32_t kRuleSize = 8192;
constexpr int kListSize = 1024;
using qelo::kChrootRuleFile;
using qelo::kChrootRuleLock;
// The longest target that the library's parse and resolution take whole.
constexpr std::size_t kLongestTarget = kTargetSize - 1;

// What a rule's kind and account id fields take, for refusals.
constexpr std::string_view kKinds = "user or group";
constexpr std::string_view kAccountId = "a decimal account id";

std::string_view kind_word(int for_user) { return for_user != 0 ? "user" : "group"; }

// 1 for the kind word "user", 0 for "group"; nullopt for any other word.
std::optional<int> kind_flag(std::string_view kind) {
    if (kind == "user")
        return 1;
    if (kind == "group")
        return 0;
    return std::nullopt;
}

// Appends a copy of `item`; false when memory ran out.
bool push_item(PlatformList &list, const char *item) {
    return grow_list(list, [item](TORVSzList **handle) { return TORVCSzListPush(handle, item); }) >= 0;
}

// A platform list holding copies of `items`; null when it cannot be made.
PlatformList make_list(std::span<const std::string> items) {
    PlatformList list(TORVCSzListAlloc(kListSize));
    if (!list)
        return list;
    for (const std::string &item : items)
        if (!push_item(list, item.c_str()))
            return PlatformList();
    return list;
}

// The library's rule line for the fields, in `rule`; false when the library
// refuses them.
bool format_rule(int for_user, uint32_t id, const std::string &target, std::string &rule) {
    char line[kRuleSize] = {};
    if (QELOFTPChrootRuleFormat(line, sizeof line, for_user, id, target.c_str()) < 0)
        return false;
    rule = line;
    return true;
}

// One rule as the list shows it: the line, and its fields when it parses.
// Calls `take` with the fields of `rule`, parsed by the library into the
// buffer `target`.
template <class Take>
void with_listed(const char *rule, char (&target)[kTargetSize], Take &&take) {
    int for_user = 0;
    uint32_t id = 0;
    ListedRule listed{rule, false, false, 0, {}};
    if (QELOFTPChrootRuleParse(rule, &for_user, &id, target, sizeof target) == 0)
        listed = {rule, true, for_user != 0, id, target};
    else if (TORVCErrGet() == TORV_ERR_NO_MEMORY)
        // A rule shown without its fields would pass for one that does not parse.
        throw std::bad_alloc();
    take(listed);
}

Json parsed_rule_json(const char *rule) {
    char target[kTargetSize] = {};
    Json json;
    with_listed(rule, target, [&json](const ListedRule &listed) { json = qeloctl::rule_json(listed); });
    return json;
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
// blocking, so that a FIFO put in its place cannot stall the command.
std::optional<long long> rule_file_lines() {
    const qelo::UniqueFd file(open(qelo::root_path(kChrootRuleFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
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

// After a deletion or a home list: `json` with the number of rules the rule
// file now holds, as "count" (as chroot list has it).  Both save only valid rules, one a line, so their number
// is the number of the file's lines, and the file need not be listed and
// parsed again.  When it cannot be read, the listing says why.
// The number of rules the rule file holds; nullopt when neither the file
// nor the library's listing can be read.
std::optional<long long> rule_count() {
    std::optional<long long> count = rule_file_lines();
    if (!count) {
        const PlatformList rules = current_rules();
        if (!rules)
            return std::nullopt;
        count = rules->nItem;
    }
    return count;
}

Outcome with_rule_count(Json json) {
    const std::optional<long long> count = rule_count();
    if (!count)
        return library_failed("QELOFTPChrootRuleEnum");
    json["count"] = *count;
    return succeeded(std::move(json));
}

// How many rules a removal took away: the `before` count of rules, and
// `added` new ones, less the count after it; nullopt when it failed or
// either count is unknown.
std::optional<long long> removed_by(const Outcome &outcome, std::optional<long long> before, long long added = 0) {
    if (outcome.status != kOk || !before || !outcome.json.contains("count"))
        return std::nullopt;
    return std::max(0LL, *before + added - outcome.json["count"].get<long long>());
}

// "'alice', 'bob'" for the audit trail.
std::string audit_list(std::span<const std::string> items) {
    std::string text;
    for (const std::string &item : items)
        text += (text.empty() ? "" : ", ") + audit_value(item);
    return text;
}

// "N removed" for the audit trail; "none removed" when nothing was.
std::string removed_words(std::optional<long long> removed) {
    return removed && *removed > 0 ? std::to_string(*removed) + " removed" : "none removed";
}

// Hands a removal's count to the caller that asked for it.
void tell_removed(long long *removed, std::optional<long long> count) {
    if (removed != nullptr)
        *removed = count.value_or(0);
}

struct DeleteSelector {
    DeleteBy by;
    int for_user;
    bool by_id;
};
constexpr std::array<DeleteSelector, 4> kDeleteSelectors{{
    {DeleteBy::Uid, 1, true},
    {DeleteBy::Gid, 0, true},
    {DeleteBy::User, 1, false},
    {DeleteBy::Group, 0, false},
}};

const DeleteSelector &selector_of(DeleteBy by) {
    for (const DeleteSelector &selector : kDeleteSelectors)
        if (selector.by == by)
            return selector;
    return kDeleteSelectors.front();
}

// The account ids of `words`, or nullopt with the first word that is no id
// in `bad`.
std::optional<std::vector<uint32_t>> account_ids(std::span<const std::string> words, std::string &bad) {
    std::vector<uint32_t> ids;
    for (const std::string &word : words) {
        const auto id = parse_uint32(word);
        if (!id) {
            bad = word;
            return std::nullopt;
        }
        ids.push_back(*id);
    }
    return ids;
}

// True when the platform's code after a failed look-up says that it could
// not look (out of memory, an account file it could not open), not that
// there is no such account.
bool could_not_look() {
    const int code = TORVCErrGet();
    return code == TORV_ERR_NO_MEMORY || code == TORV_ERR_OPEN;
}

struct UserFree {
    void operator()(QELOUser *user) const { QELOUserFree(user); }
};
struct GroupFree {
    void operator()(QELOGroup *group) const { QELOGroupFree(group); }
};

// The id of the user (for_user) or group named `name`; nullopt when no
// account carries the name or the look-up could not look (could_not_look
// tells which).
std::optional<uint32_t> account_id(int for_user, const std::string &name) {
    if (for_user != 0) {
        QELOUser *found = nullptr;
        const bool ok = QELOUserGet(name.c_str(), &found) >= 0;
        const std::unique_ptr<QELOUser, UserFree> user(found);
        return ok && user ? std::optional<uint32_t>(user->ulUID) : std::nullopt;
    }
    QELOGroup *found = nullptr;
    const bool ok = QELOGroupGet(name.c_str(), &found) >= 0;
    const std::unique_ptr<QELOGroup, GroupFree> group(found);
    return ok && group ? std::optional<uint32_t>(group->ulGID) : std::nullopt;
}

enum class Lookup { kFound, kMissing, kCouldNotLook };

// Whether a user (for_user) or group account carries `name`.  No account
// carries a name holding a NUL byte, which as C text would be another name.
Lookup look_up(int for_user, const std::string &name) {
    if (holds_nul(name))
        return Lookup::kMissing;
    if (account_id(for_user, name))
        return Lookup::kFound;
    return could_not_look() ? Lookup::kCouldNotLook : Lookup::kMissing;
}

// The names of `names` that no user (for_user) or group account carries,
// each once, in the order given; nothing when a look-up could not look,
// which the caller reports as the failure it is.
std::optional<std::vector<std::string>> unknown_accounts(int for_user, std::span<const std::string> names) {
    std::vector<std::string> unknown;
    for (const std::string &name : names) {
        const Lookup found = look_up(for_user, name);
        if (found == Lookup::kFound)
            continue;
        if (found == Lookup::kCouldNotLook)
            return std::nullopt;
        if (std::find(unknown.begin(), unknown.end(), name) == unknown.end())
            unknown.push_back(name);
    }
    return unknown;
}

// "unknown user 'a', 'b'"
std::string unknown_message(int for_user, const std::vector<std::string> &unknown) {
    std::string message = "unknown " + std::string(kind_word(for_user)) + (unknown.size() > 1 ? "s " : " ");
    for (std::size_t i = 0; i < unknown.size(); ++i)
        message += (i > 0 ? ", " : "") + quoted_value(unknown[i]);
    return message;
}

std::string_view lookup_function(int for_user) { return for_user != 0 ? "QELOUserGet" : "QELOGroupGet"; }

Json names_json(std::span<const std::string> names) { return Json(std::vector<std::string>(names.begin(), names.end())); }

std::string join_names(std::span<const std::string> names) {
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            joined += ',';
        joined += names[i];
    }
    return joined;
}

// The ids that the valid rules of one kind (user rules when for_user) name;
// nullopt when the rule file cannot be listed or a rule not parsed.
std::optional<std::unordered_set<uint32_t>> ids_with_rules(int for_user) {
    const PlatformList rules = current_rules();
    if (!rules)
        return std::nullopt;
    std::unordered_set<uint32_t> ids;
    char target[kTargetSize];
    for (int i = 0; i < rules->nItem; ++i) {
        int rule_for_user = 0;
        uint32_t id = 0;
        // Every listed rule is valid: its parse fails only for want of memory.
        if (QELOFTPChrootRuleParse(TORVCSzListGet(rules.get(), i), &rule_for_user, &id, target, sizeof target) < 0)
            return std::nullopt;
        if ((rule_for_user != 0) == (for_user != 0))
            ids.insert(id);
    }
    return ids;
}

// The accounts of a deletion, each given as `shown` and standing for `id`.
struct DeletedAccount {
    std::string shown;
    uint32_t id;
};

// The remark on the accounts of `accounts` that no rule names ("no rule of
// uid 424242, 424243", with ": nothing deleted" when that is all of them),
// or "" when each has a rule.  `label` names them ("uid", "user").
std::string unmatched_notice(std::string_view label, std::span<const DeletedAccount> accounts,
                             const std::unordered_set<uint32_t> &with_rules) {
    std::string listed;
    std::size_t unmatched = 0;
    for (const DeletedAccount &account : accounts) {
        if (with_rules.contains(account.id))
            continue;
        listed += (unmatched++ == 0 ? "" : ", ") + account.shown;
    }
    if (unmatched == 0)
        return {};
    return "no rule of " + std::string(label) + " " + listed + (unmatched == accounts.size() ? ": nothing deleted" : "");
}

// Runs `remove` (the library's deletion, which saves the rule file also
// when it removes no rule) and shows what the rule file then holds, with
// the remark on the accounts that had no rule before.
template <class Remove>
Outcome delete_rules_of(const DeleteSelector &selector, std::string_view label,
                        std::span<const DeletedAccount> accounts, Json json, Remove &&remove) {
    const std::optional<std::unordered_set<uint32_t>> with_rules = ids_with_rules(selector.for_user);
    if (!with_rules)
        return library_failed("QELOFTPChrootRuleEnum");
    std::string notice = unmatched_notice(label, accounts, *with_rules);
    if (std::optional<Outcome> failure = remove())
        return std::move(*failure);
    note_stored("the deletion is stored");
    Outcome outcome = shown_after_store(with_rule_count(std::move(json)));
    if (outcome.status == kOk)
        outcome.notice = std::move(notice);
    return outcome;
}

Outcome delete_by_ids(const DeleteSelector &selector, std::span<const std::string> items) {
    std::string bad;
    const std::string_view label = selector.for_user != 0 ? "uid" : "gid";
    const auto ids = account_ids(items, bad);
    if (!ids)
        return refused(not_allowed(label, bad, kAccountId));
    // Ids in the form the rules print them, so that "007" selects 7.
    std::vector<std::string> canonical;
    std::vector<DeletedAccount> accounts;
    for (uint32_t id : *ids) {
        canonical.push_back(std::to_string(id));
        accounts.push_back({canonical.back(), id});
    }
    return delete_rules_of(selector, label, accounts, {{"kind", kind_word(selector.for_user)}, {"ids", *ids}},
                           [&]() -> std::optional<Outcome> {
                               const PlatformList list = make_list(canonical);
                               if (!list)
                                   return library_failed("making the list");
                               if (QELOFTPChrootRuleDeleteById(selector.for_user, list.get()) < 0)
                                   return library_failed("QELOFTPChrootRuleDeleteById");
                               return std::nullopt;
                           });
}

Outcome delete_by_names(const DeleteSelector &selector, std::span<const std::string> names) {
    // A name no account carries is a name given wrong: say so, and delete
    // nothing.
    const auto unknown = unknown_accounts(selector.for_user, names);
    if (!unknown)
        return library_failed(lookup_function(selector.for_user));
    if (!unknown->empty())
        return refused("chroot delete: " + unknown_message(selector.for_user, *unknown) + "; nothing deleted");
    std::vector<DeletedAccount> accounts;
    for (const std::string &name : names) {
        const std::optional<uint32_t> id = account_id(selector.for_user, name);
        if (!id)
            return library_failed(lookup_function(selector.for_user));
        accounts.push_back({quoted_value(name), *id});
    }
    return delete_rules_of(selector, kind_word(selector.for_user), accounts,
                           {{"kind", kind_word(selector.for_user)}, {"names", names_json(names)}},
                           [&]() -> std::optional<Outcome> {
                               const PlatformList list = make_list(names);
                               if (!list)
                                   return library_failed("making the list");
                               if (QELOFTPChrootRuleDelete(selector.for_user, list.get()) < 0)
                                   return library_failed("QELOFTPChrootRuleDelete");
                               return std::nullopt;
                           });
}

Outcome store_home_list(std::span<const std::string> users) {
    if (QELOUISetFTPChrootList(join_names(users).c_str()) < 0)
        return library_failed("QELOUISetFTPChrootList");
    note_stored("the home rules are stored");
    return shown_after_store(with_rule_count({{"users", names_json(users)}}));
}

// After a parse of `rule` by the library `function` failed: the rule
// refused when the library found it no rule (a value given wrong), else the
// failure (out of memory, an account it could not look up).
Outcome rule_refused_or_failed(const std::string &rule, std::string_view function) {
    if (TORVCErrGet() == TORV_ERR_INVALID_ARG)
        return refused(not_allowed("rule", rule, "KIND:ID:TARGET, KIND user or group, ID a decimal account id"));
    return library_failed(function);
}

// The form of a target, with why resolution refuses the one given.
std::string target_form_with(std::string_view why) {
    return "/SHARE or /SHARE/PATH (/home for the home directory); resolution refuses this one: " + std::string(why);
}

// What a new rule's target must be: one line of the rule file, short enough
// for the library's parse to take it whole, and not refused by resolution.
// Why it is not, or nullopt.
std::optional<std::string> target_refusal(std::string_view target) {
    if (target.find_first_of("\r\n") != std::string_view::npos)
        return "a target without line breaks";
    if (target.size() > kLongestTarget)
        return "a target of at most " + std::to_string(kLongestTarget) + " bytes";
    if (const std::optional<std::string_view> why = refused_target(target))
        return target_form_with(*why);
    return std::nullopt;
}

// The id that `account` stands for: a decimal id as it is, a name looked up
// as a user's (for_user) or a group's.  nullopt with `outcome` refusing
// the account, or reporting a look-up that could not look.
std::optional<uint32_t> rule_account(int for_user, std::string_view account, Outcome &outcome) {
    if (const std::optional<uint32_t> id = parse_uint32(account))
        return id;
    if (!account.empty()) {
        if (const std::optional<uint32_t> id = account_id(for_user, std::string(account)))
            return id;
        if (could_not_look()) {
            outcome = library_failed(lookup_function(for_user));
            return std::nullopt;
        }
    }
    outcome = refused(not_allowed("account", account, std::string(kAccountId) + " or the name of a " +
                                                          std::string(kind_word(for_user))));
    return std::nullopt;
}

Outcome lock_failed(int code) {
    return failed_with("chroot add: cannot take " + std::string(kChrootRuleLock) + " (" +
                       std::string(platform_error_name(code)) + "); nothing stored");
}

// `listed` with `rule` before or after its rules; null when memory ran out.
PlatformList with_rule(PlatformList listed, const std::string &rule, RulePlace place) {
    if (place == RulePlace::Last)
        return push_item(listed, rule.c_str()) ? std::move(listed) : PlatformList();
    PlatformList list(TORVCSzListAlloc(kListSize));
    if (!list || !push_item(list, rule.c_str()))
        return PlatformList();
    for (int i = 0; i < listed->nItem; ++i)
        if (!push_item(list, TORVCSzListGet(listed.get(), i)))
            return PlatformList();
    return list;
}

// The rule file's text for `rules`: each rule and its line end, as the
// library's save writes it.
std::string rule_file_text(const TORVSzList &rules) {
    std::size_t size = 0;
    for (int i = 0; i < rules.nItem; ++i)
        size += std::strlen(rules.pszItem[i]) + 1;
    std::string text;
    text.reserve(size);
    for (int i = 0; i < rules.nItem; ++i)
        text.append(rules.pszItem[i]).push_back('\n');
    return text;
}

// Lists the rule file, puts `rule` in and replaces the file, all under the
// rule file's lock, which every other writer of the rule file (the
// library's deletions, home list and save, another addition, the console)
// holds while it reads and replaces the file: no save can fall between
// this listing and this write and be lost.  The file is written here, not
// through the library's save, because the save takes the same lock itself
// and would wait for this holder.  The write is the one every replacing
// writer shares: a temporary file beside the rule file (or beside a link's
// target), the old file's owner and mode, synced and renamed into place.
Outcome store_with_rule(const std::string &rule, RulePlace place) {
    const qelo::HeldLock lock(kChrootRuleLock);
    if (!lock.held())
        return lock_failed(lock.code());
    PlatformList listed = current_rules();
    if (!listed)
        return library_failed("QELOFTPChrootRuleEnum");
    const PlatformList changed = with_rule(std::move(listed), rule, place);
    if (!changed)
        return library_failed("making the list");
    int code = 0;
    if (qelo::write_file_atomically(qelo::root_path(kChrootRuleFile), rule_file_text(*changed), qelo::kNewFileMode,
                                    &code) != 0) {
        const int cause = errno;
        return failed_with("chroot add: cannot write " + std::string(kChrootRuleFile) + " (" +
                           std::string(platform_error_name(code)) + ": " + std::strerror(cause) +
                           "); nothing stored");
    }
    note_stored("the rule is stored");
    return succeeded({{"rule", rule}, {"count", changed->nItem}});
}

}  // namespace

Json rule_json(const ListedRule &rule) {
    Json json = {{"rule", rule.rule}};
    if (rule.parsed) {
        json["kind"] = kind_word(rule.for_user);
        json["id"] = rule.id;
        json["target"] = rule.target;
    }
    return json;
}

Outcome chroot_list(const RuleVisitor &visitor) {
    const PlatformList rules = current_rules();
    if (!rules)
        return library_failed("QELOFTPChrootRuleEnum");
    const auto count = static_cast<std::size_t>(rules->nItem);
    if (visitor.begin)
        visitor.begin(count);
    char target[kTargetSize] = {};
    if (visitor.each || visitor.each_listed)
        for (std::size_t i = 0; i < count; ++i)
            with_listed(TORVCSzListGet(rules.get(), static_cast<int>(i)), target, [&](const ListedRule &rule) {
                if (visitor.each_listed)
                    visitor.each_listed(rule);
                if (visitor.each)
                    visitor.each(rule_json(rule));
            });
    return succeeded({{"count", count}});
}

Outcome chroot_list_page(std::size_t first, std::size_t limit) {
    const PlatformList rules = current_rules();
    if (!rules)
        return library_failed("QELOFTPChrootRuleEnum");
    const auto count = static_cast<std::size_t>(rules->nItem);
    Json page = Json::array();
    for (std::size_t i = first; i < count && i - first < limit; ++i)
        page.push_back(parsed_rule_json(TORVCSzListGet(rules.get(), static_cast<int>(i))));
    return succeeded({{"count", count}, {"first", first}, {"rules", std::move(page)}});
}

Outcome chroot_parse(std::string_view rule_text) {
    if (const std::optional<std::string> refusal = nul_refusal({{"rule", rule_text}}))
        return refused(*refusal);
    const std::string rule(rule_text);
    int for_user = 0;
    uint32_t id = 0;
    char target[kTargetSize] = {};
    if (QELOFTPChrootRuleParse(rule.c_str(), &for_user, &id, target, sizeof target) < 0)
        return rule_refused_or_failed(rule, "QELOFTPChrootRuleParse");
    return succeeded({{"kind", kind_word(for_user)}, {"id", id}, {"target", target}});
}

Outcome chroot_format(std::string_view kind, std::string_view id_text, std::string_view target) {
    if (const std::optional<std::string> refusal = nul_refusal({{"kind", kind}, {"id", id_text}, {"target", target}}))
        return refused(*refusal);
    const std::optional<int> for_user = kind_flag(kind);
    if (!for_user)
        return refused(not_allowed("kind", kind, kKinds));
    const auto id = parse_uint32(id_text);
    if (!id)
        return refused(not_allowed("id", id_text, kAccountId));
    std::string rule;
    if (!format_rule(*for_user, *id, std::string(target), rule))
        return library_failed("QELOFTPChrootRuleFormat");
    return succeeded({{"rule", rule}});
}

namespace {

Outcome add_rule(std::string_view kind, std::string_view account, std::string_view target, RulePlace place) {
    if (const std::optional<std::string> refusal =
            nul_refusal({{"kind", kind}, {"account", account}, {"target", target}}))
        return refused(*refusal);
    const std::optional<int> for_user = kind_flag(kind);
    if (!for_user)
        return refused(not_allowed("kind", kind, kKinds));
    Outcome refusal;
    const std::optional<uint32_t> id = rule_account(*for_user, account, refusal);
    if (!id)
        return refusal;
    if (const std::optional<std::string> why = target_refusal(target))
        return refused(not_allowed("target", target, *why));
    std::string error;
    const std::string_view share = target_share(target);
    const std::optional<ShareStanding> standing = share_standing(share, error);
    if (!standing)
        return failed_with(std::move(error));
    if (*standing == ShareStanding::kMissing)
        return refused(not_allowed("target", target, target_form_with("no share " + std::string(share))));
    std::string rule;
    if (!format_rule(*for_user, *id, std::string(target), rule))
        return library_failed("QELOFTPChrootRuleFormat");
    Outcome added = store_with_rule(rule, place);
    if (added.status == kOk && *standing == ShareStanding::kNotOffered)
        added.notice = "warning: " + not_offered(share);
    return added;
}

Outcome add_rule(std::string_view kind, std::string_view account, std::string_view target, std::string_view place) {
    if (const std::optional<std::string> refusal = nul_refusal({{"place", place}}))
        return refused(*refusal);
    const std::optional<RulePlace> where = rule_place(place);
    if (!where)
        return refused(not_allowed("place", place, "first or last"));
    return add_rule(kind, account, target, *where);
}

// "rule 'user:1000:/home' added first", or what was asked when the rule
// was not added.
void audit_add(std::string_view kind, std::string_view account, std::string_view target, std::string_view place,
               const Outcome &outcome) {
    const std::string where = place.empty() ? "last" : std::string(place);
    audit("chroot add",
          outcome.status == kOk ? "rule " + audit_value(outcome.json.value("rule", "")) + " added " + where
                                : "rule for " + audit_value(kind) + " " + audit_value(account) + " to " +
                                      audit_value(target) + " " + audit_value(where),
          outcome);
}

}  // namespace

Outcome chroot_add(std::string_view kind, std::string_view account, std::string_view target, RulePlace place) {
    const Outcome outcome = add_rule(kind, account, target, place);
    audit_add(kind, account, target, place == RulePlace::First ? "first" : "last", outcome);
    return outcome;
}

Outcome chroot_add(std::string_view kind, std::string_view account, std::string_view target, std::string_view place) {
    const Outcome outcome = add_rule(kind, account, target, place);
    audit_add(kind, account, target, place, outcome);
    return outcome;
}

std::optional<RulePlace> rule_place(std::string_view word) {
    if (word.empty() || word == "last")
        return RulePlace::Last;
    if (word == "first")
        return RulePlace::First;
    return std::nullopt;
}

Outcome chroot_name(std::string_view rule_text) {
    if (const std::optional<std::string> refusal = nul_refusal({{"rule", rule_text}}))
        return refused(*refusal);
    const std::string rule(rule_text);
    int for_user = 0;
    char name[kNameSize] = {};
    char target[kTargetSize] = {};
    // The parse to a name fails alike for a line that is no rule and for a
    // rule whose account cannot be named: the plain parse tells them apart.
    uint32_t id = 0;
    if (QELOFTPChrootRuleParse(rule.c_str(), &for_user, &id, target, sizeof target) < 0)
        return rule_refused_or_failed(rule, "QELOFTPChrootRuleParse");
    if (QELOFTPChrootRuleParseToName(rule.c_str(), &for_user, name, sizeof name, target, sizeof target) < 0)
        return library_failed("QELOFTPChrootRuleParseToName");
    return succeeded({{"kind", kind_word(for_user)}, {"name", name}, {"target", target}});
}

Outcome chroot_path(std::string_view user_name) {
    if (const std::optional<std::string> refusal = nul_refusal({{"user", user_name}}))
        return refused(*refusal);
    const std::string user(user_name);
    const Lookup found = look_up(1, user);
    if (found == Lookup::kCouldNotLook)
        return library_failed("QELOUserGet");
    if (found == Lookup::kMissing)
        return refused(unknown_message(1, {user}));
    char path[kTargetSize] = {};
    // The library leaves the flag alone when no rule applies: start from 0.
    int home_share = 0;
    if (QELOFTPChrootPathGet(user.c_str(), path, sizeof path, &home_share) < 0)
        return library_failed("QELOFTPChrootPathGet");
    return succeeded({{"user", user}, {"path", path}, {"home_share", home_share != 0}});
}

namespace {

Outcome delete_selected(const DeleteSelector &selector, std::span<const std::string> items) {
    if (items.empty())
        return refused("chroot delete: the list names no " +
                       std::string(selector.by_id ? (selector.for_user != 0 ? "uid" : "gid")
                                                  : kind_word(selector.for_user)) +
                       "; nothing deleted");
    return selector.by_id ? delete_by_ids(selector, items) : delete_by_names(selector, items);
}

}  // namespace

Outcome chroot_delete(DeleteBy by, std::span<const std::string> items, long long *removed) {
    const DeleteSelector &selector = selector_of(by);
    const std::optional<long long> before = rule_count();
    const Outcome outcome = delete_selected(selector, items);
    const std::optional<long long> count = removed_by(outcome, before);
    tell_removed(removed, count);
    audit("chroot delete",
          "rules of " + std::string(selector.for_user != 0 ? "user" : "group") +
              (selector.by_id ? " id " : " ") + audit_list(items) + ": " + removed_words(count),
          outcome);
    return outcome;
}

Outcome chroot_delete_domain() {
    const std::optional<long long> before = rule_count();
    Outcome outcome;
    if (QELOFTPChrootDomainRuleDeleteAll() < 0) {
        outcome = library_failed("QELOFTPChrootDomainRuleDeleteAll");
    } else {
        note_stored("the deletion is stored");
        outcome = shown_after_store(with_rule_count(Json::object()));
    }
    audit("chroot delete-domain",
          "rules of missing or domain accounts: " + removed_words(removed_by(outcome, before)), outcome);
    return outcome;
}

namespace {

Outcome set_home(std::span<const std::string> users) {
    if (users.empty())
        return refused("chroot set-home: the list names no user (--clear removes every rule)");
    const auto unknown = unknown_accounts(1, users);
    if (!unknown)
        return library_failed("QELOUserGet");
    if (!unknown->empty())
        return refused("chroot set-home: " + unknown_message(1, *unknown) + "; nothing stored");
    return store_home_list(users);
}

}  // namespace

Outcome chroot_set_home(std::span<const std::string> users, long long *removed) {
    const std::optional<long long> before = rule_count();
    const Outcome outcome = set_home(users);
    const std::optional<long long> count = removed_by(outcome, before, static_cast<long long>(users.size()));
    tell_removed(removed, count);
    audit("chroot set-home",
          "every rule replaced with home rules for " + audit_list(users) + ": " + removed_words(count), outcome);
    return outcome;
}

Outcome chroot_clear(long long *removed) {
    const std::optional<long long> before = rule_count();
    const Outcome outcome = store_home_list({});
    const std::optional<long long> count = removed_by(outcome, before);
    tell_removed(removed, count);
    audit("chroot clear", "every rule: " + removed_words(count), outcome);
    return outcome;
}

}  // namespace qeloctl
