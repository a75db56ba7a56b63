// Reads arbitrary shares.conf files through the account directory's share
// functions.  The input is an account name, then the file's bytes (after
// the first NUL).  A plain scan of the file gives the shares in file order
// (a "[name]" line opens one unless the name is empty or taken; blanks
// around names, keys, values and list items are ignored; lines starting
// with "#" or ";" are comments; the first "path=", "noaccess=" and
// "readonly=" of a share count), and the functions must agree with it:
// QELOShareEnum lists the names, QELOShareGet gives each share's name and
// path, and QELOShareUserPrivGet gives the account's privilege (4 on the
// noaccess list, 1 on the readonly list, else 2; a list is the whole value,
// NUL bytes included), for the record handed out and for a record that
// names the share only.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "qelocore.h"
#include "qelosdk.h"

namespace {

using fuzz::require;
using fuzz::without_blanks;

constexpr char kSharesFile[] = "/usr/qelo/etc/shares.conf";

struct PlainShare {
    std::string_view name;
    std::optional<std::string_view> path;
    std::optional<std::string_view> noaccess;
    std::optional<std::string_view> readonly;
};

// Texts reach the caller as C text: up to their first NUL.
std::string_view as_c_text(std::string_view text) { return text.substr(0, text.find('\0')); }

bool is_section(std::string_view line) { return line.size() >= 2 && line.front() == '[' && line.back() == ']'; }

bool has_share(const std::vector<PlainShare> &shares, std::string_view name) {
    for (const PlainShare &share : shares) {
        if (share.name == name)
            return true;
    }
    return false;
}

void set_key(PlainShare &share, std::string_view key, std::string_view value) {
    std::optional<std::string_view> *field = key == "path"       ? &share.path
                                             : key == "noaccess" ? &share.noaccess
                                             : key == "readonly" ? &share.readonly
                                                                 : nullptr;
    if (field != nullptr && !*field)
        *field = value;
}

std::vector<PlainShare> plain_scan(std::string_view content) {
    std::vector<PlainShare> shares;
    bool in_share = false;  // false outside a section and in a repeated one
    for (const fuzz::Line &line : fuzz::lines_of(content)) {
        std::string_view text = without_blanks(line.text);
        if (text.empty() || text.front() == '#' || text.front() == ';')
            continue;
        if (is_section(text)) {
            std::string_view name = without_blanks(text.substr(1, text.size() - 2));
            in_share = !name.empty() && !has_share(shares, name);
            if (in_share)
                shares.push_back({name, {}, {}, {}});
            continue;
        }
        std::size_t equals = text.find('=');
        if (in_share && equals != std::string_view::npos)
            set_key(shares.back(), without_blanks(text.substr(0, equals)), without_blanks(text.substr(equals + 1)));
    }
    return shares;
}

bool on_list(std::optional<std::string_view> list, std::string_view account) {
    for (std::string_view item : fuzz::split_at(list.value_or(""), ',')) {
        if (without_blanks(item) == account)
            return true;
    }
    return false;
}

int plain_privilege(const PlainShare &share, std::string_view account) {
    if (on_list(share.noaccess, account))
        return 4;
    if (on_list(share.readonly, account))
        return 1;
    return 2;
}

void check_listing(const std::vector<PlainShare> &shares) {
    TORVSzList *list = nullptr;
    require(QELOShareEnum(&list, 0) == 0 && list != nullptr);
    require(list->nItem == static_cast<int32_t>(shares.size()));
    for (std::size_t i = 0; i < shares.size(); ++i)
        require(TORVCSzListGet(list, static_cast<int>(i)) == as_c_text(shares[i].name));
    TORVCSzListFree(list);
}

// A name with a NUL cannot be asked for: its C text names another share,
// or none.
void check_share(const PlainShare &share, const std::string &account) {
    if (share.name.find('\0') != std::string_view::npos)
        return;
    const std::string name(share.name);
    QELOShare *record = nullptr;
    require(QELOShareGet(name.c_str(), &record) == 0 && record != nullptr);
    require(record->pszName == name);
    require(record->pszPath == as_c_text(share.path.value_or("")));
    const int expected = plain_privilege(share, account);
    require(QELOShareUserPrivGet(account.c_str(), record) == expected);
    QELOShareFree(record);

    QELOShare named{};
    named.pszName = const_cast<char *>(name.c_str());
    require(QELOShareUserPrivGet(account.c_str(), &named) == expected);
}

// The account's name, asked for as a share, is found only when it is one.
void check_missing(const std::vector<PlainShare> &shares, const std::string &name) {
    if (has_share(shares, name))
        return;
    QELOShare *record = nullptr;
    require(QELOShareGet(name.c_str(), &record) == -1 && record == nullptr);
    require(TORVCErrGet() == TORV_ERR_NO_SUCH_SHARE);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::make_dirs("/usr/qelo/etc");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto fields = fuzz::split_input(data, size, 1);
    if (!fields)
        return 0;
    const std::string &account = fields->texts[0];
    fuzz::put_file(kSharesFile, fields->rest);

    const std::vector<PlainShare> shares = plain_scan(fields->rest);
    check_listing(shares);
    for (const PlainShare &share : shares)
        check_share(share, account);
    check_missing(shares, account);
    return 0;
}
