/*
 * Draws random bytes from the kernel, writes them as hex digits, and compares two secrets without
 * stopping at the first difference.
 */
#include "tokens.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/random.h>
#include <system_error>

namespace qeloweb {
namespace {

constexpr std::size_t kTokenBytes = 32;

void fill_random(std::array<std::uint8_t, kTokenBytes> &bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        // getrandom may give fewer bytes than asked for, so the loop goes on behind those already
        // filled until all 32 are there.
        filled += static_cast<std::size_t>(got);
    }
}

}  // namespace

std::string random_token() {
    std::array<std::uint8_t, kTokenBytes> bytes{};
    fill_random(bytes);
    constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    token.reserve(2 * bytes.size());
    for (std::uint8_t byte : bytes) {
        token.push_back(kDigits[byte >> 4]);
        token.push_back(kDigits[byte & 0x0f]);
    }
    return token;
}

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // OR keeps each difference found, so the loop runs to the end even when the first characters
    // differ; only unequal lengths return early.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace qeloweb
