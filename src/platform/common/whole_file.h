// Reading a whole file into a string, for the stand-in's readers that
// parse a file at once (account files, shares.conf), and telling whether
// the file has changed since, so that a parsed form can be kept until then.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace qelo {

// What a file looked like: a parsed form of it is current while the file
// still looks the same and sits at the same path.  Device, inode, size and
// the modification time to the nanosecond are compared, so a rewrite of the
// same size, or another file renamed into place, is seen.
struct FileSignature {
    std::string path;
    int error = 0;  // errno of the failed read; ENOENT for a missing file
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec mtime{};

    bool missing() const { return error == ENOENT || error == ENOTDIR; }
    bool unreadable() const { return error != 0 && !missing(); }
    bool same_as(const FileSignature &other) const;
};

// Reads the file at `path` (already under the root) into `content`; the
// signature describes exactly the bytes read (it is taken from the open
// descriptor).  A file that cannot be read leaves `content` empty and its
// errno in the signature.  Out of memory throws std::bad_alloc.
FileSignature read_whole_file(std::string path, std::string &content);

// The signature the file at `path` has now.
FileSignature current_signature(std::string path);

// Calls `fn(line)` for every line of `content`, each without its line end
// ("\n" or "\r\n"); an unterminated last line counts too.
template <class Fn>
void for_each_line(std::string_view content, Fn &&fn) {
    while (!content.empty()) {
        std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        fn(line);
    }
}

}  // namespace qelo
