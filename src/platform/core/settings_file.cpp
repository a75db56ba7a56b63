// Settings files: "key=value" lines read with TORVCFileGetKeyValue and
// TORVCFileCheckKeyValue and written with TORVCINFOSetKeyValue, and INI
// sections read with TORVCFileGetSectionValue.
//
// A line ends at "\n"; a "\r" right before it belongs to the line end, so a
// file edited with CRLF line ends reads the same and keeps them on writes.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "atomic_file.h"
#include "core_support.h"
#include "file_buffer.h"
#include "lock_file.h"
#include "qelocore.h"
#include "root_path.h"

namespace {

constexpr char kUnit[] = "settings_file";
constexpr char kInfoFile[] = "/etc/qeloinfo.conf";
// Serialises writers of the settings file.  It is not the settings lock, so
// a caller holding that lock can still write.
constexpr char kInfoLockFile[] = "/var/lock/qelo/qeloinfo.lock";
constexpr mode_t kNewInfoFileMode = 0644;

using qelo::FileBuffer;
using qelo::LineCursor;
using qelo::trim_blanks;
using qelo::core::set_error;

// Where a key's value lies in the text: offsets of its first byte and of the
// byte after it (the line end, or the end of the text).
struct ValueSpan {
    size_t begin;
    size_t end;
};

// The value of the first line whose key (the text before its first "=") is
// `key`; comment lines never match.
std::optional<ValueSpan> find_value(std::string_view text, std::string_view key) {
    LineCursor cursor(text);
    while (cursor.next()) {
        std::string_view line = cursor.line();
        if (line.size() > key.size() && line[key.size()] == '=' && line.compare(0, key.size(), key) == 0 &&
            line.front() != '#')
            return ValueSpan{cursor.begin() + key.size() + 1, cursor.begin() + line.size()};
    }
    return std::nullopt;
}

// Copies `value` cut to `size - 1` bytes and NUL-terminated; the bytes
// stored with the NUL.
int copy_cut(std::string_view value, char *buffer, int size) {
    size_t length = value.size() < static_cast<size_t>(size - 1) ? value.size() : static_cast<size_t>(size - 1);
    value.copy(buffer, length);  // an empty value may have no data pointer
    buffer[length] = '\0';
    return static_cast<int>(length) + 1;
}

// A key holding "=" never names a line: its key ends at the first "=".
bool key_can_match(std::string_view key) { return key.find('=') == std::string_view::npos; }

int load_file(FileBuffer &file, const char *fixed_path) {
    int code = file.load(qelo::root_path(fixed_path));
    if (code != 0)
        set_error(code, kUnit, __LINE__);
    return code;
}

int get_key_value(const char *path, std::string_view key, char *buffer, int size) {
    FileBuffer file;
    if (load_file(file, path) != 0)
        return -1;
    if (!key_can_match(key))
        return 0;
    std::optional<ValueSpan> span = find_value(file.text(), key);
    if (!span)
        return 0;
    return copy_cut(file.text().substr(span->begin, span->end - span->begin), buffer, size);
}

int check_key_value(const char *path, std::string_view key, std::string_view value) {
    FileBuffer file;
    if (load_file(file, path) != 0 || !key_can_match(key))
        return 0;
    std::optional<ValueSpan> span = find_value(file.text(), key);
    return span && file.text().substr(span->begin, span->end - span->begin) == value ? 1 : 0;
}

// ------------------------------------------------------------ sections

bool is_section_line(std::string_view line, std::string_view section) {
    return line.size() == section.size() + 2 && line.front() == '[' && line.back() == ']' &&
           line.substr(1, section.size()) == section;
}

// The value of `key` in the first section named `section` that has it.  A
// section runs to the next line that starts with "[".
std::optional<std::string_view> find_section_value(std::string_view text, std::string_view section,
                                                   std::string_view key) {
    LineCursor cursor(text);
    bool inside = false;
    while (cursor.next()) {
        std::string_view line = cursor.line();
        if (!line.empty() && line.front() == '[') {
            inside = is_section_line(line, section);
            continue;
        }
        if (!inside || line.empty() || line.front() == '#')
            continue;
        size_t equals = line.find('=');
        if (equals != std::string_view::npos && trim_blanks(line.substr(0, equals)) == key)
            return trim_blanks(line.substr(equals + 1));
    }
    return std::nullopt;
}

int get_section_value(const char *path, std::string_view section, std::string_view key, char *buffer, int size) {
    FileBuffer file;
    if (load_file(file, path) != 0)
        return -1;
    std::optional<std::string_view> value = find_section_value(file.text(), section, trim_blanks(key));
    if (!value)
        return 1;
    copy_cut(*value, buffer, size);
    return 0;
}

// ------------------------------------------------------------ writing

bool holds_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// The file's text with `key` set to `value`: the first line of the key gets
// the new value, or "key=value\n" is appended (after a line end of its own
// when the last line has none).  Every other byte stays.
std::string with_value(std::string_view old_text, std::string_view key, std::string_view value) {
    std::string text;
    std::optional<ValueSpan> span = find_value(old_text, key);
    if (span) {
        text.reserve(old_text.size() - (span->end - span->begin) + value.size());
        text.append(old_text.substr(0, span->begin)).append(value).append(old_text.substr(span->end));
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
    qelo::HeldLock lock(kInfoLockFile);
    if (!lock.held()) {
        set_error(lock.code(), kUnit, __LINE__);
        return -1;
    }
    std::string path = qelo::root_path(kInfoFile);
    FileBuffer old_file;
    int code = old_file.load(path);
    bool missing = code == TORV_ERR_OPEN && old_file.signature().error == ENOENT;
    if (code != 0 && !missing) {
        set_error(code, kUnit, __LINE__);
        return -1;
    }
    std::string_view old_text = missing ? std::string_view() : old_file.text();
    std::string new_text = with_value(old_text, key, value);
    if (!missing && new_text == old_text)
        return 0;
    if (qelo::write_file_atomically(path, new_text, kNewInfoFileMode, &code) != 0) {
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
    return qelo::c_boundary(kUnit, -1, [&] { return get_key_value(szPath, szKey, szValue, cbValue); });
}

extern "C" int TORVCFileCheckKeyValue(const char *szPath, const char *szKey, const char *szValue, int /*iFlags*/) {
    if (szPath == nullptr || szKey == nullptr || szValue == nullptr) {
        set_error(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
        return 0;
    }
    return qelo::c_boundary(kUnit, 0, [&] { return check_key_value(szPath, szKey, szValue); });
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
    return qelo::c_boundary(kUnit, -1,
                               [&] { return get_section_value(szPath, szSection, szKey, szValue, cbValue); });
}
