// A whole file read into memory in one pass, for the readers that parse a
// file at once (settings files, service files, account files, shares.conf):
// one allocation per file, however many lines it has.  What the file looked
// like when read is kept too, so that a parsed form can be kept until the
// file changes.  Also the one way every reader opens a file, the walk
// through the text's lines and the trimming of their parts.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include "file_replace.h"

namespace qelo {

// What the file at a path looked like.  Device, inode, size and the
// modification time to the nanosecond are compared, so a rewrite of the same
// size, or another file renamed into place, is seen.
struct FileSignature {
    int error = 0;  // errno of the failed read; ENOENT for a missing file
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec mtime{};

    bool missing() const { return error == ENOENT || error == ENOTDIR; }
    bool unreadable() const { return error != 0 && !missing(); }
    bool same_as(const FileSignature &other) const;
};

// Opens the file at `path` (already under the root) for reading.  A FIFO
// never blocks the open, and anything but a regular file (a FIFO, a
// directory, a device) is refused with one log line, "UNIT: PATH is not a
// regular file", that shows the path as written.  A dangling symbolic link
// fails like a missing file (ENOENT).  The descriptor with its status in
// `*status`, or -1 with errno set (the failed call's, or kNotRegularFile)
// and `*torv_code` TORV_ERR_OPEN, or TORV_ERR_READ when fstat failed.
int open_for_reading(const char *path, const char *unit, struct stat *status, int *torv_code) noexcept;

// The signature the file at `path` has now.
FileSignature current_signature(const std::string &path) noexcept;

// Where a parsed form was read from and what the file looked like then.  The
// form is current while the same path is asked for and the file there still
// looks the same.
struct FileSource {
    std::string path;
    FileSignature signature;

    bool is_current(const std::string &now_path) const {
        return now_path == path && current_signature(path).same_as(signature);
    }
};

class FileBuffer {
public:
    FileBuffer() = default;
    FileBuffer(const FileBuffer &) = delete;
    FileBuffer &operator=(const FileBuffer &) = delete;
    ~FileBuffer();

    // Reads the file at `path` (already under the root), opened with
    // open_for_reading(), which logs for `unit`.  0 on success, else the
    // error code: TORV_ERR_OPEN (kNotRegularFile in the signature for a
    // file that is not a regular one), TORV_ERR_READ or TORV_ERR_NO_MEMORY,
    // with the failed call's errno in the signature and the text empty.
    int load(const std::string &path, const char *unit = "file_buffer") noexcept;

    std::string_view text() const { return {data_ == nullptr ? "" : data_, size_}; }
    // The file the text was read from, taken from the open descriptor, so
    // it describes exactly the bytes read.
    const FileSignature &signature() const { return signature_; }

private:
    int fail(int code, int error) noexcept;

    char *data_ = nullptr;
    size_t size_ = 0;
    FileSignature signature_;
};

// The lines of a text, each without its line end ("\n" or "\r\n"); an
// unterminated last line counts too.  `begin` of the current line is its
// offset in the text.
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

// The blanks that readers trim around keys and values.
inline constexpr std::string_view kBlanks = " \t";

// `text` without the blanks (spaces and tabs) around it.
inline std::string_view trim_blanks(std::string_view text) {
    size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace qelo
