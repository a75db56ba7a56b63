#include "sftp_server_config.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "account_files.h"
#include "command_support.h"
#include "failure.h"
#include "fixed_paths.h"
#include "ftp_confinement.h"
#include "qeloftp.h"
#include "root_path.h"
#include "served_directory.h"
#include "server_files.h"
#include "unique_fd.h"

namespace qeloctl {
namespace {

constexpr std::string_view kJailBase = "/run/qelo-sftp/jails";
constexpr std::string_view kNamespaceMarker = "/run/qelo-sftp/namespace";
// The socket of the sessions' log relay, and where each jail shows it: the
// SFTP server inside a session logs through syslog, at /dev/log of its jail.
constexpr std::string_view kLogSocket = "/run/qelo-sftp/log";
constexpr std::string_view kJailLogDirectory = "dev";
constexpr std::string_view kJailLog = "dev/log";
// The directory inside each jail where the account's directory is mounted
// and the session starts.
constexpr std::string_view kJailFiles = "files";
// The shell of every account: ForceCommand runs the SFTP server inside the
// daemon, so no shell is ever started, and none would be if it were lost.
constexpr std::string_view kNoShell = "/usr/sbin/nologin";
// The account sshd's privilege separation runs as.
constexpr std::string_view kPrivsepUser = "sshd";
constexpr uint32_t kPrivsepFallbackId = 65534;

// ------------------------------------------------------------ the settings

struct Account {
    std::string name;
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string home;
};

Account account_of(const UserEntry &user)
{
    return {std::string(user.name), user.uid, user.gid, std::string(user.home)};
}

struct Served {
    Account account;
    Confinement where;
};

struct Inputs {
    SftpSettings settings;
    std::vector<Served> served;
    std::string groups;  // the group file's text
    PasswordHashes hashes;
    Account privsep;
};

// A name sshd can put in a jail's path (ChrootDirectory .../%u): one path
// component.
bool usable_as_component(std::string_view name)
{
    return name != "." && name != ".." && name.find('/') == std::string_view::npos && !has_control_character(name);
}

Confinement cannot_log_in(std::string reason) { return {Confinement::kRefused, {}, std::move(reason)}; }

// What the daemon makes of `account`, confined for FTP as `where`: the
// same, unless it cannot let the account in.  Accounts that cannot log in
// get no jail: a service account's home (/dev, /usr/sbin) is never
// mounted anywhere.
Confinement daemon_side(const Account &account, Confinement where, const PasswordHashes &hashes)
{
    if (where.kind == Confinement::kRefused)
        return where;
    if (where.kind == Confinement::kNotConfined)
        where.directory = account.home;
    if (account.uid == 0)
        return cannot_log_in("its uid is 0 (no root login)");
    if (!is_usable_hash(hashes.of(account.name).value_or("")))
        return cannot_log_in("it has no password");
    if (!usable_as_component(account.name))
        return cannot_log_in("its name cannot name a directory");
    if (where.directory.find(':') != std::string::npos || has_control_character(where.directory))
        return cannot_log_in("its directory holds a ':' or a control character");
    return where;
}

// name:x:gid:members, one line per group the platform finds.
std::string group_file_text(const AccountFiles &files)
{
    std::string text;
    for (const GroupEntry &group : files.groups())
        text.append(group.name).append(":x:").append(std::to_string(group.gid)).append(":").append(group.members).append("\n");
    return text;
}

bool read_inputs(Inputs &inputs, std::string &error)
{
    if (!inputs.settings.read()) {
        error = library_failure_message("QELOSFTPConfigGet");
        return false;
    }
    const AccountFiles files;
    if (!files.unread().empty()) {
        error = files.unread();
        return false;
    }
    if (!inputs.hashes.read(error))
        return false;
    const bool user_chroot = inputs.settings.get().blUserChroot != 0;
    ConfinementResolver resolver;
    ShareRoots shares;
    if ((user_chroot && !resolver.load(files, error)) || !shares.read(error))
        return false;
    inputs.privsep = {std::string(kPrivsepUser), kPrivsepFallbackId, kPrivsepFallbackId, "/run/sshd"};
    for (const UserEntry &user : files.users()) {
        if (user.name == kPrivsepUser) {
            inputs.privsep.uid = user.uid;
            inputs.privsep.gid = user.gid;
            continue;
        }
        Confinement where;
        if (!resolver.confinement(user_chroot, user, where, error))
            return false;
        Account account = account_of(user);
        where = daemon_side(account, as_served(shares, std::move(where)), inputs.hashes);
        inputs.served.push_back({std::move(account), std::move(where)});
    }
    inputs.groups = group_file_text(files);
    return true;
}

// ------------------------------------------------------------ the jails

std::string jail_path(unsigned generation)
{
    return std::string(kJailBase) + "/" + std::to_string(generation);
}

// The numbers of the jail generations that exist, in no order.
std::vector<unsigned> generations()
{
    std::vector<unsigned> found;
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(std::string(kJailBase).c_str()), closedir);
    if (!dir)
        return found;
    while (const dirent *entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        unsigned number = 0;
        const auto [end, problem] = std::from_chars(name.data(), name.data() + name.size(), number);
        if (problem == std::errc() && end == name.data() + name.size())
            found.push_back(number);
    }
    return found;
}

unsigned next_generation()
{
    const std::vector<unsigned> existing = generations();
    return existing.empty() ? 1 : *std::max_element(existing.begin(), existing.end()) + 1;
}

bool make_directory(const std::string &path, std::string &error)
{
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot make " + path + ": " + std::strerror(errno);
        return false;
    }
    // The jail's own components must be root's and writable by nobody else.
    if (chown(path.c_str(), 0, 0) != 0 || chmod(path.c_str(), 0755) != 0) {
        error = "cannot give " + path + " to root: " + std::strerror(errno);
        return false;
    }
    return true;
}

