// Platform figures of usr/qelo/etc/platform.conf.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "qelocore.h"

#include "fixed_paths.h"

namespace {

constexpr char kMaxConnectionsKey[] = "max_connections";

}  // namespace

// A value that is not a whole non-negative decimal number counts as absent.
extern "C" int TORVCMaxConnectionGet(void) {
    char value[32] = {};
    if (TORVCFileGetKeyValue(qelo::kPlatformFile, kMaxConnectionsKey, value, sizeof value, 0) <= 0)
        return 0;
    char *end = nullptr;
    errno = 0;
    long count = strtol(value, &end, 10);
    if (end == value || *end != '\0' || errno != 0 || count < 0 || count > INT_MAX)
        return 0;
    return static_cast<int>(count);
}
