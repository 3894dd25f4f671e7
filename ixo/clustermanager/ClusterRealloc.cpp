// Cluster reallocation: new clusters for clusters a caller holds, the old
// ones freed in the same transaction or kept for the caller to free. The
// CAT moves overwritten host data with it (or overwrites in place when the
// old runs may be handed back), the defragmenter moves runs below a zone
// limit, and deallocation frees runs through it with nothing wanted.
//
// LOCKING: runs are chosen under m_parsing_lock (shared) and m_state_lock;
// the bitmap windows are committed and the space bits set with only
// m_parsing_lock held; counting and filing take m_state_lock again, and
// the refill and the throttle run with no pool lock.
#include <algorithm>
#include <optional>
#include <ostream>
#include <vector>

#include "ixo/clustermanager/BitmapBytes.h"
#include "ixo/clustermanager/BitmapRange.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/clustermanager/CmNeighbours.h"
#include "ixo/clustermanager/ReallocCall.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/PerfSamplerLimitForced.h"
#include "ixo/layout/Defragmenter.h"

namespace {

// Aligned requests start their runs on multiples of 576 KiB, the largest
// host write element, so that a whole element lands in one run.
constexpr UINT32 kAlignmentBytes = 589824;
// Runs whose windows are widened to whole 4 KiB units, fewer as the run
// count grows past it.
constexpr UINT32 kWidenedRuns = 72;
// A reallocation slower than this is reported.
constexpr UINT32 kSlowReallocUs = 1000000;
// Small-runs mode needs more runs than this in the buckets.
constexpr UINT32 kSmallRunsPoolRuns = 2000;
// The buckets the continuation search walks: the longest runs.
constexpr UINT32 kFollowingBuckets[] = {10, 11};

// LockRanges, UpdateRange and FreeSourceRun also serve ReallocateClustersPT, so they take their
// trace texts and log codes from the call's labels. This set makes them report as
// ReallocateClusters.
const CommitLabels kBulkLabels{"ReallocateClusters",        " error trying to get bitmap range info for run ",
                               cmlog::kBitmapRangeDstError, cmlog::kBitmapRangeSrcError,
                               cmlog::kBulkBitmapLoadError, cmlog::kReallocBulkDst,
                               cmlog::kReallocBulkSrc};

CmNeighbours& neighbours() { return Registered<CmNeighbours>::Get(); }

// The alignment unit in clusters. With 4 KiB clusters it is 589824 / 4096 = 144. The division is
// exact for power-of-two cluster sizes up to 64 KiB.
UINT32 alignmentUnit() { return kAlignmentBytes / SystemDrivePackInfo.GetClusterSize(); }

// True when run starts on the very cluster after prevRun in the same zone. A previous run at
// cluster 40 with 8 clusters is continued only by a run starting at 48. The last cluster of one
// zone and the first of the next do not count as adjacent.
bool continues(const ClusterRun& run, const ClusterRun& prevRun)
{
    return run.startCluster.zone == prevRun.startCluster.zone &&
           run.startCluster.cluster == prevRun.startCluster.cluster + prevRun.numberOfClusters;
}

} // namespace

// Describes a running call to the diagnostics handler. The object registers its own address, so
// the fields DisplayContext prints are set in the initializer list, before the registration makes
// them reachable.
CMReallocateContext::CMReallocateContext(UINT32 reqClusters, UINT32 numSrcRuns, ClusterManager::CM_POOL pool)
    : mReqClusters(reqClusters), mNumSrcRuns(numSrcRuns), mPool(pool)
{
    ClusterManagerDiagnosticsHandler.RegisterContext(this);
}

// The handler holds a pointer to an object on the caller's stack, so the registration has to end
// here, on early error returns as well.
CMReallocateContext::~CMReallocateContext() { Unregister(); }

void CMReallocateContext::DisplayContext(std::ostream& os)
{
    os << "ClusterManager::ReallocateClusters() context" << std::endl;
    os << "number of new Clusters requested = " << mReqClusters << ", number of Runs to be freed = " << mNumSrcRuns
       << " from pool " << mPool << std::endl;
    // The list is set only just before LockRanges, so a dump taken while runs are still being
    // chosen ends here.
    if (mRanges == nullptr) {
        os << "No current BitmapRangeList" << std::endl;
        return;
    }
    os << "BitmapRangeList: ";
    mRanges->Dump(os);
    os << std::endl;
}

