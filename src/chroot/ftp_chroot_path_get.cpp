// Where a user is confined for FTP: the first rule of the rule file that
// names the user or one of the user's groups, its chroot target resolved to
// the home directory or a share's directory, with its sub-path appended.
#include "qeloftp.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "chroot_rules.h"
#include "platform.h"

namespace {

constexpr char kUnit[] = "ftp_chroot_path_get";
constexpr int kRuleListSize = 1024;
// The share name that stands for the user's own home directory.
constexpr std::string_view kHomeShare = "home";

// The user's group ids as the group list holds them.  A group rule matches
// when its id, printed in decimal, equals one of these texts; the set gives
// that answer without a scan of the list for every rule.
class GroupIds {
public:
    explicit GroupIds(const qelo::SzList &groups) {
        ids_.reserve(static_cast<std::size_t>(groups.count()));
        for (int i = 0; i < groups.count(); ++i)
            ids_.emplace(groups.at(i));
    }
    bool contains(uint32_t id) const {
        char text[qelo::kIdTextSize] = {};
        return ids_.count(qelo::id_text(id, text)) != 0;
    }

private:
    std::unordered_set<std::string_view> ids_;
};

void log_platform_failure(const char *what, int line) {
    qelo::log_platform_error("%s:%d Failed to %s().[0x%04X %s:%d]", kUnit, line, what);
}

// What the search for the user's rule found: the first rule that names the
// user or one of the user's groups (null when none does), or that a rule
// could not be read, so that nothing can be told.
struct Match {
    bool failed = false;
    const char *rule = nullptr;
};

// Searches the rules in list order, leaving the target of the rule found in
// `target`.  A rule that is not valid is passed over; one whose parse could
// not look at it ends the search, since it might be the user's.
Match first_matching_rule(const qelo::SzList &rules, uint32_t uid, const GroupIds &groups,
                          char (&target)[qelo::kChrootTargetSize]) {
    for (int i = 0; i < rules.count(); ++i) {
        const char *rule = rules.at(i);
        int blRuleForUser = 0;
        uint32_t ulId = 0;
        if (QELOFTPChrootRuleParse(rule, &blRuleForUser, &ulId, target, sizeof target) < 0) {
            if (!qelo::could_not_look())
                continue;
            log_platform_failure("QELOFTPChrootRuleParse", __LINE__);
            return {true, nullptr};
        }
        if (blRuleForUser != 0 ? ulId == uid : groups.contains(ulId))
            return {false, rule};
    }
    return {};
}

// A chroot target "/SHARE[/SUB-PATH]", split in place: the first byte is
// skipped whatever it is, and an empty sub-path counts as none.
struct ChrootTarget {
    const char *share;
    const char *sub_path;  // null when there is none
};

ChrootTarget split_target(char *target) {
    char *share = target + 1;
    char *slash = std::strchr(share, '/');
    if (slash == nullptr)
        return {share, nullptr};
    *slash = '\0';
    return {share, slash[1] != '\0' ? slash + 1 : nullptr};
}

// A ".." component would lead out of the directory that the rule names.
// Only a whole component counts: "a..b" is an ordinary name.
bool climbs_out(const char *sub_path) {
    std::string_view rest(sub_path);
    while (!rest.empty()) {
        std::size_t end = rest.find('/');
        if (rest.substr(0, end) == "..")
            return true;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

void log_share_failure(const char *share, const char *pszUserName, int line) {
    if (TORVCErrGet() == TORV_ERR_NO_SUCH_SHARE)
        syslog(LOG_ERR, "%s:%d The chroot share [%s] for [%s] does not exist.", kUnit, line, share,
               pszUserName);
    else
        qelo::log_platform_error("%s:%d Failed to QELOShareGet(). [%s][0x%04X %s:%d]", kUnit, line, share);
}

void write_path(char *szChrootPath, int cbChrootPath, const char *base, const char *sub_path) {
    std::size_t size = static_cast<std::size_t>(cbChrootPath);
    if (sub_path != nullptr)
        std::snprintf(szChrootPath, size, "%s/%s", base, sub_path);
    else
        std::snprintf(szChrootPath, size, "%s", base);
}

// Everything a resolution holds, released when it ends in this order: the
// user record, the share record, the rule list, the group list.  A list
// slot stays empty until the platform hands over a list.
struct Holdings {
    std::optional<qelo::SzList> groups;
    std::optional<qelo::SzList> rules;
    qelo::ShareRecord share;
    qelo::UserRecord user;
};

// Takes `list` into `slot`; false when there is none.
bool adopt(std::optional<qelo::SzList> &slot, TORVSzList *list) {
    if (list == nullptr)
        return false;
    slot.emplace(list);
    return true;
}

int resolve(const char *pszUserName, char *szChrootPath, int cbChrootPath, int *pblIsHomeShare) {
    Holdings held;
    if (QELOUserGet(pszUserName, held.user.out()) < 0) {
        log_platform_failure("QELOUserGet", __LINE__);
        return -1;
    }
    if (!adopt(held.groups, TORVGroupInfoListGet(pszUserName, 0))) {
        log_platform_failure("TORVGroupInfoListGet", __LINE__);
        return -1;
    }
    if (!adopt(held.rules, TORVCSzListAlloc(kRuleListSize))) {
        qelo::log_platform_error("%s:%d Failed to malloc list[0x%04X %s:%d]", kUnit, __LINE__);
        return -1;
    }
    if (QELOFTPChrootRuleEnum(held.rules->handle()) < 0) {
        log_platform_failure("QELOFTPChrootRuleEnum", __LINE__);
        return -1;
    }

    if (cbChrootPath > 0)
        szChrootPath[0] = '\0';
    char target[qelo::kChrootTargetSize] = {};
    const Match match = first_matching_rule(*held.rules, held.user->ulUID, GroupIds(*held.groups), target);
    if (match.failed)
        return -1;
    const char *rule = match.rule;
    if (rule == nullptr)
        return 0;

    if (std::strlen(target) < 2) {
        syslog(LOG_ERR, "%s:%d invalid ftp chroot rule: '%s'", kUnit, __LINE__, rule);
        return -1;
    }
    ChrootTarget parts = split_target(target);
    if (parts.sub_path != nullptr && climbs_out(parts.sub_path)) {
        syslog(LOG_ERR, "%s:%d invalid ftp chroot rule: '%s'", kUnit, __LINE__, rule);
        return -1;
    }

    if (parts.share == kHomeShare) {
        write_path(szChrootPath, cbChrootPath, held.user->pszHomeDir, parts.sub_path);
        *pblIsHomeShare = 1;
        return 0;
    }
    if (QELOShareGet(parts.share, held.share.out()) < 0) {
        log_share_failure(parts.share, pszUserName, __LINE__);
        return -1;
    }
    write_path(szChrootPath, cbChrootPath, held.share->pszPath, parts.sub_path);
    *pblIsHomeShare = 0;
    return 0;
}

}  // namespace

extern "C" QELOFTP_API int QELOFTPChrootPathGet(const char *pszUserName, char *szChrootPath,
                                                int cbChrootPath, int *pblIsHomeShare) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] {
        if (!qelo::check_arg(pszUserName != nullptr, kUnit, __LINE__, "((void *)0) != pszUserName") ||
            !qelo::check_arg(szChrootPath != nullptr, kUnit, __LINE__, "((void *)0) != szChrootPath") ||
            !qelo::check_arg(cbChrootPath >= 0, kUnit, __LINE__, "0 <= cbChrootPath") ||
            !qelo::check_arg(pblIsHomeShare != nullptr, kUnit, __LINE__, "NULL != pblIsHomeShare"))
            return -1;
        return resolve(pszUserName, szChrootPath, cbChrootPath, pblIsHomeShare);
    });
}
