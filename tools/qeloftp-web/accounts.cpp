#include "accounts.h"

#include <crypt.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "root_file.h"
#include "tokens.h"

namespace qeloweb {
namespace {

constexpr std::string_view kAdministrators = "administrators";

// The ":"-separated fields of the first line of the account file `fixed`
// (etc/passwd, etc/group, etc/shadow of the root) whose first field is
// `name`; nullopt when there is none or the file cannot be read (never
// blocking on a FIFO in its place), which refuses the login.
std::optional<std::vector<std::string>> account_entry(std::string_view fixed, std::string_view name) {
    std::string content;
    std::string error;
    if (qeloctl::read_root_file(fixed, content, error) != qeloctl::FileRead::kRead)
        return std::nullopt;
    std::string_view rest = content;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::vector<std::string_view> fields = qeloctl::colon_fields(line);
        if (fields.front() == name)
            return std::vector<std::string>(fields.begin(), fields.end());
    }
    return std::nullopt;
}

bool lists_member(std::string_view members, std::string_view user) {
    for (std::size_t start = 0;;) {
        const std::size_t comma = members.find(',', start);
        if (members.substr(start, comma - start) == user)
            return true;
        if (comma == std::string_view::npos)
            return false;
        start = comma + 1;
    }
}

bool is_administrator(std::string_view user) {
    const auto group = account_entry("/etc/group", kAdministrators);
    if (!group || group->size() < 4)
        return false;
    if (lists_member((*group)[3], user))
        return true;
    const auto account = account_entry("/etc/passwd", user);
    return account && account->size() >= 4 && (*account)[3] == (*group)[2];
}

// The hash of etc/shadow for `user`; nullopt for a locked account, one
// without a password, or one that is not there.
std::optional<std::string> password_hash(std::string_view user) {
    const auto entry = account_entry("/etc/shadow", user);
    if (!entry || entry->size() < 2)
        return std::nullopt;
    const std::string &hash = (*entry)[1];
    if (hash.empty() || hash[0] == '!' || hash[0] == '*')
        return std::nullopt;
    return hash;
}

// Hashes `password` with the setting (method and salt) of `hash` and
// compares; crypt_r keeps each call's work area its own.
bool hash_matches(std::string_view password, const std::string &hash) {
    auto work = std::make_unique<crypt_data>();
    const char *hashed = crypt_r(std::string(password).c_str(), hash.c_str(), work.get());
    return hashed != nullptr && hashed[0] != '*' && same_secret(hashed, hash);
}

}  // namespace

bool administrator_password_matches(std::string_view user, std::string_view password) {
    const bool valid_name = !user.empty() && user.find_first_of(":\n,") == std::string_view::npos;
    // crypt(3) reads the password up to its first NUL byte: a password
    // holding one would be taken for the part before it.
    const bool valid_password = password.find('\0') == std::string_view::npos;
    const std::optional<std::string> hash = valid_name && valid_password ? password_hash(user) : std::nullopt;
    if (!hash) {
        // The same work as for a real account, against a salt nobody has.
        hash_matches(password, "$6$" + random_token().substr(0, 16) + "$");
        return false;
    }
    return hash_matches(password, *hash) && is_administrator(user);
}

}  // namespace qeloweb
