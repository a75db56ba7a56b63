/*
 * Opens the path once and judges the open descriptor, not the path, so the file whose type is
 * checked is the very one that is read.
 */
#include "root_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "root_path.h"
#include "unique_fd.h"

namespace qeloctl {
namespace {

FileRead unreadable(std::string_view fixed, std::string_view reason, std::string &error)
{
    error = "cannot read " + std::string(fixed) + ": " + std::string(reason);
    return FileRead::kUnreadable;
}

}  // namespace

FileRead read_root_file(std::string_view fixed, std::string &content, std::string &error)
{
    // O_NONBLOCK: opening a FIFO without a writer returns at once.
    const qelo::UniqueFd fd(open(qelo::root_path(fixed).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // Only ENOENT means absent; an open refused for another reason, such as EACCES, falls through
    // to the next check and is reported with its errno.
    if (fd.get() < 0 && errno == ENOENT)
        return FileRead::kAbsent;
    struct stat status {};
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0)
        return unreadable(fixed, std::strerror(errno), error);
    if (!S_ISREG(status.st_mode))
        return unreadable(fixed, "not a regular file", error);
    // Cleared only here, so kAbsent and the refusals above leave the caller's `content` as it was.
    content.clear();
    char buffer[8192];
    ssize_t got = 0;
    while ((got = read(fd.get(), buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<std::size_t>(got));
    if (got < 0)
        return unreadable(fixed, std::strerror(errno), error);
    return FileRead::kRead;
}

}  // namespace qeloctl
