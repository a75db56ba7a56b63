// User look-ups of the account directory library.
#include "qelosdk.h"

#include <cstdlib>

#include "accounts.h"
#include "sdk_record.h"

namespace {

constexpr char kUnit[] = "sdk_user";

using qelo::AccountUser;

QELOUser *make_user(const AccountUser &user) {
    std::array<char *, 2> copies{};
    QELOUser *record = qelo::sdk::make_record<QELOUser, 2>({user.name, user.home}, copies);
    if (record == nullptr)
        return nullptr;
    record->pszName = copies[0];
    record->ulUID = user.uid;
    record->pszHomeDir = copies[1];
    record->iAccountType = user.type;
    record->ulGID = user.gid;
    return record;
}

template <class Find>
int look_up_user(QELOUser **ppUser, Find &&find) {
    return qelo::sdk::look_up<QELOUser, AccountUser>(kUnit, TORV_ERR_NO_SUCH_USER, ppUser, find, make_user);
}

}  // namespace

extern "C" int QELOUserGet(const char *szName, QELOUser **ppUser) {
    if (szName == nullptr)
        return qelo::sdk::reject_missing_name(kUnit, ppUser);
    return look_up_user(ppUser, [szName](AccountUser &user) { return qelo::find_user(szName, user); });
}

extern "C" int QELOUserGetByUID(uint32_t uid, QELOUser **ppUser) {
    return look_up_user(ppUser, [uid](AccountUser &user) { return qelo::find_user_by_uid(uid, user); });
}

extern "C" void QELOUserFree(QELOUser *pUser) { std::free(pUser); }
