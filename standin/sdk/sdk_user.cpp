// User look-ups of the account directory library.
#include "qelosdk.h"

#include <cstdlib>

#include "accounts.h"
#include "sdk_record.h"

namespace {

// Finds a user by name or UID: both entry points build a query, and look_up_user passes it on with
// make_user, whose result replaces the record in the caller's handle.
constexpr char kUnit[] = "sdk_user";

using qelo::AccountEntry;
using qelo::AccountKey;

QELOUser *make_user(const AccountEntry &user) noexcept {
    std::array<char *, 2> copies{};
    // The order of the texts fixes the order of the copies: for "ann" and "/home/ann", copies[1]
    // points 4 bytes past copies[0].
    QELOUser *record = qelo::sdk::make_record<QELOUser, 2>({user.name, user.home}, copies);
    if (record == nullptr)
        return nullptr;
    record->pszName = copies[0];
    record->ulUID = user.id;
    record->pszHomeDir = copies[1];
    record->iAccountType = user.type;
    record->ulGID = user.group;
    return record;
}

int look_up_user(QELOUser **ppUser, const qelo::AccountQuery &query) {
    return qelo::sdk::look_up(kUnit, TORV_ERR_NO_SUCH_USER, ppUser, query, make_user);
}

}  // namespace

extern "C" int QELOUserGet(const char *szName, QELOUser **ppUser) {
    if (szName == nullptr)
        return qelo::sdk::reject_missing_name(kUnit, ppUser);
    return look_up_user(ppUser, {AccountKey::user_name, szName});
}

extern "C" int QELOUserGetByUID(uint32_t uid, QELOUser **ppUser) {
    return look_up_user(ppUser, {AccountKey::user_id, {}, uid});
}

// Both texts go with the record, and a null pointer does nothing.
extern "C" void QELOUserFree(QELOUser *pUser) { std::free(pUser); }
