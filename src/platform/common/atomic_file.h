// Replacing a whole file so that a reader sees the old content or the new,
// never a mix, and a failure leaves the old file as it was.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace qelo {

// Writes `content` to a temporary file beside `path` (a path already under
// the root), checks every write, gives it the old file's mode (or
// `mode_for_new_file` when there is no old file), syncs it and renames it
// over `path`.  Returns 0, or -1 with `*torv_code` set to TORV_ERR_STAT (the
// old file's mode cannot be read), TORV_ERR_OPEN (no temporary file),
// TORV_ERR_WRITE (writing, changing the mode, syncing or closing failed),
// TORV_ERR_RENAME or TORV_ERR_NO_MEMORY; errno is that of the failed call
// and the temporary file is gone.
int write_file_atomically(const std::string &path, std::string_view content, mode_t mode_for_new_file,
                          int *torv_code) noexcept;

}  // namespace qelo
