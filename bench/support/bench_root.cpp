/*
 * Gives benchmarks a scratch directory tree, generated settings text, and plain read and replace
 * routines to time against. A TempRoot publishes its directory through the process-wide QELO_ROOT
 * variable and unsets it, rather than restoring an earlier value, when destroyed, so lifetimes
 * must not overlap. Setup failures in TempRoot throw, while read_whole and replace_file report
 * failure through their return values.
 */
#include "bench_root.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace qelo::bench {

namespace {

std::string line_of(const KeyValue &entry) { return entry.first + "=" + entry.second + "\n"; }

}  // namespace

TempRoot::TempRoot() {
    std::string templ = (std::filesystem::temp_directory_path() / "qelo-bench-XXXXXX").string();
    // mkdtemp fills in the X's in place, so dir_ is taken from templ only after it succeeds.
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary root");
    dir_ = templ;
    std::filesystem::create_directories(path("etc"));
    std::filesystem::create_directories(path("usr/qelo/etc"));
    setenv("QELO_ROOT", dir_.c_str(), 1);
}

TempRoot::~TempRoot() {
    unsetenv("QELO_ROOT");
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string TempRoot::path(std::string_view rel) const {
    while (!rel.empty() && rel.front() == '/')
        rel.remove_prefix(1);
    return dir_ + "/" + std::string(rel);
}

void TempRoot::write_file(std::string_view rel, std::string_view content) const {
    const std::filesystem::path file = path(rel);
    std::filesystem::create_directories(file.parent_path());
    std::FILE *stream = std::fopen(file.c_str(), "w");
    if (stream == nullptr)
        throw std::runtime_error("cannot write " + file.string());
    const bool written = std::fwrite(content.data(), 1, content.size(), stream) == content.size();
    // Buffered bytes may reach the file only at fclose, so its result counts too; calling it first
    // closes the stream even after a short fwrite.
    if (std::fclose(stream) != 0 || !written)
        throw std::runtime_error("cannot write " + file.string());
}

std::string settings_text(int lines, const std::vector<KeyValue> &spread) {
    static const char *const kSections[] = {"system", "network", "smb", "nfs", "afp", "time", "mail", "ups"};
    const int count = static_cast<int>(spread.size());
    const int gap = count > 0 && lines > count ? lines / count : 1;
    std::string text;
    std::size_t placed = 0;
    for (int line = 0; line < lines; ++line) {
        if (placed < spread.size() && line == static_cast<int>(placed) * gap + gap / 2) {
            text += line_of(spread[placed++]);
        } else if (line % 50 == 0) {
            text += "# " + std::string(kSections[(line / 50) % 8]) + " settings\n";
        } else {
            char filler[64];
            std::snprintf(filler, sizeof filler, "%s_option_%05d=value %d\n", kSections[line % 8], line, line * 7);
            text += filler;
        }
    }
    // With fewer lines than entries, the leftovers go here, so the text exceeds `lines`.
    while (placed < spread.size())
        text += line_of(spread[placed++]);
    return text;
}

std::string read_whole(const std::string &path) {
    std::string content;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return content;
    char buffer[1 << 16];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return content;
}

bool replace_file(const std::string &path, std::string_view content) {
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t put = write(fd, content.data() + done, content.size() - done);
        if (put <= 0)
            break;
        done += static_cast<std::size_t>(put);
    }
    const bool ok = done == content.size() && fsync(fd) == 0;
    // close runs first so the descriptor is released on either outcome; rename runs only after a
    // complete, synced write, so a failure leaves the old file in place.
    if (close(fd) != 0 || !ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

int run_registered_benchmarks(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows, so anything left stops the run with
    // status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace qelo::bench
