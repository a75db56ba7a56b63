// Settings files: "key=value" lines read with TORVCFileGetKeyValue and
// TORVCFileCheckKeyValue and written with TORVCINFOSetKeyValue, and INI
// sections read with TORVCFileGetSectionValue.
//
// A line ends at "\n"; a "\r" right before it belongs to the line end, so a
// file edited with CRLF line ends reads the same and keeps them on writes.
// The readers search the file through a fixed buffer and allocate nothing,
// so running out of memory never makes a key look absent; the writer finds
// the line it replaces with the same search.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "atomic_file.h"
#include "core_support.h"
#include "file_buffer.h"
#include "file_replace.h"
#include "fixed_paths.h"
#include "lock_file.h"
#include "qelocore.h"
#include "root_path.h"
#include "settings_scan.h"

namespace {

constexpr char kUnit[] = "settings_file";

using qelo::FileBuffer;
using qelo::trim_blanks;
using qelo::core::set_error;

// Runs `lines` over the open file; 0, or the error code (recorded) when the
// file could not be opened or read.
template <class Lines>
int scan(qelo::SettingsFile &file, Lines &lines) noexcept {
    int code = file.code() != 0 ? file.code() : file.scan(lines);
    if (code != 0)
        set_error(code, kUnit, __LINE__);
    return code;
}

// Copies a value found; -1 with the error code recorded when it cannot be
// read back.
int copy_value(const qelo::SettingsFile &file, const qelo::FoundValue &value, char *buffer, int size) noexcept {
    int stored = file.copy(value, buffer, size);
    if (stored < 0)
        set_error(TORV_ERR_READ, kUnit, __LINE__);
    return stored;
}

// The first line of `key` in the open file; 0, or the error code
// (recorded).
int find_key(const qelo::SettingsFile &file, std::string_view key, qelo::SearchBuffer &buffer,
             std::optional<qelo::FoundValue> *found) noexcept {
    int code = file.code() != 0 ? file.code() : file.find(key, buffer, found);
    if (code != 0)
        set_error(code, kUnit, __LINE__);
    return code;
}

int get_key_value(const char *path, std::string_view key, char *buffer, int size) noexcept {
    qelo::SettingsFile file(path, kUnit);
    qelo::SearchBuffer search;
    std::optional<qelo::FoundValue> value;
    if (find_key(file, key, search, &value) != 0)
        return -1;
    return value ? copy_value(file, *value, buffer, size) : 0;
}

int check_key_value(const char *path, std::string_view key, std::string_view expected) noexcept {
    qelo::SettingsFile file(path, kUnit);
    qelo::SearchBuffer search;
    std::optional<qelo::FoundValue> value;
    if (find_key(file, key, search, &value) != 0 || !value)
        return 0;
    int equal = file.equals(*value, expected);
    if (equal < 0)
        set_error(TORV_ERR_READ, kUnit, __LINE__);
    return equal == 1 ? 1 : 0;
}

// The value of `key` in the first section named `section` that has it; a
// section runs to the next line that starts with "[".  A part of a line
// that came in pieces is compared by reading it back from the file.
class SectionValueSearch {
public:
    SectionValueSearch(const qelo::SettingsFile &file, std::string_view section, std::string_view key) noexcept
        : file_(file), section_(section), key_(key) {}

    bool line(const qelo::IniLine &line) noexcept {
        if (line.kind == qelo::IniLine::Kind::head)
            inside_ = line.name && is(*line.name, section_);
        else if (line.kind == qelo::IniLine::Kind::entry && inside_ && is(line.key, key_))
            found_ = qelo::FoundValue{line.value.offset, line.value.length, nullptr};  // read back once the scan is over
        return !found_ && code_ == 0;
    }
    bool wants_entries() const noexcept { return inside_; }
    // 0, or TORV_ERR_READ when a part could not be read back.
    int code() const noexcept { return code_; }
    const std::optional<qelo::FoundValue> &found() const noexcept { return found_; }

private:
    bool is(const qelo::FoundValue &part, std::string_view text) noexcept {
        int equal = file_.equals(part, text);
        if (equal < 0)
            code_ = TORV_ERR_READ;
        return equal == 1;
    }

