// Writing a list of rules as the whole new chroot rule file.  An existing
// file is replaced in one step through a temporary file beside it and keeps
// its owner and mode; when there is none, the file is created.
#include "qeloftp.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "chroot_rules.h"
#include "file_replace.h"
#include "platform.h"

namespace {

constexpr char kUnit[] = "ftp_chroot_rule_save";
// The permission bits with the set-user-id, set-group-id and sticky bits.
constexpr mode_t kModeBits = 0xfff;

int fail(int code, int line) {
    qelo::set_error(code, kUnit, line);
    return -1;
}

bool any_rule_holds_line_break(const TORVSzList &rules) {
    for (int i = 0; i < rules.nItem; ++i)
        if (qelo::holds_line_break(rules.pszItem[i]))
            return true;
    return false;
}

// Each rule and its newline, put as they are rather than printed through
// a format, which would cost more than the copy itself.
bool write_rules(std::FILE *stream, const TORVSzList &rules) {
    for (int i = 0; i < rules.nItem; ++i)
        if (std::fputs(rules.pszItem[i], stream) < 0 || std::fputc('\n', stream) == EOF)
            return false;
    return true;
}

// A stream that is closed when it goes out of scope, unless close() took
// it first and reported how that went.
class Stream {
public:
    explicit Stream(std::FILE *stream) : stream_(stream) {}
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    ~Stream() {
        if (stream_ != nullptr)
            std::fclose(stream_);
        std::free(buffer_);
    }
    std::FILE *get() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }
    bool close() { return std::fclose(std::exchange(stream_, nullptr)) == 0; }

    // Gives the stream a buffer of kWriteBufferSize bytes, so that a large
    // rule file goes out in a few writes instead of one per 4 KiB.  Without
    // the memory for it the stream keeps its own buffer: the bytes written
    // are the same.
    void use_large_buffer() {
        buffer_ = static_cast<char *>(std::malloc(kWriteBufferSize));
        if (buffer_ != nullptr && setvbuf(stream_, buffer_, _IOFBF, kWriteBufferSize) != 0) {
            std::free(buffer_);
            buffer_ = nullptr;
        }
    }

private:
    // Below the allocator's threshold for a mapping of its own, so that a
    // save of a few rules does not pay for one.
    static constexpr std::size_t kWriteBufferSize = 64 * 1024;

    std::FILE *stream_;
    char *buffer_ = nullptr;  // outlives the stream, which writes from it until closed
};

// A file that this save created: its descriptor until a stream takes it
// over, and its name, which is removed on every way out unless the file
// was put in place.
class NewFile {
public:
    // A temporary file made from the mkstemp template `name_template`.
    struct Temporary {};
    NewFile(Temporary, std::string name_template)
        : name_(std::move(name_template)), fd_(mkstemp(name_.data())) {}
    // The file `path`, created only when nothing stands there, not even a
    // dangling symbolic link, and never group- or world-writable.
    explicit NewFile(std::string path)
        : name_(std::move(path)),
          fd_(open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, qelo::kNewFileMode)) {}
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    ~NewFile() {
        if (fd_ >= 0)
            close(fd_);
        if (created_)
            unlink(name_.c_str());
    }
    explicit operator bool() const { return created_; }
    // The stream opened on the descriptor owns the descriptor from then on.
    std::FILE *open_stream() {
        std::FILE *stream = fdopen(fd_, "w");
        if (stream != nullptr)
            fd_ = -1;
        return stream;
    }
    // The file stays where it was created.
    void keep() { created_ = false; }
    bool rename_to(const std::string &target) {
        if (std::rename(name_.c_str(), target.c_str()) != 0)
            return false;
        created_ = false;
        return true;
    }

private:
    std::string name_;
    int fd_;
    bool created_ = fd_ >= 0;
};

// There is no rule file: create it and write the rules into it.  The
// flush and the close are checked too, and any failure removes the file
// again, so that the path is as it was.
int write_new(const std::string &path, const TORVSzList &rules) {
    NewFile file(path);
    if (!file)
        return fail(TORV_ERR_OPEN, __LINE__);
    Stream stream(file.open_stream());
    if (!stream)
        return fail(TORV_ERR_OPEN, __LINE__);
    stream.use_large_buffer();
    if (!write_rules(stream.get(), rules))
        return fail(TORV_ERR_WRITE, __LINE__);
    if (std::fflush(stream.get()) != 0)
        return fail(TORV_ERR_WRITE, __LINE__);
    if (!stream.close())
        return fail(TORV_ERR_WRITE, __LINE__);
    file.keep();
    return 0;
}

