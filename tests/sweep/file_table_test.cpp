// The tools' table of which exported function touches which file, against
// what each function's clean run on the sweep's root opens, creates,
// renames, removes, runs or asks the platform to read.
#include <set>
#include <string>
#include <string_view>

#include "failure.h"
#include "sweep.h"

namespace qelo::sweep {
namespace {

// The calls whose subject is a file: the C library's take it under the
// root, the platform's as the fixed path.
const std::set<std::string, std::less<>> kFileCalls{"open",   "fopen",         "mkstemp",           "rename",
                                                    "unlink", "access",        "TORVCFileExist",    "TORVCFileReadLines",
                                                    "TORVCExec"};

bool is_c_library(std::string_view function) { return !function.empty() && std::islower(function[0]) != 0; }

class FileTableSweep : public SweepTest {
protected:
    // The fixed path of a call's subject; empty when it is no file of the
    // root (the C library's calls outside it).
    std::string fixed_path_of(std::string_view function, std::string subject) const {
        if (const std::size_t temporary = subject.find(".qelotmp-"); temporary != std::string::npos)
            subject.erase(temporary);  // the temporary of a replacement stands for its file
        if (!is_c_library(function))
            return subject;
        if (!subject.starts_with(root() + "/"))
            return {};
        return subject.substr(root().size());
    }
};

TEST_P(FileTableSweep, EveryFileACleanRunUsesIsInItsRow) {
    ASSERT_NO_FATAL_FAILURE(record_clean_run());
    const auto files = qeloctl::files_used_by(entry().name);
    ASSERT_TRUE(files.has_value()) << entry().name << " has no row in the table of files (tools/common/failure.cpp)";
    // The files of the row, and the directories of those it replaces or
    // creates, which are opened to be synced.
    std::set<std::string> known(files->begin(), files->end());
    for (const std::string &file : *files)
        known.insert(file.substr(0, file.rfind('/')));
    std::set<std::string> unknown;
    for (const std::string &call : right().trace) {
        const std::string function = call.substr(0, call.find('('));
        if (!kFileCalls.contains(function))
            continue;
        const std::string fixed =
            fixed_path_of(function, call.substr(function.size() + 1, call.size() - function.size() - 2));
        if (!fixed.empty() && !known.contains(fixed))
            unknown.insert(call);
    }
    EXPECT_EQ(unknown, std::set<std::string>{}) << entry().name << " uses files its row does not name";
}

INSTANTIATE_TEST_SUITE_P(Exported, FileTableSweep, ::testing::Range<std::size_t>(0, entries().size()), entry_name);

}  // namespace
}  // namespace qelo::sweep
