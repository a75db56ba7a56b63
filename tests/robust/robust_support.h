// What the robustness tests share: running a piece of the test in a child
// process under a watchdog, holding a lock from another process, and large
// files that widen the window of a write.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "../chroot/chroot_support.h"
#include "qelocore.h"

namespace qelo::test {

// Every robustness test that mounts, chowns to a foreign owner or storms a
// writer with SIGKILL runs only as root; elsewhere it says so at once.
#define QELO_NEEDS_ROOT()                  \
    do {                                   \
        if (::geteuid() != 0)              \
            GTEST_SKIP() << "needs root";  \
    } while (0)

// Reaps `pid`, waiting at most until `deadline`; on the deadline the child
// is killed.  The wait status, or nullopt when it had to be killed.
inline std::optional<int> reap_by(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    for (;;) {
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return status;
        if (got < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        ::usleep(2000);
    }
}

// What a child run under the watchdog reported.
struct ChildReport {
    bool finished = false;  // false: it was still running at the deadline and was killed
    std::string text;       // what the child's body returned
};

// A forked child that runs `body` and hands back the text it returns.  A
// child that has not ended by the deadline given to finish() is killed and
// counts as hung.  Several may run at once.
class WatchedChild {
public:
    explicit WatchedChild(const std::function<std::string()> &body) {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(pipe_fds[0]);
            std::string text = body();
            for (std::string_view rest = text; !rest.empty();) {
                ssize_t written = ::write(pipe_fds[1], rest.data(), rest.size());
                if (written <= 0)
                    break;
                rest.remove_prefix(static_cast<size_t>(written));
            }
            ::_exit(0);
        }
        ::close(pipe_fds[1]);
        if (pid_ < 0)
            ::close(pipe_fds[0]);
        else
            read_fd_ = pipe_fds[0];
    }
    WatchedChild(const WatchedChild &) = delete;
    WatchedChild &operator=(const WatchedChild &) = delete;
    ~WatchedChild() {
        if (pid_ > 0)
            finish(std::chrono::steady_clock::now());
    }

    ChildReport finish(std::chrono::steady_clock::time_point deadline) {
        ChildReport report;
        if (pid_ <= 0)
            return report;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{read_fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[4096];
            ssize_t got = ::read(read_fd_, buffer, sizeof buffer);
            if (got <= 0)
                break;
            report.text.append(buffer, static_cast<size_t>(got));
        }
        ::close(read_fd_);
        std::optional<int> status = reap_by(pid_, deadline);
        pid_ = -1;
        report.finished = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
        return report;
    }

private:
    pid_t pid_ = -1;
    int read_fd_ = -1;
};

inline ChildReport run_watched(const std::function<std::string()> &body,
                               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    WatchedChild child(body);
    return child.finish(std::chrono::steady_clock::now() + limit);
}

// A lock held by another process for as long as the object lives: the
// child takes it with `take` (true when taken), tells the parent, and
// keeps it until the parent goes away or the object is destroyed.
class LockHeldElsewhere {
public:
    explicit LockHeldElsewhere(const std::function<bool()> &take) {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (::pipe2(release, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            char taken = take() ? 'y' : 'n';
            (void)!::write(ready[1], &taken, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1);  // returns when the parent's end closes
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_fd_ = release[1];
        char taken = 'n';
        held_ = pid_ > 0 && ::read(ready[0], &taken, 1) == 1 && taken == 'y';
        ::close(ready[0]);
    }
    LockHeldElsewhere(const LockHeldElsewhere &) = delete;
    LockHeldElsewhere &operator=(const LockHeldElsewhere &) = delete;
    ~LockHeldElsewhere() {
        if (release_fd_ >= 0)
            ::close(release_fd_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
    bool held_ = false;
};

// Takes an exclusive flock on the lock file `file` (a full path), creating
// it; the descriptor stays open in the calling (child) process.
inline bool flock_file(const std::string &file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
}

// The whole content of `file` (a full path), or nullopt when it cannot be
// read.  Not through the interposed stdio, so the harness does not see it.
inline std::optional<std::string> read_text(const std::string &file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    if (got < 0)
        return std::nullopt;
    return text;
}

// One entry of a directory tree as a test compares it: its type, its
// content (a symbolic link's text for a link), owner, group and mode.
struct EntryState {
    char type = '?';  // 'f' file, 'd' directory, 'l' symbolic link, 'p' FIFO
    std::string content;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    bool operator==(const EntryState &) const = default;
};

using TreeState = std::map<std::string, EntryState>;

// Every entry under `top` by its path relative to `top`, symbolic links not
// followed; the subtrees named in `skipped` (relative) are left out.
inline void add_tree(const std::string &top, const std::string &rel, const std::set<std::string> &skipped,
                     TreeState &tree) {
    std::string full = rel.empty() ? top : top + "/" + rel;
    DIR *dir = ::opendir(full.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> names;
    while (dirent *entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string &name : names) {
        std::string child = rel.empty() ? name : rel + "/" + name;
        if (skipped.count(child) != 0)
            continue;
        struct stat status {};
        if (::lstat((top + "/" + child).c_str(), &status) != 0)
            continue;
        EntryState state;
        state.uid = status.st_uid;
        state.gid = status.st_gid;
        state.mode = status.st_mode & 07777;
        if (S_ISREG(status.st_mode)) {
            state.type = 'f';
            state.content = read_text(top + "/" + child).value_or("<unreadable>");
        } else if (S_ISLNK(status.st_mode)) {
            state.type = 'l';
            char target[4096];
            ssize_t length = ::readlink((top + "/" + child).c_str(), target, sizeof target);
            state.content.assign(target, length > 0 ? static_cast<size_t>(length) : 0);
        } else if (S_ISFIFO(status.st_mode)) {
            state.type = 'p';
        } else if (S_ISDIR(status.st_mode)) {
            state.type = 'd';
        }
        tree[child] = state;
        if (state.type == 'd')
            add_tree(top, child, skipped, tree);
    }
}

inline TreeState tree_state(const std::string &top, const std::set<std::string> &skipped = {}) {
    TreeState tree;
    add_tree(top, "", skipped, tree);
    return tree;
}

// The entries in which two states of a tree differ, for a failure message.
inline std::string tree_differences(const TreeState &before, const TreeState &after) {
    std::string text;
    for (const auto &[name, state] : before) {
        auto found = after.find(name);
        if (found == after.end())
            text += " removed:" + name;
        else if (!(found->second == state))
            text += " changed:" + name;
    }
    for (const auto &[name, state] : after)
        if (before.count(name) == 0)
            text += " added:" + name;
    return text;
}

// `lines` settings lines that no writer of the library touches, so that a
// whole-file rewrite takes long enough to be caught in the middle.
// Their keys are numbered from `first`.
inline std::string filler_settings(int lines, int first = 0) {
    std::string text;
    text.reserve(static_cast<size_t>(lines) * 40);
    for (int i = first; i < first + lines; ++i)
        text += "robust_filler_" + std::to_string(i) + "=value of filler line " + std::to_string(i) + "\n";
    return text;
}

}  // namespace qelo::test
