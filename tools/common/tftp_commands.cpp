// The tftp commands: the TFTP settings and their store.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit.h"
#include "command_support.h"
#include "commands.h"
#include "out_of_memory.h"
#include "qeloftp.h"
#include "record_fields.h"
#include "values.h"

namespace qeloctl {
namespace {

// The client range's ends: IPv4 addresses, or empty for none.
bool is_range_end(std::string_view value) { return value.empty() || ipv4_address(value).has_value(); }
constexpr std::string_view kRangeEnds = "an IPv4 address (a.b.c.d), or nothing";
// The retransmission wait that the TFTP server takes, in seconds.
bool is_timeout(std::string_view value) { return is_decimal_within(value, 1, 255); }

// The one table behind showing, setting and auditing the TFTP settings; the first text of a row is
// the key that settings_outcome() writes. client_range_problem() looks up "range_start" and
// "range_end" by these same texts, so a field renamed here must be renamed there too, or its range
// checks no longer find the change.
constexpr std::array kFields = {
    QELOCTL_FIELD(QELOTFTPConf, "enabled", kSwitch, blEnabled, "Connection", "TFTP service", "",
                  "The TFTP server answers on UDP port 69."),
    QELOCTL_FIELD(QELOTFTPConf, "pxe_enable", kSwitch, blPXEEnable, "Network boot", "Network boot (PXE)", "",
                  "Machines booting from the network are given the boot loader."),
    QELOCTL_FIELD(QELOTFTPConf, "write", kSwitch, blWritePermission, "Access", "Uploads", "",
                  "Clients may write files into the TFTP root as well as read them."),
    QELOCTL_FIELD(QELOTFTPConf, "allow_all_clients", kSwitch, blAllowAllClients, "Access", "Any client", "",
                  "Every client address is served; otherwise only the range below."),
    QELOCTL_CHECKED_FIELD(QELOTFTPConf, "root", kText, szTFTPRoot, is_absolute_path,
                          "an absolute path (starting with /)", "Access", "TFTP root", "path",
                          "The directory clients read from and write to, such as /share/tftp."),
    QELOCTL_FIELD(QELOTFTPConf, "boot_loader", kText, szPXEBootLoader, "Network boot", "Boot loader", "file",
                  "The file under the TFTP root that booting machines load, such as pxelinux.0."),
    QELOCTL_CHECKED_FIELD(QELOTFTPConf, "range_start", kText, szClientRangeStart, is_range_end, kRangeEnds,
                          "Access", "First client address", "IPv4 address",
                          "The lowest address served when not every client is; empty for none."),
    QELOCTL_CHECKED_FIELD(QELOTFTPConf, "range_end", kText, szClientRangeEnd, is_range_end, kRangeEnds,
                          "Access", "Last client address", "IPv4 address",
                          "The highest address served when not every client is; empty for none."),
    QELOCTL_FIELD(QELOTFTPConf, "xfer_log", kSwitch, blXferLog, "Logging", "Transfer log", "",
                  "A line for every file sent or received, in the TFTP server's log."),
    QELOCTL_CHECKED_FIELD(QELOTFTPConf, "timeout", kNumber, iTimeout, is_timeout,
                          "a number of seconds from 1 to 255", "Limits", "Retransmission time-out", "seconds",
                          "How long the server waits for a client's answer before it sends again; 1 to 255."),
};

using Field = RecordField<QELOTFTPConf>;

Outcome settings_outcome(const QELOTFTPConf &conf) {
    Json json = Json::object();
    for (const Field &field : kFields)
        json[std::string(field.name)] = field_json(conf, field);
    return succeeded(std::move(json));
}

// A client range given applies only when not every client is allowed (the
// store keeps no range then), and one whose two ends are set runs from the
// first to the last: the message for the first rule broken, or nullopt.
std::optional<std::string> client_range_problem(const QELOTFTPConf &conf,
                                                const std::vector<Change<QELOTFTPConf>> &changes) {
    // `conf` already holds the changes here, so allow_all_clients=no given together with a range
    // passes even if the stored record still allowed every client. An end given as empty only
    // clears it and is accepted either way.
    for (const std::string_view name : {"range_start", "range_end"}) {
        const std::optional<std::string_view> value = changed_value(changes, name);
        if (value && !value->empty() && conf.blAllowAllClients != 0)
            return not_allowed(name, *value,
                               "a client range only with allow_all_clients=no (every client is allowed now: "
                               "give allow_all_clients=no with the range)");
    }
    // A change that leaves both ends alone is not held up by the order of the range already
    // stored.
    if (!changed_value(changes, "range_start") && !changed_value(changes, "range_end"))
        return std::nullopt;
    const std::optional<uint32_t> start = ipv4_address(conf.szClientRangeStart);
    const std::optional<uint32_t> end = ipv4_address(conf.szClientRangeEnd);
    if (start && end && *start > *end)
        return not_allowed("range_start", conf.szClientRangeStart,
                           "at most range_end (" + std::string(conf.szClientRangeEnd) + ")");
    return std::nullopt;
}

}  // namespace

Outcome tftp_show() {
    QELOTFTPConf conf;
    if (QELOTFTPConfGet(&conf) < 0)
        return library_failed("QELOTFTPConfGet");
    return settings_outcome(conf);
}

namespace {

// Words that do not parse are refused before the lock is taken. The lock then stays in scope until
// the return, so the tftp_show() at the end also reads under it; tftp_show() takes no lock itself.
Outcome set_settings(std::span<const Assignment> assignments) {
    if (assignments.empty())
        return refused("tftp set needs at least one NAME=VALUE");
    std::string problem;
    const auto changes = parse_changes<QELOTFTPConf>(kFields, "TFTP", assignments, problem);
    if (!changes)
        return refused(problem);
    // The read, the changes and the store under the settings lock, so that
    // no other writer's store falls in between.
    const SettingsLock lock;
    if (!lock.held())
        return library_failed("taking the settings lock");
    QELOTFTPConf conf;
    if (QELOTFTPConfGet(&conf) < 0)
        return library_failed("QELOTFTPConfGet");
    // Copied before apply_changes() alters `conf`, as this is the record to put back when the
    // store fails.
    QELOTFTPConf before = conf;
    apply_changes(conf, *changes);
    if (const std::optional<std::string> trouble = client_range_problem(conf, *changes))
        return refused(*trouble);
    if (QELOTFTPConfSet(&conf) < 0) {
        // The failure is built before the old record is stored back, so that it is about the first
        // call and not about the second. Whether putting back worked goes into the message through
        // after_failed_store().
        Outcome failure = library_failed("QELOTFTPConfSet");
        return after_failed_store(std::move(failure), QELOTFTPConfSet(&before) == 0, "qeloftpctl tftp show");
    }
    // Noted before the settings are read back: from here on they are stored, even if showing them
    // fails.
    note_stored("the TFTP settings are stored");
    return shown_after_store(tftp_show());
}

}  // namespace

std::span<const NamedFieldWords> tftp_field_words() {
    // Static, because the span returned points into this array and outlives the call.
    static constexpr std::array kWords = named_words(kFields);
    return kWords;
}

// Checks each field against the same table as set_settings(), but not the rules between fields: a
// first address above the last one comes to light only in client_range_problem().
std::vector<std::pair<std::string, std::string>> tftp_refused_fields(std::span<const Assignment> changes) {
    return refused_fields<QELOTFTPConf>(kFields, "TFTP", changes);
}

// Parses the words once here, only to decide whether to read the old settings, and again in
// set_settings(), which does the work and words the refusal. The old settings must be read first,
// as a successful store replaces them. Every outcome that comes back is audited, refusals and
// failures included.
Outcome tftp_set(std::span<const Assignment> assignments) {
    // The settings before the change are read only for a change that can
    // be stored; a refused one is recorded with the values asked.
    std::string problem;
    const bool acceptable = parse_changes<QELOTFTPConf>(kFields, "TFTP", assignments, problem).has_value();
    const Outcome before = acceptable && !assignments.empty() ? tftp_show() : Outcome();
    const Outcome outcome = set_settings(assignments);
    audit_fields("tftp set", before, assignments, outcome);
    return outcome;
}

}  // namespace qeloctl
