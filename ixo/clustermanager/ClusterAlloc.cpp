// Cluster allocation from the BULK pool's free-run buckets: runs are taken
// under the pool's locks, their bits set in the cluster bitmaps within the
// caller's tracker with no pool lock but the parsing lock held, and the
// counts (atomic) and the refill follow with no pool lock at all.
#include <algorithm>
#include <atomic>
#include <ostream>

#include "ixo/clustermanager/BitmapLockPass.h"
#include "ixo/clustermanager/BitmapRange.h"
#include "ixo/clustermanager/BitmapSegmentLoader.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/TimeBase.h"

namespace {

// Beyond this many runs fewer windows are widened to whole 4 KiB units, so
// that the sectors locked and read stay bounded.
constexpr UINT32 kMostWidenedRuns = 72;
// Small-runs mode needs more runs than this in the buckets, and hands out
// at most kSmallRunsMost runs.
constexpr UINT32 kSmallRunsPoolRuns = 2000;
// The count includes the large first run and whatever was taken after it, so
// ServeFirstRunFromSmallRuns adds three small runs at most.
constexpr UINT32 kSmallRunsMost = 4;
// Fewer free clusters than this outside the buckets: a parse would find
// almost nothing, so a zone is asked for instead.
constexpr UINT64 kFewOutsideBuckets = 100;

// What one allocation is doing, for the diagnostics of a failure report.
class CMAllocateContext : public DiagnosticContext {
public:
    // The members are set before the context is registered, so a report made at once already finds
    // them filled.
    CMAllocateContext(UINT32 numberOfClusters, ClusterManager::CM_POOL pool)
        : numberOfClusters(numberOfClusters), pool(pool)
    {
        ClusterManagerDiagnosticsHandler.RegisterContext(this);
    }
    // Unregisters here and not later: while this destructor runs, DisplayContext still resolves to
    // this class and its members still exist.
    ~CMAllocateContext() override { Unregister(); }

    void DisplayContext(std::ostream& os) override
    {
        os << "ClusterManager::AllocateClusters() context" << std::endl
           << "numberOfClusters = " << numberOfClusters << " from pool " << pool << std::endl;
    }

private:
    UINT32 numberOfClusters;
    ClusterManager::CM_POOL pool;
};

// Takes `count` off the figure, stopping at 0 (one atomic step); the
// figure as it was.
UINT64 takeDownToZero(std::atomic<UINT64>& figure, UINT64 count)
{
    // With a figure of 5 and a count of 8, 0 is stored and 5 returned; a result below the count is
    // how the caller learns of the shortfall.
    UINT64 before = figure.load();
    while (!figure.compare_exchange_weak(before, before < count ? 0 : before - count)) {
        // `before` holds the figure another thread left: try again from it.
    }
    return before;
}

} // namespace

// The pool's two locks as one allocation holds them: the parsing lock
// shared throughout the run taking and the locking of the windows, the
// state lock exclusively while the buckets change. Whatever is still held
// is released on every return.
class ClusterManager::ClusterPool::PoolLockHolds {
public:
    // Parsing lock first, then state lock. AddZoneAndLocate keeps to this order because it drops
    // and retakes the state lock alone, with the parsing lock still held.
    PoolLockHolds(LockObject& parsing, LockObject& state) : mParsing(parsing), mState(state)
    {
        TRACE(CMTraceVRBHFlow) << " taking parsing lock" << std::endl;
        mParsing.LockShared();
        mParsingHeld = true;
        TRACE(CMTraceVRBHFlow) << " taking state lock" << std::endl;
        mState.LockExclusive();
        mStateHeld = true;
    }
    // Lets go in the reverse order of taking. The held flags make each release a no-op for a lock
    // that AllocateClusters or SetAllocatedBits has already given up.
    ~PoolLockHolds()
    {
        ReleaseState();
        ReleaseParsing();
    }
    PoolLockHolds(const PoolLockHolds&) = delete;
    PoolLockHolds& operator=(const PoolLockHolds&) = delete;

