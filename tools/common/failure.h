// The message of a failure of the library: which file stood in the way and
// why, not only the platform's error code.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services.h"

namespace qeloctl {

// The name of a platform error code ("TORV_ERR_OPEN"), or "unknown".
std::string_view platform_error_name(int code);

// The message for a failure that the exported library function `function`
// ("QELOFTPShareEnum"), or one of the platform's account and share look-ups
// ("QELOUserGet"), has just returned, to be called before anything else
// touches the platform's error state.  Without a program name and without a
// line end:
//
//   QELOFTPShareEnum failed: cannot read /usr/qelo/etc/shares.conf: Permission denied
//       (platform error 0x0900 TORV_ERR_OPEN at sdk/shares.cpp:88)
//
// (one line).  The file named is the first of those the function uses that
// cannot be used as it needs them now, found by trying each in turn: a file
// it reads that cannot be opened for reading, a file it writes in place (or,
// when that does not exist, its directory), the directory of a file it
// replaces through a temporary file beside it, a lock file or log that
// cannot be written (or the directory it would be made in), a program that
// cannot be run.  It is shown by its
// fixed path as the appliance writes it, with the system's text for the
// cause.  When every file is usable, the message holds only the platform
// part; when the platform recorded no error either, it says so.
std::string library_failure_message(std::string_view function);

// The same for a platform service call that failed: "SERVICE ACTION failed:
// ..." ("ftpd start failed: cannot write /var/log/qelo/ftpd.log: Is a
// directory (platform error ...)"), looking at the service's own files: its
// lock, its service file, its pid file and its log (for Status: its service
// file and its pid file).
std::string service_failure_message(std::string_view service, ServiceAction action);

// The functions whose files library_failure_message() knows: every
// exported function of the library and the platform's look-ups the tools
// make themselves.
std::vector<std::string_view> functions_with_known_files();

// The fixed paths of the files `function` uses as that table holds them, in
// the order it gets to them, its service's files last; nullopt for a
// function the table does not know.
std::optional<std::vector<std::string>> files_used_by(std::string_view function);

// "platform error 0x0900 TORV_ERR_OPEN at sdk/shares.cpp:88" for the error
// the platform recorded last, or "no platform error recorded".
std::string platform_error_text();

}  // namespace qeloctl
