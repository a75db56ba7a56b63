// Parses arbitrary text as a chroot rule.  A rule that parses must have
// been left unchanged, must end in its target, and must format back into a
// rule that parses to the same kind, id and target (for a target that can
// be written on one line).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qeloftp.h"

namespace {

constexpr std::size_t kTargetSize = 4096;

void require(bool condition) {
    if (!condition)
        std::abort();
}

bool ends_with(const std::string &text, const char *suffix) {
    std::size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

void check_round_trip(int kind, uint32_t id, const char *target) {
    std::vector<char> rule(std::strlen(target) + 32);
    require(QELOFTPChrootRuleFormat(rule.data(), static_cast<uint32_t>(rule.size()), kind, id, target) == 0);

    int parsed_kind = -1;
    uint32_t parsed_id = 0;
    std::vector<char> parsed_target(kTargetSize + 32);
    require(QELOFTPChrootRuleParse(rule.data(), &parsed_kind, &parsed_id, parsed_target.data(),
                                   static_cast<uint32_t>(parsed_target.size())) == 0);
    require(parsed_kind == kind);
    require(parsed_id == id);
    require(std::strcmp(parsed_target.data(), target) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The rule is C text: it ends at the first NUL.
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::string rule(input.c_str());
    std::string text = rule;

    int kind = -1;
    uint32_t id = 0;
    char target[kTargetSize];
    if (QELOFTPChrootRuleParse(text.c_str(), &kind, &id, target, sizeof target) != 0)
        return 0;

    require(text == rule);
    require(kind == 0 || kind == 1);
    require(kind == (rule.compare(0, 5, "user:") == 0 ? 1 : 0));
    if (std::strlen(target) + 1 < sizeof target)  // not cut to the buffer
        require(ends_with(rule, target));
    if (std::strpbrk(target, "\r\n") == nullptr)
        check_round_trip(kind, id, target);
    return 0;
}
