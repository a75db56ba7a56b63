// The text form of a command's result: "name: value" lines, for a terminal.
//
//   port: 21                    text and numbers as they are
//   xfer_log: yes               switches yes/no
//   anonymous_root:             empty text
//   shares:                     a list, one item a line ("(none)" when empty)
//     - Public
//   limits:                     an object, its members indented
//     up: 0
//   rules:                      a list of objects
//     - kind: user
//       id: 501
//
// A value is kept on its line: a backslash, a line break and every other
// control character are escaped (\\, \n, \r, \t, \xHH).
#pragma once

#include <string>
#include <string_view>

#include "outcome.h"

namespace qeloctl {

// The lines of the members of `object`, each with `indent` blanks in front.
std::string text_form(const Json &object, int indent = 0);

// One entry of a list of objects as it stands under the list's name
// ("  - name: value\n    other: value\n").
std::string text_form_entry(const Json &object);

// A scalar as the text form shows it (text escaped, switches yes/no).
std::string text_value(const Json &value);

// Appends the member line "INDENTname: TEXT\n" (or "INDENTname:\n" for an
// empty text) as text_form() writes it, without a JSON value made for it.
void append_text_member(std::string &out, std::string_view indent, std::string_view name, std::string_view text);

}  // namespace qeloctl
