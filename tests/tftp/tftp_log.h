// Checks shared by the TFTP tests: the one line a failing call logs, taken
// whole, and the platform error state that the TFTP units leave alone.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <syslog.h>

#include "qelo_test.h"
#include "qelocore.h"

namespace tftp_test {

// Success when exactly one line was logged since the last clear_logs(), at
// priority 3, reading "UNIT:LINE MESSAGE" with nothing before or after, so
// that a missing or extra trailing blank is caught.
inline ::testing::AssertionResult logged_only(std::string_view unit, std::string_view message) {
    std::vector<qelo::test::LogLine> lines = qelo::test::logs();
    if (lines.size() != 1)
        return ::testing::AssertionFailure() << lines.size() << " lines logged:\n" << qelo::test::logs_text();
    const qelo::test::LogLine &line = lines.front();
    if (line.priority != LOG_ERR)
        return ::testing::AssertionFailure() << "priority " << line.priority << " for [" << line.text << "]";
    std::string_view text = line.text;
    std::string prefix = std::string(unit) + ":";
    std::size_t digits = prefix.size();
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    if (!text.starts_with(prefix) || digits == prefix.size() || text.substr(digits) != " " + std::string(message))
        return ::testing::AssertionFailure() << "logged [" << text << "], expected [" << prefix << "N " << message
                                             << "]";
    return ::testing::AssertionSuccess();
}

// A platform error state that no TFTP unit records, set before a call so
// that the test can see the call left it standing.
struct StandingError {
    static constexpr int kCode = TORV_ERR_NO_SUCH_SHARE;
    static constexpr int kLine = 4242;

    static void set() { TORVCErrSetEx(kCode, "standing", kLine); }
    static ::testing::AssertionResult untouched() {
        if (TORVCErrGet() == kCode && std::string_view(TORVCErrorGetFile()) == "standing" &&
            TORVCErrorGetLine() == kLine)
            return ::testing::AssertionSuccess();
        char now[64];
        std::snprintf(now, sizeof now, "0x%04X", static_cast<unsigned>(TORVCErrGet()));
        return ::testing::AssertionFailure() << "error state now " << now << " " << TORVCErrorGetFile() << ":"
                                             << TORVCErrorGetLine();
    }
};

}  // namespace tftp_test
