// A pool's free runs kept in twelve length buckets: an in-memory index of
// clusters ready to hand out, never their record (the cluster bitmaps
// decide). Runs that drop out of it stay free on disk and come back when
// the parser next reads their zone.
#include <algorithm>
#include <bit>
#include <iomanip>
#include <iterator>
#include <ostream>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/layout/Defragmenter.h"

namespace {

// Files a pool's free runs by length and finds a bucket to serve a request from. AddFreeRun joins
// a freed range with held neighbours, cuts it into pieces and passes each to AddFreeRunInternal,
// where AdmitAtCap may first have to make room; for the TRANS pool the range goes to
// m_zone_buckets instead. LocateBucket names a bucket for a request, and BucketQualifies may drop
// runs above the zone limit on the way. The sets, m_pool_runs and m_pool_clusters must change
// together. Code that changes them needs m_state_lock held exclusively, and LocateBucket may
// release and retake that lock.
constexpr UINT32 kExtraBucket = 11;
// Bucket b below this one holds runs of 2^b to 2^(b+1)-1 clusters. This one is wider: it takes
// everything from 1024 up to 12287.
constexpr UINT32 kLastRegularBucket = 10;
constexpr UINT32 kExtraBucketMinRun = 12288;
// Requests of this many bytes or more take the extra bucket first.
constexpr UINT32 kMaxAllocationBytes = 2359296;
constexpr UINT32 kMaxPoolRuns = 4000;
// The 4000 of kMaxPoolRuns plus the 800 of kMaxLowZoneRuns. Past 4000 the pool grows only through
// the low-zone exception in AdmitAtCap.
constexpr UINT32 kMaxPoolRunsWithLowZones = 4800;
constexpr UINT32 kMaxLowZoneRuns = 800;

// bit_width counts the bits up to the highest set one, so 1000 gives 10 - 1 = 9. Zero is answered
// apart because 0 - 1 would wrap.
UINT32 floorLog2(UINT32 value) { return value == 0 ? 0 : static_cast<UINT32>(std::bit_width(value)) - 1; }

// Inclusive, so the run must hold at least one cluster: 20 with length 10 ends at 29.
UINT32 lastCluster(const ClusterRun& run) { return run.startCluster.cluster + run.numberOfClusters - 1; }

// Compares half-open ranges, so runs that merely touch do not overlap: 10-19 and 20-29 give 20 <
// 20, which is false. CombineWithHeld relies on this to tell a neighbour it can join from a clash.
bool overlaps(const ClusterRun& held, const ClusterRun& run)
{
    return held.startCluster.zone == run.startCluster.zone &&
           held.startCluster.cluster < run.startCluster.cluster + run.numberOfClusters &&
           run.startCluster.cluster < held.startCluster.cluster + held.numberOfClusters;
}

// "zone:first-last"
struct Span {
    const ClusterRun& run;
};
std::ostream& operator<<(std::ostream& os, Span span)
{
    return os << span.run.startCluster.zone << ":" << span.run.startCluster.cluster << "-" << lastCluster(span.run);
}

const char* flag(bool value) { return value ? "true" : "false"; }

} // namespace

// The clamp matters from 2048 clusters on: 5000 has a floor log of 12 but belongs in bucket 10,
// and 12288 is the first length for bucket 11.
UINT32 ClusterManager::ClusterPool::BucketOfRun(UINT32 count)
{
    return count >= kExtraBucketMinRun ? kExtraBucket : std::min(floorLog2(count), kLastRegularBucket);
}

// Copies the run before the erase destroys its node, and lowers both counters with it. The
// position must belong to the given bucket. Iterators to other runs stay valid, which the callers
// depend on.
ClusterRun ClusterManager::ClusterPool::TakeRun(UINT32 bucket, FreeRunBucket::iterator position)
{
    const ClusterRun run = *position;
    m_free_runs[bucket].erase(position);
    m_pool_runs -= 1;
    m_pool_clusters -= run.numberOfClusters;
    return run;
}

