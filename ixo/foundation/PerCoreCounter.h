// A statistics counter that threads on different cores bump without
// sharing a cache line: one slot per core, summed when read. A plain count,
// bumped with a read and a write and no locked instruction: two threads of
// one core that bump at the same moment may lose one, and a reset racing
// with bumps may keep some of them.
#pragma once

#include <atomic>

#if defined(__i386__) && defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ixo/foundation/IdleMonitor.h"
#include "platform/vx/vxTypes.h"

class PerCoreCounter {
public:
    PerCoreCounter& operator++()
    {
        std::atomic<UINT64>& count = mSlots[IdleMonitor::CallingCore()].mCount;
#if defined(__i386__) && defined(__SSE2__)
        // The 32-bit build reads and writes a 64-bit count whole through an
        // SSE register; added in two integer halves, it would be stored in
        // halves and read back whole by the next bump, a stalled load.
        auto* word = reinterpret_cast<__m128i*>(&count);
        _mm_storel_epi64(word, _mm_add_epi64(_mm_loadl_epi64(word), _mm_cvtsi32_si128(1)));
#else
        count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
#endif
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
    static_assert(sizeof(std::atomic<UINT64>) == 8 && alignof(std::atomic<UINT64>) == 8);
    Slot mSlots[kNumCores];
};
