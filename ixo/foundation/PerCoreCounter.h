// A statistics counter that threads on different cores bump without
// sharing a cache line: one slot per core, summed when read. A plain count,
// bumped with a read and a write and no locked instruction: two threads of
// one core that bump at the same moment may lose one, and a reset racing
// with bumps may keep some of them.
#pragma once

#include <atomic>

#include "ixo/foundation/IdleMonitor.h"
#include "platform/vx/vxTypes.h"

class PerCoreCounter {
public:
    PerCoreCounter& operator++()
    {
        std::atomic<UINT64>& count = mSlots[IdleMonitor::CallingCore()].mCount;
        count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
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
