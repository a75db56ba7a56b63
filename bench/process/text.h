// Text of printf formats for the table and the generated files, and the
// unit that memory is shown in.
#pragma once

#include <cstdio>
#include <string>

namespace qelo::bench {

inline constexpr double kMiB = 1024.0 * 1024.0;

// The format filled with the values; cut at 255 bytes, which no line of the
// table or of a generated file reaches.
template <class... Values>
std::string formatted(const char *format, Values... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

}  // namespace qelo::bench