    const qelo::SettingsFile &file_;
    std::string_view section_;
    std::string_view key_;
    bool inside_ = false;
    std::optional<qelo::FoundValue> found_;
    int code_ = 0;
};

int get_section_value(const char *path, std::string_view section, std::string_view key, char *buffer,
                      int size) noexcept {
    qelo::SettingsFile file(path, kUnit);
    SectionValueSearch search(file, section, trim_blanks(key));
    qelo::IniWalker lines(qelo::kSectionValueRules, search);
    if (scan(file, lines) != 0)
        return -1;
    if (search.code() != 0) {
        set_error(search.code(), kUnit, __LINE__);
        return -1;
    }
    if (!search.found())
        return 1;
    return copy_value(file, *search.found(), buffer, size) < 0 ? -1 : 0;
}

// ------------------------------------------------------------ writing

bool holds_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// The file's text with `key` set to `value`: the first line of the key gets
// the new value, or "key=value\n" is appended (after a line end of its own
// when the last line has none).  Every other byte stays.
std::string with_value(std::string_view old_text, std::string_view key, std::string_view value) {
    std::string text;
    std::optional<qelo::KeyLineSpan> span = qelo::find_key_value(old_text, key);
    if (span) {
        text.reserve(old_text.size() - (span->end - span->value) + value.size());
        text.append(old_text.substr(0, span->value)).append(value).append(old_text.substr(span->end));
        return text;
    }
    bool needs_line_end = !old_text.empty() && old_text.back() != '\n';
    text.reserve(old_text.size() + key.size() + value.size() + 3);
    text.append(old_text);
    if (needs_line_end)
        text.push_back('\n');
    text.append(key).append("=").append(value).append("\n");
    return text;
}

int set_info_value(std::string_view key, std::string_view value) {
    // Serialises writers of the settings file.  It is not the settings lock, so
    // a caller holding that lock can still write.
    qelo::HeldLock lock(qelo::kSettingsFileLock);
    if (!lock.held()) {
        set_error(lock.code(), kUnit, __LINE__);
        return -1;
    }
    std::string path = qelo::root_path(qelo::kSettingsFile);
    FileBuffer old_file;
    int code = old_file.load(path, kUnit);
    bool missing = code == TORV_ERR_OPEN && old_file.signature().error == ENOENT;
    if (code != 0 && !missing) {
        set_error(code, kUnit, __LINE__);
        return -1;
    }
    std::string_view old_text = missing ? std::string_view() : old_file.text();
    std::string new_text = with_value(old_text, key, value);
    if (!missing && new_text == old_text) {
        qelo::remove_stale_temporaries_of(path);
        return 0;
    }
    if (qelo::write_file_atomically(path, new_text, qelo::kNewFileMode, &code) != 0) {
        set_error(code, kUnit, __LINE__);
        return -1;
    }
    return 0;
}

bool valid_buffer(const char *buffer, int size) { return buffer != nullptr && size > 0; }

}  // namespace

extern "C" int TORVCFileGetKeyValue(const char *szPath, const char *szKey, char *szValue, int cbValue,
                                    int /*iFlags*/) {
    if (szPath == nullptr || szKey == nullptr || !valid_buffer(szValue, cbValue)) {
        set_error(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
        return -1;
    }
    return get_key_value(szPath, szKey, szValue, cbValue);
}

// Never -1: a file that cannot be read (a missing one included) gives 0,
// with the error code recorded.
extern "C" int TORVCFileCheckKeyValue(const char *szPath, const char *szKey, const char *szValue, int /*iFlags*/) {
    if (szPath == nullptr || szKey == nullptr || szValue == nullptr) {
        set_error(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
        return 0;
    }
    return check_key_value(szPath, szKey, szValue);
}

extern "C" int TORVCINFOSetKeyValue(const char *szKey, const char *szValue) {
    // Such a key or value would plant lines of its own in the file.
    if (szKey == nullptr || szValue == nullptr || *szKey == '\0' || strchr(szKey, '=') != nullptr ||
        holds_line_break(szKey) || holds_line_break(szValue)) {
        set_error(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
        return -1;
    }
    return qelo::c_boundary(kUnit, -1, [&] { return set_info_value(szKey, szValue); });
}

extern "C" int TORVCFileGetSectionValue(const char *szPath, const char *szSection, const char *szKey, char *szValue,
                                        int cbValue) {
    if (szPath == nullptr || szSection == nullptr || szKey == nullptr || !valid_buffer(szValue, cbValue)) {
        set_error(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
        return -1;
    }
    return get_section_value(szPath, szSection, szKey, szValue, cbValue);
}
