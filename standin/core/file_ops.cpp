// Files: whether a path exists, and a file's lines as a string list.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core_support.h"
#include "file_buffer.h"
#include "qelocore.h"
#include "root_path.h"
#include "sz_list_internal.h"
#include "unique_fd.h"

namespace {

constexpr char kUnit[] = "file_ops";

using qelo::core::set_error;

size_t count_lines(std::string_view text) {
    size_t lines = 0;
    for (const char *at = text.data(), *end = text.data() + text.size(); at < end; ++lines) {
        const auto *newline = static_cast<const char *>(memchr(at, '\n', static_cast<size_t>(end - at)));
        at = newline == nullptr ? end : newline + 1;
    }
    return lines;
}

// Appends every line of `text` with its "\n" (a last line without one as it
// is) in one block of the list's arena: each line's bytes and a NUL.
bool append_lines(std::string_view text, TORVSzList **handle) {
    size_t lines = count_lines(text);
    char *block = qelo::core::sz_list_prepare(handle, lines, text.size() + lines);
    if (block == nullptr)
        return false;
    TORVSzList *list = *handle;
    for (const char *at = text.data(), *end = text.data() + text.size(); at < end;) {
        const auto *newline = static_cast<const char *>(memchr(at, '\n', static_cast<size_t>(end - at)));
        const char *next = newline == nullptr ? end : newline + 1;
        size_t length = static_cast<size_t>(next - at);
        memcpy(block, at, length);
        block[length] = '\0';
        list->pszItem[list->nItem++] = block;
        block += length + 1;
        at = next;
    }
    return true;
}

// The bytes of a file read piece by piece.  The window holds what was read
// and not yet taken; a line longer than the window makes it grow.
class ReadWindow {
public:
    ReadWindow() = default;
    ReadWindow(const ReadWindow &) = delete;
    ReadWindow &operator=(const ReadWindow &) = delete;
    ~ReadWindow() { free(bytes_); }

    // Reads more of `fd` behind what the window holds: the count read (0 at
    // the end of the file), or -1 with `*code` set.
    ssize_t fill(int fd, int *code) {
        if (begin_ > 0) {
            memmove(bytes_, bytes_ + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (end_ == capacity_ && !grow()) {
            *code = TORV_ERR_NO_MEMORY;
            return -1;
        }
        for (;;) {
            ssize_t count = read(fd, bytes_ + end_, capacity_ - end_);
            if (count >= 0) {
                end_ += static_cast<size_t>(count);
                return count;
            }
            if (errno != EINTR) {
                *code = TORV_ERR_READ;
                return -1;
            }
        }
    }

    std::string_view held() const { return {bytes_ + begin_, end_ - begin_}; }
    void take(size_t count) { begin_ += count; }

private:
    // Large enough that a big file takes few reads, small enough to stay in
    // the processor's cache while its lines are split off.
    static constexpr size_t kFirstCapacity = 128 * 1024;

    bool grow() {
        size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
        auto *grown = static_cast<char *>(realloc(bytes_, capacity));
        if (grown == nullptr)
            return false;
        bytes_ = grown;
        capacity_ = capacity;
        return true;
    }

    char *bytes_ = nullptr;
    size_t capacity_ = 0;
    size_t begin_ = 0;
    size_t end_ = 0;
};

// The whole lines at the front of `text`, each with its "\n".
std::string_view whole_lines(std::string_view text) {
    size_t last_newline = text.rfind('\n');
    return last_newline == std::string_view::npos ? std::string_view() : text.substr(0, last_newline + 1);
}

// Reads the file piece by piece and appends its lines as each piece comes,
// so the file is never held whole beside its lines.  0, or the error code;
// on a failure the list is given back with the items it held before.
int read_lines_into(int fd, TORVSzList **handle) {
    ReadWindow window;
    for (;;) {
        int code = 0;
        const ssize_t count = window.fill(fd, &code);
        if (count < 0)
            return code;
        // At the end of the file an unterminated last line is a line too.
        const std::string_view ready = count == 0 ? window.held() : whole_lines(window.held());
        if (!ready.empty() && !append_lines(ready, handle))
            return TORV_ERR_NO_MEMORY;
        if (count == 0)
            return 0;
        window.take(ready.size());
    }
}

int read_lines(const char *path, TORVSzList **handle) {
    struct stat status {};
    int code = 0;
    qelo::UniqueFd file(qelo::open_for_reading(qelo::root_path(path).c_str(), kUnit, &status, &code));
    if (file.get() < 0) {
        set_error(code, kUnit, __LINE__);
        return -1;
    }
    // A null handle gets a list, also for an empty file; a list that the
    // call created is taken back on a failure, so the handle is as found.
    TORVSzList *const list_before = *handle;
    if (list_before == nullptr && qelo::core::sz_list_prepare(handle, 0, 0) == nullptr) {
        set_error(TORV_ERR_NO_MEMORY, kUnit, __LINE__);
        return -1;
    }
    const int32_t count_before = (*handle)->nItem;
    code = read_lines_into(file.get(), handle);
    if (code == 0)
        return (*handle)->nItem;
    if (list_before == nullptr) {
        TORVCSzListFree(*handle);
        *handle = nullptr;
    } else {
        (*handle)->nItem = count_before;
    }
    set_error(code, kUnit, __LINE__);
    return -1;
}

}  // namespace

// 1 when the path exists, 0 only when it does not (a missing entry or a
// component that is not a directory), and -1 with TORV_ERR_OPEN when it
// cannot be looked at (a path too long to map, no permission, a loop of
// links...): a caller must never take a failed look for "no file".  Maps
// the path without allocating, so running out of memory cannot make a file
// vanish.
extern "C" int TORVCFileExist(const char *szPath) {
    if (szPath == nullptr)
        return 0;
    char mapped[PATH_MAX];
    if (!qelo::root_path_into(szPath, mapped, sizeof mapped)) {
        set_error(TORV_ERR_OPEN, kUnit, __LINE__);
        return -1;
    }
    struct stat status {};
    if (stat(mapped, &status) == 0)
        return 1;
    if (errno == ENOENT || errno == ENOTDIR)
        return 0;
    set_error(TORV_ERR_OPEN, kUnit, __LINE__);
    return -1;
}

// Appends to the list (a new one when the handle is null) and returns its
// new count, like a push.
extern "C" int TORVCFileReadLines(const char *szPath, TORVSzList **ppList) {
    if (szPath == nullptr || ppList == nullptr) {
        set_error(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
        return -1;
    }
    return qelo::c_boundary(kUnit, -1, [&] { return read_lines(szPath, ppList); });
}
