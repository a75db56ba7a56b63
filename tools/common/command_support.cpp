/*
 * Builds outcomes, where a failure carries a status and message and a success carries JSON with
 * its text, and implements the settings lock guard.
 */
#include "command_support.h"

#include "failure.h"
#include "text_form.h"

namespace qeloctl {
namespace {

constexpr int kSettingsLockTake = 0x806;
constexpr int kSettingsLockWaitSeconds = 5;
constexpr int kSettingsLockRelease = 0x800;

Outcome not_ok(int status, std::string message) {
    Outcome outcome;
    outcome.status = status;
    outcome.error = std::move(message);
    return outcome;
}

}  // namespace

Outcome succeeded(Json json) {
    Outcome outcome;
    // Must come before the move below, while `json` still holds its content.
    outcome.text = text_form(json);
    outcome.json = std::move(json);
    return outcome;
}

Outcome refused(std::string message) { return not_ok(kUsage, std::move(message)); }

Outcome failed_with(std::string message) { return not_ok(kFailed, std::move(message)); }

Outcome library_failed(std::string_view function) { return failed_with(library_failure_message(function)); }

// A failed or timed-out take does not throw; callers must check held().
SettingsLock::SettingsLock() : held_(TORVCFileLock(kSettingsLockTake, kSettingsLockWaitSeconds) == 0) {}

SettingsLock::~SettingsLock() {
    // Releases only a lock this guard took.
    if (held_)
        TORVCFileUnlock(kSettingsLockRelease);
}

}  // namespace qeloctl
