/*
 * Reads a file into one malloc'd block and splits a text into lines. load() sizes the block from
 * fstat, then reads to end of file, doubling the block when it fills. LineCursor copies nothing:
 * its lines point into the text it was given, so a FileBuffer behind that text must outlive them
 * and not be reloaded meanwhile.
 */
#include "file_buffer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qelocore.h"

namespace qelo::core {

namespace {

constexpr size_t kUnknownSizeStart = 4096;

// Closes the descriptor on every way out of load().
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            close(fd);
    }
};

}  // namespace

FileBuffer::~FileBuffer() { free(data_); }

int FileBuffer::load(const std::string &path) noexcept {
    Descriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        errno_ = errno;
        return TORV_ERR_OPEN;
    }
    struct stat status {};
    // One byte beyond the size lets the read that finds the end of a file of
    // known size go without growing the buffer.
    size_t capacity = fstat(file.fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0
                          ? static_cast<size_t>(status.st_size) + 1
                          : kUnknownSizeStart;
    // A failed open returns before this and keeps the earlier contents; from here on they are
    // gone.
    free(data_);
    size_ = 0;
    data_ = static_cast<char *>(malloc(capacity));
    if (data_ == nullptr) {
        errno_ = ENOMEM;
        return TORV_ERR_NO_MEMORY;
    }
    for (;;) {
        // With no room left, read() would be asked for 0 bytes and its 0 would pass for end of
        // file.
        if (size_ == capacity) {
            auto *grown = static_cast<char *>(realloc(data_, capacity * 2));
            if (grown == nullptr) {
                errno_ = ENOMEM;
                return TORV_ERR_NO_MEMORY;
            }
            data_ = grown;
            capacity *= 2;
        }
        ssize_t count = read(file.fd, data_ + size_, capacity - size_);
        if (count == 0)
            return 0;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            errno_ = errno;
            return TORV_ERR_READ;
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
    // Set before the "\r" is cut, so the line end is skipped whole: in "a\r\nb" length is 2, next_
    // becomes 3 and the line is "a".
    next_ = begin_ + length + (newline != nullptr ? 1 : 0);
    if (newline != nullptr && length > 0 && start[length - 1] == '\r')
        --length;
    line_ = std::string_view(start, length);
    return true;
}

}  // namespace qelo::core
