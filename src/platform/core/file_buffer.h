// A whole file read into memory in one pass, for the core library's
// readers: one allocation per file, however many lines it has.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qelo::core {

class FileBuffer {
public:
    FileBuffer() = default;
    FileBuffer(const FileBuffer &) = delete;
    FileBuffer &operator=(const FileBuffer &) = delete;
    ~FileBuffer();

    // Reads the file at `path` (already under the root).  0 on success, else
    // the error code: TORV_ERR_OPEN, TORV_ERR_READ or TORV_ERR_NO_MEMORY, with
    // the failed call's errno in `error_number()`.
    int load(const std::string &path) noexcept;

    std::string_view text() const { return {data_ == nullptr ? "" : data_, size_}; }
    int error_number() const { return errno_; }

private:
    char *data_ = nullptr;
    size_t size_ = 0;
    int errno_ = 0;
};

// The lines of a text, each without its line end ("\n" or "\r\n").  `begin`
// of the current line is its offset in the text.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : text_(text) {}

    // Moves to the next line; false after the last one.
    bool next();
    std::string_view line() const { return line_; }
    size_t begin() const { return begin_; }

private:
    std::string_view text_;
    std::string_view line_;
    size_t begin_ = 0;
    size_t next_ = 0;
};

}  // namespace qelo::core
