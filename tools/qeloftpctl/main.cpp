// qeloftpctl: reads and changes the appliance's file-transfer settings
// through libqeloftp.
//
//   qeloftpctl [--root DIR] [--json] GROUP VERB [ARGS]
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "audit.h"
#include "command_line.h"
#include "out_of_memory.h"
#include "verbs.h"

namespace {

constexpr char kTopIntro[] =
    "Usage: qeloftpctl [--root DIR] [--json] GROUP VERB [ARGS]\n"
    "\n"
    "Reads and changes the settings of the appliance's file-transfer services.\n"
    "\n"
    "Groups:\n";

constexpr char kTopOptions[] =
    "\n"
    "Options (anywhere on the line; --opt=value and --opt value alike; '--'\n"
    "ends the options):\n"
    "  --root DIR      use DIR as the appliance root (sets QELO_ROOT for this call)\n"
    "  -j, --json      print results as one JSON object\n"
    "  -h, --help      show this help; 'qeloftpctl GROUP --help' shows a group's,\n"
    "                  'qeloftpctl GROUP VERB --help' a verb's\n"
    "  --version       print the tool's version\n"
    "\n"
    "Exit status: 0 success; 1 the library reported a failure, a service did\n"
    "not come up, or a check found something; 2 a usage error or a value\n"
    "refused.\n";

int run(int argc, char **argv) {
    qeloctl::CommandLine line(kTopIntro + qeloctl::group_listing() + kTopOptions, QELOFTPCTL_VERSION);
    qeloctl::register_ftp(line);
    qeloctl::register_chroot(line);
    qeloctl::register_sftp(line);
    qeloctl::register_tftp(line);
    return line.run(std::vector<std::string>(argv + 1, argv + argc));
}

}  // namespace

int main(int argc, char **argv) {
    // The library logs only through syslog; LOG_PERROR puts its lines on the
    // terminal as well.
    openlog("qeloftpctl", LOG_PERROR, LOG_USER);
    qeloctl::end_on_out_of_memory("qeloftpctl");
    // Changes are recorded as made by the caller's user id.
    qeloctl::set_audit_actor("qeloftpctl uid " + std::to_string(getuid()));
    int status = qeloctl::kFailed;
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc &) {
        qeloctl::report_out_of_memory("qeloftpctl");
    } catch (const std::exception &error) {
        const char *stored = qeloctl::stored_change();
        std::fprintf(stderr, "qeloftpctl: %s%s%s\n", error.what(), stored != nullptr ? "; " : "",
                     stored != nullptr ? stored : "");
    }
    // A write that failed before the last one leaves the stream's error flag
    // set even when the final flush has nothing left to write.
    const bool output_lost = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (output_lost && status == qeloctl::kOk) {
        std::fputs("qeloftpctl: cannot write the output\n", stderr);
        status = qeloctl::kFailed;
    }
    closelog();
    return status;
}
