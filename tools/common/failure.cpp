#include "failure.h"

#include <array>
#include <cstdio>

#include "qelocore.h"

namespace qeloctl {
namespace {

struct ErrorName {
    int code;
    std::string_view name;
};

constexpr std::array<ErrorName, 14> kErrorNames{{
    {TORV_ERR_NO_MEMORY, "TORV_ERR_NO_MEMORY"},
    {TORV_ERR_READ, "TORV_ERR_READ"},
    {TORV_ERR_OPEN, "TORV_ERR_OPEN"},
    {TORV_ERR_WRITE, "TORV_ERR_WRITE"},
    {TORV_ERR_INVALID_ARG, "TORV_ERR_INVALID_ARG"},
    {TORV_ERR_NO_SUCH_USER, "TORV_ERR_NO_SUCH_USER"},
    {TORV_ERR_NO_SUCH_GROUP, "TORV_ERR_NO_SUCH_GROUP"},
    {TORV_ERR_NO_SUCH_SHARE, "TORV_ERR_NO_SUCH_SHARE"},
    {TORV_ERR_NO_SUCH_SERVICE, "TORV_ERR_NO_SUCH_SERVICE"},
    {TORV_ERR_LOCK_TIMEOUT, "TORV_ERR_LOCK_TIMEOUT"},
    {TORV_ERR_EXEC, "TORV_ERR_EXEC"},
    {TORV_ERR_STAT, "TORV_ERR_STAT"},
    {TORV_ERR_RENAME, "TORV_ERR_RENAME"},
    {TORV_ERR_OPERATION, "TORV_ERR_OPERATION"},
}};

// "platform error 0x0900 TORV_ERR_OPEN at sdk/shares.cpp:88" for the
// recorded error `code` (not 0).
std::string platform_part(int code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(code));
    return "platform error " + std::string(hex) + " " + std::string(platform_error_name(code)) + " at " +
           TORVCErrorGetFile() + ":" + std::to_string(TORVCErrorGetLine());
}

}  // namespace

std::string_view platform_error_name(int code) {
    for (const auto &entry : kErrorNames)
        if (entry.code == code)
            return entry.name;
    return "unknown";
}

std::string library_failure_message(std::string_view function) {
    const int code = TORVCErrGet();
    // Some refusals (a timeout out of range) are only logged.
    if (code == 0)
        return std::string(function) + " failed (no platform error recorded; see the log line above)";
    return std::string(function) + " failed: " + platform_part(code);
}

}  // namespace qeloctl
