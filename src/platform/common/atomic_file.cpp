#include "atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "qelocore.h"

namespace qelo {

namespace {

constexpr mode_t kPermissionBits = 07777;

bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        content.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// The mode the new file gets: the old file's, or the default when there is
// none.  False when the old file exists but cannot be looked at.
bool mode_to_keep(const std::string &path, mode_t mode_for_new_file, mode_t *mode) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        *mode = status.st_mode & kPermissionBits;
        return true;
    }
    if (errno != ENOENT)
        return false;
    *mode = mode_for_new_file & kPermissionBits;
    return true;
}

// Makes the rename itself durable.  The new content is already synced and
// in place, so a failure here (out of memory included) is not reported.
void sync_directory_of(const std::string &path) noexcept {
    try {
        size_t slash = path.rfind('/');
        std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        fsync(fd);
        close(fd);
    } catch (const std::bad_alloc &) {
    }
}

// Fills, syncs and closes the temporary file; the failure code, or 0.
int finish_temporary(int fd, std::string_view content, mode_t mode) {
    bool ok = write_all(fd, content) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    errno = saved;
    return ok ? 0 : TORV_ERR_WRITE;
}

int replace_file(const std::string &path, std::string_view content, mode_t mode_for_new_file) {
    mode_t mode = 0;
    if (!mode_to_keep(path, mode_for_new_file, &mode))
        return TORV_ERR_STAT;
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0)
        return TORV_ERR_OPEN;
    int code = finish_temporary(fd, content, mode);
    if (code == 0 && rename(temporary.c_str(), path.c_str()) != 0)
        code = TORV_ERR_RENAME;
    if (code != 0) {
        int saved = errno;
        unlink(temporary.c_str());
        errno = saved;
        return code;
    }
    sync_directory_of(path);
    return 0;
}

}  // namespace

int write_file_atomically(const std::string &path, std::string_view content, mode_t mode_for_new_file,
                          int *torv_code) noexcept {
    int code = TORV_ERR_NO_MEMORY;
    try {
        code = replace_file(path, content, mode_for_new_file);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
    }
    if (torv_code != nullptr)
        *torv_code = code;
    return code == 0 ? 0 : -1;
}

}  // namespace qelo