// Tells whether the bucket has a run in a zone up to zoneLimit, where 0 means no limit. It is more
// than a query: runs met above the limit are taken out of the pool. As the runs are ordered by
// zone, a first run above the limit means that all the others are too, so the loop then goes
// through the whole bucket.
bool ClusterManager::ClusterPool::BucketQualifies(UINT32 bucket, UINT32 zoneLimit)
{
    FreeRunBucket& runs = m_free_runs[bucket];
    if (zoneLimit == 0) {
        return !runs.empty();
    }
    // Forced compaction keeps runs above the limit while the pool is low:
    // purging them would leave it nothing to hand out.
    const bool compacting = Defragmenter::GetInstance()->mCurrentPolicy == Defragmenter::PolicyForcedCompaction;
    for (auto run = runs.begin(); run != runs.end();) {
        if (run->startCluster.zone <= zoneLimit) {
            return true;
        }
        // The run stays if taking it would leave the pool at or below ClusterLowThreshold. A
        // shorter run further on may still be purged.
        if (compacting && m_pool_clusters - run->numberOfClusters <= ClusterLowThreshold) {
            ++run;
            continue;
        }
        // Found before TakeRun, since the erase invalidates the iterator to the purged run.
        auto next = std::next(run);
        (void)TakeRun(bucket, run); // the purged run stays free on disk
        run = next;
    }
    return false;
}

// Gives up m_state_lock around the request, so buckets may fill or empty meanwhile. Iterators and
// bucket findings from before the call must not be used after it.
void ClusterManager::ClusterPool::QueueZoneAddition(const char* why)
{
    TRACE(CMTraceVRBLFlow) << why << std::endl;
    if (m_add_zone_count.load() == 0) {
        TRACE(CMTraceVRBMFlow) << "LocateBucket: " << why << std::endl;
    }
    m_state_lock.LockRelease();
    InitiateAddZoneRestricted();
    m_state_lock.LockExclusive();
}

// Searches the start bucket, then the longer ones, then back down to 0. On success the named
// bucket holds a run that meets the zone limit, though it may be shorter than count. On failure
// the last loop has wrapped the bucket number, so it must not be used.
StatusCode ClusterManager::ClusterPool::LocateBucket(UINT32 count, UINT32& bucket, UINT32 zoneLimit)
{
    // Zero is treated as one cluster, or 2 * wanted - 1 below would wrap. A request for 5 gives
    // floorLog2(9) = 3, the bucket whose runs start at 8.
    const UINT32 wanted = std::max<UINT32>(count, 1);
    // ceil(log2 count): the first bucket whose every run is long enough.
    UINT32 start = floorLog2(2 * wanted - 1);
    // More than 2048 clusters compute to 12 or higher, past the last bucket. Such a request starts
    // at bucket 10, whose runs may be shorter than asked for.
    if (start > kExtraBucket) {
        start = kLastRegularBucket;
    }
    const UINT32 clusterSize = SystemDrivePackInfo.mClusterSize;
    // The zero test guards the division. With clusters of 8192 bytes the limit would be 288
    // clusters. ZoneRestrictionExceeded sets m_use_small_runs, which keeps large requests on the
    // regular buckets.
    if (!m_use_small_runs && clusterSize != 0 && wanted >= kMaxAllocationBytes / clusterSize) {
        start = kExtraBucket;
        TRACE(CMTraceVRBHFlow) << "LocateBucket: Max size allocation requested - setting startBucket to extra bucket"
                               << std::endl;
    } else if (CMTraceVRBHFlow.IsOn()) {
        TRACE(CMTraceVRBHFlow) << "LocateBucket: Non-max allocation requested - using regular bucket for ";
        SizeDumper(static_cast<UINT64>(wanted) * clusterSize).dump(CMTraceVRBHFlow, 2) << std::endl;
    }

    bucket = start;
    if (BucketQualifies(start, zoneLimit)) {
        return StatusCode::Success;
    }
    bool addZoneBelow = false;
    // A large request asks for a zone as soon as the extra bucket is empty; others wait until the
    // longer buckets have failed as well. Under a zone limit no zone is requested.
    if (zoneLimit == 0 && start == kExtraBucket) {
        QueueZoneAddition("Max ClusterRun bucket empty - allocating a new Zone if not above max limit");
    } else {
        addZoneBelow = zoneLimit == 0;
    }
    // Starts at the start bucket again, because QueueZoneAddition may have let other threads add
    // runs to it.
    for (bucket = start; bucket <= kExtraBucket; ++bucket) {
        if (BucketQualifies(bucket, zoneLimit)) {
            return StatusCode::Success;
        }
    }
    if (addZoneBelow) {
        QueueZoneAddition("Failed to service allocation request with a single run - allocating a new Zone if not "
                          "above limit");
    }
    // Shorter runs than asked for: the caller serves the request with several.
    for (bucket = start + 1; bucket-- > 0;) {
        if (BucketQualifies(bucket, zoneLimit)) {
            return StatusCode::Success;
        }
    }
    return StatusCode::CM_ZeroClusters;
}

