// Fault injection: the registry of armed faults and calls seen.
#include <stdexcept>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>
#include <map>
#include <memory>
#include <mutex>

#include "faults_internal.h"
#include "harness_internal.h"
#include "qelo_test.h"

namespace qelo::test {

// Keeps the armed faults, the call counts and the call trace in one registry under one mutex.
// fail() arms a plan at once with its defaults and returns a handle whose setters change that plan
// in place. Interposed calls arrive through intercept_recorded(), which counts and traces the
// call, picks a due plan and sets the error state; allocations take the shorter path through
// allocation_fails(). Code that allocates while holding the mutex must be inside a HarnessScope,
// or its own allocation would come back for the same mutex.
struct Fault::Plan {
    std::string function;
    enum class Match { any, exact, contains } match = Match::any;
    std::string subject;
    int nth = 1;
    // How many failures are left; it is counted down each time the plan fires.
    int times = 1;
    long result = -1;
    int torv_code = 0;
    int error = EIO;
    bool throws = false;
    // Counts the matching calls that reach this plan, including those before nth and those after
    // the plan is used up.
    int seen = 0;

    bool matches(std::string_view fn, std::string_view text) const {
        if (fn != function)
            return false;
        switch (match) {
        case Match::exact:
            return text == subject;
        case Match::contains:
            return text.find(subject) != std::string_view::npos;
        case Match::any:
            break;
        }
        return true;
    }
};

namespace {

// Past this many entries the trace stops growing while the counts go on, so calls() stays exact
// when call_subjects() and call_trace() are cut short.
constexpr std::size_t kTraceLimit = 200000;

// Set while an allocation fault is armed, so that every other allocation
// (from before main on) passes without touching the registry.
std::atomic<bool> g_allocation_faults{false};

struct Registry {
    std::mutex mutex;
    // Held by pointer, because a Fault handle keeps the plan's address and that must not change
    // when the vector grows.
    std::vector<std::unique_ptr<Fault::Plan>> faults;
    // std::less<> lets a string_view be looked up without building a string.
    std::map<std::string, int, std::less<>> counts;
    std::vector<std::pair<std::string, std::string>> trace;
};

Registry &registry() {
    static Registry *instance = new Registry;  // outlives every static destructor
    return *instance;
}

// Picks the armed fault that this call triggers, if any (mutex held).
Fault::Plan *triggered(Registry &reg, std::string_view function, std::string_view subject) {
    // Plans are tried in the order they were armed, and the first one due takes the call. A plan
    // that is not due still counts the call and passes it on; plans behind the one that fires do
    // not see it.
    for (auto &plan : reg.faults) {
        if (!plan->matches(function, subject))
            continue;
        // With nth 3 and times 2, calls 1 and 2 pass, calls 3 and 4 fail, and call 5 passes again
        // because times has reached 0.
        if (++plan->seen < plan->nth || plan->times <= 0)
            continue;
        --plan->times;
        return plan.get();
    }
    return nullptr;
}

}  // namespace

Fault &Fault::nth(int n) { plan_->nth = n; return *this; }
Fault &Fault::when(std::string subject) {
    plan_->match = Plan::Match::exact;
    plan_->subject = std::move(subject);
    return *this;
}
Fault &Fault::when_contains(std::string part) {
    plan_->match = Plan::Match::contains;
    plan_->subject = std::move(part);
    return *this;
}
Fault &Fault::times(int n) { plan_->times = n; return *this; }
Fault &Fault::always() { plan_->times = 1 << 30; return *this; }
Fault &Fault::returning(long result) { plan_->result = result; return *this; }
Fault &Fault::with_error(int torv_code) { plan_->torv_code = torv_code; return *this; }
Fault &Fault::with_errno(int value) { plan_->error = value; return *this; }
Fault &Fault::throwing() { plan_->throws = true; return *this; }

int Fault::seen() const {
    HarnessScope scope;
    std::lock_guard lock(registry().mutex);
    return plan_->seen;
}

Fault fail(std::string function) {
    HarnessScope scope;
    Registry &reg = registry();
    std::lock_guard lock(reg.mutex);
    auto plan = std::make_unique<Fault::Plan>();
    plan->function = std::move(function);
    if (plan->function == "malloc")
        g_allocation_faults.store(true);
    reg.faults.push_back(std::move(plan));
    // The handle points into the registry, so it may be used only until clear_faults() destroys
    // the plan.
    return Fault(reg.faults.back().get());
}

void clear_faults() {
    HarnessScope scope;
    Registry &reg = registry();
    std::lock_guard lock(reg.mutex);
    g_allocation_faults.store(false);
    reg.faults.clear();
}

void reset_call_records() { clear_calls(); }

// Leaves the armed faults and their seen counters as they are.
void clear_calls() {
    HarnessScope scope;
    Registry &reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.counts.clear();
    reg.trace.clear();
}

int calls(std::string_view function) {
    HarnessScope scope;
    Registry &reg = registry();
    std::lock_guard lock(reg.mutex);
    auto found = reg.counts.find(function);
    return found == reg.counts.end() ? 0 : found->second;
}

std::vector<std::string> call_subjects(std::string_view function) {
    HarnessScope scope;
    Registry &reg = registry();
    std::lock_guard lock(reg.mutex);
    std::vector<std::string> subjects;
    for (const auto &[fn, subject] : reg.trace)
        if (fn == function)
            subjects.push_back(subject);
    return subjects;
}

std::vector<std::string> call_trace() {
    HarnessScope scope;
    Registry &reg = registry();
    std::lock_guard lock(reg.mutex);
    std::vector<std::string> lines;
    lines.reserve(reg.trace.size());
    for (const auto &[fn, subject] : reg.trace)
        lines.push_back(fn + "(" + subject + ")");
    return lines;
}

std::optional<Hit> intercept_recorded(std::string_view function, std::string_view subject) {
    Registry &reg = registry();
    Fault::Plan *plan = nullptr;
    {
        // The lock covers only the registry work; it is released before the platform error is set
        // or an exception leaves. A call that is about to fail has been counted and traced by
        // then.
        std::lock_guard lock(reg.mutex);
        auto count = reg.counts.find(function);
        if (count == reg.counts.end())
            reg.counts.emplace(std::string(function), 1);
        else
            ++count->second;
        if (reg.trace.size() < kTraceLimit)
            reg.trace.emplace_back(std::string(function), std::string(subject));
        plan = triggered(reg, function, subject);
    }
    if (plan == nullptr)
        return std::nullopt;
    // A throwing fault ends here and sets neither the platform error nor errno.
    if (plan->throws)
        throw std::runtime_error("exception injected into " + std::string(function));
    // Goes to the real function, so setting the injected error is not recorded as a call of the
    // code under test.
    if (plan->torv_code != 0)
        real<void(int, const char *, int)>("TORVCErrSetEx")(plan->torv_code, "injected", 0);
    // Set last, so that the call above cannot overwrite it.
    errno = plan->error;
    return Hit{plan->result};
}

std::optional<Hit> intercept(std::string_view function, std::string_view subject) {
    if (HarnessScope::active())
        return std::nullopt;
    HarnessScope scope;
    // The bookkeeping may change errno. A call that passes must not notice that, while a hit keeps
    // the injected value.
    int saved = errno;
    auto hit = intercept_recorded(function, subject);
    if (!hit)
        errno = saved;
    return hit;
}

// Works without a HarnessScope because nothing in the loop allocates. Neither the count nor the
// trace is touched, and the subject of a plan is not looked at.
bool allocation_fails() {
    if (!g_allocation_faults.load(std::memory_order_relaxed) || HarnessScope::active())
        return false;
    Registry &reg = registry();
    std::lock_guard lock(reg.mutex);
    for (auto &plan : reg.faults) {
        if (plan->function != "malloc")
            continue;
        if (++plan->seen < plan->nth || plan->times <= 0)
            continue;
        --plan->times;
        return true;
    }
    return false;
}

void reset_platform_error() { real<void(int, const char *, int)>("TORVCErrSetEx")(0, "", 0); }

void *real_symbol(const char *name) {
    HarnessScope scope;
    static std::mutex mutex;
    static auto *cache = new std::map<std::string, void *, std::less<>>;
    std::lock_guard lock(mutex);
    auto found = cache->find(name);
    if (found != cache->end())
        return found->second;
    // RTLD_NEXT searches behind the object that holds this code, so it finds the library's
    // function and not the interposer of the same name.
    void *symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        // Not through fprintf: that is interposed and would come back here.
        dprintf(STDERR_FILENO, "qelo test harness: no real %s\n", name);
        std::abort();
    }
    cache->emplace(name, symbol);
    return symbol;
}

}  // namespace qelo::test
