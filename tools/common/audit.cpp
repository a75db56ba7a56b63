#include "audit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include "fixed_paths.h"
#include "lock_file.h"
#include "root_path.h"
#include "text_form.h"
#include "unique_fd.h"

namespace qeloctl {
namespace {

// Plain bytes, not a std::string: the C library registers the destructor
// of a thread's object on its first use, and a registration that finds no
// memory ends the program with an abort.  An actor longer than the buffer
// (names and addresses never are) is cut.
thread_local char t_actor[1024];

// How much of the log's end the recent lines are looked for in.
constexpr off_t kRecentTail = 64 * 1024;

std::string actor() { return t_actor[0] == '\0' ? "uid " + std::to_string(getuid()) : std::string(t_actor); }

std::string utc_now(const char *format) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    return std::strftime(text, sizeof text, format, &parts) == 0 ? std::string() : std::string(text);
}

std::string outcome_words(const Outcome &outcome) {
    if (outcome.status == kOk)
        return "ok";
    return std::string(outcome.status == kUsage ? "refused: " : "failed: ") + text_value(Json(outcome.error));
}

// The system log's line, sent to its socket as the C library's syslog()
// sends it, but on a connection of its own: the programs' openlog() copies
// their lines to standard error, which is no place for the audit trail.
void send_to_system_log(std::string_view line) {
    const qelo::UniqueFd log(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (log.get() < 0)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    char program[64] = "qeloftp";
    if (const char *name = program_invocation_short_name; name != nullptr && *name != '\0')
        std::snprintf(program, sizeof program, "%s", name);
    const std::string message = "<" + std::to_string(LOG_AUTHPRIV | LOG_NOTICE) + ">" +
                                utc_now("%b %e %H:%M:%S") + " " + program + "[" + std::to_string(getpid()) +
                                "]: audit: " + std::string(line);
    [[maybe_unused]] const ssize_t sent = sendto(log.get(), message.data(), message.size(), MSG_NOSIGNAL,
                                                 reinterpret_cast<const sockaddr *>(&address), sizeof address);
}

// Appends the line to the audit log in one write, so that the lines of
// writers at the same time never mix.
void append_to_audit_log(const std::string &line) {
    // Its directory and those above it are made when missing (0755).
    if (!qelo::make_directories(qelo::root_path(qelo::kAuditLogDirectory)))
        return;
    const qelo::UniqueFd log(open(qelo::root_path(qelo::kAuditLog).c_str(),
                                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0640));
    if (log.get() < 0)
        return;
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = write(log.get(), text.data(), text.size());
}

}  // namespace

void set_audit_actor(std::string actor) { std::snprintf(t_actor, sizeof t_actor, "%s", actor.c_str()); }

std::string audit_value(std::string_view value) { return "'" + text_value(Json(std::string(value))) + "'"; }

void audit(std::string_view verb, std::string_view what, const Outcome &outcome) {
    // Out of memory, the line is lost rather than the change's outcome.
    try {
        const std::string line = actor() + ": " + std::string(verb) + ": " + std::string(what) + ": " +
                                 outcome_words(outcome);
        send_to_system_log(line);
        append_to_audit_log(utc_now("%Y-%m-%dT%H:%M:%SZ") + " " + line);
    } catch (const std::bad_alloc &) {
    }
}

// A field's value as audit_value takes it: text as it is, a switch as
// yes/no, a number as its digits.
std::string plain_value(const Json &value) { return value.is_string() ? value.get<std::string>() : text_value(value); }

std::string field_changes(const Json &before, std::span<const Assignment> changes, const Json *after) {
    std::string text;
    for (const Assignment &change : changes) {
        const std::string name(change.name);
        if (!text.empty())
            text += ", ";
        text += text_value(Json(name)) + " ";
        if (before.is_object() && before.contains(name))
            text += audit_value(plain_value(before[name])) + " ";
        text += "-> ";
        text += after != nullptr && after->is_object() && after->contains(name) ? audit_value(plain_value((*after)[name]))
                                                                               : audit_value(change.value);
    }
    return text;
}

void audit_fields(std::string_view verb, const Outcome &before, std::span<const Assignment> changes,
                  const Outcome &outcome) {
    if (changes.empty())
        return;
    const Json *after = outcome.status == kOk ? &outcome.json : nullptr;
    audit(verb, field_changes(before.json, changes, after), outcome);
}

bool recent_audit_lines(std::size_t count, std::vector<std::string> &lines, std::string &error) {
    lines.clear();
    const qelo::UniqueFd log(
        open(qelo::root_path(qelo::kAuditLog).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (log.get() < 0) {
        if (errno == ENOENT)
            return true;
        error = std::string("cannot read ") + qelo::kAuditLog + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (fstat(log.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = std::string("cannot read ") + qelo::kAuditLog + ": not a regular file";
        return false;
    }
    const off_t start = std::max<off_t>(0, info.st_size - kRecentTail);
    std::string tail(static_cast<std::size_t>(info.st_size - start), '\0');
    const ssize_t got = pread(log.get(), tail.data(), tail.size(), start);
    if (got < 0) {
        error = std::string("cannot read ") + qelo::kAuditLog + ": " + std::strerror(errno);
        return false;
    }
    tail.resize(static_cast<std::size_t>(got));
    // A line cut by the tail's start is no line, nor one not ended yet.
    std::size_t at = 0;
    if (start > 0) {
        const std::size_t first_end = tail.find('\n');
        at = first_end == std::string::npos ? tail.size() : first_end + 1;
    }
    for (std::size_t end = tail.find('\n', at); end != std::string::npos; end = tail.find('\n', at)) {
        lines.emplace_back(tail, at, end - at);
        at = end + 1;
    }
    if (lines.size() > count)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    return true;
}

}  // namespace qeloctl