// Opens the existing rule file for reading without waiting on it (a FIFO
// in its place must not block the save); null when it cannot be opened.
std::FILE *open_existing(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::FILE *stream = fdopen(fd, "r");
    if (stream == nullptr)
        close(fd);
    return stream;
}

// Gives the finished temporary file the old file's owner and mode.  The
// owner goes first: changing it may clear the set-id bits.
bool keep_owner_and_mode(std::FILE *stream, const struct stat &old) {
    return qelo::keep_owner(fileno(stream), old) == 0 && fchmod(fileno(stream), old.st_mode & kModeBits) == 0;
}

// Writes the rules into a temporary file beside the rule file `path`, with
// the old file's owner and mode, and renames it over the rule file, so a
// reader sees the old file or the new one.  No way out leaves the
// temporary file behind.  Once the stream on the temporary file is open, a
// failure closes the rule file first, then gives up the stream and the
// temporary file.
int replace(const std::string &path, const TORVSzList &rules) {
    // Opened only to learn the owner and mode of the file being replaced.
    Stream old_file(open_existing(path));
    if (!old_file)
        return fail(TORV_ERR_OPEN, __LINE__);
    struct stat status {};
    if (fstat(fileno(old_file.get()), &status) != 0)
        return fail(TORV_ERR_STAT, __LINE__);
    if (!S_ISREG(status.st_mode))
        return fail(TORV_ERR_OPEN, __LINE__);

    NewFile temporary(NewFile::Temporary{}, qelo::temporary_template(path));
    if (!temporary)
        return fail(TORV_ERR_OPEN, __LINE__);
    Stream stream(temporary.open_stream());
    if (!stream)
        return fail(TORV_ERR_OPEN, __LINE__);
    stream.use_large_buffer();
    const auto abandon = [&old_file](int code, int line) {
        fail(code, line);
        old_file.close();  // only read: how its close goes does not matter
        return -1;
    };
    if (!write_rules(stream.get(), rules))
        return abandon(TORV_ERR_WRITE, __LINE__);
    if (std::fflush(stream.get()) != 0 || fsync(fileno(stream.get())) != 0 ||
        !keep_owner_and_mode(stream.get(), status))
        return abandon(TORV_ERR_WRITE, __LINE__);
    if (!stream.close())
        return abandon(TORV_ERR_WRITE, __LINE__);
    if (!temporary.rename_to(path))
        return abandon(TORV_ERR_RENAME, __LINE__);
    // The new file is in place; a failed sync of its directory only makes
    // the rename less durable and is not reported.
    qelo::sync_directory_of(path);
    return 0;
}

// Saves under the rule file's lock, which also makes every temporary file
// of the rule file that is there a stale one of a writer that was killed.
// A symbolic link at the rule file's path stays: its final target gets the
// new content.
int save(const TORVSzList &rules) {
    qelo::RuleFileLock lock;
    if (!lock.held())
        return fail(lock.code(), __LINE__);
    const std::string path = qelo::root_path(qelo::kChrootRuleFile);
    std::string target;
    bool exists = false;
    if (qelo::final_target(path, target, &exists) != 0)
        return fail(TORV_ERR_OPEN, __LINE__);
    // A link whose target is missing is no file to create: it could lead
    // anywhere, out of the root too.
    if (!exists && target != path)
        return fail(TORV_ERR_OPEN, __LINE__);
    qelo::remove_stale_temporaries(target);
    if (!exists)
        return write_new(target, rules);
    return replace(target, rules);
}

}  // namespace

extern "C" QELOFTP_API int QELOFTPChrootRuleSave(TORVSzList *pChrootRuleList) noexcept {
    return qelo::c_boundary(kUnit, -1, [&] {
        if (pChrootRuleList == nullptr)
            return fail(TORV_ERR_INVALID_ARG, __LINE__);
        // A rule holding a line break would plant rules of its own in the file.
        if (any_rule_holds_line_break(*pChrootRuleList))
            return fail(TORV_ERR_INVALID_ARG, __LINE__);
        return save(*pChrootRuleList);
    });
}
