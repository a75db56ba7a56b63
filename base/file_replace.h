// What every writer that replaces a whole file shares, the library's rule
// file writer and the stand-in's atomic writer alike: where the new content
// lands when the path is a symbolic link, the name of its temporary file
// and the clean-up of temporaries that a killed writer left, the owner kept,
// and the directory synced after the rename.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace qelo {

// errno of a file refused because it is not a regular file (a FIFO, a
// directory, a device where a file is expected).
inline constexpr int kNotRegularFile = EINVAL;

// Mode of a file that a writer creates: never group- or world-writable,
// whatever the umask (which may only take more bits away).
inline constexpr mode_t kNewFileMode = 0644;

// The path a write to `path` must replace: `path` itself, or the final
// target of the chain of symbolic links at `path` (a relative link is taken
// from the link's own directory), so that the link stays and its target
// gets the new content.  0, or the errno of the failed step (ELOOP for a
// chain that does not end).  The target need not exist: `*exists` tells.
int final_target(const std::string &path, std::string &target, bool *exists);

// The mkstemp template for a temporary file beside `target`:
// "TARGET.qelotmp-XXXXXX".  The infix tells such files apart from anything
// an administrator keeps beside the file.
std::string temporary_template(const std::string &target);

// True when `name` (a file name without directory) is a temporary that a
// writer of the file named `base` made from temporary_template().
bool is_temporary_of(std::string_view name, std::string_view base);

// Removes the temporaries of `target` that writers killed before their
// rename left behind.  Only a writer that holds the lock serialising the
// writers of `target` may call it: then no live writer owns one.  Failures
// are ignored: a temporary that stays harms nothing.
void remove_stale_temporaries(const std::string &target) noexcept;

// Gives the file open on `fd` the owner and group of `old` when they differ
// and the process may set them (a writer without the privilege leaves the
// file its own).  0, or the errno of a failure other than EPERM.
int keep_owner(int fd, const struct stat &old) noexcept;

// Syncs the directory that holds `path`, so that a rename into it survives
// a crash.  0, or the errno of the failed call.
int sync_directory_of(const std::string &path) noexcept;

}  // namespace qelo
