// The idle monitor: one idle thread per core measures each core's load, and
// its calibration maps every thread to the logical core it runs on.
#pragma once

class IdleMonitor {
public:
    // The logical core 0 to 3 of the calling thread; 0 for every thread
    // until the calibration has built the core map.
    static unsigned GetCallingCoreId();
};
