// The text formats of settings files and their readers: "KEY=VALUE" lines,
// found in a text held in memory or in a file read through a fixed buffer,
// and INI sections, "[SECTION]" lines and the "KEY = VALUE" lines inside a
// section, matched line by line.  Nothing here allocates, so a reader built
// on it gives the same answer however little memory is left; and no line is
// too long for it: a key's line is looked for with a search over the whole
// buffer, and an INI line is handed over in pieces that every matcher and
// value sink takes piece by piece.
//
// A line ends at "\n"; a "\r" right before it belongs to the line end, and
// an unterminated last line counts too.
#pragma once

#include <array>
#include <optional>
#include <cerrno>
#include <cstddef>
#include <string_view>
#include <sys/types.h>

#include "qelocore.h"
#include "unique_fd.h"

namespace qelo {

namespace scan_detail {

inline constexpr std::size_t kBlockSize = 8192;

// Reads up to `size` bytes, again after an interruption: the count, 0 at the
// end of the file, or -1 with errno set.
ssize_t read_block(int fd, char *buffer, std::size_t size) noexcept;

}  // namespace scan_detail

// ------------------------------------------------------------ KEY=VALUE

// "KEY=VALUE" lines: the key is the text before the first "=", the value the
// rest of the line, untrimmed; the first line of a key counts.  Lines
// starting with "#" are comments and never match, and neither does a key
// holding "=" or "\n".

// Whether any line can be a line of `key`.
bool key_can_match(std::string_view key) noexcept;

// The offset of the first line of `key` in `text` whose key and "=" lie
// wholly inside the text, or npos.  A line starts after every "\n", and at
// 0 when `starts_line`.  `key` is one that can match.
std::size_t find_key_line(std::string_view text, std::string_view key, bool starts_line) noexcept;

// Where the value starting at `from` ends: at the next "\n", or at the "\r"
// right before it; npos when no "\n" follows.
std::size_t value_end(std::string_view text, std::size_t from) noexcept;

// Where a key's line lies in a text: its first byte, its value's first byte
// and the end of the value (the line end, or the end of the text).
struct KeyLineSpan {
    std::size_t line;
    std::size_t value;
    std::size_t end;
};

// The first line of `key` in `text`, a file's whole content.
std::optional<KeyLineSpan> find_key_value(std::string_view text, std::string_view key) noexcept;

// A value found in a file: the offset of its first byte and its length, and
// its bytes when they were whole in the reader's buffer (null: read them
// back from the file).
struct FoundValue {
    off_t offset = 0;
    std::size_t length = 0;
    const char *bytes = nullptr;
};

// The buffer a settings file is searched through.  Large enough that most
// files are read in a few calls, small enough for any thread's stack.
inline constexpr std::size_t kSearchBufferSize = 64 * 1024;
using SearchBuffer = std::array<char, kSearchBufferSize>;

// Runs `lines` over the file open on `fd` from its current offset, which is
// taken for 0: `lines.piece(text, offset)` receives the bytes of each line,
// without its line end, in one or more non-empty pieces with the file
// offset of each, and `lines.end_line()` follows each line (an empty one
// too) and returns false to end the scan there.  0, or the errno of a
// failed read.
template <class Lines>
int scan_lines(int fd, Lines &lines) noexcept {
    char block[scan_detail::kBlockSize];
    off_t offset = 0;          // of the block's first byte in the file
    bool in_line = false;      // pieces of a line not yet ended were handed over
    bool held_return = false;  // the last block ended in "\r": a line end when "\n" follows
    for (;;) {
        ssize_t count = scan_detail::read_block(fd, block, sizeof block);
        if (count < 0)
            return errno;
        if (count == 0)
            break;
        std::string_view rest(block, static_cast<std::size_t>(count));
        if (held_return && rest.front() != '\n')
            lines.piece("\r", offset - 1);
        held_return = false;
        while (!rest.empty()) {
            off_t at = offset + (rest.data() - block);
            std::size_t newline = rest.find('\n');
            std::string_view text = rest.substr(0, newline);
            if (newline == std::string_view::npos) {
                held_return = text.back() == '\r';
                if (held_return)
                    text.remove_suffix(1);
                if (!text.empty())
                    lines.piece(text, at);
                in_line = true;
                break;
            }
            if (!text.empty() && text.back() == '\r')
                text.remove_suffix(1);
            if (!text.empty())
                lines.piece(text, at);
            in_line = false;
            if (!lines.end_line())
                return 0;
            rest.remove_prefix(newline + 1);
        }
        offset += count;
    }
    if (held_return)
        lines.piece("\r", offset - 1);
    if (in_line)
        lines.end_line();
    return 0;
}

// Where a value lies in its file: the offset of its first byte and its
// length, optionally without the blanks around it, gathered from the pieces
// of its line.
class ValueExtent {
public:
    explicit ValueExtent(bool trim) noexcept : trim_(trim) {}

