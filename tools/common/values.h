// Reading and checking the values that commands take: switches, numbers,
// NAME=VALUE words, ports, addresses and paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qeloctl {

// Switch words: yes/no, on/off, 1/0, true/false, in any letter case.
std::optional<bool> parse_switch(std::string_view word);
// A decimal number in the signed 32-bit range ("+" allowed).
std::optional<int32_t> parse_int32(std::string_view word);
// A decimal number in the unsigned 32-bit range ("+" allowed).
std::optional<uint32_t> parse_uint32(std::string_view word);
// NAME=VALUE, NAME not empty.
std::optional<std::pair<std::string_view, std::string_view>> parse_assignment(std::string_view word);

// Decimal digits only (no sign, no space), at most 9 of them, within
// [low, high].
bool is_decimal_within(std::string_view value, long low, long high);
// A port: 1 to 65535, digits only.
bool is_port(std::string_view value);
// `text` as a port when is_port takes it.
std::optional<int> port_number(std::string_view text);
// A passive port: 0 (both 0 leave the range to the default) or 1025 to
// 65535, digits only.
bool is_passive_port(std::string_view value);
// Passive ports that make a range: both 0 (the default range) or neither,
// low not above high.
bool is_passive_range(int32_t low, int32_t high);
// Not starting with a minus sign (a count or a rate).
bool is_not_negative(std::string_view value);
// Starting with "/".
bool is_absolute_path(std::string_view value);
// a.b.c.d, each part a decimal number from 0 to 255 of at most 3 digits,
// as one number (a the highest byte).
std::optional<uint32_t> ipv4_address(std::string_view value);

// What a switch takes, for messages: "yes/no, on/off, 1/0 or true/false".
std::string switch_words();

// How much of a value a message shows: longer values are cut.
constexpr std::size_t kShownValueBytes = 40;

// A value as a message shows it: in single quotes, escaped as the text form
// escapes text (\\, \n, \r, \t, \xHH for a backslash and the control
// bytes), so that it stays on its line and cannot drive a terminal.  Of a
// value longer than kShownValueBytes only that many bytes are shown (fewer
// where the cut would fall inside a UTF-8 character), with "..." after the
// closing quote.
std::string quoted_value(std::string_view value);

// "NAME='VALUE': ALLOWED", the message for a value outside what a field
// takes, the value shown as quoted_value shows it.
std::string not_allowed(std::string_view name, std::string_view value, std::string_view allowed);

// Whether `value` holds a NUL byte.  Handed on as C text it would end
// there, and the shortened value would be another one, so no command takes
// such a value (the console hands form values on as they came).
bool holds_nul(std::string_view value);

// What the refusal of a value holding a NUL byte says after "NAME='VALUE': ".
constexpr std::string_view kHoldsNul = "holds a NUL byte (values are text without NUL bytes)";

struct NamedValue {
    std::string_view name;
    std::string_view value;
};

// The message refusing the first of `values` that holds a NUL byte, or
// nullopt when none does.
std::optional<std::string> nul_refusal(std::initializer_list<NamedValue> values);

}  // namespace qeloctl
