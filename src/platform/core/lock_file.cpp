/*
 * Opens a lock file under the root after making its parent directories; taking the lock is left to
 * the caller.
 */
#include "lock_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "root_path.h"

namespace qelo::core {

bool make_directories(const std::string &path) {
    std::string prefix;
    prefix.reserve(path.size());
    for (size_t at = 0; at <= path.size(); ++at) {
        // Each "/" and the end of the path complete a prefix, so parents come first: "/var/lock"
        // makes "/var", then "/var/lock". EEXIST is accepted, which also covers another process
        // making it first.
        if ((at == path.size() || path[at] == '/') && !prefix.empty() && prefix != "/") {
            if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
        if (at < path.size())
            prefix.push_back(path[at]);
    }
    return true;
}

int open_lock_file(std::string_view fixed) {
    std::string path = root_path(fixed);
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_directories(path.substr(0, slash)))
        return -1;
    return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

}  // namespace qelo::core
