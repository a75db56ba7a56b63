// The running FTP server and the stored settings: whether it uses them,
// what a reload would change, and the reload itself (the files written anew,
// checked by the server's own configuration test, then SIGHUP, which makes
// proftpd re-read its configuration while established sessions go on).
#pragma once

#include <string>
#include <string_view>

#include "outcome.h"

namespace qeloctl {

// The state of the running server's settings: not running; it uses the
// files the stored settings give now; it uses older ones; or it cannot be
// told (`detail` says why).
enum class FtpSettings { kNotRunning, kStored, kOlder, kUnknown };

struct FtpSettingsState {
    FtpSettings state = FtpSettings::kUnknown;
    std::string detail;  // kUnknown: why
};

// Compares the files the running server loaded (its directory, written at
// its start and by every reload) with what the stored settings give now.
FtpSettingsState ftp_settings_state();

// "stored", "older", "not running" or "unknown".
std::string_view ftp_settings_name(FtpSettings state);

// The enabled FTP services as a service mask.  -1 when the platform cannot
// tell.
int ftp_service_mask();

// "off" (ftpd-ssl disabled), "offered" (both) or "required" (ftpd-ssl alone).
std::string_view ftp_tls_mode(int service_mask);

// Adds to the status of the service ftpd (services.h) what the FTP server
// serves: "services" (the enabled ones of ftpd and ftpd-ssl, which one
// server serves), "tls" (ftp_tls_mode) and "settings" (ftp_settings_name,
// with what applies the stored ones in text when older).  When the
// services or the server's state cannot be told, `status` becomes that
// failure instead.
void add_ftp_server_status(Outcome &status);

// ftp enable|disable SERVICE: sets the enable flag of ftpd or ftpd-ssl
// (another name is refused).  JSON {"service":"ftpd-ssl","enabled":true,
// "tls":"offered"}.
Outcome ftp_service_enable(std::string_view service, bool enable);

// The notice a command that changed settings gives on stderr when the FTP
// server runs with older settings, or "" when it does not run or already
// uses them.
std::string ftp_reload_notice();

// ftp reload: writes the server's files anew and has the running server
// re-read them.  The new configuration is first checked with the server's
// configuration test; when refused, nothing is replaced and the error names
// the line.  Then the account files and the configuration replace the old
// ones, the server gets SIGHUP, and the reload is done when the server
// greets new connections with the new configuration's identity.  kFailed
// when the server does not run or neither ftpd nor ftpd-ssl is enabled.
// JSON {"reloaded":true,"changed":true}; text "ftpd: reloaded".
//
// With `dry_run`, nothing is written: the outcome is the unified diff of
// the configuration and the account files between what the server uses and
// what a reload would write (password hashes masked), JSON {"diff":TEXT}.
Outcome ftp_reload(bool dry_run);

}  // namespace qeloctl
