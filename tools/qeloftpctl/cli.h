// qeloftpctl: lists given on the command line.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qeloctl {

// A list given as words, as comma-separated words (split_commas), or as
// @FILE (one item a line, blank lines skipped, lines not split).  nullopt
// when an @FILE cannot be read or holds a NUL byte; `problem` then names
// the file (and the line) and why.
std::optional<std::vector<std::string>> expand_list(std::span<const std::string_view> words, bool split_commas,
                                                    std::string &problem);

}  // namespace qeloctl
