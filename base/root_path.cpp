#include "root_path.h"

#include <cstdlib>
#include <cstring>

namespace qelo {

std::string_view root_setting() noexcept {
#ifdef QELO_FIXED_ROOT
    return {};
#else
    const char *root = secure_getenv("QELO_ROOT");
    return root != nullptr ? std::string_view(root) : std::string_view();
#endif
}

namespace {

// What stands in front of an absolute fixed path: the root without its
// trailing slashes, or nothing for "/", an unset or empty root, and the
// appliance build.
std::string_view root_prefix() noexcept {
    std::string_view base = root_setting();
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    return base;
}

// The prefix that maps `fixed`: only absolute paths are mapped.
std::string_view prefix_for(std::string_view fixed) noexcept {
    return !fixed.empty() && fixed.front() == '/' ? root_prefix() : std::string_view();
}

}  // namespace

std::string root_path(std::string_view fixed) {
    std::string_view prefix = prefix_for(fixed);
    std::string mapped;
    mapped.reserve(prefix.size() + fixed.size());
    mapped.append(prefix).append(fixed);
    return mapped;
}

bool root_path_into(std::string_view fixed, char *out, std::size_t size) noexcept {
    std::string_view prefix = prefix_for(fixed);
    if (prefix.size() + fixed.size() >= size) {
        if (size > 0)
            out[0] = '\0';
        return false;
    }
    memcpy(out, prefix.data(), prefix.size());
    memcpy(out + prefix.size(), fixed.data(), fixed.size());
    out[prefix.size() + fixed.size()] = '\0';
    return true;
}

std::string_view fixed_path_of(std::string_view mapped) noexcept {
    std::string_view prefix = root_prefix();
    if (prefix.empty() || mapped.size() <= prefix.size() || !mapped.starts_with(prefix) ||
        mapped[prefix.size()] != '/')
        return mapped;
    return mapped.substr(prefix.size());
}

}  // namespace qelo
