// The ftp commands: the FTP settings record, the single FTP options, the
// default passive port range and the FTP shares.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audit.h"
#include "command_support.h"
#include "out_of_memory.h"
#include "commands.h"
#include "ftp_server_config.h"
#include "qeloftp.h"
#include "record_fields.h"
#include "text_form.h"
#include "values.h"

namespace qeloctl {
namespace {

// ------------------------------------------------------------ the record

constexpr std::string_view kPassivePorts = "0 (with the other 0 too: the default range) or a port from 1025 to 65535";

// Show, set, refusals and field descriptions all work from this one table, so an entry added here
// reaches all four. Checked entries carry a test and the words of the refusal. A test sees a
// single value, so the rule that joins the two passive ports is kept in passive_range_problem
// instead. The names "port", "low_port" and "high_port" are also written as literals further down
// and have to be changed together with these entries.
constexpr std::array kRecordFields = {
    QELOCTL_CHECKED_FIELD(QELOFTPConf, "port", kText, szPort, is_port, "a port number from 1 to 65535",
                          "Connection", "Control port", "TCP port",
                          "The port FTP clients connect to; 21 is FTP's own."),
    QELOCTL_CHECKED_FIELD(QELOFTPConf, "anonymous_root", kText, szAnonymousRoot, is_absolute_path,
                          "an absolute path (starting with /)", "Anonymous access", "Anonymous root", "path",
                          "The directory anonymous users see, such as /share/Public."),
    QELOCTL_FIELD(QELOFTPConf, "trans_ext_ip", kSwitch, blTransExtIP, "Passive mode",
                  "External address in passive replies", "",
                  "Passive replies name the appliance's external address, for clients behind a router."),
    QELOCTL_FIELD(QELOFTPConf, "flow_control", kSwitch, blFlowControl, "Limits", "Flow control", "",
                  "Stored for other FTP servers of the appliance; this server has no such setting."),
    QELOCTL_CHECKED_FIELD(QELOFTPConf, "max_upload_rate", kNumber, iMaxUploadRate, is_not_negative,
                          "a rate of 0 or more", "Limits", "Upload rate limit", "KB/s",
                          "The fastest one upload may run; 0 for no limit."),
    QELOCTL_CHECKED_FIELD(QELOFTPConf, "max_download_rate", kNumber, iMaxDownloadRate, is_not_negative,
                          "a rate of 0 or more", "Limits", "Download rate limit", "KB/s",
                          "The fastest one download may run; 0 for no limit."),
    QELOCTL_FIELD(QELOFTPConf, "anonymous_login", kSwitch, blAnonymousLogin, "Anonymous access", "Anonymous login",
                  "", "Lets anyone log in as anonymous or ftp, without a password, to read the anonymous root."),
    QELOCTL_FIELD(QELOFTPConf, "anonymous_chroot", kSwitch, blAnonymousChroot, "Anonymous access",
                  "Confine anonymous users", "", "Anonymous users see the anonymous root and nothing above it."),
    QELOCTL_CHECKED_FIELD(QELOFTPConf, "low_port", kNumber, iLowPort, is_passive_port, kPassivePorts,
                          "Passive mode", "Lowest passive port", "TCP port",
                          "The first port of the range passive transfers use; 0, with the highest 0 too, for "
                          "the default range."),
    QELOCTL_CHECKED_FIELD(QELOFTPConf, "high_port", kNumber, iHighPort, is_passive_port, kPassivePorts,
                          "Passive mode", "Highest passive port", "TCP port",
                          "The last port of the range passive transfers use; 0, with the lowest 0 too, for "
                          "the default range."),
    QELOCTL_FIELD(QELOFTPConf, "service_mask", kServiceMask, iServiceMask, "TLS", "Services enabled", "",
                  "Plain FTP (ftpd) and FTP over TLS (ftpd-ssl), as their services are enabled; shown only."),
    QELOCTL_FIELD(QELOFTPConf, "support_utf8", kSwitch, blSupportUTF8, "Connection", "UTF-8 file names", "",
                  "The server speaks UTF-8 file names with clients that ask for it."),
    QELOCTL_CHECKED_FIELD(QELOFTPConf, "max_conn_per_ip", kNumber, iMaxConnPerIP, is_not_negative,
                          "a count of 0 or more", "Limits", "Connections per client address", "connections",
                          "The most connections one client address may hold at once; 0 for no limit."),
    QELOCTL_FIELD(QELOFTPConf, "xfer_log", kSwitch, blXferLog, "Logging", "Transfer log", "",
                  "A line for every file sent or received, in /var/log/qelo/ftpd-xfer.log."),
    QELOCTL_FIELD(QELOFTPConf, "enable_fxp", kSwitch, blEnableFXP, "Connection",
                  "Server-to-server transfers (FXP)", "",
                  "Lets a client have data sent to or taken from another address than its own."),
    QELOCTL_FIELD(QELOFTPConf, "user_chroot", kSwitch, blUserChroot, "Connection", "Confine users", "",
                  "Each user who logs in is kept inside the directory the chroot rules give them."),
};

using Field = RecordField<QELOFTPConf>;


// Names come out in the order of kFtpServices, not in bit order. A bit that no service in that
// table has adds no name, and a mask of 0 gives an empty array, which services_line turns into
// "none".
Json enabled_services(int32_t mask) {
    Json names = Json::array();
    for (const FtpService &service : kFtpServices)
        if ((mask & service.bit) != 0)
            names.push_back(service.name);
    return names;
}

// The services' names on one line, "none" when none is enabled.
std::string services_line(const Json &names) {
    std::string shown;
    for (const Json &name : names)
        shown += (shown.empty() ? "" : " ") + name.get<std::string>();
    return shown.empty() ? "none" : shown;
}

// The port is text in the record: a number when it is one.
Json port_json(std::string_view port) {
    // Stored "21" becomes the number 21, while "2l" stays the string "2l", so a damaged value can
    // still be seen. The upper bound lies far above the port range: this chooses a form for
    // display and does not check the port, so 70000 is still shown as a number.
    if (std::optional<int32_t> number = parse_int32(port); number && is_decimal_within(port, 0, 999999999))
        return *number;
    return std::string(port);
}

// Builds two objects side by side, because two fields read differently in the two forms: the
// service mask, and the port. The remaining fields use the same value in both.
Outcome record_outcome(const QELOFTPConf &conf) {
    Json json = Json::object();
    Json text_json = Json::object();
    for (const Field &field : kRecordFields) {
        const std::string name(field.name);
        if (field.kind == FieldKind::kServiceMask) {
            const int32_t mask = get_int(conf, field);
            // The raw mask goes out beside the names, so bits without a named service are not lost
            // from the JSON.
            json[name] = {{"value", mask}, {"services", enabled_services(mask)}};
            // Read back from the JSON just built, so that both forms list the same services.
            text_json[name] = services_line(json[name]["services"]);
        } else if (field.name == "port") {
            json[name] = port_json(get_text(conf, field));
            // The text form prints the port as it is stored, whether or not port_json could make a
            // number of it.
            text_json[name] = std::string(get_text(conf, field));
        } else {
            json[name] = field_json(conf, field);
            text_json[name] = json[name];
        }
    }
    Outcome outcome = succeeded(std::move(json));
    // Set after succeeded() because the text must come from text_json, not from the JSON with its
    // nested service object.
    outcome.text = text_form(text_json);
    return outcome;
}

// The passive range that the changes leave: both ports 0 (the default
// range) or neither, low not above high.  The message for the first rule
// broken, naming a port that was changed, or nullopt.
std::optional<std::string> passive_range_problem(const QELOFTPConf &conf,
                                                 const std::vector<Change<QELOFTPConf>> &changes) {
    // The changes tell only which ports were named and with what words. The numbers compared below
    // come from conf, so apply_changes must have run before this function is called.
    const std::optional<std::string_view> low = changed_value(changes, "low_port");
    const std::optional<std::string_view> high = changed_value(changes, "high_port");
    // A change to other fields passes even when the stored passive range is bad, so an old fault
    // there does not block, say, a new upload limit.
    if (!low && !high)
        return std::nullopt;
    // A port that was not changed keeps its stored value here, so a single new port is weighed
    // against the stored other one.
    const int32_t low_port = conf.iLowPort;
    const int32_t high_port = conf.iHighPort;
    if (is_passive_range(low_port, high_port))
        return std::nullopt;
    // The port named: the one changed; of two changed, the 0 beside a port
    // that is not 0, else low_port.
    const bool name_low = !high || (low && !(low_port != 0 && high_port == 0));
    // The optional read below holds a value in both cases: name_low is true only when low_port was
    // changed, and false only when high_port was. With low_port=5000 and high_port=0 both given,
    // high_port is named, as the 0 is the odd one out.
    const std::string_view name = name_low ? "low_port" : "high_port";
    const std::string_view value = name_low ? *low : *high;
    const std::string_view other = name_low ? "high_port" : "low_port";
    const int32_t mine = name_low ? low_port : high_port;
    const int32_t theirs = name_low ? high_port : low_port;
    // True when exactly one port is 0. With 0/0 stored and only low_port=5000 given, mine is 5000
    // and theirs 0, so the message says low_port needs high_port as well. With 5000/6000 stored
    // and only high_port=0 given, it says 0 is allowed only with low_port=0.
    if ((mine == 0) != (theirs == 0))
        return not_allowed(name, value,
                           mine == 0 ? "0 only with " + std::string(other) + "=0 (the default range)"
                                     : "needs " + std::string(other) + " as well (it is 0: the default range)");
    // Here neither port or both are 0, so the other port is given as the bound: with high_port
    // stored as 6000, low_port=7000 is refused with "at most high_port (6000)".
    return name_low ? not_allowed(name, value, "at most high_port (" + std::to_string(high_port) + ")")
                    : not_allowed(name, value, "at least low_port (" + std::to_string(low_port) + ")");
}

// Reads the record, applies the changes and stores it, all under the
// settings lock, so that no other writer's store falls in between.
std::optional<Outcome> store_changes(const std::vector<Change<QELOFTPConf>> &changes) {
    // Held until the function returns, so the store that puts the old record back after a failure
    // runs under the lock too.
    const SettingsLock lock;
    if (!lock.held())
        return library_failed("taking the settings lock");
    QELOFTPConf conf{};
    if (QELOFTPConfGet(&conf) != 0)
        return library_failed("QELOFTPConfGet");
    // This copy must be taken before apply_changes alters conf, as it is what a failed store is
    // rolled back to.
    QELOFTPConf before = conf;
    apply_changes(conf, changes);
    if (const std::optional<std::string> problem = passive_range_problem(conf, changes))
        return refused(*problem);
    // The whole record is written, not only the changed fields, which is why it has to be read
    // afresh under the same lock.
    if (QELOFTPConfSet(&conf) != 0) {
        // The failure is built before the old record is stored again, since that second library
        // call could replace the error it reports. Whether the restore worked is passed on, so the
        // outcome can tell the two cases apart.
        Outcome failure = library_failed("QELOFTPConfSet");
        return after_failed_store(std::move(failure), QELOFTPConfSet(&before) == 0, "qeloftpctl ftp show");
    }
    note_stored("the FTP settings are stored");
    return std::nullopt;
}

// ------------------------------------------------------------ single options

struct Option {
    std::string_view name;
    // Decides both how a word is parsed and whether the value is shown as a boolean or a number.
    bool is_switch;
    // A negative result is taken as a failed read, so a getter's real values must be 0 or more.
    int (*get)();
    int (*set)(int);
    // The library functions' names, used only to say which call failed.
    std::string_view getter;
    std::string_view setter;
    // A number's range (switches: unused).
    int low = 0;
    int high = 1;
};

// Switches leave out the last two values and keep the defaults 0 and 1. The names are repeated in
// unknown_option's message and in ftp_option_words, so a new option has to be added there as well
// and both array sizes raised.
constexpr std::array<Option, 5> kOptions{{
    {"timeout", false, QELOFTPTimeOutGet, QELOFTPTimeOutSet, "QELOFTPTimeOutGet", "QELOFTPTimeOutSet", 1, 7200},
    {"fips", true, QELOFTPFIPSEnabledGet, QELOFTPFIPSEnabledSet, "QELOFTPFIPSEnabledGet", "QELOFTPFIPSEnabledSet"},
    {"ascii", true, QELOFTPASCIIEnabledGet, QELOFTPASCIIEnabledSet, "QELOFTPASCIIEnabledGet",
     "QELOFTPASCIIEnabledSet"},
    {"umask", true, QELOFTPUmaskEnabledGet, QELOFTPUmaskEnabledSet, "QELOFTPUmaskEnabledGet",
     "QELOFTPUmaskEnabledSet"},
    {"utf8", true, QELOFTPUseUTF8Get, QELOFTPUseUTF8Set, "QELOFTPUseUTF8Get", "QELOFTPUseUTF8Set"},
}};

// The pointer refers to the constant table, so it stays valid for the whole run; callers test it
// for nullptr when the name is unknown.
const Option *find_option(std::string_view name) { return find_named(kOptions, name); }

Outcome unknown_option(std::string_view name) {
    return refused("unknown FTP option " + quoted_value(name) + " (timeout, fips, ascii, umask or utf8)");
}

// A switch becomes true for any value but 0; the timeout stays a number, as in
// {"option":"timeout","value":300}. as_field relies on the "value" key.
Outcome option_outcome(const Option &option, int value) {
    Json json = {{"option", option.name}};
    if (option.is_switch)
        json["value"] = value != 0;
    else
        json["value"] = value;
    return succeeded(std::move(json));
}

// What the option takes, in the words of a refusal.
std::string allowed_values(const Option &option) {
    if (option.is_switch)
        return switch_words();
    return "a number of seconds from " + std::to_string(option.low) + " to " + std::to_string(option.high);
}

// The option's value from `word`, or nullopt when the option does not take it.
std::optional<int> option_value(const Option &option, std::string_view word) {
    if (option.is_switch) {
        if (std::optional<bool> on = parse_switch(word))
            return *on ? 1 : 0;
        return std::nullopt;
    }
    // Both ends of the range are accepted: for the timeout 1 and 7200 pass, while 0, 7201 and a
    // word that is not a number give nullopt.
    const std::optional<int32_t> number = parse_int32(word);
    if (!number || *number < option.low || *number > option.high)
        return std::nullopt;
    return *number;
}

}  // namespace

std::span<const RecordField<QELOFTPConf>> ftp_record_fields() { return kRecordFields; }

std::span<const NamedFieldWords> ftp_field_words() {
    // Static, because the span returned only points at the array and would dangle if the array
    // ended with the call.
    static constexpr std::array kWords = named_words(kRecordFields);
    return kWords;
}

std::span<const NamedFieldWords> ftp_option_words() {
    static constexpr std::array<NamedFieldWords, 5> kWords{{
        {"timeout", {"Single options", "Idle time-out", "seconds",
                     "A client that sends nothing for this long is disconnected; 1 to 7200."}},
        {"fips", {"Single options", "FIPS mode", "", "Only FIPS 140 approved ciphers for FTP over TLS."}},
        {"ascii", {"Single options", "ASCII transfers", "", "Clients may transfer text in ASCII mode, line ends changed."}},
        {"umask", {"Single options", "Umask", "", "New files and directories take the server's umask."}},
        {"utf8", {"Single options", "UTF-8 encoding", "", "File names are sent in UTF-8."}},
    }};
    return kWords;
}

// Uses the table ftp_set parses with, so both judge a single value alike. No stored record is
// passed in, so the rule for the pair of passive ports is not applied here.
std::vector<std::pair<std::string, std::string>> ftp_refused_fields(std::span<const Assignment> changes) {
    return refused_fields<QELOFTPConf>(kRecordFields, "FTP", changes);
}

Outcome ftp_show() {
    QELOFTPConf conf{};
    if (QELOFTPConfGet(&conf) != 0)
        return library_failed("QELOFTPConfGet");
    return record_outcome(conf);
}

namespace {

// Nothing is stored unless all assignments parse: a single bad one returns before store_changes is
// reached. The notice is written only after a successful store that was read back.
Outcome set_record(std::span<const Assignment> assignments, std::string *notice) {
    if (assignments.empty())
        return refused("ftp set needs NAME=VALUE");
    std::string problem;
    const auto changes = parse_changes<QELOFTPConf>(kRecordFields, "FTP", assignments, problem);
    if (!changes)
        return refused(problem);
    // An outcome here means trouble; nullopt means the record is stored.
    if (std::optional<Outcome> trouble = store_changes(*changes))
        return *trouble;
    // Read back from the library instead of echoing the request, so the caller sees what was
    // really stored. The settings lock is already released, so a later writer's change may show as
    // well.
    Outcome shown = shown_after_store(ftp_show());
    // Passive ports that the writer stored as 0/0 leave the range to the
    // default; say so, as the record shown only reads 0.
    const bool ports_changed = changed_value(*changes, "low_port") || changed_value(*changes, "high_port");
    // The status is tested before the JSON is read, as a failed read-back has no ports to compare.
    // A change such as max_conn_per_ip=5 gives no notice even when both ports are 0.
    if (notice != nullptr && ports_changed && shown.status == kOk && shown.json["low_port"] == 0 &&
        shown.json["high_port"] == 0)
        *notice = "low_port=0 high_port=0: the passive ports are the default range";
    return shown;
}

Outcome set_option(const Option &option, std::string_view word) {
    if (const std::optional<std::string> refusal = nul_refusal({{option.name, word}}))
        return refused(*refusal);
    // Converted and checked before the setter is called, so a refused word leaves the stored
    // option as it was.
    const std::optional<int> value = option_value(option, word);
    if (!value)
        return refused(not_allowed(option.name, word, allowed_values(option)));
    if (option.set(*value) != 0)
        return library_failed(option.setter);
    note_stored("the FTP option is stored");
    // The answer comes from the getter, so it shows the value the library now reports, not the
    // word given.
    return shown_after_store(ftp_option_get(option.name));
}

// An option's outcome as its record field: {"timeout":300}.
Outcome as_field(const Outcome &outcome, std::string_view name) {
    // The copy keeps the status and the error; only the JSON is replaced, and it stays an empty
    // object when the outcome is not kOk, as there may be no "value" to take.
    Outcome field = outcome;
    field.json = Json::object();
    if (outcome.status == kOk)
        field.json[std::string(name)] = outcome.json["value"];
    return field;
}

}  // namespace

// The assignments are parsed twice: here only to decide whether the old record is worth reading,
// and again in set_record, which produces the refusal. The audit entry is made for refused and
// failed changes too.
Outcome ftp_set(std::span<const Assignment> assignments, std::string *notice) {
    // The record before the change is read only for a change that can be
    // stored; a refused one is recorded with the values asked.
    std::string problem;
    const bool acceptable = parse_changes<QELOFTPConf>(kRecordFields, "FTP", assignments, problem).has_value();
    // Has to be read before set_record stores anything, or the audit would hold the new values as
    // the old ones. A passive pair that breaks the range rule still gets this far and is refused
    // later, in store_changes.
    const Outcome before = acceptable && !assignments.empty() ? ftp_show() : Outcome();
    const Outcome outcome = set_record(assignments, notice);
    audit_fields("ftp set", before, assignments, outcome);
    return outcome;
}

Outcome ftp_option_get(std::string_view name) {
    const Option *option = find_option(name);
    if (option == nullptr)
        return unknown_option(name);
    const int value = option->get();
    // Only the FIPS reader tells a failed read apart (-1); the timeout falls
    // back to its default and the other switches report "off".
    if (value < 0)
        return library_failed(option->getter);
    return option_outcome(*option, value);
}

// The old value is read before set_option runs, for the audit. An unknown name has no old value,
// and the attempt is recorded with an empty outcome in its place.
Outcome ftp_option_set(std::string_view name, std::string_view word) {
    const Option *option = find_option(name);
    const Outcome before = option == nullptr ? Outcome() : as_field(ftp_option_get(name), name);
    const Outcome outcome = option == nullptr ? unknown_option(name) : set_option(*option, word);
    // An array of one, so that a single option goes through the same audit call as the record's
    // fields.
    const Assignment change[] = {{name, word}};
    audit_fields("ftp option set", before, change, as_field(outcome, name));
    return outcome;
}

Outcome ftp_pasv_range() {
    QELOFTPPasvPortRange range{};
    if (QELOFTPDefaultPassivePortGet(&range) != 0)
        return library_failed("QELOFTPDefaultPassivePortGet");
    return succeeded({{"low", range.iLow}, {"high", range.iHigh}});
}

// The option value goes to QELOFTPShareEnum unchanged; it is not checked here.
Outcome ftp_shares(uint32_t option) {
    PlatformList list(TORVCSzListAlloc(512));
    if (!list)
        return library_failed("TORVCSzListAlloc");
    // The enumeration gets the list by handle, so it can put another list in its place. The items
    // must therefore be read through list afterwards, not through a pointer kept from before.
    if (grow_list(list, [option](TORVSzList **handle) { return QELOFTPShareEnum(handle, option); }) != 0)
        return library_failed("QELOFTPShareEnum");
    Json names = Json::array();
    // Each name is copied into a string of its own, as the list's memory is released when the
    // function returns.
    for (int i = 0; i < list->nItem; ++i)
        names.push_back(std::string(list->pszItem[i]));
    return succeeded({{"shares", std::move(names)}});
}

}  // namespace qeloctl
