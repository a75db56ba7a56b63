// Why a user lands where they do over FTP and SFTP: the rules that name the user or
// one of the user's groups, which of them wins, the directory it resolves
// to, and what the servers of the ftpd and sftp services make of it.
#pragma once

#include <string_view>

#include "outcome.h"

namespace qeloctl {

// JSON:
//
//   {"user":"carol","uid":1002,
//    "groups":[{"gid":100,"name":"everyone"},{"gid":201,"name":"media"}],
//    "rules":[{"line_number":3,"line":"group:201:/Media/ftp",
//              "names":{"kind":"group","id":201,"name":"media"},
//              "target":"/Media/ftp","wins":true}, ...],
//    "winner":{"line_number":3,"why":"..."},            (null: no rule)
//    "directory":{"path":"/share/Media/ftp","home_share":false,"exists":true},
//                 ({"error":"..."} when the rule cannot be resolved; null: no rule)
//    "ftpd":{"confinement":"rule_directory","directory":"/share/Media/ftp"},
//    "sftpd":{"confinement":"rule_directory","directory":"/share/Media/ftp"}}
//
// A rule that does not win has "wins":false and "shadowed_by" (the
// winner's line).  ftpd's confinement (the FTP server's) and sftpd's (the
// SSH daemon's: the same, unless it cannot let the account in, as for uid
// 0 or an account without a password) are one of not_confined,
// rule_directory, home_directory (with "directory") and refused (with
// "reason").  Text: "name: value" lines, a "rule:" line for each rule.
//
// A user no account has is refused (kUsage, "unknown user 'x'"), as
// set-home refuses one; kFailed when the platform cannot tell.
Outcome chroot_explain(std::string_view user);

}  // namespace qeloctl
