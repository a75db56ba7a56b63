// The configuration of the SSH daemon behind the sftp service (OpenSSH's
// sshd serving SFTP only), built from the stored SFTP settings and where
// each account is confined, and the jails that confinement needs.
//
// The daemon runs in a mount namespace of its own (the service's launcher
// makes it), in which the account files written here are mounted over
// /etc/passwd, /etc/shadow and /etc/group and /run is a private tmpfs: it
// sees the root's accounts, never the machine's.  sshd's ChrootDirectory
// demands a directory that root owns and nobody else may write, all the
// way up, which an account's home is not: each confined account gets a
// jail /run/qelo-sftp/jails/GENERATION/NAME (root's, mode 0755) with its
// directory bind-mounted as the jail's "files", where the session starts.
// A reload builds a new generation, so that established sessions keep the
// jails they were started in; a generation no process is rooted in any more
// is unmounted and removed.  The namespace and every jail go with the
// daemon.
#pragma once

#include <string>
#include <string_view>

#include "ftp_confinement.h"
#include "outcome.h"
#include "qeloftp.h"

namespace qeloctl {

// A settings record read by the library, released on every path.
class SftpSettings {
public:
    SftpSettings() = default;
    SftpSettings(const SftpSettings &) = delete;
    SftpSettings &operator=(const SftpSettings &) = delete;
    ~SftpSettings() { QELOSFTPConfigFree(&config_); }

    bool read() { return QELOSFTPConfigGet(QELOSFTP_CONFIG_READ, &config_) == 0; }
    const QELOSFTPConfig &get() const { return config_; }

private:
    QELOSFTPConfig config_{};
};


// Where the daemon's files live when no directory is named: the root's
// /var/run/qelo/sftp (the mapped path).
std::string sftp_server_directory();

// Relays the log lines of the SFTP sessions to standard output, the
// daemon's log, until it is killed: binds /run/qelo-sftp/log, which each
// jail shows as its /dev/log (the SFTP server inside a session logs through
// syslog there: with the transfer log on, every file opened, read and
// written).  Each datagram becomes one line without its priority, control
// characters made '?'.  Runs only inside the daemon's own mount namespace;
// the service's launcher starts it before the daemon.  Returns only on a
// failure.
Outcome sftp_log_relay();

// The file in which the daemon's control tool (qelosshdutils --hup sftpd)
// leaves what a reload came to: "reloaded", "not running" or
// "configuration refused: REASON".
std::string sftp_hup_result_path();
inline constexpr std::string_view kRefusedPrefix = "configuration refused: ";

// What the sftp service's daemon does with the account `user`, which the
// FTP server confines as `ftp` (confinement_of, as served): the same,
// unless the daemon cannot let it in (uid 0, no password, a name or
// directory it cannot carry), which is kRefused with the reason.  False
// with `error` when the accounts cannot be read.
bool sftp_confinement_of(std::string_view user, Confinement ftp, Confinement &out, std::string &error);

// The whole sshd configuration as text, for the next generation of jails.
// Deterministic for the same stored settings, accounts and jails.  It holds
// no password hash.  JSON {"configuration": TEXT}.  kFailed when a setting,
// an account file or an account's confinement cannot be read.
Outcome sftp_server_config();

// Writes into `directory` (empty: sftp_server_directory(), made when
// missing) the configuration sshd_config and the account files passwd,
// group and shadow (mode 0600: it holds the password hashes), each replaced
// whole.  With `jails`, first builds the next generation of jails, which
// only a process inside the daemon's own mount namespace may do (kFailed
// elsewhere: the mounts would land in the machine's namespace), and removes
// the generations no session uses.  JSON {"configuration": PATH, "users":
// PATH, "groups": PATH, "passwords": PATH}; text "NAME: PATH" lines.
Outcome sftp_server_config_write(std::string_view directory, bool jails);

}  // namespace qeloctl
