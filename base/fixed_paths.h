// The appliance's fixed paths, as written on the appliance: every part (the
// library, the stand-in platform and the tools) names them from here.  They
// are mapped under the root (root_path.h) where they are opened; log lines
// and messages show them as written.
#pragma once

#include <string>
#include <string_view>

namespace qelo {

// The settings file and its locks: the library's settings lock, held across
// a read-modify-write of several keys, and the platform's lock of the file
// itself, held for one key's write.
inline constexpr char kSettingsFile[] = "/etc/qeloinfo.conf";
inline constexpr char kSettingsLock[] = "/var/lock/qelo/settings.lock";
inline constexpr char kSettingsFileLock[] = "/var/lock/qelo/qeloinfo.lock";

// The FTP chroot rule file and its lock.
inline constexpr char kChrootRuleFile[] = "/usr/qelo/etc/ftpchrootrule.conf";
inline constexpr char kChrootRuleLock[] = "/var/lock/qelo/ftpchrootrule.lock";

// The share list and the platform's own settings.
inline constexpr char kSharesFile[] = "/usr/qelo/etc/shares.conf";
inline constexpr char kPlatformFile[] = "/usr/qelo/etc/platform.conf";

// The TFTP server's file, generated from the TFTP settings.
inline constexpr char kTftpServerFile[] = "/etc/opentftp.ini";

// The SSH daemon's control program.
inline constexpr char kSshdControlTool[] = "/usr/qelo/bin/qelosshdutils";

// The account files: the local ones first, then the directory domain's.
inline constexpr char kLocalUsersFile[] = "/etc/passwd";
inline constexpr char kLocalGroupsFile[] = "/etc/group";
inline constexpr char kShadowFile[] = "/etc/shadow";
inline constexpr char kDomainDirectory[] = "/usr/qelo/etc/domain";
inline constexpr char kDomainUsersFile[] = "/usr/qelo/etc/domain/passwd";
inline constexpr char kDomainGroupsFile[] = "/usr/qelo/etc/domain/group";

// A service NAME's files are DIRECTORY NAME SUFFIX: its enable flag, its
// process id, its log and the lock of its control.
struct ServiceFile {
    const char *directory;
    const char *suffix;
};
inline constexpr ServiceFile kServiceConfigFile{"/usr/qelo/etc/services/", ".conf"};
inline constexpr ServiceFile kServicePidFile{"/var/run/qelo/", ".pid"};
inline constexpr ServiceFile kServiceLogFile{"/var/log/qelo/", ".log"};
inline constexpr ServiceFile kServiceLockFile{"/var/lock/qelo/", ".service.lock"};

// The fixed path of service `name`'s `file`.
inline std::string service_file_path(ServiceFile file, std::string_view name) {
    return file.directory + std::string(name) + file.suffix;
}

// The FTP server's run directory (its generated configuration) and its
// transfer log.
inline constexpr char kFtpServerDirectory[] = "/var/run/qelo/ftpd";
inline constexpr char kFtpTransferLog[] = "/var/log/qelo/ftpd-xfer.log";

// The SSH daemon's run directory (its generated configuration and account
// files) and its host key, made at the sftp service's first start.
inline constexpr char kSftpServerDirectory[] = "/var/run/qelo/sftp";
inline constexpr char kSftpHostKey[] = "/usr/qelo/etc/ssh/ssh_host_ed25519_key";

// The FTP server's TLS key and certificate (one file, mode 0600), and the
// lock that keeps two reloads of the server apart.
inline constexpr char kFtpTlsFile[] = "/usr/qelo/etc/ssl/ftpd.pem";
inline constexpr char kFtpReloadLock[] = "/var/lock/qelo/ftpd.reload.lock";

// The audit trail of the changes made through the tools and the console.
inline constexpr char kAuditLogDirectory[] = "/var/log/qelo";
inline constexpr char kAuditLog[] = "/var/log/qelo/audit.log";

}  // namespace qelo
