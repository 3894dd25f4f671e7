// Reallocation in the transactional pool: new runs come from the per-zone
// store on behalf of the calling core, and a zone the store reports as worn
// (or an exhausted store) is exchanged for a freshly parsed zone inside the
// call. The bitmap commit is the BULK form's. Freed clusters are counted,
// never filed: they come back through the owning pool's parser.
//
// LOCKING: runs are taken under m_parsing_lock (shared) and m_state_lock;
// m_parsing_lock is let go once the bitmap windows are locked, and the bits
// are updated with no pool lock held; counting takes m_state_lock again.
#include <algorithm>
#include <ostream>
#include <span>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/clustermanager/ReallocCall.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/IdleMonitor.h"

namespace {

// The destination runs of a call without source runs are logged as
// allocations.
const CommitLabels kTransAllocLabels{"ReallocateClustersPT",       " ERROR trying to get bitmap range info for run ",
                                     cmlog::kRangeDstError,        cmlog::kRangeSrcError,
                                     cmlog::kTransBitmapLoadError, cmlog::kAllocTransDst,
                                     cmlog::kReallocTransSrc};
const CommitLabels kTransReallocLabels{"ReallocateClustersPT",       " ERROR trying to get bitmap range info for run ",
                                       cmlog::kRangeDstError,        cmlog::kRangeSrcError,
                                       cmlog::kTransBitmapLoadError, cmlog::kReallocTransDst,
                                       cmlog::kReallocTransSrc};

UINT32 firstZone(const ClusterRun* runs, UINT32 numRuns) { return numRuns > 0 ? runs[0].startCluster.zone : 0; }

// The first of a call's runs in a trace, when it has one.
struct FirstRun {
    const ClusterRun* runs;
    UINT32 numRuns;
};

std::ostream& operator<<(std::ostream& os, const FirstRun& first)
{
    return first.numRuns > 0 ? os << first.runs[0] : os << "none";
}

} // namespace

