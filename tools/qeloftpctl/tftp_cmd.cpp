// qeloftpctl tftp: show and change the TFTP settings, control the service.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.h"
#include "qeloftp.h"
#include "record_fields.h"

namespace qeloctl {
namespace {

// Shows and changes the TFTP settings record through the library and controls the TFTP service.
// kFields ties each name on the command line to its place in the record, and printing, checking
// and changing all go through it. set checks its words first, then, under the settings lock, reads
// the record, applies the changes, compares the range ends and stores the whole record. A library
// result below zero ends show, set and control() with library_failure().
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
    "  timeout                                                   seconds, 1 to 255\n"
    "  root, boot_loader                                         text (at most 4095 bytes);\n"
    "                                                            root an absolute path\n"
    "  range_start, range_end                                    IPv4 addresses or empty,\n"
    "                                                            start not above end\n";

// The client range's ends: IPv4 addresses, or empty for none.
bool is_range_end(std::string_view value) { return value.empty() || ipv4_address(value).has_value(); }
constexpr std::string_view kRangeEnds = "an IPv4 address (a.b.c.d), or nothing";
// The retransmission wait that the TFTP server takes, in seconds.
bool is_timeout(std::string_view value) { return is_decimal_within(value, 1, 255); }

// assign_kind() runs before a row's own check: timeout=abc fails as no number, while timeout=256
// parses and is then refused by is_timeout(). boot_loader has no check of its own, so only its
// length is limited. The order here is the order in which settings_record() adds the fields.
constexpr std::array kFields = {
    QELOCTL_FIELD(QELOTFTPConf, "enabled", kSwitch, blEnabled),
    QELOCTL_FIELD(QELOTFTPConf, "pxe_enable", kSwitch, blPXEEnable),
    QELOCTL_FIELD(QELOTFTPConf, "write", kSwitch, blWritePermission),
    QELOCTL_FIELD(QELOTFTPConf, "allow_all_clients", kSwitch, blAllowAllClients),
    QELOCTL_CHECKED_FIELD(QELOTFTPConf, "root", kText, szTFTPRoot, is_absolute_path,
                          "an absolute path (starting with /)"),
    QELOCTL_FIELD(QELOTFTPConf, "boot_loader", kText, szPXEBootLoader),
    QELOCTL_CHECKED_FIELD(QELOTFTPConf, "range_start", kText, szClientRangeStart, is_range_end, kRangeEnds),
    QELOCTL_CHECKED_FIELD(QELOTFTPConf, "range_end", kText, szClientRangeEnd, is_range_end, kRangeEnds),
    QELOCTL_FIELD(QELOTFTPConf, "xfer_log", kSwitch, blXferLog),
    QELOCTL_CHECKED_FIELD(QELOTFTPConf, "timeout", kNumber, iTimeout, is_timeout,
                          "a number of seconds from 1 to 255"),
};

using Field = RecordField<QELOTFTPConf>;

Record settings_record(const QELOTFTPConf &conf) {
    Record record;
    for (const Field &field : kFields)
        add_field(record, conf, field);
    return record;
}

// The last line words kTooLong: size counts the closing NUL, so a 4096-byte array takes 4095.
// kNotAllowed does not reach this function, as parse_changes() words it itself, and kNotSettable
// comes only from a service mask, which kFields does not have.
std::string rejection(const Field &field, Rejection why, std::string_view value) {
    const std::string name(field.name);
    switch (why) {
    case Rejection::kNotASwitch:
        return name + " takes yes or no, not '" + std::string(value) + "'";
    case Rejection::kNotANumber:
        return name + " takes a decimal number, not '" + std::string(value) + "'";
    case Rejection::kTooLong:
    case Rejection::kNotSettable:
    case Rejection::kNotAllowed:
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
    // Each word is tried on an empty scratch record, so one bad word refuses them all before the
    // lock is taken or the stored record is read.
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
    // Applied in the order given, so with 'timeout=5 timeout=9' the record ends with 9.
    apply_changes(conf, *changes);
    // A client range whose two ends are set runs from the first to the last.
    if (changed_value(*changes, "range_start") || changed_value(*changes, "range_end")) {
        // Read from the merged record, so a new range_end is also compared with a start stored
        // earlier. An empty end gives nullopt and skips the comparison.
        const std::optional<uint32_t> start = ipv4_address(conf.szClientRangeStart);
        const std::optional<uint32_t> end = ipv4_address(conf.szClientRangeEnd);
        if (start && end && *start > *end)
            return cli.usage_error(not_allowed("range_start", conf.szClientRangeStart,
                                               "at most range_end (" + std::string(conf.szClientRangeEnd) + ")"));
    }
    if (QELOTFTPConfSet(&conf) < 0)
        return cli.library_failure("QELOTFTPConfSet");
    cli.print(settings_record(conf));
    return kOk;
}

// The three verbs that use this differ only in the action and in the word reported once it has
// succeeded.
int control(Cli &cli, int action, std::string_view done) {
    if (QELOTFTPService(action) < 0)
        return cli.library_failure("QELOTFTPService");
    cli.print(Record().text("service", "tftp").text("action", done));
    return kOk;
}

int status(Cli &cli, Args) {
    // Zero and negative results are both shown as not running, and the exit status is kOk either
    // way, so a caller has to read the running field.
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
