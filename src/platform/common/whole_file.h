// Reading a whole file into a string, for the stand-in's readers that
// parse a file at once (account files, shares.conf).
#pragma once

#include <string>
#include <sys/stat.h>

namespace qelo {

// Reads the file at `path` (already under the root) into `content`.  0, or
// the errno of the failed open, fstat or read.  `info`, when given,
// receives the file's status taken from the open descriptor, so it
// describes exactly the bytes read.  Out of memory throws std::bad_alloc.
int read_whole_file(const std::string &path, std::string &content, struct stat *info = nullptr);

}  // namespace qelo