    void ReleaseState()
    {
        if (mStateHeld) {
            mStateHeld = false;
            mState.LockRelease();
        }
    }
    void ReleaseParsing()
    {
        if (mParsingHeld) {
            mParsingHeld = false;
            mParsing.LockRelease();
        }
    }

private:
    LockObject& mParsing;
    LockObject& mState;
    bool mParsingHeld = false;
    bool mStateHeld = false;
};

// ---- the shared steps ----

ClusterRun ClusterManager::ClusterPool::TakeUnlockedRun(UINT32 bucket, UINT32& lockedPassed, const IOTracker& tracker)
{
    // Needs the state lock held exclusively and a bucket that is not empty, since begin() is the
    // fallback. If the first run's bitmap range is locked and the second's is not, the second is
    // taken and lockedPassed is 1. If all are locked, the first is taken after all and
    // lockedPassed equals the size of the bucket.
    FreeRunBucket& runs = m_free_runs[bucket];
    lockedPassed = 0;
    auto chosen = runs.begin();
    {
        // Given up before the run is taken: the buckets change under no cache lock.
        BitmapLockPass locks(GetInstance()->ClusterBitmaps(), &tracker);
        for (auto it = runs.begin(); it != runs.end(); ++it) {
            if (locks.Check(*it).ok()) {
                chosen = it;
                break;
            }
            TRACE(CMTraceVRBLFlow) << "Bitmap range locked, trying next ClusterRun in the bucket" << std::endl;
            ++lockedPassed;
        }
    }
    return TakeRun(bucket, chosen);
}

StatusCode ClusterManager::ClusterPool::AddZoneAndLocate(UINT32 needed, UINT32& bucket, const char* caller)
{
    // The caller holds the state lock exclusively and gets it back so on success and on failure.
    // PoolLockHolds is not told of the gap; its flag stays right only because the lock is retaken
    // before any return.
    m_state_lock.LockRelease();
    StatusCode status = AddNewZone(nullptr, static_cast<long>(needed));
    m_state_lock.LockExclusive();
    if (status.ok()) {
        // The buckets may have changed while the state lock was free, so the bucket is looked up
        // afresh, with no zone limit.
        status = LocateBucket(needed, bucket, 0);
        if (status.failed()) {
            CM_TRACE_ERROR << caller << "():Free cluster pool empty after Sync AddNewZone()" << std::endl;
        }
    }
    if (status.failed()) {
        GetInstance()->CheckThrottling();
    }
    return status;
}

void ClusterManager::ClusterPool::PostAddZoneRequest()
{
    UINT32 idle = 0;
    // Only the thread that moves the count from 0 to 1 sends a request, so no second one is posted
    // while one is outstanding. If sending fails the count is taken back; left at 1 it would block
    // every later request from here.
    if (m_add_zone_count.compare_exchange_strong(idle, 1) && !SendRequest({CMREQUEST::kAddZone, 0, 0, 0, 1})) {
        --m_add_zone_count;
    }
}

