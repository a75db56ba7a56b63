// The settings records that the tool shows and changes field by field (the
// FTP and the TFTP record), described by tables of fields: a field's name
// on the command line, its kind, and where it lies in the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"

namespace qeloctl {

enum class FieldKind {
    kText,         // NUL-terminated text in the record's own array
    kSwitch,       // 0 or 1
    kNumber,       // signed 32-bit number
    kServiceMask,  // the FTP services' enable flags: shown, never set
};

template <class Conf>
struct RecordField {
    std::string_view name;
    FieldKind kind;
    std::size_t offset;
    std::size_t size;
    // Null: every value of the field's kind is taken.  Otherwise the values
    // it takes are those for which `valid` holds; `allowed` says which.
    bool (*valid)(std::string_view value) = nullptr;
    std::string_view allowed = {};
};

// A row of a field table: QELOCTL_FIELD(QELOFTPConf, "port", kText, szPort).
#define QELOCTL_FIELD(Conf, name, kind, member) \
    RecordField<Conf> { name, FieldKind::kind, offsetof(Conf, member), sizeof(Conf::member) }

// A row whose values are narrowed further: QELOCTL_CHECKED_FIELD(QELOFTPConf,
// "port", kText, szPort, is_port, "a port number from 1 to 65535").
#define QELOCTL_CHECKED_FIELD(Conf, name, kind, member, valid, allowed) \
    RecordField<Conf> { name, FieldKind::kind, offsetof(Conf, member), sizeof(Conf::member), valid, allowed }

// "NAME=VALUE: ALLOWED", the message for a value outside what a field takes.
inline std::string not_allowed(std::string_view name, std::string_view value, std::string_view allowed) {
    return std::string(name) + "=" + std::string(value) + ": " + std::string(allowed);
}

// Checks that field tables share.
// Decimal digits only (no sign, no space), at most 9 of them, within [low, high].
inline bool is_decimal_within(std::string_view value, long low, long high) {
    if (value.empty() || value.size() > 9)
        return false;
    long number = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    return number >= low && number <= high;
}
inline bool is_port(std::string_view value) { return is_decimal_within(value, 1, 65535); }
inline bool is_not_negative(std::string_view value) { return !value.empty() && value[0] != '-'; }
inline bool is_absolute_path(std::string_view value) { return !value.empty() && value[0] == '/'; }
// a.b.c.d, each part a decimal number from 0 to 255 of at most 3 digits.
inline std::optional<uint32_t> ipv4_address(std::string_view value) {
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t end = part < 3 ? value.find('.') : value.size();
        if (end == std::string_view::npos || end == 0 || end > 3 || !is_decimal_within(value.substr(0, end), 0, 255))
            return std::nullopt;
        address = address << 8 | static_cast<uint32_t>(std::stoul(std::string(value.substr(0, end))));
        value.remove_prefix(part < 3 ? end + 1 : end);
    }
    return address;
}

// Fields are reached as bytes: the FTP record is packed, so its numbers
// are copied, never addressed.
template <class Conf>
int32_t get_int(const Conf &conf, const RecordField<Conf> &field) {
    int32_t value;
    std::memcpy(&value, reinterpret_cast<const char *>(&conf) + field.offset, sizeof value);
    return value;
}

template <class Conf>
void set_int(Conf &conf, const RecordField<Conf> &field, int32_t value) {
    std::memcpy(reinterpret_cast<char *>(&conf) + field.offset, &value, sizeof value);
}

// The text of a text field, never past the field's end.
template <class Conf>
std::string_view get_text(const Conf &conf, const RecordField<Conf> &field) {
    const char *bytes = reinterpret_cast<const char *>(&conf) + field.offset;
    return std::string_view(bytes, strnlen(bytes, field.size));
}

template <class Conf>
void set_text(Conf &conf, const RecordField<Conf> &field, std::string_view text) {
    char *bytes = reinterpret_cast<char *>(&conf) + field.offset;
    std::memset(bytes, 0, field.size);
    text.copy(bytes, field.size - 1);
}

