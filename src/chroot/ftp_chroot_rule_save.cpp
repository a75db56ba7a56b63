// Writing a list of rules as the whole new chroot rule file.  An existing
// file is replaced in one step through a temporary file beside it and keeps
// its mode; when there is none, the file is written directly.
#include "qeloftp.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "chroot_rules.h"
#include "platform.h"

namespace {

constexpr char kUnit[] = "ftp_chroot_rule_save";
constexpr char kTemporaryTemplate[] = "/usr/qelo/etc/ftpchrootrule.conf.XXXXXX";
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

bool write_rules(std::FILE *stream, const TORVSzList &rules) {
    for (int i = 0; i < rules.nItem; ++i)
        if (std::fprintf(stream, "%s\n", rules.pszItem[i]) < 0)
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
    }
    std::FILE *get() const { return stream_; }
    explicit operator bool() const { return stream_ != nullptr; }
    bool close() { return std::fclose(std::exchange(stream_, nullptr)) == 0; }

private:
    std::FILE *stream_;
};

// The temporary file made from the template: its descriptor until a stream
// takes it over, and its name, which is removed on every way out that does
// not rename it into place.
class TemporaryFile {
public:
    TemporaryFile() : name_(qelo::root_path(kTemporaryTemplate)), fd_(mkstemp(name_.data())) {}
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    ~TemporaryFile() {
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

// There is no rule file to replace: write it in place.  The flush and the
// close are checked too, so rules that never reached the file are reported.
int write_directly(const std::string &path, const TORVSzList &rules) {
    Stream file(std::fopen(path.c_str(), "w"));
    if (!file)
        return fail(TORV_ERR_OPEN, __LINE__);
    if (!write_rules(file.get(), rules))
        return fail(TORV_ERR_WRITE, __LINE__);
    if (std::fflush(file.get()) != 0)
        return fail(TORV_ERR_WRITE, __LINE__);
    if (!file.close())
        return fail(TORV_ERR_WRITE, __LINE__);
    return 0;
}

// Writes the rules into a temporary file with the old file's mode and
// renames it over the rule file, so a reader sees the old file or the new
// one.  No way out leaves the temporary file behind.  Once the stream on
// the temporary file is open, a failure closes the rule file first, then
// gives up the stream and the temporary file.
int replace(const std::string &path, Stream &old_file, const TORVSzList &rules) {
    struct stat status {};
    if (fstat(fileno(old_file.get()), &status) != 0)
        return fail(TORV_ERR_STAT, __LINE__);

    TemporaryFile temporary;
    if (!temporary)
        return fail(TORV_ERR_OPEN, __LINE__);
    Stream stream(temporary.open_stream());
    if (!stream)
        return fail(TORV_ERR_OPEN, __LINE__);
    const auto abandon = [&old_file](int code, int line) {
        fail(code, line);
        old_file.close();  // only read: how its close goes does not matter
        return -1;
    };
    if (!write_rules(stream.get(), rules))
        return abandon(TORV_ERR_WRITE, __LINE__);
    if (std::fflush(stream.get()) != 0 || fsync(fileno(stream.get())) != 0 ||
        fchmod(fileno(stream.get()), status.st_mode & kModeBits) != 0)
        return abandon(TORV_ERR_WRITE, __LINE__);
    if (!stream.close())
        return abandon(TORV_ERR_WRITE, __LINE__);
    if (!temporary.rename_to(path))
        return abandon(TORV_ERR_RENAME, __LINE__);
    return 0;
}

int save(const TORVSzList &rules) {
    const std::string path = qelo::root_path(qelo::kChrootRuleFile);
    // Opened only to learn the mode of the file being replaced.
    Stream old_file(std::fopen(path.c_str(), "r"));
    if (!old_file)
        return write_directly(path, rules);
    return replace(path, old_file, rules);
}

}  // namespace

extern "C" QELOFTP_API int QELOFTPChrootRuleSave(TORVSzList *pChrootRuleList) {
    if (pChrootRuleList == nullptr)
        return fail(TORV_ERR_INVALID_ARG, __LINE__);
    // A rule holding a line break would plant rules of its own in the file.
    if (any_rule_holds_line_break(*pChrootRuleList))
        return fail(TORV_ERR_INVALID_ARG, __LINE__);
    return qelo::c_boundary(kUnit, -1, [&] { return save(*pChrootRuleList); });
}
