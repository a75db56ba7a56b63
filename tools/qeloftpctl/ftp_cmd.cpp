// qeloftpctl ftp: show and change the FTP settings record, read and set the
// single FTP options, propose the passive port range, list the FTP shares.
#include <array>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "qeloftp.h"
#include "record_fields.h"

namespace qeloctl {
namespace {

// Turns the words after "ftp" into reads and writes of the platform's FTP settings and prints each
// result as a record. kFtpGroup leads to kVerbs, whose entries pair a name with a handler and its
// help; a handler checks its words, calls the library and returns an exit status. kRecordFields
// serves both directions of the settings record: show walks it to print, set parses NAME=VALUE
// words against it. All changes are parsed before the settings lock is taken; read, apply, range
// check and store then follow in that order, and the record is read again for printing. Single
// options go through kOptions instead.
constexpr char kGroupHelp[] =
    "Usage: qeloftpctl ftp VERB [ARGS] [--json]\n"
    "\n"
    "  show                       print the FTP settings record\n"
    "  set NAME=VALUE ...         change fields of the record and store it\n"
    "  option get NAME            print a single option (timeout, fips, ascii, umask, utf8)\n"
    "  option set NAME VALUE      store a single option\n"
    "  pasv-range                 print the default passive port range\n"
    "  shares [--option N]        list the shares FTP may offer\n"
    "\n"
    "'qeloftpctl ftp VERB --help' describes a verb.\n";

// The names stand in the order of kRecordFields, which is also the order of printing; a field
// added there changes the count and the list here.
constexpr char kShowHelp[] =
    "Usage: qeloftpctl ftp show [--json]\n"
    "\n"
    "Prints the sixteen fields of the FTP settings record: port, anonymous_root,\n"
    "trans_ext_ip, flow_control, max_upload_rate, max_download_rate,\n"
    "anonymous_login, anonymous_chroot, low_port, high_port, service_mask (the\n"
    "enabled services), support_utf8, max_conn_per_ip, xfer_log, enable_fxp,\n"
    "user_chroot.\n";

// The limits are written out by hand: the port range repeats is_passive_port, and the rule about
// both ports repeats passive_range_problem, so they have to change together.
constexpr char kSetHelp[] =
    "Usage: qeloftpctl ftp set NAME=VALUE ... [--json]\n"
    "\n"
    "Reads the FTP settings record, changes the named fields and stores it.\n"
    "NAME is a field of 'ftp show' except service_mask.  Switches take yes/no,\n"
    "on/off, 1/0 or true/false; numbers are decimal in the signed 32-bit range;\n"
    "port (at most 7 characters) and anonymous_root (at most 491) take text.\n"
    "port is a port from 1 to 65535, anonymous_root an absolute path; rates\n"
    "and max_conn_per_ip are 0 or more.  low_port and high_port are each 0 or\n"
    "1025 to 65535; the range stored has both 0 (the default range) or\n"
    "neither, low_port not above high_port.  user_chroot=yes needs\n"
    "userHomeEnable=yes.  Prints the record as stored.  Nothing is stored\n"
    "when a name or a value is not valid (exit status 2).\n";

// The timeout's 1 to 7200 is also in its kOptions entry, which is what option_set enforces.
constexpr char kOptionHelp[] =
    "Usage: qeloftpctl ftp option get NAME [--json]\n"
    "       qeloftpctl ftp option set NAME VALUE [--json]\n"
    "\n"
    "Options: timeout (1 to 7200; 300 when unset or out of range), and the\n"
    "switches fips, ascii, umask and utf8 (yes/no, on/off, 1/0, true/false).\n";

constexpr char kPasvHelp[] =
    "Usage: qeloftpctl ftp pasv-range [--json]\n"
    "\n"
    "Prints the default passive port range for the platform's connection count.\n";

constexpr char kSharesHelp[] =
    "Usage: qeloftpctl ftp shares [--option N] [--json]\n"
    "\n"
    "Lists the shares on which the account \"ftp\" is not denied access.  N is\n"
    "passed to the platform's share listing (default 0).\n";

// ------------------------------------------------------------ the record

// A passive port: 0 (both 0 leave the range to the default) or 1025-65535.
bool is_passive_port(std::string_view value) { return value == "0" || is_decimal_within(value, 1025, 65535); }
// Shared by low_port and high_port as the description of what is accepted. It covers one value by
// itself: low_port=80 is refused at parsing, while low_port=3000 beside high_port=2000 passes
// there and is caught by passive_range_problem.
constexpr std::string_view kPassivePorts = "0 (with the other 0 too: the default range) or a port from 1025 to 65535";

// Each entry ties a printed name to a member of QELOFTPConf and the kind that decides how it is
// read and shown. A checked entry adds a predicate for the new value and the words that describe
// what it accepts. The order is the output order, and the names low_port and high_port are looked
// up again as strings in passive_range_problem and set.
constexpr std::array kRecordFields = {
    QELOCTL_CHECKED_FIELD(QELOFTPConf, "port", kText, szPort, is_port, "a port number from 1 to 65535"),
    QELOCTL_CHECKED_FIELD(QELOFTPConf, "anonymous_root", kText, szAnonymousRoot, is_absolute_path,
                          "an absolute path (starting with /)"),
    QELOCTL_FIELD(QELOFTPConf, "trans_ext_ip", kSwitch, blTransExtIP),
    QELOCTL_FIELD(QELOFTPConf, "flow_control", kSwitch, blFlowControl),
    QELOCTL_CHECKED_FIELD(QELOFTPConf, "max_upload_rate", kNumber, iMaxUploadRate, is_not_negative,
                          "a rate of 0 or more"),
    QELOCTL_CHECKED_FIELD(QELOFTPConf, "max_download_rate", kNumber, iMaxDownloadRate, is_not_negative,
                          "a rate of 0 or more"),
    QELOCTL_FIELD(QELOFTPConf, "anonymous_login", kSwitch, blAnonymousLogin),
    QELOCTL_FIELD(QELOFTPConf, "anonymous_chroot", kSwitch, blAnonymousChroot),
    QELOCTL_CHECKED_FIELD(QELOFTPConf, "low_port", kNumber, iLowPort, is_passive_port, kPassivePorts),
    QELOCTL_CHECKED_FIELD(QELOFTPConf, "high_port", kNumber, iHighPort, is_passive_port, kPassivePorts),
    QELOCTL_FIELD(QELOFTPConf, "service_mask", kServiceMask, iServiceMask),
    QELOCTL_FIELD(QELOFTPConf, "support_utf8", kSwitch, blSupportUTF8),
    QELOCTL_CHECKED_FIELD(QELOFTPConf, "max_conn_per_ip", kNumber, iMaxConnPerIP, is_not_negative,
                          "a count of 0 or more"),
    QELOCTL_FIELD(QELOFTPConf, "xfer_log", kSwitch, blXferLog),
    QELOCTL_FIELD(QELOFTPConf, "enable_fxp", kSwitch, blEnableFXP),
    QELOCTL_FIELD(QELOFTPConf, "user_chroot", kSwitch, blUserChroot),
};

using Field = RecordField<QELOFTPConf>;

struct Service {
    // A mask with a single bit set, tested with & against the service mask; it is not a bit
    // position.
    int bit;
    const char *name;
};
constexpr std::array<Service, 2> kServices{{{1, "ftpd"}, {2, "ftpd-ssl"}}};

// Names come out in table order, whatever the mask: 3 gives ftpd and ftpd-ssl, 2 gives ftpd-ssl
// alone. A bit without an entry in kServices adds no name.
std::vector<std::string> enabled_services(int32_t mask) {
    std::vector<std::string> names;
    for (const Service &service : kServices)
        if ((mask & service.bit) != 0)
            names.emplace_back(service.name);
    return names;
}

void add_service_mask(const Cli &cli, Record &record, std::string_view name, int32_t mask) {
    std::vector<std::string> names = enabled_services(mask);
    // JSON keeps the raw number beside the names, so a bit that has no name still shows there; the
    // text form has the names only.
    if (cli.json) {
        record.object(std::string(name), Record().number("value", mask).list("services", names));
        return;
    }
    std::string shown;
    for (const std::string &service : names)
        shown += (shown.empty() ? "" : " ") + service;
    // Mask 3 reads "ftpd ftpd-ssl"; a mask with no named bit reads "none" instead of an empty
    // value.
    record.text(std::string(name), shown.empty() ? "none" : shown);
}

// Walks the table once, so the record has the fields in table order. The service mask is the one
// kind handled here, since its form depends on cli.json.
Record record_of(const Cli &cli, const QELOFTPConf &conf) {
    Record record;
    for (const Field &field : kRecordFields) {
        if (field.kind == FieldKind::kServiceMask)
            add_service_mask(cli, record, field.name, get_int(conf, field));
        else
            add_field(record, conf, field);
    }
    return record;
}

int show(Cli &cli, Args) {
    // The braces zero the whole record before the library fills it.
    QELOFTPConf conf{};
    if (QELOFTPConfGet(&conf) != 0)
        return cli.library_failure("QELOFTPConfGet");
    cli.print(record_of(cli, conf));
    return kOk;
}

std::string rejection(const Field &field, Rejection why, std::string_view) {
    std::string message(field.name);
    switch (why) {
    case Rejection::kTooLong:
        // One less than the field's size, leaving room for the terminating NUL: a size of 8 allows
        // 7 characters, the limit the help gives for port.
        return message + " is at most " + std::to_string(field.size - 1) + " characters long";
    case Rejection::kNotASwitch:
        return message + " takes yes/no, on/off, 1/0 or true/false";
    case Rejection::kNotANumber:
        return message + " takes a decimal number in the signed 32-bit range";
    case Rejection::kNotSettable:
    case Rejection::kNotAllowed:
        break;
    }
    return message + " cannot be set here (it follows the services' enable flags)";
}

// The entries are positional: first the message for a word that is not NAME=VALUE, then for a name
// not in the table, then for a value its field refuses.
constexpr ChangeMessages<QELOFTPConf> kChangeMessages{
    [](std::string_view word) { return "ftp set takes NAME=VALUE, not '" + std::string(word) + "'"; },
    [](std::string_view name) { return "unknown FTP setting '" + std::string(name) + "'"; },
    rejection,
};

// The passive range that the changes leave: both ports 0 (the default
// range) or neither, low not above high.  The message for the first rule
// broken, naming a port that was changed, or nullopt.
std::optional<std::string> passive_range_problem(const QELOFTPConf &conf,
                                                 const std::vector<Change<QELOFTPConf>> &changes) {
    const std::optional<std::string_view> low = changed_value(changes, "low_port");
    const std::optional<std::string_view> high = changed_value(changes, "high_port");
    // A range already in the record is not judged when neither port is being changed, so it cannot
    // block a change to some other field.
    if (!low && !high)
        return std::nullopt;
    // These are the values after apply_changes, so a port that was not named on the line still has
    // its stored value here.
    const int32_t low_port = conf.iLowPort;
    const int32_t high_port = conf.iHighPort;
    // The port named: the one changed; of two changed, the 0 beside a port
    // that is not 0, else low_port.
    const bool name_low = !high || (low && !(low_port != 0 && high_port == 0));
    const std::string_view name = name_low ? "low_port" : "high_port";
    // The dereference relies on the choice above: low_port is named only when low has a value, and
    // high_port only when high has one.
    const std::string_view value = name_low ? *low : *high;
    const std::string_view other = name_low ? "high_port" : "low_port";
    const int32_t mine = name_low ? low_port : high_port;
    const int32_t theirs = name_low ? high_port : low_port;
    // True when exactly one port is 0. With 0/0 stored, low_port=2000 alone gives mine 2000 and
    // theirs 0, and the message asks for high_port as well. With low_port=2000 high_port=0 both
    // changed, high_port is named and told that 0 goes only with low_port=0.
    if ((mine == 0) != (theirs == 0))
        return not_allowed(name, value,
                           mine == 0 ? "0 only with " + std::string(other) + "=0 (the default range)"
                                     : "needs " + std::string(other) + " as well (it is 0: the default range)");
    // Here the ports are both 0 or both not 0, and 0/0 passes. Equal ports pass too, as a range of
    // one port. With 3000/4000 stored, high_port=2000 is told to be at least 3000.
    if (low_port > high_port)
        return name_low ? not_allowed(name, value, "at most high_port (" + std::to_string(high_port) + ")")
                        : not_allowed(name, value, "at least low_port (" + std::to_string(low_port) + ")");
    return std::nullopt;
}

// Reads the record, applies the changes and stores it, all under the
// settings lock, so that no other writer's store falls in between.
int store_changes(const Cli &cli, const std::vector<Change<QELOFTPConf>> &changes) {
    // Declared before the read and alive until the function returns, so its scope covers the store
    // and every early return.
    const SettingsLock lock;
    if (!lock.held())
        return cli.library_failure("taking the settings lock");
    QELOFTPConf conf{};
    // The store takes a whole record, so the current one is read first; fields not named on the
    // line keep the values read here.
    if (QELOFTPConfGet(&conf) != 0)
        return cli.library_failure("QELOFTPConfGet");
    apply_changes(conf, changes);
    // Has to come after apply_changes, as a single changed port is judged against the stored other
    // one, and before QELOFTPConfSet, so that a refused range leaves the stored record as it was.
    if (const std::optional<std::string> problem = passive_range_problem(conf, changes))
        return cli.usage_error(*problem);
    if (QELOFTPConfSet(&conf) != 0)
        return cli.library_failure("QELOFTPConfSet");
    return kOk;
}

int set(Cli &cli, Args args) {
    if (args.empty())
        return cli.usage_error("ftp set needs NAME=VALUE");
    int status = kOk;
    // Without changes, status holds the exit status to return. Parsing finishes before any lock or
    // read, so a bad last word stops the good ones before it from being stored.
    const auto changes = parse_changes<QELOFTPConf>(cli, kRecordFields, kChangeMessages, args, status);
    if (!changes)
        return status;
    if (int stored = store_changes(cli, *changes); stored != kOk)
        return stored;
    // Passive ports that the writer stored as 0/0 leave the range to the
    // default; say so, as the record shown only reads 0.
    if (changed_value(*changes, "low_port") || changed_value(*changes, "high_port")) {
        // A fresh read, since the record built in store_changes may differ from what was stored. A
        // failure only skips the notice; show reads again and reports it. The notice goes to
        // stderr, which keeps JSON on stdout parseable.
        QELOFTPConf stored{};
        if (QELOFTPConfGet(&stored) == 0 && stored.iLowPort == 0 && stored.iHighPort == 0)
            std::fputs("qeloftpctl: low_port=0 high_port=0: the passive ports are the default range\n", stderr);
    }
    // Show what the file now holds (ports the writer turned to 0 included).
    return show(cli, {});
}

// ------------------------------------------------------------ single options

struct Option {
    std::string_view name;
    bool is_switch;
    // Value and failure share the returned int: option_get takes a negative result as a failed
    // read.
    int (*get)();
    int (*set)(int);
    // The library functions' names as text, for the failure messages; keep each in step with the
    // pointer it describes.
    const char *getter;
    const char *setter;
    // A number's range (switches: unused).
    int low = 0;
    // With these defaults the switch entries in kOptions can end after the setter's name; an entry
    // for a number has to give both bounds.
    int high = 1;
};

constexpr std::array<Option, 5> kOptions{{
    {"timeout", false, QELOFTPTimeOutGet, QELOFTPTimeOutSet, "QELOFTPTimeOutGet", "QELOFTPTimeOutSet", 1, 7200},
    {"fips", true, QELOFTPFIPSEnabledGet, QELOFTPFIPSEnabledSet, "QELOFTPFIPSEnabledGet", "QELOFTPFIPSEnabledSet"},
    {"ascii", true, QELOFTPASCIIEnabledGet, QELOFTPASCIIEnabledSet, "QELOFTPASCIIEnabledGet",
     "QELOFTPASCIIEnabledSet"},
    {"umask", true, QELOFTPUmaskEnabledGet, QELOFTPUmaskEnabledSet, "QELOFTPUmaskEnabledGet",
     "QELOFTPUmaskEnabledSet"},
    {"utf8", true, QELOFTPUseUTF8Get, QELOFTPUseUTF8Set, "QELOFTPUseUTF8Get", "QELOFTPUseUTF8Set"},
}};

// Used after both get and set, so the two print the same shape. For a switch, any value but 0
// shows as true.
Record option_record(const Option &option, int value) {
    Record record;
    record.text("option", option.name);
    if (option.is_switch)
        record.boolean("value", value != 0);
    else
        record.number("value", value);
    return record;
}

int option_get(Cli &cli, const Option &option) {
    int value = option.get();
    // Only the FIPS reader tells a failed read apart (-1); the timeout falls
    // back to its default and the other switches report "off".
    if (value < 0)
        return cli.library_failure(option.getter);
    cli.print(option_record(option, value));
    return kOk;
}

int option_set(Cli &cli, const Option &option, std::string_view word) {
    // Stays empty only when the word does not parse, which leads to the general message below. A
    // number that parses but is out of range returns earlier with its own message: timeout 7201 is
    // told the range, timeout abc that a decimal number is needed.
    std::optional<int> value;
    if (option.is_switch) {
        if (std::optional<bool> on = parse_switch(word))
            value = *on ? 1 : 0;
    } else if (std::optional<int32_t> number = parse_int32(word)) {
        value = *number;
        if (*number < option.low || *number > option.high)
            return cli.usage_error(not_allowed(option.name, word,
                                               "a number of seconds from " + std::to_string(option.low) + " to " +
                                                   std::to_string(option.high)));
    }
    if (!value)
        return cli.usage_error(std::string(option.name) +
                               (option.is_switch ? " takes yes/no, on/off, 1/0 or true/false"
                                                 : " takes a decimal number"));
    // Reached only with a switch's 0 or 1 or a number within the option's range.
    if (option.set(*value) != 0)
        return cli.library_failure(option.setter);
    // Prints the value just handed to the setter, without reading it back, unlike set, which shows
    // the stored record.
    cli.print(option_record(option, *value));
    return kOk;
}

int option(Cli &cli, Args args) {
    if (args.empty())
        return cli.usage_error("ftp option needs get or set");
    const std::string_view action = args[0];
    // The exact number of words the action needs, itself included; 0 marks an unknown action. "get
    // timeout" is 2 words, "set timeout 60" is 3.
    const std::size_t wanted = action == "get" ? 2 : action == "set" ? 3 : 0;
    if (wanted == 0)
        return cli.usage_error("ftp option takes get or set, not '" + std::string(action) + "'");
    // This check makes the indexing below valid: args[1] exists for both actions, and args[2] is
    // read only for set, which has 3 words by then.
    if (args.size() != wanted)
        return cli.usage_error(action == "get" ? "usage: ftp option get NAME" : "usage: ftp option set NAME VALUE");
    const Option *found = find_named<Option>(kOptions, args[1]);
    if (found == nullptr)
        return cli.usage_error("unknown FTP option '" + std::string(args[1]) +
                               "' (timeout, fips, ascii, umask or utf8)");
    return action == "get" ? option_get(cli, *found) : option_set(cli, *found, args[2]);
}

// ------------------------------------------------------------ ports, shares

int pasv_range(Cli &cli, Args) {
    QELOFTPPasvPortRange range{};
    if (QELOFTPDefaultPassivePortGet(&range) != 0)
        return cli.library_failure("QELOFTPDefaultPassivePortGet");
    cli.print(Record().number("low", range.iLow).number("high", range.iHigh));
    return kOk;
}

int shares(Cli &cli, Args args) {
    uint32_t option = 0;
    // The option is accepted only as exactly two words, so "--option" without a number, or with a
    // further word after it, falls to the usage error below. No words at all leave option at 0.
    if (args.size() == 2 && args[0] == "--option") {
        std::optional<uint32_t> parsed = parse_uint32(args[1]);
        if (!parsed)
            return cli.usage_error("--option takes an unsigned decimal number");
        option = *parsed;
    } else if (!args.empty()) {
        return cli.usage_error("ftp shares takes only --option N");
    }
    PlatformList list(TORVCSzListAlloc(512));
    if (!list)
        return cli.library_failure("TORVCSzListAlloc");
    // The callback receives a pointer to the list handle, so the enumeration can replace the list
    // as well as fill it; list is therefore read only after this call.
    if (grow_list(list, [option](TORVSzList **handle) { return QELOFTPShareEnum(handle, option); }) != 0)
        return cli.library_failure("QELOFTPShareEnum");
    // Copies the names into strings of their own, in the order the library listed them.
    std::vector<std::string> names;
    for (int i = 0; i < list->nItem; ++i)
        names.emplace_back(list->pszItem[i]);
    cli.print(Record().list("shares", names));
    return kOk;
}

// ------------------------------------------------------------ dispatch

constexpr Verb kVerbs[] = {
    {"show", show, kShowHelp, false},
    {"set", set, kSetHelp},
    {"option", option, kOptionHelp},
    {"pasv-range", pasv_range, kPasvHelp, false},
    {"shares", shares, kSharesHelp},
};

}  // namespace

// Defined outside the unnamed namespace, unlike the tables it refers to. Being const, it can be
// named from other files only if an extern declaration comes before it. The verbs in the message
// are written by hand and follow kVerbs.
const Group kFtpGroup{kGroupHelp, kVerbs, "ftp needs a verb (show, set, option, pasv-range or shares)"};

}  // namespace qeloctl
