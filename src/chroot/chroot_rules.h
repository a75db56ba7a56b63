// What the chroot rule units share: where the rule file lives and the test
// that keeps a rule on one line.  Internal to libqeloftp.
#pragma once

#include <cstring>

namespace qelo {

inline constexpr char kChrootRuleFile[] = "/usr/qelo/etc/ftpchrootrule.conf";

// Size of the buffer that receives a parsed rule's chroot target.
inline constexpr unsigned kChrootTargetSize = 4096;

// A rule is one line of the rule file: a line break inside it would end the
// rule there and let the rest stand as a rule of its own.
inline bool holds_line_break(const char *text) { return std::strpbrk(text, "\r\n") != nullptr; }

}  // namespace qelo
