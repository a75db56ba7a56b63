/*
 * Supplies the steps around a whole-file replacement, while the caller writes the content and does
 * the rename itself. final_target resolves the path first, and the string it yields is what the
 * naming, clean-up and directory sync work from, so the temporary shares a directory with the file
 * it replaces. The name pattern is built in temporary_template and recognised in is_temporary_of,
 * so the two must change together.
 */
#include "file_replace.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <unistd.h>

#include "unique_fd.h"

namespace qelo {

namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows in a path
constexpr std::string_view kTemporaryInfix = ".qelotmp-";
// mkstemp requires the template to end in six X characters.
constexpr std::size_t kTemporarySuffixLength = 6;

std::string directory_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // For "/a" the slash is at 0 and substr would give an empty string, hence the special case.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string_view base_name(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

int final_target(const std::string &path, std::string &target, bool *exists) {
    target = path;
    // Hops 0 to 40 allow 41 lstat calls: a chain of 40 links still reaches its target on the last,
    // while a 41st link ends in ELOOP.
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat status {};
        if (lstat(target.c_str(), &status) != 0) {
            // On ENOENT `target` keeps the missing path, which lets a caller tell a dangling link
            // (`target` differs from `path`) from a file not yet created.
            if (errno != ENOENT)
                return errno;
            *exists = false;
            return 0;
        }
        if (!S_ISLNK(status.st_mode)) {
            *exists = true;
            return 0;
        }
        char link[PATH_MAX];
        ssize_t length = readlink(target.c_str(), link, sizeof link);
        if (length < 0)
            return errno;
        // readlink cuts a long target silently and adds no terminator, so a completely filled
        // buffer counts as truncated.
        if (static_cast<std::size_t>(length) >= sizeof link)
            return ENAMETOOLONG;
        std::string_view next(link, static_cast<std::size_t>(length));
        if (next.starts_with('/'))
            target.assign(next);
        else
            target = directory_of(target) + "/" + std::string(next);
    }
    return ELOOP;
}

std::string temporary_template(const std::string &target) {
    std::string name = target;
    name.append(kTemporaryInfix).append(kTemporarySuffixLength, 'X');
    return name;
}

bool is_temporary_of(std::string_view name, std::string_view base) {
    // The exact length is tested first, which also keeps substr in range. For base "a.conf" a
    // match has 6 + 9 + 6 = 21 characters; the last six are not examined.
    return name.size() == base.size() + kTemporaryInfix.size() + kTemporarySuffixLength &&
           name.starts_with(base) && name.substr(base.size(), kTemporaryInfix.size()) == kTemporaryInfix;
}

void remove_stale_temporaries(const std::string &target) noexcept {
    try {
        const std::string directory = directory_of(target);
        const std::string_view base = base_name(target);
        // The strings are built before opendir, so an allocation failure there cannot leak the
        // directory stream.
        DIR *dir = opendir(directory.c_str());
        if (dir == nullptr)
            return;
        while (dirent *entry = readdir(dir)) {
            if (is_temporary_of(entry->d_name, base))
                unlinkat(dirfd(dir), entry->d_name, 0);
        }
        closedir(dir);
    } catch (const std::bad_alloc &) {
    }
}

int keep_owner(int fd, const struct stat &old) noexcept {
    struct stat now {};
    if (fstat(fd, &now) != 0)
        return errno;
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid)
        return 0;
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
        return errno;
    return 0;
}

int sync_directory_of(const std::string &path) noexcept {
    try {
        UniqueFd dir(open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0)
            return errno;
        return fsync(dir.get()) == 0 ? 0 : errno;
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    }
}

}  // namespace qelo
