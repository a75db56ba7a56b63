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

int set_home_rules(const char *pszChrootList) {
    SzList names(kListSize);
    if (!names) {
        set_error(TORV_ERR_OPERATION, kUnit, __LINE__);
        return -1;
    }
    SzList rules(kListSize);
    if (!rules) {
        set_error(TORV_ERR_OPERATION, kUnit, __LINE__);
        return -1;
    }
    names.get()->iSplitHint = kSplitHint;
    if (TORVCStrSep(pszChrootList, ",", names.handle()) < 0) {
        set_error(TORV_ERR_OPERATION, kUnit, __LINE__);
        return -1;
    }
    qelo::UserRecord user;
    char rule[kRuleSize] = {};
    for (int i = 0; i < names.count(); ++i) {
        // Names that are no user's, and rules that cannot be formatted, are
        // skipped without a word: the list comes from a form, not a command.
        if (QELOUserGet(names.at(i), user.out()) < 0)
            continue;
        if (QELOFTPChrootRuleFormat(rule, kRuleSize, 1, user->ulUID, kHomeTarget) < 0)
            continue;
        TORVCSzListPush(rules.handle(), rule);
    }
    if (QELOFTPChrootRuleSave(rules.get()) < 0) {
        set_error(TORV_ERR_OPERATION, kUnit, __LINE__);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" QELOFTP_API int QELOUISetFTPChrootList(const char *pszChrootList) {
    return qelo::c_boundary(kUnit, -1, [&] { return set_home_rules(pszChrootList); });
}
