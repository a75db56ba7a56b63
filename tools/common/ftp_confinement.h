// Where the FTP server of the ftpd service confines an account: the answer
// the server configuration is built from, and the one `chroot explain` gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "account_files.h"

namespace qeloctl {

struct Confinement {
    enum Kind {
        kNotConfined,    // user chroot is off: the account sees the whole file system
        kRuleDirectory,  // a chroot rule applies: the directory it resolves to
        kHomeDirectory,  // no rule applies: the account's home directory, the safe default
        kRefused,        // the rule that applies cannot be resolved: no login, `reason` says why
    } kind = kNotConfined;
    std::string directory;  // kRuleDirectory, kHomeDirectory: the directory, as stored
    std::string reason;     // kRefused: why the account cannot log in
};

// What the ftpd service's server does with the account `user` under the
// stored settings.  User chroot off: not confined.  On: the directory
// QELOFTPChrootPathGet gives when a rule applies, else the account's home
// directory; refused when the resolution fails for the rule itself (its
// share is missing, its target is invalid) or leaves no usable directory.
// False with `error` (a message without a line end) when the settings, the
// account or the rules cannot be read.
bool confinement_of(std::string_view user, Confinement &out, std::string &error);

// The same under the user chroot switch `user_chroot` as the caller has
// read it: a configuration of many accounts reads the settings once, so
// that a change stored meanwhile cannot confine some accounts under the
// old switch and others under the new one.
bool confinement_under(bool user_chroot, std::string_view user, Confinement &out, std::string &error);

// Whether a chroot target's sub-path has a ".." component, which would lead
// out of the directory the rule names: the resolution refuses such a
// target.  Only a whole component counts ("a..b" is an ordinary name).
bool climbs_out(std::string_view sub_path);

// ------------------------------------------------------------ every account at once

// What QELOFTPChrootPathGet answers for an account.
struct RuleAnswer {
    enum Kind {
        kNoRule,         // no rule names the account or one of its groups: result 0, empty path
        kResolved,       // the rule that applies resolved to `directory`
        kInvalidTarget,  // the rule that applies has a target it refuses
        kMissingShare,   // the share of the rule that applies does not exist
    } kind = kNoRule;
    std::string directory;  // kResolved: as its 4096-byte buffer receives it
    bool home_share = false;
};

// Resolves the confinement of any number of accounts from one listing of
// the rule file, with QELOFTPChrootPathGet's answer for each: the first rule
// in file order that names the account's uid (a user rule) or one of its
// groups (a group rule) applies, and its target becomes the home directory
// or a share's directory, with its sub-path.  Each rule is parsed once; for
// every id only its first rule is kept, so an account's answer costs a few
// hash look-ups, and each share is looked up once.
//
// Group membership is worked out as the platform's group list gives it:
// the primary group, then every group whose member list names the account.
// The accounts asked about are users of the AccountFiles passed to load(),
// which must outlive the resolver.
class ConfinementResolver {
public:
    // Lists the rule file (QELOFTPChrootRuleEnum) and parses its rules;
    // false with `error` when it cannot be listed or a rule cannot be read.
    bool load(const AccountFiles &files, std::string &error);

    // QELOFTPChrootPathGet's answer for `account`; false with `error` when a
    // share cannot be looked up for another reason than its absence.
    bool answer(const UserEntry &account, RuleAnswer &out, std::string &error);

    // confinement_under()'s answer for `account`, from answer().
    bool confinement(bool user_chroot, const UserEntry &account, Confinement &out, std::string &error);

private:
    struct FirstRule {
        uint32_t position;   // in the rule list
        std::string target;  // as the parse gives it
    };
    struct ShareAnswer {
        bool exists;
        std::string path;
    };

    const FirstRule *first_rule(const UserEntry &account) const;
    bool share_of(const std::string &name, const ShareAnswer *&out, std::string &error);

    std::unordered_map<uint32_t, FirstRule> user_rules_;
    std::unordered_map<uint32_t, FirstRule> group_rules_;
    std::unordered_map<std::string_view, std::vector<uint32_t>> member_of_;
    std::unordered_map<std::string, ShareAnswer> shares_;
};

}  // namespace qeloctl