// Runs one call in fixed steps: count it, try to hand back the same runs, choose new ones, lock
// and load the bitmap windows, change the bits, then count and file. A failure is returned only
// from the steps before UpdateRanges, because no bit has changed until then. Both the same-runs
// return and the error returns must drop m_parsing_lock themselves, while on success
// AccountRealloc drops it.
StatusCode ClusterManager::ClusterPool::ReallocateClusters(UINT32 reqClusters, UINT32 belowZone, UINT32 maxRuns,
                                                           const ClusterRun* srcRuns, UINT32 numSrcRuns,
                                                           ClusterRun* dstRuns, UINT32& numDstRuns, IOTracker& tracker,
                                                           ClusterReturnPolicy returnPolicy, bool forceNewClusters,
                                                           bool* returnedSame, CMAllocDebugContext* debugContext,
                                                           const ClusterRun* prevRun, bool rangesExtended)
{
    TRACE(CMTraceReallocClustersFlow) << "ReAllocateClusters(num=" << reqClusters
                                      << ") poolClusters=" << m_pool_clusters
                                      << " unallocClusters=" << m_unallocated_clusters << std::endl;
    // The core is asked once: the call's slab objects and cache locks ask it again and again.
    const IdleMonitor::CallingCoreScope core;
    PerfSamplerLimitForced timing(&m_realloc_perf, "ReallocateClusters took more than 1 sec", kSlowReallocUs, 0);
    ReallocCall call{reqClusters,  belowZone,  maxRuns,
                     srcRuns,      numSrcRuns, dstRuns,
                     numDstRuns,   tracker,    returnPolicy == ReturnToPool,
                     debugContext, prevRun,    rangesExtended,
                     kBulkLabels};
    // Ends before the call's range list does.
    CMReallocateContext context(reqClusters, numSrcRuns, m_pool_number);

    // A free takes nothing from the buckets: it takes the state lock once,
    // at the end, to count itself and file its runs.
    const bool takesRuns = reqClusters > 0;
    // Needs m_state_lock. CountRealloc has to come before ChooseNewRuns, which relies on the
    // remaining count, the alignment unit and the mode flags set there. For a free the lambda runs
    // after the commit. MayReturnSame then refuses at once because nothing is requested, but the
    // caller's returnedSame flag is still written.
    const auto countCall = [&] {
        CountRealloc(call);
        return TryReturningSame(reqClusters, belowZone, maxRuns, srcRuns, numSrcRuns, dstRuns, numDstRuns, tracker,
                                forceNewClusters, returnedSame, debugContext);
    };
    // m_parsing_lock is taken before m_state_lock and stays held across the gap in which
    // m_state_lock is dropped for the bitmap work. ReallocateClustersPT takes the two in the same
    // order, and a new path has to keep to it.
    m_parsing_lock.LockShared();
    if (takesRuns) {
        m_state_lock.LockExclusive();
        const bool same = countCall();
        const StatusCode status = same ? StatusCode::Success : ChooseNewRuns(call);
        if (same || !status.ok()) {
            m_state_lock.LockRelease();
            m_parsing_lock.LockRelease();
            return status;
        }
        // In small-runs mode ChooseNewRuns stores the first run at its full length and notes in
        // firstUse how much of it the request needs. This step has to follow while m_state_lock is
        // still held, before the runs are logged and their windows locked.
        if (call.smallRuns && call.numDstRuns > 0) {
            ServeFirstRunFromSmallRuns(dstRuns, numDstRuns, maxRuns, call.firstUse, reqClusters);
        }
        m_state_lock.LockRelease();
    } else {
        // LogRunsChosen and LockRanges read the destination count, and CountRealloc, which clears
        // it for an allocation, has not run yet for a free. Without this line a stale value from
        // the caller would be taken for runs to allocate.
        numDstRuns = 0;
    }
    LogRunsChosen(call);

    context.SetRanges(&call.ranges);
    const StatusCode status = LockRanges(call);
    if (!status.ok()) {
        m_parsing_lock.LockRelease();
        return status;
    }
    // From here on the call can no longer fail: neither this step nor the next ones return a
    // status, and errors in them are traced, recorded or asserted.
    UpdateRanges(call);
    MarkSourceZonesWithSpace(call);

    m_state_lock.LockExclusive();
    if (!takesRuns) {
        (void)countCall(); // a free never hands back the same runs
    }
    // Entered with both locks held, but it lets go of m_parsing_lock itself, so only m_state_lock
    // is left to release here.
    AccountRealloc(call);
    m_state_lock.LockRelease();
    RefillBelowThresholds(call.belowZone != 0, "ReallocateClusters");
    ClusterManager::GetInstance()->CheckThrottling();
    return StatusCode::Success;
}

