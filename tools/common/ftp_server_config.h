// The configuration of the FTP server behind the ftpd service (proftpd),
// built from the stored settings: the FTP record, the single options, the
// passive range, the shares FTP may offer and where each account is confined.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "outcome.h"
#include "server_files.h"

namespace qeloctl {

// The bits of the FTP record's service mask: the service ftpd (plain FTP)
// and the service ftpd-ssl (FTP over TLS), which one server serves.
inline constexpr int kFtpdBit = 1;
inline constexpr int kFtpdSslBit = 2;

struct FtpService {
    int bit;
    std::string_view name;
};
inline constexpr std::array<FtpService, 2> kFtpServices{{{kFtpdBit, "ftpd"}, {kFtpdSslBit, "ftpd-ssl"}}};

// Why the server does not start when neither service is enabled.
inline constexpr std::string_view kNoFtpService =
    "neither ftpd nor ftpd-ssl is enabled: the FTP server does not start";

// The server's files in its directory.
inline constexpr std::string_view kFtpConfigurationFile = "proftpd.conf";
inline constexpr std::string_view kFtpUserFile = "ftpd.passwd";
inline constexpr std::string_view kFtpGroupFile = "ftpd.group";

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

// The three files as they would be written now into `directory` (empty:
// ftp_server_directory()), and the service mask they were made for.  With
// `make_certificate`, a TLS certificate is made first when TLS is on and the
// root holds none.  False with `error` as ftp_server_config fails.
struct FtpServerFiles {
    std::string configuration;
    std::string users;
    std::string groups;
    int service_mask = 0;
};
bool ftp_server_files(std::string_view directory, bool make_certificate, FtpServerFiles &files, std::string &error);

// The files in the order they are replaced: the account files first, the
// configuration that names them last.
std::vector<ServerFile> ftp_server_file_list(FtpServerFiles &&files);

// Writes, into `directory` (empty: ftp_server_directory(), made when
// missing, mode 0755), the configuration proftpd.conf, the user file
// ftpd.passwd (mode 0600: it holds the password hashes) and the group file
// ftpd.group, each replaced whole; first a self-signed certificate when TLS
// is on and the root holds none.  kFailed when neither ftpd nor ftpd-ssl is
// enabled (kNoFtpService): the server is not to start.  JSON {"configuration": PATH, "users":
// PATH, "groups": PATH}; text "configuration: PATH" lines.
Outcome ftp_server_config_write(std::string_view directory = {});

}  // namespace qeloctl
