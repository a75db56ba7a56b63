// Who may use the console: the accounts of the root's "administrators"
// group (by membership or as their primary group, local or directory
// accounts, as the platform reads them), with the password whose hash
// etc/shadow holds.
#pragma once

#include <string_view>

namespace qeloweb {

// True when `user` is an administrator and `password` is theirs.  Every call
// hashes the password once, also for an unknown user or one without a
// password, so that the time taken does not tell which accounts exist.
bool administrator_password_matches(std::string_view user, std::string_view password);

}  // namespace qeloweb
