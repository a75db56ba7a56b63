// A throw-away appliance root for benchmarks, settings files of appliance
// size to put in it, and the plain file work that benchmarks set beside the
// library as their floor.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelo::bench {

// A fresh root under the temporary directory, made QELO_ROOT for its
// lifetime and removed with everything in it afterwards.
class TempRoot {
public:
    TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;
    ~TempRoot();

    const std::string &dir() const { return dir_; }
    // dir() + "/" + rel, for a path written as the appliance sees it.
    std::string path(std::string_view rel) const;
    // Writes `content` as the whole file, making its directories.
    void write_file(std::string_view rel, std::string_view content) const;

private:
    std::string dir_;
};

using KeyValue = std::pair<std::string, std::string>;

// The text of a settings file of `lines` key=value lines (a comment now and
// then): filler keys of an appliance, with `spread` placed evenly through
// them, the first near the top and the last near the end.
std::string settings_text(int lines, const std::vector<KeyValue> &spread);

// The whole file in one read; empty when it cannot be read.
std::string read_whole(const std::string &path);

// Replaces `path` with `content` as a careful writer does: a temporary
// file beside it, written, synced and renamed into place.
bool replace_file(const std::string &path, std::string_view content);

// The body of a benchmark main() once its benchmarks are registered: parses
// the command line, runs them and gives the exit status.
int run_registered_benchmarks(int argc, char **argv);

}  // namespace qelo::bench