// Sets up the call's working state as well as the counters. A call that wants clusters counts as a
// reallocation even without source runs, one that only has source runs counts as a deallocation,
// and one with neither counts as nothing.
void ClusterManager::ClusterPool::CountRealloc(ReallocCall& call)
{
    // A zone limit rules small-runs mode out, and exactly 2000 runs in the pool are not yet enough
    // for it.
    call.smallRuns = m_use_small_runs && call.belowZone == 0 && m_pool_runs > kSmallRunsPoolRuns;
    if (call.reqClusters > 0) {
        ++m_realloc_calls;
    } else if (call.numSrcRuns > 0) {
        ++m_dealloc_calls;
    }
    m_total_clusters_allocated += call.reqClusters;
    call.numDstRuns = 0;
    call.remaining = call.reqClusters;
    call.alignmentUnit = alignmentUnit();
    // The product is formed in 64 bits because it can pass 32. A request for 1048576 clusters of 4
    // KiB is 4294967296 bytes, which would wrap to 0 and pass the test below as a multiple of 576
    // KiB, although it is not one.
    const UINT64 bytes = UINT64{call.reqClusters} * SystemDrivePackInfo.GetClusterSize();
    call.aligned =
        m_pool_number == CM_BULK_POOL && call.reqClusters > 0 && bytes % kAlignmentBytes == 0 && !call.smallRuns;
    if (call.aligned) {
        ++m_aligned_realloc_calls;
    }
}

// Decides whether the caller may overwrite its source runs in place. A policy or setting must
// allow it, the runs must fit the caller's array and lie within their zones, this pool must own
// the zones unless overwriting across pools is allowed, and the clusters must add up exactly. Runs
// of 4, 4 and 8 clusters answer a request for 16, but not one for 15 or 20.
bool ClusterManager::ClusterPool::MayReturnSame(UINT32 reqClusters, UINT32 maxRuns, const ClusterRun* srcRuns,
                                                UINT32 numSrcRuns, bool forceNewClusters)
{
    if (forceNewClusters || reqClusters == 0) {
        return false;
    }
    const UINT32 policy = Defragmenter::GetInstance()->mCurrentPolicy;
    const bool allowed = neighbours().MayOverwriteOutsidePT() || policy == Defragmenter::PolicyForcedCompaction ||
                         policy == Defragmenter::PolicyBestEffortCompaction ||
                         (m_pool_number == CM_TRANS_POOL && neighbours().PhysicalTiering());
    // The limit on runs also protects the copy in TryReturningSame, which writes numSrcRuns
    // entries into an array meant for maxRuns.
    if (!allowed || numSrcRuns > maxRuns || numSrcRuns == 0) {
        return false;
    }
    if (!neighbours().MayOverwriteAcrossPools()) {
        for (UINT32 i = 0; i < numSrcRuns; ++i) {
            bool owns = false;
            // A failed ownership lookup counts as not owned, so doubt leads to new clusters and
            // not to an overwrite.
            if (!OwnsZone(srcRuns[i].startCluster.zone, owns).ok() || !owns) {
                return false;
            }
        }
    }
    UINT64 clusters = 0;
    for (UINT32 i = 0; i < numSrcRuns; ++i) {
        if (!WithinZone(srcRuns[i])) {
            return false; // no clusters to write into
        }
        clusters += srcRuns[i].numberOfClusters;
    }
    return clusters == reqClusters;
}

// Answers the request with the caller's own runs when MayReturnSame agrees. No bitmap bit, bucket
// or tracker is touched then, and the source runs are not freed, since they are now the result.
// The flag and the hit or miss figure are written on either outcome, and returnedSame may be null.
bool ClusterManager::ClusterPool::TryReturningSame(UINT32 reqClusters, UINT32 /*belowZone*/, UINT32 maxRuns,
                                                   const ClusterRun* srcRuns, UINT32 numSrcRuns, ClusterRun* dstRuns,
                                                   UINT32& numDstRuns, IOTracker& /*tracker*/, bool forceNewClusters,
                                                   bool* returnedSame, CMAllocDebugContext* /*debugContext*/)
{
    const bool same = MayReturnSame(reqClusters, maxRuns, srcRuns, numSrcRuns, forceNewClusters);
    if (returnedSame != nullptr) {
        *returnedSame = same;
    }
    (same ? m_same_clusters_reused_perf : m_same_clusters_missed_perf).Add(reqClusters);
    if (!same) {
        return false;
    }
    std::copy_n(srcRuns, numSrcRuns, dstRuns);
    numDstRuns = numSrcRuns;
    return true;
}

