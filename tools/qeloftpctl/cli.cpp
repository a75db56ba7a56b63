// qeloftpctl: output records, diagnostics and the argument parsers that
// every command group shares.
#include "cli.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <sys/types.h>
#include <string>
#include <strings.h>

#include "qelocore.h"

namespace qeloctl {
namespace {

constexpr char kProgram[] = "qeloftpctl";

// ------------------------------------------------------------ JSON text

constexpr char kHex[] = "0123456789ABCDEF";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence that starts `text`, or 0
// when none does: a stray continuation byte, a lead byte that cannot begin
// a sequence (0xC0, 0xC1, 0xF5 and up), a sequence cut short, an overlong
// form, a surrogate or a code point beyond U+10FFFF.
std::size_t utf8_sequence_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char second_low = 0x80;  // the range the second byte must lie in
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            second_low = 0xA0;  // below: overlong
        else if (lead == 0xED)
            second_high = 0x9F;  // above: surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            second_low = 0x90;  // below: overlong
        else if (lead == 0xF4)
            second_high = 0x8F;  // above: beyond U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < second_low || byte(1) > second_high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!is_continuation(byte(i)))
            return 0;
    return length;
}

void append_escaped_byte(std::string &out, std::string_view prefix, unsigned char byte) {
    out += prefix;
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// A JSON string literal of `text`, always valid JSON.  Quote and backslash
// get their short escapes, every other byte below 0x20 the \u00XX form;
// well-formed UTF-8 passes through unchanged, so names stay readable.  Each
// byte of a sequence that is not well-formed UTF-8 becomes \u00XX with the
// byte's value: JSON text cannot hold raw bytes, and this keeps every byte
// visible (a reader sees it as the code point U+00XX).
std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.front());
        const std::size_t length = utf8_sequence_length(text);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += text.front();
        } else if (byte < 0x20 || length == 0) {
            append_escaped_byte(out, "\\u00", byte);
        } else {
            out += text.substr(0, length);
        }
        text.remove_prefix(length == 0 ? 1 : length);
    }
    out += '"';
    return out;
}

template <class Items, class ToJson>
std::string json_array(const Items &items, ToJson &&to_json) {
    std::string out = "[";
    for (const auto &item : items) {
        if (out.size() > 1)
            out += ',';
        out += to_json(item);
    }
    out += ']';
    return out;
}

// ------------------------------------------------------------ plain text

