// qeloftpctl tftp: the TFTP settings and the TFTP service.
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "tftp_file_show.h"

namespace qeloctl {
namespace {

// Builds the tftp group, which shows and changes the TFTP settings, prints the server's file and
// controls the service. The handlers hold no settings themselves: each calls one function and
// passes its result to cli.show. Only set reads its words, and it turns them into assignments
// before anything can be stored.
constexpr char kShowHelp[] =
    "Usage: qeloftpctl tftp show [--json]\n"
    "\n"
    "Prints the TFTP settings: enabled, pxe_enable, write, allow_all_clients,\n"
    "root, boot_loader, range_start, range_end, xfer_log, timeout.\n";

constexpr char kSetHelp[] =
    "Usage: qeloftpctl tftp set NAME=VALUE... [--json]\n"
    "\n"
    "Changes the named settings, stores them and writes the TFTP server's file.\n"
    "Names:\n"
    "  enabled, pxe_enable, write, allow_all_clients, xfer_log   yes/no, on/off, 1/0\n"
    "  timeout                                                   seconds, 1 to 255\n"
    "  root, boot_loader                                         text (at most 4095 bytes);\n"
    "                                                            root an absolute path\n"
    "  range_start, range_end                                    IPv4 addresses or empty,\n"
    "                                                            start not above end;\n"
    "                                                            only with\n"
    "                                                            allow_all_clients=no\n"
    "Nothing is stored when a name or a value is not valid (exit status 2).\n"
    "Prints the settings as stored.\n";

constexpr char kServerFileHelp[] =
    "Usage: qeloftpctl tftp server-file [--json]\n"
    "\n"
    "Prints the TFTP server's file (/etc/opentftp.ini) that the stored TFTP\n"
    "settings produced, as it is; nothing when it has not been written yet.  In\n"
    "JSON: {\"file\":PATH,\"exists\":true|false,\"text\":TEXT}.\n";

int show(Cli &cli, Words) { return cli.show(tftp_show()); }

// Words that do not parse end as a usage error carrying the text left in problem, and tftp_set is
// not reached. Otherwise all assignments go over in a single call, so settings that depend on each
// other, such as range_start and range_end, arrive together.
int set(Cli &cli, Words words) {
    std::string problem;
    const auto assignments = assignments_of(words, "tftp set", problem);
    if (!assignments)
        return cli.usage_error(problem);
    return cli.show(tftp_set(*assignments));
}

void add_verbs(Group &tftp) {
    tftp.verb("show", kShowHelp, show);
    // The field list comes from tftp_field_words, but the names and limits in kSetHelp are written
    // by hand, so a changed field needs an edit there too. The std::string is needed because two
    // character arrays cannot be joined with +.
    tftp.verb("set", std::string(kSetHelp) + "\nThe fields, by group:\n" + field_words_text(tftp_field_words()), set,
              true);
    tftp.verb("server-file", kServerFileHelp, [](Cli &cli, Words) { return cli.show(tftp_server_file()); });
    register_service_verbs(tftp, "tftp", "tftp");
}

}  // namespace

void register_tftp(CommandLine &line) { line.group("tftp", "", add_verbs); }

}  // namespace qeloctl
