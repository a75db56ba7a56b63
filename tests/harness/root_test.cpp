// The per-test appliance root and its file helpers.
#include <filesystem>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness_internal.h"
#include "qelo_test.h"

namespace qelo::test {
namespace {

// The harness's own file access goes around the interposers.
ssize_t raw_write(int fd, const void *data, size_t size) {
    return real<ssize_t(int, const void *, size_t)>("write")(fd, data, size);
}

// Makes each directory whose name ends before a slash, so /tmp/r/etc/passwd gives /tmp, /tmp/r and
// /tmp/r/etc but no passwd. The search starts at 1 because the leading slash has no name before
// it. The result of mkdir is ignored since parents that exist already fail with EEXIST; in
// write_all a parent that is really missing shows up when the open fails.
void make_parents(const std::string &file) {
    for (std::size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1))
        ::mkdir(file.substr(0, slash).c_str(), 0755);
}

// The caller picks O_TRUNC or O_APPEND through flags. The mode counts only when the open creates
// the file, and the umask still applies to it. A failed ASSERT marks the test as failed and
// returns from this function, but the caller runs on.
void write_all(const std::string &file, std::string_view content, int flags, mode_t mode) {
    make_parents(file);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
    ASSERT_GE(fd, 0) << "cannot open " << file << ": " << std::strerror(errno);
    // A write may take fewer bytes than offered, so the view is moved past what was taken and the
    // rest is offered again. A return of zero fails the test instead of looping forever. Empty
    // content skips the loop and still leaves the file created.
    while (!content.empty()) {
        ssize_t written = raw_write(fd, content.data(), content.size());
        ASSERT_GT(written, 0) << "cannot write " << file;
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

void append(const std::string &file, std::string_view content) { write_all(file, content, O_APPEND, 0644); }

// Callback for nftw. remove() handles both files and empty directories, and a nonzero return ends
// the walk.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }

// Ends every service process that a test left running under its root.
// Field 22 of /proc/PID/stat (the start time), counted after the last ')'
// since the command name may hold one; empty when the process is gone.
std::string start_time_of(pid_t pid) {
    std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(stat_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    // One byte is held back from the read, so the zeroed buffer always ends in a NUL.
    char text[1024] = {};
    ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    // A failed read gives an empty view, which has no ')' and so ends as an empty start time.
    std::string_view stat(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    std::size_t at = stat.rfind(')');
    if (at == std::string_view::npos)
        return {};
    stat.remove_prefix(at + 1);
    // Counting starts at 3 because the pid and the command name, fields 1 and 2, lie before the
    // ')'. Each round skips the blanks and then one field, so the result is the 20th word after
    // the parenthesis.
    for (int field = 3; field <= 22; ++field) {
        std::size_t begin = stat.find_first_not_of(' ');
        if (begin == std::string_view::npos)
            return {};
        stat.remove_prefix(begin);
        std::size_t end = stat.find(' ');
        // Tested before the check for a missing blank: field 22 may be the last word, and substr
        // then takes all that is left.
        if (field == 22)
            return std::string(stat.substr(0, end));
        if (end == std::string_view::npos)
            return {};
        stat.remove_prefix(end);
    }
    return {};
}

// Kills what a test's services left running.  A pid file names its process
// by pid and start time; only a process that still matches both is killed,
// so a reused pid or a pid file a test wrote by hand is left alone.  The
// files are opened without blocking, since a test may leave a FIFO there.
void stop_leftover_services(const std::string &root) {
    std::string run = root + "/var/run/qelo";
    DIR *dir = ::opendir(run.c_str());
    // No such directory means there are no pid files to go through.
    if (dir == nullptr)
        return;
    while (dirent *entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // At least five characters are needed, so a bare ".pid" is passed over, and size() - 4
        // cannot wrap around on a shorter name.
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".pid") != 0)
            continue;
        // O_NOFOLLOW makes the open fail on a symbolic link, so a link in this directory cannot
        // lead to a pid file elsewhere.
        int fd = ::open((run + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat status {};
        char text[64] = {};
        // Anything but a regular file counts as zero bytes read. The start time below is then
        // empty and nothing is killed.
        ssize_t got = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? ::read(fd, text, sizeof text - 1) : 0;
        ::close(fd);
        std::string_view lines(text, got > 0 ? static_cast<std::size_t>(got) : 0);
        std::size_t newline = lines.find('\n');
        // atol stops at the first character that is no digit, here the newline. Text without a
        // leading number gives 0, which the test for pid > 1 turns away.
        pid_t pid = static_cast<pid_t>(std::atol(text));
        // The second line holds the start time: "4711\n88123\n" gives pid 4711 and, once trimmed,
        // start "88123". With no newline the start stays empty.
        std::string_view start = newline == std::string_view::npos ? std::string_view() : lines.substr(newline + 1);
        while (!start.empty() && (start.back() == '\n' || start.back() == ' '))
            start.remove_suffix(1);
        // kill() takes 0 and negative numbers as process groups, and 1 is init, so pid must be
        // above 1; the test process spares itself too. The start must not be empty, because
        // start_time_of is empty for a process that is gone and two empty strings would match.
        if (pid > 1 && pid != ::getpid() && !start.empty() && start == start_time_of(pid))
            ::kill(pid, SIGKILL);
    }
    ::closedir(dir);
}

}  // namespace

// Waits for the children in the order given, blocking on each. A child that exits with a nonzero
// status or dies from a signal is noted as a failure and the loop goes on, while a failed waitpid
// ends it.
void expect_children_succeed(const std::vector<pid_t> &children) {
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// Derived fixtures must call this before they use any file helper, since path() builds on root_.
// Faults are cleared first, so that none left armed by an earlier test can hit the setup itself.
void RootTest::SetUp() {
    clear_faults();
    clear_calls();
    clear_logs();
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/qelo-test-XXXXXX";
    char *made = ::mkdtemp(pattern);
    // On failure the ASSERT leaves before root_ is set. TearDown still runs then and has to cope
    // with an empty root_.
    ASSERT_NE(made, nullptr) << std::strerror(errno);
    root_ = made;
    ::setenv("QELO_ROOT", root_.c_str(), 1);
    make_dir("etc");
    make_dir("usr/qelo/etc");
}

// Order matters: faults go first so that they cannot disturb the cleanup, and services are stopped
// before the tree is removed, since their pid files lie in it. FTW_DEPTH visits a directory after
// its contents, when it can be removed, and FTW_PHYS removes symbolic links without following them
// out of the root.
void RootTest::TearDown() {
    clear_faults();
    // With an empty root_ the cleanup would look in /var/run/qelo of the machine itself.
    if (root_.empty())
        return;
    stop_leftover_services(root_);
    ::nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    ::unsetenv("QELO_ROOT");
}

// Leading slashes are dropped, so "/etc/passwd" and "etc/passwd" name the same file below the
// root. An empty rel gives the root with a slash after it.
std::string RootTest::path(std::string_view rel) const {
    while (!rel.empty() && rel.front() == '/')
        rel.remove_prefix(1);
    return root_ + "/" + std::string(rel);
}

// The old entry is unlinked first, so the content goes into a new file and not through a link or
// into a FIFO a test put there. The chmod at the end sets the exact mode, which the umask may have
// cut down when the file was created: 0666 under umask 022 would come out as 0644.
void RootTest::write_file(std::string_view rel, std::string_view content, mode_t mode) const {
    std::string file = path(rel);
    ::unlink(file.c_str());
    write_all(file, content, O_TRUNC, mode);
    ::chmod(file.c_str(), mode);
}

std::string RootTest::read_file(std::string_view rel) const {
    std::string file = path(rel);
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ASSERT macros need a function that returns void, so the failure is recorded here and the
        // test goes on with an empty string.
        ADD_FAILURE() << "cannot read " << file << ": " << std::strerror(errno);
        return {};
    }
    std::string content;
    char buffer[65536];
    // Each piece is appended with its length, so NUL bytes in the file are kept.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return content;
}

bool RootTest::exists(std::string_view rel) const {
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link counts as existing even when its target
    // does not.
    return ::lstat(path(rel).c_str(), &st) == 0;
}

mode_t RootTest::mode_of(std::string_view rel) const {
    struct stat st;
    // Unlike exists(), stat follows a symbolic link and gives the mode of its target.
    if (::stat(path(rel).c_str(), &st) != 0) {
        ADD_FAILURE() << "cannot stat " << path(rel);
        return 0;
    }
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
    // becomes 0644.
    return st.st_mode & 07777;
}

void RootTest::make_dir(std::string_view rel) const {
    // make_parents creates what ends before a slash, so the added slash makes it create the last
    // directory too.
    std::string dir = path(rel) + "/";
    make_parents(dir);
}

std::vector<std::string> RootTest::list_dir(std::string_view rel) const {
    std::vector<std::string> names;
    DIR *dir = ::opendir(path(rel).c_str());
    // A directory that cannot be opened gives the same empty list as an empty one; use exists() to
    // tell them apart.
    if (dir == nullptr)
        return names;
    while (dirent *entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    // readdir promises no order, so the names are sorted to let tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

void RootTest::copy_sample_root() const {
    std::filesystem::copy(QELO_SOURCE_DIR "/examples/root", root(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path("etc/shadow"), std::filesystem::perms(0600));
}

// Replaces the whole file, so keys written by an earlier call are gone.
void RootTest::write_settings(std::string_view content) const { write_file("etc/qeloinfo.conf", content); }

std::string RootTest::settings() const { return read_file("etc/qeloinfo.conf"); }

// Gives the value on the first line with this key, so "a=1\na=2\n" gives "1" for a. "<absent>"
// keeps a missing key apart from one with an empty value. The file is looked for first because
// read_file would count its absence as a test failure.
std::string RootTest::setting(std::string_view key) const {
    if (!exists("etc/qeloinfo.conf"))
        return "<absent>";
    std::string content = settings();
    // The '=' belongs to the prefix, so asking for "ftp" does not match a line "ftpport=21".
    std::string prefix = std::string(key) + "=";
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        // The last line may lack its newline; start then moves past the end and the loop stops.
        if (end == std::string::npos)
            end = content.size();
        std::string_view line(content.data() + start, end - start);
        if (line.substr(0, prefix.size()) == prefix)
            return std::string(line.substr(prefix.size()));
        start = end + 1;
    }
    return "<absent>";
}

// Appends one passwd line, such as "alice:x:501:100::/share/homes/alice:/bin/sh". Repeated calls
// add up, nothing checks for a duplicate, and the home directory is not created.
void RootTest::add_user(std::string_view name, uint32_t uid, uint32_t gid, std::string_view home,
                        bool domain) const {
    std::string line = std::string(name) + ":x:" + std::to_string(uid) + ":" + std::to_string(gid) + "::" +
                       std::string(home) + ":/bin/sh\n";
    append(path(domain ? "usr/qelo/etc/domain/passwd" : "etc/passwd"), line);
}

// The members go in as given, already joined by commas: "staff:x:100:alice,bob".
void RootTest::add_group(std::string_view name, uint32_t gid, std::string_view members, bool domain) const {
    std::string line = std::string(name) + ":x:" + std::to_string(gid) + ":" + std::string(members) + "\n";
    append(path(domain ? "usr/qelo/etc/domain/group" : "etc/group"), line);
}

// Appends a section such as "[pub]" with "path=/share/pub". An empty access list leaves its line
// out altogether, and the share's directory is not created.
void RootTest::add_share(std::string_view name, std::string_view dir, std::string_view noaccess,
                         std::string_view readonly, std::string_view readwrite) const {
    std::string section = "[" + std::string(name) + "]\npath=" + std::string(dir) + "\n";
    if (!noaccess.empty())
        section += "noaccess=" + std::string(noaccess) + "\n";
    if (!readonly.empty())
        section += "readonly=" + std::string(readonly) + "\n";
    if (!readwrite.empty())
        section += "readwrite=" + std::string(readwrite) + "\n";
    append(path("usr/qelo/etc/shares.conf"), section);
}

void RootTest::write_service(std::string_view name, bool enabled, std::string_view exec) const {
    std::string content = std::string("enabled=") + (enabled ? "yes" : "no") + "\n";
    // With an empty exec the key is left out, not stored with an empty value.
    if (!exec.empty())
        content += "exec=" + std::string(exec) + "\n";
    write_file("usr/qelo/etc/services/" + std::string(name) + ".conf", content);
}

void RootTest::copy_sample_file(std::string_view rel) const {
    const std::string target = path(rel);
    make_parents(target);
    std::filesystem::copy_file(std::string(QELO_SOURCE_DIR) + "/examples/root/" + std::string(rel), target,
                               std::filesystem::copy_options::overwrite_existing);
}

void RootTest::install_sample_program(std::string_view name) const {
    copy_sample_file("usr/qelo/bin/" + std::string(name));
    copy_sample_file("usr/qelo/lib/runtime-files.sh");
}

void RootTest::set_max_connections(int count) const {
    // Writes the file anew, so it holds this one setting afterwards.
    write_file("usr/qelo/etc/platform.conf", "max_connections=" + std::to_string(count) + "\n");
}

}  // namespace qelo::test
