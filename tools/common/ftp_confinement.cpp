#include "ftp_confinement.h"

#include <array>
#include <cstring>
#include <memory>

#include "failure.h"
#include "qeloftp.h"
#include "qelosdk.h"

namespace qeloctl {
namespace {

struct UserFree {
    void operator()(QELOUser *user) const { QELOUserFree(user); }
};
using UserRecord = std::unique_ptr<QELOUser, UserFree>;

// The resolution's buffer: a directory that fills it may have been cut.
constexpr std::size_t kPathBuffer = 4096;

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

bool resolve_rule(const std::string &user, std::string_view home, Confinement &out, std::string &error)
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
        out = refused(code == TORV_ERR_NO_SUCH_SHARE ? "the share of the chroot rule that applies does not exist"
                                                     : "the chroot rule that applies has an invalid target");
        return true;
    }
    const std::string_view directory(path.data());
    out = directory.empty() ? confined_to(Confinement::kHomeDirectory, home, "the home directory")
                            : confined_to(Confinement::kRuleDirectory, directory, "the chroot directory");
    return true;
}

}  // namespace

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
    return resolve_rule(name, home, out, error);
}

}  // namespace qeloctl
