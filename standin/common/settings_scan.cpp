#include "settings_scan.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "file_buffer.h"
#include "root_path.h"

namespace qelo {

namespace scan_detail {

ssize_t read_block(int fd, char *buffer, std::size_t size) noexcept {
    for (;;) {
        ssize_t count = read(fd, buffer, size);
        if (count >= 0 || errno != EINTR)
            return count;
    }
}

}  // namespace scan_detail

namespace {

// ---- the search for a key's line

// Sixteen bytes compared at once (the compiler's vector extension: SSE2 on
// x86-64, NEON on ARM).  A key's line is found by three bytes, the "\n"
// before it, the key's first byte and the "=" after the key, tested for
// sixteen places at a time; only where all three are there are the key's
// own bytes compared.
using Lanes = unsigned char __attribute__((vector_size(16)));
constexpr std::size_t kLanes = sizeof(Lanes);

Lanes load_lanes(const char *at) noexcept {
    Lanes lanes;
    std::memcpy(&lanes, at, sizeof lanes);
    return lanes;
}

// Whether any lane of a comparison's result is set: one instruction where
// the machine has one.
template <class Mask>
bool any_lane(const Mask &mask) noexcept {
#if defined(__SSE2__)
    return __builtin_ia32_pmovmskb128(reinterpret_cast<__attribute__((vector_size(16))) char>(mask)) != 0;
#else
    std::uint64_t halves[2];
    static_assert(sizeof halves == sizeof mask);
    std::memcpy(halves, &mask, sizeof halves);
    return (halves[0] | halves[1]) != 0;
#endif
}

// Whether a line of `key` starts at `line`, its "\n" before it and its "="
// at line + key.size() already seen.
bool key_at(const char *line, std::string_view key) noexcept {
    return std::memcmp(line, key.data(), key.size()) == 0;
}

// The first "\n" at `newline` or later, with "=" key.size() + 1 bytes after
// it and the key between; the offset after the "\n", or npos.  Every such
// pair lies inside `text`.
std::size_t find_after_newline(std::string_view text, std::string_view key) noexcept {
    const std::size_t span = key.size() + 2;  // "\n", the key, "="
    if (text.size() < span)
        return std::string_view::npos;
    const char *bytes = text.data();
    const std::size_t last = text.size() - span;  // the last place a "\n" can start a match
    const std::size_t equals_at = key.size() + 1;
    const auto first = static_cast<unsigned char>(key.empty() ? '=' : key.front());
    std::size_t at = 0;
    for (; at + kLanes <= last + 1; at += kLanes) {
        auto hits = (load_lanes(bytes + at) == '\n') & (load_lanes(bytes + at + 1) == first) &
                    (load_lanes(bytes + at + equals_at) == '=');
        if (!any_lane(hits))
            continue;
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            if (hits[lane] != 0 && key_at(bytes + at + lane + 1, key))
                return at + lane + 1;
        }
    }
    for (; at <= last; ++at) {
        if (bytes[at] == '\n' && bytes[at + equals_at] == '=' && key_at(bytes + at + 1, key))
            return at + 1;
    }
    return std::string_view::npos;
}

// How much of "KEY=" is matched once `text` follows its first `matched`
// bytes: the new count (key.size() + 1 for the whole), or npos when a byte
// differs.  Lets a line that starts near the end of one buffer be matched
// on in the next.
std::size_t match_on(std::string_view text, std::string_view key, std::size_t matched) noexcept {
    const std::size_t whole = key.size() + 1;
    for (std::size_t at = 0; at < text.size() && matched < whole; ++at, ++matched) {
        char wanted = matched < key.size() ? key[matched] : '=';
        if (text[at] != wanted)
            return std::string_view::npos;
    }
    return matched;
}

// The search for a key's line through a file read block by block into one
// buffer.  A line that starts too near a block's end to be decided there is
// matched on in the next, so nothing is carried over and no key is too
// long.
class KeySearch {
public:
    KeySearch(int fd, std::string_view key, SearchBuffer &buffer) noexcept
        : fd_(fd), key_(key), buffer_(buffer), possible_(key_can_match(key)) {}

