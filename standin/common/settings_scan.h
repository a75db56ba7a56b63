// The text formats of settings files and their readers: "KEY=VALUE" lines,
// found in a text held in memory or in a file read through a fixed buffer,
// and INI files, "[SECTION]" lines and the "KEY = VALUE" lines inside a
// section, read line by line by one walker under the rules of each format.
// Nothing here allocates, so a reader built on it gives the same answer
// however little memory is left; and no line is too long for it: a key's
// line is looked for with a search over the whole buffer, and an INI line is
// handed over in pieces whose parts are kept as file offsets.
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
#include <utility>

#include "file_buffer.h"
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
// taken for 0: `lines.piece(text, offset, goes_on)` receives the bytes of
// each line, without its line end, in one or more pieces with the file
// offset of each, and `lines.end_line()` follows each line (an empty one
// too) and returns false to end the scan there.  A piece's bytes last until
// the next block is read: `goes_on` tells that it is the last piece of its
// block and its line goes on in the next, which then hands at least one
// piece (an empty one, perhaps) of that line; so a line handed in one
// piece lies whole in the buffer until its end_line().  0, or the errno of
// a failed read.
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
            lines.piece("\r", offset - 1, false);
        held_return = false;
        while (!rest.empty()) {
            off_t at = offset + (rest.data() - block);
            std::size_t newline = rest.find('\n');
            std::string_view text = rest.substr(0, newline);
            if (newline == std::string_view::npos) {
                held_return = text.back() == '\r';
                if (held_return)
                    text.remove_suffix(1);
                if (!text.empty() || in_line)
                    lines.piece(text, at, true);
                in_line = true;
                break;
            }
            if (!text.empty() && text.back() == '\r')
                text.remove_suffix(1);
            if (!text.empty() || in_line)
                lines.piece(text, at, false);
            in_line = false;
            if (!lines.end_line())
                return 0;
            rest.remove_prefix(newline + 1);
        }
        offset += count;
    }
    if (held_return)
        lines.piece("\r", offset - 1, false);
    if (in_line)
        lines.end_line();
    return 0;
}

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

// ------------------------------------------------------------ INI sections

// The rules an INI format reads its lines by.  Whatever the rules, a
// "KEY = VALUE" line's key and value are the texts before and after its
// first "=", without the blanks around them, and a blank line means
// nothing.
struct IniRules {
    bool trim_lines;                 // blanks around a line are dropped before it is classified
    std::string_view comment_marks;  // a line starting with one of these is a comment
    bool unclosed_heads;             // a line starting with "[" but not ending in "]" heads a section that has no name
    bool trim_names;                 // a section's name is the text between the brackets without the blanks around it
};

// The platform's two INI formats.
//                                         trim_lines  comment_marks  unclosed_heads  trim_names
// Settings files read by section: "[NAME]" matched exactly, and any line
// starting with "[" ends the section before it.
inline constexpr IniRules kSectionValueRules{false,      "#",           true,           false};
// shares.conf: "[ NAME ]" and "# ..." or "; ..." anywhere between blanks; a
// "[" line without its "]" is an ordinary line.
inline constexpr IniRules kShareFileRules{   true,       "#;",          false,          true};

// One line as its format's rules read it.  Each part lies in the line as a
// FoundValue: its bytes are there while the line is handed over, when the
// line came in one piece.
struct IniLine {
    enum class Kind { other, comment, head, entry };

    Kind kind = Kind::other;
    std::optional<FoundValue> name;  // of a head: the section it opens, none for a head without one
    FoundValue key;                  // of an entry
    FoundValue value;                // of an entry
};

// The parts of a line gathered from its pieces: where its blanks end and
// begin again, its first "=", and the blanks around the key and the value,
// kept as file offsets so that a line of any length costs nothing.
class IniLineParts {
public:
    // Takes the next piece; `goes_on` as scan_lines() tells it.  A first
    // piece whose bytes last is looked into only when that is needed.
    void add(std::string_view piece, off_t offset, bool goes_on) noexcept;
    // The line as `rules` read it; an entry counts only when `entries` (it
    // is `other` else), so that a line no one asks about is not looked into.
    IniLine classify(const IniRules &rules, bool entries) noexcept;
    // Ready for the next line.
    void restart() noexcept {
        pieces_ = 0;
        deferred_ = false;
        started_ = false;
    }

private:
    static constexpr off_t kNone = -1;

    // Takes the parts of one piece into the line's.
    void gather(std::string_view piece, off_t offset) noexcept;
    // Whether the line, in one piece, is decided by its first and last bytes
    // alone; `*line` is set when it is.
    bool by_its_ends(const IniRules &rules, bool entries, IniLine *line) const noexcept;

    FoundValue part(off_t begin, off_t end) const noexcept;
    // The name between a closed head's brackets, without the blanks inside.
    FoundValue trimmed_name() const noexcept;

    int pieces_ = 0;
    std::string_view first_piece_;  // not gathered yet
    bool deferred_ = false;         // first_piece_ holds the line's one piece so far
    bool started_ = false;         // a byte of the line has been seen; the offsets below are the line's
    const char *bytes_ = nullptr;  // the first byte's piece
    off_t begin_ = 0;
    off_t end_ = 0;  // after the line's last byte
    char first_ = 0;
    char last_ = 0;
    off_t solid_ = kNone;             // the first byte that is not a blank
    char solid_first_ = 0;
    off_t second_solid_ = kNone;      // the next byte after it that is not a blank
    off_t solid_end_ = kNone;         // after the last byte that is not a blank
    char solid_last_ = 0;
    off_t before_last_end_ = kNone;   // after the byte before that one that is not a blank
    off_t equals_ = kNone;            // the first "="
    off_t key_end_ = kNone;           // after the last byte before it that is not a blank
    off_t value_ = kNone;             // the first byte after it that is not a blank
};

// Reads INI lines by `rules` for scan_lines() or scan_text(): each line,
// classified, goes to `handler.line(line)`, which returns false to end the
// scan; `handler.wants_entries()` tells whether entries matter at the
// moment.  The walker allocates nothing; it throws only what the handler
// throws.
template <class Handler>
class IniWalker {
public:
    IniWalker(const IniRules &rules, Handler &handler) noexcept : rules_(rules), handler_(handler) {}

    void piece(std::string_view text, off_t offset, bool goes_on) noexcept { parts_.add(text, offset, goes_on); }
    bool end_line() noexcept(noexcept(std::declval<Handler &>().line(std::declval<const IniLine &>()))) {
        IniLine line = parts_.classify(rules_, handler_.wants_entries());
        parts_.restart();
        return handler_.line(line);
    }

private:
    const IniRules &rules_;
    Handler &handler_;
    IniLineParts parts_;
};

// Runs `lines` over a text held in memory as scan_lines() does over a file:
// each line in one piece (none for an empty line), its offset in the text.
template <class Lines>
void scan_text(std::string_view text, Lines &lines) {
    LineCursor cursor(text);
    while (cursor.next()) {
        if (!cursor.line().empty())
            lines.piece(cursor.line(), static_cast<off_t>(cursor.begin()), false);
        if (!lines.end_line())
            return;
    }
}

}  // namespace qelo
