// Building a chroot rule "KIND:ID:TARGET" from its parts.
#include "qeloftp.h"

#include <cstddef>
#include <string_view>

#include "chroot_rules.h"
#include "platform.h"

namespace {

constexpr char kUnit[] = "ftp_chroot_rule_format";

// Writes text into a caller's buffer of `size` bytes (not 0), cut to fit and
// NUL-terminated as snprintf cuts it, without a formatted print.
class BoundedText {
public:
    BoundedText(char *buffer, uint32_t size) : at_(buffer), room_(size - 1) {}
    ~BoundedText() { *at_ = '\0'; }
    BoundedText(const BoundedText &) = delete;
    BoundedText &operator=(const BoundedText &) = delete;

    BoundedText &operator<<(std::string_view text) {
        const std::size_t length = text.size() < room_ ? text.size() : room_;
        text.copy(at_, length);
        at_ += length;
        room_ -= length;
        return *this;
    }

private:
    char *at_;
    std::size_t room_;
};

int checked_format(char *pszRule, uint32_t cbRule, int blRuleForUser, uint32_t ulId, const char *pszChrootTarget) {
    if (!qelo::check_arg(pszRule != nullptr, kUnit, __LINE__, "((void *)0) != pszRule") ||
        !qelo::check_arg(cbRule != 0, kUnit, __LINE__, "0 != cbRule") ||
        !qelo::check_arg(pszChrootTarget != nullptr, kUnit, __LINE__, "NULL != pszChrootTarget") ||
        !qelo::check_arg(!qelo::holds_line_break(pszChrootTarget), kUnit, __LINE__,
                         "((void *)0) == strpbrk(pszChrootTarget, \"\\r\\n\")"))
        return -1;

    // "KIND:ID:TARGET", the id printed as an unsigned 32-bit value whatever
    // the width of unsigned long on this machine.
    char id[qelo::kIdTextSize] = {};
    BoundedText(pszRule, cbRule) << (blRuleForUser != 0 ? "user" : "group") << ":" << qelo::id_text(ulId, id)
                                 << ":" << pszChrootTarget;
    return 0;
}

}  // namespace

extern "C" QELOFTP_API int QELOFTPChrootRuleFormat(char *pszRule, uint32_t cbRule, int blRuleForUser,
                                                   uint32_t ulId, const char *pszChrootTarget) noexcept {
    return qelo::c_boundary(kUnit, -1,
                            [&] { return checked_format(pszRule, cbRule, blRuleForUser, ulId, pszChrootTarget); });
}
