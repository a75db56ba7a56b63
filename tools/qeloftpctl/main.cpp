// qeloftpctl: reads and changes the appliance's file-transfer settings
// through libqeloftp.
//
//   qeloftpctl [--root DIR] [--json] GROUP VERB [ARGS]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <syslog.h>
#include <vector>

#include "cli.h"

namespace qeloctl {
namespace {

constexpr char kTopHelp[] =
    "Usage: qeloftpctl [--root DIR] [--json] GROUP VERB [ARGS]\n"
    "\n"
    "Reads and changes the settings of the appliance's file-transfer services.\n"
    "\n"
    "Groups:\n"
    "  ftp      FTP server settings, single FTP options, passive ports, shares\n"
    "  chroot   FTP chroot rules and users' chroot directories\n"
    "  sftp     SFTP settings and the SSH daemon's SFTP side\n"
    "  tftp     TFTP settings, its server file and its service\n"
    "\n"
    "Global options (before GROUP):\n"
    "  --root DIR   use DIR as the appliance root (sets QELO_ROOT for this call)\n"
    "  --json       print results as one JSON object\n"
    "  -h, --help   show this help; 'qeloftpctl GROUP --help' shows a group's\n"
    "  --version    print the tool's version\n"
    "\n"
    "Exit status: 0 success, 1 the library reported a failure, 2 a usage error.\n";

// The project's version, set by the build.
constexpr char kVersion[] = "qeloftpctl " QELOFTPCTL_VERSION "\n";

struct NamedGroup {
    std::string_view name;
    const Group *group;
};

constexpr NamedGroup kGroups[] = {
    {"ftp", &kFtpGroup},
    {"chroot", &kChrootGroup},
    {"sftp", &kSftpGroup},
    {"tftp", &kTftpGroup},
};

// Makes DIR the root of this call.  The root is made absolute, because the
// services the library starts inherit QELO_ROOT but not our working
// directory.
int use_root(const Cli &cli, std::string_view dir) {
    if (dir.empty())
        return cli.usage_error("--root needs a directory");
    const std::string given(dir);
    struct stat info {};
    if (stat(given.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return cli.usage_error("--root: not a directory: " + given);
    char absolute[PATH_MAX];
    if (realpath(given.c_str(), absolute) == nullptr)
        return cli.usage_error("--root: cannot resolve " + given);
    // Going on without the root set would work on the machine's own files.
    if (setenv("QELO_ROOT", absolute, 1) != 0)
        throw std::bad_alloc();
    return kOk;
}

int run(std::span<const std::string_view> words) {
    Cli cli;
    std::size_t next = 0;
    for (; next < words.size() && words[next].starts_with('-'); ++next) {
        const std::string_view word = words[next];
        if (is_help(word))
            return cli.help(kTopHelp);
        if (word == "--version")
            return cli.help(kVersion);
        if (word == "--json") {
            cli.json = true;
        } else if (word == "--root" || word.starts_with("--root=")) {
            std::string_view dir;
            if (word == "--root") {
                if (++next == words.size())
                    return cli.usage_error("--root needs a directory");
                dir = words[next];
            } else {
                dir = word.substr(std::string_view("--root=").size());
            }
            if (int status = use_root(cli, dir); status != kOk)
                return status;
        } else {
            return cli.usage_error("unknown option " + std::string(word));
        }
    }
    if (next == words.size())
        return cli.usage_error("missing GROUP (ftp, chroot, sftp or tftp)");
    const NamedGroup *named = find_named<NamedGroup>(kGroups, words[next]);
    if (named == nullptr)
        return cli.usage_error("unknown group " + std::string(words[next]) + " (ftp, chroot, sftp or tftp)");
    cli.group = named->name;
    return run_group(cli, *named->group, words.subspan(next + 1));
}

}  // namespace
}  // namespace qeloctl

int main(int argc, char **argv) {
    // The library logs only through syslog; LOG_PERROR puts its lines on the
    // terminal as well.
    openlog("qeloftpctl", LOG_PERROR, LOG_USER);
    int status = qeloctl::kFailed;
    try {
        const std::vector<std::string_view> words(argv + 1, argv + argc);
        status = qeloctl::run(words);
    } catch (const std::bad_alloc &) {
        std::fputs("qeloftpctl: out of memory\n", stderr);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "qeloftpctl: %s\n", error.what());
    }
    if (std::fflush(stdout) != 0 && status == qeloctl::kOk) {
        std::fputs("qeloftpctl: cannot write the output\n", stderr);
        status = qeloctl::kFailed;
    }
    closelog();
    return status;
}
