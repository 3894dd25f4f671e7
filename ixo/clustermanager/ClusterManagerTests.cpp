/*
 * Exercises and inspects the cluster allocator for the console. Small wrappers allocate,
 * reallocate and free runs, each with its own write tracker that is committed before returning,
 * and two loops built on them run either in the calling thread or in three threads released
 * together by semaphores. Those threads read one static test description, so it must be filled in
 * before they are released and multi-threaded tests must not overlap. The remaining functions fill
 * zones in bulk, report where a cluster's bitmap bits lie, and change or check the pools' own
 * records, taking the state lock around changes to them.
 */
#include "ixo/clustermanager/ClusterManagerTests.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <vector>

#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/ScopedTaskPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr UINT32 kNoRunLimit = 4294967295U;
constexpr int kTestThreadPriority = 120;
constexpr UINT32 kTestThreads = 3;
// The bulk allocations run below the console's own work.
constexpr int kAllocPriority = 195;
constexpr UINT32 kMaxZoneNumber = 262144;
// Sizes both the request and the run array in AllocateBulkClusters, so a request still fits when
// every run is a single cluster.
constexpr UINT32 kClustersPerCall = 128;

using Runs = std::vector<ClusterRun>;

ClusterManager& cm() { return *ClusterManager::GetInstance(); }

// Both ends are included: 3 to 5 gives 3 plus a remainder of 0, 1 or 2. The longest must not be
// below the shortest, since a longest of one less would make the divisor zero.
UINT32 randomLength(UINT32 shortest, UINT32 longest)
{
    return shortest + static_cast<UINT32>(std::rand()) % (longest - shortest + 1);
}

// The operation's status, else the commit's.
StatusCode committed(StatusCode status, IOTracker& iot)
{
    // The commit is made even when the operation failed, and the operation's own status then takes
    // precedence over the commit's.
    const StatusCode commit = iot.commit();
    return status.failed() ? status : commit;
}

// The caller's array must already have room for one run per requested cluster, because only its
// data pointer is passed on. The run count is written whatever the status.
StatusCode allocate(ClusterManager::CM_POOL pool, UINT32 clusters, Runs& runs, UINT32& numRuns)
{
    ClusterManager::ClusterPool& target = cm().GetPool(pool);
    IOTracker iot(IOTracker::WRITE);
    unsigned long taken = 0;
    const StatusCode status = pool == ClusterManager::CM_BULK_POOL
                                  ? target.AllocateClusters(clusters, 0, kNoRunLimit, taken, runs.data(), iot)
                                  : target.AllocateClustersPT(clusters, 0, kNoRunLimit, taken, runs.data(), iot);
    numRuns = static_cast<UINT32>(taken);
    return committed(status, iot);
}

// The old and new runs go in separate arrays, as the old ones are still being read while the new
// ones are written. The caller copies the result back if it wants to repeat the step.
StatusCode reallocate(ClusterManager::CM_POOL pool, UINT32 clusters, const Runs& from, UINT32 numFrom, Runs& to,
                      UINT32& numTo)
{
    ClusterManager::ClusterPool& target = cm().GetPool(pool);
    IOTracker iot(IOTracker::WRITE);
    const StatusCode status =
        pool == ClusterManager::CM_BULK_POOL
            ? target.ReallocateClusters(clusters, 0, kNoRunLimit, from.data(), numFrom, to.data(), numTo, iot,
                                        ClusterManager::ReturnToPool, false, nullptr, nullptr, nullptr, false)
            : target.ReallocateClustersPT(clusters, 0, kNoRunLimit, from.data(), numFrom, to.data(), numTo, iot,
                                          ClusterManager::ReturnToPool, false, nullptr, nullptr, false);
    return committed(status, iot);
}

// Freeing goes through the manager rather than a pool, so no pool has to be named here.
StatusCode deallocate(const Runs& runs, UINT32 numRuns)
{
    IOTracker iot(IOTracker::WRITE);
    return committed(cm().DeallocateClusterRuns(runs.data(), numRuns, iot, nullptr, false), iot);
}

