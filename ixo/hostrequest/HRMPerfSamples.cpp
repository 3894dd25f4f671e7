#include "ixo/hostrequest/HRMPerfSamples.h"

#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEnd.h"

UINT64 PerfLog::HRMQSample::tick(UINT64)
{
    UINT64 depth = 0;
    for (const TopEnd::HRHThreadState& state : TopEnd::GetInstance()->mThreadStates) {
        depth += static_cast<UINT64>(state.getCurQueueDepth());
    }
    return depth;
}

UINT64 PerfLog::InflightIOSample::tick(UINT64) { return HRManager::GetInstance()->getIoInFlight(); }

UINT64 PerfLog::InflightResRelSample::tick(UINT64) { return HRManager::GetInstance()->getResRelInFlight(); }