// Takes the first run of the lowest non-empty bucket. That is the lowest by zone and cluster, not
// necessarily the shortest: a bucket 3 with runs of 15 and 8 clusters may lose the 15.
void ClusterManager::ClusterPool::EvictSmallestRun()
{
    for (UINT32 bucket = 0; bucket < maxClusterBuckets; ++bucket) {
        if (!m_free_runs[bucket].empty()) {
            (void)TakeRun(bucket, m_free_runs[bucket].begin()); // stays free on disk
            return;
        }
    }
    CM_TRACE_ERROR << "EvictSmallestRun: No match found - all buckets must be empty" << std::endl;
}

// Decides on a run when the pool already holds kMaxPoolRuns or more. True means the caller may
// insert it, either as an extra low-zone run or in place of one just evicted.
bool ClusterManager::ClusterPool::AdmitAtCap(const ClusterRun& run)
{
    const UINT32 goal = Defragmenter::GetInstance()->mCompactionGoal;
    // With a compaction goal set, zones numbered below the goal-th zone in use may exceed the cap.
    // Nothing is evicted for them, so both the extra count and the total are bounded.
    if (m_initial_scan_complete && goal != 0 && run.startCluster.zone < GetNthZoneInUse(goal) &&
        m_prev_low_zone_runs < kMaxLowZoneRuns && m_pool_runs < kMaxPoolRunsWithLowZones) {
        m_prev_low_zone_runs += 1;
        tracef(CMTraceVRBLBucket, "Reached max run count (%lu %lu) - allowing additional low Zone run\n",
               static_cast<unsigned long>(m_pool_runs), static_cast<unsigned long>(m_prev_low_zone_runs));
        return true;
    }
    // One cluster shifted right by at least one is 0, so it could never displace a held run.
    if (run.numberOfClusters == 1) {
        return false;
    }
    UINT32 smallest = 0;
    // A request for one cluster starts at bucket 0 and searches upwards, which finds the lowest
    // non-empty bucket. Zone limit 0 keeps the search from purging runs.
    if (LocateBucket(1, smallest, 0).failed()) {
        CM_TRACE_ERROR << "AddFreeRun error - pool full but unable to locate a non-empty bucket" << std::endl;
        return false;
    }
    // Against the bucket's number, not its lower bound: bucket b gives way
    // only to runs of 2^(b+1) clusters or more.
    if ((run.numberOfClusters >> (smallest + 1)) == 0) {
        // If the lowest bucket is 3, a run of 15 gives 15 >> 4 = 0 and is turned away, while 16
        // gives 1 and displaces a run.
        return false;
    }
    EvictSmallestRun();
    return true;
}

