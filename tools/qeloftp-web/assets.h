// The page's style sheet and script, compiled into the program.
#pragma once

#include <string_view>

namespace qeloweb {

extern const std::string_view kConsoleCss;
extern const std::string_view kConsoleJs;

}  // namespace qeloweb
