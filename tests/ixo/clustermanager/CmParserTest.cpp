// The pools' parser on a loaded pack: what a scan visits and skips, where a
// stopped scan resumes, how it yields to the background scheduler, which
// empty zones it gives back, and the TRANS pool's waiting entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <vector>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/layout/Defragmenter.h"
#include "ixo/scheduler/BgSched.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "platform/vx/tickLib.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/SystemPack.h"

// The tests' hands on a pool's scan state, queue and waiting entries.
class ParserProbe {
public:
    using Pool = ClusterManager::ClusterPool;
    using Request = ClusterManager::CMREQUEST;

    static bool Send(Pool& pool, const Request& request) { return pool.SendRequest(request); }
    static BgSched::BackgroundProcess* Process(const Pool& pool) { return pool.m_bg_process; }
    // An allocation call counted, as the allocation paths count theirs.
    static void CountCall(Pool& pool)
    {
        // The call count is changed under the state lock, the same lock that the probes below hold
        // while they touch the waiting entries and the pool's figures.
        LockObject::ExclusiveLockInstance hold(&pool.m_state_lock);
        ++pool.m_alloc_calls;
    }
    // Sets the count alone and queues nothing. A test that raises it has to send the matching
    // kAddZone request itself, or the count stays up and holds the scan back.
    static void SetAddZoneCount(Pool& pool, UINT32 count) { pool.m_add_zone_count = count; }
    static UINT32 AddZoneCount(const Pool& pool) { return pool.m_add_zone_count; }
    static void SetLowThreshold(Pool& pool, UINT32 low) { pool.ClusterLowThreshold = low; }
    // These marks and flags are read without the state lock, so tests poll them or read them while
    // the parser isn't scanning. The marks are compared for change, not for order.
    static UINT64 LastStarted(const Pool& pool) { return pool.m_last_scan_started; }
    static UINT64 LastCompleted(const Pool& pool) { return pool.m_last_scan_completed; }
    static bool Scanning(const Pool& pool) { return pool.m_currently_scanning; }
    static bool ScanPending(const Pool& pool) { return pool.m_scan_pending; }
    static UINT32 Position(const Pool& pool) { return pool.m_scan_position; }
    // Called on the test's thread: only for a scan that returns before its loop.
    static void ScanHere(Pool& pool, bool initialScan, bool forceScan, UINT32 startLoopCount)
    {
        pool.ScanAllClusterBitmaps(initialScan, forceScan, startLoopCount);
    }

    // The waiting entries' zones and clusters, head first.
    static std::vector<std::pair<UINT32, UINT32>> Preparsed(Pool& pool)
    {
        LockObject::ExclusiveLockInstance hold(&pool.m_state_lock);
        std::vector<std::pair<UINT32, UINT32>> entries;
        for (const CmZoneBucketEntry& entry : pool.m_preparsed_entries) {
            entries.emplace_back(entry.mZone, entry.mNumClusters);
        }
        // The count is kept apart from the list, so each reading of the list also checks that the
        // two agree.
        EXPECT_EQ(entries.size(), pool.m_preparsed_count.load());
        return entries;
    }
    static void File(Pool& pool, CmZoneBucketEntry* entry, UINT32 quota)
    {
        LockObject::ExclusiveLockInstance hold(&pool.m_state_lock);
        pool.FilePreparsed(entry, quota);
    }
    // With a zone, that zone's entry goes if it is waiting and nothing happens otherwise. Without
    // one, the entry at the head goes.
    static void Evict(Pool& pool, std::optional<unsigned long> zone)
    {
        LockObject::ExclusiveLockInstance hold(&pool.m_state_lock);
        pool.evictZoneFromParserPool(zone);
    }
    // The free pool against the store and the waiting entries.
    static void ExpectStoreFigures(Pool& pool)
    {
        LockObject::ExclusiveLockInstance hold(&pool.m_state_lock);
        // The two figures cover different things: the clusters are those in the buckets plus those
        // of the waiting entries, while the runs are the buckets' alone.
        UINT64 clusters = pool.m_zone_buckets.GetNumClusters();
        for (const CmZoneBucketEntry& entry : pool.m_preparsed_entries) {
            clusters += entry.mNumClusters;
        }
        EXPECT_EQ(pool.m_pool_clusters, clusters);
        EXPECT_EQ(pool.m_pool_runs, pool.m_zone_buckets.GetNumRuns());
    }
    static void SetSpaceBit(Pool& pool, UINT32 zone, bool hasSpace)
    {
        IOTracker iot(IOTracker::WRITE);
        {
            // The lock instance is built on the same tracker as the change, and its scope closes
            // before the commit. Both statuses are checked, since a bit that was not written would
            // leave the restart test nothing to repair.
            ExtendingLockObject::ExtendingExclusiveLockInstance hold(&pool.m_zonespace_bitmap_lock, iot);
            EXPECT_EQ(pool.m_zonespace_bitmap.SetSpaceBitmapState(zone, hasSpace, iot).value, StatusCode::Success);
        }
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    }
    // The zones a scan walks: the zone bitmap's and the zone table's.
    static UINT32 BitmapBitCount(const Pool& pool)
    {
        // The smaller of the two counts, so a zone that only one of them covers isn't expected to
        // be visited.
        return std::min(pool.m_zonespace_bitmap.ZoneCount(),
                        static_cast<UINT32>(ZoneManager::GetInstance()->GetZoneTable().GetNumberEntries()));
    }
};