void ClusterManager::ClusterPool::AddFreeRunInternal(const ClusterRun& run)
{
    TRACE(CMTraceVRBLBucket) << "Adding a ClusterRun to the free pool: " << run << std::endl;
    if (m_pool_runs >= kMaxPoolRuns && !AdmitAtCap(run)) {
        return; // a dropped run stays free on disk
    }
    const UINT32 bucket = BucketOfRun(run.numberOfClusters);
    tracef(CMTraceVRBLBucket, "Adding run of %lu Clusters into ClusterBucket %u\n",
           static_cast<unsigned long>(run.numberOfClusters), bucket);
    // The counters move only if the set took the run, so a duplicate is not counted twice.
    if (m_free_runs[bucket].insert(run).second) {
        m_pool_runs += 1;
        m_pool_clusters += run.numberOfClusters;
    }
}

// Grows the run by held runs that touch it, taking those out of their buckets. Neighbours can have
// any length, so each bucket is searched until neither side is left to combine. With 10-19 and
// 30-39 held, adding 20-29 yields 10-39. False means an overlap was found and the run must not be
// added.
bool ClusterManager::ClusterPool::CombineWithHeld(ClusterRun& run, bool combinePrev, bool combineNext)
{
    m_combine_attempts += 1;
    m_combine_prev_attempts += combinePrev ? 1 : 0;
    m_combine_next_attempts += combineNext ? 1 : 0;
    const UINT32 zone = run.startCluster.zone;
    for (UINT32 bucket = 0; bucket < maxClusterBuckets && (combinePrev || combineNext); ++bucket) {
        FreeRunBucket& runs = m_free_runs[bucket];
        // In each bucket only the runs just before and at this position are compared. The search
        // uses the run as grown so far.
        const auto position = runs.lower_bound(run);
        const ClusterRun* clash = nullptr;
        if (combinePrev && position != runs.begin()) {
            const auto previous = std::prev(position);
            clash = overlaps(*previous, run) ? &*previous : nullptr;
            if (clash == nullptr) {
                TRACE(CMTraceVRBHFlow) << "AddFreeRun: Checking for contiguity of previous run " << Span{*previous}
                                       << " with newRun " << Span{run} << std::endl;
                if (previous->startCluster.zone == zone &&
                    previous->startCluster.cluster + previous->numberOfClusters == run.startCluster.cluster) {
                    TRACE(CMTraceVRBHFlow) << "New run contiguous with previous run - combining" << std::endl;
                    // Taking the previous run leaves the position iterator valid, so the next run
                    // can still be tested against the grown one.
                    const ClusterRun held = TakeRun(bucket, previous);
                    run = {{zone, held.startCluster.cluster}, held.numberOfClusters + run.numberOfClusters};
                    combinePrev = false;
                    m_combine_prev_hits += 1;
                }
            }
        }
        if (clash == nullptr && combineNext && position != runs.end()) {
            clash = overlaps(*position, run) ? &*position : nullptr;
            if (clash == nullptr) {
                TRACE(CMTraceVRBHFlow) << "AddFreeRun: Checking for contiguity of newRun " << Span{run}
                                       << " with next run " << Span{*position} << std::endl;
                if (position->startCluster.zone == zone &&
                    run.startCluster.cluster + run.numberOfClusters == position->startCluster.cluster) {
                    TRACE(CMTraceVRBHFlow) << "New run contiguous with next run - combining" << std::endl;
                    // Still combining: a later bucket may hold the run after the grown one.
                    run.numberOfClusters += TakeRun(bucket, position).numberOfClusters;
                    m_combine_next_hits += 1;
                }
            }
        }
        // Holding both runs would let the same clusters be handed out twice.
        if (clash != nullptr) {
            CM_TRACE_ERROR << "FATAL: Tried to return a run " << run
                           << " to a bucket but an overlapping entry was already present " << *clash
                           << " - not adding to pool" << std::endl;
            reportUnaryAssertion(__FILE__, __LINE__, __func__, "!overlappingRun");
            return false;
        }
    }
    return true;
}

