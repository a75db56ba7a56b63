// Runs the built qeloftpctl as a separate program and collects what it
// printed and its exit status.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

extern char **environ;

namespace qelo::test {

struct CtlOutcome {
    int status;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs qeloftpctl with `args` exactly as given, standard input from
// /dev/null; its output passes through files under `scratch_dir`, unless
// `stdout_path` names where its standard output goes instead.
inline CtlOutcome run_qeloftpctl(const std::vector<std::string> &args, const std::string &scratch_dir,
                                 const char *stdout_path = nullptr) {
    const std::string program = QELO_BUILD_DIR "/bin/qeloftpctl";
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const auto &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    const std::string out_file = scratch_dir + "/ctl.out";
    const std::string err_file = scratch_dir + "/ctl.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path != nullptr ? stdout_path : out_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << program;
        return {-1, "", ""};
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);

    auto slurp = [](const std::string &file) {
        std::string text;
        if (FILE *stream = std::fopen(file.c_str(), "r")) {
            char buffer[4096];
            std::size_t got = 0;
            while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
                text.append(buffer, got);
            std::fclose(stream);
        }
        ::unlink(file.c_str());
        return text;
    };
    CtlOutcome outcome{WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, "", ""};
    outcome.out = slurp(out_file);
    outcome.err = slurp(err_file);
    return outcome;
}

// Every regular file under `root` with its bytes, by path relative to it;
// lock files (var/lock/), the audit trail (which records refused changes
// too) and the program's own output files left out.
inline std::map<std::string, std::string> root_files(const std::string &root) {
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        if (!entry.is_regular_file() || relative.starts_with("var/lock/") ||
            relative == "var/log/qelo/audit.log" || relative.starts_with("ctl."))
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        files[relative] = bytes.str();
    }
    return files;
}

}  // namespace qelo::test
