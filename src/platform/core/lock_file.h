// Lock files of the core library under var/lock/qelo/ of the root.
#pragma once

#include <string>
#include <string_view>

namespace qelo::core {

// Creates every missing directory of `path` (0755).  False with errno set
// when one cannot be made.
bool make_directories(const std::string &path);

// Opens the lock file at the fixed path `fixed` (under the root), creating
// it and its directories as needed.  The descriptor, or -1 with errno set.
int open_lock_file(std::string_view fixed);

}  // namespace qelo::core
