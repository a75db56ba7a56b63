// The words of a group's command line without the options that every group
// takes anywhere after the group name (the chroot group: after its verb).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "cli.h"

namespace qeloctl {

// "--json" sets cli.json wherever it stands; nullopt when --help or -h was
// given, so the caller prints its help instead.
inline std::optional<std::vector<std::string_view>> group_words(Cli &cli, Args args) {
    std::vector<std::string_view> words;
    for (std::string_view word : args) {
        if (is_help(word))
            return std::nullopt;
        if (word == "--json")
            cli.json = true;
        else
            words.push_back(word);
    }
    return words;
}

}  // namespace qeloctl
