// Reading a small file of the appliance root (the account files, the
// shadow file) whole, without ever blocking on what is no regular file.
#pragma once

#include <string>
#include <string_view>

namespace qeloctl {

enum class FileRead { kRead, kAbsent, kUnreadable };

// The whole content of the file at the fixed path `fixed` (read at its
// mapped path under the root): kRead; kAbsent when there is no such file;
// kUnreadable with `error` ("cannot read FIXED: REASON") when it cannot be
// opened or read, or is not a regular file (a directory, a FIFO, a device),
// which is never read.
FileRead read_root_file(std::string_view fixed, std::string &content, std::string &error);

}  // namespace qeloctl
