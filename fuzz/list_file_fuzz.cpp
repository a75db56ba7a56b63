// Reads arbitrary @FILE lists of qeloftpctl.  The input is the file's
// bytes; the list is given as "x,,y @FILE z", as a command line would.  A
// file holding a NUL byte must be refused, with a problem text that names
// the file and the line of the first NUL.  Otherwise the list is x and y,
// then the file's lines in order (each without its "\n", and without a
// "\r" it then ends with; lines of nothing but white space skipped, every
// other line kept as it is), then z.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "fuzz_support.h"

namespace {

using fuzz::require;

constexpr char kListFile[] = "/list";

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// The number of the line that holds the first NUL byte, counted from 1;
// 0 when there is none.
std::size_t nul_line(std::string_view content) {
    std::size_t nul = content.find('\0');
    if (nul == std::string_view::npos)
        return 0;
    return 1 + static_cast<std::size_t>(std::count(content.begin(), content.begin() + nul, '\n'));
}

// `text` holds "line N", and no longer number after "line ".
bool names_line(std::string_view text, std::size_t line) {
    const std::string mention = "line " + std::to_string(line);
    for (std::size_t at = text.find(mention); at != std::string_view::npos; at = text.find(mention, at + 1)) {
        std::size_t after = at + mention.size();
        if (after == text.size() || text[after] < '0' || text[after] > '9')
            return true;
    }
    return false;
}

std::vector<std::string> plain_list(std::string_view content) {
    std::vector<std::string> items = {"x", "y"};
    if (content.ends_with('\n'))
        content.remove_suffix(1);
    if (!content.empty()) {
        for (std::string_view line : fuzz::split_at(content, '\n')) {
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            if (!is_blank(line))
                items.emplace_back(line);
        }
    }
    items.emplace_back("z");
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view content(reinterpret_cast<const char *>(data), size);
    fuzz::put_file(kListFile, content);
    const std::string file_word = "@" + fuzz::under_root(kListFile);
    const std::vector<std::string_view> words = {"x,,y", file_word, "z"};
    std::string problem;
    const auto items = qeloctl::expand_list(words, true, problem);
    if (std::size_t line = nul_line(content); line != 0) {
        require(!items && problem.find(file_word.substr(1)) != std::string::npos && names_line(problem, line));
        return 0;
    }
    require(items == plain_list(content));
    return 0;
}
