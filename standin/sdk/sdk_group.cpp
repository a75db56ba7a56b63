// Group look-ups of the account directory library.
#include "qelosdk.h"

#include <cstdlib>

#include "accounts.h"
#include "sdk_record.h"

namespace {

constexpr char kUnit[] = "sdk_group";

using qelo::AccountGroup;

QELOGroup *make_group(const AccountGroup &group) {
    std::array<char *, 1> copies{};
    QELOGroup *record = qelo::sdk::make_record<QELOGroup, 1>({group.name}, copies);
    if (record == nullptr)
        return nullptr;
    record->pszName = copies[0];
    record->ulGID = group.gid;
    record->iAccountType = group.type;
    return record;
}

template <class Find>
int look_up_group(QELOGroup **ppGroup, Find &&find) {
    return qelo::sdk::look_up<QELOGroup, AccountGroup>(kUnit, TORV_ERR_NO_SUCH_GROUP, ppGroup, find, make_group);
}

}  // namespace

extern "C" int QELOGroupGet(const char *szName, QELOGroup **ppGroup) {
    if (szName == nullptr)
        return qelo::sdk::reject_missing_name(kUnit, ppGroup);
    return look_up_group(ppGroup, [szName](AccountGroup &group) { return qelo::find_group(szName, group); });
}

extern "C" int QELOGroupGetByGID(uint32_t gid, QELOGroup **ppGroup) {
    return look_up_group(ppGroup, [gid](AccountGroup &group) { return qelo::find_group_by_gid(gid, group); });
}

extern "C" void QELOGroupFree(QELOGroup *pGroup) { std::free(pGroup); }