// Array a holds the runs the test currently owns and b receives each replacement. A failed
// reallocation ends the loop early, and the runs last recorded in a are still handed to the
// deallocation.
void DoCmTestAllocDealloc(ClusterManager::CM_POOL pool, UINT32 num, UINT32 shortest, UINT32 longest, Runs& a, Runs& b)
{
    UINT32 numA = 0;
    StatusCode status = allocate(pool, randomLength(shortest, longest), a, numA);
    if (status.ok()) {
        for (UINT32 done = 0; done < num; ++done) {
            UINT32 numB = 0;
            const StatusCode moved = reallocate(pool, randomLength(shortest, longest), a, numA, b, numB);
            if (moved.failed()) {
                coutTrace << "ERROR:DoCmTestAllocDealloc: ReallocateClusters() status=" << moved << std::endl;
                break;
            }
            // Only numB entries are copied. Older runs may remain in a beyond them, so numA has to
            // change together with the array.
            std::copy_n(b.begin(), numB, a.begin());
            numA = numB;
        }
        status = deallocate(a, numA);
        if (status.ok()) {
            return;
        }
    }
    coutTrace << "ERROR:DoCmTestAllocDealloc: AllocateClusters() status=" << status << std::endl;
}

// Each round overwrites the runs of the one before, so nothing here can free them afterwards. The
// first failure ends the test.
void DoCmTestAllocOnly(ClusterManager::CM_POOL pool, UINT32 num, UINT32 shortest, UINT32 longest, Runs& a)
{
    for (UINT32 done = 0; done < num; ++done) {
        UINT32 numRuns = 0;
        const StatusCode status = allocate(pool, randomLength(shortest, longest), a, numRuns);
        if (status.failed()) {
            coutTrace << "ERROR:DoCmTestAllocOnly: AllocateClusters() status=" << status << std::endl;
            return;
        }
    }
}

// The callers fill this by position, so the order of the fields matters.
struct TestParameters {
    ClusterManager::CM_POOL pool;
    UINT32 num;
    UINT32 shortest;
    UINT32 longest;
    UINT32 allocOnly;
};

// One request at most one run per cluster.
void runTest(const TestParameters& test)
{
    Runs a(test.longest);
    Runs b(test.longest);
    if (test.allocOnly != 0) {
        DoCmTestAllocOnly(test.pool, test.num, test.shortest, test.longest, a);
    } else {
        DoCmTestAllocDealloc(test.pool, test.num, test.shortest, test.longest, a, b);
    }
}

// What the multi-threaded test's threads share; set before they start.
struct SharedTest {
    TestParameters test{};
    // Set when not every thread could be made: the threads made go home.
    bool abandoned = false;
    // Thread n uses element n - 1 of both arrays: the first semaphore lets it begin, the second
    // tells the waiting caller that it has finished.
    SEM_ID start[kTestThreads] = {};
    SEM_ID done[kTestThreads] = {};
};
SharedTest shared;

// The argument is 1 to 3 and serves both for binding the thread and, less one, as its semaphore
// slot.
int CmTestThread(int thread)
{
    (void)vxworks_bind_thread(vx::taskIdSelf(), thread); // an unbound thread still tests
    vx::taskDelay(1);
    const UINT32 slot = static_cast<UINT32>(thread) - 1;
    (void)vx::semTake(shared.start[slot], WAIT_FOREVER);
    // Read only after the start semaphore is taken, when the flag has its final value. An
    // abandoned thread skips the test but still signals done, or runThreads would wait forever.
    if (!shared.abandoned) {
        runTest(shared.test);
    }
    (void)vx::semGive(shared.done[slot]);
    return 0;
}

// Called only once runThreads has collected the done signal of each thread that was made, so none
// of them is still waiting on a semaphore deleted here.
void deleteSemaphores()
{
    for (UINT32 slot = 0; slot < kTestThreads; ++slot) {
        (void)vx::semDelete(shared.start[slot]);
        (void)vx::semDelete(shared.done[slot]);
        shared.start[slot] = shared.done[slot] = nullptr;
    }
}