    void add(std::string_view bytes, off_t offset) noexcept;
    FoundValue value() const noexcept { return {begin_, static_cast<std::size_t>(end_ - begin_), nullptr}; }

private:
    bool trim_;
    bool started_ = false;  // the first byte kept has been seen
    off_t begin_ = 0;
    off_t end_ = 0;  // after the last byte kept
};

// A settings file at a fixed path (under the root), open for reading with
// open_for_reading(), which logs for `unit`.  A key's line is searched for
// with find(), INI lines are scanned with scan_lines(); a value found is
// copied out of the buffer it was found in, or read back from the file when
// it was not whole there, so that a value of any length is cut exactly and
// nothing but its bytes and the NUL is written to the caller's buffer.
class SettingsFile {
public:
    SettingsFile(const char *fixed, const char *unit) noexcept;
    SettingsFile(const SettingsFile &) = delete;
    SettingsFile &operator=(const SettingsFile &) = delete;

    // 0 when open, else the error code: TORV_ERR_OPEN (also for a path too
    // long to map) or TORV_ERR_READ.
    int code() const noexcept { return code_; }
    // The first line of `key`, read through `buffer`: 0 with `*found` set
    // when the key has a line (its bytes, if any, lie in `buffer`), or
    // TORV_ERR_READ.
    int find(std::string_view key, SearchBuffer &buffer, std::optional<FoundValue> *found) const noexcept;
    // 0, or TORV_ERR_READ.
    template <class Lines>
    int scan(Lines &lines) noexcept {
        return scan_lines(file_.get(), lines) == 0 ? 0 : TORV_ERR_READ;
    }
    // Copies `value` cut to `size - 1` bytes and NUL-terminated into
    // `buffer` of `size` (at least 1) bytes.  The bytes stored with the NUL,
    // or -1 when the value cannot be read back.
    int copy(const FoundValue &value, char *buffer, int size) const noexcept;
    // Whether `value` is `expected` byte for byte: 1 or 0, or -1 when the
    // value cannot be read back.
    int equals(const FoundValue &value, std::string_view expected) const noexcept;

private:
    UniqueFd file_;
    int code_ = 0;
};

// Whether a line starts with a text given in up to three parts ("KEY" and
// "=", or "[", "SECTION" and "]"), fed the line in pieces.
class PrefixMatch {
public:
    PrefixMatch(std::string_view first, std::string_view second, std::string_view third = {}) noexcept
        : parts_{first, second, third} {}

    void restart() noexcept;
    // Takes the next piece of the line.  The part of it after the prefix
    // once the whole prefix has matched (all of it for later pieces), else
    // empty.
    std::string_view feed(std::string_view piece) noexcept;
    bool matched() const noexcept { return !failed_ && part_ == parts_.size(); }

private:
    std::array<std::string_view, 3> parts_;
    std::size_t part_ = 0;     // the part being matched
    std::size_t matched_ = 0;  // bytes of that part matched
    bool failed_ = false;
};

// A line that opens the section: exactly "[SECTION]".
class SectionLine {
public:
    explicit SectionLine(std::string_view section) noexcept : prefix_("[", section, "]") {}

    void restart() noexcept {
        prefix_.restart();
        longer_ = false;
    }
    void feed(std::string_view piece) noexcept { longer_ = longer_ || !prefix_.feed(piece).empty(); }
    bool matched() const noexcept { return prefix_.matched() && !longer_; }

private:
    PrefixMatch prefix_;
    bool longer_ = false;
};

// "KEY = VALUE" lines inside a section: the key is the text before the first
// "=" without the blanks around it; a line whose first byte is "#" is a
// comment.  `key` is given trimmed.
class SectionKeyLine {
public:
    explicit SectionKeyLine(std::string_view key) noexcept : key_(key) {}

    void restart() noexcept {
        state_ = State::leading;
        matched_ = 0;
        first_ = true;
    }
    // The part of `piece` after the "=" once the key has matched (all of it
    // for later pieces), untrimmed, else empty.
    std::string_view feed(std::string_view piece) noexcept;
    bool matched() const noexcept { return state_ == State::value; }

private:
    enum class State { leading, key, trailing, value, failed };

    std::string_view key_;
    State state_ = State::leading;
    std::size_t matched_ = 0;  // bytes of the key matched
    bool first_ = true;        // no byte of the line seen yet
};

// The value of `key` in the first section named `section` that has it,
// handed to `sink`.  A section runs to the next line that starts with "[".
template <class Sink>
class SectionValueLines {
public:
    SectionValueLines(std::string_view section, std::string_view key, Sink &sink) noexcept
        : section_(section), key_(key), sink_(sink) {}

    void piece(std::string_view text, off_t offset) noexcept {
        if (kind_ == Kind::none)
            kind_ = text.front() == '[' ? Kind::section : Kind::entry;
        if (kind_ == Kind::section) {
            section_.feed(text);
        } else if (inside_) {
            std::string_view value = key_.feed(text);
            if (key_.matched())
                sink_.add(value, offset + static_cast<off_t>(text.size() - value.size()));
        }
    }
    bool end_line() noexcept {
        if (kind_ == Kind::section)
            inside_ = section_.matched();
        else
            found_ = inside_ && key_.matched();
        kind_ = Kind::none;
        section_.restart();
        key_.restart();
        return !found_;
    }
    bool found() const noexcept { return found_; }

private:
    enum class Kind { none, section, entry };

    SectionLine section_;
    SectionKeyLine key_;
    Sink &sink_;
    Kind kind_ = Kind::none;
    bool inside_ = false;
    bool found_ = false;
};

}  // namespace qelo
