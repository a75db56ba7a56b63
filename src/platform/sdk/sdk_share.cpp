// Shared folders of the account directory library, read from
// usr/qelo/etc/shares.conf under the root: a "[name]" line opens a share,
// and inside it "path=DIR", "noaccess=", "readonly=" and "readwrite=" (with
// comma-separated account names) describe it.  Blanks around section names,
// keys, values and list items are ignored; lines starting with "#" or ";"
// are comments.  The first section of a name and the first line of a key
// count.
#include "qelosdk.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "root_path.h"
#include "whole_file.h"
#include "sdk_record.h"

namespace {

constexpr char kUnit[] = "sdk_share";
constexpr char kSharesFile[] = "/usr/qelo/etc/shares.conf";

constexpr int kPrivReadOnly = 1;
constexpr int kPrivReadWrite = 2;
constexpr int kPrivNoAccess = 4;

struct ShareEntry {
    std::string name;
    std::optional<std::string> path;
    std::optional<std::string> noaccess;
    std::optional<std::string> readonly;
};

// The record handed out: the public struct first, then the access lists,
// so that a privilege question needs no second read of the file.  iPrivate
// marks records laid out this way.
struct ShareBlock {
    QELOShare share;
    const char *noaccess;
    const char *readonly;
};
constexpr int32_t kShareBlockMark = 0x51534852;

// Blanks, and the "\r" of a line ended with "\r\n", are not part of a
// name, key or value.
std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r";
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

ShareEntry *find_entry(std::vector<ShareEntry> &shares, std::string_view name) {
    for (ShareEntry &share : shares) {
        if (share.name == name)
            return &share;
    }
    return nullptr;
}

void set_once(std::optional<std::string> &field, std::string_view value) {
    if (!field)
        field = std::string(value);
}

void apply_key(ShareEntry &share, std::string_view key, std::string_view value) {
    if (key == "path")
        set_once(share.path, value);
    else if (key == "noaccess")
        set_once(share.noaccess, value);
    else if (key == "readonly")
        set_once(share.readonly, value);
    // "readwrite" and unknown keys change nothing: read-write is what an
    // account on no list gets anyway.
}

// The shares in file order.  A missing file holds no shares; false (with
// TORV_ERR_OPEN, or TORV_ERR_NO_MEMORY, recorded) when the file exists but
// cannot be read.
bool read_shares(std::vector<ShareEntry> &shares) {
    shares.clear();
    std::string content;
    int error = qelo::read_whole_file(qelo::root_path(kSharesFile), content);
    if (error == ENOENT || error == ENOTDIR)
        return true;
    if (error != 0) {
        qelo::sdk::fail(error == ENOMEM ? TORV_ERR_NO_MEMORY : TORV_ERR_OPEN, kUnit, __LINE__);
        return false;
    }
    ShareEntry *current = nullptr;  // null outside a section and in a repeated one
    std::string_view rest = content;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = trim(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            std::string_view name = trim(line.substr(1, line.size() - 2));
            current = nullptr;
            if (!name.empty() && find_entry(shares, name) == nullptr)
                current = &shares.emplace_back(ShareEntry{std::string(name), {}, {}, {}});
            continue;
        }
        std::size_t equals = line.find('=');
        if (current != nullptr && equals != std::string_view::npos)
            apply_key(*current, trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
    }
    return true;
}

QELOShare *make_share(const ShareEntry &entry) {
    std::array<char *, 4> copies{};
    auto *block = qelo::sdk::make_record<ShareBlock, 4>(
        {entry.name, entry.path.value_or(""), entry.noaccess.value_or(""), entry.readonly.value_or("")}, copies);
    if (block == nullptr)
        return nullptr;
    block->share.pszName = copies[0];
    block->share.iPrivate = kShareBlockMark;
    block->share.pszPath = copies[1];
    block->noaccess = copies[2];
    block->readonly = copies[3];
    return &block->share;
}

bool on_list(std::string_view list, std::string_view account) {
    for (;;) {
        std::size_t comma = list.find(',');
        if (trim(list.substr(0, comma)) == account)
            return true;
        if (comma == std::string_view::npos)
            return false;
        list.remove_prefix(comma + 1);
    }
}

int privilege(std::string_view noaccess, std::string_view readonly, std::string_view account) {
    if (on_list(noaccess, account))
        return kPrivNoAccess;
    if (on_list(readonly, account))
        return kPrivReadOnly;
    return kPrivReadWrite;
}

// A share record that this library did not lay out: its lists are looked
// up in the file by the share's name.
int privilege_by_name(const char *account, const char *share_name) {
    if (share_name == nullptr)
        return qelo::sdk::fail(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
    std::vector<ShareEntry> shares;
    if (!read_shares(shares))
        return -1;
    const ShareEntry *entry = find_entry(shares, share_name);
    if (entry == nullptr)
        return qelo::sdk::fail(TORV_ERR_NO_SUCH_SHARE, kUnit, __LINE__);
    return privilege(entry->noaccess.value_or(""), entry->readonly.value_or(""), account);
}

}  // namespace

extern "C" int QELOShareGet(const char *szName, QELOShare **ppShare) {
    if (szName == nullptr)
        return qelo::sdk::reject_missing_name(kUnit, ppShare);
    if (ppShare == nullptr)
        return qelo::sdk::fail(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
    try {
        std::vector<ShareEntry> shares;
        if (!read_shares(shares)) {
            qelo::sdk::replace_record<QELOShare>(ppShare, nullptr);
            return -1;
        }
        const ShareEntry *entry = find_entry(shares, szName);
        if (entry == nullptr) {
            qelo::sdk::replace_record<QELOShare>(ppShare, nullptr);
            return qelo::sdk::fail(TORV_ERR_NO_SUCH_SHARE, kUnit, __LINE__);
        }
        QELOShare *record = make_share(*entry);
        qelo::sdk::replace_record(ppShare, record);
        return record != nullptr ? 0 : qelo::sdk::fail(TORV_ERR_NO_MEMORY, kUnit, __LINE__);
    } catch (const std::bad_alloc &) {
        qelo::sdk::replace_record<QELOShare>(ppShare, nullptr);
        return qelo::sdk::fail(TORV_ERR_NO_MEMORY, kUnit, __LINE__);
    }
}

extern "C" void QELOShareFree(QELOShare *pShare) { std::free(pShare); }

extern "C" int QELOShareEnum(TORVSzList **ppList, uint32_t /*ulOption: no options are defined*/) {
    if (ppList == nullptr)
        return qelo::sdk::fail(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
    try {
        std::vector<ShareEntry> shares;
        if (!read_shares(shares))
            return -1;
        // A caller that hands in no list gets a new one.
        if (*ppList == nullptr && (*ppList = TORVCSzListAlloc(512)) == nullptr)
            return -1;
        for (const ShareEntry &share : shares) {
            if (TORVCSzListPush(ppList, share.name.c_str()) < 0)
                return -1;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        return qelo::sdk::fail(TORV_ERR_NO_MEMORY, kUnit, __LINE__);
    }
}

// A null account or share is refused (-1, TORV_ERR_INVALID_ARG) rather than
// given a privilege: no code could be right for a share that is not there.
extern "C" int QELOShareUserPrivGet(const char *szAccount, const QELOShare *pShare) {
    if (szAccount == nullptr || pShare == nullptr)
        return qelo::sdk::fail(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
    if (pShare->iPrivate == kShareBlockMark) {
        const auto *block = reinterpret_cast<const ShareBlock *>(pShare);
        return privilege(block->noaccess, block->readonly, szAccount);
    }
    try {
        return privilege_by_name(szAccount, pShare->pszName);
    } catch (const std::bad_alloc &) {
        return qelo::sdk::fail(TORV_ERR_NO_MEMORY, kUnit, __LINE__);
    }
}