// Starts the threads made so far and waits until each has finished.
void runThreads(UINT32 made)
{
    // All the threads are released before the first wait; giving and taking in a single loop would
    // run them one after another.
    for (UINT32 slot = 0; slot < made; ++slot) {
        (void)vx::semGive(shared.start[slot]);
    }
    for (UINT32 slot = 0; slot < made; ++slot) {
        (void)vx::semTake(shared.done[slot], WAIT_FOREVER);
    }
}

// The threads made, or 0 after a failed creation (those made are released).
UINT32 makeThreads()
{
    for (UINT32 slot = 0; slot < kTestThreads; ++slot) {
        char name[20];
        std::snprintf(name, sizeof(name), "tCMtest%u", static_cast<unsigned>(slot + 1));
        // Both counts begin at zero, so a thread blocks until runThreads gives its start, and
        // runThreads blocks until the thread gives its done.
        shared.start[slot] = vx::semCCreate(vx::SEM_Q_FIFO, 0);
        shared.done[slot] = vx::semCCreate(vx::SEM_Q_FIFO, 0);
        int tid = 0;
        // The tests run from left to right, so a thread is created only when both of its
        // semaphores exist.
        if (shared.start[slot] == nullptr || shared.done[slot] == nullptr ||
            vxworks_thread_create(&tid, name, reinterpret_cast<FUNCPTR>(CmTestThread), static_cast<int>(slot + 1),
                                  kTestThreadPriority) != 0) {
            std::printf("CMTEST: FAILED TO CREATE THREAD [%s] ABORTING\n", name);
            std::fflush(stdout);
            // The flag must be set before the release, as the threads read it on waking. Here slot
            // equals the number of threads already made: a failure at slot 2 releases slots 0 and
            // 1.
            shared.abandoned = true;
            runThreads(slot);
            return 0;
        }
    }
    return kTestThreads;
}

UINT64 elapsedUs(UINT64 start) { return ticksToUs(getTimebase() - start); }

std::ostream& printTiming(std::ostream& os, const TestParameters& test, UINT64 us, UINT64 operations)
{
    // The divisor is at least 1, so a test of no operations prints its whole time as the average
    // instead of dividing by zero.
    return os << " numAlloc=" << test.num << " range=" << test.shortest << " to " << test.longest << " tt=" << us / 1000
              << " mSec"
              << " averPerAlloc= " << us / std::max<UINT64>(operations, 1) << " uSec";
}

} // namespace

void DoSingleCmTest(ClusterManager::CM_POOL pool, UINT32 num, UINT32 shortest, UINT32 longest, UINT32 allocOnly)
{
    const TestParameters test{pool, num, shortest, longest, allocOnly};
    const UINT64 start = getTimebase();
    runTest(test);
    const UINT64 us = elapsedUs(start);
    printTiming(coutTrace << "DoSingleCmTest(pool=" << pool, test, us, num) << std::endl;
}

void DoMultiThreadCmTest(ClusterManager::CM_POOL pool, UINT32 num, UINT32 shortest, UINT32 longest, UINT32 allocOnly)
{
    // The division drops the remainder: a num of 10 gives each thread 2 operations, 6 in all, and
    // the average below is taken over those 6.
    shared.test = {pool, num / 4, shortest, longest, allocOnly};
    shared.abandoned = false;
    const UINT32 made = makeThreads();
    if (made == 0) {
        deleteSemaphores();
        return;
    }
    // Lets the new threads get through their own one-tick delay to the start semaphore, so that
    // their creation stays out of the measured time.
    vx::taskDelay(3);
    const UINT64 start = getTimebase();
    runThreads(made);
    const UINT64 us = elapsedUs(start);
    deleteSemaphores();
    // Each thread ran num / 4 of the operations.
    const TestParameters shown{pool, num, shortest, longest, allocOnly};
    printTiming(coutTrace << "MultiThread Test (pool=" << pool, shown, us, UINT64{kTestThreads} * (num / 4))
        << std::endl
        << std::endl;
}

