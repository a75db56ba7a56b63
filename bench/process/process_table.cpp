// The whole-process table: qeloftpctl against the one-liner an administrator
// would write instead, each pair run in turn on appliance roots generated
// once, with the goal each case is held to.
//
//   process_table [--tool PATH] [--only TEXT]
//
// runs every case (or those whose label holds TEXT) with the qeloftpctl of
// this build (or PATH, to set another build beside it), prints the table and
// writes its JSON copy.  It exits 1 when a case could not be measured (a
// command failed, or the tool and the one-liner disagree), never for a goal
// missed.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_data.h"
#include "bench_root.h"
#include "cases.h"
#include "report.h"
#include "run_command.h"

namespace {

namespace fs = std::filesystem;
using namespace qelo::bench;

const fs::path kDataDir = QELO_PROCESS_DATA;
const fs::path kJsonFile = QELO_PROCESS_JSON;

// Puts a changing case's rule file back as a careful writer would, outside
// the timed part: a synced copy renamed into place.
void restore(const Case &measured) {
    if (measured.pristine_rules.empty())
        return;
    const fs::path rules = measured.root / kRuleFile;
    const fs::path copy = rules.string() + ".restored";
    fs::copy_file(measured.pristine_rules, copy, fs::copy_options::overwrite_existing);
    const int fd = open(copy.c_str(), O_WRONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd < 0 || close(fd) != 0 || !synced)
        throw std::runtime_error("cannot restore " + rules.string());
    fs::rename(copy, rules);
}

Sample run_restored(const Case &measured, const Argv &argv, const std::string &output) {
    restore(measured);
    return run_command(argv, output);
}

// Calls `each` with the file's content piece by piece, a piece overlapping
// the one before by `overlap` bytes, and gives whether the file could be
// read to its end.  Output as large as a million-rule listing is never held
// whole, so that this program's memory, which every forked child starts
// from, stays small.
template <class Each>
bool read_in_pieces(const fs::path &path, std::size_t overlap, Each &&each) {
    std::ifstream file(path, std::ios::binary);
    std::string piece;
    std::vector<char> buffer(1 << 16);
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        piece.erase(0, piece.size() > overlap ? piece.size() - overlap : 0);
        piece.append(buffer.data(), static_cast<std::size_t>(file.gcount()));
        each(piece);
    }
    return file.eof();
}

bool file_holds(const fs::path &path, const std::string &text) {
    bool found = text.empty();
    const bool read = read_in_pieces(
        path, text.size(), [&](const std::string &piece) { found = found || piece.find(text) != std::string::npos; });
    return read && found;
}

