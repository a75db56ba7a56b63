// Shared folders of the account directory library, read from
// usr/qelo/etc/shares.conf under the root: a "[name]" line opens a share,
// and inside it "path=DIR", "noaccess=", "readonly=" and "readwrite=" (with
// comma-separated account names) describe it.  Blanks around section names,
// keys, values and list items are ignored; lines starting with "#" or ";"
// are comments.  The first section of a name and the first line of a key
// count.  The parsed file is kept until it changes, since callers look
// every share up in turn.
#include "qelosdk.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "c_boundary.h"
#include "file_buffer.h"
#include "fixed_paths.h"
#include "root_path.h"
#include "sdk_record.h"
#include "settings_scan.h"

namespace {

constexpr char kUnit[] = "sdk_share";

constexpr int kPrivReadOnly = 1;
constexpr int kPrivReadWrite = 2;
constexpr int kPrivNoAccess = 4;

using qelo::trim_blanks;

struct ShareEntry {
    std::string name;
    std::optional<std::string> path;
    std::optional<std::string> noaccess;
    std::optional<std::string> readonly;
};

struct ShareIndex {
    qelo::FileSource file;
    std::vector<ShareEntry> shares;  // in file order
    std::unordered_map<std::string, std::size_t> by_name;

    const ShareEntry *find(const char *name) const {
        auto found = by_name.find(name);
        return found == by_name.end() ? nullptr : &shares[found->second];
    }
};

// The record handed out: the public struct first, then the access lists,
// so that a privilege question needs no second look-up.  A list keeps its
// length, so that it reads whole, NUL bytes included, as the file's list
// does.  iPrivate marks records laid out this way.
struct ShareBlock {
    QELOShare share;
    std::string_view noaccess;
    std::string_view readonly;
};
constexpr int32_t kShareBlockMark = 0x51534852;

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

// Opens the section `name` unless a share of that name exists already;
// null (its keys are ignored) when it does.
ShareEntry *open_section(ShareIndex &index, std::string_view name) {
    if (name.empty() || !index.by_name.try_emplace(std::string(name), index.shares.size()).second)
        return nullptr;
    return &index.shares.emplace_back(ShareEntry{std::string(name), {}, {}, {}});
}

// The shares of a file's sections, in file order.
class ShareLines {
public:
    explicit ShareLines(ShareIndex &index) : index_(index) {}

    bool line(const qelo::IniLine &line) {
        if (line.kind == qelo::IniLine::Kind::head)
            current_ = open_section(index_, text_of(*line.name));
        else if (line.kind == qelo::IniLine::Kind::entry && current_ != nullptr)
            apply_key(*current_, text_of(line.key), text_of(line.value));
        return true;
    }
    bool wants_entries() const { return current_ != nullptr; }

private:
    // A part of a line of the text in memory, whose bytes are always there.
    static std::string_view text_of(const qelo::FoundValue &part) { return {part.bytes, part.length}; }

