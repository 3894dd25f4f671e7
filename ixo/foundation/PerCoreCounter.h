// A statistics counter that threads on different cores bump without
// sharing a cache line: one slot per core, summed when read. Counts stay
// exact; a reset racing with bumps may keep some of them.
#pragma once

#include <atomic>

#include "ixo/foundation/IdleMonitor.h"
#include "platform/vx/vxTypes.h"

class PerCoreCounter {
public:
    PerCoreCounter& operator++()
    {
        // Two threads of one core may bump the same slot.
        mSlots[IdleMonitor::CallingCore()].mCount.fetch_add(1, std::memory_order_relaxed);
        return *this;
    }

    UINT64 Get() const
    {
        UINT64 sum = 0;
        for (const Slot& slot : mSlots) {
            sum += slot.mCount.load(std::memory_order_relaxed);
        }
        return sum;
    }

    void Reset()
    {
        for (Slot& slot : mSlots) {
            slot.mCount.store(0, std::memory_order_relaxed);
        }
    }

private:
    struct alignas(64) Slot {
        std::atomic<UINT64> mCount{0};
    };
    Slot mSlots[kNumCores];
};
