// A settings record (the FTP record, the TFTP settings) as a form: one input
// a field, switches as yes/no choices, and the message of a refused value
// beside the field it names.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "html.h"
#include "sessions.h"
#include "visit.h"

namespace qeloweb {

struct RecordForm {
    std::string_view action;          // where it posts
    std::string_view id;              // the form's id
    const qeloctl::Json &record;      // the stored values
    std::vector<std::string_view> read_only;  // fields shown, never posted
    const Fields *posted = nullptr;   // set after a refusal: the values as posted, each shown again
    std::string_view error;           // the refusal's message
    // After a refusal: each refused field's message; the error's own field
    // is marked with the error when it is not among them.
    const std::map<std::string, std::string> *field_errors = nullptr;
    // The fields' words, in the table's order: each field shown under its
    // group with its label, unit and help.
    std::span<const qeloctl::NamedFieldWords> words = {};
};

void record_form(Html &html, const Session &session, const RecordForm &form);

// The value of a record's field as the form shows and posts it.
std::string form_text(const qeloctl::Json &value);

// The fields of `form` that are fields of `record` and differ from its
// values, as assignments (viewing `form`'s text).
std::vector<qeloctl::Assignment> changed_fields(const Fields &form, const qeloctl::Json &record,
                                                const std::vector<std::string_view> &read_only);

// Every field of `form` except the CSRF token, as assignments: what an API
// call asks to change.
std::vector<qeloctl::Assignment> posted_assignments(const Fields &form);

// The field of `record` that a refusal's message ("port=abc: ...") names,
// or "" when it names none.
std::string_view field_named_in(std::string_view message, const qeloctl::Json &record);

}  // namespace qeloweb
