// The directory the FTP server confines a session to, as it is given to the
// server: the real path, with no symbolic link where the shares' users could
// have put one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ftp_confinement.h"

namespace qeloctl {

class ShareRoots {
public:
    // Reads the path of every share of the platform; false with `error`
    // when the shares cannot be listed or looked up.
    bool read(std::string &error);

    // `directory` as the server is to be given it, in `real`; false with
    // `reason` when it cannot be served.  What lies below a share's path
    // belongs to the share's users, who may replace a directory there with a
    // symbolic link to anywhere: a directory that is such a link, or lies
    // below one, is refused.  The rest of the path (the share's own path,
    // which may be a link of the platform's, or a path outside every share)
    // is resolved, so that the server, which refuses a confinement with a
    // link anywhere on its path (a link made after the configuration was
    // written), is given the real path.  A directory that does not exist is
    // kept as it is: the server refuses to confine to it at login.
    bool served(std::string_view directory, std::string &real, std::string &reason) const;

private:
    // The real path of the share at `share` (one of paths_), resolved once;
    // null when it cannot be resolved.
    const std::string *real_share(std::string_view share) const;
    // realpath's answer, or `directory` as written when it has none.
    static std::string real_path(std::string_view directory);

    std::vector<std::string> paths_;  // without a trailing '/'
    mutable std::unordered_map<std::string_view, std::optional<std::string>> real_shares_;
};

// `where` as the server is given it: a directory it confines to
// (kRuleDirectory, kHomeDirectory) as ShareRoots::served gives it, or
// refused with the reason.
Confinement as_served(const ShareRoots &shares, Confinement where);

}  // namespace qeloctl