namespace {

using Pool = ClusterManager::ClusterPool;
using Probe = ParserProbe;
using Request = ClusterManager::CMREQUEST;
using clusterpack::onLoadedPack;
using testwait::eventually;

ClusterManager& manager() { return *ClusterManager::GetInstance(); }
Pool& bulk() { return manager().GetPool(ClusterManager::CM_BULK_POOL); }
Pool& trans() { return manager().GetPool(ClusterManager::CM_TRANS_POOL); }
UINT32 clustersPerZone() { return static_cast<UINT32>(manager().GetClustersPerZone()); }

// The load leaves the parsers halted; a test resumes the one it drives and
// leaves the other so, out of its way.
void resumeParser(Pool& pool)
{
    BgSched::BackgroundProcess* process = Probe::Process(pool);
    ASSERT_NE(process, nullptr);
    // Halts are counted, so the process needs one resume for each halt before it runs again.
    while (process->GetHaltCount() > 0) {
        BgSched::GetInstance()->resume(process);
    }
}

// The BULK parser running, its Low threshold 0 so that no scan ends with a
// zone added: what a scan parsed is all the buckets hold.
void driveBulk()
{
    resumeParser(bulk());
    // A BULK scan adds a zone when it ends below twice Low. With Low at 0 that limit is 0 as well,
    // and no pool size lies below it.
    Probe::SetLowThreshold(bulk(), 0);
}

// Zones visited over every scan so far, both pools.
UINT64 zonesVisited() { return ClusterManager::m_zone_scan_bitmap_bits.mTotal; }
// One sample for each scan that entered its loop, whether it ran to the end or was stopped. A
// skipped scan adds none, so this tells a stopped scan from one that did not run.
UINT32 scanRecords() { return ClusterManager::m_zone_scan_bitmap_bits.mSamples; }

// Queues the scan request and waits until the scan has run to its end.
void scanToTheEnd(Pool& pool, bool forceScan, UINT32 startLoopCount)
{
    // The mark is read before the request is sent. Read afterwards, it could already be the new
    // scan's, and the wait would see no change. The wait also needs the scanning flag down, so
    // that callers look at the buckets after the scan has let go of them.
    const UINT64 completed = Probe::LastCompleted(pool);
    ASSERT_TRUE(Probe::Send(pool, {Request::kScan, false, forceScan, 0, startLoopCount}));
    ASSERT_TRUE(eventually([&] { return Probe::LastCompleted(pool) != completed && !Probe::Scanning(pool); }));
}

// One cluster of the zone marked allocated: a top-up scan gives back only
// entirely free zones, and these are to stay.
void occupyFirstCluster(UINT32 zone)
{
    IOTracker iot(IOTracker::WRITE);
    EXPECT_EQ(manager().SetClusterState(clusterpack::run(zone, 0, 1), true, iot).value, StatusCode::Success);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
}

// Zones added to the pool, each with its first cluster allocated.
void addOccupiedZones(ClusterPoolShaper& shaper, int count)
{
    for (int i = 0; i < count; ++i) {
        shaper.addZone();
    }
    // This covers the zones the pool owned before as well as the new ones. After a load that gave
    // BULK one zone, a count of 2 therefore leaves three occupied zones.
    for (const UINT32 zone : shaper.pool().OwnedZones()) {
        occupyFirstCluster(zone);
    }
}

// A top-up scan that finds the buckets empty and an allocation since the
// last scan parses every zone again.
void emptyForATopUp(ClusterPoolShaper& shaper)
{
    shaper.emptyBuckets();
    // Without a counted call a scan that isn't forced would return before its loop and leave the
    // buckets empty.
    Probe::CountCall(shaper.pool());
}

// The free clusters of one zone may be held as several runs, so they are added up; a zone with
// nothing in the buckets gives 0.
UINT64 heldIn(ClusterPoolShaper& shaper, UINT32 zone)
{
    UINT64 clusters = 0;
    for (const ClusterRun& run : shaper.heldRuns()) {
        if (run.startCluster.zone == zone) {
            clusters += run.numberOfClusters;
        }
    }
    return clusters;
}

// Asks the pool about each zone and keeps the order of the list, so the result can be compared
// with positions in it.
std::vector<UINT32> ownedOf(const std::vector<UINT32>& zones, Pool& pool)
{
    std::vector<UINT32> owned;
    for (const UINT32 zone : zones) {
        bool owns = false;
        EXPECT_EQ(pool.OwnsZone(zone, owns).value, StatusCode::Success);
        if (owns) {
            owned.push_back(zone);
        }
    }
    return owned;
}

TEST(CmParserLoad, ANewPacksLoadFillsTheTransStoreWithEightFreshZonesAndGivesBulkItsZone)
{
    onLoadedPack([] {
        const CmZoneBuckets& store = trans().ZoneBuckets();
        EXPECT_EQ(store.GetNumZones(), 8u);
        // 8 zones of 16 nodes make 128 runs. A zone is cut up although all its clusters are free
        // and adjacent.
        EXPECT_EQ(store.GetNumRuns(), 8u * 16u) << "each fresh zone cut into 16 nodes";
        EXPECT_EQ(store.GetNumClusters(), 8ull * clustersPerZone());
        EXPECT_TRUE(trans().PreparseDbLoaded());
        // Nothing waits beside the store, so the store alone has to account for the TRANS pool's
        // whole free figure.
        EXPECT_EQ(trans().PreparsedCount(), 0u);
        Probe::ExpectStoreFigures(trans());
        EXPECT_EQ(manager().GetZonesInUse(ClusterManager::CM_BULK_POOL), 1u)
            << "a BULK scan ending below twice Low adds one zone";
        EXPECT_EQ(bulk().PoolClusters(), clustersPerZone());
        EXPECT_FALSE(manager().IsInInitialScan());
    });
}

// The last field is the expected outcome: the scan runs if it is forced or if an allocation call
// was counted since the scan before.
struct SkipCase {
    const char* name;
    bool forceScan;
    bool allocatedSince;
    bool scans;
};

// GoogleTest calls this to show the parameter in its messages; without it a failure would print
// the raw bytes of the struct.
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class CmParserSkip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(CmParserSkip, ATopUpScanRunsOnlyWhenForcedOrAfterAllocationActivity)
{
    const SkipCase c = GetParam();
    onLoadedPack([&] {
        driveBulk();
        ClusterPoolShaper shaper(ClusterManager::CM_BULK_POOL);
        // This forced scan sets the baseline. Allocation calls left over from the load would
        // otherwise pass for new activity, and the case that expects a skip would scan. The
        // buckets are emptied only afterwards, because this scan fills them again.
        ASSERT_NO_FATAL_FAILURE(scanToTheEnd(bulk(), true, 1)); // the calls' copies taken
        shaper.emptyBuckets();
        if (c.allocatedSince) {
            Probe::CountCall(bulk());
        }
        const UINT64 started = Probe::LastStarted(bulk());
        const UINT64 completed = Probe::LastCompleted(bulk());
        const UINT32 records = scanRecords();
        if (c.scans) {
            ASSERT_NO_FATAL_FAILURE(scanToTheEnd(bulk(), c.forceScan, 1));
            EXPECT_EQ(shaper.poolClusters(), clustersPerZone()) << "the zone parsed again";
        } else {
            // A skipped scan returns before its loop: safe on this thread.
            Probe::ScanHere(bulk(), false, c.forceScan, 1);
            // The start mark moves even when the scan is skipped. The end mark, the scan record
            // and the buckets stay as they were.
            EXPECT_NE(Probe::LastStarted(bulk()), started);
            EXPECT_EQ(Probe::LastCompleted(bulk()), completed);
            EXPECT_EQ(scanRecords(), records);
            EXPECT_EQ(shaper.poolClusters(), 0u);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, CmParserSkip,
                         ::testing::Values(SkipCase{"NothingSinceTheLastScan", false, false, false},
                                           SkipCase{"Forced", true, false, true},
                                           SkipCase{"AnAllocationSince", false, true, true}));

struct StartCase {
    const char* name;
    // The loop count the scan starts at, counted back from the bitmap's end.
    UINT32 pastTheEnd;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class CmParserStart : public ::testing::TestWithParam<StartCase> {};

// The loop count runs up while the zones run down: count c visits zone bits - c. In a bitmap of
// 100 zones, counts 1 to 100 visit zones 99 to 0, so the starts tried here, 101 and 1100, both lie
// beyond zone 0.
TEST_P(CmParserStart, AScanStartingPastTheZonesVisitsNoneAndStopsAtZoneZero)
{
    const StartCase c = GetParam();
    onLoadedPack([&] {
        driveBulk();
        ClusterPoolShaper shaper(ClusterManager::CM_BULK_POOL);
        emptyForATopUp(shaper);
        const UINT64 visited = zonesVisited();
        ASSERT_NO_FATAL_FAILURE(scanToTheEnd(bulk(), false, Probe::BitmapBitCount(bulk()) + c.pastTheEnd));
        EXPECT_EQ(zonesVisited(), visited);
        EXPECT_EQ(shaper.poolClusters(), 0u) << "no zone parsed";
        // Both starts have to leave the same position, however far past the end they lie.
        EXPECT_EQ(Probe::Position(bulk()), 0xFFFFFFFEu);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, CmParserStart, ::testing::Values(StartCase{"OnePast", 1}, StartCase{"FarPast", 1000}));

TEST(CmParserScan, AWholeTopUpScanVisitsEveryZoneOnceFromTheTopAndRefillsTheBuckets)
{
    onLoadedPack([] {
        driveBulk();
        ClusterPoolShaper shaper(ClusterManager::CM_BULK_POOL);
        addOccupiedZones(shaper, 1);
        emptyForATopUp(shaper);
        const UINT64 visited = zonesVisited();
        ASSERT_NO_FATAL_FAILURE(scanToTheEnd(bulk(), false, 1));
        // The figure counts the whole bitmap and not just the pool's zones: zones of other owners
        // or of none are visited too, though nothing is parsed from them.
        EXPECT_EQ(zonesVisited() - visited, Probe::BitmapBitCount(bulk()));
        // The zone from the load and the added one, each short of the one cluster that was
        // allocated in it.
        EXPECT_EQ(shaper.poolClusters(), 2ull * (clustersPerZone() - 1));
    });
}

TEST(CmParserScan, AScanStoppedForAPendingZoneAddResumesWhereItStoppedAndVisitsEachZoneOnce)
{
    onLoadedPack([] {
        driveBulk();
        ClusterPoolShaper shaper(ClusterManager::CM_BULK_POOL);
        addOccupiedZones(shaper, 2);
        const std::vector<UINT32> zones = bulk().OwnedZones();
        // Takes the list to be in ascending order, so the last zone is the highest and the first
        // that a scan from the top would meet.
        ASSERT_EQ(zones.size(), 3u);
        // Started below the highest zone, as a continuation would be.
        const UINT32 top = zones.back();
        const UINT32 bits = Probe::BitmapBitCount(bulk());
        // With 100 bits and the highest zone 10 the start is 91, which visits zone 100 - 91 = 9,
        // the one just below it. Counts 91 to 100 then cover the ten zones 9 to 0.
        const UINT32 start = bits - (top - 1);
        emptyForATopUp(shaper);
        // Raised before the scan is requested, so that the scan finds the addition outstanding as
        // soon as it looks.
        Probe::SetAddZoneCount(bulk(), 1); // an add-zone request outstanding
        EXPECT_TRUE(manager().IsPoolBusy(ClusterManager::CM_BULK_POOL)) << "a zone addition pending";
        const UINT64 visited = zonesVisited();
        const UINT32 records = scanRecords();
        const UINT64 completed = Probe::LastCompleted(bulk());
        ASSERT_TRUE(Probe::Send(bulk(), {Request::kScan, false, false, 0, start}));
        // The record is what to wait for here. The end mark does not move for a stopped scan, so
        // scanToTheEnd would wait in vain.
        ASSERT_TRUE(eventually([&] { return scanRecords() > records; })) << "the scan stopped and recorded it";
        EXPECT_EQ(Probe::LastCompleted(bulk()), completed) << "a stopped scan skips its end";
        EXPECT_EQ(shaper.poolClusters(), 0u);
        // The request the count stands for; served, it lets the scan resume.
        ASSERT_TRUE(Probe::Send(bulk(), {Request::kAddZone, 0, 0, 0, 1}));
        // The end mark still has the value read before the first request, so a change means that
        // the resumed scan reached its end.
        ASSERT_TRUE(eventually([&] { return Probe::LastCompleted(bulk()) != completed && !Probe::Scanning(bulk()); }));
        EXPECT_EQ(Probe::AddZoneCount(bulk()), 0u);
        EXPECT_FALSE(manager().IsPoolBusy(ClusterManager::CM_BULK_POOL));
        // The difference spans the stopped part and the resumed part together. A resume that
        // started over or skipped a zone would make it too large or too small.
        EXPECT_EQ(zonesVisited() - visited, bits - start + 1) << "every zone from the start down, once";
        EXPECT_EQ(heldIn(shaper, top), 0u) << "above the start";
        EXPECT_EQ(heldIn(shaper, zones[0]), clustersPerZone() - 1);
        EXPECT_EQ(heldIn(shaper, zones[1]), clustersPerZone() - 1);
    });
}

TEST(CmParserScan, UnderAFasterClockTheScanYieldsItsChunksAndStillParsesEveryZone)
{
    onLoadedPack([] {
        driveBulk();
        ClusterPoolShaper shaper(ClusterManager::CM_BULK_POOL);
        addOccupiedZones(shaper, 7);
        // Read from the manager and not taken as 8, so the sum at the end holds for whatever
        // number of zones the pool has.
        const UINT32 zones = manager().GetZonesInUse(ClusterManager::CM_BULK_POOL);
        emptyForATopUp(shaper);
        BgSched::BackgroundProcess* process = Probe::Process(bulk());
        const UINT32 chunks = process->chunkTimes.mSamples;
        clusterpack::emptyBitmapCache(); // each zone's bitmap read from the disks
        // Board time 5000 times faster: a 5 s chunk lasts 1 ms.
        vx::clockScaleSet(5000);
        // Not wrapped in ASSERT_NO_FATAL_FAILURE as elsewhere: leaving the test here would skip
        // the next line and keep the clock running fast.
        scanToTheEnd(bulk(), false, 1);
        vx::clockScaleSet(1);
        // The scan's last chunk is counted once the scheduler takes the
        // processor back, after the scan reports its end.
        EXPECT_TRUE(eventually([&] { return process->chunkTimes.mSamples > chunks + 1; }))
            << "a chunk ended inside the scan";
        EXPECT_EQ(shaper.poolClusters(), UINT64{zones} * (clustersPerZone() - 1));
    });
}

// The last field is how many of the pool's three empty zones it still owns after the scan.
struct EmptyCase {
    const char* name;
    Defragmenter::DefragmenterPolicy policy;
    size_t kept;
};

void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.name; }

class CmParserEmptyZones : public ::testing::TestWithParam<EmptyCase> {};

// The zones are added without an allocated cluster, so all three are entirely free when the scan
// meets them. Without a policy the first one met stays with the pool; under forced compaction that
// one goes too.
TEST_P(CmParserEmptyZones, ATopUpScanOverThreeEmptyZonesGivesBackAllButTheFirst)
{
    const EmptyCase c = GetParam();
    onLoadedPack([&] {
        driveBulk();
        ClusterPoolShaper shaper(ClusterManager::CM_BULK_POOL);
        shaper.addZone();
        shaper.addZone();
        const std::vector<UINT32> zones = bulk().OwnedZones();
        ASSERT_EQ(zones.size(), 3u);
        const UINT64 unallocated = shaper.unallocated();
        // The policy has to be in place before the scan is requested. The scan call below isn't
        // wrapped in an assertion, so the policy is set back even when the wait for the scan
        // fails.
        Defragmenter::GetInstance()->mCurrentPolicy = c.policy;
        emptyForATopUp(shaper);
        scanToTheEnd(bulk(), false, 1);
        Defragmenter::GetInstance()->mCurrentPolicy = Defragmenter::PolicyNone;
        const std::vector<UINT32> kept = ownedOf(zones, bulk());
        // Has to stop the test on a mismatch, because the next check reads the first element.
        ASSERT_EQ(kept.size(), c.kept);
        if (c.kept == 1) {
            EXPECT_EQ(kept[0], zones.back()) << "the first empty zone met, from the top, stays";
        }
        // Each zone given back takes its clusters out of the unallocated figure: two zones' worth
        // when one is kept, three when none is. The free pool then holds exactly the zones kept.
        EXPECT_EQ(shaper.unallocated(), unallocated - (3 - c.kept) * clustersPerZone());
        EXPECT_EQ(shaper.poolClusters(), c.kept * clustersPerZone());
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, CmParserEmptyZones,
                         ::testing::Values(EmptyCase{"NoPolicy", Defragmenter::PolicyNone, 1},
                                           EmptyCase{"ForcedCompaction", Defragmenter::PolicyForcedCompaction, 0}));

// What the killed process left: BULK's zones, the clusters it allocated
// and the full zone whose space bit it set.
struct FullPack {
    std::vector<UINT32> bulkZones;
    std::vector<UINT32> transZones;
    UINT64 allocated = 0;
    UINT32 markedZone = 0;
};

void save(const FullPack& pack, const std::string& path)
{
    std::ofstream out(path);
    out << pack.allocated << ' ' << pack.markedZone;
    // Each list is preceded by its length, BULK's before TRANS's. loadFullPack reads in the same
    // order, so a new field has to go into both at the same place.
    for (const std::vector<UINT32>* zones : {&pack.bulkZones, &pack.transZones}) {
        out << ' ' << zones->size();
        for (const UINT32 zone : *zones) {
            out << ' ' << zone;
        }
    }
    EXPECT_TRUE(out.good()) << path;
}

FullPack loadFullPack(const std::string& path)
{
    std::ifstream in(path);
    FullPack pack;
    in >> pack.allocated >> pack.markedZone;
    for (std::vector<UINT32>* zones : {&pack.bulkZones, &pack.transZones}) {
        size_t count = 0;
        in >> count;
        zones->resize(count);
        for (UINT32& zone : *zones) {
            in >> zone;
        }
    }
    // Checks for failure and not for good(): reading the last number runs into the end of the
    // file, which clears good() although the number was read.
    EXPECT_FALSE(in.fail()) << path;
    return pack;
}

// BULK allocates until the pack has no free cluster left for it, in ever
// smaller requests; the clusters it took in each zone.
std::map<UINT32, UINT64> allocateUntilFull()
{
    std::map<UINT32, UINT64> taken;
    // Each size is repeated until it fails and then halved: 49152, 24576 and so on down to 3 and
    // 1, where the division gives 0 and ends the loop. The final requests are for single clusters,
    // so no free one is left over.
    for (UINT32 request = 49152; request > 0; request /= 2) {
        for (;;) {
            const clusterpack::Allocation got = clusterpack::allocate(request);
            if (got.status.failed()) {
                break;
            }
            for (const ClusterRun& run : got.runs) {
                // One allocation may be spread over several zones, so it is the runs that are
                // counted. A zone met for the first time starts at 0.
                taken[run.startCluster.zone] += run.numberOfClusters;
            }
        }
    }
    return taken;
}

// The first stage lays the pack, the second fills it and is killed, and the third starts on what
// is on the disks. Its expected figures come from the file that the second stage wrote.
TEST(CmParserRestart, AFullPackRestartedCountsItsBitmapsRepairsASpaceBitAndFreesNoZone)
{
    regionstack::Stages stages;
    const std::string left = stages.folder() + "/full";
    stages.run(1, [&] { systempack::layNewPack(stages, clusterpack::smallDisks()); });
    stages.runKilled(2, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(pack.startUp(true, [] { SystemManager::GetInstance()->setClearDiskRequested(true); }));
        FullPack full;
        const std::map<UINT32, UINT64> taken = allocateUntilFull();
        full.bulkZones = bulk().OwnedZones();
        full.transZones = trans().OwnedZones();
        ASSERT_GT(full.bulkZones.size(), 2u);
        for (const auto& [zone, clusters] : taken) {
            full.allocated += clusters;
            // A zone qualifies only if all its clusters were taken here. The map is in ascending
            // order, so the highest such zone is the one kept.
            if (clusters == clustersPerZone()) {
                full.markedZone = zone;
            }
        }
        // Zone 0 stands for none found, so the test needs some other zone to have been filled.
        ASSERT_NE(full.markedZone, 0u) << "a zone filled";
        // Marked as if the full zone had free clusters.
        if (!bulk().GetSpaceBitmapState(full.markedZone)) {
            Probe::SetSpaceBit(bulk(), full.markedZone, true);
        }
        pack.keep(stages);
        save(full, left);
    });
    stages.run(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(pack.startUp());
        const FullPack full = loadFullPack(left);
        EXPECT_EQ(bulk().OwnedZones(), full.bulkZones) << "no zone freed, none to add";
        EXPECT_EQ(manager().GetAllocatedClusterCount(ClusterManager::CM_BULK_POOL), full.allocated);
        EXPECT_EQ(manager().GetUnallocatedClusterCount(ClusterManager::CM_BULK_POOL),
                  UINT64{full.bulkZones.size()} * clustersPerZone() - full.allocated);
        // The bit claimed free clusters, but the zone's bitmap has none. The scan during the load
        // has to go by the bitmap and clear the bit.
        EXPECT_FALSE(bulk().GetSpaceBitmapState(full.markedZone)) << "the full zone's space bit repaired";
        EXPECT_EQ(trans().OwnedZones(), full.transZones);
        // The second stage allocated from BULK only, so the TRANS zones have to come back entirely
        // free.
        EXPECT_EQ(manager().GetAllocatedClusterCount(ClusterManager::CM_TRANS_POOL), 0u);
        EXPECT_EQ(manager().GetUnallocatedClusterCount(ClusterManager::CM_TRANS_POOL),
                  UINT64{full.transZones.size()} * clustersPerZone());
        EXPECT_EQ(trans().ZoneBuckets().GetNumZones(), 8u);
        EXPECT_EQ(trans().PoolClusters(), UINT64{full.transZones.size()} * clustersPerZone());
    });
}

// An entry of a zone no pool owns, holding `clusters` in one node.
CmZoneBucketEntry* entryOf(UINT32 zone, UINT32 clusters)
{
    // Meant for Probe::File. The pool holds the entry from then on, and the tests neither use nor
    // delete it afterwards.
    auto* entry = new CmZoneBucketEntry(zone);
    entry->Add(new ClusterRunNode(clusterpack::run(zone, 0, clusters)));
    return entry;
}

struct QuotaCase {
    const char* name;
    std::vector<UINT32> waiting; // clusters of the waiting entries, head first
    UINT32 added;
    std::vector<UINT32> after;
};

void PrintTo(const QuotaCase& c, std::ostream* os) { *os << c.name; }

// All cases use a quota of 4, so with three entries waiting the new one is simply added, and with
// four it has to displace one or be dropped.
class CmParserQuota : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(CmParserQuota, ANewEntryPastTheQuotaReplacesTheFirstPoorerOneFromTheHead)
{
    const QuotaCase c = GetParam();
    onLoadedPack([&] {
        // The load left the TRANS parser halted and nothing resumes it here, so no scan files or
        // takes entries while the test does.
        ASSERT_TRUE(Probe::Preparsed(trans()).empty());
        UINT32 zone = 5000; // beyond the pack: no scan meets them
        for (const UINT32 clusters : c.waiting) {
            Probe::File(trans(), entryOf(zone++, clusters), 4);
        }
        // The search goes from the head and stops at the first entry with fewer clusters, not at
        // the poorest. For 150 against 300, 100, 200, 50 it passes over 300 and removes 100; the
        // 50 stays, and the new entry goes to the tail.
        Probe::File(trans(), entryOf(zone, c.added), 4);
        std::vector<UINT32> after;
        for (const auto& [entryZone, clusters] : Probe::Preparsed(trans())) {
            after.push_back(clusters);
        }
        EXPECT_EQ(after, c.after);
        Probe::ExpectStoreFigures(trans());
        // Empties the list from the head, so that no entry for a zone beyond the pack stays
        // behind. The figures are checked again because each eviction also has to take its
        // clusters out of the free pool.
        while (trans().PreparsedCount() > 0) {
            Probe::Evict(trans(), std::nullopt);
        }
        Probe::ExpectStoreFigures(trans());
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CmParserQuota,
    ::testing::Values(QuotaCase{"BelowTheQuota", {100, 200, 300}, 50, {100, 200, 300, 50}},
                      QuotaCase{"FirstPoorerGoes", {300, 100, 200, 50}, 150, {300, 200, 50, 150}},
                      QuotaCase{"PoorerThanAllIsDropped", {100, 200, 300, 400}, 50, {100, 200, 300, 400}},
                      QuotaCase{"EqualIsNotPoorer", {100, 100, 100, 100}, 100, {100, 100, 100, 100}}));

TEST(CmParserEntries, TheParserAnswersForItsWaitingZonesAndAnEvictionBelowFourAsksForAScan)
{
    onLoadedPack([] {
        // The load's own requests served, then the parser held again: a
        // request asked for now stays pending.
        resumeParser(trans());
        // Both flags have to be down before the halt. A request left over from the load would look
        // like the one that the eviction below is to cause.
        ASSERT_TRUE(eventually([] { return !Probe::ScanPending(trans()) && !Probe::Scanning(trans()); }));
        BgSched::GetInstance()->halt(Probe::Process(trans()));
        EXPECT_FALSE(manager().IsPoolBusy(ClusterManager::CM_TRANS_POOL));
        for (UINT32 zone = 5000; zone < 5005; ++zone) {
            // The quota of 12 is well above the five entries, so all of them are kept and none
            // displaces another.
            Probe::File(trans(), entryOf(zone, 10), 12);
        }
        EXPECT_TRUE(trans().isParserUsingZone(5002));
        EXPECT_TRUE(trans().IsZoneInUse(5002));
        EXPECT_FALSE(trans().isParserUsingZone(5005));
        const std::vector<UINT32> stored = trans().OwnedZones();
        ASSERT_FALSE(stored.empty());
        EXPECT_TRUE(trans().IsZoneInUse(stored[0])) << "held by the store";

        // Takes an entry from the middle and leaves four, which is still enough for no scan to be
        // asked for.
        Probe::Evict(trans(), 5002);
        EXPECT_FALSE(trans().isParserUsingZone(5002));
        EXPECT_FALSE(Probe::ScanPending(trans())) << "four still wait";
        // Without a zone the head entry, 5000, goes. Three are left, below four, so this eviction
        // asks for a scan.
        Probe::Evict(trans(), std::nullopt);
        EXPECT_FALSE(trans().isParserUsingZone(5000)) << "the head goes";
        EXPECT_EQ(Probe::Preparsed(trans()),
                  (std::vector<std::pair<UINT32, UINT32>>{{5001, 10}, {5003, 10}, {5004, 10}}));
        // The request is still pending because the parser is halted. A running one might have
        // served it before this check.
        EXPECT_TRUE(Probe::ScanPending(trans()));
        EXPECT_TRUE(manager().IsPoolBusy(ClusterManager::CM_TRANS_POOL)) << "a scan asked for";
        Probe::ExpectStoreFigures(trans());
        Probe::Evict(trans(), 4999); // none waits: nothing goes
        EXPECT_EQ(trans().PreparsedCount(), 3u);
    });
}

} // namespace