void ClusterManager::ClusterPool::RefillBelowThresholds(bool zoneLimited, const char* caller)
{
    // Read once and atomically, as no pool lock is held here: all the tests and traces below then
    // work on the same figure even if other threads take or return runs meanwhile.
    const UINT64 poolClusters = __atomic_load_n(&m_pool_clusters, __ATOMIC_RELAXED);
    if (poolClusters >= ClusterLowThreshold) {
        return;
    }
    // Decides only whether the extra trace is written; KickParser is called either way.
    const bool scanBusy = m_currently_scanning || m_scan_pending;
    // A zone-limited call stops at the parser: it asks for no new zone, however low the pool is.
    if (zoneLimited) {
        TRACE(CMTraceVRBLFlow) << "Unallocated cluster count (" << poolClusters << ") dropped below the low threshold ("
                               << ClusterLowThreshold << "), runs=" << m_pool_runs << " - kicking the parser"
                               << std::endl;
        if (!scanBusy) {
            TRACE(CMTraceVRBVLFlow) << caller
                                    << ": Unallocated cluster count dropped below the low threshold when running "
                                       "defragmenter - kicking the parser"
                                    << std::endl;
        }
        KickParser();
        return;
    }
    const UINT64 unallocated = m_unallocated_clusters;
    // The two figures are read at different moments, so unallocated can be the smaller one; the
    // first test keeps the unsigned difference from wrapping to a huge number. With 1050
    // unallocated and 1000 in the buckets, 50 lie outside and a zone is requested. With 5000
    // unallocated, 4000 lie outside, and the critical threshold decides between a zone and a
    // parse.
    if (unallocated >= poolClusters && unallocated - poolClusters < kFewOutsideBuckets) {
        TRACE(CMTraceVRBLFlow) << "Unallocated cluster count (" << poolClusters << ") dropped below the low threshold ("
                               << ClusterLowThreshold << ") - allocating a new Zone" << std::endl;
        if (m_add_zone_count == 0) {
            TRACE(CMTraceVRBVLFlow) << caller
                                    << ": Unallocated cluster count dropped below the low threshold - allocating a "
                                       "new Zone"
                                    << std::endl;
        }
        PostAddZoneRequest();
    } else if (poolClusters < ClusterCriticalThreshold) {
        if (m_add_zone_count == 0) {
            TRACE(CMTraceVRBVLFlow) << caller
                                    << ": Unallocated cluster count dropped below the critical threshold - "
                                       "allocating a new Zone"
                                    << std::endl;
        }
        PostAddZoneRequest();
    } else {
        TRACE(CMTraceVRBLFlow) << "Unallocated cluster count (" << poolClusters << ") dropped below the low threshold ("
                               << ClusterLowThreshold << ") - kicking the parser" << std::endl;
        if (!scanBusy) {
            TRACE(CMTraceVRBVLFlow) << caller
                                    << ": Unallocated cluster count dropped below the low threshold - kicking the "
                                       "parser"
                                    << std::endl;
        }
        KickParser();
    }
}

void ClusterManager::ClusterPool::KickParser() { InitiateBackgroundScan(false, false); }

void ClusterManager::ClusterPool::CountAllocatedRuns(const ClusterRun* runs, UINT32 numRuns, const char* caller)
{
    for (UINT32 i = 0; i < numRuns; ++i) {
        const UINT32 count = runs[i].numberOfClusters;
        // The allocated figure rises before the unallocated one falls, so a reader between the two
        // steps sees the run in both. When the unallocated figure is too small it stops at 0 and
        // the mismatch is reported, while the allocated figure keeps the whole count.
        const UINT64 before = m_allocated_clusters.fetch_add(count);
        TRACE(CMTraceTestInfo4) << caller << " run " << i << " bumped m_allocated_clusters from " << before << " to "
                                << before + count << std::endl;
        const UINT64 unallocated = takeDownToZero(m_unallocated_clusters, count);
        if (unallocated < count) {
            CM_TRACE_ERROR << "FAILURE: CM::" << caller << " runs[i].numberOfClusters(" << count
                           << ") > m_unallocated_clusters(" << unallocated << "), adjusting to prevent going negative"
                           << std::endl;
        }
    }
}

bool ClusterManager::ClusterPool::SyncZoneTraceDue(UINT32& numLogs)
{
    // Written for the first 49 occurrences, then every 100th, and whenever
    // 15 minutes have passed since the last one written. Unlocked: a lost
    // update only changes which lines are written.
    static UINT32 occurrences = 0;
    static UINT64 lastWritten = 0;
    constexpr UINT64 kQuietSeconds = 900;
    // The statics belong to the function and not to a pool, so all pools share one count.
    // Occurrence 49 is written, 50 to 99 only after a quiet spell, and 100 again; numLogs is set
    // even when nothing is to be written.
    const UINT32 n = ++occurrences;
    numLogs = n;
    const UINT64 now = getTimeSecond();
    if (n < 50 || n % 100 == 0 || now - lastWritten > kQuietSeconds) {
        lastWritten = now;
        return true;
    }
    return false;
}

