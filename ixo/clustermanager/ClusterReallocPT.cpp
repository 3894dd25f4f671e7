// Reallocation in the transactional pool.
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/clustermanager/ReallocCall.h"

// TODO(clustermanager): new runs from the per-zone store for the calling
// core, its zone exchange and the shared bitmap commit.
StatusCode ClusterManager::ClusterPool::ReallocateClustersPT(UINT32 reqClusters, UINT32 belowZone, UINT32 maxRuns,
                                                             const ClusterRun* srcRuns, UINT32 numSrcRuns,
                                                             ClusterRun* dstRuns, UINT32& numDstRuns,
                                                             IOTracker& tracker, ClusterReturnPolicy /*returnPolicy*/,
                                                             bool forceNewClusters, bool* returnedSame,
                                                             CMAllocDebugContext* debugContext, bool /*rangesExtended*/)
{
    TRACE(CMTraceReallocClustersFlow) << "Re/AllocateClustersPT(num=" << reqClusters << ")" << std::endl;
    CMReallocateContext context(reqClusters, numSrcRuns, m_pool_number);
    LockObject::SharedLockInstance parsing(&m_parsing_lock);
    LockObject::ExclusiveLockInstance state(&m_state_lock);
    numDstRuns = 0;
    if (srcRuns != nullptr && TryReturningSame(reqClusters, belowZone, maxRuns, srcRuns, numSrcRuns, dstRuns,
                                               numDstRuns, tracker, forceNewClusters, returnedSame, debugContext)) {
        return StatusCode::Success;
    }
    return StatusCode::CM_ZeroClusters;
}
