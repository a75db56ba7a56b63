// Reading a chroot rule "KIND:ID:TARGET": its kind, its account id and its
// chroot target, and the name of the account that it names.
#include "qeloftp.h"

#include "platform.h"

namespace {

constexpr char kUnit[] = "ftp_chroot_rule_parse";
constexpr int kFieldListSize = 1024;
constexpr int kMinimumFields = 3;

int fail(int code, int line) {
    qelo::set_error(code, kUnit, line);
    return -1;
}

// A split or join that failed for want of memory keeps the platform's code,
// so that a caller can tell a rule that could not be read from an invalid
// one.
int fail_split_or_join(int line) {
    if (TORVCErrGet() == TORV_ERR_NO_MEMORY)
        return -1;
    return fail(TORV_ERR_OPERATION, line);
}

// Copies `text` into the caller's buffer of `size` bytes (not 0), cut to
// fit and NUL-terminated: the bytes that snprintf with "%s" gives, without
// the cost of a formatted print for every rule read.
void copy_text(char *buffer, uint32_t size, const char *text) {
    const char *const last = buffer + (size - 1);
    while (buffer != last && *text != '\0')
        *buffer++ = *text++;
    *buffer = '\0';
}

// The kind word of a user rule, compared byte for byte as strcmp would,
// without a call for every rule.
bool is_user_word(const char *word) {
    return word[0] == 'u' && word[1] == 's' && word[2] == 'e' && word[3] == 'r' && word[4] == '\0';
}

int parse_rule(const char *pszRule, int *pblRuleForUser, uint32_t *pulId, char *pszChrootTarget,
               uint32_t cbChrootTarget) {
    qelo::SzList fields(kFieldListSize);
    if (!fields)
        return fail(TORV_ERR_NO_MEMORY, __LINE__);
    if (TORVCStrSep(pszRule, ":", fields.handle()) < 0)
        return fail_split_or_join(__LINE__);
    if (fields.count() < kMinimumFields)
        return fail(TORV_ERR_INVALID_ARG, __LINE__);

    *pblRuleForUser = is_user_word(fields.at(0)) ? 1 : 0;
    const char *stop = nullptr;
    *pulId = qelo::to_uint32(fields.at(1), &stop);
    if (*stop != '\0')
        return fail(TORV_ERR_OPERATION, __LINE__);

    TORVCSzListShift(fields.get());
    TORVCSzListShift(fields.get());
    // The target is every field after the id: a target may hold ":".
    qelo::MallocText target;
    int cbJoined = 0;
    if (TORVCStrJoin(fields.get()->pszItem, fields.count(), ":", target.out(), &cbJoined) < 0)
        return fail_split_or_join(__LINE__);
    copy_text(pszChrootTarget, cbChrootTarget, target.get());
    return 0;
}

const char *account_name(int blRuleForUser, uint32_t id, qelo::UserRecord &user,
                         qelo::GroupRecord &group) {
    if (blRuleForUser != 0)
        return QELOUserGetByUID(id, user.out()) < 0 ? nullptr : user->pszName;
    return QELOGroupGetByGID(id, group.out()) < 0 ? nullptr : group->pszName;
}

int checked_parse(const char *pszRule, int *pblRuleForUser, uint32_t *pulId, char *pszChrootTarget,
                  uint32_t cbChrootTarget) {
    if (!qelo::check_arg(pszRule != nullptr, kUnit, __LINE__, "((void *)0) != pszRule") ||
        !qelo::check_arg(pblRuleForUser != nullptr, kUnit, __LINE__, "((void *)0) != pblRuleForUser") ||
        !qelo::check_arg(pulId != nullptr, kUnit, __LINE__, "((void *)0) != pulId") ||
        !qelo::check_arg(pszChrootTarget != nullptr, kUnit, __LINE__, "((void *)0) != pszChrootTarget") ||
        !qelo::check_arg(cbChrootTarget != 0, kUnit, __LINE__, "0 != cbChrootTarget"))
        return -1;
    return parse_rule(pszRule, pblRuleForUser, pulId, pszChrootTarget, cbChrootTarget);
}

int checked_parse_to_name(const char *pszRule, int *pblRuleForUser, char *pszName, uint32_t cbName,
                          char *pszChrootTarget, uint32_t cbChrootTarget) {
    if (!qelo::check_arg(pszRule != nullptr, kUnit, __LINE__, "((void *)0) != pszRule") ||
        !qelo::check_arg(pblRuleForUser != nullptr, kUnit, __LINE__, "((void *)0) != pblRuleForUser") ||
        !qelo::check_arg(pszName != nullptr, kUnit, __LINE__, "((void *)0) != pszName") ||
        !qelo::check_arg(cbName != 0, kUnit, __LINE__, "0 != cbName") ||
        !qelo::check_arg(pszChrootTarget != nullptr, kUnit, __LINE__, "((void *)0) != pszChrootTarget") ||
        !qelo::check_arg(cbChrootTarget != 0, kUnit, __LINE__, "0 != cbChrootTarget"))
        return -1;

    uint32_t id = 0;
    if (QELOFTPChrootRuleParse(pszRule, pblRuleForUser, &id, pszChrootTarget, cbChrootTarget) < 0)
        return fail(TORV_ERR_OPERATION, __LINE__);

    qelo::UserRecord user;
    qelo::GroupRecord group;
    const char *name = account_name(*pblRuleForUser, id, user, group);
    if (name == nullptr)
        return fail(TORV_ERR_OPERATION, __LINE__);
    copy_text(pszName, cbName, name);
    return 0;
}

}  // namespace

extern "C" QELOFTP_API int QELOFTPChrootRuleParse(const char *pszRule, int *pblRuleForUser, uint32_t *pulId,
                                                  char *pszChrootTarget, uint32_t cbChrootTarget) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] {
        return checked_parse(pszRule, pblRuleForUser, pulId, pszChrootTarget, cbChrootTarget);
    });
}

extern "C" QELOFTP_API int QELOFTPChrootRuleParseToName(const char *pszRule, int *pblRuleForUser, char *pszName,
                                                        uint32_t cbName, char *pszChrootTarget,
                                                        uint32_t cbChrootTarget) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] {
        return checked_parse_to_name(pszRule, pblRuleForUser, pszName, cbName, pszChrootTarget, cbChrootTarget);
    });
}
