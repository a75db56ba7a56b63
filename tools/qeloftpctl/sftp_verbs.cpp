// qeloftpctl sftp: the SFTP settings, reloading the SSH daemon's SFTP side,
// whether SFTP is up.
#include "command_line.h"
#include "commands.h"

namespace qeloctl {
namespace {

constexpr char kShowHelp[] =
    "Usage: qeloftpctl sftp show [--json]\n"
    "\n"
    "Prints the SFTP settings, which follow the FTP ones: enabled, user_chroot,\n"
    "anonymous_login, anonymous_chroot, xfer_log, port, anonymous_root.\n";

constexpr char kHupHelp[] =
    "Usage: qeloftpctl sftp hup [--json]\n"
    "\n"
    "Makes the SSH daemon reload its SFTP side.\n";

constexpr char kStatusHelp[] =
    "Usage: qeloftpctl sftp status [--json]\n"
    "\n"
    "Tells whether SFTP is enabled and the SSH daemon runs.\n";

void add_verbs(Group &sftp) {
    sftp.verb("show", kShowHelp, [](Cli &cli, Words) { return cli.show(sftp_show()); });
    sftp.verb("hup", kHupHelp, [](Cli &cli, Words) { return cli.show(sftp_hup()); });
    sftp.verb("status", kStatusHelp, [](Cli &cli, Words) { return cli.show(sftp_status()); });
}

}  // namespace

void register_sftp(CommandLine &line) { line.group("sftp", "", add_verbs); }

}  // namespace qeloctl
