// The rows of the whole-process table: what the tool runs, what an
// administrator would run instead, and the goal the tool is held to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "run_command.h"

namespace qelo::bench {

enum class GoalKind {
    ratio,    // median of the pairwise wall-time ratios tool / one-liner
    wall_ms,  // the tool's median wall time
    peak,     // the tool's median peak memory, against the rule file's size
    said,     // the median of the memory figure the tool prints ("resident_kib: N")
};

struct Goal {
    GoalKind kind;
    double limit;  // a ratio, milliseconds, or bytes
    std::string text;
};

struct Case {
    std::string label;
    std::filesystem::path root;
    Argv tool;
    Argv one_liner;  // empty: the tool is measured alone
    Goal goal;
    int runs;  // counted runs of each command, after one that checks and warms up
    // A copy of the rule file, put back before every run of a case that
    // changes it; empty for a case that changes nothing.
    std::filesystem::path pristine_rules;
    std::uintmax_t rule_file_size;
    // What the checking run must show: the tool's output holds tool_says,
    // the one-liner's output is one_liner_says (each when not empty), and a
    // changed rule file is the same after either command.
    std::string tool_says;
    std::string one_liner_says;
    // The exit status every run of the tool must end with (a check with
    // findings ends with 1); the one-liner's is always 0.
    int tool_status = 0;
};

// The cases on the roots that prepare_roots made in `dir`, run with `tool`.
std::vector<Case> make_cases(const std::filesystem::path &dir, const std::string &tool);

}  // namespace qelo::bench