// Collects runs until the request is covered, storing each in dstRuns and lowering remaining by
// the clusters used. Needs m_state_lock and the values CountRealloc sets. The loop needs no guard
// against a second excess piece: PlaceRun cuts one off only from a run that covers all that
// remains, which makes it the last.
StatusCode ClusterManager::ClusterPool::ChooseNewRuns(ReallocCall& call)
{
    while (call.remaining > 0) {
        // An aligned start may cost up to one cluster less than a unit at the front. With a unit
        // of 144 and 144 clusters remaining, a run of 287 is enough wherever it starts, since at
        // most 143 are trimmed.
        const UINT32 wanted = call.aligned ? call.remaining + call.alignmentUnit - 1 : call.remaining;
        ClusterRun run;
        // Only the first run can continue the caller's previous run; later ones come straight from
        // the buckets.
        const bool following =
            !call.smallRuns && call.numDstRuns == 0 && call.prevRun != nullptr && TakeFollowingRun(*call.prevRun, run);
        if (!following) {
            const StatusCode status = TakeBucketRun(call, wanted, run);
            if (!status.ok()) {
                return status;
            }
        }
        UINT32 used = 0;
        // The first run of small-runs mode bypasses PlaceRun, so it is neither trimmed nor split
        // into excess pieces. A run of 50 for a request of 20 is stored with all 50 clusters and
        // firstUse 20.
        if (call.smallRuns && call.numDstRuns == 0) {
            call.firstUse = std::min(call.remaining, run.numberOfClusters);
            used = call.firstUse;
        } else {
            run = PlaceRun(call, run, wanted);
            used = run.numberOfClusters;
        }
        // Tested before the store below, so the caller's array is never written past maxRuns
        // entries. With maxRuns 2, needing a third run ends the call with CM_TooManyClusters.
        if (call.numDstRuns + 1 > call.maxRuns) {
            TRACE(CMTraceVRBHFlow) << "ReallocateClusters: Max limit of runs to allocate (" << call.maxRuns
                                   << ") exceeded - aborting allocate and returning error" << std::endl;
            return StatusCode::CM_TooManyClusters;
        }
        call.dstRuns[call.numDstRuns++] = run;
        call.remaining -= used;
    }
    return StatusCode::Success;
}

// Looks for a free run that begins exactly where prevRun ends, so that the caller's data stays
// contiguous. Only the buckets in kFollowingBuckets are searched, so a continuation filed in a
// shorter bucket is not found and the normal bucket search goes on.
bool ClusterManager::ClusterPool::TakeFollowingRun(const ClusterRun& prevRun, ClusterRun& run)
{
    const ClusterRun key{{prevRun.startCluster.zone, prevRun.startCluster.cluster + prevRun.numberOfClusters}, 0};
    for (const UINT32 bucket : kFollowingBuckets) {
        // lower_bound gives the first run not before the key, which may lie further on or in
        // another zone, so adjacency still has to be checked. For a previous run covering clusters
        // 40 to 47 the key is 48, and a run found at 60 is passed over.
        const auto position = m_free_runs[bucket].lower_bound(key);
        if (position != m_free_runs[bucket].end() && continues(*position, prevRun)) {
            run = TakeRun(bucket, position);
            ++m_found_following;
            return true;
        }
    }
    return false;
}

// Takes one run from the bucket LocateBucket picks. The run may be shorter than wanted, in which
// case ChooseNewRuns comes back for more. When the buckets have nothing suitable, a call without a
// zone limit gets a zone added inside the call.
StatusCode ClusterManager::ClusterPool::TakeBucketRun(ReallocCall& call, UINT32 wanted, ClusterRun& run)
{
    UINT32 bucket = 0;
    StatusCode status = LocateBucket(wanted, bucket, call.belowZone);
    if (!status.ok()) {
        ++m_all_buckets_empty;
        // A call with a zone limit does not get a zone added here. It ends with CM_ZeroClusters,
        // which tells the caller that nothing was found below its limit.
        if (call.belowZone != 0) {
            if (CMTraceVRBLFlow.IsOn()) {
                tracef(CMTraceVRBLFlow, "No clusters available below zone: %u, returning CM_ZeroClusters\n",
                       call.belowZone);
            }
            ClusterManager::GetInstance()->CheckThrottling();
            return StatusCode::CM_ZeroClusters;
        }
        UINT32 numLogs = 0;
        if (m_unallocated_clusters != 0 && SyncZoneTraceDue(numLogs)) {
            TRACE(CMTraceVRBLFlow) << "ReAllocNewZoneSynch:" << m_pool_number << " numLogs=" << numLogs
                                   << " LocateBucket(clusterAlloc=" << call.reqClusters - call.remaining << " of "
                                   << call.reqClusters << ") status=" << status
                                   << " clustersOutsidePool=" << m_unallocated_clusters << std::endl;
        }
        status = AddZoneAndLocate(wanted, bucket, "ReallocateClusters");
        if (!status.ok()) {
            return status;
        }
    }
    UINT32 lockedPassed = 0;
    run = TakeUnlockedRun(bucket, lockedPassed, call.tracker);
    m_bitmap_locks_held += lockedPassed;
    return StatusCode::Success;
}

