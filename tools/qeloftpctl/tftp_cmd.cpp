// qeloftpctl tftp: show and change the TFTP settings, control the service.
#include <array>
#include <string>
#include <string_view>

#include "cli.h"
#include "qeloftp.h"
#include "record_fields.h"

namespace qeloctl {
namespace {

constexpr char kHelp[] =
    "Usage: qeloftpctl tftp VERB [--json]\n"
    "\n"
    "  show                     print the TFTP settings\n"
    "  set NAME=VALUE...        change the named settings and store them\n"
    "  start | stop | restart   control the TFTP service\n"
    "  status                   tell whether the TFTP service runs\n"
    "\n"
    "Names for set:\n"
    "  enabled, pxe_enable, write, allow_all_clients, xfer_log   yes/no, on/off, 1/0\n"
    "  timeout                                                   a decimal number\n"
    "  root, boot_loader                                         text (at most 4095 bytes)\n"
    "  range_start, range_end                                    text (at most 15 bytes)\n";

constexpr std::array kFields = {
    QELOCTL_FIELD(QELOTFTPConf, "enabled", kSwitch, blEnabled),
    QELOCTL_FIELD(QELOTFTPConf, "pxe_enable", kSwitch, blPXEEnable),
    QELOCTL_FIELD(QELOTFTPConf, "write", kSwitch, blWritePermission),
    QELOCTL_FIELD(QELOTFTPConf, "allow_all_clients", kSwitch, blAllowAllClients),
    QELOCTL_FIELD(QELOTFTPConf, "root", kText, szTFTPRoot),
    QELOCTL_FIELD(QELOTFTPConf, "boot_loader", kText, szPXEBootLoader),
    QELOCTL_FIELD(QELOTFTPConf, "range_start", kText, szClientRangeStart),
    QELOCTL_FIELD(QELOTFTPConf, "range_end", kText, szClientRangeEnd),
    QELOCTL_FIELD(QELOTFTPConf, "xfer_log", kSwitch, blXferLog),
    QELOCTL_FIELD(QELOTFTPConf, "timeout", kNumber, iTimeout),
};

using Field = RecordField<QELOTFTPConf>;

Record settings_record(const QELOTFTPConf &conf) {
    Record record;
    for (const Field &field : kFields)
        add_field(record, conf, field);
    return record;
}

std::string rejection(const Field &field, Rejection why, std::string_view value) {
    const std::string name(field.name);
    switch (why) {
    case Rejection::kNotASwitch:
        return name + " takes yes or no, not '" + std::string(value) + "'";
    case Rejection::kNotANumber:
        return name + " takes a decimal number, not '" + std::string(value) + "'";
    case Rejection::kTooLong:
    case Rejection::kNotSettable:
        break;
    }
    return name + " is longer than " + std::to_string(field.size - 1) + " bytes";
}

constexpr ChangeMessages<QELOTFTPConf> kChangeMessages{
    [](std::string_view word) { return "expected NAME=VALUE, got '" + std::string(word) + "'"; },
    [](std::string_view name) { return "unknown TFTP setting '" + std::string(name) + "'"; },
    rejection,
};

int show(Cli &cli, Args) {
    QELOTFTPConf conf;
    if (QELOTFTPConfGet(&conf) < 0)
        return cli.library_failure("QELOTFTPConfGet");
    cli.print(settings_record(conf));
    return kOk;
}

int set(Cli &cli, Args words) {
    if (words.empty())
        return cli.usage_error("tftp set needs at least one NAME=VALUE");
    int status = kOk;
    const auto changes = parse_changes<QELOTFTPConf>(cli, kFields, kChangeMessages, words, status);
    if (!changes)
        return status;
    // The read, the changes and the store under the settings lock, so that
    // no other writer's store falls in between.
    const SettingsLock lock;
    if (!lock.held())
        return cli.library_failure("taking the settings lock");
    QELOTFTPConf conf;
    if (QELOTFTPConfGet(&conf) < 0)
        return cli.library_failure("QELOTFTPConfGet");
    apply_changes(conf, *changes);
    if (QELOTFTPConfSet(&conf) < 0)
        return cli.library_failure("QELOTFTPConfSet");
    cli.print(settings_record(conf));
    return kOk;
}

int control(Cli &cli, int action, std::string_view done) {
    if (QELOTFTPService(action) < 0)
        return cli.library_failure("QELOTFTPService");
    cli.print(Record().text("service", "tftp").text("action", done));
    return kOk;
}

int status(Cli &cli, Args) {
    int running = QELOTFTPIsAlive();
    cli.print(Record().text("service", "tftp").boolean("running", running > 0));
    return kOk;
}

int start(Cli &cli, Args) { return control(cli, QELOTFTP_START, "started"); }
int stop(Cli &cli, Args) { return control(cli, QELOTFTP_STOP, "stopped"); }
int restart(Cli &cli, Args) { return control(cli, QELOTFTP_RESTART, "restarted"); }

constexpr Verb kVerbs[] = {
    {"set", set},
    {"show", show, {}, false},
    {"start", start, {}, false},
    {"stop", stop, {}, false},
    {"restart", restart, {}, false},
    {"status", status, {}, false},
};

}  // namespace

// Every verb but set takes no arguments, so extra words are refused before
// the verb is looked up.
const Group kTftpGroup{kHelp, kVerbs, "tftp needs a verb", false, true};

}  // namespace qeloctl