// True when this process runs in the daemon's own mount namespace: the
// launcher leaves the marker /run/qelo-sftp/namespace in the private tmpfs
// it mounts over /run there, and nowhere else.  Built elsewhere, the jails'
// mounts would land in the machine's namespace.
bool in_daemon_namespace()
{
    struct stat marker {};
    return lstat(std::string(kNamespaceMarker).c_str(), &marker) == 0 && S_ISREG(marker.st_mode) &&
           marker.st_uid == 0;
}

// The directory `path` opened for mounting, following no symbolic link on
// the way (the path is the real one the FTP server is given too, so a link
// on it was made since it was resolved); -1 with errno.
int open_without_links(const std::string &path)
{
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

// The relay's socket as the jail's /dev/log, so that the session's log
// lines (the transfer log) reach the daemon's log.  Without the relay the
// jail has none, and the sessions' lines are lost, nothing else.
void mount_log_socket(const std::string &jail)
{
    struct stat socket_file {};
    if (lstat(std::string(kLogSocket).c_str(), &socket_file) != 0 || !S_ISSOCK(socket_file.st_mode))
        return;
    std::string error;
    const std::string log = jail + "/" + std::string(kJailLog);
    if (!make_directory(jail + "/" + std::string(kJailLogDirectory), error))
        return;
    const qelo::UniqueFd made(open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (made.get() >= 0)
        mount(std::string(kLogSocket).c_str(), log.c_str(), nullptr, MS_BIND, nullptr);
}

// The jail of `served` in `generation`: its directory bind-mounted (with
// what is mounted below it) as the jail's files.  The directory is mounted
// through a descriptor opened without following links, so that a link put
// in its place after it was checked cannot bring another directory into
// the jail.  A directory that cannot be mounted makes the account one that
// cannot log in.
void build_jail(unsigned generation, Served &served)
{
    const std::string jail = jail_path(generation) + "/" + served.account.name;
    const std::string files = jail + "/" + std::string(kJailFiles);
    const qelo::UniqueFd directory(open_without_links(served.where.directory));
    if (directory.get() < 0) {
        served.where = cannot_log_in("its directory " + served.where.directory + " cannot be opened as a directory " +
                                     "without a symbolic link: " + std::strerror(errno));
        return;
    }
    std::string error;
    if (!make_directory(jail, error) || !make_directory(files, error)) {
        served.where = cannot_log_in(error);
        return;
    }
    const std::string source = "/proc/self/fd/" + std::to_string(directory.get());
    if (mount(source.c_str(), files.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        served.where = cannot_log_in("its directory cannot be mounted into its jail: " + std::string(std::strerror(errno)));
        return;
    }
    mount_log_socket(jail);
}

// True when a process has its root directory at or below `jail` (a
// session chrooted there).
bool rooted_in(const std::string &jail)
{
    const std::unique_ptr<DIR, int (*)(DIR *)> proc(opendir("/proc"), closedir);
    if (!proc)
        return true;  // cannot tell: keep it
    while (const dirent *entry = readdir(proc.get())) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        char target[4096];
        const std::string link = std::string("/proc/") + entry->d_name + "/root";
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        const std::string_view root(target, static_cast<std::size_t>(length));
        if (root == jail || (root.starts_with(jail) && root[jail.size()] == '/'))
            return true;
    }
    return false;
}

// Unmounts and removes the generation `generation`: directories only, each
// with rmdir, so that nothing of an account's own files can be deleted even
// where a mount was left.
void remove_generation(unsigned generation)
{
    const std::string base = jail_path(generation);
    if (const std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(base.c_str()), closedir); dir) {
        while (const dirent *entry = readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string jail = base + "/" + std::string(name);
            const std::string files = jail + "/" + std::string(kJailFiles);
            const std::string log = jail + "/" + std::string(kJailLog);
            umount2(files.c_str(), MNT_DETACH);
            rmdir(files.c_str());
            // The log's mount point is an empty file of the jail's own.
            if (umount2(log.c_str(), MNT_DETACH) == 0 || errno == EINVAL)
                unlink(log.c_str());
            rmdir((jail + "/" + std::string(kJailLogDirectory)).c_str());
            rmdir(jail.c_str());
        }
    }
    rmdir(base.c_str());
}

// Removes the generations older than the one the running daemon uses
// (`newest - 1` until it has reloaded) in which no session is rooted.
void prune_generations(unsigned newest)
{
    for (unsigned generation : generations())
        if (generation + 1 < newest && !rooted_in(jail_path(generation)))
            remove_generation(generation);
}

bool build_jails(Inputs &inputs, unsigned generation, std::string &error)
{
    if (geteuid() != 0 || !in_daemon_namespace()) {
        error = "the jails are built only by root inside the SFTP daemon's own mount namespace";
        return false;
    }
    if (!make_directory("/run/qelo-sftp", error) || !make_directory(std::string(kJailBase), error) ||
        !make_directory(jail_path(generation), error))
        return false;
    for (Served &served : inputs.served)
        if (served.where.kind == Confinement::kRuleDirectory || served.where.kind == Confinement::kHomeDirectory)
            build_jail(generation, served);
    prune_generations(generation);
    return true;
}

// ------------------------------------------------------------ the configuration text

// internal-sftp's log level: INFO names every file opened, read and
// written (the transfer log), ERROR only failures.
std::string sftp_server_command(bool xfer_log) { return std::string("internal-sftp -l ") + (xfer_log ? "INFO" : "ERROR"); }

bool write_server(Text &out, const QELOSFTPConfig &config, std::string &error)
{
    const auto key = as_argument(qelo::root_path(qelo::kSftpHostKey));
    if (!key) {
        error = "the host key's path " + printable(qelo::root_path(qelo::kSftpHostKey)) + " cannot be named in the configuration";
        return false;
    }
    out.comment("The server: the loopback address only, in the foreground (sshd -D -e: its log on standard");
    out.comment("error, the service's log), with a host key of its own, made at the service's first start.");
    out.line("ListenAddress 127.0.0.1");
    out.line("Port " + std::to_string(config.iPort));
    out.line("AddressFamily inet");
    out.line("HostKey " + *key);
    out.line("PidFile none");
    out.line("UseDNS no");
    out.line("LogLevel INFO");
    out.line();
    return true;
}

void write_logins(Text &out)
{
    out.comment("Logins: the password of the root's own accounts only.  The daemon's /etc/passwd, /etc/shadow");
    out.comment("and /etc/group are the files beside this configuration, mounted over the machine's in the");
    out.comment("daemon's own mount namespace; no PAM, no keys, no other way in.  Accounts with uid 0 cannot");
    out.comment("log in.");
    out.line("UsePAM no");
    out.line("PasswordAuthentication yes");
    out.line("PermitEmptyPasswords no");
    out.line("KbdInteractiveAuthentication no");
    out.line("PubkeyAuthentication no");
    out.line("HostbasedAuthentication no");
    out.line("GSSAPIAuthentication no");
    out.line("AuthorizedKeysFile none");
    out.line("PermitRootLogin no");
    out.line();
}

void write_sftp_only(Text &out, const QELOSFTPConfig &config, unsigned generation)
{
    const bool chroot = config.blUserChroot != 0;
    const std::string command = sftp_server_command(config.blXferLog != 0);
    out.comment("SFTP only: no shell, no command, no terminal, no forwarding of any kind.");
    out.line("DisableForwarding yes");
    out.line("AllowTcpForwarding no");
    out.line("AllowStreamLocalForwarding no");
    out.line("AllowAgentForwarding no");
    out.line("X11Forwarding no");
    out.line("PermitTunnel no");
    out.line("GatewayPorts no");
    out.line("PermitTTY no");
    out.line("PermitUserRC no");
    out.line("PermitUserEnvironment no");
    out.comment(std::string("Transfer log: ") + (config.blXferLog ? "on (every file opened, read and written, in the log)."
                                                                   : "off (failures only)."));
    out.line("Subsystem sftp " + command);
    if (chroot) {
        out.comment("User chroot: on.  Each account is confined to the jail " + jail_path(generation) + "/NAME,");
        out.comment("whose /" + std::string(kJailFiles) + " is its directory: that of the chroot rule that applies, else");
        out.comment("its home (the safe default).");
        out.line("ForceCommand " + command + " -d /" + std::string(kJailFiles));
        out.line("ChrootDirectory " + jail_path(generation) + "/%u");
    } else {
        out.comment("User chroot: off.  Nobody is confined; each session starts in the account's home.");
        out.line("ForceCommand " + command);
    }
    out.line();
}

void write_accounts(Text &out, const Inputs &inputs)
{
    const QELOSFTPConfig &config = inputs.settings.get();
    out.comment(std::string("Anonymous login (") + (config.blAnonymousLogin ? "on" : "off") +
                "): applies to FTP only; SFTP has no anonymous login.");
    for (const Served &served : inputs.served) {
        const Confinement &where = served.where;
        if (where.kind == Confinement::kRefused)
            out.comment(served.account.name + ": cannot log in: " + where.reason + ".");
        else if (config.blUserChroot)
            out.comment(served.account.name + ": " + where.directory +
                        (where.kind == Confinement::kRuleDirectory ? " (chroot rule)" : " (home directory, no rule)"));
    }
}

std::string configuration_text(const Inputs &inputs, unsigned generation, std::string &error)
{
    const QELOSFTPConfig &config = inputs.settings.get();
    Text out;
    out.comment("sshd configuration of the sftp service, written by qeloftpctl sftp server-config from the");
    out.comment("stored SFTP settings; rewritten at every start and reload of the service.");
    out.line();
    if (!write_server(out, config, error))
        return {};
    write_logins(out);
    write_sftp_only(out, config, generation);
    write_accounts(out, inputs);
    return out.take();
}

// ------------------------------------------------------------ the account files

std::string passwd_line(const Account &account, std::string_view home)
{
    return account.name + ":x:" + std::to_string(account.uid) + ":" + std::to_string(account.gid) + "::" +
           std::string(home) + ":" + std::string(kNoShell) + "\n";
}

struct DaemonAccounts {
    std::string users;
    std::string passwords;
};

// The accounts that may log in, the privilege separation account (whose
// password is locked) first.  No password ageing: the FTP server's user
// file has none either, so both servers let in the same accounts.
void daemon_accounts(const Inputs &inputs, DaemonAccounts &files)
{
    files.users = passwd_line(inputs.privsep, inputs.privsep.home);
    files.passwords = inputs.privsep.name + ":!:::::::\n";
    for (const Served &served : inputs.served) {
        if (served.where.kind == Confinement::kRefused)
            continue;
        // A confined session's home is its jail's files, where sshd starts it.
        const bool jailed = served.where.kind == Confinement::kRuleDirectory ||
                            served.where.kind == Confinement::kHomeDirectory;
        files.users += passwd_line(served.account, jailed ? "/" + std::string(kJailFiles) : served.where.directory);
        files.passwords += served.account.name + ":" + std::string(*inputs.hashes.of(served.account.name)) + ":::::::\n";
    }
}

std::string directory_or_default(std::string_view directory)
{
    return directory.empty() ? sftp_server_directory() : std::string(directory);
}

// ------------------------------------------------------------ the sessions' log

// A log line a session sent, as the daemon's log takes it: the syslog
// priority ("<38>") left out, every control character made '?' so that a
// session, which may send anything to its /dev/log, cannot forge lines of
// its own.
std::string log_line(std::string_view message)
{
    if (message.starts_with('<')) {
        const std::size_t end = message.find('>');
        if (end != std::string_view::npos && end <= 4)
            message.remove_prefix(end + 1);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\0'))
        message.remove_suffix(1);
    return printable(message) + "\n";
}

}  // namespace

std::string sftp_server_directory() { return qelo::root_path(qelo::kSftpServerDirectory); }

Outcome sftp_log_relay()
{
    if (geteuid() != 0 || !in_daemon_namespace())
        return failed_with("the log relay runs only as root inside the SFTP daemon's own mount namespace");
    const qelo::UniqueFd socket_fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(kLogSocket.begin(), kLogSocket.end(), address.sun_path);
    unlink(address.sun_path);
    if (socket_fd.get() < 0 || bind(socket_fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return failed_with("cannot make the log socket " + std::string(kLogSocket) + ": " + std::strerror(errno));
    // The sessions run as their accounts: each must be able to send.
    chmod(address.sun_path, 0666);
    char message[8192];
    for (;;) {
        const ssize_t got = recv(socket_fd.get(), message, sizeof message, 0);
        if (got < 0 && errno != EINTR)
            return failed_with("cannot read the log socket: " + std::string(std::strerror(errno)));
        if (got <= 0)
            continue;
        const std::string line = log_line(std::string_view(message, static_cast<std::size_t>(got)));
        if (write(STDOUT_FILENO, line.data(), line.size()) < 0 && errno != EINTR)
            return failed_with("cannot write the log: " + std::string(std::strerror(errno)));
    }
}

std::string sftp_hup_result_path() { return sftp_server_directory() + "/hup-result"; }

bool sftp_confinement_of(std::string_view user, Confinement ftp, Confinement &out, std::string &error)
{
    const AccountFiles files;
    PasswordHashes hashes;
    if (!files.unread().empty()) {
        error = files.unread();
        return false;
    }
    if (!hashes.read(error))
        return false;
    const UserEntry *account = files.user(user);
    if (account == nullptr || account->name == kPrivsepUser) {
        out = cannot_log_in(account == nullptr ? "it is in none of the account files"
                                               : "it is the daemon's privilege separation account");
        return true;
    }
    out = daemon_side(account_of(*account), std::move(ftp), hashes);
    return true;
}

Outcome sftp_server_config()
{
    Inputs inputs;
    std::string error;
    if (!read_inputs(inputs, error))
        return failed_with(error);
    return printed_configuration(configuration_text(inputs, next_generation(), error), error);
}

Outcome sftp_server_config_write(std::string_view directory, bool jails)
{
    const std::string dir = directory_or_default(directory);
    Inputs inputs;
    std::string error;
    if (!read_inputs(inputs, error))
        return failed_with(error);
    const unsigned generation = next_generation();
    if (jails && inputs.settings.get().blUserChroot && !build_jails(inputs, generation, error))
        return failed_with(error);
    const std::string configuration = configuration_text(inputs, generation, error);
    if (configuration.empty() || !make_server_directory(dir, error))
        return failed_with(error);
    DaemonAccounts accounts;
    daemon_accounts(inputs, accounts);
    return write_server_files(dir, {
        {"users", "passwd", std::move(accounts.users), 0644},
        {"groups", "group", inputs.groups, 0644},
        {"passwords", "shadow", std::move(accounts.passwords), 0600},
        {"configuration", "sshd_config", configuration, 0644},
    });
}

}  // namespace qeloctl
