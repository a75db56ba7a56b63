/*
 * Reads regular files whole into memory, records what each looked like, and cuts text into lines.
 * A load opens the path, takes the signature from the open descriptor and then reads up to end of
 * file, while a later stat of the same path yields a signature to compare with it. Failures of a
 * load end in one helper that empties the text and keeps the errno in the signature.
 */
#include "file_buffer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "qelocore.h"
#include "root_path.h"
#include "unique_fd.h"

namespace qelo {

namespace {

constexpr size_t kUnknownSizeStart = 4096;

FileSignature signature_of(const struct stat &status) {
    FileSignature signature;
    signature.device = status.st_dev;
    signature.inode = status.st_ino;
    signature.size = status.st_size;
    signature.mtime = status.st_mtim;
    return signature;
}

}  // namespace

int open_for_reading(const char *path, const char *unit, struct stat *status, int *torv_code) noexcept {
    *torv_code = TORV_ERR_OPEN;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, status) != 0) {
        // close() may overwrite errno, and the caller needs the one from fstat().
        int saved = errno;
        close(fd);
        errno = saved;
        *torv_code = TORV_ERR_READ;
        return -1;
    }
    if (!S_ISREG(status->st_mode)) {
        close(fd);
        std::string_view fixed = fixed_path_of(path);
        syslog(LOG_ERR, "%s: %.*s is not a regular file", unit, static_cast<int>(fixed.size()), fixed.data());
        // Set last, since close() and syslog() may change errno; the code stays TORV_ERR_OPEN.
        errno = kNotRegularFile;
        return -1;
    }
    return fd;
}

bool FileSignature::same_as(const FileSignature &other) const {
    return error == other.error && device == other.device && inode == other.inode && size == other.size &&
           mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec;
}

// stat() needs no read permission on the file itself, so a file whose load failed with EACCES can
// give error 0 here and then counts as changed.
FileSignature current_signature(const std::string &path) noexcept {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        FileSignature signature;
        signature.error = errno;
        return signature;
    }
    return signature_of(status);
}

FileBuffer::~FileBuffer() { free(data_); }

// The block stays in data_ for the next load or the destructor to free; size_ 0 alone makes the
// text empty.
int FileBuffer::fail(int code, int error) noexcept {
    size_ = 0;
    signature_ = FileSignature();
    signature_.error = error;
    return code;
}

int FileBuffer::load(const std::string &path, const char *unit) noexcept {
    free(data_);
    // Cleared at once, because a failed open returns before data_ is set again and the destructor
    // would free the old block twice.
    data_ = nullptr;
    size_ = 0;
    struct stat status {};
    int code = 0;
    UniqueFd file(open_for_reading(path.c_str(), unit, &status, &code));
    if (file.get() < 0)
        return fail(code, errno);
    signature_ = signature_of(status);
    // One byte beyond the size lets the read that finds the end of a file of
    // known size go without growing the buffer; a file that reports no size
    // (as /proc files do) starts with a block.
    size_t capacity = status.st_size > 0 ? static_cast<size_t>(status.st_size) + 1 : kUnknownSizeStart;
    data_ = static_cast<char *>(malloc(capacity));
    if (data_ == nullptr)
        return fail(TORV_ERR_NO_MEMORY, ENOMEM);
    for (;;) {
        // A full buffer must grow first: a read of zero bytes returns 0 and would pass for end of
        // file. A 10-byte file gets capacity 11 and ends without growing; if it has meanwhile
        // reached 11 bytes, capacity becomes 22.
        if (size_ == capacity) {
            // Held apart from data_, which still owns the old block when realloc() fails.
            auto *grown = static_cast<char *>(realloc(data_, capacity * 2));
            if (grown == nullptr)
                return fail(TORV_ERR_NO_MEMORY, ENOMEM);
            data_ = grown;
            capacity *= 2;
        }
        ssize_t count = read(file.get(), data_ + size_, capacity - size_);
        if (count == 0)
            return 0;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail(TORV_ERR_READ, errno);
        }
        size_ += static_cast<size_t>(count);
    }
}

bool LineCursor::next() {
    if (next_ >= text_.size())
        return false;
    begin_ = next_;
    const char *start = text_.data() + begin_;
    size_t rest = text_.size() - begin_;
    const auto *newline = static_cast<const char *>(memchr(start, '\n', rest));
    size_t length = newline == nullptr ? rest : static_cast<size_t>(newline - start);
    // Computed before a '\r' is dropped from the length. For "a\r\nb", length is 2 and next_
    // becomes 3, then the line shrinks to "a". A '\r' with no newline after it stays in the line.
    next_ = begin_ + length + (newline != nullptr ? 1 : 0);
    if (newline != nullptr && length > 0 && start[length - 1] == '\r')
        --length;
    line_ = std::string_view(start, length);
    return true;
}

}  // namespace qelo
