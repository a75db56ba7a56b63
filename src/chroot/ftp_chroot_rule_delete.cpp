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

int fail(int code, int line) {
    set_error(code, kUnit, line);
    return -1;
}

// What a deletion decides for one valid rule; kUnknown when a look-up
// could not tell, which ends the deletion: a guess either way could remove
// a rule that should stay or keep one that should go.
enum class Verdict { kStays, kGoes, kUnknown };

// Collects onto `removal` every line of `rules` that is a valid rule for
// which `judge(kind, id)` gives kGoes.  False when a rule could not be read
// or judged, or its line not collected; the error state then says why.
template <class Judge>
bool collect_removals(const SzList &rules, SzList &removal, Judge &judge) {
    // The target is not used here; the parse only needs room for it.  The
    // buffer is cleared once: every parse leaves NUL-terminated text in it.
    char target[qelo::kChrootTargetSize] = {};
    for (int i = 0; i < rules.count(); ++i) {
        const char *rule = rules.at(i);
        int kind = 0;
        uint32_t id = 0;
        if (QELOFTPChrootRuleParse(rule, &kind, &id, target, sizeof target) < 0) {
            if (qelo::could_not_look())
                return false;
            continue;
        }
        const Verdict verdict = judge(kind, id);
        if (verdict == Verdict::kUnknown)
            return false;
        if (verdict == Verdict::kGoes && !qelo::push_copy(removal.handle(), rule, kUnit, __LINE__))
            return false;
    }
    return true;
}

// Lists the rule file, removes every valid rule that `judge` sends away
// (every copy of it) and saves what is left, all under the rule file's
// lock.  Lines that are not valid rules never reach the list, so they are
// gone after the save too.
template <class Judge>
int sweep_rules(Judge &&judge) {
    qelo::RuleFileLock lock;
    if (!lock.held())
        return fail(lock.code(), __LINE__);
    SzList rules(kListSize);
    SzList removal(kListSize);
    if (!rules || !removal)
        return fail(TORV_ERR_NO_MEMORY, __LINE__);
    if (QELOFTPChrootRuleEnum(rules.handle()) < 0)
        return fail(TORV_ERR_OPERATION, __LINE__);
    if (!collect_removals(rules, removal, judge))
        return -1;
    if (TORVCSzListSub(rules.get(), removal.get(), 0) == 0)
        return fail(TORV_ERR_OPERATION, __LINE__);
    if (QELOFTPChrootRuleSave(rules.get()) < 0)
        return fail(TORV_ERR_OPERATION, __LINE__);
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
        return kind == blRuleForUser && ids.contains(qelo::id_text(id, text)) ? Verdict::kGoes : Verdict::kStays;
    });
}

// The id of the user (any non-zero flag) or group named `name`; logs the
// failed look-up and gives nothing when it fails.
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

// The ids of the named accounts onto `ids`.  A name that is no account's is
// skipped; false when a look-up could not tell, or an id not be collected.
bool collect_ids(int blRuleForUser, TORVSzList *pslName, SzList &ids) {
    UserRecord user;
    GroupRecord group;
    char text[qelo::kIdTextSize] = {};
    for (int i = 0; i < pslName->nItem; ++i) {
        const auto id = account_id(blRuleForUser, TORVCSzListGet(pslName, i), user, group);
        if (!id) {
            if (qelo::could_not_look())
                return false;
            continue;
        }
        qelo::id_text(*id, text);
        if (!qelo::push_copy(ids.handle(), text, kUnit, __LINE__))
            return false;
    }
    return true;
}

// Holds the rule file's lock from the first look-up to the save, which the
// deletion by id takes again.
int delete_by_name(int blRuleForUser, TORVSzList *pslName) {
    qelo::RuleFileLock lock;
    if (!lock.held())
        return fail(lock.code(), __LINE__);
    SzList ids(kListSize);
    if (!ids)
        return fail(TORV_ERR_NO_MEMORY, __LINE__);
    if (!collect_ids(blRuleForUser, pslName, ids))
        return -1;
    if (QELOFTPChrootRuleDeleteById(blRuleForUser, ids.get()) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to QELOFTPChrootRuleDeleteById().", kUnit, __LINE__);
        return -1;
    }
    return 0;
}

// The verdict on a rule of an account whose look-up gave `found`: only
// rules of local accounts stay, a failed look-up removes the rule unless
// it could not look.
Verdict local_account_verdict(int found, int account_type) {
    if (found < 0)
        return qelo::could_not_look() ? Verdict::kUnknown : Verdict::kGoes;
    return account_type == QELO_ACCOUNT_LOCAL ? Verdict::kStays : Verdict::kGoes;
}

int delete_domain_rules() {
    UserRecord user;
    GroupRecord group;
    return sweep_rules([&](int kind, uint32_t id) {
        if (kind != 0) {
            const int found = QELOUserGetByUID(id, user.out());
            return local_account_verdict(found, found < 0 ? 0 : user->iAccountType);
        }
        const int found = QELOGroupGetByGID(id, group.out());
        return local_account_verdict(found, found < 0 ? 0 : group->iAccountType);
    });
}

}  // namespace

extern "C" QELOFTP_API int QELOFTPChrootRuleDeleteById(int blRuleForUser, TORVSzList *pslId) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] {
        if (!qelo::check_arg(pslId != nullptr, kUnit, __LINE__, "((void *)0) != pslId"))
            return -1;
        return delete_by_id(blRuleForUser, pslId);
    });
}

extern "C" QELOFTP_API int QELOFTPChrootRuleDelete(int blRuleForUser, TORVSzList *pslName) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] {
        if (!qelo::check_arg(pslName != nullptr, kUnit, __LINE__, "((void *)0) != pslName"))
            return -1;
        return delete_by_name(blRuleForUser, pslName);
    });
}

extern "C" QELOFTP_API int QELOFTPChrootDomainRuleDeleteAll(void) noexcept {
    return qelo::c_boundary(kUnit, -1, [] { return delete_domain_rules(); });
}