// Cuts a taken run down to what the call uses and notes the cut-off ends for AccountRealloc to
// file again. Take a unit of 144, 144 clusters remaining and a run of 300 at cluster 100. The
// front trim is 44, so clusters 100 to 143 become the front excess, 144 to 287 are used, and the
// 112 clusters from 288 become the back excess.
ClusterRun ClusterManager::ClusterPool::PlaceRun(ReallocCall& call, ClusterRun run, UINT32 wanted)
{
    const UINT32 unit = call.alignmentUnit;
    const UINT32 offset = run.startCluster.cluster % unit;
    const UINT32 frontTrim = offset == 0 ? 0 : unit - offset;
    const bool shortRun = run.numberOfClusters < wanted;
    if (shortRun) {
        ++m_partial_run_allocs;
    } else {
        ++m_all_in_one;
        if (call.prevRun != nullptr) {
            ++(continues(run, *call.prevRun) ? m_contig_all_in_one : m_noncontig_all_in_one);
        }
    }
    if (!call.aligned) {
        // A short run of an unaligned request is used whole.
        if (shortRun) {
            return run;
        }
    } else if (run.numberOfClusters < call.remaining || run.numberOfClusters < frontTrim + call.remaining) {
        // The run cannot hold the remaining clusters from an aligned start, so alignment is given
        // up for the rest of the call, and later rounds ask for the bare remainder. A run with
        // enough clusters that only lacks room for the front trim is still used, from its
        // unaligned start.
        call.aligned = false;
        if (run.numberOfClusters < call.remaining) {
            return run;
        }
    } else {
        if (frontTrim > 0) {
            call.frontExcess = ClusterRun{run.startCluster, frontTrim};
            run.startCluster.cluster += frontTrim;
            run.numberOfClusters -= frontTrim;
        }
        ++m_aligned_reallocs;
    }
    // Reached by aligned and unaligned runs alike, after any front trim, so the length compared
    // here no longer includes the front excess.
    if (run.numberOfClusters > call.remaining) {
        call.backExcess = ClusterRun{{run.startCluster.zone, run.startCluster.cluster + call.remaining},
                                     run.numberOfClusters - call.remaining};
        run.numberOfClusters = call.remaining;
    }
    return run;
}

void ClusterManager::ClusterPool::LogRunsChosen(ReallocCall& call)
{
    TRACE(CMTraceTestInfo) << "New Runs selected, count = " << call.numDstRuns << std::endl;
    // One reservation covers the entries for both lists. UpdateRange and FreeSourceRun then
    // advance the two slots run by run, so entries follow the order in which windows are
    // committed, not the order of the caller's arrays.
    const CmLog::Slots slots =
        m_cmlog.Reserve(cmlog::kReallocClus1, call.numDstRuns, cmlog::kReallocClus2, call.numSrcRuns, call.reqClusters);
    call.dstLogSlot = slots.first;
    call.srcLogSlot = slots.second;
    if (call.numDstRuns == 0) {
        TRACE(CMTraceTestInfo2) << "ReallocateClusters"
                                << "(): unexpected numDstRuns=" << call.numDstRuns << std::endl;
    }
    if (call.numSrcRuns == 0) {
        TRACE(CMTraceTestInfo2) << "ReallocateClusters"
                                << "(): unexpected numSrcRuns=" << 0 << std::endl;
    }
    if (CMTraceTestInfo3.IsOn()) {
        IXO_ASSERT("numDstRuns != 0 && numSrcRuns != 0", call.numDstRuns != 0 && call.numSrcRuns != 0);
    }
}

// Groups destination and source runs into bitmap windows, locks them all and loads them all. It is
// the last step that can refuse the call, for this form and for ReallocateClustersPT. Needs
// m_parsing_lock; on failure the lock is left for the caller to release.
StatusCode ClusterManager::ClusterPool::LockRanges(ReallocCall& call)
{
    ClusterManager& manager = *ClusterManager::GetInstance();
    const CommitLabels& labels = call.labels;
    const UINT32 runs = call.numSrcRuns + call.numDstRuns;
    // A caller that holds its windows extended has them widened only when
    // the run count cuts the widening down anyway.
    if (runs > kWidenedRuns) {
        m_high_run_count_perf.Add(runs);
    }
    // The widening is spent on destination runs first and then on source runs. If 4 runs may be
    // widened and the call has 3 destination runs, they and source run 0 are widened.
    const UINT32 widened = call.rangesExtended && runs <= kWidenedRuns ? 0 : RunsToWiden(runs);
    call.ClearSources();
    for (UINT32 j = 0; j < call.numDstRuns; ++j) {
        const StatusCode status = call.ranges.AddRun(manager.m_cluster_bitmaps, call.dstRuns[j], j, false, j < widened);
        if (!status.ok()) {
            CM_TRACE_ERROR << cmTask << labels.rangeTrace << call.dstRuns[j] << std::endl;
            m_cmlog.Record(call.dstLogSlot, labels.rangeDstError);
            return status;
        }
    }
    for (UINT32 k = 0; k < call.numSrcRuns; ++k) {
        // Skipping a run does not shift the others: each window keeps the index into srcRuns,
        // which is also the index of the run's outcome.
        if (!WithinZone(call.srcRuns[k])) {
            LeaveOutSourceRun(call, k);
            continue;
        }
        const StatusCode status =
            call.ranges.AddRun(manager.m_cluster_bitmaps, call.srcRuns[k], k, true, call.numDstRuns + k < widened);
        if (!status.ok()) {
            CM_TRACE_ERROR << cmTask << labels.rangeTrace << call.srcRuns[k] << std::endl;
            m_cmlog.Record(call.srcLogSlot, labels.rangeSrcError);
            return status;
        }
    }
    IXO_ASSERT_CMP("ranges", call.ranges.size(), <=, "kMaxBitmapRanges", kMaxBitmapRanges);
    StatusCode status = call.ranges.LockAll(call.tracker, call.rangesExtended);
    if (!status.ok()) {
        CM_TRACE_ERROR << cmTask << " running " << labels.caller << " got error " << status
                       << " back from LockClusterRange" << std::endl;
        m_cmlog.Record(call.dstLogSlot, cmlog::kLockRangeError);
        return status;
    }
    // Every window is read before any bit changes: a window that cannot be
    // read leaves the caller's tracker as it was.
    status = call.ranges.LoadAll(manager.m_cluster_bitmaps, call.tracker);
    if (!status.ok()) {
        m_cmlog.Record(call.dstLogSlot, labels.loadError);
        return status; // traced by the window list
    }
    return StatusCode::Success;
}

