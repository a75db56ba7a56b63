#include <algorithm>
#include <string>
#include <vector>

#include "commands.h"

namespace qeloctl {

std::string field_words_text(std::span<const NamedFieldWords> fields) {
    std::vector<std::string_view> groups;
    for (const NamedFieldWords &field : fields)
        if (std::find(groups.begin(), groups.end(), field.words.group) == groups.end())
            groups.push_back(field.words.group);
    std::size_t width = 0;
    for (const NamedFieldWords &field : fields)
        width = std::max(width, field.name.size());
    std::string text;
    for (std::string_view group : groups) {
        text += std::string(group) + ":\n";
        for (const NamedFieldWords &field : fields) {
            if (field.words.group != group)
                continue;
            text += "  " + std::string(field.name) + std::string(width + 2 - field.name.size(), ' ') +
                    std::string(field.words.label);
            if (!field.words.unit.empty())
                text += " [" + std::string(field.words.unit) + "]";
            text += ": " + std::string(field.words.help) + "\n";
        }
    }
    return text;
}

}  // namespace qeloctl
