// How much the host's writes are slowed down as the pack fills: the delay
// in clock ticks and whether writes turn synchronous, decided from the
// gathered figures alone.
#pragma once

#include "platform/vx/vxTypes.h"

struct SlowModeInputs {
    UINT64 used;           // clusters
    UINT64 total;          // clusters of the pool
    UINT64 freeClusters;   // unallocated clusters of the pool
    UINT32 potentialZones; // of the pool
    UINT32 freeZones;      // free zones of the pool
    UINT32 allocatedZones; // allocated zones of the pool
    UINT32 physicallyFreeZones;
    UINT32 highWatermark; // hundredths of a percent
    UINT32 redModeFactor;
    UINT32 purpleModeFactor;
    bool redModeSlowdownDisabled;
    UINT32 hfsPlusVolumes;
    UINT32 ext2Volumes;
    UINT32 reserveZones;    // 20 GiB in zones
    UINT64 reserveClusters; // 2 GiB in clusters
    UINT32 ticksPerSecond;
    bool override;
    bool overrideSync;
    UINT32 overrideDelay;
};

struct SlowModeDecision {
    UINT32 delay; // ticks
    bool sync;
    bool largePack;
    UINT64 remaining;      // clusters left, 0 on an overfull pack
    UINT32 allocatedZones; // as the reserve rule counts them
    const char* reason;
};

// The allocated zones as the reserve rule counts them: the free zones that
// are not physically free, and the allocated ones (0 floor).
UINT32 reserveAllocatedZones(UINT32 freeZones, UINT32 physicallyFree, UINT32 allocatedZones);

SlowModeDecision decideSlowMode(const SlowModeInputs& in);
