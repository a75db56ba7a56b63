// The whole-process table as a person reads it and as a JSON copy.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cases.h"
#include "run_command.h"

namespace qelo::bench {

// The counted runs of one case, pair by pair, or why there are none.
struct Outcome {
    const Case *measured;
    std::vector<Sample> tool;
    std::vector<Sample> one_liner;
    std::string error;
};

// `floor_kib` is what the measuring program holds in memory: a run's peak
// includes the part of it that the forked child starts from.
void print_table(std::ostream &out, const std::vector<Outcome> &outcomes, const std::filesystem::path &dir,
                 long floor_kib);

// Throws when the file cannot be written.
void write_json(const std::filesystem::path &path, const std::vector<Outcome> &outcomes, long floor_kib);

}  // namespace qelo::bench