// Checks the cluster range only, not the zone number. A run that ends on the zone's last cluster
// passes: start 96 with 4 clusters in a zone of 100. The sum is taken in 64 bits, because start
// 4294967290 plus 10 would wrap to 4 and look valid.
bool ClusterManager::ClusterPool::WithinZone(const ClusterRun& run) const
{
    return UINT64{run.startCluster.cluster} + run.numberOfClusters <=
           ClusterManager::GetInstance()->GetClustersPerZone();
}

// A source run past its zone's clusters (from a broken CAT entry, say)
// names the bits of no cluster, or the next zone's: freeing it would free
// clusters in use and file clusters that do not exist. It is left out of
// the commit, and nothing of it is freed, filed or counted.
void ClusterManager::ClusterPool::LeaveOutSourceRun(ReallocCall& call, UINT32 index)
{
    CM_TRACE_ERROR << cmTask << call.labels.caller << " left out source run " << call.srcRuns[index] << " past the "
                   << ClusterManager::GetInstance()->GetClustersPerZone() << " clusters of its zone" << std::endl;
    // The flag keeps GiveBackSourceRuns from filing the run. As the run also joins no window,
    // FreeSourceRun never sees it.
    call.Source(index).faulty = true;
}

void ClusterManager::ClusterPool::UpdateRanges(ReallocCall& call)
{
    call.ranges.CommitAll(call.tracker,
                          [&](BitmapRange& range, BitmapSegmentLoader& loader) { UpdateRange(call, range, loader); });
}

// Changes the bits of one loaded window: first those of the new runs, then those of the source
// runs. The window lists hold indices into the call's arrays, not the runs themselves.
void ClusterManager::ClusterPool::UpdateRange(ReallocCall& call, BitmapRange& range, BitmapSegmentLoader& loader)
{
    ClusterManager& manager = *ClusterManager::GetInstance();
    for (ClusterRunIndex& index : range.mAllocRuns) {
        const ClusterRun& run = call.dstRuns[index.mIndex];
        const StatusCode status = manager.SetClusterState(run, true, loader);
        // Recorded before the status is looked at, so that the log dumps below already contain the
        // failing run.
        m_cmlog.Record(call.dstLogSlot++, call.labels.allocDst, run);
        if (status.ok()) {
            continue;
        }
        CM_TRACE_ERROR << cmTask << call.labels.caller << " got error " << status
                       << " back from SetClusterState (dstRuns)" << std::endl;
        if (call.numSrcRuns > 0) {
            DumpRunListInfo(__func__, __LINE__, range.mDeallocRuns, "srcRuns", call.srcRuns, index.mIndex,
                            call.numSrcRuns);
        }
        DumpRunListInfo(__func__, __LINE__, range.mAllocRuns, "dstRuns", call.dstRuns, index.mIndex, call.numDstRuns);
        manager.CheckZoneOnErr(run.startCluster.zone, m_pool_number, false);
        // This pool's log first.
        manager.GetPool(m_pool_number).DumpCmLog(coutTrace, true);
        manager.GetPool(m_pool_number == CM_BULK_POOL ? CM_TRANS_POOL : CM_BULK_POOL).DumpCmLog(coutTrace, true);
        // The buckets held a run that the bitmap calls allocated.
        IXO_ASSERT("dstRuns bits agree with the buckets", status.value != StatusCode::CM_ClusterAlreadyAllocated &&
                                                              status.value != StatusCode::CM_ClusterAlreadyDeallocated);
    }
    // When the caller keeps its old clusters to free later, their bits must stay set, so the
    // source runs of the window are left alone.
    if (!call.returnToPool) {
        return;
    }
    for (ClusterRunIndex& index : range.mDeallocRuns) {
        FreeSourceRun(call, range, index.mIndex, loader);
    }
}