// A value as plain output shows it, on one line: a backslash, a line break
// and every other control character are escaped (\\, \n, \r, \t, \xHH), so
// that a value can neither end its line early nor fake a line of its own.
std::string plain_value(std::string_view text) {
    struct ShortEscape {
        char byte;
        std::string_view escape;
    };
    static constexpr std::array<ShortEscape, 4> kShort{{{'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}}};
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const auto escape =
            std::find_if(kShort.begin(), kShort.end(), [c](const ShortEscape &entry) { return entry.byte == c; });
        if (escape != kShort.end())
            out += escape->escape;
        else if (byte < 0x20 || byte == 0x7F)
            append_escaped_byte(out, "\\x", byte);
        else
            out += c;
    }
    return out;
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

// One entry of a plain listing of records, YAML-like, as it stands under
// the listing's name:
//   - name: value
//     other: value
std::string plain_entry(const Record &record) {
    std::string body = record.plain(2);
    if (body.empty())
        return "  -\n";
    body.replace(0, 2, "- ");
    return indented(body, 2);
}

// What an empty list or list of records shows in plain text.
constexpr char kNone[] = "(none)";

}  // namespace

// ------------------------------------------------------------ Record

Record &Record::add(std::string name, std::string json, std::string plain, bool nested) {
    fields_.push_back(Field{std::move(name), std::move(json), std::move(plain), nested});
    return *this;
}

Record &Record::text(std::string name, std::string_view value) {
    return add(std::move(name), json_string(value), plain_value(value));
}

Record &Record::number(std::string name, long long value) {
    std::string digits = std::to_string(value);
    return add(std::move(name), digits, digits);
}

Record &Record::boolean(std::string name, bool value) {
    return add(std::move(name), value ? "true" : "false", value ? "yes" : "no");
}

Record &Record::list(std::string name, const std::vector<std::string> &values) {
    std::string json = json_array(values, [](const std::string &item) { return json_string(item); });
    if (values.empty())
        return add(std::move(name), std::move(json), kNone);
    std::string lines;
    for (const auto &item : values)
        lines += "  - " + plain_value(item) + "\n";
    return add(std::move(name), std::move(json), std::move(lines), true);
}

Record &Record::object(std::string name, Record value) {
    return add(std::move(name), value.json(), value.plain(2), true);
}

Record &Record::records(std::string name, const std::vector<Record> &values) {
    std::string json = json_array(values, [](const Record &item) { return item.json(); });
    if (values.empty())
        return add(std::move(name), std::move(json), kNone);
    std::string lines;
    for (const auto &item : values)
        lines += plain_entry(item);
    return add(std::move(name), std::move(json), std::move(lines), true);
}

std::string Record::json() const {
    std::string out = "{";
    for (const auto &field : fields_) {
        if (out.size() > 1)
            out += ',';
        out += json_string(field.name);
        out += ':';
        out += field.json;
    }
    out += '}';
    return out;
}

std::string Record::plain(int indent) const {
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    std::string out;
    for (const auto &field : fields_) {
        out += pad + field.name + ":";
        if (field.nested) {
            out += "\n";
            out += indented(field.plain, indent);
        } else {
            out += field.plain.empty() ? "\n" : " " + field.plain + "\n";
        }
    }
    return out;
}

// ------------------------------------------------------------ Cli

namespace {

void write_out(std::FILE *stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

void Cli::print(const Record &record) const {
    if (json)
        write_out(stdout, record.json() + "\n");
    else
        write_out(stdout, record.plain());
}

void Cli::say(std::string_view line, bool always) const {
    if (json && !always)
        return;
    write_out(stdout, std::string(line) + "\n");
}

int Cli::library_failure(std::string_view what) const {
    const int code = TORVCErrGet();
    if (code == 0) {
        // Some refusals (a timeout out of range) are only logged.
        std::fprintf(stderr, "%s: %.*s failed (no platform error recorded; see the log line above)\n", kProgram,
                     static_cast<int>(what.size()), what.data());
        return kFailed;
    }
    const std::string_view name = error_name(code);
    std::fprintf(stderr, "%s: %.*s failed: platform error 0x%04X %.*s at %s:%d\n", kProgram,
                 static_cast<int>(what.size()), what.data(), static_cast<unsigned>(code),
                 static_cast<int>(name.size()), name.data(), TORVCErrorGetFile(), TORVCErrorGetLine());
    return kFailed;
}

int Cli::usage_error(std::string_view message) const {
    std::string help_command = std::string(kProgram);
    if (!group.empty())
        help_command += " " + std::string(group);
    std::fprintf(stderr, "%s: %.*s\nTry '%s --help' for more information.\n", kProgram,
                 static_cast<int>(message.size()), message.data(), help_command.c_str());
    return kUsage;
}

int Cli::help(std::string_view text) const {
    write_out(stdout, text);
    if (!text.empty() && text.back() != '\n')
        write_out(stdout, "\n");
    return kOk;
}

// The streamed listing is the last field: in JSON the head's object is
// left open for it, in plain text its lines follow the head's.
void Cli::begin_streamed(const Record &head, std::string_view name, std::size_t count) const {
    if (json) {
        std::string open = head.json();
        open.pop_back();  // the closing brace
        if (open.size() > 1)
            open += ',';
        write_out(stdout, open + json_string(name) + ":[");
        return;
    }
    write_out(stdout, head.plain() + std::string(name) + (count == 0 ? std::string(": ") + kNone + "\n" : ":\n"));
}

void Cli::print_streamed_item(const Record &item, std::size_t index) const {
    if (json)
        write_out(stdout, (index > 0 ? "," : "") + item.json());
    else
        write_out(stdout, plain_entry(item));
}

void Cli::end_streamed() const {
    if (json)
        write_out(stdout, "]}\n");
}

// ------------------------------------------------------------ parsers

bool is_help(std::string_view word) { return word == "--help" || word == "-h"; }

// Letter case is not significant: "Yes" and "OFF" are what a person types.
std::optional<bool> parse_switch(std::string_view word) {
    struct SwitchWord {
        std::string_view on;
        std::string_view off;
    };
    static constexpr std::array<SwitchWord, 4> kWords{{{"yes", "no"}, {"on", "off"}, {"1", "0"}, {"true", "false"}}};
    auto equal = [word](std::string_view candidate) {
        return word.size() == candidate.size() && strncasecmp(word.data(), candidate.data(), word.size()) == 0;
    };
    for (const auto &pair : kWords) {
        if (equal(pair.on))
            return true;
        if (equal(pair.off))
            return false;
    }
    return std::nullopt;
}

namespace {

// The whole word as a decimal number of type T: an optional sign ("+" too,
// "-" only for signed types), digits, nothing else; out of range is refused.
template <class T>
std::optional<T> parse_decimal(std::string_view word) {
    if (word.starts_with('+')) {
        word.remove_prefix(1);
        if (word.starts_with('-'))
            return std::nullopt;
    }
    T value{};
    const char *end = word.data() + word.size();
    auto [stop, error] = std::from_chars(word.data(), end, value, 10);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<int32_t> parse_int32(std::string_view word) { return parse_decimal<int32_t>(word); }

std::optional<uint32_t> parse_uint32(std::string_view word) { return parse_decimal<uint32_t>(word); }

std::optional<std::pair<std::string_view, std::string_view>> parse_assignment(std::string_view word) {
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return std::nullopt;
    return std::pair{word.substr(0, equals), word.substr(equals + 1)};
}

namespace {

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// The buffer that getline grows, released on every way out.
struct LineBuffer {
    char *data = nullptr;
    std::size_t capacity = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer &) = delete;
    LineBuffer &operator=(const LineBuffer &) = delete;
    ~LineBuffer() { std::free(data); }
};

// Appends the lines of `path` without their line ends ("\n", "\r\n"),
// blank lines skipped.  Says what is wrong when the file cannot be opened
// or read, or when a line holds a NUL byte: the item would end there when
// handed on as C text, and a shortened item names something else.
std::optional<std::string> append_file_lines(const std::string &path, std::vector<std::string> &items) {
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "r"), std::fclose);
    if (!file)
        return "cannot read the list file " + path;
    LineBuffer buffer;
    ssize_t length;
    long line_number = 0;
    errno = 0;
    while ((length = getline(&buffer.data, &buffer.capacity, file.get())) >= 0) {
        ++line_number;
        std::string_view line(buffer.data, static_cast<std::size_t>(length));
        if (line.find('\0') != std::string_view::npos)
            return "list file " + path + ", line " + std::to_string(line_number) + ": holds a NUL byte";
        if (line.ends_with('\n'))
            line.remove_suffix(1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!is_blank(line))
            items.emplace_back(line);
    }
    if (errno == ENOMEM)
        throw std::bad_alloc();
    if (std::ferror(file.get()) != 0)
        return "cannot read the list file " + path;
    return std::nullopt;
}

// Empty items of a comma-separated word ("a,,b", a trailing ",") name
// nothing and are left out.
void append_comma_items(std::string_view word, std::vector<std::string> &items) {
    while (true) {
        const std::size_t comma = word.find(',');
        std::string_view item = word.substr(0, comma);
        if (!item.empty())
            items.emplace_back(item);
        if (comma == std::string_view::npos)
            return;
        word.remove_prefix(comma + 1);
    }
}

}  // namespace

std::optional<std::vector<std::string>> expand_list(Args words, bool split_commas, std::string &problem) {
    std::vector<std::string> items;
    for (std::string_view word : words) {
        if (word.starts_with('@')) {
            if (std::optional<std::string> trouble = append_file_lines(std::string(word.substr(1)), items)) {
                problem = std::move(*trouble);
                return std::nullopt;
            }
        } else if (split_commas) {
            append_comma_items(word, items);
        } else {
            items.emplace_back(word);
        }
    }
    return items;
}

// ------------------------------------------------------------ dispatch

namespace {

// The words without the options that may stand among them: "--json" sets
// cli.json wherever it stands; nullopt when --help or -h was given, so the
// caller prints a help instead.
std::optional<std::vector<std::string_view>> words_without_options(Cli &cli, Args args) {
    std::vector<std::string_view> words;
    for (std::string_view word : args) {
        if (is_help(word))
            return std::nullopt;
        if (word == "--json")
            cli.json = true;
        else
            words.push_back(word);
    }
    return words;
}

int verb_help(const Cli &cli, const Group &group, const Verb &verb) {
    return cli.help(verb.help.empty() ? group.help : verb.help);
}

// --help anywhere after the group name describes the first verb named
// among the words, or else the group.
int help_for_words(const Cli &cli, const Group &group, Args args) {
    for (std::string_view word : args)
        if (!word.starts_with('-'))
            if (const Verb *verb = find_named(group.verbs, word))
                return verb_help(cli, group, *verb);
    return cli.help(group.help);
}

int no_arguments_error(const Cli &cli, const Group &group, std::string_view verb) {
    if (!group.no_arguments.empty())
        return cli.usage_error(group.no_arguments);
    return cli.usage_error(std::string(cli.group) + " " + std::string(verb) + " takes no arguments");
}

int unknown_verb_error(const Cli &cli, std::string_view verb) {
    return cli.usage_error("unknown " + std::string(cli.group) + " verb '" + std::string(verb) + "'");
}

// Runs `verb` (null when `name` is no verb of the group) with the words
// after it.
int run_verb(Cli &cli, const Group &group, std::string_view name, const Verb *verb, Args rest) {
    const bool takes_arguments = verb != nullptr ? verb->takes_arguments : !group.unknown_verbs_take_no_arguments;
    if (!takes_arguments && !rest.empty())
        return no_arguments_error(cli, group, name);
    if (verb == nullptr)
        return unknown_verb_error(cli, name);
    return verb->run(cli, rest);
}

// The verb comes first; --json and --help may follow it.
int run_options_after_verb(Cli &cli, const Group &group, Args args) {
    if (args.empty())
        return cli.usage_error(group.missing_verb);
    if (is_help(args[0]))
        return cli.help(group.help);
    const Verb *verb = find_named(group.verbs, args[0]);
    if (verb == nullptr)
        return unknown_verb_error(cli, args[0]);
    const auto rest = words_without_options(cli, args.subspan(1));
    if (!rest)
        return verb_help(cli, group, *verb);
    return run_verb(cli, group, args[0], verb, *rest);
}

}  // namespace

int run_group(Cli &cli, const Group &group, Args args) {
    if (group.options_after_verb)
        return run_options_after_verb(cli, group, args);
    const auto words = words_without_options(cli, args);
    if (!words)
        return help_for_words(cli, group, args);
    if (words->empty())
        return cli.usage_error(group.missing_verb);
    const std::string_view name = words->front();
    return run_verb(cli, group, name, find_named(group.verbs, name), Args(*words).subspan(1));
}

// ------------------------------------------------------------ settings lock

namespace {

constexpr int kSettingsLockTake = 0x806;
constexpr int kSettingsLockWaitSeconds = 5;
constexpr int kSettingsLockRelease = 0x800;

}  // namespace

SettingsLock::SettingsLock() : held_(TORVCFileLock(kSettingsLockTake, kSettingsLockWaitSeconds) == 0) {}

SettingsLock::~SettingsLock() {
    if (held_)
        TORVCFileUnlock(kSettingsLockRelease);
}

// ------------------------------------------------------------ error names

std::string_view error_name(int code) {
    struct ErrorName {
        int code;
        std::string_view name;
    };
    static constexpr std::array<ErrorName, 14> kNames{{
        {TORV_ERR_NO_MEMORY, "TORV_ERR_NO_MEMORY"},
        {TORV_ERR_READ, "TORV_ERR_READ"},
        {TORV_ERR_OPEN, "TORV_ERR_OPEN"},
        {TORV_ERR_WRITE, "TORV_ERR_WRITE"},
        {TORV_ERR_INVALID_ARG, "TORV_ERR_INVALID_ARG"},
        {TORV_ERR_NO_SUCH_USER, "TORV_ERR_NO_SUCH_USER"},
        {TORV_ERR_NO_SUCH_GROUP, "TORV_ERR_NO_SUCH_GROUP"},
        {TORV_ERR_NO_SUCH_SHARE, "TORV_ERR_NO_SUCH_SHARE"},
        {TORV_ERR_NO_SUCH_SERVICE, "TORV_ERR_NO_SUCH_SERVICE"},
        {TORV_ERR_LOCK_TIMEOUT, "TORV_ERR_LOCK_TIMEOUT"},
        {TORV_ERR_EXEC, "TORV_ERR_EXEC"},
        {TORV_ERR_STAT, "TORV_ERR_STAT"},
        {TORV_ERR_RENAME, "TORV_ERR_RENAME"},
        {TORV_ERR_OPERATION, "TORV_ERR_OPERATION"},
    }};
    for (const auto &entry : kNames) {
        if (entry.code == code)
            return entry.name;
    }
    return "unknown";
}

}  // namespace qeloctl
