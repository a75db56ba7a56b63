#include "platform.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <strings.h>

namespace qelo {

bool report_invalid_arg(const char *unit, int line, const char *condition) {
    syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", unit, line, condition, 0);
    set_error(TORV_ERR_INVALID_ARG, unit, line);
    return false;
}

bool push_copy(TORVSzList **handle, const char *text, const char *unit, int line) {
    // A push that recorded a code changed the error state's code or line.
    const int code_before = TORVCErrGet();
    const int line_before = TORVCErrorGetLine();
    if (TORVCSzListPush(handle, text) >= 0)
        return true;
    if (TORVCErrGet() == code_before && TORVCErrorGetLine() == line_before)
        set_error(TORV_ERR_NO_MEMORY, unit, line);
    return false;
}

bool is_yes(const char *text) { return strcasecmp(text, "yes") == 0; }

int32_t to_int32(const char *text) {
    errno = 0;
    long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

namespace {

// The value of the digit at `at`, or more than 9 for any other character.
unsigned digit_at(const char *at) { return static_cast<unsigned>(static_cast<unsigned char>(*at)) - '0'; }

// strtoul's whole way: white space, a sign and a value beyond the range.
// Kept out of line, so that the common case does not pay for its registers.
[[gnu::noinline]] uint32_t to_uint32_general(const char *text, const char **end) {
    const char *p = text;
    bool negative = false;
    if (*p < '0' || *p > '9') {
        while (std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (*p == '+' || *p == '-')
            negative = (*p++ == '-');
    }
    const char *digits = p;
    uint64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Once beyond the range the value stays there: strtoul gives the
        // largest value for every longer number.
        if (magnitude <= UINT32_MAX)
            magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (p == digits) {  // no digits: nothing converted, as strtoul reports it
        *end = text;
        return 0;
    }
    *end = p;
    if (magnitude > UINT32_MAX)
        return UINT32_MAX;
    uint32_t value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

}  // namespace

uint32_t to_uint32(const char *text, const char **end) {
    // The common id is bare digits, at most nine of them, which fit 32 bits
    // as they stand: no blanks, sign or overflow to look for.  A longer
    // number, whose value here may have wrapped, takes the whole way.
    constexpr std::ptrdiff_t kSafeDigits = 9;
    const char *at = text;
    uint32_t value = 0;
    for (unsigned digit; (digit = digit_at(at)) <= 9; ++at)
        value = value * 10 + digit;
    const std::ptrdiff_t digits = at - text;
    if (digits == 0 || digits > kSafeDigits)
        return to_uint32_general(text, end);
    *end = at;
    return value;
}

}  // namespace qelo