int AllocateBulkClusters(UINT64 wanted, std::ostream& os)
{
    {
        // The inner block limits the lowered priority to the allocation loop; the closing message
        // is written after it ends.
        ScopedTaskPriority low(kAllocPriority);
        const UINT64 start = getTimebase();
        Runs runs(kClustersPerCall);
        for (UINT64 taken = 0; taken < wanted;) {
            // The last request takes what is left: 300 clusters are asked for as 128, 128 and 44.
            const UINT32 clusters = static_cast<UINT32>(std::min<UINT64>(wanted - taken, kClustersPerCall));
            UINT32 numRuns = 0;
            const StatusCode status = allocate(ClusterManager::CM_BULK_POOL, clusters, runs, numRuns);
            if (status.failed()) {
                os << "Error allocating clusters: " << status << std::endl
                   << "Prior to this error we had already allocated " << taken << std::endl;
                // Each earlier request was committed on its own, so those clusters stay allocated
                // after a failure.
                return -1;
            }
            taken += clusters;
        }
        coutTrace << "Allocation completed in " << elapsedUs(start) / kMicrosecondsPerSecond << " seconds" << std::endl;
    }
    os << "Allocated " << wanted << " clusters successfully" << std::endl;
    return 0;
}

// Adds zones to the bulk pool one at a time and, for a percentage above zero, marks the front of
// each as allocated. A zone that cannot be added ends the command with -1 and leaves the earlier
// ones in place.
int ClusterManager::TestAllocZonesAndClusters(UINT32 zones, UINT32 percent, std::ostream& os)
{
    os << "Request to allocate " << zones << " Zones with each zone's with " << percent << "% of clusters allocated"
       << std::endl;
    UINT64 marked = 0;
    {
        ScopedTaskPriority low(kAllocPriority);
        const UINT64 start = getTimebase();
        for (UINT32 added = 0; added < zones; ++added) {
            UINT32 zone = 0;
            const StatusCode status = m_pools[CM_BULK_POOL].AddNewZone(&zone, -1);
            if (status.failed()) {
                os << "Error allocating Zones: " << status << std::endl
                   << "Prior to this error we had already allocated " << added << " and " << marked << " clusters"
                   << std::endl;
                return -1;
            }
            if (percent != 0) {
                marked += FillTestZone(zone, percent, added == 0, os);
            }
            // Blocks for one tick after each zone, which gives even lower-priority tasks a turn
            // during a long fill.
            vx::taskDelay(1);
        }
        coutTrace << "Allocation completed in " << elapsedUs(start) / kMicrosecondsPerSecond << " seconds" << std::endl;
    }
    os << "Allocated " << zones << " Zones successfully" << std::endl
       << "Allocated " << marked << " clusters" << std::endl;
    return 0;
}