    int run(std::optional<FoundValue> *found) noexcept;

private:
    // The next block, into the whole buffer: its length, 0 at the end of the
    // file, -1 on a failed read.
    ssize_t next_block() noexcept;
    // Where the value of a key line found in `text` starts, or npos.
    std::size_t value_start(std::string_view text) noexcept;
    // Keeps the line that `text` ends in when it may still turn out a line of
    // the key.
    void hold_last_line(std::string_view text) noexcept;
    // The value that starts at `value` in `text`: whole in the buffer, or
    // followed on through the file to its line end.
    int take_value(std::string_view text, std::size_t value, std::optional<FoundValue> *found) noexcept;

    int fd_;
    std::string_view key_;
    SearchBuffer &buffer_;
    bool possible_;
    off_t offset_ = 0;            // of the buffer's first byte in the file
    bool starts_line_ = true;     // the buffer's first byte starts a line
    std::size_t held_ = std::string_view::npos;  // bytes of "KEY=" a line from the last block matched
};

ssize_t KeySearch::next_block() noexcept {
    return scan_detail::read_block(fd_, buffer_.data(), buffer_.size());
}

std::size_t KeySearch::value_start(std::string_view text) noexcept {
    std::size_t held = held_;
    held_ = std::string_view::npos;
    if (held != std::string_view::npos) {
        std::size_t matched = match_on(text, key_, held);
        if (matched == key_.size() + 1)
            return matched - held;
        if (matched != std::string_view::npos) {
            held_ = matched;  // the block ended inside the key again
            return std::string_view::npos;
        }
    }
    std::size_t line = find_key_line(text, key_, starts_line_);
    if (line != std::string_view::npos)
        return line + key_.size() + 1;
    hold_last_line(text);
    return std::string_view::npos;
}

void KeySearch::hold_last_line(std::string_view text) noexcept {
    std::size_t newline = text.rfind('\n');
    std::size_t line = newline == std::string_view::npos ? 0 : newline + 1;
    if (newline == std::string_view::npos && !starts_line_)
        return;  // the block lies inside a line decided before
    std::size_t rest = text.size() - line;
    if (rest <= key_.size())  // too short to have been decided
        held_ = match_on(text.substr(line), key_, 0);
}

int KeySearch::take_value(std::string_view text, std::size_t value, std::optional<FoundValue> *found) noexcept {
    FoundValue result{offset_ + static_cast<off_t>(value), 0, nullptr};
    std::size_t end = value_end(text, value);
    if (end != std::string_view::npos) {
        result.length = end - value;
        result.bytes = text.data() + value;
        *found = result;
        return 0;
    }
    // The value runs past the buffer: follow it to its line end.  A "\r"
    // ending one block belongs to the line end only when a "\n" starts the
    // next.
    off_t block_offset = offset_;
    std::string_view block = text.substr(value);
    block_offset += static_cast<off_t>(value);
    for (;;) {
        bool held_return = !block.empty() && block.back() == '\r';
        block_offset += static_cast<off_t>(block.size());
        ssize_t count = next_block();
        if (count < 0)
            return TORV_ERR_READ;
        if (count == 0) {
            result.length = static_cast<std::size_t>(block_offset - result.offset);
            break;
        }
        block = std::string_view(buffer_.data(), static_cast<std::size_t>(count));
        std::size_t newline = block.find('\n');
        if (newline == 0 && held_return) {
            result.length = static_cast<std::size_t>(block_offset - 1 - result.offset);
            break;
        }
        if (newline != std::string_view::npos) {
            std::size_t line_end = value_end(block, 0);
            result.length = static_cast<std::size_t>(block_offset + static_cast<off_t>(line_end) - result.offset);
            break;
        }
    }
    *found = result;
    return 0;
}

int KeySearch::run(std::optional<FoundValue> *found) noexcept {
    found->reset();
    for (;;) {
        ssize_t count = next_block();
        if (count < 0)
            return TORV_ERR_READ;
        if (count == 0)
            return 0;
        std::string_view text(buffer_.data(), static_cast<std::size_t>(count));
        // A key that no line can match still has the whole file read, so
        // that a read failure is reported the same way for every key.
        std::size_t value = possible_ ? value_start(text) : std::string_view::npos;
        if (value != std::string_view::npos)
            return take_value(text, value, found);
        starts_line_ = text.back() == '\n';
        offset_ += count;
    }
}

}  // namespace

bool key_can_match(std::string_view key) noexcept {
    return key.find_first_of("=\n") == std::string_view::npos && !key.starts_with('#');
}