// Clears one source run and leaves in its outcome what GiveBackSourceRuns needs later, once the
// window is no longer at hand: the clusters really freed, the state of both neighbours and whether
// the run was faulty.
void ClusterManager::ClusterPool::FreeSourceRun(ReallocCall& call, BitmapRange& range, UINT32 index,
                                                BitmapSegmentLoader& loader)
{
    ClusterManager& manager = *ClusterManager::GetInstance();
    const ClusterRun& run = call.srcRuns[index];
    ReallocCall::SourceOutcome& outcome = call.Source(index);
    // Has to be read before the bits are cleared. If only 6 of a run's 8 clusters are still
    // allocated, the pool's counts move by 6; taken afterwards, the figure would no longer show
    // what this call freed.
    outcome.cleared = allocatedClusters(loader, run);
    const StatusCode status = manager.SetClusterState(run, false, outcome.prevAllocated, outcome.nextAllocated, loader);
    m_cmlog.Record(call.srcLogSlot++, call.labels.deallocSrc, run);
    if (status.ok()) {
        return;
    }
    // The call goes on after a faulty source run, but the run is not filed in the buckets.
    outcome.faulty = true;
    CM_TRACE_ERROR << cmTask << call.labels.caller << " got error " << status << " back from SetClusterState (srcRuns)"
                   << std::endl;
    DumpRunListInfo(__func__, __LINE__, range.mDeallocRuns, "srcRuns", call.srcRuns, index, call.numSrcRuns);
    DumpRunListInfo(__func__, __LINE__, range.mAllocRuns, "dstRuns", call.dstRuns, index, call.numDstRuns);
    manager.CheckZoneOnErr(run.startCluster.zone, CM_POOL_COUNT, false);
    manager.GetPool(CM_BULK_POOL).DumpCmLog(coutTrace, false);
    manager.GetPool(CM_TRANS_POOL).DumpCmLog(coutTrace, false);
    manager.ShowDebugContext(call.debugContext, &loader, run);
    IXO_ASSERT("srcRuns were allocated", status.value != StatusCode::CM_ClusterAlreadyAllocated);
    // A source run that was already free is asserted on in lab mode only. Elsewhere the traces,
    // the dumps and the faulty flag are all that mark it.
    if (InLabMode()) {
        IXO_ASSERT("srcRuns were not free", status.value != StatusCode::CM_ClusterAlreadyDeallocated);
    }
}

// Records in the space bitmaps that the source zones have room. A source zone may belong to the
// other pool, so the owner is looked up per run. Several runs of one zone are harmless, since
// MarkZoneWithSpace returns early when the bit is set.
void ClusterManager::ClusterPool::MarkSourceZonesWithSpace(const ReallocCall& call)
{
    ClusterManager& manager = *ClusterManager::GetInstance();
    for (UINT32 k = 0; k < call.numSrcRuns; ++k) {
        const UINT32 zone = call.srcRuns[k].startCluster.zone;
        CM_POOL owner = CM_BULK_POOL;
        const StatusCode status = manager.LookupClusterPool(zone, owner);
        if (!status.ok()) {
            CM_TRACE_ERROR << cmTask << " failed to LookupClusterPool for Zone " << zone << " Status = " << status
                           << std::endl;
            ErrorPolicy::GetInstance()->globalError(GlobalErrorTracker::ZONE_WITH_UNKNOWN_CLUSTER_POOL);
            if (InLabMode()) {
                IXO_ASSERT("!LookupClusterPoolFailed", false);
            }
            continue;
        }
        manager.GetPool(owner).MarkZoneWithSpace(zone);
    }
}

// Sets a zone's space bit through a tracker of its own, so the change is committed apart from the
// caller's transaction. Failures are traced and not returned, and the reallocation carries on.
void ClusterManager::ClusterPool::MarkZoneWithSpace(UINT32 zone)
{
    bool hasSpace = false;
    {
        // Most of the cost is avoided when the bit is already set: a shared hold is enough to find
        // that out, with no exclusive hold and no write.
        ExtendingLockObject::SharedLockInstance shared(&m_zonespace_bitmap_lock);
        if (!m_zonespace_bitmap.GetSpaceBitmapState(zone, hasSpace).ok() || hasSpace) {
            return;
        }
    }
    // The shared hold is let go before the exclusive one is taken (a
    // thread may not take a lock it holds), so another thread may have set
    // the bit meanwhile: read it again under the exclusive hold.
    IOTracker iot(IOTracker::WRITE);
    {
        ExtendingLockObject::ExtendingExclusiveLockInstance hold(&m_zonespace_bitmap_lock, iot);
        if (!m_zonespace_bitmap.GetSpaceBitmapState(zone, hasSpace).ok() || hasSpace) {
            return;
        }
        TRACE(CMTraceVRBHSpace) << cmTask << " setting zone " << zone << " bit in space bitmap of pool "
                                << m_pool_number << std::endl;
        if (!m_zonespace_bitmap.SetSpaceBitmapState(zone, true, iot).ok()) {
            CM_TRACE_ERROR << cmTask << " failed to set zone " << zone << " bit in space bitmap of pool "
                           << m_pool_number << std::endl;
        }
    }
    if (!iot.commit().ok()) {
        CM_TRACE_ERROR << cmTask << " failed to commit zone " << zone << " bit in space bitmap of pool "
                       << m_pool_number << std::endl;
    }
}

