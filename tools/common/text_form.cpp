/*
 * Turns JSON results into terminal lines by recursion: text_form() hands each member to
 * member_lines(), which goes back to text_form() for an object, to list_lines() for a list and to
 * text_value() for a scalar. Names and strings pass through escaped_text(), so a line break inside
 * them cannot start a new line. append_text_member() writes the same member line straight into the
 * caller's string and has to be kept in step with member_lines().
 */
#include "text_form.h"

#include <algorithm>
#include <array>

namespace qeloctl {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
// What an empty list shows.
constexpr std::string_view kNone = "(none)";

struct ShortEscape {
    char byte;
    std::string_view escape;
};
// An escape added here for a byte from 0x20 up also needs its own test in needs_no_escape(), as
// the backslash has, or append_escaped() would let that byte through raw.
constexpr std::array<ShortEscape, 4> kShortEscapes{{{'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}}};

std::string escaped_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would
        // pass the < 0x20 test below; as unsigned values they are 0x80 and up and stay as they
        // are.
        const auto byte = static_cast<unsigned char>(c);
        const auto escape = std::find_if(kShortEscapes.begin(), kShortEscapes.end(),
                                         [c](const ShortEscape &entry) { return entry.byte == c; });
        if (escape != kShortEscapes.end()) {
            out += escape->escape;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// Whether escaped_text() would give `text` back unchanged.
bool needs_no_escape(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte != 0x7F && c != '\\';
    });
}

// `lines` (each ending in "\n") with `indent` more blanks in front of each.
std::string indented(std::string_view lines, int indent) {
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    std::string out;
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        end = end == std::string_view::npos ? lines.size() : end + 1;
        out += pad;
        out += lines.substr(start, end - start);
        start = end;
    }
    return out;
}

// A list inside a list is not an object, so text_value() puts it on one line as JSON.
std::string list_lines(const Json &list) {
    std::string lines;
    for (const Json &item : list)
        lines += item.is_object() ? text_form_entry(item) : "  - " + text_value(item) + "\n";
    return lines;
}

std::string member_lines(const std::string &name, const Json &value, int indent) {
    const std::string head = std::string(static_cast<std::size_t>(indent), ' ') + escaped_text(name) + ":";
    if (value.is_object())
        return head + "\n" + text_form(value, indent + 2);
    // list_lines() already sets its lines two blanks in, so only the member's own indent is added
    // to them.
    if (value.is_array())
        return value.empty() ? head + " " + std::string(kNone) + "\n" : head + "\n" + indented(list_lines(value), indent);
    const std::string shown = text_value(value);
    return shown.empty() ? head + "\n" : head + " " + shown + "\n";
}

}  // namespace

std::string text_value(const Json &value) {
    if (value.is_string())
        return escaped_text(value.get_ref<const std::string &>());
    if (value.is_boolean())
        return value.get<bool>() ? "yes" : "no";
    if (value.is_null())
        return "";
    return value.dump();
}

std::string text_form(const Json &object, int indent) {
    std::string out;
    for (const auto &[name, value] : object.items())
        out += member_lines(name, value, indent);
    return out;
}

namespace {

void append_escaped(std::string &out, std::string_view text) {
    if (needs_no_escape(text))
        out.append(text);
    else
        out.append(escaped_text(text));
}

}  // namespace

void append_text_member(std::string &out, std::string_view indent, std::string_view name, std::string_view text) {
    out.append(indent);
    append_escaped(out, name);
    out.push_back(':');
    if (!text.empty()) {
        out.push_back(' ');
        append_escaped(out, text);
    }
    out.push_back('\n');
}

std::string text_form_entry(const Json &object) {
    std::string body = text_form(object, 2);
    if (body.empty())
        return "  -\n";
    // The two blanks before the first member make room for the list mark: "  kind: user" becomes
    // "- kind: user" and lines up with "  id: 501" below it. An object without members has no such
    // blanks, hence the return above.
    body.replace(0, 2, "- ");
    return indented(body, 2);
}

}  // namespace qeloctl
