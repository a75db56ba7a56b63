// Receives the library's syslog lines in place of the system logger.
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "harness_internal.h"
#include "qelo_test.h"

namespace qelo::test {
namespace {

// Replaces the syslog entry points so that each line lands in an in-memory list that tests read
// back. The variants, including the _chk ones that fortified glibc builds call, all end in
// capture(), which formats and stores the line. Readers work on a copy from logs(), so they hold
// the mutex only while copying.
std::mutex g_log_mutex;
std::vector<LogLine> &captured() {
    static std::vector<LogLine> lines;
    return lines;
}

void capture(int priority, const char *format, va_list args) {
    HarnessScope scope;
    // A longer message is cut to 8191 characters.
    char buffer[8192];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    std::lock_guard lock(g_log_mutex);
    // The mask leaves the severity: 11, which is LOG_USER with LOG_ERR, is stored as 3.
    captured().push_back({priority & LOG_PRIMASK_BITS, buffer});
}

}  // namespace

std::vector<LogLine> logs() {
    HarnessScope scope;
    std::lock_guard lock(g_log_mutex);
    return captured();
}

void clear_logs() {
    HarnessScope scope;
    std::lock_guard lock(g_log_mutex);
    captured().clear();
}

bool logged(std::string_view needle) {
    for (const LogLine &line : logs())
        if (line.text.find(needle) != std::string::npos)
            return true;
    return false;
}

std::string logs_text() {
    std::string text;
    for (const LogLine &line : logs()) {
        text += line.text;
        // A newline is added only where missing: "a\n" and "b" give "a\nb\n".
        if (text.empty() || text.back() != '\n')
            text += '\n';
    }
    return text;
}

}  // namespace qelo::test

extern "C" {

void vsyslog(int priority, const char *format, va_list args) { qelo::test::capture(priority, format, args); }

void __vsyslog_chk(int priority, int, const char *format, va_list args) {
    qelo::test::capture(priority, format, args);
}

void syslog(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    qelo::test::capture(priority, format, args);
    va_end(args);
}

void __syslog_chk(int priority, int, const char *format, ...) {
    va_list args;
    va_start(args, format);
    qelo::test::capture(priority, format, args);
    va_end(args);
}

}  // extern "C"
