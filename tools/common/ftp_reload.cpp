/*
 * Compares the files the stored settings give the FTP server with those in its directory, and from
 * that tells a state, a diff or whether a reload changed anything. Generated and installed files
 * are lists in the order of ftp_server_file_list, paired by index, with the configuration last. A
 * reload holds a lock while it tests a staged configuration, replaces the account files, renames
 * the configuration into place, signals the server and polls its port for the new identity. A dry
 * run takes the same lock and lists but ends in a diff. The service switches are read and set
 * separately, through the platform's calls.
 */
#include "ftp_reload.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "command_support.h"
#include "fixed_paths.h"
#include "failure.h"
#include "ftp_server_config.h"
#include "lock_file.h"
#include "out_of_memory.h"
#include "qelocore.h"
#include "root_file.h"
#include "root_path.h"
#include "server_files.h"
#include "unique_fd.h"

// Handed to posix_spawn, so that the programs run here get this process's environment.
extern char **environ;

namespace qeloctl {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kService = "ftpd";
constexpr std::string_view kServer = "/usr/sbin/proftpd";
constexpr std::string_view kDiff = "/usr/bin/diff";
constexpr std::string_view kReloadLock = qelo::kFtpReloadLock;
// How long a reloaded server may take to greet with its new configuration.
constexpr milliseconds kReloadWait{15000};
// The pause between two connections while greets_with waits for the new identity.
constexpr milliseconds kGreetingPoll{50};

// ------------------------------------------------------------ programs

struct Ran {
    int status = -1;     // exit status, -1 when it could not run or was killed
    std::string output;  // standard output and standard error
};

// Runs `argv` (argv[0] an absolute path, no shell) and collects its output.
Ran run_program(const std::vector<std::string> &argv)
{
    Ran ran;
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copies dup2 makes as 1
    // and 2 lack that flag and survive the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ran.output = std::strerror(errno);
        return ran;
    }
    qelo::UniqueFd read_end(fds[0]);
    qelo::UniqueFd write_end(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads its standard input meets end of file at once instead of waiting on the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    // Both streams share one pipe, so error messages land in the output at the point where they
    // were written.
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
    // The pointers refer to the strings in `argv`, which must stay unchanged until the spawn;
    // posix_spawn takes char * but does not write through them.
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid_t child = -1;
    // posix_spawn does not search PATH, hence the absolute argv[0], and it returns the error
    // number instead of setting errno.
    const int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before the loop below: while it is open, read would
    // not report end of file after the child ends, and the loop would hang.
    write_end.reset();
    if (spawned != 0) {
        ran.output = "cannot run " + argv[0] + ": " + std::strerror(spawned);
        return ran;
    }
    // The pipe is emptied before waitpid. The other way round, a child with more output than the
    // pipe holds would block in write while this process waited for it to end.
    char buffer[4096];
    for (ssize_t got; (got = read(read_end.get(), buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        ran.output.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A program that exits with 1 gives 1; one killed by a signal has no exit status and gives -1,
    // which callers treat like any other unexpected status.
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// ------------------------------------------------------------ the files

struct Installed {
    std::string name;
    std::string content;  // empty when the file is missing
};

// The files of the server's directory as they are now, in the order of
// ftp_server_file_list.
bool installed_files(std::vector<Installed> &files, std::string &error)
{
    // An empty set is enough here, as just the names in the resulting list are used, not its
    // contents.
    FtpServerFiles none;
    for (const ServerFile &file : ftp_server_file_list(std::move(none))) {
        const std::string fixed = std::string(qelo::kFtpServerDirectory) + "/" +
                                  std::string(file.name);
        std::string content;
        // A missing file does not stop the comparison: it is listed with empty content and so
        // differs from a generated file that has some.
        if (read_root_file(fixed, content, error) == FileRead::kUnreadable)
            return false;
        files.push_back({std::string(file.name), std::move(content)});
    }
    return true;
}

// Compares by position, so both lists must come from ftp_server_file_list. A shorter installed
// list counts as a difference; file modes are not looked at.
bool same_files(const std::vector<Installed> &installed, const std::vector<ServerFile> &generated)
{
    for (std::size_t i = 0; i < generated.size(); ++i)
        if (i >= installed.size() || installed[i].content != generated[i].content)
            return false;
    return true;
}

// ------------------------------------------------------------ masking

// The account name and the password field of a line of the server's user
// file ("name:hash:uid:..."); false for a line without both.
bool name_and_hash(std::string_view line, std::string_view &name, std::string_view &hash)
{
    // For "ann:abc:1001" the colons are at 3 and 7, so the name is the 3 characters from 0 and the
    // hash the 3 from 4. Without a first colon the second search is skipped and npos carried on.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos)
        return false;
    // Both results are views into `line` and last no longer than the text behind it.
    name = line.substr(0, first);
    hash = line.substr(first + 1, second - first - 1);
    return true;
}

// The password field of each line of a user file, by account name.
std::map<std::string, std::string, std::less<>> hashes_of(std::string_view users)
{
    // The transparent comparison std::less<> lets masked_users look up a string_view without
    // building a string.
    std::map<std::string, std::string, std::less<>> hashes;
    for (std::size_t start = 0; start < users.size();) {
        // For a last line without a newline, find gives npos and min turns it into the text's
        // size; `start` then becomes size + 1 and the loop ends.
        const std::size_t end = std::min(users.find('\n', start), users.size());
        std::string_view name;
        std::string_view hash;
        // emplace keeps the first entry when an account name occurs twice.
        if (name_and_hash(users.substr(start, end - start), name, hash))
            hashes.emplace(std::string(name), std::string(hash));
        start = end + 1;
    }
    return hashes;
}

// `users` with every password hash replaced: "*" (no password) stays, a hash
// that `before` holds for the same account is "(hash)", any other one
// "(new hash)", so that a diff shows a changed password without showing it.
std::string masked_users(std::string_view users, const std::map<std::string, std::string, std::less<>> *before)
{
    std::string out;
    for (std::size_t start = 0; start < users.size();) {
        const std::size_t end = std::min(users.find('\n', start), users.size());
        const std::string_view line = users.substr(start, end - start);
        std::string_view name;
        std::string_view hash;
        // A line without two colons, such as a blank one, passes through unchanged, as does an
        // account with no password.
        if (!name_and_hash(line, name, hash) || hash == "*") {
            out.append(line);
        } else {
            // With a null `before` there is nothing to compare, so each hash is masked as
            // "(hash)"; this is how the old side of a diff is made. With a map, an account it
            // lacks counts as new.
            bool kept = true;
            if (before) {
                const auto old = before->find(name);
                kept = old != before->end() && old->second == hash;
            }
            // The rest of the line starts at the colon after the hash: for "ann:abc:1001" that is
            // 3 + 1 + 3 = 7, which gives "ann:(hash):1001" or, after a changed password, "ann:(new
            // hash):1001".
            const std::size_t hash_end = name.size() + 1 + hash.size();
            out.append(name).append(kept ? ":(hash)" : ":(new hash)").append(line.substr(hash_end));
        }
        // The last line gets a newline even if it had none, so a missing final newline does not
        // show up in the diff of masked files.
        out.push_back('\n');
        start = end + 1;
    }
    return out;
}

// A private temporary directory, removed with what it holds.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qeloftpctl-diff-XXXXXX";
        // mkdtemp writes the chosen name over the X's in the string's own buffer and creates the
        // directory for this user alone. On failure path_ stays empty, which made() reports.
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    // A copy would share the path, and the first of the two to be destroyed would remove the
    // directory under the other.
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;
    ~ScratchDirectory()
    {
        // The files go first because rmdir removes an empty directory and no other.
        for (const std::string &file : files_)
            unlink(file.c_str());
        if (!path_.empty())
            rmdir(path_.c_str());
    }
    bool made() const { return !path_.empty(); }
    bool write(const std::string &name, std::string_view content, std::string &path, std::string &error)
    {
        path = path_ + "/" + name;
        // Recorded before the write, so that the destructor also removes what a failed write may
        // have left behind.
        files_.push_back(path);
        return replace_file(path, content, 0600, error);
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// The unified diff of `before` and `after` of the file `name`, "" when they
// are the same.
bool file_diff(ScratchDirectory &scratch, std::string_view name, std::string_view before, std::string_view after,
               std::string &diff, std::string &error)
{
    // Equal texts leave `diff` untouched and start no program; otherwise the output is appended,
    // so one string gathers the diffs of several files.
    if (before == after)
        return true;
    std::string old_path;
    std::string new_path;
    // The prefixes let both versions of a file lie side by side in the one directory.
    if (!scratch.write("old-" + std::string(name), before, old_path, error) ||
        !scratch.write("new-" + std::string(name), after, new_path, error))
        return false;
    const std::string fixed = std::string(qelo::kFtpServerDirectory) + "/" + std::string(name);
    // The labels replace the temporary paths and their timestamps in the diff's heading with the
    // path of the server's own file.
    const Ran ran = run_program({std::string(kDiff), "-u", "--label", fixed + " (in use)", "--label",
                                 fixed + " (after a reload)", old_path, new_path});
    // diff exits with 0 for equal files and 1 for different ones; a higher status means trouble,
    // and -1 that run_program could not run it or it was killed.
    if (ran.status != 0 && ran.status != 1) {
        error = "diff failed: " + ran.output;
        return false;
    }
    diff += ran.output;
    return true;
}

// Indexes `installed` by the positions of `generated`, so it needs lists of the same length and
// order.
Outcome dry_run_of(const std::vector<Installed> &installed, const std::vector<ServerFile> &generated)
{
    ScratchDirectory scratch;
    if (!scratch.made())
        return failed_with(std::string("cannot make a temporary directory: ") + std::strerror(errno));
    std::string diff;
    std::string error;
    for (std::size_t i = 0; i < generated.size(); ++i) {
        std::string before = installed[i].content;
        std::string after = generated[i].content;
        if (generated[i].name == kFtpUserFile) {
            // The old hashes must be taken before the next line masks `before`; afterwards there
            // would be nothing left to tell a changed password by.
            const auto old_hashes = hashes_of(before);
            before = masked_users(before, nullptr);
            after = masked_users(after, &old_hashes);
        }
        if (!file_diff(scratch, generated[i].name, before, after, diff, error))
            return failed_with(error);
    }
    Outcome outcome;
    outcome.json = {{"diff", diff}};
    outcome.text = diff.empty() ? "no change: the running server uses the stored settings\n" : diff;
    return outcome;
}

// ------------------------------------------------------------ the server

// The identity the configuration gives the server's greeting.
std::string identity_of(std::string_view configuration)
{
    // The leading newline ties the match to the start of a line, so a commented-out or indented
    // directive is passed over. The line `ServerIdent on "abc"` gives abc; without the directive
    // or its closing quote the result is empty.
    constexpr std::string_view kIdent = "\nServerIdent on \"";
    const std::size_t at = configuration.find(kIdent);
    if (at == std::string_view::npos)
        return {};
    const std::size_t start = at + kIdent.size();
    const std::size_t end = configuration.find('"', start);
    return end == std::string_view::npos ? std::string() : std::string(configuration.substr(start, end - start));
}

int port_of(std::string_view configuration)
{
    constexpr std::string_view kPort = "\nPort ";
    const std::size_t at = configuration.find(kPort);
    // Six characters hold a port of up to five digits and the newline after it, where atoi stops:
    // from "\nPort 2121\nUser" it gets "2121\nU" and returns 2121. Without a Port line the result
    // is 0.
    return at == std::string_view::npos ? 0 : std::atoi(std::string(configuration.substr(at + kPort.size(), 6)).c_str());
}

// The first line the server at `port` of the loopback address sends, or "".
std::string greeting(int port)
{
    const qelo::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd.get() < 0 || connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return {};
    std::string line;
    pollfd readable{fd.get(), POLLIN, 0};
    char c = 0;
    // Reads byte by byte to stop right at the newline; a carriage return before it stays in the
    // line. The 2000 ms apply to each byte, not to the whole line, and 512 bytes bound a peer that
    // sends no newline. On a timeout or a closed connection, what has arrived so far is returned.
    while (line.size() < 512 && poll(&readable, 1, 2000) == 1 && read(fd.get(), &c, 1) == 1 && c != '\n')
        line.push_back(c);
    // Ends the session in the protocol's way. The length leaves out the terminating NUL, and the
    // result is ignored because the greeting is already read.
    static constexpr char kQuit[] = "QUIT\r\n";
    (void)!write(fd.get(), kQuit, sizeof kQuit - 1);
    return line;
}

// Waits until new connections are greeted with `identity`.
bool greets_with(int port, const std::string &identity)
{
    // The time is checked after an attempt, so at least one connection is made, and the last one
    // may run past the limit by its own length.
    const auto until = std::chrono::steady_clock::now() + kReloadWait;
    for (;;) {
        if (greeting(port).find(identity) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(kGreetingPoll);
    }
}

// The first number of the root's file at the fixed path `fixed`, or -1.
long first_number(const std::string &fixed)
{
    std::string text;
    std::string error;
    if (read_root_file(fixed, text, error) != FileRead::kRead)
        return -1;
    // strtol stops at the first character that is no digit, such as the newline, and gives 0 for a
    // text without a number.
    const long number = std::strtol(text.c_str(), nullptr, 10);
    // Numbers up to 1 are turned away because the result becomes a target for kill, where 0 means
    // the caller's process group and 1 is the init process.
    return number > 1 ? number : -1;
}

// The pid of the server's master process: the one its configuration's pid
// file names, when that is the process the platform started as the service
// (the launcher execs proftpd) and checked to be alive; else -1.
pid_t server_pid()
{
    const long server = first_number(std::string(qelo::kFtpServerDirectory) + "/proftpd.pid");
    const long service = first_number(qelo::service_file_path(qelo::kServicePidFile, kService));
    // Both files must name the same number: a pid file left from an earlier run, whose number may
    // by now belong to an unrelated process, then gives -1 instead of a target.
    return server > 0 && server == service ? static_cast<pid_t>(server) : -1;
}

// The server's message for a configuration it refuses: its "fatal:" line,
// naming the live configuration instead of the staged copy.
std::string refusal_of(std::string output, const std::string &staged, const std::string &live)
{
    // The loop runs until no staged path is left, so `live` must not contain `staged`, or it would
    // not end.
    for (std::size_t at; (at = output.find(staged)) != std::string::npos;)
        output.replace(at, staged.size(), live);
    std::string found;
    for (std::size_t start = 0; start < output.size();) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        const std::string line = output.substr(start, end - start);
        // The first line with "fatal:" wins, and what stands before the word is cut: "abc - fatal:
        // bad line" becomes "fatal: bad line". Failing that, the last line that is not blank is
        // used.
        if (line.find("fatal:") != std::string::npos)
            return line.substr(line.find("fatal:"));
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            found = line;
        start = end + 1;
    }
    return found.empty() ? "no message" : found;
}

Outcome reload_running(std::vector<ServerFile> generated, bool changed)
{
    const std::string dir = ftp_server_directory();
    const std::string live = dir + "/" + std::string(kFtpConfigurationFile);
    // The staged copy lies in the same directory as the live file, so that the rename below stays
    // within one file system and replaces it in a single step.
    const std::string staged = live + ".new";
    std::string error;
    // Relies on the configuration being the last of a list that is not empty. The reference points
    // into `generated`, which must not be changed while it is in use.
    const ServerFile &configuration = generated.back();
    if (!make_server_directory(dir, error) || !replace_file(staged, configuration.content, configuration.mode, error))
        return failed_with(error);
    // The test comes before any live file is touched, so a refusal needs no more undoing than
    // removing the staged copy.
    const Ran test = run_program({std::string(kServer), "--configtest", "--config", staged});
    if (test.status != 0) {
        unlink(staged.c_str());
        return failed_with("the FTP server refuses the new configuration, and keeps the one it runs with: " +
                           refusal_of(test.output, staged, std::string(qelo::fixed_path_of(live))));
    }
    for (const ServerFile &file : generated) {
        // Compares addresses, not names, to stop at the configuration: its content is already
        // staged and goes live by the rename after the account files.
        if (&file == &configuration)
            break;
        if (!replace_file(dir + "/" + std::string(file.name), file.content, file.mode, error)) {
            unlink(staged.c_str());
            return failed_with(error);
        }
    }
    if (rename(staged.c_str(), live.c_str()) != 0) {
        // errno is saved first because unlink may overwrite it.
        const int cause = errno;
        unlink(staged.c_str());
        return failed_with("cannot write " + live + ": " + std::strerror(cause));
    }
    const pid_t pid = server_pid();
    // The sign is tested before kill is called, since kill with -1 would signal every process this
    // one may signal.
    if (pid < 0 || kill(pid, SIGHUP) != 0)
        return failed_with("cannot signal the FTP server: its pid file names no process the service ftpd runs");
    // A successful kill says no more than that the signal was sent; the server re-reads its files
    // later and may greet with the old identity until then, so the new greeting is what counts.
    if (!greets_with(port_of(configuration.content), identity_of(configuration.content)))
        return failed_with("the FTP server did not greet with the new configuration within " +
                           std::to_string(kReloadWait.count() / 1000) + " s (see /var/log/qelo/ftpd.log)");
    Outcome outcome;
    // `changed` affects the report alone: the server is signalled even when the files were the
    // same as before.
    outcome.json = {{"reloaded", true}, {"changed", changed}};
    outcome.text = changed ? "ftpd: reloaded\n" : "ftpd: reloaded (nothing had changed)\n";
    return outcome;
}

// A false result has two meanings, stopped or not known, and `error` is set just for the second.
// Callers start with an empty `error` and look at it to tell them apart.
bool running(std::string &error)
{
    // The string copy provides the terminating NUL that c_str() promises and a string_view does
    // not.
    const int up = TORVServiceIsRunning(std::string(kService).c_str());
    if (up < 0)
        error = "cannot tell whether the FTP server runs";
    return up > 0;
}

}  // namespace

int ftp_service_mask()
{
    int mask = 0;
    for (const FtpService &service : kFtpServices) {
        const int enabled = TORVServiceIsEnabled(std::string(service.name).c_str());
        // One service that cannot be told makes the whole mask unknown, so a partial mask is not
        // taken for the full answer.
        if (enabled < 0)
            return -1;
        mask |= enabled > 0 ? service.bit : 0;
    }
    return mask;
}

// Expects a mask of 0 or more: -1 has all bits set and would read as "offered", so callers handle
// it first. An empty mask gives "off".
std::string_view ftp_tls_mode(int service_mask)
{
    if ((service_mask & kFtpdSslBit) == 0)
        return "off";
    return (service_mask & kFtpdBit) != 0 ? "offered" : "required";
}

void add_ftp_server_status(Outcome &status)
{
    const int mask = ftp_service_mask();
    if (mask < 0) {
        status = failed_with("cannot tell which FTP services are enabled");
        return;
    }
    Json services = Json::array();
    std::string names;
    for (const FtpService &service : kFtpServices)
        if ((mask & service.bit) != 0) {
            services.push_back(service.name);
            names += (names.empty() ? "" : " ") + std::string(service.name);
        }
    // The state is fetched before anything is added to `status`, so a failure replaces the outcome
    // as a whole and leaves no half-filled one.
    const FtpSettingsState settings = ftp_settings_state();
    // A look at the server that failed is no state to report.
    if (settings.state == FtpSettings::kUnknown) {
        status = failed_with("cannot tell whether the FTP server uses the stored settings: " + settings.detail);
        return;
    }
    const std::string_view state = ftp_settings_name(settings.state);
    status.json["services"] = services;
    status.json["tls"] = ftp_tls_mode(mask);
    status.json["settings"] = state;
    status.text += "services: " + (names.empty() ? std::string("none") : names) + "\n";
    status.text += "tls: " + std::string(ftp_tls_mode(mask)) + "\n";
    status.text += "settings: " + std::string(state);
    if (settings.state == FtpSettings::kOlder)
        status.text += " ('qeloftpctl ftp reload' applies the stored ones)";
    status.text += "\n";
}

Outcome ftp_service_enable(std::string_view service, bool enable)
{
    const auto *known = find_named(kFtpServices, service);
    // The name must be in kFtpServices, which keeps this command from switching other services of
    // the platform.
    if (!known)
        return refused("service='" + std::string(service) + "': ftpd or ftpd-ssl");
    const std::string name(known->name);
    // The switch is stored as 1 for enabled and 2, not 0, for disabled.
    if (TORVServicecfgRunKeySet(name.c_str(), enable ? 1 : 2) != 0)
        return failed_with(service_failure_message(name, ServiceAction::Status));
    note_stored("the service's switch is stored");
    // Read after the switch is stored, so that "tls" describes the new combination of services.
    const int mask = ftp_service_mask();
    Json json = {{"service", name}, {"enabled", enable}};
    // An unknown mask just leaves "tls" out: the switch is stored by now, so the command still
    // succeeds.
    if (mask >= 0)
        json["tls"] = ftp_tls_mode(mask);
    Outcome outcome = succeeded(std::move(json));
    if (mask == 0)
        outcome.text += "(" + std::string(kNoFtpService) + ")\n";
    return outcome;
}

std::string_view ftp_settings_name(FtpSettings state)
{
    switch (state) {
    case FtpSettings::kNotRunning:
        return "not running";
    case FtpSettings::kStored:
        return "stored";
    case FtpSettings::kOlder:
        return "older";
    case FtpSettings::kUnknown:
        // Leaves the switch for the return at the end, which also covers a value outside the
        // enumeration.
        break;
    }
    return "unknown";
}

FtpSettingsState ftp_settings_state()
{
    std::string error;
    // When the server is stopped or cannot be told, no files are generated or read.
    if (!running(error))
        return {error.empty() ? FtpSettings::kNotRunning : FtpSettings::kUnknown, error};
    FtpServerFiles files;
    std::vector<Installed> installed;
    // The false matches what a dry run passes; a real reload passes true. Failing to generate the
    // files or to read the installed ones gives kUnknown with the reason, not kOlder.
    if (!ftp_server_files({}, false, files, error) || !installed_files(installed, error))
        return {FtpSettings::kUnknown, error};
    return {same_files(installed, ftp_server_file_list(std::move(files))) ? FtpSettings::kStored : FtpSettings::kOlder,
            {}};
}

std::string ftp_reload_notice()
{
    // An unknown state gives no notice either, so a failed look at the server adds nothing to the
    // output of a command that changed settings.
    if (ftp_settings_state().state != FtpSettings::kOlder)
        return {};
    return "the running FTP server uses older settings: 'qeloftpctl ftp reload' applies the stored ones";
}

Outcome ftp_reload(bool dry_run)
{
    // Held until the function returns. A dry run takes it too, so it does not compare files that
    // another reload has half replaced.
    const qelo::HeldLock lock(kReloadLock);
    if (!lock.held())
        return failed_with("another reload of the FTP server is under way (" + std::string(kReloadLock) + ")");
    std::string error;
    const bool up = running(error);
    // Tested before `up`, which is false as well when the platform cannot tell.
    if (!error.empty())
        return failed_with(error);
    // A dry run goes on with a stopped server and compares with the files its directory holds.
    if (!up && !dry_run)
        return failed_with("the FTP server is not running: 'qeloftpctl ftp start' starts it with the stored settings");
    // Just a mask known to be empty refuses the reload; the -1 of an unknown mask does not.
    if (!dry_run && ftp_service_mask() == 0)
        return failed_with(std::string(kNoFtpService) + ": 'qeloftpctl ftp stop' stops the running one");
    FtpServerFiles files;
    std::vector<Installed> installed;
    if (!ftp_server_files({}, !dry_run, files, error) || !installed_files(installed, error))
        return failed_with(error);
    std::vector<ServerFile> generated = ftp_server_file_list(std::move(files));
    if (dry_run)
        return dry_run_of(installed, generated);
    // Worked out before reload_running, which takes over `generated` and replaces the files that
    // `installed` was read from.
    const bool changed = !same_files(installed, generated);
    return reload_running(std::move(generated), changed);
}

}  // namespace qeloctl
