// What is wrong with the chroot rule file, line by line, and the pieces of
// that reading that `chroot explain` shares: the file's lines as the
// library reads them, and what resolution does with a rule's target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "outcome.h"

namespace qeloctl {

// Every finding of the rule file, in file order, one object each:
//
//   {"findings":[{"kind":"missing_share","line_number":4,
//                 "line":"group:201:/Music","share":"Music"}, ...]}
//
// Kinds, and what a finding of each kind adds:
//   not_a_rule            the library passes the line over, or lists it with
//                         an empty target; "reason": "empty line", "too few
//                         fields", "bad id", "empty target"
//   comment_read_as_rule  "#..." is no comment: a live group rule; "account"
//   kind_read_as_group    a kind word other than user and group ("User"):
//                         a group rule; "account"
//   crlf_line_end         the line ends in "\r\n"
//   duplicate             the very line stands earlier; "shadowed_by"
//   shadowed              an earlier rule has the same uid (gid) and wins for
//                         every account this one names; "shadowed_by"
//   missing_account       no user has the uid (no group the gid), local or
//                         directory; "account": {"kind":"user","id":1005}
//   refused_target        resolution refuses the target; "reason": "too
//                         short", "no leading '/'", "no share name", "'.' or
//                         '..' as the share", "'..' component"
//   missing_share         the target's share does not exist; "share"
//   share_not_offered     FTP may not offer the target's share (the server
//                         denies the user the directory); "share"
//
// Text: one finding a line, "LINE: KIND: the line (detail)".  Status kOk
// when there is nothing to find, kFailed with findings (the error says how
// many) or when the rules, accounts or shares cannot be read.
Outcome chroot_check();

// One line of the rule file as the library's listing reads it: its line
// end taken off ("\n", or "\r\n" as a whole), then parsed by the library.
struct RuleFileLine {
    std::size_t number = 0;  // from 1
    std::size_t file_lines = 0;  // how many lines the file has
    std::string_view text;   // without the line end
    bool crlf = false;       // the line ended in "\r\n"
    bool is_rule = false;    // the library's parse accepted it
    int parse_error = 0;     // !is_rule: the platform code the parse left
    bool for_user = false;   // is_rule: a user rule, else a group rule
    uint32_t id = 0;         // is_rule: the uid or gid
    std::string_view target; // is_rule: the chroot target, as the parse gave it
};

// Calls `each` for every line of the rule file, in file order, until it
// returns false (having set `error`); views stay valid during the call
// only.  A missing file has no lines.  False with `error` when the file
// cannot be read, a line cannot be parsed for want of memory, or `each`
// stopped.
bool for_each_rule_line(const std::function<bool(const RuleFileLine &)> &each, std::string &error);

// The outcome of a check: {"findings":[...]} and their text lines; kOk
// and "no findings" when there are none, else kFailed with the error
// "N findings in SUBJECT".
Outcome findings_outcome(Json findings, std::string text, std::string_view subject);

// "WHAT: platform error 0x0900 TORV_ERR_OPEN at FILE:LINE", the platform's
// error state read right after the call that failed.
std::string platform_failure(std::string_view what);

// Why resolution refuses a rule's target whatever the shares are ("too
// short", "no leading '/'", "no share name", "'.' or '..' as the share",
// "'..' component"), or nullopt when it takes it.  An empty target is too
// short.
std::optional<std::string_view> refused_target(std::string_view target);

// What resolution and the FTP server make of a target's share: the user's
// home, a share FTP offers, one it may not offer, or none that exists.
enum class ShareStanding { kHome, kOffered, kNotOffered, kMissing };
// nullopt with `error` naming the failure when the platform cannot tell.
std::optional<ShareStanding> share_standing(std::string_view share, std::string &error);
// "FTP does not offer share NAME: ..." for a share of kNotOffered.
std::string not_offered(std::string_view share);

// The share a target names: from its second byte up to the next "/".
// The share "home" is the user's home directory.
std::string_view target_share(std::string_view target);
inline constexpr std::string_view kHomeShare = "home";

// Whether `path` is a directory.  A directory of the settings (a share's
// path, a home, the anonymous root) is data: looked at as stored, never
// under the root.
bool is_directory(const std::string &path);

}  // namespace qeloctl
