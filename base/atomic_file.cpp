#include "atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "file_replace.h"
#include "qelocore.h"

namespace qelo {

namespace {

constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kSharedWriteBits = S_IWGRP | S_IWOTH;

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

// Where the new content goes and what it replaces: the final target of
// `path` and the file there, when there is one.
struct Destination {
    std::string target;
    std::optional<struct stat> old;
};

// 0 with the destination, or the failure code with errno set.
int find_destination(const std::string &path, Destination &destination) {
    bool exists = false;
    int error = final_target(path, destination.target, &exists);
    if (error != 0) {
        errno = error;
        return TORV_ERR_STAT;
    }
    if (!exists) {
        if (destination.target != path) {
            errno = ENOENT;  // a dangling link: nothing is created where it points
            return TORV_ERR_OPEN;
        }
        return 0;
    }
    struct stat status {};
    if (lstat(destination.target.c_str(), &status) != 0)
        return TORV_ERR_STAT;
    if (!S_ISREG(status.st_mode)) {
        errno = kNotRegularFile;
        return TORV_ERR_OPEN;
    }
    destination.old = status;
    return 0;
}

// The mode the new file gets: the old file's when it keeps it, else the
// one asked for, without group or world write, whatever the caller and the
// umask say.
mode_t mode_for(const Destination &destination, const Replacement &how) {
    if (destination.old && how.keep_old_mode)
        return destination.old->st_mode & kPermissionBits;
    return how.mode & kPermissionBits & ~kSharedWriteBits;
}

// Gives the temporary file the old file's owner (before the mode, since a
// change of owner may clear the set-id bits).  True, or false with errno.
bool take_owner(int fd, const Destination &destination) {
    if (!destination.old)
        return true;
    int error = keep_owner(fd, *destination.old);
    errno = error;
    return error == 0;
}

// Fills, syncs and closes the temporary file; the failure code, or 0.
int finish_temporary(int fd, std::string_view content, const Destination &destination, mode_t mode) {
    bool ok = write_all(fd, content) && take_owner(fd, destination) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    errno = saved;
    return ok ? 0 : TORV_ERR_WRITE;
}

int replace_whole_file(const std::string &path, std::string_view content, const Replacement &how) {
    Destination destination;
    int code = find_destination(path, destination);
    if (code != 0)
        return code;
    if (how.writers_locked)
        remove_stale_temporaries(destination.target);
    std::string temporary = temporary_template(destination.target);
    int fd = mkstemp(temporary.data());
    if (fd < 0)
        return TORV_ERR_OPEN;
    code = finish_temporary(fd, content, destination, mode_for(destination, how));
    if (code == 0 && rename(temporary.c_str(), destination.target.c_str()) != 0)
        code = TORV_ERR_RENAME;
    if (code != 0) {
        int saved = errno;
        unlink(temporary.c_str());
        errno = saved;
        return code;
    }
    // The new content is already synced and in place, so a failure to sync
    // the directory is not reported.
    sync_directory_of(destination.target);
    return 0;
}

}  // namespace

int replace_file(const std::string &path, std::string_view content, const Replacement &how,
                 int *torv_code) noexcept {
    int code = TORV_ERR_NO_MEMORY;
    try {
        code = replace_whole_file(path, content, how);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
    }
    if (torv_code != nullptr)
        *torv_code = code;
    return code == 0 ? 0 : -1;
}

int write_file_atomically(const std::string &path, std::string_view content, mode_t mode_for_new_file,
                          int *torv_code) noexcept {
    return replace_file(path, content, Replacement{mode_for_new_file, true, true}, torv_code);
}

void remove_stale_temporaries_of(const std::string &path) noexcept {
    try {
        Destination destination;
        if (find_destination(path, destination) == 0)
            remove_stale_temporaries(destination.target);
    } catch (const std::bad_alloc &) {
    }
}

}  // namespace qelo
