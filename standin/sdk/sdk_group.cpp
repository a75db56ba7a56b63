// Group look-ups of the account directory library.
#include "qelosdk.h"

#include <cstdlib>

#include "accounts.h"
#include "sdk_record.h"

namespace {

// Answers group questions by name or GID: each entry point packs its key into a query, look_up
// runs it, and make_group turns the entry found into the caller's record.
constexpr char kUnit[] = "sdk_group";

using qelo::AccountEntry;
using qelo::AccountKey;

QELOGroup *make_group(const AccountEntry &group) noexcept {
    std::array<char *, 1> copies{};
    QELOGroup *record = qelo::sdk::make_record<QELOGroup, 1>({group.name}, copies);
    if (record == nullptr)
        return nullptr;
    // The name lies in the record's own block, so it must not be freed separately.
    record->pszName = copies[0];
    record->ulGID = group.id;
    record->iAccountType = group.type;
    return record;
}

int look_up_group(QELOGroup **ppGroup, const qelo::AccountQuery &query) {
    return qelo::sdk::look_up(kUnit, TORV_ERR_NO_SUCH_GROUP, ppGroup, query, make_group);
}

}  // namespace

extern "C" int QELOGroupGet(const char *szName, QELOGroup **ppGroup) {
    if (szName == nullptr)
        return qelo::sdk::reject_missing_name(kUnit, ppGroup);
    return look_up_group(ppGroup, {AccountKey::group_name, szName});
}

extern "C" int QELOGroupGetByGID(uint32_t gid, QELOGroup **ppGroup) {
    // The empty second member holds the name's place, so that gid lands in the third.
    return look_up_group(ppGroup, {AccountKey::group_id, {}, gid});
}

extern "C" void QELOGroupFree(QELOGroup *pGroup) { std::free(pGroup); }