UINT32 ClusterManager::ClusterPool::RunsToWiden(UINT32 numRuns)
{
    if (numRuns <= kMostWidenedRuns) {
        return numRuns;
    }
    // Every seven runs more cost one widened window: 73 runs give 71, 100 give 68, and from 570 on
    // none is widened. If a narrow window is one sector and a widened one eight, 79 runs need 71 *
    // 8 + 8 = 576 sectors, the same as 72 widened runs. The subtraction cannot wrap, as numRuns is
    // above 72 here.
    const UINT32 fewer = (numRuns - 66) / 7;
    return fewer >= kMostWidenedRuns ? 0 : kMostWidenedRuns - fewer;
}

void ClusterManager::ClusterPool::ServeFirstRunFromSmallRuns(ClusterRun* runs, UINT32& numRuns, UINT32 maxRuns,
                                                             UINT32 firstUse, UINT32 requested)
{
    // Swaps part of the large first run for small runs and returns what becomes spare. Say the
    // first run has 1000 clusters of which 100 are needed: small runs of 20 and 30 are taken,
    // leaving 50 to come from the first run, and a next one of 60 ends the loop. The call still
    // gets 20 + 30 + 50 = 100 clusters, and 950 go back to the buckets.
    ClusterRun& first = runs[0];
    while (numRuns < kSmallRunsMost && numRuns < maxRuns) {
        UINT32 bucket = 0;
        if (LocateBucket(1, bucket, 0).failed()) {
            break;
        }
        const ClusterRun& small = *m_free_runs[bucket].begin();
        // A small run is used whole, so it must be below what is still needed; the first run
        // therefore keeps at least one cluster. If the first run is needed in full, the quotient
        // is 0 and the loop ends without taking anything.
        if (small.numberOfClusters >= firstUse || small.numberOfClusters >= (first.numberOfClusters - firstUse) / 8) {
            break;
        }
        runs[numRuns++] = TakeRun(bucket, m_free_runs[bucket].begin());
        // The size is read from the stored copy, because `small` refers into the bucket that
        // TakeRun has just changed.
        firstUse -= runs[numRuns - 1].numberOfClusters;
    }
    if (firstUse >= first.numberOfClusters) {
        return;
    }
    const UINT32 tail = first.numberOfClusters - firstUse;
    // The end cluster is inclusive: a first run of 1000 clusters at 200 with 50 in use returns 250
    // to 1199.
    AddFreeRun(first.startCluster.zone, first.startCluster.cluster + firstUse,
               first.startCluster.cluster + first.numberOfClusters - 1, false, false);
    if (numRuns > 1) {
        TRACE(CMTraceVRBLFlow) << "CM::Allocate() for " << requested << " clusters, final run count = " << numRuns
                               << ", clusters returned from first run = " << tail << std::endl;
    }
    first.numberOfClusters = firstUse;
}

// ---- allocation ----

StatusCode ClusterManager::ClusterPool::AllocateClustersPT(unsigned long numberOfClusters, unsigned long zoneLimit,
                                                           unsigned long maxRuns, unsigned long& numRuns,
                                                           ClusterRun* runs, IOTracker& tracker)
{
    TRACE(CMTraceVRBLFlow) << "AllocateClustersPT():" << std::endl;
    // The zone limit has no effect in this form.
    UINT32 dstRuns = 0;
    const StatusCode status = ReallocateClustersPT(numberOfClusters, zoneLimit, maxRuns, nullptr, 0, runs, dstRuns,
                                                   tracker, ReturnToPool, false, nullptr, nullptr, false);
    // Copied on failure too, so the caller's count matches what the callee reports.
    numRuns = dstRuns;
    return status;
}

