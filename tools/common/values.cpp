/*
 * Parses and checks command values without throwing for bad input: parsers answer nullopt and
 * checks answer false, and the caller words the refusal, mostly through not_allowed(). The numeric
 * checks build on is_decimal_within(), which takes bare digits, while parse_int32() and
 * parse_uint32() go through parse_decimal() and also take a sign. Messages quote the value through
 * quoted_value(), which borrows its escapes from the text form.
 */
#include "values.h"

#include <array>
#include <charconv>
#include <strings.h>

#include "text_form.h"

namespace qeloctl {
namespace {

struct SwitchWord {
    std::string_view on;
    std::string_view off;
};
constexpr std::array<SwitchWord, 4> kSwitchWords{{{"yes", "no"}, {"on", "off"}, {"1", "0"}, {"true", "false"}}};

bool equal_ignoring_case(std::string_view word, std::string_view candidate) {
    return word.size() == candidate.size() && strncasecmp(word.data(), candidate.data(), word.size()) == 0;
}

// The whole word as a decimal number of type T: an optional sign ("+" too,
// "-" only for signed types), digits, nothing else; out of range is refused.
template <class T>
std::optional<T> parse_decimal(std::string_view word) {
    // std::from_chars takes no "+", so it is removed first. Without the second test "+-5" would
    // then be read as -5; "++5" fails in from_chars itself.
    if (word.starts_with('+')) {
        word.remove_prefix(1);
        if (word.starts_with('-'))
            return std::nullopt;
    }
    T value{};
    const char *end = word.data() + word.size();
    auto [stop, error] = std::from_chars(word.data(), end, value, 10);
    // `stop` short of `end` means that something follows the digits, as in "12x". An empty word
    // and a number too large for T both come back as an error.
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// Whether `byte` continues a UTF-8 character rather than starting one.
bool continues_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// `at`, or the start of the UTF-8 character of `text` that `at` falls
// inside (at most three bytes back: a character is at most four long).
std::size_t character_start(std::string_view text, std::size_t at) {
    // Reads text[at], so `at` must lie inside `text`; quoted_value() calls this only for a value
    // longer than the cut. With a two-byte character at bytes 39 and 40, a cut at 40 moves back to
    // 39 and drops the whole character.
    for (int back = 0; back < 3 && at > 0 && continues_character(text[at]); ++back)
        --at;
    return at;
}

}  // namespace

std::string switch_words() {
    std::string words;
    for (std::size_t i = 0; i < kSwitchWords.size(); ++i) {
        words += i == 0 ? "" : i + 1 == kSwitchWords.size() ? " or " : ", ";
        words += std::string(kSwitchWords[i].on) + "/" + std::string(kSwitchWords[i].off);
    }
    return words;
}

std::string quoted_value(std::string_view value) {
    const bool cut = value.size() > kShownValueBytes;
    // The cut comes before the escaping, so the limit counts bytes of the value itself and no
    // escape is split; the text shown can be longer than 40 bytes.
    const std::string_view shown = cut ? value.substr(0, character_start(value, kShownValueBytes)) : value;
    return "'" + text_value(Json(std::string(shown))) + (cut ? "'..." : "'");
}

bool holds_nul(std::string_view value) { return value.find('\0') != std::string_view::npos; }

std::optional<std::string> nul_refusal(std::initializer_list<NamedValue> values) {
    for (const NamedValue &named : values)
        if (holds_nul(named.value))
            return not_allowed(named.name, named.value, kHoldsNul);
    return std::nullopt;
}

std::optional<bool> parse_switch(std::string_view word) {
    for (const auto &pair : kSwitchWords) {
        if (equal_ignoring_case(word, pair.on))
            return true;
        if (equal_ignoring_case(word, pair.off))
            return false;
    }
    return std::nullopt;
}

std::optional<int32_t> parse_int32(std::string_view word) { return parse_decimal<int32_t>(word); }

std::optional<uint32_t> parse_uint32(std::string_view word) { return parse_decimal<uint32_t>(word); }

std::optional<std::pair<std::string_view, std::string_view>> parse_assignment(std::string_view word) {
    // Only the first "=" splits, so "root=/a=b" gives the value "/a=b", and "root=" gives an empty
    // one. Both views point into `word`.
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return std::nullopt;
    return std::pair{word.substr(0, equals), word.substr(equals + 1)};
}

bool is_decimal_within(std::string_view value, long low, long high) {
    // Nine digits at most keep the sum below within even a 32-bit long. Leading zeros count
    // towards the nine.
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

bool is_port(std::string_view value) { return is_decimal_within(value, 1, 65535); }

std::optional<int> port_number(std::string_view text) {
    int port = 0;
    if (!is_port(text) || std::from_chars(text.data(), text.data() + text.size(), port).ec != std::errc())
        return std::nullopt;
    return port;
}

// Zero passes only as the single digit "0"; "00" is refused.
bool is_passive_port(std::string_view value) { return value == "0" || is_decimal_within(value, 1025, 65535); }

bool is_passive_range(int32_t low, int32_t high) {
    // One zero alone is no range: 0 and 0 pass, 0 and 2000 do not.
    if (low == 0 || high == 0)
        return low == high;
    return low <= high;
}

bool is_not_negative(std::string_view value) { return !value.empty() && value[0] != '-'; }

bool is_absolute_path(std::string_view value) { return !value.empty() && value[0] == '/'; }

std::optional<uint32_t> ipv4_address(std::string_view value) {
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t end = part < 3 ? value.find('.') : value.size();
        // The last part takes all that is left, so a fifth part or a trailing dot ends up in it
        // and fails the length or digit test.
        if (end == std::string_view::npos || end == 0 || end > 3 || !is_decimal_within(value.substr(0, end), 0, 255))
            return std::nullopt;
        address = address << 8 | *parse_uint32(value.substr(0, end));
        value.remove_prefix(part < 3 ? end + 1 : end);
    }
    return address;
}

std::string not_allowed(std::string_view name, std::string_view value, std::string_view allowed) {
    return std::string(name) + "=" + quoted_value(value) + ": " + std::string(allowed);
}

}  // namespace qeloctl
