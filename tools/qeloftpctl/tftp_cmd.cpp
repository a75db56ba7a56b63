// qeloftpctl tftp: show and change the TFTP settings, control the service.
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "cli.h"
#include "group_words.h"
#include "qeloftp.h"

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

enum class Kind { Switch, Number, Text };

template <auto Member>
std::span<char> text_of(QELOTFTPConf &conf) {
    return std::span<char>(conf.*Member);
}

struct Field {
    std::string_view name;
    Kind kind;
    int32_t QELOTFTPConf::*number;          // Switch and Number
    std::span<char> (*text)(QELOTFTPConf &);  // Text
};

constexpr std::array<Field, 10> kFields{{
    {"enabled", Kind::Switch, &QELOTFTPConf::blEnabled, nullptr},
    {"pxe_enable", Kind::Switch, &QELOTFTPConf::blPXEEnable, nullptr},
    {"write", Kind::Switch, &QELOTFTPConf::blWritePermission, nullptr},
    {"allow_all_clients", Kind::Switch, &QELOTFTPConf::blAllowAllClients, nullptr},
    {"root", Kind::Text, nullptr, text_of<&QELOTFTPConf::szTFTPRoot>},
    {"boot_loader", Kind::Text, nullptr, text_of<&QELOTFTPConf::szPXEBootLoader>},
    {"range_start", Kind::Text, nullptr, text_of<&QELOTFTPConf::szClientRangeStart>},
    {"range_end", Kind::Text, nullptr, text_of<&QELOTFTPConf::szClientRangeEnd>},
    {"xfer_log", Kind::Switch, &QELOTFTPConf::blXferLog, nullptr},
    {"timeout", Kind::Number, &QELOTFTPConf::iTimeout, nullptr},
}};

const Field *find_field(std::string_view name) {
    for (const Field &field : kFields) {
        if (field.name == name)
            return &field;
    }
    return nullptr;
}

// The text of a character field up to its NUL, never past its end.
std::string_view field_view(std::span<const char> field) {
    std::size_t length = 0;
    while (length < field.size() && field[length] != '\0')
        ++length;
    return std::string_view(field.data(), length);
}

Record settings_record(QELOTFTPConf &conf) {
    Record record;
    for (const Field &field : kFields) {
        switch (field.kind) {
        case Kind::Switch:
            record.boolean(std::string(field.name), conf.*field.number != 0);
            break;
        case Kind::Number:
            record.number(std::string(field.name), conf.*field.number);
            break;
        case Kind::Text:
            record.text(std::string(field.name), field_view(field.text(conf)));
            break;
        }
    }
    return record;
}

// Applies NAME=VALUE to `conf`; an error message when the name or the
// value is not acceptable.
std::optional<std::string> apply(QELOTFTPConf &conf, std::string_view word) {
    auto assignment = parse_assignment(word);
    if (!assignment)
        return "expected NAME=VALUE, got '" + std::string(word) + "'";
    auto [name, value] = *assignment;
    const Field *field = find_field(name);
    if (field == nullptr)
        return "unknown TFTP setting '" + std::string(name) + "'";
    switch (field->kind) {
    case Kind::Switch: {
        auto on = parse_switch(value);
        if (!on)
            return std::string(name) + " takes yes or no, not '" + std::string(value) + "'";
        conf.*field->number = *on ? 1 : 0;
        return std::nullopt;
    }
    case Kind::Number: {
        auto number = parse_int32(value);
        if (!number)
            return std::string(name) + " takes a decimal number, not '" + std::string(value) + "'";
        conf.*field->number = *number;
        return std::nullopt;
    }
    case Kind::Text: {
        std::span<char> text = field->text(conf);
        if (value.size() >= text.size())
            return std::string(name) + " is longer than " + std::to_string(text.size() - 1) + " bytes";
        std::memset(text.data(), 0, text.size());
        value.copy(text.data(), value.size());
        return std::nullopt;
    }
    }
    return std::nullopt;
}

int show(Cli &cli) {
    QELOTFTPConf conf;
    if (QELOTFTPConfGet(&conf) < 0)
        return cli.library_failure("QELOTFTPConfGet");
    cli.print(settings_record(conf));
    return kOk;
}

int set(Cli &cli, Args words) {
    if (words.empty())
        return cli.usage_error("tftp set needs at least one NAME=VALUE");
    // Every word is checked before anything is read or stored.
    QELOTFTPConf scratch{};
    for (std::string_view word : words) {
        if (auto problem = apply(scratch, word))
            return cli.usage_error(*problem);
    }
    // The read, the changes and the store under the settings lock, so that
    // no other writer's store falls in between.
    const SettingsLock lock;
    if (!lock.held())
        return cli.library_failure("taking the settings lock");
    QELOTFTPConf conf;
    if (QELOTFTPConfGet(&conf) < 0)
        return cli.library_failure("QELOTFTPConfGet");
    for (std::string_view word : words)
        apply(conf, word);  // each word was checked above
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

int status(Cli &cli) {
    int running = QELOTFTPIsAlive();
    cli.print(Record().text("service", "tftp").boolean("running", running > 0));
    return kOk;
}

}  // namespace

int tftp_group(Cli &cli, Args args) {
    auto parsed = group_words(cli, args);
    if (!parsed)
        return cli.help(kHelp);
    const std::vector<std::string_view> &words = *parsed;
    if (words.empty())
        return cli.usage_error("tftp needs a verb");
    std::string_view verb = words.front();
    Args rest = Args(words).subspan(1);
    if (verb == "set")
        return set(cli, rest);
    if (!rest.empty())
        return cli.usage_error("tftp " + std::string(verb) + " takes no arguments");
    if (verb == "show")
        return show(cli);
    if (verb == "start")
        return control(cli, QELOTFTP_START, "started");
    if (verb == "stop")
        return control(cli, QELOTFTP_STOP, "stopped");
    if (verb == "restart")
        return control(cli, QELOTFTP_RESTART, "restarted");
    if (verb == "status")
        return status(cli);
    return cli.usage_error("unknown tftp verb '" + std::string(verb) + "'");
}

}  // namespace qeloctl