StatusCode ClusterManager::ClusterPool::ReallocateClustersPT(UINT32 reqClusters, UINT32 belowZone, UINT32 maxRuns,
                                                             const ClusterRun* srcRuns, UINT32 numSrcRuns,
                                                             ClusterRun* dstRuns, UINT32& numDstRuns,
                                                             IOTracker& tracker, ClusterReturnPolicy returnPolicy,
                                                             bool forceNewClusters, bool* returnedSame,
                                                             CMAllocDebugContext* debugContext, bool rangesExtended)
{
    TRACE(CMTraceReallocClustersFlow) << "Re/AllocateClustersPT(num=" << reqClusters << ")" << std::endl;
    TRACE(CMTraceVRBMFlow) << cmTask << " START reqClusters=" << reqClusters << std::endl;
    if (!m_preparse_db_loaded) {
        (void)LoadPreparseDbPT(); // a store short of zones is refilled by the exchange below
    }
    const UINT32 numSources = srcRuns == nullptr ? 0 : numSrcRuns;
    ReallocCall call{reqClusters,
                     belowZone,
                     maxRuns,
                     srcRuns,
                     numSources,
                     dstRuns,
                     numDstRuns,
                     tracker,
                     returnPolicy == ReturnToPool && srcRuns != nullptr,
                     debugContext,
                     nullptr,
                     rangesExtended,
                     numSources == 0 ? kTransAllocLabels : kTransReallocLabels};
    // Ends before the call's range list does.
    CMReallocateContext context(reqClusters, numSrcRuns, m_pool_number);
    numDstRuns = 0;

    m_parsing_lock.LockShared();
    m_state_lock.LockExclusive();
    CountCallPT(call);
    if (srcRuns != nullptr && TryReturningSame(reqClusters, belowZone, maxRuns, srcRuns, numSrcRuns, dstRuns,
                                               numDstRuns, tracker, forceNewClusters, returnedSame, debugContext)) {
        m_state_lock.LockRelease();
        m_parsing_lock.LockRelease();
        return StatusCode::Success;
    }
    StatusCode status = TakeStoreRuns(call);
    RefreshStoreFigures();
    if (status.failed()) {
        if (status.value == StatusCode::CM_TooManyRuns) {
            m_cmlog.Record(m_cmlog.Reserve(cmlog::kReallClusPT1, reqClusters, 1), cmlog::kTooManyRunsError);
        }
        m_state_lock.LockRelease();
        m_parsing_lock.LockRelease();
        if (status.value == StatusCode::CM_TooManyRuns) {
            TRACE(CMTraceVRBLFlow) << cmTask << ": Too many runs -- caller wanted to decrease " << numSrcRuns
                                   << " runs to " << maxRuns << ", but we found more for " << reqClusters << " clusters"
                                   << std::endl;
        }
        return status;
    }
    TRACE(CMTraceVRBLFlow) << cmTask << " Alloc " << reqClusters << " clusters in " << numDstRuns
                           << " runs, zone=" << firstZone(dstRuns, numDstRuns)
                           << " CoreCpu=" << IdleMonitor::GetInstance()->GetCallingCoreId() << std::endl;
    const CmLog::Slots slots =
        m_cmlog.Reserve(cmlog::kReallClusPT1, numDstRuns, cmlog::kReallClusPT2, numSources, reqClusters);
    call.dstLogSlot = slots.first;
    call.srcLogSlot = slots.second;
    if (numDstRuns == 0) {
        TRACE(CMTraceTestInfo2) << "ReallocateClustersPT"
                                << "(): unexpected numDstRuns=" << numDstRuns << std::endl;
        if (CMTraceTestInfo3.IsOn()) {
            IXO_ASSERT("numDstRuns != 0", numDstRuns != 0);
        }
    }
    m_state_lock.LockRelease();

    context.SetRanges(&call.ranges);
    status = LockRanges(call);
    m_parsing_lock.LockRelease();
    if (status.failed()) {
        GiveRunsToStore(call);
        return status;
    }
    TRACE(CMTraceVRBMFlow) << cmTask << " releasing parsing lock" << std::endl;
    TRACE(CMTraceVRBMFlow) << cmTask << " Locked cluster bitmap ranges" << std::endl;
    UpdateRanges(call);
    TRACE(CMTraceVRBMFlow) << cmTask << " Saved ClusterBitmaps" << std::endl;
    MarkSourceZonesWithSpace(call);
    AccountReallocPT(call);
    return StatusCode::Success;
}

void ClusterManager::ClusterPool::CountCallPT(const ReallocCall& call)
{
    if (call.srcRuns == nullptr) {
        if (call.reqClusters > 0) {
            ++m_alloc_calls;
        } else if (call.numSrcRuns > 0) {
            ++m_dealloc_calls;
        }
    } else if (call.reqClusters > 0) {
        ++m_realloc_calls;
    } else if (call.numSrcRuns > 0) {
        ++m_dealloc_calls;
    }
}

StatusCode ClusterManager::ClusterPool::TakeStoreRuns(ReallocCall& call)
{
    if (call.reqClusters == 0) {
        return StatusCode::Success; // only frees its source runs
    }
    const unsigned core = IdleMonitor::GetInstance()->GetCallingCoreId();
    unsigned long replaceZone = 0;
    StatusCode status = AllocFromStore(call, core, replaceZone);
    TRACE(CMTraceVRBMFlow) << cmTask << " Alloc(" << FirstRun{call.dstRuns, call.numDstRuns}
                           << ") nRuns=" << call.numDstRuns << ", replaceZ=" << replaceZone << ", status=" << status
                           << std::endl;
    // A request cut into more runs than the caller takes is refused as it
    // stands: the store holds the clusters, only too finely cut.
    if (status.value == StatusCode::CM_TooManyRuns || (status.ok() && replaceZone == 0)) {
        return status;
    }
    TRACE(CMTraceVRBMReplace) << cmTask << " 1st Alloc(zone=" << firstZone(call.dstRuns, call.numDstRuns)
                              << "), retReplaceZone=" << replaceZone << ", status=" << status << std::endl;
    bool exchanged = false;
    const StatusCode replaced = ExchangeZone(call, core, replaceZone, status.failed(), exchanged);
    if (replaced.failed()) {
        return replaced;
    }
    if (status.ok() || !exchanged) {
        return status;
    }
    status = AllocFromStore(call, core, replaceZone);
    TRACE(CMTraceVRBMReplace) << cmTask << " 2nd Alloc(), retReplaceZone=" << replaceZone << ", status=" << status
                              << std::endl;
    if (status.failed()) {
        TRACE(CMTraceVRBMFlow) << cmTask << " Alloc fail on PreparseDB, status=" << status << std::endl;
    }
    return status;
}

