// Reads and writes arbitrary settings files.  The input is a key, a value
// and the file's bytes (separated by the first two NULs).  The read must
// find what a plain scan finds (the first line "KEY=..." counts; a line
// starting with "#" is a comment and never counts), and the write must
// change that one line, or append one, and keep every other byte of the
// file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "qelocore.h"

namespace {

using fuzz::require;

constexpr char kInfoFile[] = "/etc/qeloinfo.conf";

// Where the first line "KEY=" starts and where its value ends (before
// "\n" or "\r\n"); npos when no line has the key.
struct Found {
    std::size_t line = std::string::npos;
    std::size_t value = 0;
    std::size_t end = 0;
};

Found scan(const std::string &content, const std::string &key) {
    const std::string prefix = key + "=";
    for (const fuzz::Line &line : fuzz::lines_of(content)) {
        if (line.text.starts_with('#') || !line.text.starts_with(prefix))
            continue;
        return {line.begin, line.begin + prefix.size(), line.begin + line.text.size()};
    }
    return {};
}

bool plain_text(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

void check_read(const std::string &content, const std::string &key, const Found &found) {
    char buffer[64] = {};
    int result = TORVCFileGetKeyValue(kInfoFile, key.c_str(), buffer, sizeof buffer, 0);
    if (found.line == std::string::npos) {
        require(result == 0 && buffer[0] == '\0');
        return;
    }
    std::string expected = content.substr(found.value, found.end - found.value);
    expected = expected.substr(0, std::min(expected.find('\0'), sizeof buffer - 1));
    require(result > 0 && expected == buffer);
}

void check_write(const std::string &content, const std::string &key, const std::string &value, bool usable_key,
                 const Found &found) {
    int result = TORVCINFOSetKeyValue(key.c_str(), value.c_str());
    const std::string after = fuzz::file_text(kInfoFile);
    if (!usable_key || !plain_text(value)) {
        require(result == -1 && after == content);
        return;
    }
    require(result == 0);
    if (found.line != std::string::npos) {
        require(after == content.substr(0, found.value) + value + content.substr(found.end));
        return;
    }
    std::string appended = content;
    if (!appended.empty() && appended.back() != '\n')
        appended += '\n';
    require(after == appended + key + "=" + value + "\n");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::make_dirs("/etc");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto fields = fuzz::split_input(data, size, 2);
    if (!fields)
        return 0;
    const std::string &key = fields->texts[0];
    const std::string &value = fields->texts[1];
    const std::string content(fields->rest);
    fuzz::put_file(kInfoFile, content);

    // A key names the text before a line's first "=", the empty key too.  A
    // key holding "=" or "\n" names no line; one holding "\r" names a line
    // where that "\r" is no part of the line end.  Only a key that is not
    // empty and holds neither "=" nor a line break can be written.
    const bool readable_key = key.find_first_of("=\n") == std::string::npos;
    const bool usable_key = readable_key && plain_text(key) && !key.empty();
    const Found found = readable_key ? scan(content, key) : Found{};
    check_read(content, key, found);
    check_write(content, key, value, usable_key, found);
    return 0;
}
