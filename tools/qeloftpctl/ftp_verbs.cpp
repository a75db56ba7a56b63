// qeloftpctl ftp: the FTP settings record, the single FTP options, the
// default passive port range, the FTP shares.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "ftp_check.h"
#include "ftp_reload.h"
#include "ftp_server_config.h"
#include "ftp_tls.h"

namespace qeloctl {
namespace {

constexpr char kShowHelp[] =
    "Usage: qeloftpctl ftp show [--json]\n"
    "\n"
    "Prints the sixteen fields of the FTP settings record: port, anonymous_root,\n"
    "trans_ext_ip, flow_control, max_upload_rate, max_download_rate,\n"
    "anonymous_login, anonymous_chroot, low_port, high_port, service_mask (the\n"
    "enabled services), support_utf8, max_conn_per_ip, xfer_log, enable_fxp,\n"
    "user_chroot.  In JSON the port is a number when it is one (the record\n"
    "holds it as text), and service_mask is {\"value\":N,\"services\":[...]}.\n";

// The passive range rule in numbers: low_port=50000 with high_port=50100 fits, 50100 with 50000
// runs downwards, and 50000 with 0 sets only one end. 1024 is refused for either end, while 0 is
// taken only as a pair.
constexpr char kSetHelp[] =
    "Usage: qeloftpctl ftp set NAME=VALUE ... [--json]\n"
    "\n"
    "Reads the FTP settings record, changes the named fields and stores it.\n"
    "NAME is a field of 'ftp show' except service_mask.  Switches take yes/no,\n"
    "on/off, 1/0 or true/false; numbers are decimal in the signed 32-bit range;\n"
    "port (at most 7 characters) and anonymous_root (at most 491) take text.\n"
    "port is a port from 1 to 65535, anonymous_root an absolute path; rates\n"
    "and max_conn_per_ip are 0 or more.  low_port and high_port are each 0 or\n"
    "1025 to 65535; the range stored has both 0 (the default range) or\n"
    "neither, low_port not above high_port.  user_chroot=yes needs\n"
    "userHomeEnable=yes.  Prints the record as stored.  Nothing is stored\n"
    "when a name or a value is not valid (exit status 2).\n";

constexpr char kOptionHelp[] =
    "Usage: qeloftpctl ftp option get NAME [--json]\n"
    "       qeloftpctl ftp option set NAME VALUE [--json]\n"
    "\n"
    "Options: timeout (1 to 7200; 300 when unset or out of range), and the\n"
    "switches fips, ascii, umask and utf8 (yes/no, on/off, 1/0, true/false).\n";

constexpr char kOptionGetHelp[] =
    "Usage: qeloftpctl ftp option get NAME [--json]\n"
    "\n"
    "Prints the single FTP option NAME: timeout (seconds), fips, ascii, umask\n"
    "or utf8 (switches).\n";

constexpr char kOptionSetHelp[] =
    "Usage: qeloftpctl ftp option set NAME VALUE [--json]\n"
    "\n"
    "Stores the single FTP option NAME: timeout takes 1 to 7200 seconds, the\n"
    "switches fips, ascii, umask and utf8 take yes/no, on/off, 1/0 or\n"
    "true/false.\n";

constexpr char kPasvHelp[] =
    "Usage: qeloftpctl ftp pasv-range [--json]\n"
    "\n"
    "Prints the default passive port range for the platform's connection count.\n";

constexpr char kCheckHelp[] =
    "Usage: qeloftpctl ftp check [--json]\n"
    "\n"
    "The stored FTP settings checked as 'ftp set' checks a value: one finding a\n"
    "line as \"KIND: detail\" for a value 'ftp set' would refuse (a port that is\n"
    "not a number, a passive port below 1025), a passive range that is neither\n"
    "the default (0 and 0) nor running upwards, an anonymous root that is not a\n"
    "directory, and a share offered to FTP whose path is not a directory.\n"
    "Status 0 when there is nothing to find, 1 with findings.\n";

constexpr char kSharesHelp[] =
    "Usage: qeloftpctl ftp shares [--option N] [--json]\n"
    "\n"
    "Lists the shares on which the account \"ftp\" is not denied access.  N is\n"
    "passed to the platform's share listing (default 0).\n";

constexpr char kServerConfigHelp[] =
    "Usage: qeloftpctl ftp server-config [--write DIR] [--json]\n"
    "\n"
    "Prints the configuration of the FTP server behind the ftpd service\n"
    "(proftpd), built from the stored settings and where each account is\n"
    "confined.  With --write, writes it as DIR/proftpd.conf with the server's\n"
    "user file DIR/ftpd.passwd (mode 0600, with the password hashes) and group\n"
    "file DIR/ftpd.group, and prints their paths.  Without --write the\n"
    "configuration names the files of /var/run/qelo/ftpd.\n";

constexpr char kReloadHelp[] =
    "Usage: qeloftpctl ftp reload [--dry-run] [--json]\n"
    "\n"
    "Writes the FTP server's configuration and account files anew from the\n"
    "stored settings and has the running server re-read them (SIGHUP):\n"
    "established sessions go on, new logins get the new settings.  The new\n"
    "configuration is checked with the server's own test first; when the server\n"
    "refuses it, nothing is replaced, the running server keeps its settings and\n"
    "the message names the line (exit status 1).  With --dry-run, nothing is\n"
    "written: prints the unified diff of what a reload would change (password\n"
    "hashes masked).\n";

#define QELOCTL_SERVICES_HELP \
    "One server serves both: ftpd alone, plain FTP; ftpd-ssl alone, TLS\n" \
    "required; both, TLS offered; neither, the server does not start.\n"

constexpr char kEnableHelp[] =
    "Usage: qeloftpctl ftp enable SERVICE [--json]\n"
    "\n"
    "Enables the service ftpd (plain FTP) or ftpd-ssl (FTP over TLS).\n" QELOCTL_SERVICES_HELP;

constexpr char kDisableHelp[] =
    "Usage: qeloftpctl ftp disable SERVICE [--json]\n"
    "\n"
    "Disables the service ftpd (plain FTP) or ftpd-ssl (FTP over TLS).\n" QELOCTL_SERVICES_HELP;

constexpr char kTlsHelp[] =
    "Usage: qeloftpctl ftp tls show [--json]\n"
    "       qeloftpctl ftp tls import CERT KEY [--json]\n"
    "\n"
    "The TLS certificate of the FTP server (ftpd-ssl), kept with its key in\n"
    "/usr/qelo/etc/ssl/ftpd.pem (mode 0600).\n";

constexpr char kTlsShowHelp[] =
    "Usage: qeloftpctl ftp tls show [--json]\n"
    "\n"
    "Prints the subject, issuer, validity, SHA-256 fingerprint and key type of\n"
    "the FTP server's certificate; never the key.\n";

constexpr char kTlsImportHelp[] =
    "Usage: qeloftpctl ftp tls import CERT KEY [--json]\n"
    "\n"
    "Installs the PEM certificate CERT and its unencrypted PEM private key KEY\n"
    "as the FTP server's, both at once.  Refused, with nothing changed (exit\n"
    "status 2): a file that cannot be read, a key that is not the\n"
    "certificate's, a certificate that has expired or is not yet valid, a key\n"
    "other than RSA of 2048 bits or more or EC.  'ftp reload' has a running\n"
    "server take it.\n";

int show(Cli &cli, Words) { return cli.show(ftp_show()); }

int enable(Cli &cli, Words words, bool on) {
    if (words.size() != 1)
        return cli.usage_error(std::string("ftp ") + (on ? "enable" : "disable") + " takes one SERVICE (ftpd or ftpd-ssl)");
    return cli.show_change(ftp_service_enable(words[0], on));
}

int tls_import(Cli &cli, Words words) {
    if (words.size() != 2)
        return cli.usage_error("ftp tls import takes CERT KEY");
    return cli.show_change(ftp_tls_import(words[0], words[1]));
}

int set(Cli &cli, Words words) {
    std::string problem;
    const auto assignments = assignments_of(words, "ftp set", problem);
    if (!assignments)
        return cli.usage_error(problem);
    std::string notice;
    const Outcome outcome = ftp_set(*assignments, &notice);
    if (!notice.empty())
        cli.notice(notice);
    return cli.show_change(outcome);
}

int option_get(Cli &cli, Words words) {
    // Has to come before words[0], which is not bounds-checked: with no word there is nothing to
    // read.
    if (words.size() != 1)
        return cli.usage_error("usage: ftp option get NAME");
    return cli.show(ftp_option_get(words[0]));
}

int option_set(Cli &cli, Words words) {
    if (words.size() != 2)
        return cli.usage_error("usage: ftp option set NAME VALUE");
    return cli.show_change(ftp_option_set(words[0], words[1]));
}

int pasv_range(Cli &cli, Words) { return cli.show(ftp_pasv_range()); }

void add_verbs(Group &ftp) {
    ftp.verb("show", kShowHelp, show);
    ftp.verb("set", std::string(kSetHelp) + "\nThe fields, by group:\n" + field_words_text(ftp_field_words()), set,
             true);
    Group &option = ftp.group("option", kOptionHelp);
    option.verb("get", kOptionGetHelp, option_get, true);
    option.verb("set", std::string(kOptionSetHelp) + "\n" + field_words_text(ftp_option_words()), option_set,
                true);
    ftp.verb("pasv-range", kPasvHelp, pasv_range);
    ftp.verb("check", kCheckHelp, [](Cli &cli, Words) { return cli.report(ftp_check()); });
    register_service_verbs(ftp, "ftp", "ftpd");
    auto dry_run = std::make_shared<bool>(false);
    ftp.verb("reload", kReloadHelp, [dry_run](Cli &cli, Words) { return cli.show(ftp_reload(*dry_run)); })
        ->add_flag("--dry-run", *dry_run, "show what a reload would change, change nothing");
    ftp.verb("enable", kEnableHelp, [](Cli &cli, Words words) { return enable(cli, words, true); }, true);
    ftp.verb("disable", kDisableHelp, [](Cli &cli, Words words) { return enable(cli, words, false); }, true);
    Group &tls = ftp.group("tls", kTlsHelp);
    tls.verb("show", kTlsShowHelp, [](Cli &cli, Words) { return cli.show(ftp_tls_show()); });
    tls.verb("import", kTlsImportHelp, tls_import, true);
    auto share_option = std::make_shared<uint32_t>(0);
    ftp.verb("shares", kSharesHelp, [share_option](Cli &cli, Words) { return cli.show(ftp_shares(*share_option)); })
        ->add_option("--option", *share_option, "passed to the platform's share listing");
    auto write_to = std::make_shared<std::string>();
    ftp.verb("server-config", kServerConfigHelp, [write_to](Cli &cli, Words) {
           return cli.show(write_to->empty() ? ftp_server_config() : ftp_server_config_write(*write_to));
       })->add_option("--write", *write_to, "write the configuration and the account files into DIR");
}

}  // namespace

void register_ftp(CommandLine &line) {
    line.group("ftp", "", add_verbs);
}

}  // namespace qeloctl