// Both cluster numbers are inclusive. Nobody may add runs of the zone being trimmed, and only the
// parser may add runs of the zone it is reading. A refusal is silent to the caller.
void ClusterManager::ClusterPool::AddFreeRun(UINT32 zone, UINT32 firstCluster, UINT32 lastCluster, bool combinePrev,
                                             bool combineNext, bool fromParser)
{
    const char* refusal = zone == m_trimming_zone                 ? " due to trimming"
                          : !fromParser && zone == m_parsing_zone ? " due to parsing"
                                                                  : nullptr;
    if (refusal != nullptr) {
        TRACE(CMTraceVRBMPool) << "Skipping adding a run of clusters to the free pool from Zone " << zone
                               << " running from ClusterNumber " << firstCluster << " to " << lastCluster << refusal
                               << std::endl;
        return;
    }
    if (m_pool_number == CM_TRANS_POOL) {
        // The store never merges runs; a zone it does not hold keeps the run
        // free in its bitmap for the parser to find.
        if (m_zone_buckets.Dealloc(ClusterRun{{zone, firstCluster}, lastCluster - firstCluster + 1}).ok()) {
            RefreshStoreFigures();
        }
        return;
    }
    TRACE(CMTraceVRBHPool) << selfThreadName() << ":Adding to free pool Zone " << zone << " ClusterNumber "
                           << firstCluster << " to " << lastCluster << " with combinePrev " << flag(combinePrev)
                           << " and combineNext " << flag(combineNext) << std::endl;
    ClusterRun run{{zone, firstCluster}, lastCluster - firstCluster + 1};
    if ((combinePrev || combineNext) && !CombineWithHeld(run, combinePrev, combineNext)) {
        return;
    }
    // Cutting comes after combining, as a joined run can exceed the limit. Each piece faces the
    // pool cap by itself. A run of exactly kMaxRunClusters leaves 0 clusters, which the test after
    // the loop keeps out.
    while (run.numberOfClusters >= kMaxRunClusters) {
        AddFreeRunInternal({run.startCluster, kMaxRunClusters});
        run.startCluster.cluster += kMaxRunClusters;
        run.numberOfClusters -= kMaxRunClusters;
    }
    if (run.numberOfClusters > 0) {
        AddFreeRunInternal(run);
    }
}

void ClusterManager::ClusterPool::AddFreeRun(UINT32 zone, UINT32 firstCluster, UINT32 lastCluster, bool combine,
                                             bool fromParser)
{
    AddFreeRun(zone, firstCluster, lastCluster, combine, combine, fromParser);
}

// Takes no lock, so the buckets must not change while it walks them. Empty buckets are left out.
void ClusterManager::ClusterPool::DumpBuckets(std::ostream& os) const
{
    os << "DumpBuckets(): maxClusterBuckets=" << maxClusterBuckets << std::endl;
    const UINT64 clusterSize = SystemDrivePackInfo.mClusterSize;
    for (UINT32 bucket = 0; bucket < maxClusterBuckets; ++bucket) {
        const FreeRunBucket& runs = m_free_runs[bucket];
        if (runs.empty()) {
            continue;
        }
        UINT32 clusters = 0;
        for (const ClusterRun& run : runs) {
            clusters += run.numberOfClusters;
        }
        os << "Bucket " << std::setw(2) << bucket << " contains " << clusters << " clusters (";
        SizeDumper(clusters * clusterSize).dump(os, 2) << ") in " << runs.size() << " runs of ";
        const UINT64 low = bucket == kExtraBucket ? kExtraBucketMinRun : 1ull << bucket;
        SizeDumper(low * clusterSize).dump(os, 2);
        if (bucket == kExtraBucket) {
            os << " and greater" << std::endl;
            continue;
        }
        // The top is exclusive until 1 is subtracted in bytes: with 4096-byte clusters, bucket 3
        // prints 32768 to 65535. Bucket 10 ends where the extra bucket begins, not at 2048
        // clusters.
        const UINT64 high = bucket == kLastRegularBucket ? kExtraBucketMinRun : 1ull << (bucket + 1);
        os << " to ";
        SizeDumper(high * clusterSize - 1).dump(os, 2) << std::endl;
    }
}
