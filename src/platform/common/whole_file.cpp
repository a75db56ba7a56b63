#include "whole_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "unique_fd.h"

namespace qelo {

int read_whole_file(const std::string &path, std::string &content, struct stat *info) {
    content.clear();
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno;
    struct stat status {};
    if (fstat(fd.get(), &status) != 0)
        return errno;
    if (S_ISREG(status.st_mode))
        content.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[16384];
    for (;;) {
        ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    if (info != nullptr)
        *info = status;
    return 0;
}

}  // namespace qelo
