// Lets a long-running worker step back now and then: every so many calls it
// looks at the clock, and once enough time has passed it briefly places
// itself behind the other workers of its core so that they run first.
// Each object belongs to one thread.
#pragma once

#include "platform/vx/vxTypes.h"

class PeriodicDeprioritizer {
public:
    PeriodicDeprioritizer(UINT64 callsBetweenTimeChecks, UINT64 ticksBetweenDeprioritizations, int workerPriority,
                          long workerTimeSlice);

    // One step of the worker's loop.
    void operator()();
    void DeprioritizeNow();

    UINT64 callsBetweenTimeChecks;
    // Time-base ticks.
    UINT64 ticksBetweenDeprioritizations;
    int workerPriority;
    long workerTimeSlice;
    UINT64 callCount;
    UINT64 lastDeprioritizeTime;
};
