// What the host request statistics ask of the system manager above them:
// the host read latencies of its history. The system registers the answer
// when the process image loads (Registered<HRMStatsNeighbours>); by
// default a latency is not recorded.
#pragma once

#include "ixo/foundation/Registered.h"

class HRMStatsNeighbours {
public:
    virtual ~HRMStatsNeighbours() = default;

    // One host read answered after `milliseconds` (SystemManager::RecordLatency).
    virtual void RecordLatency(unsigned long) {}
};

inline HRMStatsNeighbours& hrmStatsNeighbours() { return Registered<HRMStatsNeighbours>::Get(); }
