// qeloftpctl sftp: the SFTP settings, the SSH daemon behind the sftp
// service, reloading its SFTP side, whether SFTP is up.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "sftp_server_config.h"

namespace qeloctl {
namespace {

// Builds the sftp group: help texts, and handlers that each call one library-side function and
// pass its result to cli.show, whose return value becomes the verb's status. Only server-config
// takes options of its own; they are parsed into shared variables that its handler reads later.
// The start, stop and restart verbs come from register_service_verbs, while status is defined
// here.
constexpr char kNotes[] =
    "SFTP is served by OpenSSH's sshd on 127.0.0.1 at the stored port, SFTP only\n"
    "(no shell, no forwarding), with the passwords of the root's own accounts: the\n"
    "daemon runs in mount and PID namespaces of its own, where the root's account\n"
    "files stand for /etc/passwd, /etc/shadow and /etc/group.  With user chroot on,\n"
    "each account lands in the directory FTP confines it to (its chroot rule's,\n"
    "else its home), seen as /files inside a jail of its own; an account whose\n"
    "rule cannot be resolved cannot log in.  Anonymous login applies to FTP only.\n";

constexpr char kShowHelp[] =
    "Usage: qeloftpctl sftp show [--json]\n"
    "\n"
    "Prints the SFTP settings, which follow the FTP ones: enabled, user_chroot,\n"
    "anonymous_login, anonymous_chroot, xfer_log, port, anonymous_root.\n";

constexpr char kServerConfigHelp[] =
    "Usage: qeloftpctl sftp server-config [--write DIR [--jails]] [--json]\n"
    "\n"
    "Prints the configuration of the SSH daemon behind the sftp service, built\n"
    "from the stored settings and where each account is confined.  With --write,\n"
    "writes it as DIR/sshd_config with the daemon's account files DIR/passwd,\n"
    "DIR/group and DIR/shadow (mode 0600, with the password hashes), and prints\n"
    "their paths.  --jails also builds the accounts' jails under\n"
    "/run/qelo-sftp/jails, which only root inside the daemon's own mount\n"
    "namespace may do: the service's launcher and its control tool use it.\n";

constexpr char kLogRelayHelp[] =
    "Usage: qeloftpctl sftp log-relay\n"
    "\n"
    "Relays the log lines of the SFTP sessions (each jail's /dev/log: with the\n"
    "transfer log on, every file opened, read and written) to standard output,\n"
    "the daemon's log, until it is killed.  Only root inside the SSH daemon's\n"
    "own mount namespace may run it; the sftp service's launcher does.\n";

constexpr char kHupHelp[] =
    "Usage: qeloftpctl sftp hup [--json]\n"
    "\n"
    "Makes the SSH daemon reload its SFTP side (its control tool qelosshdutils\n"
    "--hup sftpd): the configuration and the jails are written anew and the\n"
    "daemon takes them for new sessions; established sessions go on.  Prints\n"
    "what came of it: reloaded, or not running; a configuration the daemon\n"
    "refuses is a failure, 'configuration refused: REASON', and the daemon\n"
    "keeps its old one.\n";

constexpr char kStatusHelp[] =
    "Usage: qeloftpctl sftp status [--json]\n"
    "\n"
    "Tells whether SFTP is enabled and the SSH daemon of this root runs; with\n"
    "anonymous login on, that it applies to FTP only.\n";

void add_verbs(Group &sftp) {
    sftp.verb("show", kShowHelp, [](Cli &cli, Words) { return cli.show(sftp_show()); });
    // The option values are on the heap because the parser fills them and the handler reads them
    // only after this function has returned. The handler's captured copies of the pointers keep
    // both alive; plain locals would leave the parser and the handler with dangling references.
    auto write_to = std::make_shared<std::string>();
    auto jails = std::make_shared<bool>(false);
    CLI::App *server_config = sftp.verb("server-config", kServerConfigHelp, [write_to, jails](Cli &cli, Words) {
        // Jails are built only along with written files, so the pair is checked before anything is
        // built. An empty DIR counts as no --write at all: "--write= --jails" ends here as a usage
        // error, and an empty DIR without --jails just prints the configuration.
        if (*jails && write_to->empty())
            return cli.usage_error("sftp server-config: --jails goes with --write DIR");
        return cli.show(write_to->empty() ? sftp_server_config() : sftp_server_config_write(*write_to, *jails));
    });
    // CLI11 keeps a reference to the string and stores the argument there during parsing, so the
    // handler must look at it when it runs, not when it is registered.
    server_config->add_option("--write", *write_to, "write the configuration and the account files into DIR");
    server_config->add_flag("--jails", *jails, "also build the accounts' jails (inside the daemon's namespace)");
    // The first "sftp" is the group name in the usage line, the second the service handed to
    // service_control. False leaves out the shared status verb, because this group registers its
    // own below; with true, the name would be registered twice.
    register_service_verbs(sftp, "sftp", "sftp", false);
    sftp.verb("log-relay", kLogRelayHelp, [](Cli &cli, Words) { return cli.show(sftp_log_relay()); });
    sftp.verb("hup", kHupHelp, [](Cli &cli, Words) { return cli.show(sftp_hup()); });
    sftp.verb("status", kStatusHelp, [](Cli &cli, Words) { return cli.show(sftp_status()); });
}

}  // namespace

// add_verbs is handed over as a callback, not called here, so it must not rely on anything local
// to this function.
void register_sftp(CommandLine &line) { line.group("sftp", kNotes, add_verbs); }

}  // namespace qeloctl
