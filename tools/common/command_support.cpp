/*
 * Builds the outcomes that commands return, guards the settings with the platform's lock, and
 * reads share listings into plain structs. Failures made from a message go through not_ok, which
 * sets only status and error, while the two store helpers reword an outcome that already exists.
 */
#include "command_support.h"

#include "failure.h"
#include "out_of_memory.h"
#include "qelosdk.h"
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
    // Rendered first, because the next statement moves json away.
    outcome.text = text_form(json);
    outcome.json = std::move(json);
    return outcome;
}

Outcome refused(std::string message) { return not_ok(kUsage, std::move(message)); }

Outcome failed_with(std::string message) { return not_ok(kFailed, std::move(message)); }

Outcome library_failed(std::string_view function) { return failed_with(library_failure_message(function)); }

Outcome shown_after_store(Outcome shown) {
    if (shown.status == kOk)
        return shown;
    const char *stored = stored_change();
    // Whatever status the failed display had, even kUsage, becomes kFailed, since the change
    // itself was already made.
    shown.status = kFailed;
    shown.error = std::string(stored != nullptr ? stored : "the change is complete") + ", but cannot be shown: " +
                  shown.error;
    return shown;
}

Outcome after_failed_store(Outcome failure, bool restored, std::string_view show) {
    failure.error += restored ? "; nothing stored: the settings as they were are put back"
                              : "; the settings may be partly stored: '" + std::string(show) + "' shows them";
    return failure;
}

// Taking the lock can fail or time out without an exception, so callers must ask held(); the
// destructor releases only a lock that was taken.
SettingsLock::SettingsLock() : held_(TORVCFileLock(kSettingsLockTake, kSettingsLockWaitSeconds) == 0) {}

SettingsLock::~SettingsLock() {
    if (held_)
        TORVCFileUnlock(kSettingsLockRelease);
}

bool listed_shares(std::string_view function, int (*fill)(TORVSzList **list), std::vector<ShareEntry> &shares,
                   std::string &error) {
    constexpr int kShareListSize = 64;
    PlatformList list(TORVCSzListAlloc(kShareListSize));
    if (!list || grow_list(list, fill) < 0) {
        error = library_failure_message(function);
        return false;
    }
    for (int i = 0; i < list->nItem; ++i) {
        ShareEntry entry{TORVCSzListGet(list.get(), i), {}};
        QELOShare *share = nullptr;
        const bool found = QELOShareGet(entry.name.c_str(), &share) >= 0;
        // The path is copied before the record is freed. A share without a path stays in the list
        // with an empty one, but a failed lookup ends the listing, leaving earlier entries in
        // shares.
        if (found && share->pszPath != nullptr)
            entry.path = share->pszPath;
        QELOShareFree(share);
        if (!found) {
            error = "cannot look up the share " + entry.name + ": " + library_failure_message("QELOShareGet");
            return false;
        }
        shares.push_back(std::move(entry));
    }
    return true;
}

}  // namespace qeloctl
