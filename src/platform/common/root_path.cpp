/*
 * Puts the directory from QELO_ROOT in front of an absolute path.
 */
#include "root_path.h"

#include <cstdlib>

namespace qelo {

std::string root_path(std::string_view fixed) {
#ifdef QELO_FIXED_ROOT
    return std::string(fixed);
#else
    const char *root = secure_getenv("QELO_ROOT");
    if (root == nullptr || *root == '\0' || fixed.empty() || fixed.front() != '/')
        return std::string(fixed);
    std::string_view base(root);
    // "/srv/root//" is cut to "/srv/root"; a lone "/" survives for the test below, which drops it
    // so that "/etc/x" does not become "//etc/x".
    while (base.size() > 1 && base.back() == '/')
        base.remove_suffix(1);
    std::string mapped;
    mapped.reserve(base.size() + fixed.size());
    mapped.append(base == "/" ? std::string_view() : base);
    mapped.append(fixed);
    return mapped;
#endif
}

}  // namespace qelo
