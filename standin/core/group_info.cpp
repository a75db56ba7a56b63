// The ids of a user's groups as a string list, for callers that match
// group rules by id.
#include "qelocore.h"

#include <charconv>
#include <vector>

#include "accounts.h"
#include "core_support.h"

namespace {

// Looks up a user's group ids and returns them as decimal strings in a newly allocated list, which
// passes to the caller. The exported function rejects a null name, then does the work inside
// c_boundary; each kind of failed lookup records its own error code and yields null.
constexpr char kUnit[] = "group_info";

class ListOwner {
public:
    explicit ListOwner(TORVSzList *list) : list_(list) {}
    ListOwner(const ListOwner &) = delete;
    ListOwner &operator=(const ListOwner &) = delete;
    ~ListOwner() { TORVCSzListFree(list_); }
    // Push takes the pointer's address, so the destructor frees whatever pointer the last push
    // left here.
    TORVSzList **handle() { return &list_; }
    TORVSzList *release() {
        TORVSzList *list = list_;
        // Cleared so the destructor cannot free the list just handed out.
        list_ = nullptr;
        return list;
    }

private:
    TORVSzList *list_;
};

TORVSzList *fail(int code, int line) {
    qelo::core::set_error(code, kUnit, line);
    return nullptr;
}

TORVSzList *group_id_list(const char *user) {
    std::vector<uint32_t> gids;
    switch (qelo::user_group_ids(user, gids)) {
    case qelo::Lookup::found:
        break;
    case qelo::Lookup::missing:
        return fail(TORV_ERR_NO_SUCH_USER, __LINE__);
    case qelo::Lookup::unreadable:
        return fail(TORV_ERR_OPEN, __LINE__);
    case qelo::Lookup::no_memory:
        return fail(TORV_ERR_NO_MEMORY, __LINE__);
    }
    ListOwner list(TORVCSzListAlloc(64));
    if (*list.handle() == nullptr)
        return nullptr;
    for (uint32_t gid : gids) {
        // to_chars writes no NUL; the zero fill supplies it. The longest id, 4294967295, takes 10
        // of the 15 usable bytes.
        char text[16] = {};
        std::to_chars(text, text + sizeof text - 1, gid);
        if (TORVCSzListPush(list.handle(), text) < 0)
            return nullptr;
    }
    // With no ids found, this is an empty list, not null.
    return list.release();
}

}  // namespace

// The flags word has no defined bits and is ignored.
extern "C" TORVSzList *TORVGroupInfoListGet(const char *szUserName, int /*iFlags*/) {
    if (szUserName == nullptr)
        return fail(TORV_ERR_INVALID_ARG, __LINE__);
    return qelo::c_boundary(kUnit, static_cast<TORVSzList *>(nullptr), [&] { return group_id_list(szUserName); });
}
