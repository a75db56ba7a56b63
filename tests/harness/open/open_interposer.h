// An interposer for open, kept out of the common harness so that only the
// test executables that make open fail or act on it see its calls (the call
// sweep counts the interposed calls of its own executable).  Those
// executables add open_interposer.cpp to their sources (tests/CMakeLists.txt).
//
// The subject of an open is its path:
//   fail("open").when(path(kRuleFile)).with_errno(EACCES);
#pragma once

#include <functional>

namespace qelo::test {

// While it lives, `action` runs at every open the interposer sees, with the
// path, before any armed fault is looked at.
class OpenHook {
public:
    explicit OpenHook(std::function<void(const char *)> action);
    ~OpenHook();
    OpenHook(const OpenHook &) = delete;
    OpenHook &operator=(const OpenHook &) = delete;
};

}  // namespace qelo::test
