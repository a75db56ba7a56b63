/*
 * Turns a settings record into an HTML form and a posted form back into assignments. record_form()
 * lays the fields out by group and lets field_row() draw each one, with field_error() choosing the
 * refusal to show beside it. On the way back, changed_fields() compares the post with the stored
 * record through form_text(), the same function that filled the inputs, so both directions must
 * agree on how a value is written.
 */
#include "record_form.h"

#include <algorithm>

#include "page.h"

namespace qeloweb {
namespace {

bool contains(const std::vector<std::string_view> &names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The refusal of the field `name` after a refused store; "" when it was
// not refused.
std::string_view field_error(const RecordForm &form, const std::string &name, std::string_view refused_field) {
    // A field's own entry in the map wins over the form's general error, which serves the field it
    // names when the map has no entry for it.
    if (form.field_errors != nullptr)
        if (const auto it = form.field_errors->find(name); it != form.field_errors->end())
            return it->second;
    return name == refused_field ? form.error : std::string_view();
}

void field_row(Html &html, const RecordForm &form, const qeloctl::NamedFieldWords &named, const qeloctl::Json &value,
               std::string_view refused_field) {
    const std::string name(named.name);
    const qeloctl::FieldWords &words = named.words;
    const std::string id = std::string(form.id) + "-" + name;
    const std::string_view error = field_error(form, name, refused_field);
    const bool refused = !error.empty();
    // After a refusal every value typed is shown again, not only the refused.
    const bool posted = form.posted != nullptr && form.posted->contains(name);
    // The stored value is used when the post lacks the field, as happens for read-only fields:
    // they are drawn as output elements, which browsers do not submit.
    const std::string shown = posted ? std::string(field(*form.posted, name)) : form_text(value);
    const std::string help_id = id + "-help";
    html.open("tr", refused ? std::initializer_list<Attribute>{{"class", "refused"}}
                            : std::initializer_list<Attribute>{})
        .open("th")
        .element("label", words.label, {{"for", id}})
        .element("span", name, {{"class", "key"}})
        .close("th")
        .open("td");
    if (contains(form.read_only, name))
        html.element("output", cell_text(value.is_object() && value.contains("services") ? value["services"] : value),
                     {{"id", id}, {"aria-describedby", help_id}});
    else if (value.is_boolean())
        html.select(id, name, {"yes", "no"}, shown);
    else if (refused)
        html.empty("input", {{"id", id}, {"name", name}, {"value", shown}, {"aria-describedby", help_id},
                             {"aria-invalid", "true"}});
    else
        html.empty("input", {{"id", id}, {"name", name}, {"value", shown}, {"aria-describedby", help_id}});
    if (!words.unit.empty())
        html.element("span", words.unit, {{"class", "unit"}});
    html.element("span", words.help, {{"class", "help"}, {"id", help_id}});
    html.close("td").open("td", {{"class", "message"}});
    if (refused)
        html.element("span", error, {{"class", "error"}, {"role", "alert"}});
    html.close("td").close("tr");
}

}  // namespace

std::string form_text(const qeloctl::Json &value) {
    if (value.is_boolean())
        return value.get<bool>() ? "yes" : "no";
    return cell_text(value);
}

void record_form(Html &html, const Session &session, const RecordForm &form) {
    // The message is matched to its field once, before any row is drawn: a message that names no
    // field goes above the groups, since no row would show it.
    const std::string_view refused_field = field_named_in(form.error, form.record);
    html.open("form", {{"method", "post"}, {"action", form.action}, {"id", form.id}}).raw(csrf_field(session));
    if (!form.error.empty() && refused_field.empty())
        html.element("p", form.error, {{"class", "error"}, {"role", "alert"}});
    // The groups in the order the table first names them, each field under
    // its own.
    std::vector<std::string_view> groups;
    for (const qeloctl::NamedFieldWords &named : form.words)
        if (std::find(groups.begin(), groups.end(), named.words.group) == groups.end())
            groups.push_back(named.words.group);
    for (std::string_view group : groups) {
        html.open("fieldset", {{"class", "group"}}).element("legend", group);
        html.open("table", {{"class", "record"}}).open("tbody");
        // The whole table is walked again for each group, which keeps the table's order inside a
        // group even when its fields are scattered. The contains() test must come before the
        // lookup, because operator[] on a const record needs an existing key.
        for (const qeloctl::NamedFieldWords &named : form.words)
            if (named.words.group == group && form.record.contains(std::string(named.name)))
                field_row(html, form, named, form.record[std::string(named.name)], refused_field);
        html.close("tbody").close("table").close("fieldset");
    }
    html.element("button", "Store", {{"type", "submit"}}).close("form");
}

std::vector<qeloctl::Assignment> changed_fields(const Fields &form, const qeloctl::Json &record,
                                                const std::vector<std::string_view> &read_only) {
    std::vector<qeloctl::Assignment> changes;
    // Values are compared as the form writes them: a stored true equals a posted "yes" and is
    // skipped, while "no" becomes an assignment. The csrf field drops out here unless the record
    // has a key of that name.
    for (const auto &[name, value] : form) {
        if (contains(read_only, name) || !record.contains(name) || form_text(record[name]) == value)
            continue;
        // The assignments view the strings of `form`, so the form must outlive the returned list.
        changes.push_back({name, value});
    }
    return changes;
}

std::vector<qeloctl::Assignment> posted_assignments(const Fields &form) {
    std::vector<qeloctl::Assignment> changes;
    for (const auto &[name, value] : form)
        if (name != "csrf")
            changes.push_back({name, value});
    return changes;
}

// The character after the name must be '=' or ':', so "port_max=9: ..." is not taken for the key
// "port": the character at index 4 is '_'. The result views a key of `record`, which must outlive
// it.
std::string_view field_named_in(std::string_view message, const qeloctl::Json &record) {
    for (const auto &[name, value] : record.items())
        if (message.starts_with(name) && message.size() > name.size() &&
            (message[name.size()] == '=' || message[name.size()] == ':'))
            return name;
    return {};
}

}  // namespace qeloweb