std::size_t find_key_line(std::string_view text, std::string_view key, bool starts_line) noexcept {
    if (starts_line && text.size() > key.size() && text[key.size()] == '=' && key_at(text.data(), key))
        return 0;
    return find_after_newline(text, key);
}

std::size_t value_end(std::string_view text, std::size_t from) noexcept {
    std::size_t newline = text.find('\n', from);
    if (newline != std::string_view::npos && newline > from && text[newline - 1] == '\r')
        return newline - 1;
    return newline;
}

std::optional<KeyLineSpan> find_key_value(std::string_view text, std::string_view key) noexcept {
    if (!key_can_match(key))
        return std::nullopt;
    std::size_t line = find_key_line(text, key, true);
    if (line == std::string_view::npos)
        return std::nullopt;
    std::size_t value = line + key.size() + 1;
    std::size_t end = value_end(text, value);
    return KeyLineSpan{line, value, end == std::string_view::npos ? text.size() : end};
}

namespace {

// A byte by byte look, as the marks are one or two.
bool is_comment_mark(const IniRules &rules, char lead) noexcept {
    for (char mark : rules.comment_marks) {
        if (mark == lead)
            return true;
    }
    return false;
}

}  // namespace

void IniLineParts::add(std::string_view piece, off_t offset, bool goes_on) noexcept {
    if (pieces_++ == 0 && !goes_on) {
        first_piece_ = piece;
        begin_ = offset;
        deferred_ = true;
        return;
    }
    if (deferred_) {
        deferred_ = false;
        gather(first_piece_, begin_);
    }
    gather(piece, offset);
}

void IniLineParts::gather(std::string_view piece, off_t offset) noexcept {
    if (piece.empty())
        return;
    if (!started_) {
        started_ = true;
        bytes_ = piece.data();
        begin_ = offset;
        first_ = piece.front();
        solid_ = second_solid_ = solid_end_ = before_last_end_ = equals_ = key_end_ = value_ = kNone;
    }
    end_ = offset + static_cast<off_t>(piece.size());
    last_ = piece.back();
    const std::size_t first = piece.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return;  // blanks alone move no part
    const std::size_t last = piece.find_last_not_of(kBlanks);
    std::size_t second = first;  // the first byte here that may be the line's second solid one
    if (solid_ == kNone) {
        solid_ = offset + static_cast<off_t>(first);
        solid_first_ = piece[first];
        second = first + 1;
    }
    if (second_solid_ == kNone) {
        second = piece.find_first_not_of(kBlanks, second);
        if (second != std::string_view::npos)
            second_solid_ = offset + static_cast<off_t>(second);
    }
    const std::size_t before_last = last == 0 ? std::string_view::npos : piece.find_last_not_of(kBlanks, last - 1);
    before_last_end_ = before_last == std::string_view::npos ? solid_end_ : offset + static_cast<off_t>(before_last) + 1;
    solid_end_ = offset + static_cast<off_t>(last) + 1;
    solid_last_ = piece[last];
    if (equals_ != kNone) {
        if (value_ == kNone)
            value_ = offset + static_cast<off_t>(first);
        return;
    }
    const std::size_t equals = piece.find('=', first);
    if (equals == std::string_view::npos) {
        key_end_ = solid_end_;
        return;
    }
    equals_ = offset + static_cast<off_t>(equals);
    // Without a solid byte before the "=" in this piece, the key ends where
    // an earlier piece's solid bytes did.
    const std::size_t key_last = equals == 0 ? std::string_view::npos : piece.find_last_not_of(kBlanks, equals - 1);
    if (key_last != std::string_view::npos)
        key_end_ = offset + static_cast<off_t>(key_last) + 1;
    const std::size_t value = piece.find_first_not_of(kBlanks, equals + 1);
    if (value != std::string_view::npos)
        value_ = offset + static_cast<off_t>(value);
}

FoundValue IniLineParts::part(off_t begin, off_t end) const noexcept {
    return {begin, static_cast<std::size_t>(end - begin), pieces_ == 1 ? bytes_ + (begin - begin_) : nullptr};
}

FoundValue IniLineParts::trimmed_name() const noexcept {
    // The "[" is the line's first solid byte and the "]" its last.
    const off_t closing = solid_end_ - 1;
    return second_solid_ == closing ? part(closing, closing) : part(second_solid_, before_last_end_);
}

