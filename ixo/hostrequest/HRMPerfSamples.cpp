/*
 * Computes the performance log's figures at a tick: the queue depth and in-flight values are read
 * live and ignore the elapsed time, while processor use is measured against a snapshot kept from
 * the tick before.
 */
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

UINT64 PerfLog::CPUStat::tick(UINT64)
{
    IdleMonitor* monitor = IdleMonitor::GetInstance();
    if (!mStarted) {
        monitor->TakeValueSnapshot(mSnapshot);
        mStarted = true;
        return 0;
    }
    // Idle time is read against the old snapshot before that snapshot is replaced; in the other
    // order the measured span would be almost nothing.
    const UINT64 idle = monitor->GetIdlePercentage(mSnapshot);
    monitor->TakeValueSnapshot(mSnapshot);
    // The values are unsigned, so an idle figure of 101 would wrap to a huge number; it gives 0
    // instead.
    return idle > 100 ? 0 : 100 - idle;
}
