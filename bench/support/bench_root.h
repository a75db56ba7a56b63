// The benchmarks' temporary appliance root, and settings files of appliance
// size to put in it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chroot_fixture.h"

namespace qelo::bench {

// A fresh root, QELO_ROOT while it lives, removed with its files afterwards.
class BenchRoot : public TempRoot {
public:
    // Writes a whole file under the root, making its directories.
    void write_file(std::string_view rel, std::string_view content) const { write(rel, content); }
};

using KeyValue = std::pair<std::string, std::string>;

// The text of a settings file of `lines` key=value lines (a comment now and
// then): filler keys of an appliance, with `spread` placed evenly through
// them, the first near the top and the last near the end.
std::string settings_text(int lines, const std::vector<KeyValue> &spread);

}  // namespace qelo::bench
