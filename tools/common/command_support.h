// What the commands of commands.h share: building their outcomes, the
// platform's settings lock, and platform lists owned by the caller.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.h"
#include "qelocore.h"
#include "qelosdk.h"

namespace qeloctl {

// kOk with `json` and its text form.
Outcome succeeded(Json json);
// kUsage with `message`: a value or an argument refused before anything ran.
Outcome refused(std::string message);
// kFailed with `message`.
Outcome failed_with(std::string message);
// kFailed with the message of the failure that the library function
// `function` has just returned (failure.h).
Outcome library_failed(std::string_view function);
// What a command shows after its change is complete (note_stored() of
// out_of_memory.h named it): `shown` when it succeeded, else a failure
// saying what is stored and why it cannot be shown.
Outcome shown_after_store(Outcome shown);
// A record's store that failed may have written part of the record (its
// fields are stored one by one); the caller stored the record as it was
// again, `restored` telling whether that succeeded.  `failure` with what
// the settings now are: as they were, or maybe partly changed, to be looked
// at with `show` ("qeloftpctl ftp show").
Outcome after_failed_store(Outcome failure, bool restored, std::string_view show);

// The platform's settings lock, held while the guard lives: the lock that
// the library's record writers take inside, which nests for the calling
// thread.  Holding it across the read and the store of a record keeps
// another writer's store from falling between them and being overwritten.
// It waits at most 5 seconds, like the writers.
class SettingsLock {
public:
    SettingsLock();
    SettingsLock(const SettingsLock &) = delete;
    SettingsLock &operator=(const SettingsLock &) = delete;
    ~SettingsLock();
    bool held() const { return held_; }

private:
    bool held_;
};

// A platform list that the caller owns.
struct ListFree {
    void operator()(TORVSzList *list) const { TORVCSzListFree(list); }
};
using PlatformList = std::unique_ptr<TORVSzList, ListFree>;

// A share record that the caller owns.
struct ShareFree {
    void operator()(QELOShare *share) const { QELOShareFree(share); }
};
using ShareRecord = std::unique_ptr<QELOShare, ShareFree>;

// Calls `grow` with the address of the list's handle, as the platform's
// and the library's appending calls take it (they may move the list), and
// returns its result.
template <class Grow>
int grow_list(PlatformList &list, Grow &&grow) {
    TORVSzList *handle = list.release();
    const int result = grow(&handle);
    list.reset(handle);
    return result;
}

struct ShareEntry {
    std::string name;
    std::string path;  // as the platform gives it; empty when it has none
};

// The shares that `fill` appends to a new list (QELOShareEnum,
// QELOFTPShareEnum, which `function` names), each with its path; false with
// `error` when they cannot be listed or one of them cannot be looked up.
bool listed_shares(std::string_view function, int (*fill)(TORVSzList **list), std::vector<ShareEntry> &shares,
                   std::string &error);

// The first entry of `entries` whose `name` is `name`, or null.
template <class Entries>
auto find_named(const Entries &entries, std::string_view name) -> decltype(&*std::begin(entries)) {
    for (const auto &entry : entries)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

}  // namespace qeloctl
