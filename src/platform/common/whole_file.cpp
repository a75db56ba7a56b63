/*
 * Reads a file together with a signature of its state, and takes that signature again later
 * without reading. A caller keeps the result of read_whole_file and compares it through same_as
 * with a fresh current_signature. Both fill it in signature_of, which leaves the file's fields at
 * zero when given no status.
 */
#include "whole_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "unique_fd.h"

namespace qelo {

namespace {

FileSignature signature_of(std::string path, const struct stat *info, int error) {
    FileSignature signature;
    signature.path = std::move(path);
    signature.error = error;
    if (info != nullptr) {
        signature.device = info->st_dev;
        signature.inode = info->st_ino;
        signature.size = info->st_size;
        signature.mtime = info->st_mtim;
    }
    return signature;
}

}  // namespace

bool FileSignature::same_as(const FileSignature &other) const {
    // Two failures with the same errno at the same path count as equal, so a file still missing is
    // unchanged.
    return path == other.path && error == other.error && device == other.device && inode == other.inode &&
           size == other.size && mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec;
}

FileSignature read_whole_file(std::string path, std::string &content) {
    content.clear();
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return signature_of(std::move(path), nullptr, errno);
    struct stat status {};
    if (fstat(fd.get(), &status) != 0)
        return signature_of(std::move(path), nullptr, errno);
    // The size only saves reallocations; the loop runs to end of file whatever it says.
    if (S_ISREG(status.st_mode))
        content.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[16384];
    for (;;) {
        ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Bytes already appended are dropped, so a failed read never passes on a partial file.
            int error = errno;
            content.clear();
            return signature_of(std::move(path), nullptr, error);
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    // The status predates the first read, so a write during the loop that alters size or time
    // shows up in the next comparison.
    return signature_of(std::move(path), &status, 0);
}

FileSignature current_signature(std::string path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return signature_of(std::move(path), nullptr, errno);
    return signature_of(std::move(path), &status, 0);
}

}  // namespace qelo
