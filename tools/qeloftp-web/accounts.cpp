#include "accounts.h"

#include <algorithm>
#include <crypt.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account_files.h"
#include "tokens.h"

namespace qeloweb {
namespace {

constexpr std::string_view kAdministrators = "administrators";

// Whether the platform counts `user` in the administrators group: that
// group's id among the user's groups, local accounts and the directory's
// alike.  An account file that cannot be read refuses the login.
bool is_administrator(std::string_view user) {
    const qeloctl::AccountFiles files;
    if (!files.unread().empty())
        return false;
    const qeloctl::UserEntry *account = files.user(user);
    const qeloctl::GroupEntry *group = files.group(kAdministrators);
    if (account == nullptr || group == nullptr)
        return false;
    const std::vector<uint32_t> ids = files.group_ids(*account);
    return std::find(ids.begin(), ids.end(), group->gid) != ids.end();
}

// The hash of etc/shadow for `user`; nullopt for a locked account, one
// without a password, one that is not there, or a file that cannot be read.
std::optional<std::string> password_hash(std::string_view user) {
    qeloctl::PasswordHashes hashes;
    std::string error;
    if (!hashes.read(error))
        return std::nullopt;
    const std::optional<std::string_view> hash = hashes.of(user);
    if (!hash || !qeloctl::is_usable_hash(*hash))
        return std::nullopt;
    return std::string(*hash);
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