// Returns the clusters marked, or 0 when the bitmap could not be changed. The bitmap and the
// zone's space bit are altered under one tracker, and the pool's free run and counters follow only
// if clusters were marked.
UINT32 ClusterManager::FillTestZone(UINT32 zone, UINT32 percent, bool first, std::ostream& os)
{
    ClusterPool& bulk = m_pools[CM_BULK_POOL];
    // Dividing first works in whole hundredths of a zone: with 1050 clusters per zone, 25 percent
    // gives 10 * 25 = 250.
    const UINT32 wanted = percent * (m_clusters_per_zone / 100);
    if (first) {
        os << "GetClustersPerZone() = " << m_clusters_per_zone << " numClusters = " << wanted << std::endl;
    }
    {
        // The new zone's runs go before its first clusters are marked, so
        // that no allocation can take them meanwhile.
        LockObject::ExclusiveLockInstance hold(&bulk.m_state_lock);
        bulk.EvictClustersInOneOrAllZones(zone);
    }
    IOTracker iot(IOTracker::WRITE);
    const StatusCode set = SetClusterState(ClusterRun{{zone, 0}, wanted}, true, iot);
    if (set.failed()) {
        // The zone keeps its space bit: its next parse files what is free.
        os << "Error setting cluster state on zone " << zone << " : " << set << std::endl;
    }
    const UINT32 marked = set.ok() ? wanted : 0;
    {
        ExtendingLockObject::ExtendingExclusiveLockInstance hold(&bulk.m_zonespace_bitmap_lock, iot);
        // The space bit is turned off only when clusters were marked at 100 percent; a partly
        // filled zone, or one whose marking failed, keeps it on.
        const StatusCode space = bulk.m_zonespace_bitmap.SetSpaceBitmapState(zone, marked == 0 || percent != 100, iot);
        if (space.failed()) {
            os << "Error setting Zone space bitmap state on zone " << zone << " : " << space << std::endl;
        }
    }
    if (marked > 0) {
        LockObject::ExclusiveLockInstance hold(&bulk.m_state_lock);
        if (marked < m_clusters_per_zone) {
            // The remainder goes back as a run with both ends included: 250 marked of 1000 leaves
            // 250 to 999. A full zone is skipped, as its run would start past its end.
            bulk.AddFreeRun(zone, marked, m_clusters_per_zone - 1, false, false, false);
        }
        bulk.m_allocated_clusters += marked;
        bulk.m_total_clusters_allocated += marked;
        // The three counters change together under the state lock, so a reader holding it sees the
        // free and allocated figures agree.
        bulk.m_unallocated_clusters -= marked;
    }
    (void)iot.commit(); // a failed commit is the journal's to report
    return marked;
}

int ClusterManager::BitmapInfoCommandHandler(int argc, char** argv, std::ostream& os)
{
    if (argc != 3 && argc != 4) {
        return -1;
    }
    // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so 010 means 8. Text
    // that is no number reads as 0.
    const UINT32 zone = static_cast<UINT32>(std::strtoul(argv[1], nullptr, 0));
    const UINT32 cluster = static_cast<UINT32>(std::strtoul(argv[2], nullptr, 0));
    const UINT32 count = argc == 4 ? static_cast<UINT32>(std::strtoul(argv[3], nullptr, 0)) : 1;
    if (zone > kMaxZoneNumber) {
        os << "Invalid input zone number." << std::endl;
        return 0;
    }
    if (count == 0) {
        os << "Invalid numClusters." << std::endl;
        return -1;
    }
    const UINT32 perZone = static_cast<UINT32>(SystemDrivePackInfo.GetZoneSize() / SystemDrivePackInfo.mClusterSize);
    // The first failing test picks the message. The sum is made in 64 bits so it cannot wrap: with
    // 1000 clusters per zone, cluster 990 with a count of 10 passes and 11 is refused.
    const char* refusal = cluster >= perZone                  ? "Invalid cluster number."
                          : count > perZone                   ? "Invalid number of clusters."
                          : UINT64{cluster} + count > perZone ? "Cluster run past end of zone."
                                                              : nullptr;
    if (refusal != nullptr) {
        os << refusal << std::endl;
        return 0;
    }
    // The last cluster is inclusive; the zero count turned away above would make this fall before
    // the first.
    const UINT32 last = cluster + count - 1;
    UINT32 cbmZone = 0;
    UINT32 startSector = 0;
    UINT32 sectors = 0;
    const StatusCode range =
        m_cluster_bitmaps.GetClusterBitmapRange(zone, cluster, last, cbmZone, startSector, sectors, false);
    if (range.failed()) {
        os << "Failed to get cluster bitmap range: " << range << "." << std::endl;
        return range.value;
    }
    os << "Cluster bitmap zone " << HexPrint{cbmZone, 2} << ", start sector " << HexPrint{startSector, 2}
       << ", sector count " << HexPrint{sectors, 2} << "." << std::endl;
    UINT32 segment = 0;
    UINT32 index = 0;
    // A failure here does not end the command: it is printed for each end in the loop below, and
    // the base worked out from it is then left unused.
    const StatusCode found = m_cluster_bitmaps.FindIndex(zone, segment, index);
    // Zones' bitmaps lie a stride apart, as the windows address them.
    const UINT64 base = UINT64{index} * m_cluster_bitmaps.GetZoneBitmapStride();
    const struct {
        UINT32 cluster;
        const char* shown;
        const char* failed;
    } ends[] = {
        {cluster, "Byte offset of first cluster within first bitmap sector: ",
         "Failed to get byte offset of first cluster within first bitmap: "},
        {last, "Byte offset of last cluster within last bitmap sector: ",
         "Failed to get byte offset of last cluster within last bitmap: "},
    };
    for (const auto& end : ends) {
        if (found.failed()) {
            os << end.failed << found << std::endl;
        } else {
            // One bitmap byte covers eight clusters, so cluster 20 lies 2 bytes past the zone's
            // base.
            os << end.shown << HexPrint{base + end.cluster / 8, 2} << std::endl;
        }
    }
    return 0;
}

