// The settings records that commands show and change field by field (the
// FTP and the TFTP record), described by tables of fields: a field's name,
// its kind, where it lies in the record, and which values it takes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_support.h"
#include "commands.h"
#include "qeloftp.h"
#include "values.h"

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
    FieldWords words = {};
};

// A row of a field table, its words last: QELOCTL_FIELD(QELOFTPConf,
// "xfer_log", kSwitch, blXferLog, "Logging", "Transfer log", "", "...").
#define QELOCTL_FIELD(Conf, name, kind, member, ...)                                                       \
    RecordField<Conf> {                                                                                    \
        name, FieldKind::kind, offsetof(Conf, member), sizeof(Conf::member), nullptr, {}, { __VA_ARGS__ } \
    }

// A row whose values are narrowed further: QELOCTL_CHECKED_FIELD(QELOFTPConf,
// "port", kText, szPort, is_port, "a port number from 1 to 65535", words...).
#define QELOCTL_CHECKED_FIELD(Conf, name, kind, member, valid, allowed, ...)                                 \
    RecordField<Conf> {                                                                                    \
        name, FieldKind::kind, offsetof(Conf, member), sizeof(Conf::member), valid, allowed, { __VA_ARGS__ } \
    }

// The words of every field of a table, named.
template <class Conf, std::size_t N>
constexpr std::array<NamedFieldWords, N> named_words(const std::array<RecordField<Conf>, N> &fields) {
    std::array<NamedFieldWords, N> words{};
    for (std::size_t i = 0; i < N; ++i)
        words[i] = {fields[i].name, fields[i].words};
    return words;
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

// The field's value as JSON: text, a switch or a number; a service mask is
// the caller's to show.
template <class Conf>
Json field_json(const Conf &conf, const RecordField<Conf> &field) {
    switch (field.kind) {
    case FieldKind::kText:
        return std::string(get_text(conf, field));
    case FieldKind::kSwitch:
        return get_int(conf, field) != 0;
    case FieldKind::kNumber:
        return get_int(conf, field);
    case FieldKind::kServiceMask:
        break;
    }
    return nullptr;
}

// The stored value of a text or number field, as a set command is given it.
template <class Conf>
std::string stored_value(const Conf &conf, const RecordField<Conf> &field) {
    if (field.kind == FieldKind::kText)
        return std::string(get_text(conf, field));
    return std::to_string(get_int(conf, field));
}

// Calls `refused(field, value)` for each field, in table order, whose
// stored value is not among the values it takes: what its set command
// would refuse to store.
template <class Conf, class Refused>
void for_each_refused_value(const Conf &conf, std::span<const RecordField<Conf>> fields, Refused refused) {
    for (const RecordField<Conf> &field : fields) {
        if (field.valid == nullptr)
            continue;
        const std::string value = stored_value(conf, field);
        if (!field.valid(value))
            refused(field, value);
    }
}

// Why a value does not fit its field.
enum class Rejection {
    kHoldsNul,    // a NUL byte anywhere (holds_nul)
    kTooLong,     // a text longer than the field holds
    kNotASwitch,  // not yes/no, on/off, 1/0 or true/false
    kNotANumber,  // not a decimal number in the signed 32-bit range
    kNotSettable, // the field cannot be set at all
    kNotAllowed,  // of the field's kind, but not among the values it takes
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
    if (holds_nul(value))
        return Rejection::kHoldsNul;
    const std::optional<Rejection> why = assign_kind(conf, field, value);
    if (!why && field.valid != nullptr && !field.valid(value))
        return Rejection::kNotAllowed;
    return why;
}

// What the field takes, in the words of a refusal of a value for `why`.
template <class Conf>
std::string allowed_values(const RecordField<Conf> &field, Rejection why) {
    switch (why) {
    case Rejection::kHoldsNul:
        return std::string(kHoldsNul);
    case Rejection::kTooLong:
        return "text of at most " + std::to_string(field.size - 1) + " bytes";
    case Rejection::kNotASwitch:
        return switch_words();
    case Rejection::kNotANumber:
        return "a decimal number in the signed 32-bit range";
    case Rejection::kNotAllowed:
        return std::string(field.allowed);
    case Rejection::kNotSettable:
        break;
    }
    return "nothing: it follows the services' enable flags";
}

// "NAME='VALUE': ALLOWED" for a value that does not fit its field.
template <class Conf>
std::string rejection(const RecordField<Conf> &field, Rejection why, std::string_view value) {
    return not_allowed(field.name, value, allowed_values(field, why));
}

template <class Conf>
struct Change {
    const RecordField<Conf> *field;
    std::string_view value;
};

// The value of the last change to the field named `name`, or nullopt.
template <class Conf>
std::optional<std::string_view> changed_value(const std::vector<Change<Conf>> &changes, std::string_view name) {
    std::optional<std::string_view> value;
    for (const Change<Conf> &change : changes)
        if (change.field->name == name)
            value = change.value;
    return value;
}

// Every assignment checked before anything is read or stored: the changes,
// or the message refusing the first that is not acceptable.  `record`
// names the record's settings in the message for an unknown name ("FTP").
template <class Conf>
std::optional<std::vector<Change<Conf>>> parse_changes(std::span<const RecordField<Conf>> fields,
                                                       std::string_view record,
                                                       std::span<const Assignment> assignments,
                                                       std::string &problem) {
    std::vector<Change<Conf>> changes;
    for (const Assignment &assignment : assignments) {
        const RecordField<Conf> *field = find_named(fields, assignment.name);
        if (field == nullptr) {
            problem = "unknown " + std::string(record) + " setting " + quoted_value(assignment.name);
            return std::nullopt;
        }
        Conf scratch{};
        if (const std::optional<Rejection> why = assign(scratch, *field, assignment.value)) {
            problem = rejection(*field, *why, assignment.value);
            return std::nullopt;
        }
        changes.push_back({field, assignment.value});
    }
    return changes;
}

// The refusal of each assignment taken on its own, in order: what
// parse_changes says of it, for every one that does not fit its field (a
// form marks each such field, not only the first).
template <class Conf>
std::vector<std::pair<std::string, std::string>> refused_fields(std::span<const RecordField<Conf>> fields,
                                                                std::string_view record,
                                                                std::span<const Assignment> assignments) {
    std::vector<std::pair<std::string, std::string>> refusals;
    for (const Assignment &assignment : assignments) {
        std::string problem;
        if (!parse_changes<Conf>(fields, record, std::span(&assignment, 1), problem))
            refusals.emplace_back(std::string(assignment.name), std::move(problem));
    }
    return refusals;
}

// Applies changes that parse_changes accepted.
template <class Conf>
void apply_changes(Conf &conf, const std::vector<Change<Conf>> &changes) {
    for (const Change<Conf> &change : changes)
        assign(conf, *change.field, change.value);
}

// The fields of the FTP settings record that `ftp show` shows and `ftp set`
// changes, with the values each takes.
std::span<const RecordField<QELOFTPConf>> ftp_record_fields();

}  // namespace qeloctl
