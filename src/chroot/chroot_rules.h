// What the chroot rule units share: the rule file's fixed path and the text
// a rule's id is matched by.
// Internal to libqeloftp.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fixed_paths.h"

namespace qelo {

// Size of the buffer that receives a parsed rule's chroot target.
inline constexpr unsigned kChrootTargetSize = 4096;

// Room for an id printed in decimal, with its NUL.
inline constexpr std::size_t kIdTextSize = 32;

// The id as "%lu" prints it, NUL-terminated in `buffer`, without the cost
// of a formatted print per rule.
inline std::string_view id_text(uint32_t id, char (&buffer)[kIdTextSize]) {
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer - 1, id);
    *end = '\0';
    return std::string_view(buffer, static_cast<std::size_t>(end - buffer));
}

}  // namespace qelo
