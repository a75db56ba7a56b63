// Deleting chroot rules: by account id, by account name, and every rule
// whose account is gone or not local.  Each deletion lists the rule file,
// collects the lines to remove, takes them out of the list and saves the
// rest as the new rule file.
#include <optional>
#include <string_view>
#include <unordered_set>

#include "chroot_rules.h"
#include "platform.h"
#include "qeloftp.h"

namespace {

constexpr char kUnit[] = "ftp_chroot_rule_delete";
constexpr int kListSize = 1024;

using qelo::GroupRecord;
using qelo::set_error;
using qelo::SzList;
using qelo::UserRecord;

// Lists the rule file, removes every valid rule for which `goes(kind, id)`
// holds (every copy of it) and saves what is left.  Lines that are not valid
// rules never reach the list, so they are gone after the save too.
template <class Decision>
int sweep_rules(Decision &&goes) {
    SzList rules(kListSize);
    SzList removal(kListSize);
    if (!rules || !removal) {
        set_error(TORV_ERR_NO_MEMORY, kUnit, __LINE__);
        return -1;
    }
    if (QELOFTPChrootRuleEnum(rules.handle()) < 0) {
        set_error(TORV_ERR_OPERATION, kUnit, __LINE__);
        return -1;
    }
    // The target is not used here; the parse only needs room for it.  The
    // buffer is cleared once: every parse leaves NUL-terminated text in it.
    char target[qelo::kChrootTargetSize] = {};
    for (int i = 0; i < rules.count(); ++i) {
        const char *rule = rules.at(i);
        int kind = 0;
        uint32_t id = 0;
        if (QELOFTPChrootRuleParse(rule, &kind, &id, target, sizeof target) < 0)
            continue;
        if (goes(kind, id))
            TORVCSzListPush(removal.handle(), rule);
    }
    if (TORVCSzListSub(rules.get(), removal.get(), 0) == 0) {
        set_error(TORV_ERR_OPERATION, kUnit, __LINE__);
        return -1;
    }
    if (QELOFTPChrootRuleSave(rules.get()) < 0) {
        set_error(TORV_ERR_OPERATION, kUnit, __LINE__);
        return -1;
    }
    return 0;
}

// The caller's id texts, indexed once so that each rule costs one hash
// look-up instead of a scan of the list.  Texts are matched exactly, as a
// scan with TORVCSzListFind would match them.
std::unordered_set<std::string_view> index_of(TORVSzList *list) {
    std::unordered_set<std::string_view> index;
    index.reserve(static_cast<std::size_t>(list->nItem > 0 ? list->nItem : 0));
    for (int i = 0; i < list->nItem; ++i) {
        if (const char *item = TORVCSzListGet(list, i))
            index.emplace(item);
    }
    return index;
}

int delete_by_id(int blRuleForUser, TORVSzList *pslId) {
    const auto ids = index_of(pslId);
    char text[qelo::kIdTextSize] = {};
    return sweep_rules([&](int kind, uint32_t id) {
        return kind == blRuleForUser && ids.contains(qelo::id_text(id, text));
    });
}

// The id of the user (any non-zero flag) or group named `name`; logs the
// failed look-up and gives nothing when there is no such account.
std::optional<uint32_t> account_id(int blRuleForUser, const char *name, UserRecord &user,
                                   GroupRecord &group) {
    const bool for_user = blRuleForUser != 0;
    const int found = for_user ? QELOUserGet(name, user.out()) : QELOGroupGet(name, group.out());
    if (found < 0) {
        qelo::log_platform_error("%s:%d Failed to %s(). [%s][0x%04X %s:%d]", kUnit, __LINE__,
                                 for_user ? "QELOUserGet" : "QELOGroupGet", name);
        return std::nullopt;
    }
    return for_user ? user->ulUID : group->ulGID;
}

int delete_by_name(int blRuleForUser, TORVSzList *pslName) {
    SzList ids(kListSize);
    if (!ids) {
        set_error(TORV_ERR_NO_MEMORY, kUnit, __LINE__);
        return -1;
    }
    UserRecord user;
    GroupRecord group;
    char text[qelo::kIdTextSize] = {};
    for (int i = 0; i < pslName->nItem; ++i) {
        const auto id = account_id(blRuleForUser, TORVCSzListGet(pslName, i), user, group);
        if (!id)
            continue;
        qelo::id_text(*id, text);
        TORVCSzListPush(ids.handle(), text);
    }
    if (QELOFTPChrootRuleDeleteById(blRuleForUser, ids.get()) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to QELOFTPChrootRuleDeleteById().", kUnit, __LINE__);
        return -1;
    }
    return 0;
}

// Only rules of local accounts stay; a failed look-up removes the rule.
int delete_domain_rules() {
    UserRecord user;
    GroupRecord group;
    return sweep_rules([&](int kind, uint32_t id) {
        if (kind != 0)
            return QELOUserGetByUID(id, user.out()) < 0 || user->iAccountType != QELO_ACCOUNT_LOCAL;
        return QELOGroupGetByGID(id, group.out()) < 0 || group->iAccountType != QELO_ACCOUNT_LOCAL;
    });
}

}  // namespace

extern "C" QELOFTP_API int QELOFTPChrootRuleDeleteById(int blRuleForUser, TORVSzList *pslId) {
    if (!qelo::check_arg(pslId != nullptr, kUnit, __LINE__, "((void *)0) != pslId"))
        return -1;
    return qelo::c_boundary(kUnit, -1, [&] { return delete_by_id(blRuleForUser, pslId); });
}

extern "C" QELOFTP_API int QELOFTPChrootRuleDelete(int blRuleForUser, TORVSzList *pslName) {
    if (!qelo::check_arg(pslName != nullptr, kUnit, __LINE__, "((void *)0) != pslName"))
        return -1;
    return qelo::c_boundary(kUnit, -1, [&] { return delete_by_name(blRuleForUser, pslName); });
}

extern "C" QELOFTP_API int QELOFTPChrootDomainRuleDeleteAll(void) {
    return qelo::c_boundary(kUnit, -1, [] { return delete_domain_rules(); });
}
