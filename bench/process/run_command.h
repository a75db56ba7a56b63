// One command run as a child process, measured from outside: wall time from
// just before its start to just after it is reaped, the user and system time
// and the peak resident memory that the kernel accounted to it (its waited-for
// children included, so `sh -c '...'` counts what the shell ran).
#pragma once

#include <string>
#include <vector>

namespace qelo::bench {

using Argv = std::vector<std::string>;

struct Sample {
    double wall_ms = 0;
    double cpu_ms = 0;  // user + system
    long peak_kib = 0;  // ru_maxrss
    // The exit status; 128 + the signal for a child killed by one; -1 when
    // no child could be made, kNotStarted when the program could not be run.
    int status = -1;
    long said_kib = -1;  // the figure a tool prints for a `said` goal; -1: none
};

inline constexpr int kNotStarted = 127;

// Runs argv[0] (searched in PATH when it holds no "/") with the arguments
// that follow, standard input from /dev/null and both output streams into
// `output`, which it truncates first.
Sample run_command(const Argv &argv, const std::string &output);

// What this program holds in memory now, in KiB: an upper bound on what a
// forked child's peak includes before the child runs its program.
long resident_kib();

}  // namespace qelo::bench