// Each pool's lock is held only for its own change, so for a moment the two pools can have
// different limits.
void ClusterManager::SetMaxClustersPerRun(UINT32 length)
{
    for (ClusterPool& pool : m_pools) {
        LockObject::ExclusiveLockInstance hold(&pool.m_state_lock);
        pool.m_max_clusters_per_run = length;
    }
}

void ClusterManager::DumpTransZoneStore(std::ostream& os) { m_pools[CM_TRANS_POOL].m_zone_buckets.Dump(os, false); }

// Drops the zone's runs from the transaction pool and files an entry without runs for it in the
// store, all under one hold of the state lock.
void ClusterManager::EmptyTransZone(UINT32 zone)
{
    ClusterPool& trans = m_pools[CM_TRANS_POOL];
    LockObject::ExclusiveLockInstance hold(&trans.m_state_lock);
    trans.EvictClustersInOneOrAllZones(zone);
    auto* entry = new CmZoneBucketEntry(zone);
    unsigned long total = 0;
    // The store keeps the entry when this succeeds; after a failure it still belongs to this
    // function and must be deleted here.
    if (trans.m_zone_buckets.AddZoneBuckets(entry, total).failed()) {
        delete entry; // a full store of other zones: the zone is only evicted
    }
    trans.RefreshStoreFigures();
}

namespace {

// A copy of each entry's runs, to be checked without the pool's lock.
void copyEntries(const dList<CmZoneBucketEntry>& from, dList<CmZoneBucketEntry>& to)
{
    // The caller must hold the lock guarding the source list. The copies belong to the destination
    // list, whose owner has to delete them.
    for (const CmZoneBucketEntry& entry : from) {
        auto* copy = new CmZoneBucketEntry(entry.mZone);
        for (const dList<ClusterRunNode>& bucket : entry.mBuckets) {
            for (const ClusterRunNode& node : bucket) {
                copy->GetMemAndAdd(&node, 1);
            }
        }
        to.push_back(copy);
    }
}

} // namespace

// Checks the store's own entries first, then copies of the preparsed ones. The lock is held just
// for the copying, so the second check describes the entries as they were at that moment.
void ClusterManager::CheckTransZoneStore(std::ostream& os)
{
    ClusterPool& trans = m_pools[CM_TRANS_POOL];
    (void)trans.m_zone_buckets.CheckAllZonesClusterBitmap(nullptr, os, false); // failures print their own lines
    // The parser's entries change under the state lock, and bitmaps are
    // never read under it: their copies are checked.
    dList<CmZoneBucketEntry> parsed;
    {
        LockObject::ExclusiveLockInstance hold(&trans.m_state_lock);
        copyEntries(trans.m_preparsed_entries, parsed);
    }
    (void)trans.m_zone_buckets.CheckAllZonesClusterBitmap(&parsed, os, false);
    parsed.clearAndDelete();
}
