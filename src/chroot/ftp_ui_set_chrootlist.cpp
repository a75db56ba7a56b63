// The user interface's chroot setting: a comma-separated list of user names
// who are confined to their home directories.  The list becomes the whole
// rule file, one home rule per existing user, in the order given; the old
// rules are dropped without being read.
#include "platform.h"
#include "qeloftp.h"

namespace {

constexpr char kUnit[] = "ftp_ui_set_chrootlist";
constexpr int kListSize = 1024;
constexpr int kSplitHint = 16;
constexpr uint32_t kRuleSize = 2048;
constexpr char kHomeTarget[] = "/home";

using qelo::set_error;
using qelo::SzList;

int fail(int code, int line) {
    set_error(code, kUnit, line);
    return -1;
}

// One home rule per name of `names` that is a user's, onto `rules`.  Names
// that are no user's, and rules that cannot be formatted, are skipped
// without a word: the list comes from a form, not a command.  False when a
// look-up could not tell whether a name is a user's, or a rule could not
// be appended: a shorter rule file would leave that user unconfined.
bool collect_home_rules(const SzList &names, SzList &rules) {
    qelo::UserRecord user;
    char rule[kRuleSize] = {};
    for (int i = 0; i < names.count(); ++i) {
        if (QELOUserGet(names.at(i), user.out()) < 0) {
            if (qelo::could_not_look())
                return false;
            continue;
        }
        if (QELOFTPChrootRuleFormat(rule, kRuleSize, 1, user->ulUID, kHomeTarget) < 0)
            continue;
        if (!qelo::push_copy(rules.handle(), rule, kUnit, __LINE__))
            return false;
    }
    return true;
}

// Builds the new rule list and saves it under the rule file's lock.
int set_home_rules(const char *pszChrootList) {
    qelo::RuleFileLock lock;
    if (!lock.held())
        return fail(lock.code(), __LINE__);
    SzList names(kListSize);
    if (!names)
        return fail(TORV_ERR_OPERATION, __LINE__);
    SzList rules(kListSize);
    if (!rules)
        return fail(TORV_ERR_OPERATION, __LINE__);
    names.get()->iSplitHint = kSplitHint;
    if (TORVCStrSep(pszChrootList, ",", names.handle()) < 0)
        return fail(TORV_ERR_OPERATION, __LINE__);
    if (!collect_home_rules(names, rules))
        return -1;
    if (QELOFTPChrootRuleSave(rules.get()) < 0)
        return fail(TORV_ERR_OPERATION, __LINE__);
    return 0;
}

}  // namespace

extern "C" QELOFTP_API int QELOUISetFTPChrootList(const char *pszChrootList) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] { return set_home_rules(pszChrootList); });
}