bool IniLineParts::by_its_ends(const IniRules &rules, bool entries, IniLine *line) const noexcept {
    if (rules.trim_lines || first_piece_.empty())
        return false;
    const char lead = first_piece_.front();
    if (is_comment_mark(rules, lead)) {
        line->kind = IniLine::Kind::comment;
        return true;
    }
    if (lead != '[')
        return !entries;  // an entry no one asks about is `other`
    if (rules.trim_names)
        return false;
    const bool closed = first_piece_.size() >= 2 && first_piece_.back() == ']';
    if (!closed && !rules.unclosed_heads)
        return false;
    line->kind = IniLine::Kind::head;
    if (closed)
        line->name = FoundValue{begin_ + 1, first_piece_.size() - 2, first_piece_.data() + 1};
    return true;
}

IniLine IniLineParts::classify(const IniRules &rules, bool entries) noexcept {
    IniLine line;
    if (deferred_) {
        if (by_its_ends(rules, entries, &line))
            return line;
        deferred_ = false;
        gather(first_piece_, begin_);
    }
    if (!started_ || solid_ == kNone)
        return line;  // empty, or blanks alone
    const char lead = rules.trim_lines ? solid_first_ : first_;
    if (is_comment_mark(rules, lead)) {
        line.kind = IniLine::Kind::comment;
        return line;
    }
    if (lead == '[') {
        const off_t from = rules.trim_lines ? solid_ : begin_;
        const off_t to = rules.trim_lines ? solid_end_ : end_;
        const bool closed = to - from >= 2 && (rules.trim_lines ? solid_last_ : last_) == ']';
        if (closed || rules.unclosed_heads) {
            line.kind = IniLine::Kind::head;
            if (closed)
                line.name = rules.trim_names ? trimmed_name() : part(from + 1, to - 1);
            return line;
        }
    }
    if (equals_ == kNone || !entries)
        return line;
    line.kind = IniLine::Kind::entry;
    line.key = solid_ < equals_ ? part(solid_, key_end_) : part(equals_, equals_);
    line.value = value_ != kNone ? part(value_, solid_end_) : part(end_, end_);
    return line;
}

SettingsFile::SettingsFile(const char *fixed, const char *unit) noexcept {
    char mapped[PATH_MAX];
    if (!root_path_into(fixed, mapped, sizeof mapped)) {
        code_ = TORV_ERR_OPEN;
        return;
    }
    struct stat status {};
    file_.reset(open_for_reading(mapped, unit, &status, &code_));
    if (file_.get() >= 0)
        code_ = 0;
}

int SettingsFile::find(std::string_view key, SearchBuffer &buffer, std::optional<FoundValue> *found) const noexcept {
    return KeySearch(file_.get(), key, buffer).run(found);
}

namespace {

// Reads `length` bytes at `offset` into `out`; false when they cannot all be
// read.
bool read_at(int fd, char *out, std::size_t length, off_t offset) noexcept {
    for (std::size_t done = 0; done < length;) {
        ssize_t count = pread(fd, out + done, length - done, offset + static_cast<off_t>(done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace

int SettingsFile::copy(const FoundValue &value, char *buffer, int size) const noexcept {
    std::size_t length = std::min(value.length, static_cast<std::size_t>(size) - 1);
    if (value.bytes != nullptr)
        std::memcpy(buffer, value.bytes, length);
    else if (!read_at(file_.get(), buffer, length, value.offset))
        return -1;
    buffer[length] = '\0';
    return static_cast<int>(length) + 1;
}

int SettingsFile::equals(const FoundValue &value, std::string_view expected) const noexcept {
    if (value.length != expected.size())
        return 0;
    if (value.bytes != nullptr)
        return std::string_view(value.bytes, value.length) == expected ? 1 : 0;
    char chunk[4096];
    for (std::size_t done = 0; done < expected.size();) {
        std::size_t length = std::min(sizeof chunk, expected.size() - done);
        if (!read_at(file_.get(), chunk, length, value.offset + static_cast<off_t>(done)))
            return -1;
        if (std::string_view(chunk, length) != expected.substr(done, length))
            return 0;
        done += length;
    }
    return 1;
}

}  // namespace qelo