StatusCode ClusterManager::ClusterPool::AllocFromStore(ReallocCall& call, unsigned core, unsigned long& replaceZone)
{
    // Never more runs than the caller's array holds, nor than one a cluster.
    const std::span<ClusterRun> out(call.dstRuns, std::min(call.maxRuns, call.reqClusters));
    unsigned long count = 0;
    replaceZone = 0;
    const StatusCode status = m_zone_buckets.Alloc(core, call.reqClusters, out, count, replaceZone);
    call.numDstRuns = status.ok() ? static_cast<UINT32>(count) : 0;
    return status;
}

StatusCode ClusterManager::ClusterPool::ExchangeZone(ReallocCall& call, unsigned core, unsigned long replaceZone,
                                                     bool allocFailed, bool& exchanged)
{
    exchanged = false;
    CmZoneBucketEntry* entry = nullptr;
    const StatusCode fresh = getNewCmZoneBucketEntry(entry, false);
    TRACE(CMTraceVRBMReplace) << cmTask << " getNewCmZoneBucketEntry() zone=" << (entry != nullptr ? entry->mZone : 0)
                              << " from parser, status=" << fresh << std::endl;
    if (fresh.failed() || entry == nullptr) {
        if (allocFailed) {
            TRACE(CMTraceVRBMReplace) << cmTask << "No zones availible from parser, status=" << fresh << std::endl;
        }
        // A worn zone stays until a fresh one can be had.
        return StatusCode::Success;
    }
    const StatusCode replaced = m_zone_buckets.ReplaceZoneBuckets(core, replaceZone, *entry);
    if (replaced.failed()) {
        TRACE(CMTraceVRBMReplace) << cmTask << "Fail to replace preparseDB with new zone, status=" << replaced
                                  << std::endl;
        (void)m_zone_buckets.Dealloc(call.dstRuns, call.numDstRuns);
        call.numDstRuns = 0;
        return replaced;
    }
    exchanged = true;
    return StatusCode::Success;
}

void ClusterManager::ClusterPool::GiveRunsToStore(ReallocCall& call)
{
    TRACE(CMTraceVRBMFlow) << cmTask << " giving " << call.numDstRuns << " runs back to the store" << std::endl;
    // A run whose zone has left the store meanwhile is dropped: its bits are
    // still clear, so the parser finds it again.
    (void)m_zone_buckets.Dealloc(call.dstRuns, call.numDstRuns);
    call.numDstRuns = 0;
    LockObject::ExclusiveLockInstance state(&m_state_lock);
    RefreshStoreFigures();
}

void ClusterManager::ClusterPool::AccountReallocPT(ReallocCall& call)
{
    LockObject::ExclusiveLockInstance state(&m_state_lock);
    CountAllocatedRuns(call.dstRuns, call.numDstRuns, call.labels.caller);
    m_total_clusters_allocated += call.reqClusters;
    if (call.returnToPool) {
        TRACE(CMTraceVRBMFlow) << cmTask << " Returning " << call.numSrcRuns << " deallocated runs " << std::endl;
        GiveBackSourceRuns(call);
    }
    TRACE(CMTraceVRBVLFlow) << "CM-PT:ReallocateClusters: Needed " << call.numDstRuns
                            << " ClusterRuns to service allocate request" << std::endl;
    TRACE(CMTraceVRBVLFlow) << " Unallocated cluster count is " << m_pool_clusters << std::endl;
    if (CMTraceVRBMFlow.IsOn()) {
        TRACE(CMTraceVRBMFlow) << cmTask << " DONE  dstRuns=" << call.numDstRuns << std::endl;
        for (UINT32 i = 0; i < call.numDstRuns; ++i) {
            TRACE(CMTraceVRBMFlow) << cmTask << "   " << call.dstRuns[i] << std::endl;
        }
    }
}
