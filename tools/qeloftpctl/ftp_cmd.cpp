// qeloftpctl ftp: show and change the FTP settings record, read and set the
// single FTP options, propose the passive port range, list the FTP shares.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "group_words.h"
#include "qeloftp.h"

namespace qeloctl {
namespace {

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

constexpr char kShowHelp[] =
    "Usage: qeloftpctl ftp show [--json]\n"
    "\n"
    "Prints the sixteen fields of the FTP settings record: port, anonymous_root,\n"
    "trans_ext_ip, flow_control, max_upload_rate, max_download_rate,\n"
    "anonymous_login, anonymous_chroot, low_port, high_port, service_mask (the\n"
    "enabled services), support_utf8, max_conn_per_ip, xfer_log, enable_fxp,\n"
    "user_chroot.\n";

constexpr char kSetHelp[] =
    "Usage: qeloftpctl ftp set NAME=VALUE ... [--json]\n"
    "\n"
    "Reads the FTP settings record, changes the named fields and stores it.\n"
    "NAME is a field of 'ftp show' except service_mask.  Switches take yes/no,\n"
    "on/off, 1/0 or true/false; numbers are decimal in the signed 32-bit range;\n"
    "port (at most 7 characters) and anonymous_root (at most 491) take text.\n"
    "Passive ports are stored only when both are above 1024, otherwise both\n"
    "become 0.  user_chroot=yes needs userHomeEnable=yes.  Prints the record\n"
    "as stored.  Nothing is stored when a name or a value is not valid.\n";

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

enum class Kind { kText, kSwitch, kNumber, kServiceMask };

struct RecordField {
    std::string_view name;
    Kind kind;
    std::size_t offset;
    std::size_t size;
};

#define QELOCTL_FIELD(name, kind, member) \
    RecordField { name, Kind::kind, offsetof(QELOFTPConf, member), sizeof(QELOFTPConf::member) }

constexpr std::array kRecordFields = {
    QELOCTL_FIELD("port", kText, szPort),
    QELOCTL_FIELD("anonymous_root", kText, szAnonymousRoot),
    QELOCTL_FIELD("trans_ext_ip", kSwitch, blTransExtIP),
    QELOCTL_FIELD("flow_control", kSwitch, blFlowControl),
    QELOCTL_FIELD("max_upload_rate", kNumber, iMaxUploadRate),
    QELOCTL_FIELD("max_download_rate", kNumber, iMaxDownloadRate),
    QELOCTL_FIELD("anonymous_login", kSwitch, blAnonymousLogin),
    QELOCTL_FIELD("anonymous_chroot", kSwitch, blAnonymousChroot),
    QELOCTL_FIELD("low_port", kNumber, iLowPort),
    QELOCTL_FIELD("high_port", kNumber, iHighPort),
    QELOCTL_FIELD("service_mask", kServiceMask, iServiceMask),
    QELOCTL_FIELD("support_utf8", kSwitch, blSupportUTF8),
    QELOCTL_FIELD("max_conn_per_ip", kNumber, iMaxConnPerIP),
    QELOCTL_FIELD("xfer_log", kSwitch, blXferLog),
    QELOCTL_FIELD("enable_fxp", kSwitch, blEnableFXP),
    QELOCTL_FIELD("user_chroot", kSwitch, blUserChroot),
};

#undef QELOCTL_FIELD

// The record is packed: its numbers are copied, never addressed.
int32_t get_int(const QELOFTPConf &conf, const RecordField &field) {
    int32_t value;
    std::memcpy(&value, reinterpret_cast<const char *>(&conf) + field.offset, sizeof value);
    return value;
}

void set_int(QELOFTPConf &conf, const RecordField &field, int32_t value) {
    std::memcpy(reinterpret_cast<char *>(&conf) + field.offset, &value, sizeof value);
}

std::string_view get_text(const QELOFTPConf &conf, const RecordField &field) {
    const char *bytes = reinterpret_cast<const char *>(&conf) + field.offset;
    return std::string_view(bytes, strnlen(bytes, field.size));
}

void set_text(QELOFTPConf &conf, const RecordField &field, std::string_view text) {
    char *bytes = reinterpret_cast<char *>(&conf) + field.offset;
    std::memset(bytes, 0, field.size);
    text.copy(bytes, field.size - 1);
}

const RecordField *find_field(std::string_view name) {
    for (const RecordField &field : kRecordFields)
        if (field.name == name)
            return &field;
    return nullptr;
}

struct Service {
    int bit;
    const char *name;
};
constexpr std::array<Service, 2> kServices{{{1, "ftpd"}, {2, "ftpd-ssl"}}};

std::vector<std::string> enabled_services(int32_t mask) {
    std::vector<std::string> names;
    for (const Service &service : kServices)
        if ((mask & service.bit) != 0)
            names.emplace_back(service.name);
    return names;
}

void add_service_mask(const Cli &cli, Record &record, std::string_view name, int32_t mask) {
    std::vector<std::string> names = enabled_services(mask);
    if (cli.json) {
        record.object(std::string(name), Record().number("value", mask).list("services", names));
        return;
    }
    std::string shown;
    for (const std::string &service : names)
        shown += (shown.empty() ? "" : " ") + service;
    record.text(std::string(name), shown.empty() ? "none" : shown);
}

Record record_of(const Cli &cli, const QELOFTPConf &conf) {
    Record record;
    for (const RecordField &field : kRecordFields) {
        const std::string name(field.name);
        switch (field.kind) {
        case Kind::kText:
            record.text(name, get_text(conf, field));
            break;
        case Kind::kSwitch:
            record.boolean(name, get_int(conf, field) != 0);
            break;
        case Kind::kNumber:
            record.number(name, get_int(conf, field));
            break;
        case Kind::kServiceMask:
            add_service_mask(cli, record, name, get_int(conf, field));
            break;
        }
    }
    return record;
}

int show(Cli &cli, Args args) {
    if (!args.empty())
        return cli.usage_error("ftp show takes no arguments");
    QELOFTPConf conf{};
    if (QELOFTPConfGet(&conf) != 0)
        return cli.library_failure("QELOFTPConfGet");
    cli.print(record_of(cli, conf));
    return kOk;
}

// Puts `value` into the field, or says why it does not fit the field.
std::optional<std::string> assign(QELOFTPConf &conf, const RecordField &field, std::string_view value) {
    switch (field.kind) {
    case Kind::kText:
        if (value.size() > field.size - 1)
            return "is at most " + std::to_string(field.size - 1) + " characters long";
        set_text(conf, field, value);
        return std::nullopt;
    case Kind::kSwitch:
        if (std::optional<bool> on = parse_switch(value)) {
            set_int(conf, field, *on ? 1 : 0);
            return std::nullopt;
        }
        return "takes yes/no, on/off, 1/0 or true/false";
    case Kind::kNumber:
        if (std::optional<int32_t> number = parse_int32(value)) {
            set_int(conf, field, *number);
            return std::nullopt;
        }
        return "takes a decimal number in the signed 32-bit range";
    case Kind::kServiceMask:
        break;
    }
    return "cannot be set here (it follows the services' enable flags)";
}

struct Change {
    const RecordField *field;
    std::string_view value;
};

// Every NAME=VALUE checked before anything is read or stored.
std::optional<std::vector<Change>> parse_changes(Cli &cli, Args args, int &status) {
    std::vector<Change> changes;
    for (std::string_view word : args) {
        auto assignment = parse_assignment(word);
        if (!assignment) {
            status = cli.usage_error("ftp set takes NAME=VALUE, not '" + std::string(word) + "'");
            return std::nullopt;
        }
        const RecordField *field = find_field(assignment->first);
        if (field == nullptr) {
            status = cli.usage_error("unknown FTP setting '" + std::string(assignment->first) + "'");
            return std::nullopt;
        }
        QELOFTPConf scratch{};
        if (std::optional<std::string> problem = assign(scratch, *field, assignment->second)) {
            status = cli.usage_error(std::string(field->name) + " " + *problem);
            return std::nullopt;
        }
        changes.push_back({field, assignment->second});
    }
    return changes;
}

// Reads the record, applies the changes and stores it, all under the
// settings lock, so that no other writer's store falls in between.
int store_changes(const Cli &cli, const std::vector<Change> &changes) {
    const SettingsLock lock;
    if (!lock.held())
        return cli.library_failure("taking the settings lock");
    QELOFTPConf conf{};
    if (QELOFTPConfGet(&conf) != 0)
        return cli.library_failure("QELOFTPConfGet");
    for (const Change &change : changes)
        assign(conf, *change.field, change.value);
    if (QELOFTPConfSet(&conf) != 0)
        return cli.library_failure("QELOFTPConfSet");
    return kOk;
}

int set(Cli &cli, Args args) {
    if (args.empty())
        return cli.usage_error("ftp set needs NAME=VALUE");
    int status = kOk;
    std::optional<std::vector<Change>> changes = parse_changes(cli, args, status);
    if (!changes)
        return status;
    if (int stored = store_changes(cli, *changes); stored != kOk)
        return stored;
    // Show what the file now holds (ports the writer turned to 0 included).
    return show(cli, {});
}

// ------------------------------------------------------------ single options

struct Option {
    std::string_view name;
    bool is_switch;
    int (*get)();
    int (*set)(int);
    const char *getter;
    const char *setter;
};

constexpr std::array<Option, 5> kOptions{{
    {"timeout", false, QELOFTPTimeOutGet, QELOFTPTimeOutSet, "QELOFTPTimeOutGet", "QELOFTPTimeOutSet"},
    {"fips", true, QELOFTPFIPSEnabledGet, QELOFTPFIPSEnabledSet, "QELOFTPFIPSEnabledGet", "QELOFTPFIPSEnabledSet"},
    {"ascii", true, QELOFTPASCIIEnabledGet, QELOFTPASCIIEnabledSet, "QELOFTPASCIIEnabledGet",
     "QELOFTPASCIIEnabledSet"},
    {"umask", true, QELOFTPUmaskEnabledGet, QELOFTPUmaskEnabledSet, "QELOFTPUmaskEnabledGet",
     "QELOFTPUmaskEnabledSet"},
    {"utf8", true, QELOFTPUseUTF8Get, QELOFTPUseUTF8Set, "QELOFTPUseUTF8Get", "QELOFTPUseUTF8Set"},
}};

const Option *find_option(std::string_view name) {
    for (const Option &option : kOptions)
        if (option.name == name)
            return &option;
    return nullptr;
}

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
    std::optional<int> value;
    if (option.is_switch) {
        if (std::optional<bool> on = parse_switch(word))
            value = *on ? 1 : 0;
    } else if (std::optional<int32_t> number = parse_int32(word)) {
        value = *number;
    }
    if (!value)
        return cli.usage_error(std::string(option.name) +
                               (option.is_switch ? " takes yes/no, on/off, 1/0 or true/false"
                                                 : " takes a decimal number"));
    if (option.set(*value) != 0)
        return cli.library_failure(option.setter);
    cli.print(option_record(option, *value));
    return kOk;
}

int option(Cli &cli, Args args) {
    if (args.empty())
        return cli.usage_error("ftp option needs get or set");
    const std::string_view action = args[0];
    const std::size_t wanted = action == "get" ? 2 : action == "set" ? 3 : 0;
    if (wanted == 0)
        return cli.usage_error("ftp option takes get or set, not '" + std::string(action) + "'");
    if (args.size() != wanted)
        return cli.usage_error(action == "get" ? "usage: ftp option get NAME" : "usage: ftp option set NAME VALUE");
    const Option *found = find_option(args[1]);
    if (found == nullptr)
        return cli.usage_error("unknown FTP option '" + std::string(args[1]) +
                               "' (timeout, fips, ascii, umask or utf8)");
    return action == "get" ? option_get(cli, *found) : option_set(cli, *found, args[2]);
}

// ------------------------------------------------------------ ports, shares

int pasv_range(Cli &cli, Args args) {
    if (!args.empty())
        return cli.usage_error("ftp pasv-range takes no arguments");
    QELOFTPPasvPortRange range{};
    if (QELOFTPDefaultPassivePortGet(&range) != 0)
        return cli.library_failure("QELOFTPDefaultPassivePortGet");
    cli.print(Record().number("low", range.iLow).number("high", range.iHigh));
    return kOk;
}

using ListOwner = std::unique_ptr<TORVSzList, void (*)(TORVSzList *)>;

int shares(Cli &cli, Args args) {
    uint32_t option = 0;
    if (args.size() == 2 && args[0] == "--option") {
        std::optional<uint32_t> parsed = parse_uint32(args[1]);
        if (!parsed)
            return cli.usage_error("--option takes an unsigned decimal number");
        option = *parsed;
    } else if (!args.empty()) {
        return cli.usage_error("ftp shares takes only --option N");
    }
    ListOwner list(TORVCSzListAlloc(512), TORVCSzListFree);
    if (!list)
        return cli.library_failure("TORVCSzListAlloc");
    TORVSzList *handle = list.release();
    int result = QELOFTPShareEnum(&handle, option);
    list.reset(handle);
    if (result != 0)
        return cli.library_failure("QELOFTPShareEnum");
    std::vector<std::string> names;
    for (int i = 0; i < list->nItem; ++i)
        names.emplace_back(list->pszItem[i]);
    cli.print(Record().list("shares", names));
    return kOk;
}

// ------------------------------------------------------------ dispatch

struct Verb {
    std::string_view name;
    const char *help;
    int (*run)(Cli &, Args);
};

constexpr std::array<Verb, 5> kVerbs{{
    {"show", kShowHelp, show},
    {"set", kSetHelp, set},
    {"option", kOptionHelp, option},
    {"pasv-range", kPasvHelp, pasv_range},
    {"shares", kSharesHelp, shares},
}};

const Verb *find_verb(std::string_view name) {
    for (const Verb &verb : kVerbs)
        if (verb.name == name)
            return &verb;
    return nullptr;
}

}  // namespace

int ftp_group(Cli &cli, Args args) {
    std::optional<std::vector<std::string_view>> words = group_words(cli, args);
    if (!words) {
        // --help after a verb describes that verb.
        for (std::string_view word : args)
            if (!word.starts_with('-'))
                if (const Verb *verb = find_verb(word))
                    return cli.help(verb->help);
        return cli.help(kGroupHelp);
    }
    if (words->empty())
        return cli.usage_error("ftp needs a verb (show, set, option, pasv-range or shares)");
    const Verb *verb = find_verb(words->front());
    if (verb == nullptr)
        return cli.usage_error("unknown ftp verb '" + std::string(words->front()) + "'");
    return verb->run(cli, Args(*words).subspan(1));
}

}  // namespace qeloctl
