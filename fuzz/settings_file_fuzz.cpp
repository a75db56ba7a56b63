// Reads and writes arbitrary settings files.  The input is a key, a value
// and the file's bytes (separated by the first two NULs).  The read must
// find what a plain scan finds (the first line "KEY=..." counts), and the
// write must change that one line, or append one, and keep every other
// byte of the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "qelocore.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

const std::string &root() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/qelo-fuzz-XXXXXX";
        require(mkdtemp(pattern) != nullptr);
        std::string made = pattern;
        require(mkdir((made + "/etc").c_str(), 0755) == 0);
        setenv("QELO_ROOT", made.c_str(), 1);
        return made;
    }();
    return dir;
}

void put(const std::string &path, std::string_view content) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    require(fd >= 0);
    require(write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()));
    close(fd);
}

std::string get(const std::string &path) {
    std::string content;
    int fd = open(path.c_str(), O_RDONLY);
    require(fd >= 0);
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return content;
}

// Where the first line "KEY=" starts and where its value ends (before
// "\n" or "\r\n"); npos when no line has the key.
struct Found {
    std::size_t line = std::string::npos;
    std::size_t value = 0;
    std::size_t end = 0;
};

Found scan(const std::string &content, const std::string &key) {
    for (std::size_t start = 0; start < content.size();) {
        std::size_t newline = content.find('\n', start);
        std::size_t stop = newline == std::string::npos ? content.size() : newline;
        std::size_t end = newline != std::string::npos && stop > start && content[stop - 1] == '\r' ? stop - 1 : stop;
        if (content.compare(start, key.size() + 1, key + "=") == 0 && start + key.size() + 1 <= end)
            return {start, start + key.size() + 1, end};
        if (newline == std::string::npos)
            break;
        start = newline + 1;
    }
    return {};
}

bool plain_text(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    std::size_t first = input.find('\0');
    std::size_t second = first == std::string_view::npos ? first : input.find('\0', first + 1);
    if (second == std::string_view::npos)
        return 0;
    const std::string key(input.substr(0, first));
    const std::string value(input.substr(first + 1, second - first - 1));
    const std::string content(input.substr(second + 1));
    const std::string path = root() + "/etc/qeloinfo.conf";
    put(path, content);

    // A key names the text before a line's first "=", the empty key too; a
    // key holding "=" or a line break names no line, and cannot be written.
    const bool readable_key = plain_text(key) && key.find('=') == std::string::npos;
    const bool usable_key = readable_key && !key.empty();
    const Found found = readable_key ? scan(content, key) : Found{};
    char buffer[64] = {};
    int result = TORVCFileGetKeyValue("/etc/qeloinfo.conf", key.c_str(), buffer, sizeof buffer, 0);
    if (found.line == std::string::npos) {
        require(result == 0 && buffer[0] == '\0');
    } else {
        std::string expected = content.substr(found.value, found.end - found.value);
        expected = expected.substr(0, std::min(expected.find('\0'), sizeof buffer - 1));
        require(result > 0 && expected == buffer);
    }

    result = TORVCINFOSetKeyValue(key.c_str(), value.c_str());
    const std::string after = get(path);
    if (!usable_key || !plain_text(value) || value.size() != std::string_view(value.c_str()).size()) {
        require(result == -1 && after == content);
        return 0;
    }
    require(result == 0);
    if (found.line != std::string::npos) {
        require(after == content.substr(0, found.value) + value + content.substr(found.end));
    } else {
        std::string appended = content;
        if (!appended.empty() && appended.back() != '\n')
            appended += '\n';
        require(after == appended + key + "=" + value + "\n");
    }
    return 0;
}
