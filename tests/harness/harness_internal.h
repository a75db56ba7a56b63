// Shared between the harness's own files.
#pragma once

namespace qelo::test {

// Priority bits of a syslog priority (the facility stripped).
inline constexpr int LOG_PRIMASK_BITS = 0x07;

// While one of these lives on a thread, the harness is doing its own
// bookkeeping: allocation faults pass it by and its calls are not recorded.
class HarnessScope {
public:
    HarnessScope() { ++depth(); }
    ~HarnessScope() { --depth(); }
    HarnessScope(const HarnessScope &) = delete;
    HarnessScope &operator=(const HarnessScope &) = delete;
    static bool active() { return depth() > 0; }

private:
    static int &depth() {
        static thread_local int value = 0;
        return value;
    }
};

// Forgets every call recorded so far (used by the fixture).
void reset_call_records();

}  // namespace qelo::test
