// What every fuzz target shares: a check that stops the run, an appliance
// root of the process's own, files written into it, and the pieces of the
// plain models (the fields of an input, the lines of a text).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fuzz {

// A failed check is a finding: abort, so that libFuzzer saves the input.
inline void require(bool condition) {
    if (!condition)
        std::abort();
}

namespace detail {

inline std::string &root_dir() {
    static std::string dir;
    return dir;
}

inline int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

inline void remove_root() { nftw(root_dir().c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

// A memory file system keeps the writers' syncs cheap, so a target runs at
// the speed of its parsing rather than of the disk.
inline std::string temporary_parent() {
    struct stat status {};
    if (stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode) && access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    const char *tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

}  // namespace detail

// The process's appliance root, made on first use and removed at exit;
// QELO_ROOT names it from then on.
inline const std::string &root() {
    std::string &dir = detail::root_dir();
    if (dir.empty()) {
        std::string pattern = detail::temporary_parent() + "/qelo-fuzz-XXXXXX";
        require(mkdtemp(pattern.data()) != nullptr);
        dir = pattern;
        require(setenv("QELO_ROOT", dir.c_str(), 1) == 0);
        std::atexit(detail::remove_root);
    }
    return dir;
}

// The path of `fixed` ("/etc/passwd") under the root.
inline std::string under_root(std::string_view fixed) { return root() + std::string(fixed); }

// Makes the directory `fixed` under the root, and its parents.
inline void make_dirs(std::string_view fixed) {
    std::string path = root();
    for (std::size_t at = 1; at <= fixed.size(); ++at) {
        if (at == fixed.size() || fixed[at] == '/') {
            path = root() + std::string(fixed.substr(0, at));
            require(mkdir(path.c_str(), 0755) == 0 || errno == EEXIST);
        }
    }
}

// Stores `content` as the file `fixed` under the root.  It is written to a
// new file renamed into place, so the file has a new inode each time: a
// reader that keeps a parsed form until the file changes sees every change,
// even two of the same size within one tick of the file system's clock.
inline void put_file(std::string_view fixed, std::string_view content) {
    const std::string path = under_root(fixed);
    const std::string fresh = path + ".fuzz-new";
    int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    require(fd >= 0);
    require(write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()));
    require(close(fd) == 0);
    require(rename(fresh.c_str(), path.c_str()) == 0);
}

// The bytes of the file `fixed` under the root.
inline std::string file_text(std::string_view fixed) {
    std::string content;
    int fd = open(under_root(fixed).c_str(), O_RDONLY | O_CLOEXEC);
    require(fd >= 0);
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return content;
}

// An input cut at its first `count` NULs: `count` texts, then the rest
// (which may hold NULs of its own).  nullopt when it has fewer NULs.
struct Fields {
    std::vector<std::string> texts;
    std::string_view rest;
};

inline std::optional<Fields> split_input(const uint8_t *data, std::size_t size, std::size_t count) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    Fields fields;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t nul = input.find('\0');
        if (nul == std::string_view::npos)
            return std::nullopt;
        fields.texts.emplace_back(input.substr(0, nul));
        input.remove_prefix(nul + 1);
    }
    fields.rest = input;
    return fields;
}

// One line of a text: where it starts, and its bytes without the line end
// ("\n", or "\r\n"); an unterminated last line counts, and keeps a "\r" it
// ends with.
struct Line {
    std::size_t begin;
    std::string_view text;
};

inline std::vector<Line> lines_of(std::string_view content) {
    std::vector<Line> lines;
    for (std::size_t start = 0; start < content.size();) {
        std::size_t newline = content.find('\n', start);
        std::size_t stop = newline == std::string_view::npos ? content.size() : newline;
        if (newline != std::string_view::npos && stop > start && content[stop - 1] == '\r')
            --stop;
        lines.push_back({start, content.substr(start, stop - start)});
        if (newline == std::string_view::npos)
            break;
        start = newline + 1;
    }
    return lines;
}

// `text` without the spaces and tabs around it.
inline std::string_view without_blanks(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The fields of `text` split at every `separator`, empty ones kept.
inline std::vector<std::string_view> split_at(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    for (;;) {
        std::size_t at = text.find(separator);
        fields.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return fields;
        text.remove_prefix(at + 1);
    }
}

}  // namespace fuzz
