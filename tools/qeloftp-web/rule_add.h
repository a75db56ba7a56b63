// Adding one chroot rule, as the appliance's interface does it with the
// library: the rule file listed, the new rule put first or last, the list
// saved.  Like every save of the list, it keeps only the lines that are
// rules.
#pragma once

#include <string_view>

#include "outcome.h"

namespace qeloweb {

enum class RulePlace { First, Last };

// "first" puts a rule before every other; anything else after them.
inline RulePlace rule_place(std::string_view word) { return word == "first" ? RulePlace::First : RulePlace::Last; }

// A rule for the user or group (`kind` "user" or "group") `account`, a
// decimal id or the account's name, confined to `target`.  The fields are
// checked as `chroot format` checks them, the target as resolution takes
// it (kUsage, nothing stored); an unknown name is kUsage too.  {"rule":"group:100:/Public","rules":N},
// N being the number of rules the file holds now.
qeloctl::Outcome chroot_add(std::string_view kind, std::string_view account, std::string_view target,
                            RulePlace place);

}  // namespace qeloweb
