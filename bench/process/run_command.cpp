#include "run_command.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qelo::bench {

namespace {

double now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double ms_of(const timeval &time) {
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
}

int status_of(int wait_status) {
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return -1;
}

// In the forked child: the standard streams set up, then the program.
[[noreturn]] void become(char *const *words, const char *output) {
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (input >= 0 && out >= 0 && dup2(input, 0) == 0 && dup2(out, 1) == 1 && dup2(out, 2) == 2)
        execvp(words[0], words);
    _exit(kNotStarted);
}

}  // namespace

// fork, not vfork or posix_spawn: a vfork child runs in the parent's memory
// until it execs, and the kernel carries that memory's peak over into the
// child's ru_maxrss, so each peak would read at least this program's.  A
// forked child starts from a copy of what this program holds at the moment.
Sample run_command(const Argv &argv, const std::string &output) {
    std::vector<char *> words;
    words.reserve(argv.size() + 1);
    for (const std::string &word : argv)
        words.push_back(const_cast<char *>(word.c_str()));
    words.push_back(nullptr);

    Sample sample;
    const double start = now_ms();
    const pid_t child = fork();
    if (child < 0)
        return sample;
    if (child == 0)
        become(words.data(), output.c_str());
    int wait_status = 0;
    rusage usage{};
    while (wait4(child, &wait_status, 0, &usage) < 0) {
        if (errno != EINTR)
            return sample;
    }
    sample.wall_ms = now_ms() - start;
    sample.cpu_ms = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
    sample.peak_kib = usage.ru_maxrss;
    sample.status = status_of(wait_status);
    return sample;
}

long resident_kib() {
    long pages = 0;
    long resident = 0;
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(statm);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace qelo::bench
