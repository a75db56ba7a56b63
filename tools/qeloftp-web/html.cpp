/*
 * Builds markup by appending to the one string an Html object holds; the builder methods return
 * the object, so calls chain in document order. Text and attribute values pass through escape(),
 * while raw() and tag names go in untouched. Nothing checks nesting, so callers must pair each
 * open() with its close(). json_view() picks a layout by the value's shape, and the two table
 * writers call it again for each cell, so nested values become nested tables until cell_text()
 * flattens what is left.
 */
#include "html.h"

#include <algorithm>
#include <vector>

#include "text_form.h"

namespace qeloweb {

// Works in a single pass over the input, so an ampersand it writes is never escaped again. Text
// that already holds references is escaped once more: "&lt;" becomes "&amp;lt;", which a browser
// shows as the original four characters. Other bytes pass unchanged, which keeps UTF-8 sequences
// whole.
std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

Html &Html::raw(std::string_view markup) {
    out_ += markup;
    return *this;
}

Html &Html::text(std::string_view text) {
    out_ += escape(text);
    return *this;
}

// Values sit between double quotes, which escape() also replaces, so a value cannot end its
// attribute early. Tag and attribute names are not escaped and must come from the program.
void Html::start_tag(std::string_view tag, std::initializer_list<Attribute> attributes) {
    out_ += '<';
    out_ += tag;
    for (const Attribute &attribute : attributes) {
        out_ += ' ';
        out_ += attribute.name;
        out_ += "=\"";
        out_ += escape(attribute.value);
        out_ += '"';
    }
    out_ += '>';
}

Html &Html::open(std::string_view tag, std::initializer_list<Attribute> attributes) {
    start_tag(tag, attributes);
    return *this;
}

Html &Html::close(std::string_view tag) {
    out_ += "</";
    out_ += tag;
    out_ += '>';
    return *this;
}

Html &Html::element(std::string_view tag, std::string_view text, std::initializer_list<Attribute> attributes) {
    return open(tag, attributes).text(text).close(tag);
}

Html &Html::empty(std::string_view tag, std::initializer_list<Attribute> attributes) {
    start_tag(tag, attributes);
    return *this;
}

// When `chosen` equals none of the choices, no option is marked and a browser falls back to the
// first.
Html &Html::select(std::string_view id, std::string_view name, std::initializer_list<std::string_view> choices,
                   std::string_view chosen) {
    open("select", {{"id", id}, {"name", name}});
    for (std::string_view choice : choices) {
        if (choice == chosen)
            element("option", choice, {{"value", choice}, {"selected", "selected"}});
        else
            element("option", choice, {{"value", choice}});
    }
    return close("select");
}

// Recurses into arrays, so nested lists come out flat: [1,[2,3]] gives "1, 2, 3".
std::string cell_text(const qeloctl::Json &value) {
    if (value.is_string())
        return value.get<std::string>();
    if (!value.is_array())
        return qeloctl::text_value(value);
    std::string joined;
    for (const qeloctl::Json &item : value) {
        if (!joined.empty())
            joined += ", ";
        joined += cell_text(item);
    }
    return joined;
}

namespace {

// An empty array is turned down so that json_view() can write "(none)" instead of a table without
// columns. One member that is not an object sends the whole list to cell_text().
bool is_list_of_objects(const qeloctl::Json &value) {
    if (!value.is_array() || value.empty())
        return false;
    for (const qeloctl::Json &item : value)
        if (!item.is_object())
            return false;
    return true;
}

// The members that the objects of `list` have, in the order first seen.
std::vector<std::string> columns_of(const qeloctl::Json &list) {
    std::vector<std::string> columns;
    for (const qeloctl::Json &item : list)
        for (const auto &[name, member] : item.items())
            if (std::find(columns.begin(), columns.end(), name) == columns.end())
                columns.push_back(name);
    return columns;
}

void object_table(Html &html, const qeloctl::Json &object) {
    html.open("table", {{"class", "result"}}).open("tbody");
    for (const auto &[name, member] : object.items()) {
        html.open("tr").element("th", name, {{"scope", "row"}}).open("td");
        json_view(html, member);
        html.close("td").close("tr");
    }
    html.close("tbody").close("table");
}

void list_table(Html &html, const qeloctl::Json &list) {
    const std::vector<std::string> columns = columns_of(list);
    html.open("table", {{"class", "result"}}).open("thead").open("tr");
    for (const std::string &column : columns)
        html.element("th", column, {{"scope", "col"}});
    html.close("tr").close("thead").open("tbody");
    // Each row walks the same column list, and a missing member still gets its empty cell, or
    // later cells would shift under the wrong heading. The contains() test must come first,
    // because indexing a const object by an absent key is undefined.
    for (const qeloctl::Json &item : list) {
        html.open("tr");
        for (const std::string &column : columns) {
            html.open("td");
            if (item.contains(column))
                json_view(html, item[column]);
            html.close("td");
        }
        html.close("tr");
    }
    html.close("tbody").close("table");
}

}  // namespace

void json_view(Html &html, const qeloctl::Json &value) {
    if (value.is_object())
        object_table(html, value);
    else if (is_list_of_objects(value))
        list_table(html, value);
    else if (value.is_null())
        html.text("none");
    else if (value.is_array() && value.empty())
        html.text("(none)");
    else
        html.text(cell_text(value));
}

}  // namespace qeloweb
