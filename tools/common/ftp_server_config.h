// The configuration of the FTP server behind the ftpd service (proftpd),
// built from the stored settings: the FTP record, the single options, the
// passive range, the shares FTP may offer and where each account is confined.
#pragma once

#include <string>
#include <string_view>

#include "outcome.h"

namespace qeloctl {

// Where the server's files live when no directory is named: the root's
// /var/run/qelo/ftpd (the mapped path).
std::string ftp_server_directory();

// The whole proftpd configuration as text, for the files in `directory`
// (empty: ftp_server_directory()): the configuration names its user file
// and group file there, and its pid file, scoreboard and delay table.
// Deterministic: the same stored settings and accounts give the same bytes.
// It holds no password hash.  JSON {"configuration": TEXT}.
//
// kFailed when a setting, an account file or an account's confinement
// cannot be read, or when a stored value cannot be given to the server (a
// port that is no port number, a passive range whose low end lies above
// its high end).
Outcome ftp_server_config(std::string_view directory = {});

// Writes, into `directory` (empty: ftp_server_directory(), made when
// missing, mode 0755), the configuration proftpd.conf, the user file
// ftpd.passwd (mode 0600: it holds the password hashes) and the group file
// ftpd.group, each replaced whole.  JSON {"configuration": PATH, "users":
// PATH, "groups": PATH}; text "configuration: PATH" lines.
Outcome ftp_server_config_write(std::string_view directory = {});

}  // namespace qeloctl
