#include "bench_root.h"

#include <cstdio>

namespace qelo::bench {
namespace {

std::string line_of(const KeyValue &entry) { return entry.first + "=" + entry.second + "\n"; }

}  // namespace

std::string settings_text(int lines, const std::vector<KeyValue> &spread) {
    static const char *const kSections[] = {"system", "network", "smb", "nfs", "afp", "time", "mail", "ups"};
    const int count = static_cast<int>(spread.size());
    const int gap = count > 0 && lines > count ? lines / count : 1;
    std::string text;
    std::size_t placed = 0;
    for (int line = 0; line < lines; ++line) {
        if (placed < spread.size() && line == static_cast<int>(placed) * gap + gap / 2) {
            text += line_of(spread[placed++]);
        } else if (line % 50 == 0) {
            text += "# " + std::string(kSections[(line / 50) % 8]) + " settings\n";
        } else {
            char filler[64];
            std::snprintf(filler, sizeof filler, "%s_option_%05d=value %d\n", kSections[line % 8], line, line * 7);
            text += filler;
        }
    }
    while (placed < spread.size())
        text += line_of(spread[placed++]);
    return text;
}

}  // namespace qelo::bench