StatusCode ClusterManager::ClusterPool::AllocateClusters(unsigned long numberOfClusters, unsigned long zoneLimit,
                                                         unsigned long maxRuns, unsigned long& numRuns,
                                                         ClusterRun* runs, IOTracker& tracker)
{
    TRACE(CMTraceVRBLFlow) << cmTask << "AllocateClusters(num=" << numberOfClusters
                           << ") poolClusters=" << m_pool_clusters << " unallocClusters=" << m_unallocated_clusters
                           << std::endl;
    // The core is asked once: the call's slab objects and cache locks ask it again and again.
    const IdleMonitor::CallingCoreScope core;
    // Destruction runs in reverse order: the locks are released first, then the sample ends, and
    // the context is unregistered last.
    CMAllocateContext context(numberOfClusters, m_pool_number);
    PerfSample timing(m_alloc_perf);
    PoolLockHolds locks(m_parsing_lock, m_state_lock);
    // Raised under the state lock before the outcome is known, so both figures count what was
    // asked for, failed calls included.
    ++m_alloc_calls;
    m_total_clusters_allocated += numberOfClusters;
    numRuns = 0;

    AllocationRequest request;
    request.numberOfClusters = numberOfClusters;
    request.zoneLimit = zoneLimit;
    request.maxRuns = maxRuns;
    request.runs = runs;
    StatusCode status = TakeRuns(request, tracker);
    // Handed over before the status is tested, so after a failure the caller sees how many entries
    // of `runs` were filled.
    numRuns = request.numRuns;
    if (status.failed()) {
        return status;
    }
    // Made while the state lock is still held. SetAllocatedBits records its runs in consecutive
    // slots from this one on, or an error code in the first.
    request.logSlot = m_cmlog.Reserve(cmlog::kAllocClus, request.numberOfClusters, request.numRuns);
    // The buckets are finished with, but the parsing lock has to stay: the bitmap still shows
    // these runs as free, and a parse now could file them a second time.
    locks.ReleaseState();
    status = SetAllocatedBits(request, tracker, locks);
    if (status.failed()) {
        return status;
    }
    FinishAllocation(request);
    return StatusCode::Success;
}

StatusCode ClusterManager::ClusterPool::TakeRuns(AllocationRequest& request, const IOTracker& tracker)
{
    // Settled once, before any run is taken, so that a falling m_pool_runs does not change the
    // mode midway. Zone-limited calls are left out because ServeFirstRunFromSmallRuns searches
    // without a limit.
    const bool smallRuns = m_use_small_runs && request.zoneLimit == 0 && m_pool_runs > kSmallRunsPoolRuns;
    UINT32 remaining = request.numberOfClusters;
    while (remaining > 0) {
        UINT32 bucket = 0;
        StatusCode status = LocateRunBucket(request, remaining, bucket);
        if (status.failed()) {
            return status;
        }
        UINT32 lockedPassed = 0;
        const ClusterRun run = TakeUnlockedRun(bucket, lockedPassed, tracker);
        if (smallRuns && request.numRuns == 0) {
            // The first run is stored whole, and only firstUse of it counts towards the request.
            // For 100 clusters out of a run of 1000, firstUse is 100 and remaining drops to 0; the
            // surplus 900 is dealt with after the loop.
            request.firstUse = std::min(run.numberOfClusters, remaining);
            request.smallRunsFirst = true;
            status = StoreRun(request, run);
            if (status.failed()) {
                return status;
            }
            remaining -= request.firstUse;
            continue;
        }
        // With 5000 remaining, a run of 3000 and a limit of 2048 per run, 2048 are taken, 952
        // become excess and the loop goes on for 2952.
        const UINT32 take = std::min({remaining, run.numberOfClusters, m_max_clusters_per_run});
        KeepExcess(request, run, take);
        status = StoreRun(request, {run.startCluster, take});
        if (status.failed()) {
            return status;
        }
        remaining -= take;
    }
    // Small runs are sought only once the whole request is covered, so finding none costs nothing.
    // The excess tail is still outside the buckets at this point and cannot be picked as one of
    // them.
    if (request.smallRunsFirst) {
        ServeFirstRunFromSmallRuns(request.runs, request.numRuns, request.maxRuns, request.firstUse,
                                   request.numberOfClusters);
    }
    // Back before the parsing lock is let go: from then on a parse of the
    // zone reads the tail free in the bitmap and files it itself.
    if (request.excess) {
        const ClusterRun& excess = *request.excess;
        TRACE(CMTraceVRBLFlow) << " returning excess clusters" << std::endl;
        AddFreeRun(excess.startCluster.zone, excess.startCluster.cluster,
                   excess.startCluster.cluster + excess.numberOfClusters - 1, false, false);
    }
    return StatusCode::Success;
}

