// Building a chroot rule "KIND:ID:TARGET" from its parts.
#include "qeloftp.h"

#include <cinttypes>
#include <cstdio>

#include "chroot_rules.h"
#include "platform.h"

namespace {

constexpr char kUnit[] = "ftp_chroot_rule_format";

}  // namespace

extern "C" QELOFTP_API int QELOFTPChrootRuleFormat(char *pszRule, uint32_t cbRule, int blRuleForUser,
                                                   uint32_t ulId, const char *pszChrootTarget) {
    if (!qelo::check_arg(pszRule != nullptr, kUnit, __LINE__, "((void *)0) != pszRule") ||
        !qelo::check_arg(cbRule != 0, kUnit, __LINE__, "0 != cbRule") ||
        !qelo::check_arg(pszChrootTarget != nullptr, kUnit, __LINE__, "NULL != pszChrootTarget") ||
        !qelo::check_arg(!qelo::holds_line_break(pszChrootTarget), kUnit, __LINE__,
                         "((void *)0) == strpbrk(pszChrootTarget, \"\\r\\n\")"))
        return -1;

    // The id is an unsigned 32-bit value and is printed as such whatever
    // the width of unsigned long on this machine.
    const char *kind = blRuleForUser != 0 ? "user" : "group";
    if (std::snprintf(pszRule, cbRule, "%s:%" PRIu32 ":%s", kind, ulId, pszChrootTarget) < 0) {
        qelo::set_error(TORV_ERR_OPERATION, kUnit, __LINE__);
        return -1;
    }
    return 0;
}
