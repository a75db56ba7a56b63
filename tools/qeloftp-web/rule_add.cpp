/*
 * Adds one chroot rule by rebuilding the whole rule list and saving it. chroot_add() first turns
 * an account name into its id, then has the rule formatted and its target checked, and only after
 * that reads the stored rules. with_rule() copies them into a second list with the new rule at the
 * chosen end, and that copy is saved. Each failure returns before the save, so the stored list is
 * not touched by a refused request.
 */
#include "rule_add.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "chroot_check.h"
#include "command_support.h"
#include "commands.h"
#include "qeloftp.h"
#include "qelosdk.h"
#include "values.h"

namespace qeloweb {
namespace {

using qeloctl::Outcome;
using qeloctl::PlatformList;

constexpr int kListSize = 1024;

struct UserFree {
    void operator()(QELOUser *user) const { QELOUserFree(user); }
};
struct GroupFree {
    void operator()(QELOGroup *group) const { QELOGroupFree(group); }
};

// The id of the account `name` of `kind`, or nullopt when there is none.
std::optional<uint32_t> account_id(std::string_view kind, const std::string &name) {
    // Any kind other than "user" is looked up as a group; chroot_add() calls this only for "user"
    // and "group".
    if (kind == "user") {
        QELOUser *found = nullptr;
        const int result = QELOUserGet(name.c_str(), &found);
        // Takes ownership before the result is tested, so whatever the lookup handed back is freed
        // on failure too. A null pointer never reaches the deleter.
        const std::unique_ptr<QELOUser, UserFree> user(found);
        return result == 0 && user ? std::optional<uint32_t>(user->ulUID) : std::nullopt;
    }
    QELOGroup *found = nullptr;
    const int result = QELOGroupGet(name.c_str(), &found);
    const std::unique_ptr<QELOGroup, GroupFree> group(found);
    return result == 0 && group ? std::optional<uint32_t>(group->ulGID) : std::nullopt;
}

bool push(PlatformList &list, const char *rule) {
    return qeloctl::grow_list(list, [rule](TORVSzList **handle) { return TORVCSzListPush(handle, rule); }) >= 0;
}

// The rules of `current` with `rule` first or last; null when memory ran out.
PlatformList with_rule(TORVSzList *current, const std::string &rule, RulePlace place) {
    PlatformList list(TORVCSzListAlloc(kListSize));
    if (!list || (place == RulePlace::First && !push(list, rule.c_str())))
        return PlatformList();
    for (int i = 0; i < current->nItem; ++i)
        if (!push(list, TORVCSzListGet(current, i)))
            return PlatformList();
    if (place == RulePlace::Last && !push(list, rule.c_str()))
        return PlatformList();
    return list;
}

}  // namespace

Outcome chroot_add(std::string_view kind, std::string_view account, std::string_view target, RulePlace place) {
    std::string id(account);
    // Only a name needs the lookup. Text that parses as a number is taken as an id, even if an
    // account has such a name; an empty account or another kind goes on unchanged for
    // chroot_format() to judge. With "users" having id 100, the rule for /Public becomes
    // "group:100:/Public".
    if (!account.empty() && !qeloctl::parse_uint32(account) && (kind == "user" || kind == "group")) {
        const std::optional<uint32_t> found = account_id(kind, id);
        if (!found)
            return qeloctl::refused("unknown " + std::string(kind) + " '" + id + "'");
        id = std::to_string(*found);
    }
    Outcome formatted = qeloctl::chroot_format(kind, id, target);
    if (formatted.status != qeloctl::kOk)
        return formatted;
    // A rule that resolution would refuse confines nobody: it is not added.
    if (const std::optional<std::string_view> why = qeloctl::refused_target(target))
        return qeloctl::refused(qeloctl::not_allowed("target", target, "a target that resolution takes, not " +
                                                                           std::string(*why)));
    const std::string rule = formatted.json["rule"].get<std::string>();

    PlatformList current(TORVCSzListAlloc(kListSize));
    if (!current)
        return qeloctl::failed_with("out of memory");
    if (qeloctl::grow_list(current, QELOFTPChrootRuleEnum) < 0)
        return qeloctl::library_failed("QELOFTPChrootRuleEnum");
    const PlatformList changed = with_rule(current.get(), rule, place);
    if (!changed)
        return qeloctl::failed_with("out of memory");
    if (QELOFTPChrootRuleSave(changed.get()) != 0)
        return qeloctl::library_failed("QELOFTPChrootRuleSave");
    return qeloctl::succeeded({{"rule", rule}, {"rules", changed->nItem}});
}

}  // namespace qeloweb
