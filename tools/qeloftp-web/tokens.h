// Secrets of the console's sessions: random tokens and their comparison.
#pragma once

#include <string>
#include <string_view>

namespace qeloweb {

// 256 random bits from the kernel (getrandom) as 64 lower-case hex digits.
// Throws std::system_error when the kernel gives none.
std::string random_token();

// True when `a` and `b` are the same text, in a time that depends on their
// lengths only, so that a guess learns nothing from how long it took.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace qeloweb