StatusCode ClusterManager::ClusterPool::LocateRunBucket(const AllocationRequest& request, UINT32 remaining,
                                                        UINT32& bucket)
{
    // May end in AddZoneAndLocate, which lets go of the state lock for a while, so a caller must
    // not keep a reference or iterator into the buckets across this call.
    StatusCode status = LocateBucket(remaining, bucket, request.zoneLimit);
    if (status.ok()) {
        return status;
    }
    // Under a zone limit no new zone is tried. The call fails with CM_ZeroClusters even if earlier
    // passes have already stored some runs.
    if (request.zoneLimit != 0) {
        TRACE(CMTraceVRBLFlow) << "No clusters available below zone: " << request.zoneLimit
                               << ", returning CM_ZeroClusters" << std::endl;
        GetInstance()->CheckThrottling();
        return StatusCode::CM_ZeroClusters;
    }
    UINT32 numLogs = 0;
    // The order of the tests matters: SyncZoneTraceDue counts an occurrence on each call, so only
    // cases with clusters left outside the pool are counted.
    if (m_unallocated_clusters != 0 && SyncZoneTraceDue(numLogs)) {
        CM_TRACE_ERROR << cmTask << "AllocNewZoneSynch:" << m_pool_number << " numLogs=" << numLogs
                       << " LocateBucket(clusterAlloc=" << request.numberOfClusters - remaining << " of "
                       << request.numberOfClusters << ") status=" << status
                       << " clustersOutsidePool=" << m_unallocated_clusters << std::endl;
    }
    return AddZoneAndLocate(remaining, bucket, "AllocateClusters");
}

void ClusterManager::ClusterPool::KeepExcess(AllocationRequest& request, const ClusterRun& run, UINT32 take)
{
    const UINT32 excess = run.numberOfClusters - take;
    if (excess == 0) {
        return;
    }
    // For a run of 50 clusters at 100 with 30 taken, the tail is 20 clusters at 130, and
    // AddFreeRun would be given 130 to 149.
    const ClusterRun tail{{run.startCluster.zone, run.startCluster.cluster + take}, excess};
    if (!request.excess) {
        request.excess = tail;
        TRACE(CMTraceVRBLFlow) << "Excess Run recorded: " << tail << std::endl;
        return;
    }
    // Only the first tail waits for the end: later ones go back at once.
    AddFreeRun(tail.startCluster.zone, tail.startCluster.cluster, tail.startCluster.cluster + excess - 1, false, false);
}

StatusCode ClusterManager::ClusterPool::StoreRun(AllocationRequest& request, const ClusterRun& run)
{
    // Tested before the write, so `runs` is not filled beyond maxRuns; a refusal leaves numRuns as
    // it was.
    if (request.numRuns + 1 > request.maxRuns) {
        TRACE(CMTraceVRBHFlow) << "AllocateClusters: Max limit of runs to allocate (" << request.maxRuns
                               << ") exceeded - aborting allocate and returning error" << std::endl;
        return StatusCode::CM_TooManyClusters;
    }
    request.runs[request.numRuns++] = run;
    return StatusCode::Success;
}