// Adds the field's value to `record` under the field's name; a service
// mask is the caller's to show.
template <class Conf>
void add_field(Record &record, const Conf &conf, const RecordField<Conf> &field) {
    const std::string name(field.name);
    switch (field.kind) {
    case FieldKind::kText:
        record.text(name, get_text(conf, field));
        return;
    case FieldKind::kSwitch:
        record.boolean(name, get_int(conf, field) != 0);
        return;
    case FieldKind::kNumber:
        record.number(name, get_int(conf, field));
        return;
    case FieldKind::kServiceMask:
        return;
    }
}

// Why a value does not fit its field.
enum class Rejection {
    kTooLong,       // a text longer than the field holds
    kNotASwitch,    // not yes/no, on/off, 1/0 or true/false
    kNotANumber,    // not a decimal number in the signed 32-bit range
    kNotSettable,   // the field cannot be set at all
    kNotAllowed,    // of the field's kind, but not among the values it takes
};

// Puts `value` into the field as its kind takes it, or says why it does not fit.
template <class Conf>
std::optional<Rejection> assign_kind(Conf &conf, const RecordField<Conf> &field, std::string_view value) {
    switch (field.kind) {
    case FieldKind::kText:
        if (value.size() > field.size - 1)
            return Rejection::kTooLong;
        set_text(conf, field, value);
        return std::nullopt;
    case FieldKind::kSwitch:
        if (std::optional<bool> on = parse_switch(value)) {
            set_int(conf, field, *on ? 1 : 0);
            return std::nullopt;
        }
        return Rejection::kNotASwitch;
    case FieldKind::kNumber:
        if (std::optional<int32_t> number = parse_int32(value)) {
            set_int(conf, field, *number);
            return std::nullopt;
        }
        return Rejection::kNotANumber;
    case FieldKind::kServiceMask:
        break;
    }
    return Rejection::kNotSettable;
}

// Puts `value` into the field, or says why it does not fit.
template <class Conf>
std::optional<Rejection> assign(Conf &conf, const RecordField<Conf> &field, std::string_view value) {
    const std::optional<Rejection> why = assign_kind(conf, field, value);
    if (!why && field.valid != nullptr && !field.valid(value))
        return Rejection::kNotAllowed;
    return why;
}

template <class Conf>
struct Change {
    const RecordField<Conf> *field;
    std::string_view value;
};

// How a group words what is wrong with a NAME=VALUE of its `set` verb.
template <class Conf>
struct ChangeMessages {
    std::string (*not_an_assignment)(std::string_view word);
    std::string (*unknown_name)(std::string_view name);
    std::string (*rejected)(const RecordField<Conf> &field, Rejection why, std::string_view value);
};

// The value of a change to the field named `name`, or nullopt.
template <class Conf>
std::optional<std::string_view> changed_value(const std::vector<Change<Conf>> &changes, std::string_view name) {
    std::optional<std::string_view> value;
    for (const Change<Conf> &change : changes)
        if (change.field->name == name)
            value = change.value;
    return value;
}

// Every NAME=VALUE of `words` checked before anything is read or stored;
// nullopt after the usage error of the first that is not acceptable, whose
// status goes to `status`.
template <class Conf>
std::optional<std::vector<Change<Conf>>> parse_changes(const Cli &cli, std::span<const RecordField<Conf>> fields,
                                                       const ChangeMessages<Conf> &messages, Args words,
                                                       int &status) {
    std::vector<Change<Conf>> changes;
    for (std::string_view word : words) {
        const auto assignment = parse_assignment(word);
        if (!assignment) {
            status = cli.usage_error(messages.not_an_assignment(word));
            return std::nullopt;
        }
        const RecordField<Conf> *field = find_named(fields, assignment->first);
        if (field == nullptr) {
            status = cli.usage_error(messages.unknown_name(assignment->first));
            return std::nullopt;
        }
        Conf scratch{};
        if (const std::optional<Rejection> why = assign(scratch, *field, assignment->second)) {
            status = cli.usage_error(*why == Rejection::kNotAllowed
                                         ? not_allowed(field->name, assignment->second, field->allowed)
                                         : messages.rejected(*field, *why, assignment->second));
            return std::nullopt;
        }
        changes.push_back({field, assignment->second});
    }
    return changes;
}

// Applies changes that parse_changes accepted.
template <class Conf>
void apply_changes(Conf &conf, const std::vector<Change<Conf>> &changes) {
    for (const Change<Conf> &change : changes)
        assign(conf, *change.field, change.value);
}

}  // namespace qeloctl
