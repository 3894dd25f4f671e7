// The bucket tests' hands on a pool's fields: what the pool's other parts (zone
// additions, the parser, the throttle) would have set before the operation
// under test runs.
#pragma once

#include "ixo/clustermanager/ClusterManager.h"

class FreeRunPoolProbe {
public:
    using Pool = ClusterManager::ClusterPool;

    static LockObject& StateLock(Pool& pool) { return pool.m_state_lock; }
    static bool& UseSmallRuns(Pool& pool) { return pool.m_use_small_runs; }
    static bool& InitialScanComplete(Pool& pool) { return pool.m_initial_scan_complete; }
    static UINT32& LowThreshold(Pool& pool) { return pool.ClusterLowThreshold; }
    static UINT32& TrimmingZone(Pool& pool) { return pool.m_trimming_zone; }
    static UINT32& ParsingZone(Pool& pool) { return pool.m_parsing_zone; }
    static ClusterManager::CM_POOL& PoolNumber(Pool& pool) { return pool.m_pool_number; }
    static MSG_Q_ID& Queue(Pool& pool) { return pool.mqCM; }
    static UINT32 CombinePrevHits(const Pool& pool) { return pool.m_combine_prev_hits; }
    static UINT32 CombineNextHits(const Pool& pool) { return pool.m_combine_next_hits; }
    static UINT32 CombineAttempts(const Pool& pool) { return pool.m_combine_attempts; }
    static UINT32 LowZoneRuns(const Pool& pool) { return pool.m_prev_low_zone_runs; }
};