StatusCode ClusterManager::ClusterPool::SetAllocatedBits(const AllocationRequest& request, IOTracker& tracker,
                                                         PoolLockHolds& locks)
{
    ClusterManager& manager = *GetInstance();
    BitmapRangeList ranges;
    if (request.numRuns > kMostWidenedRuns) {
        m_high_run_count_perf.Add(request.numRuns);
    }
    const UINT32 widened = RunsToWiden(request.numRuns);
    for (UINT32 i = 0; i < request.numRuns; ++i) {
        // The first `widened` runs get whole-unit windows and the rest narrow ones. The index goes
        // along with the run, since CommitAll visits the runs by window and must find each one
        // again in request.runs.
        const StatusCode status = ranges.AddRun(manager.m_cluster_bitmaps, request.runs[i], i, false, i < widened);
        if (status.failed()) {
            CM_TRACE_ERROR << ":pool " << m_pool_number << " error trying to get bitmap range info for run "
                           << request.runs[i] << std::endl;
            m_cmlog.Record(request.logSlot, cmlog::kBitmapRangeError);
            return status;
        }
    }
    IXO_ASSERT_CMP("ranges.size()", ranges.size(), <=, "kMaxBitmapRanges", kMaxBitmapRanges);
    StatusCode status = ranges.LockAll(tracker, false);
    if (status.failed()) {
        CM_TRACE_ERROR << " running AllocateClusters got error " << status << " back from LockClusterRange"
                       << std::endl;
        m_cmlog.Record(request.logSlot, cmlog::kLockRangeError);
        return status;
    }
    // Every window is locked by now, so the parsing lock can go before the bitmap is read; whoever
    // waits for it exclusively need not sit through that I/O.
    locks.ReleaseParsing();
    // Every window is read before a bit changes: a window that cannot be
    // read leaves the call's runs free.
    status = ranges.LoadAll(manager.m_cluster_bitmaps, tracker);
    if (status.failed()) {
        // No run has been processed yet: the first run's slot is current.
        m_cmlog.Record(request.logSlot, cmlog::kBulkBitmapLoadError);
        return status;
    }
    UINT32 logSlot = request.logSlot;
    ranges.CommitAll(tracker, [&](BitmapRange& range, BitmapSegmentLoader& loader) {
        for (ClusterRunIndex& index : range.mAllocRuns) {
            MarkRunAllocated(request, index.mIndex, range, loader);
            m_cmlog.Record(logSlot++, cmlog::kAllocBulk, request.runs[index.mIndex]);
        }
    });
    return StatusCode::Success;
}

void ClusterManager::ClusterPool::MarkRunAllocated(const AllocationRequest& request, UINT32 index, BitmapRange& range,
                                                   BitmapSegmentLoader& loader)
{
    ClusterManager& manager = *GetInstance();
    const ClusterRun& run = request.runs[index];
    // No status is returned: by now other windows may be committed, so a refusal is reported here.
    // The run list, zone check and pool logs come before the assertions, which may end the
    // process. A failure other than the two asserted ones passes both, and the allocation carries
    // on.
    const StatusCode status = manager.SetClusterState(run, true, loader);
    if (status.ok()) {
        return;
    }
    // The buckets offered clusters the bitmap holds allocated: the pool's
    // index and its record disagree.
    CM_TRACE_ERROR << " got error " << status << " back from SetClusterState" << std::endl;
    DumpRunListInfo(__func__, __LINE__, range.mAllocRuns, "runs", request.runs, index, request.numRuns);
    manager.CheckZoneOnErr(run.startCluster.zone, m_pool_number, false);
    for (ClusterPool& pool : manager.m_pools) {
        pool.DumpCmLog(coutTrace, false);
    }
    IXO_ASSERT_CMP("status.value", status.value, !=, "StatusCode::CM_ClusterAlreadyAllocated",
                   StatusCode::CM_ClusterAlreadyAllocated);
    IXO_ASSERT_CMP("status.value", status.value, !=, "StatusCode::CM_ClusterAlreadyDeallocated",
                   StatusCode::CM_ClusterAlreadyDeallocated);
}

void ClusterManager::ClusterPool::FinishAllocation(const AllocationRequest& request)
{
    // Must precede the refill check, which reads m_unallocated_clusters. With 900 clusters left in
    // the buckets, 1400 unallocated and this call's 500 not yet deducted, 500 would seem to lie
    // outside the buckets and a parse might be started; once deducted, the difference is 0 and a
    // zone is requested.
    CountAllocatedRuns(request.runs, request.numRuns, "AllocateClusters");
    if (request.numRuns > 1) {
        TRACE(CMTraceVRBLFlow) << "AllocateClusters: Needed " << request.numRuns
                               << " ClusterRuns to service allocate request" << std::endl;
    }
    RefillBelowThresholds(request.zoneLimit != 0, "AllocateClusters");
    GetInstance()->CheckThrottling();
}
