// Reads values out of arbitrary INI files (the TFTP server file's format).
// The input is one byte that sizes the caller's buffer, then a section
// name, a key and the file's bytes (separated by the first two NULs).  The
// read must find what a plain scan finds: sections start at a line
// "[section]" matched exactly and run to the next line starting with "[";
// inside, a line "key = value" (blanks around both ignored, comment lines
// starting with "#" never matching) gives the value, and the first such
// line of the key in any section of that name counts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "qelocore.h"

namespace {

using fuzz::require;

constexpr char kIniFile[] = "/etc/opentftp.ini";
constexpr std::size_t kLargestBuffer = 80;

std::optional<std::string_view> plain_scan(std::string_view content, const std::string &section,
                                           std::string_view key) {
    const std::string header = "[" + section + "]";
    key = fuzz::without_blanks(key);
    bool inside = false;
    for (const fuzz::Line &line : fuzz::lines_of(content)) {
        if (line.text.starts_with('[')) {
            inside = line.text == header;
            continue;
        }
        if (!inside || line.text.starts_with('#'))
            continue;
        std::size_t equals = line.text.find('=');
        if (equals != std::string_view::npos && fuzz::without_blanks(line.text.substr(0, equals)) == key)
            return fuzz::without_blanks(line.text.substr(equals + 1));
    }
    return std::nullopt;
}

// The buffer holds the value's first `size - 1` bytes (NULs included) and
// a NUL after them.
void check_copied(const std::vector<char> &buffer, std::string_view value) {
    std::size_t length = std::min(value.size(), buffer.size() - 1);
    require(std::memcmp(buffer.data(), value.data(), length) == 0);
    require(buffer[length] == '\0');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::make_dirs("/etc");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    // Exactly the size the reader is told, so that a byte written past it
    // is caught by AddressSanitizer.
    std::vector<char> buffer(1 + data[0] % kLargestBuffer, 'x');
    const auto fields = fuzz::split_input(data + 1, size - 1, 2);
    if (!fields)
        return 0;
    const std::string &section = fields->texts[0];
    const std::string &key = fields->texts[1];
    fuzz::put_file(kIniFile, fields->rest);

    const std::optional<std::string_view> expected = plain_scan(fields->rest, section, key);
    int result = TORVCFileGetSectionValue(kIniFile, section.c_str(), key.c_str(), buffer.data(),
                                          static_cast<int>(buffer.size()));
    if (!expected) {
        require(result == 1);
        return 0;
    }
    require(result == 0);
    check_copied(buffer, *expected);
    return 0;
}
