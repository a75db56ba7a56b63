// Files: whether a path exists, and a file's lines as a string list.
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "core_support.h"
#include "file_buffer.h"
#include "qelocore.h"
#include "root_path.h"
#include "sz_list_internal.h"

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

// Appends every line with its "\n" (a last line without one as it is) in
// one block of the list's arena: each line's bytes and a NUL.
int append_lines(std::string_view text, TORVSzList **handle) {
    size_t lines = count_lines(text);
    char *block = qelo::core::sz_list_prepare(handle, lines, text.size() + lines);
    if (block == nullptr) {
        set_error(TORV_ERR_NO_MEMORY, kUnit, __LINE__);
        return -1;
    }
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
    return list->nItem;
}

int read_lines(const char *path, TORVSzList **handle) {
    qelo::FileBuffer file;
    int code = file.load(qelo::root_path(path), kUnit);
    if (code != 0) {
        set_error(code, kUnit, __LINE__);
        return -1;
    }
    return append_lines(file.text(), handle);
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
