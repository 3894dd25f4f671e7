// Cluster deallocation: freed runs go back through the BULK pool's
// reallocation with nothing to allocate, which clears their bits within
// the caller's tracker and files them with their pools; and the report of
// what is known of a zone after one of its bitmap updates failed.
#include <ostream>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/foundation/Assert.h"
#include "ixo/zonemanager/ZoneManager.h"

StatusCode ClusterManager::DeallocateClusterRuns(const ClusterRun* runs, UINT32 count, IOTracker& tracker,
                                                 CMAllocDebugContext* debugContext, bool rangesExtended)
{
    UINT32 numDstRuns = 0;
    bool returnedSame = false;
    const StatusCode status =
        m_pools[CM_BULK_POOL].ReallocateClusters(0, 0, 0, runs, count, nullptr, numDstRuns, tracker, ReturnToPool, true,
                                                 &returnedSame, debugContext, nullptr, rangesExtended);
    IXO_ASSERT_CMP("numDstRuns", numDstRuns, ==, "0", 0u);
    if (status.failed()) {
        // The caller has no use for the failure: the runs it could not free
        // stay allocated, and what was freed is given back.
        CM_TRACE_ERROR << "DeallocateClusterRuns"
                       << " -> ReallocateClusters received error status " << status << std::endl;
        if (InLabMode()) {
            IXO_ASSERT("!FreeingOfClustersFailed", false);
        }
    }
    return StatusCode::Success;
}

StatusCode ClusterManager::ReturnClusters(ClusterRun* runs, UINT32 count, IOTracker& tracker)
{
    return DeallocateClusterRuns(runs, count, tracker, nullptr, true);
}

void ClusterManager::CheckZoneOnErr(UINT32 zone, CM_POOL pool, bool checkBuckets)
{
    bool inBulk = false;
    bool inTrans = false;
    StatusCode status = m_pools[CM_BULK_POOL].OwnsZone(zone, inBulk);
    if (status.failed()) {
        CM_TRACE_ERROR << "CheckZoneOnErr: OwnsZone(CM_BULK_POOL) fails, status=" << status << std::endl;
    }
    status = m_pools[CM_TRANS_POOL].OwnsZone(zone, inTrans);
    if (status.failed()) {
        CM_TRACE_ERROR << "CheckZoneOnErr: OwnsZone(CM_TRANS_POOL) fails, status=" << status << std::endl;
    }
    if (inBulk && inTrans) {
        CM_TRACE_ERROR << "CheckZoneOnErr: zone=" << zone << " is in both TRANS and BULK bitmaps" << std::endl;
    } else if (!inBulk && !inTrans) {
        CM_TRACE_ERROR << "CheckZoneOnErr: zone=" << zone << " is in neither TRANS and BULK bitmaps" << std::endl;
    }
    if (pool == CM_BULK_POOL && !inBulk) {
        CM_TRACE_ERROR << "CheckZoneOnErr: zone=" << zone << " is not in expected BULK bitmaps" << std::endl;
    } else if (pool == CM_TRANS_POOL) {
        if (!inTrans) {
            CM_TRACE_ERROR << "CheckZoneOnErr: zone=" << zone << " is not in expected TRANS bitmaps" << std::endl;
        }
        if (!m_pools[CM_TRANS_POOL].IsZoneInUse(zone)) {
            CM_TRACE_ERROR << "CheckZoneOnErr: zone=" << zone << " is not in expected TRANS preparse" << std::endl;
        }
        if (checkBuckets) {
            CheckTransZoneStore(coutTrace);
        }
    }
    ZoneManager::GetInstance()->DumpZoneTableEntry(zone, coutTrace);
}