// Does the bookkeeping after the commit. Entered with m_parsing_lock and m_state_lock held, it
// returns with only m_state_lock held. The excess pieces were cut off before the commit, so their
// bits were never set, and filing them just returns them to the buckets.
void ClusterManager::ClusterPool::AccountRealloc(ReallocCall& call)
{
    CountAllocatedRuns(call.dstRuns, call.numDstRuns, "ReallocateClusters");
    if (call.frontExcess) {
        const ClusterRun& run = *call.frontExcess;
        TRACE(CMTraceVRBHFlow) << cmTask << " returning front excess run " << run << std::endl;
        // AddFreeRun takes the last cluster, not the one after it: 44 clusters from 100 end at
        // 143. The first flag is true because the cluster before the piece may be free, the second
        // false because the cluster after it belongs to the run just allocated.
        AddFreeRun(run.startCluster.zone, run.startCluster.cluster, run.startCluster.cluster + run.numberOfClusters - 1,
                   true, false, false);
    }
    if (call.backExcess) {
        const ClusterRun& run = *call.backExcess;
        TRACE(CMTraceVRBHFlow) << cmTask << " returning back excess run " << run << std::endl;
        // The mirror of the front piece: the cluster before it was just allocated, while the one
        // after it may be free.
        AddFreeRun(run.startCluster.zone, run.startCluster.cluster, run.startCluster.cluster + run.numberOfClusters - 1,
                   false, true, false);
    }
    m_parsing_lock.LockRelease();
    GiveBackSourceRuns(call);
    TRACE(CMTraceVRBVLFlow) << "ReallocateClusters: Needed " << call.numDstRuns
                            << " ClusterRuns to service allocate request" << std::endl;
}

// Credits the freed clusters to the pool that owns each zone, which need not be this one.
// ReallocateClustersPT uses it too, through AccountReallocPT. With returnToPool off the loop does
// not start, as nothing was freed.
void ClusterManager::ClusterPool::GiveBackSourceRuns(const ReallocCall& call)
{
    ClusterManager& manager = *ClusterManager::GetInstance();
    for (UINT32 k = 0; k < call.numSrcRuns && call.returnToPool; ++k) {
        const ClusterRun& run = call.srcRuns[k];
        const ReallocCall::SourceOutcome& outcome = call.Source(k);
        CM_POOL owner = CM_BULK_POOL;
        const StatusCode status = manager.LookupClusterPool(run.startCluster.zone, owner);
        if (!status.ok()) {
            CM_TRACE_ERROR << cmTask << " failed to LookupClusterPool for Zone " << run.startCluster.zone
                           << " Status = " << status << std::endl;
            ErrorPolicy::GetInstance()->globalError(GlobalErrorTracker::ZONE_WITH_UNKNOWN_CLUSTER_POOL);
            if (InLabMode()) {
                IXO_ASSERT("!LookupClusterPoolFailed", false);
            }
            continue;
        }
        ClusterPool& pool = manager.GetPool(owner);
        // A TRANS zone's runs come back through its parser, and so does a
        // run found partly free: it may be filed already.
        if (owner == CM_BULK_POOL && &pool == this && !outcome.faulty) {
            // The neighbour states FreeSourceRun noted are inverted here, because AddFreeRun wants
            // to know where a free neighbour may exist.
            AddFreeRun(run.startCluster.zone, run.startCluster.cluster,
                       run.startCluster.cluster + run.numberOfClusters - 1, !outcome.prevAllocated,
                       !outcome.nextAllocated, false);
        }
        // Uses the clusters really cleared, not the run's length, so a run left out or already
        // free in part does not distort the counts. With 6 of 8 clusters cleared, 6 move from
        // allocated to unallocated.
        pool.m_allocated_clusters -= outcome.cleared;
        pool.m_unallocated_clusters += outcome.cleared;
        pool.m_total_clusters_freed += outcome.cleared;
        TRACE(CMTraceVRBHFlow) << cmTask << " returning free run " << run << " to ClusterPool " << owner << std::endl;
    }
}
