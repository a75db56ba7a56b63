#include "ftp_confinement.h"

#include <array>
#include <cstring>
#include <memory>

#include "command_support.h"
#include "failure.h"
#include "qeloftp.h"
#include "qelosdk.h"

namespace qeloctl {
namespace {

struct UserFree {
    void operator()(QELOUser *user) const { QELOUserFree(user); }
};
using UserRecord = std::unique_ptr<QELOUser, UserFree>;

// The resolution's buffers, QELOFTPChrootPathGet's own sizes: a directory
// that fills the path buffer may have been cut, and a parse keeps at most
// the target buffer's size less one byte of a target.
constexpr std::size_t kPathBuffer = 4096;
constexpr std::size_t kTargetBuffer = 4096;

// The share name that stands for the account's own home directory.
constexpr std::string_view kHomeShare = "home";

// Marks the buffer as untouched: QELOFTPChrootPathGet empties it once it has
// read the rules, so a failure that leaves it empty came from the rule that
// applies, not from reading the account or the rule file.
constexpr char kUntouched = '\x01';

Confinement refused(std::string reason)
{
    return {Confinement::kRefused, {}, std::move(reason)};
}

// A directory the server can confine to: absolute and not cut short.
Confinement confined_to(Confinement::Kind kind, std::string_view directory, std::string_view what)
{
    if (directory.empty())
        return refused(std::string(what) + " is empty");
    if (directory.front() != '/')
        return refused(std::string(what) + " \"" + std::string(directory) + "\" is not an absolute path");
    if (directory.size() >= kPathBuffer - 1)
        return refused(std::string(what) + " is too long");
    return {kind, std::string(directory), {}};
}

// What the server does with an account given the resolution's answer: an
// empty directory is no directory, as when no rule applies.
Confinement confinement_from(const RuleAnswer &answer, std::string_view home)
{
    switch (answer.kind) {
    case RuleAnswer::kInvalidTarget:
        return refused("the chroot rule that applies has an invalid target");
    case RuleAnswer::kMissingShare:
        return refused("the share of the chroot rule that applies does not exist");
    case RuleAnswer::kResolved:
        if (!answer.directory.empty())
            return confined_to(Confinement::kRuleDirectory, answer.directory, "the chroot directory");
        break;
    case RuleAnswer::kNoRule:
        break;
    }
    return confined_to(Confinement::kHomeDirectory, home, "the home directory");
}

bool user_chroot_on(bool &on, std::string &error)
{
    QELOFTPConf conf{};
    if (QELOFTPConfGet(&conf) != 0) {
        error = library_failure_message("QELOFTPConfGet");
        return false;
    }
    on = conf.blUserChroot != 0;
    return true;
}

// Whether a failed resolution that has read the rules failed for the rule
// that applies (its target refused, its share missing) rather than for a
// look-up that could not be made.  A refused target sets no error, so the
// code is what was there before: none, or what the parse of a line the
// listing passed over left (too few fields, a malformed id).
bool is_rule_refusal(int code)
{
    return code == 0 || code == TORV_ERR_NO_SUCH_SHARE || code == TORV_ERR_INVALID_ARG || code == TORV_ERR_OPERATION;
}

// QELOFTPChrootPathGet's answer for one account, asked of the library.
bool path_get_answer(const std::string &user, RuleAnswer &out, std::string &error)
{
    std::array<char, kPathBuffer> path{};
    path[0] = kUntouched;
    int home_share = 0;
    TORVCErrSetEx(0, "", 0);
    if (QELOFTPChrootPathGet(user.c_str(), path.data(), static_cast<int>(path.size()), &home_share) != 0) {
        const int code = TORVCErrGet();
        if (path[0] != '\0' || !is_rule_refusal(code)) {
            error = library_failure_message("QELOFTPChrootPathGet");
            return false;
        }
        out = {code == TORV_ERR_NO_SUCH_SHARE ? RuleAnswer::kMissingShare : RuleAnswer::kInvalidTarget, {}, false};
        return true;
    }
    const std::string_view directory(path.data());
    out = {directory.empty() ? RuleAnswer::kNoRule : RuleAnswer::kResolved, std::string(directory), home_share != 0};
    return true;
}

// A parse that failed because it could not look at the rule (no memory, a
// file it could not open), not because the rule is invalid.
bool could_not_look()
{
    const int code = TORVCErrGet();
    return code == TORV_ERR_NO_MEMORY || code == TORV_ERR_OPEN;
}

// Calls `fn(member)` for each name of a group file's member list, in order;
// empty names name no one.
template <class Fn>
void for_each_member(std::string_view members, Fn &&fn)
{
    for (;;) {
        const std::size_t at = members.find(',');
        if (const std::string_view member = members.substr(0, at); !member.empty())
            fn(member);
        if (at == std::string_view::npos)
            return;
        members.remove_prefix(at + 1);
    }
}

}  // namespace

bool climbs_out(std::string_view sub_path)
{
    for (;;) {
        const std::size_t end = sub_path.find('/');
        if (sub_path.substr(0, end) == "..")
            return true;
        if (end == std::string_view::npos)
            return false;
        sub_path.remove_prefix(end + 1);
    }
}

bool confinement_of(std::string_view user, Confinement &out, std::string &error)
{
    bool on = false;
    return user_chroot_on(on, error) && confinement_under(on, user, out, error);
}

bool confinement_under(bool user_chroot, std::string_view user, Confinement &out, std::string &error)
{
    if (!user_chroot) {
        out = {};
        return true;
    }
    const std::string name(user);
    QELOUser *found = nullptr;
    if (QELOUserGet(name.c_str(), &found) != 0) {
        QELOUserFree(found);
        error = "cannot look up the account " + name + ": " + library_failure_message("QELOUserGet");
        return false;
    }
    const UserRecord account(found);
    const std::string home = account->pszHomeDir ? account->pszHomeDir : "";
    RuleAnswer answer;
    if (!path_get_answer(name, answer, error))
        return false;
    out = confinement_from(answer, home);
    return true;
}

// ------------------------------------------------------------ ConfinementResolver

bool ConfinementResolver::load(const AccountFiles &files, std::string &error)
{
    for (const GroupEntry &group : files.group_lines())
        for_each_member(group.members, [&](std::string_view member) { member_of_[member].push_back(group.gid); });

    PlatformList rules(TORVCSzListAlloc(1024));
    if (!rules) {
        error = "cannot allocate a list: out of memory";
        return false;
    }
    if (grow_list(rules, [](TORVSzList **list) { return QELOFTPChrootRuleEnum(list); }) < 0) {
        error = library_failure_message("QELOFTPChrootRuleEnum");
        return false;
    }
    std::array<char, kTargetBuffer> target{};
    for (int i = 0; i < rules->nItem; ++i) {
        int for_user = 0;
        uint32_t id = 0;
        if (QELOFTPChrootRuleParse(TORVCSzListGet(rules.get(), i), &for_user, &id, target.data(), target.size()) < 0) {
            if (!could_not_look())
                continue;
            error = library_failure_message("QELOFTPChrootRuleParse");
            return false;
        }
        // Only the first rule of an id can apply to anyone.
        (for_user != 0 ? user_rules_ : group_rules_).try_emplace(id, FirstRule{static_cast<uint32_t>(i), target.data()});
    }
    return true;
}

const ConfinementResolver::FirstRule *ConfinementResolver::first_rule(const UserEntry &account) const
{
    const FirstRule *first = nullptr;
    auto consider = [&](const std::unordered_map<uint32_t, FirstRule> &rules, uint32_t id) {
        const auto found = rules.find(id);
        if (found != rules.end() && (first == nullptr || found->second.position < first->position))
            first = &found->second;
    };
    consider(user_rules_, account.uid);
    consider(group_rules_, account.gid);
    if (const auto groups = member_of_.find(account.name); groups != member_of_.end())
        for (const uint32_t gid : groups->second)
            consider(group_rules_, gid);
    return first;
}

bool ConfinementResolver::share_of(const std::string &name, const ShareAnswer *&out, std::string &error)
{
    if (const auto known = shares_.find(name); known != shares_.end()) {
        out = &known->second;
        return true;
    }
    QELOShare *found = nullptr;
    const int result = QELOShareGet(name.c_str(), &found);
    const ShareRecord share(found);
    ShareAnswer answer{result >= 0, {}};
    if (result < 0 && TORVCErrGet() != TORV_ERR_NO_SUCH_SHARE) {
        error = "cannot look up the share " + name + ": " + library_failure_message("QELOShareGet");
        return false;
    }
    if (answer.exists && share->pszPath != nullptr)
        answer.path = share->pszPath;
    out = &shares_.emplace(name, std::move(answer)).first->second;
    return true;
}

bool ConfinementResolver::answer(const UserEntry &account, RuleAnswer &out, std::string &error)
{
    out = {};
    const FirstRule *rule = first_rule(account);
    if (rule == nullptr)
        return true;
    // "/SHARE[/SUB-PATH]": the first byte is skipped whatever it is, and an
    // empty sub-path counts as none.
    const std::string_view target = rule->target;
    if (target.size() < 2) {
        out.kind = RuleAnswer::kInvalidTarget;
        return true;
    }
    const std::string_view rest = target.substr(1);
    const std::size_t slash = rest.find('/');
    const std::string share(rest.substr(0, slash));
    const std::string_view sub_path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (!sub_path.empty() && climbs_out(sub_path)) {
        out.kind = RuleAnswer::kInvalidTarget;
        return true;
    }
    std::string_view base = account.home;
    if (share != kHomeShare) {
        const ShareAnswer *found = nullptr;
        if (!share_of(share, found, error))
            return false;
        if (!found->exists) {
            out.kind = RuleAnswer::kMissingShare;
            return true;
        }
        base = found->path;
    }
    out.kind = RuleAnswer::kResolved;
    out.home_share = share == kHomeShare;
    out.directory.reserve(base.size() + 1 + sub_path.size());
    out.directory.append(base);
    if (!sub_path.empty())
        out.directory.append("/").append(sub_path);
    // Cut as the resolution's buffer cuts it.
    if (out.directory.size() > kPathBuffer - 1)
        out.directory.resize(kPathBuffer - 1);
    return true;
}

bool ConfinementResolver::confinement(bool user_chroot, const UserEntry &account, Confinement &out,
                                      std::string &error)
{
    if (!user_chroot) {
        out = {};
        return true;
    }
    RuleAnswer rule;
    if (!answer(account, rule, error))
        return false;
    out = confinement_from(rule, account.home);
    return true;
}

}  // namespace qeloctl
