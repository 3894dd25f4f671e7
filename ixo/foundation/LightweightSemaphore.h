// A wait record for one owning thread that waits until a number of other
// threads have each given it once: a 32-bit count changed only atomically and
// the owner's task id. The last give sends the owner task event 4.
#pragma once

#include "ixo/memory/SlabAllocator.h"

class LightweightSemaphore {
public:
    explicit LightweightSemaphore(int owner) : mCount(0), mOwner(owner) {}

    // One give; the one that brings the count from -1 to 0 wakes the owner.
    void Give();
    // Takes n gives, waiting for those not made yet. Only the owner takes.
    void Take(UINT32 n);

    QV_ATOMIC32 mCount;
    int mOwner;
};

class SlabLightweightSemaphore : public LightweightSemaphore, public SlabAllocator<SlabLightweightSemaphore> {
public:
    explicit SlabLightweightSemaphore(int owner) : LightweightSemaphore(owner) {}
};