    ShareIndex &index_;
    ShareEntry *current_ = nullptr;  // null outside a section and in a repeated one
};

void parse_shares(std::string_view content, ShareIndex &index) {
    ShareLines shares(index);
    qelo::IniWalker lines(qelo::kShareFileRules, shares);
    qelo::scan_text(content, lines);
}

std::unique_ptr<ShareIndex> build_share_index(std::string path) {
    auto index = std::make_unique<ShareIndex>();
    index->file.path = std::move(path);
    qelo::FileBuffer content;
    if (content.load(index->file.path) == TORV_ERR_NO_MEMORY)
        throw std::bad_alloc();
    index->file.signature = content.signature();
    parse_shares(content.text(), *index);
    return index;
}

std::mutex share_mutex;
std::unique_ptr<ShareIndex> current_index;  // guarded by share_mutex

// Runs `fn` on the shares as the file holds them now, with the lock held,
// and gives its result.  A missing file holds no shares; one that exists
// but cannot be read gives -1 with TORV_ERR_OPEN (TORV_ERR_NO_MEMORY when
// that was the cause).
template <class Fn>
int with_shares(Fn &&fn) {
    std::lock_guard<std::mutex> lock(share_mutex);
    std::string path = qelo::root_path(qelo::kSharesFile);
    if (!current_index || !current_index->file.is_current(path))
        current_index = build_share_index(std::move(path));
    const qelo::FileSignature &file = current_index->file.signature;
    if (file.unreadable())
        return qelo::sdk::fail(file.error == ENOMEM ? TORV_ERR_NO_MEMORY : TORV_ERR_OPEN, kUnit, __LINE__);
    return fn(*current_index);
}

std::string_view text_or_empty(const std::optional<std::string> &text) {
    return text ? std::string_view(*text) : std::string_view();
}

QELOShare *make_share(const ShareEntry &entry) {
    const std::array<std::string_view, 4> texts{entry.name, text_or_empty(entry.path), text_or_empty(entry.noaccess),
                                                text_or_empty(entry.readonly)};
    std::array<char *, 4> copies{};
    auto *block = qelo::sdk::make_record<ShareBlock, 4>(texts, copies);
    if (block == nullptr)
        return nullptr;
    block->share.pszName = copies[0];
    block->share.iPrivate = kShareBlockMark;
    block->share.pszPath = copies[1];
    block->noaccess = std::string_view(copies[2], texts[2].size());
    block->readonly = std::string_view(copies[3], texts[3].size());
    return &block->share;
}

bool on_list(std::string_view list, std::string_view account) {
    for (;;) {
        std::size_t comma = list.find(',');
        if (trim_blanks(list.substr(0, comma)) == account)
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
// up by the share's name.
int privilege_by_name(const char *account, const char *share_name) {
    if (share_name == nullptr)
        return qelo::sdk::fail(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
    return with_shares([&](const ShareIndex &index) {
        const ShareEntry *entry = index.find(share_name);
        if (entry == nullptr)
            return qelo::sdk::fail(TORV_ERR_NO_SUCH_SHARE, kUnit, __LINE__);
        return privilege(text_or_empty(entry->noaccess), text_or_empty(entry->readonly), account);
    });
}

// The held record is released first, so the handle is left null on every
// failure, out of memory included.
int share_get(const char *name, QELOShare **handle) {
    qelo::sdk::replace_record<QELOShare>(handle, nullptr);
    return with_shares([&](const ShareIndex &index) {
        const ShareEntry *entry = index.find(name);
        if (entry == nullptr)
            return qelo::sdk::fail(TORV_ERR_NO_SUCH_SHARE, kUnit, __LINE__);
        *handle = make_share(*entry);
        return *handle != nullptr ? 0 : qelo::sdk::fail(TORV_ERR_NO_MEMORY, kUnit, __LINE__);
    });
}

int share_enum(TORVSzList **handle) {
    return with_shares([&](const ShareIndex &index) {
        // A caller that hands in no list gets a new one.
        if (*handle == nullptr && (*handle = TORVCSzListAlloc(512)) == nullptr)
            return -1;
        for (const ShareEntry &share : index.shares) {
            if (TORVCSzListPush(handle, share.name.c_str()) < 0)
                return -1;
        }
        return 0;
    });
}

}  // namespace

extern "C" int QELOShareGet(const char *szName, QELOShare **ppShare) {
    if (szName == nullptr)
        return qelo::sdk::reject_missing_name(kUnit, ppShare);
    if (ppShare == nullptr)
        return qelo::sdk::fail(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
    return qelo::c_boundary(kUnit, -1, [&] { return share_get(szName, ppShare); });
}

extern "C" void QELOShareFree(QELOShare *pShare) { std::free(pShare); }

// No options are defined: the option word is ignored.
extern "C" int QELOShareEnum(TORVSzList **ppList, uint32_t /*ulOption*/) {
    if (ppList == nullptr)
        return qelo::sdk::fail(TORV_ERR_INVALID_ARG, kUnit, __LINE__);
    return qelo::c_boundary(kUnit, -1, [&] { return share_enum(ppList); });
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
    return qelo::c_boundary(kUnit, -1, [&] { return privilege_by_name(szAccount, pShare->pszName); });
}
