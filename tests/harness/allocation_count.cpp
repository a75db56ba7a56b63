// Live-block accounting behind AllocationCount.  It runs inside malloc and
// free, so it allocates nothing itself: the blocks handed out while counting
// are kept in a fixed open-addressing table.
#include <atomic>
#include <cstdint>

#include "faults_internal.h"
#include "harness_internal.h"
#include "qelo_test.h"

namespace qelo::test {
namespace {

constexpr std::size_t kSlots = std::size_t{1} << 17;
constexpr std::uintptr_t kEmpty = 0;
constexpr std::uintptr_t kRemoved = 1;

struct LiveBlocks {
    std::atomic<bool> counting{false};
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    std::uintptr_t slots[kSlots];
    long live = 0;
    bool overflowed = false;
};

LiveBlocks g_blocks;

int &pause_depth() {
    static thread_local int depth = 0;
    return depth;
}

class TableLock {
public:
    TableLock() {
        while (g_blocks.busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~TableLock() { g_blocks.busy.clear(std::memory_order_release); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;
};

std::size_t home_slot(std::uintptr_t key) { return (key >> 4) * 0x9E3779B97F4A7C15ull % kSlots; }

// The slot that holds `key`, or kSlots.
std::size_t find_slot(std::uintptr_t key) {
    for (std::size_t probe = 0, slot = home_slot(key); probe < kSlots; ++probe, slot = (slot + 1) % kSlots) {
        if (g_blocks.slots[slot] == key)
            return slot;
        if (g_blocks.slots[slot] == kEmpty)
            break;
    }
    return kSlots;
}

void insert(std::uintptr_t key) {
    for (std::size_t probe = 0, slot = home_slot(key); probe < kSlots; ++probe, slot = (slot + 1) % kSlots) {
        if (g_blocks.slots[slot] == kEmpty || g_blocks.slots[slot] == kRemoved) {
            g_blocks.slots[slot] = key;
            ++g_blocks.live;
            return;
        }
    }
    g_blocks.overflowed = true;
}

// True when `key` was counted; it is counted no more.
bool remove(std::uintptr_t key) {
    std::size_t slot = find_slot(key);
    if (slot == kSlots)
        return false;
    g_blocks.slots[slot] = kRemoved;
    --g_blocks.live;
    return true;
}

bool counting_here() {
    return g_blocks.counting.load(std::memory_order_relaxed) && pause_depth() == 0 && !HarnessScope::active();
}

}  // namespace

void count_allocation(void *block, void *previous) {
    if (block == nullptr || !g_blocks.counting.load(std::memory_order_relaxed))
        return;
    TableLock lock;
    auto key = reinterpret_cast<std::uintptr_t>(block);
    // A block that realloc moved or grew stays what it was: counted only
    // when it already was.
    bool counted = previous != nullptr ? remove(reinterpret_cast<std::uintptr_t>(previous)) : counting_here();
    if (counted)
        insert(key);
}

void count_free(void *freed) {
    if (freed == nullptr || !g_blocks.counting.load(std::memory_order_relaxed))
        return;
    TableLock lock;
    remove(reinterpret_cast<std::uintptr_t>(freed));
}

AllocationCount::AllocationCount() {
    TableLock lock;
    for (std::uintptr_t &slot : g_blocks.slots)
        slot = kEmpty;
    g_blocks.live = 0;
    g_blocks.overflowed = false;
    g_blocks.counting.store(true);
}

AllocationCount::~AllocationCount() { g_blocks.counting.store(false); }

long AllocationCount::live() const {
    TableLock lock;
    return g_blocks.live;
}

bool AllocationCount::complete() const {
    TableLock lock;
    return !g_blocks.overflowed;
}

AllocationCount::Pause::Pause() { ++pause_depth(); }
AllocationCount::Pause::~Pause() { --pause_depth(); }

}  // namespace qelo::test