std::string first_line(const fs::path &path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string failure(std::string_view who, const Sample &sample, const fs::path &output) {
    const std::string said = first_line(output);
    return std::string(who) + " exited with status " + std::to_string(sample.status) +
           (said.empty() ? "" : ": " + said);
}

// One run of each command with its output kept, which also warms up: the
// commands succeed, say what the case expects, and change the rule file
// alike.  Gives what went wrong, or nothing.
std::string check(const Case &measured) {
    const fs::path tool_output = kDataDir / "tool.out";
    const fs::path one_liner_output = kDataDir / "one-liner.out";
    const fs::path rules = measured.root / kRuleFile;

    const Sample tool = run_restored(measured, measured.tool, tool_output);
    if (tool.status != measured.tool_status)
        return failure("the tool", tool, tool_output);
    if (!file_holds(tool_output, measured.tool_says))
        return "the tool did not print \"" + measured.tool_says + "\"";
    if (measured.one_liner.empty())
        return {};
    const std::string tool_rules = read_whole(rules.string());
    const Sample one_liner = run_restored(measured, measured.one_liner, one_liner_output);
    if (one_liner.status != 0)
        return failure("the one-liner", one_liner, one_liner_output);
    if (!measured.one_liner_says.empty() && read_whole(one_liner_output.string()) != measured.one_liner_says)
        return "the one-liner did not print \"" + measured.one_liner_says + "\"";
    if (!measured.pristine_rules.empty() && read_whole(rules.string()) != tool_rules)
        return "the one-liner's rule file differs from the tool's";
    return {};
}

bool all_ended_with(const std::vector<Sample> &samples, int status) {
    for (const Sample &sample : samples)
        if (sample.status != status)
            return false;
    return true;
}

// The figure after "resident_kib: " in the file, or -1.
long said_kib(const fs::path &output) {
    constexpr std::string_view kSays = "resident_kib: ";
    std::ifstream file(output);
    for (std::string line; std::getline(file, line);)
        if (line.starts_with(kSays))
            return std::stol(line.substr(kSays.size()));
    return -1;
}

// A run of the tool; the output of one whose goal is a figure it prints is
// kept and read.
Sample run_tool(const Case &measured) {
    if (measured.goal.kind != GoalKind::said)
        return run_restored(measured, measured.tool, "/dev/null");
    const fs::path output = kDataDir / "tool.out";
    Sample sample = run_restored(measured, measured.tool, output.string());
    sample.said_kib = said_kib(output);
    return sample;
}

Outcome measure(const Case &measured) {
    Outcome outcome{&measured, {}, {}, check(measured)};
    if (!outcome.error.empty())
        return outcome;
    const std::string one_liner_output = (kDataDir / "one-liner.out").string();
    for (int run = 0; run < measured.runs; ++run) {
        outcome.tool.push_back(run_tool(measured));
        if (!measured.one_liner.empty())
            outcome.one_liner.push_back(run_restored(measured, measured.one_liner, one_liner_output));
    }
    if (!all_ended_with(outcome.tool, measured.tool_status) || !all_ended_with(outcome.one_liner, 0))
        outcome.error = "a counted run failed";
    return outcome;
}

struct Options {
    std::string tool = QELO_PROCESS_TOOL;
    std::string only;
};

// The options of the command line, or nullopt when it is not understood.
std::optional<Options> parse_options(int argc, char **argv) {
    Options options;
    for (int index = 1; index < argc; index += 2) {
        const std::string_view option = argv[index];
        if (index + 1 == argc)
            return std::nullopt;
        if (option == "--tool")
            options.tool = argv[index + 1];
        else if (option == "--only")
            options.only = argv[index + 1];
        else
            return std::nullopt;
    }
    return options;
}

// Generates the roots in a child process of its own, so that none of the
// memory the generation takes stays with this program.
void prepare_roots_aside() {
    std::cout.flush();
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("cannot fork to generate the roots");
    if (child == 0) {
        try {
            prepare_roots(kDataDir, QELO_PROCESS_SAMPLE);
            _exit(0);
        } catch (const std::exception &error) {
            std::cerr << "process_table: " << error.what() << "\n";
            _exit(1);
        }
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the roots could not be generated in " + kDataDir.string());
}

int run_table(const Options &options) {
    prepare_roots_aside();
    const std::vector<Case> cases = make_cases(kDataDir, options.tool);
    std::vector<Outcome> outcomes;
    bool all_measured = true;
    for (const Case &measured : cases) {
        if (measured.label.find(options.only) == std::string::npos)
            continue;
        std::cerr << "measuring " << measured.label << "\n";
        outcomes.push_back(measure(measured));
        all_measured = all_measured && outcomes.back().error.empty();
    }
    const long floor_kib = resident_kib();
    print_table(std::cout, outcomes, kDataDir, floor_kib);
    write_json(kJsonFile, outcomes, floor_kib);
    std::cout << "JSON copy: " << kJsonFile.string() << "\n";
    return all_measured ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: process_table [--tool PATH] [--only TEXT]\n";
        return 2;
    }
    try {
        return run_table(*options);
    } catch (const std::exception &error) {
        std::cerr << "process_table: " << error.what() << "\n";
        return 1;
    }
}
