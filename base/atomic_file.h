// Replacing a whole file so that a reader sees the old content or the new,
// never a mix, and a failure leaves the old file as it was.  Every writer
// that replaces a whole file (the library, the stand-in, the tools) goes
// through here.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace qelo {

// Writes `content` to a temporary file beside the file at `path` (a path
// already under the root), checks every write, gives it the old file's
// owner, group and mode (or `mode_for_new_file`, less any group or world
// write bit, when there is no old file), syncs it, renames it over the old
// file and syncs the directory.
//
// When `path` is a symbolic link, the link's final target is written (the
// temporary file lies in the target's directory) and the link stays; a
// dangling link is refused, and so is anything but a regular file (a FIFO,
// a directory), which is left as it is.  Temporary files that killed
// writers left beside the target are removed first, so every caller must
// hold the lock that serialises the writers of that file (the set-key
// lock, the service lock, the settings lock): a temporary file of a live
// writer would be removed otherwise.
//
// Returns 0, or -1 with `*torv_code` set to TORV_ERR_STAT (the old file's
// mode cannot be read or its link followed), TORV_ERR_OPEN (a dangling link,
// not a regular file, or no temporary file), TORV_ERR_WRITE (writing,
// changing the owner or the mode, syncing or closing failed),
// TORV_ERR_RENAME or TORV_ERR_NO_MEMORY; errno is that of the failed call
// and the temporary file is gone.
int write_file_atomically(const std::string &path, std::string_view content, mode_t mode_for_new_file,
                          int *torv_code) noexcept;

// How replace_file() treats the file's mode and the temporaries beside it.
struct Replacement {
    // The mode of a new file, less any group or world write bit.
    mode_t mode = 0644;
    // False: the file gets `mode` (no group or world write) even when one
    // is there already, for a file whose mode is part of what is written
    // (a file of password hashes is 0600 whatever it was).
    bool keep_old_mode = true;
    // True only for a caller that holds the lock serialising the file's
    // writers: temporaries that killed writers left are removed first.
    bool writers_locked = true;
};

// write_file_atomically() with the mode and the clean-up as `how` says;
// the same results.
int replace_file(const std::string &path, std::string_view content, const Replacement &how,
                 int *torv_code) noexcept;

// Removes the temporary files that killed writers left beside the file that
// a write to `path` would replace, for a writer that finds nothing to
// change.  The same lock as for write_file_atomically() must be held.
void remove_stale_temporaries_of(const std::string &path) noexcept;

}  // namespace qelo
