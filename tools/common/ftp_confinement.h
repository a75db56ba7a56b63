// Where the FTP server of the ftpd service confines an account: the answer
// the server configuration is built from, and the one `chroot explain` gives.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace qeloctl
