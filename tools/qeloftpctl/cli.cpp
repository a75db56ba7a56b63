// qeloftpctl: lists given on the command line, as words, comma-separated
// words or @FILE.
#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sys/types.h>

namespace qeloctl {

namespace {

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// "cannot read the list file PATH: CAUSE", the cause being the system's
// text for `error`.
std::string unreadable_list_file(const std::string &path, int error) {
    return "cannot read the list file " + path + ": " + std::strerror(error);
}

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
        return unreadable_list_file(path, errno);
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
    const int read_error = errno;
    if (read_error == ENOMEM)
        throw std::bad_alloc();
    if (std::ferror(file.get()) != 0)
        return unreadable_list_file(path, read_error);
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

std::optional<std::vector<std::string>> expand_list(std::span<const std::string_view> words, bool split_commas, std::string &problem) {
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

}  // namespace qeloctl
