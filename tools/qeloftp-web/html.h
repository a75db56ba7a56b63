// Building the console's HTML.  Markup is written only by the program; every
// value that comes from outside (stored settings, names, paths, what a form
// posted) goes in through text() or an attribute and is escaped, so that it
// is shown as text and never read as markup.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "outcome.h"

namespace qeloweb {

// `text` with &, <, >, " and ' written as character references.
std::string escape(std::string_view text);

struct Attribute {
    std::string_view name;   // the program's own
    std::string_view value;  // escaped
};

class Html {
public:
    // Markup the program wrote itself; never data.
    Html &raw(std::string_view markup);
    Html &text(std::string_view text);
    Html &open(std::string_view tag, std::initializer_list<Attribute> attributes = {});
    Html &close(std::string_view tag);
    // <tag attributes>text</tag>
    Html &element(std::string_view tag, std::string_view text, std::initializer_list<Attribute> attributes = {});
    // An element without content (<input ...>).
    Html &empty(std::string_view tag, std::initializer_list<Attribute> attributes);
    // <select> of `choices`, `chosen` selected.
    Html &select(std::string_view id, std::string_view name, std::initializer_list<std::string_view> choices,
                 std::string_view chosen);

    const std::string &str() const { return out_; }

private:
    void start_tag(std::string_view tag, std::initializer_list<Attribute> attributes);
    std::string out_;
};

// A JSON value as one line of text in a table cell: text as it is, numbers
// in decimal, switches yes/no, lists of plain values joined with ", ".
std::string cell_text(const qeloctl::Json &value);

// Any JSON result as markup: an object as a table of its members, a list of
// objects as a table with a column per member, other lists and plain values
// as text (null as "none").
void json_view(Html &html, const qeloctl::Json &value);

}  // namespace qeloweb
