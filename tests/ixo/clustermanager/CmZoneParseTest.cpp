// One zone's parse on a loaded pack: the runs and nodes that bit patterns
// written to a zone's bitmap give in both pools, the refusals, the initial
// scan's counts and space-bit repair, and the empty BULK zones a top-up
// scan gives back to the zone manager, also when it refuses one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/debug/ErrorInjection.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/layout/Defragmenter.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"

// A pool's parse state and counts, read and shaped under its locks.
class ZoneParseProbe {
public:
    // Binds to the live pool of the ClusterManager instance, so a probe can be made only while
    // that instance exists.
    explicit ZoneParseProbe(ClusterManager::CM_POOL pool) : mPool(ClusterManager::GetInstance()->GetPool(pool)) {}

    ClusterManager::ClusterPool& pool() { return mPool; }

    void setEmptyZones(UINT32 zones)
    {
        // The state lock is held for the single write and released on return, so a parse started
        // afterwards can take it.
        LockObject::ExclusiveLockInstance hold(&mPool.m_state_lock);
        mPool.m_empty_zones = zones;
    }
    void setTrimmingZone(UINT32 zone)
    {
        LockObject::ExclusiveLockInstance hold(&mPool.m_state_lock);
        mPool.m_trimming_zone = zone;
    }
    void setSpaceBit(UINT32 zone, bool hasSpace)
    {
        IOTracker iot(IOTracker::WRITE);
        {
            // The lock and the bitmap change share one tracker. The inner block ends the lock
            // holder's scope before the commit.
            ExtendingLockObject::ExtendingExclusiveLockInstance hold(&mPool.m_zonespace_bitmap_lock, iot);
            EXPECT_EQ(mPool.m_zonespace_bitmap.SetSpaceBitmapState(zone, hasSpace, iot).value, StatusCode::Success);
        }
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    }
    // Both parse locks can be had, and the parser names no zone.
    bool parseIdle()
    {
        // Takes the parsing lock first and the state lock second. If the second cannot be had, the
        // first must still be released below, or the probe itself would block the next parse.
        if (mPool.m_parsing_lock.LockExclusive(true).failed()) {
            return false;
        }
        const bool stateFree = mPool.m_state_lock.LockExclusive(true).ok();
        // The short circuit reads m_parsing_zone only while the state lock is held.
        const bool idle = stateFree && mPool.m_parsing_zone == 0;
        if (stateFree) {
            mPool.m_state_lock.LockRelease();
        }
        mPool.m_parsing_lock.LockRelease();
        return idle;
    }
    // The zone's held BULK runs, touching ones joined, in cluster order.
    std::vector<ClusterRun> heldRuns(UINT32 zone)
    {
        std::vector<ClusterRun> runs;
        {
            // A zone's runs may lie in several buckets, so each bucket is searched. The runs are
            // copied under the lock and joined after it is released.
            LockObject::ExclusiveLockInstance hold(&mPool.m_state_lock);
            for (const FreeRunBucket& bucket : mPool.m_free_runs) {
                std::copy_if(bucket.begin(), bucket.end(), std::back_inserter(runs),
                             [&](const ClusterRun& run) { return run.startCluster.zone == zone; });
            }
        }
        return joined(std::move(runs));
    }
    static std::vector<ClusterRun> joined(std::vector<ClusterRun> runs)
    {
        // Compares cluster numbers alone, so the runs passed in must all belong to one zone.
        std::sort(runs.begin(), runs.end(), [](const ClusterRun& a, const ClusterRun& b) {
            return a.startCluster.cluster < b.startCluster.cluster;
        });
        std::vector<ClusterRun> out;
        for (const ClusterRun& run : runs) {
            // Runs {8, 4} and {0, 8}, given as start and length, sort to 0 and 8; as 0 + 8 equals
            // the next start, they become one run of 12. A gap of even one cluster starts a new
            // run.
            if (!out.empty() &&
                out.back().startCluster.cluster + out.back().numberOfClusters == run.startCluster.cluster) {
                out.back().numberOfClusters += run.numberOfClusters;
            } else {
                out.push_back(run);
            }
        }
        return out;
    }

    // These counters are read without the lock, so the tests take them before or after a parse,
    // not during one.
    UINT32 emptyZones() const { return mPool.m_empty_zones; }
    UINT32 zonesInUse() const { return mPool.m_zones_in_use; }
    UINT64 allocated() const { return mPool.m_allocated_clusters; }
    UINT64 unallocated() const { return mPool.m_unallocated_clusters; }
    UINT64 poolClusters() const { return mPool.m_pool_clusters; }

private:
    ClusterManager::ClusterPool& mPool;
};

namespace {

using Runs = std::vector<ClusterRun>;
using clusterpack::run;

constexpr ClusterManager::CM_POOL kBulk = ClusterManager::CM_BULK_POOL;
constexpr ClusterManager::CM_POOL kTrans = ClusterManager::CM_TRANS_POOL;

ClusterManager& manager() { return *ClusterManager::GetInstance(); }
UINT32 clustersPerZone() { return static_cast<UINT32>(manager().GetClustersPerZone()); }

UINT32 addZone(ClusterManager::CM_POOL pool)
{
    // EXPECT is used because ASSERT cannot return from a function with a result. On failure the
    // caller may get zone 0.
    UINT32 zone = 0;
    EXPECT_EQ(manager().GetPool(pool).AddNewZone(&zone, -1).value, StatusCode::Success);
    EXPECT_NE(zone, 0U);
    return zone;
}

// Runs body(zone) on a loaded pack with a new zone of the pool, the pack's
// other free zones taken so that no zone arrives meanwhile.
void onZoneOfPool(ClusterManager::CM_POOL pool, const std::function<void(UINT32)>& body)
{
    clusterpack::onLoadedPack([&] {
        // The zone is added before takeFreeZones, which would leave none for the pool to take.
        const UINT32 zone = addZone(pool);
        clusterpack::takeFreeZones();
        body(zone);
    });
}

// Byte b of the zone's bitmap set to byteOf(b), committed.
void writeBitmap(UINT32 zone, const std::function<UINT8(UINT32)>& byteOf)
{
    IOTracker iot(IOTracker::WRITE);
    {
        BitmapSegmentLoader loader(manager().ClusterBitmaps(), iot);
        ASSERT_EQ(loader.Load(zone, 0, clustersPerZone() - 1).value, StatusCode::Success);
        // One byte covers eight clusters, so byte 1000 is addressed through cluster 8000. A set
        // bit means allocated and a clear bit free.
        for (UINT32 byte = 0; byte < clustersPerZone() / 8; ++byte) {
            *loader.GetAddress(zone, byte * 8) = byteOf(byte);
        }
        // The changed bytes go back through the loader first, and the commit follows once the
        // loader is out of scope. A parse started later then sees the whole pattern.
        ASSERT_EQ(loader.WriteBack().value, StatusCode::Success);
    }
    ASSERT_EQ(iot.commit().value, StatusCode::Success);
}

bool zoneInUse(UINT32 zone)
{
    // The entry is read only if the lookup succeeded, since a failed one may leave nothing in it
    // to read.
    ZoneTable::ZoneTableEntry entry;
    // A zone given back is no longer found, or found not in use.
    return ZoneManager::GetInstance()->GetZoneTable().LookupZone(zone, entry).ok() && entry.InUse();
}

bool owns(ClusterManager::CM_POOL pool, UINT32 zone)
{
    bool owned = false;
    EXPECT_EQ(manager().GetPool(pool).OwnsZone(zone, owned).value, StatusCode::Success);
    return owned;
}

// The patterns both pools are parsed with; cpz: clusters per zone.
struct Pattern {
    const char* name;
    std::function<UINT8(UINT32 byte, UINT32 cpz)> byteOf;
    std::function<Runs(UINT32 zone, UINT32 cpz)> runs; // the zone's free runs
};

const std::vector<Pattern>& patterns()
{
    // The lowest bit of a byte is its first cluster. 0xFE in byte 0 therefore frees cluster 0, and
    // 0xEF in byte 1000 clears bit 4 and frees cluster 8004.
    static const std::vector<Pattern> table = {
        {"all set", [](UINT32, UINT32) -> UINT8 { return 0xFF; }, [](UINT32, UINT32) { return Runs{}; }},
        {"all clear", [](UINT32, UINT32) -> UINT8 { return 0x00; },
         [](UINT32 zone, UINT32 cpz) { return Runs{run(zone, 0, cpz)}; }},
        {"a first byte 0xFE", [](UINT32 byte, UINT32) -> UINT8 { return byte == 0 ? 0xFE : 0xFF; },
         [](UINT32 zone, UINT32) { return Runs{run(zone, 0, 1)}; }},
        {"a lone clear bit", [](UINT32 byte, UINT32) -> UINT8 { return byte == 1000 ? 0xEF : 0xFF; },
         [](UINT32 zone, UINT32) { return Runs{run(zone, 8004, 1)}; }},
        {"a run ending on the last bit",
         [](UINT32 byte, UINT32 cpz) -> UINT8 {
             // 0x3F clears the top two bits of the last byte but one, clusters cpz - 10 and cpz -
             // 9. With the eight of the last byte that makes a run of 10 which ends with the zone.
             return byte == cpz / 8 - 2 ? 0x3F : byte == cpz / 8 - 1 ? 0x00 : 0xFF;
         },
         [](UINT32 zone, UINT32 cpz) { return Runs{run(zone, cpz - 10, 10)}; }},
    };
    return table;
}

UINT32 freeClusters(const Runs& runs)
{
    UINT32 free = 0;
    for (const ClusterRun& r : runs) {
        free += r.numberOfClusters;
    }
    return free;
}

TEST(ZoneParse, BulkPatternsGiveTheirRunsAndSpaceBit)
{
    onZoneOfPool(kBulk, [](UINT32 zone) {
        ZoneParseProbe bulk(kBulk);
        const UINT32 cpz = clustersPerZone();
        for (const Pattern& pattern : patterns()) {
            SCOPED_TRACE(pattern.name);
            writeBitmap(zone, [&](UINT32 byte) { return pattern.byteOf(byte, cpz); });
            // Reset for each pattern, so that the all-clear zone counts as the first empty one and
            // is kept. With another empty zone already counted, the scan would give it back.
            bulk.setEmptyZones(0);
            bulk.setSpaceBit(zone, true);
            const UINT64 unallocated = bulk.unallocated();
            // Starts at 7 to show that the parse adds to the caller's count and does not overwrite
            // it.
            UINT64 found = 7;
            ASSERT_EQ(bulk.pool().ParseBulkClusterBitmap(zone, false, found).value, StatusCode::Success);
            const Runs expected = pattern.runs(zone, cpz);
            // The same zone is parsed once per pattern, so this also shows that a parse replaces
            // the runs held from before.
            EXPECT_EQ(bulk.heldRuns(zone), expected);
            EXPECT_EQ(found, 7 + freeClusters(expected));
            // A top-up scan marks a full zone, and only checks one with space.
            EXPECT_EQ(bulk.pool().GetSpaceBitmapState(zone), !expected.empty());
            EXPECT_TRUE(owns(kBulk, zone));
            // A top-up scan finds clusters the pool has already counted, so the unallocated total
            // must not move.
            EXPECT_EQ(bulk.unallocated(), unallocated);
            EXPECT_TRUE(bulk.parseIdle());
        }
        EXPECT_GE(bulk.pool().ZoneParsePerf().mSamples, patterns().size());
    });
}

// Whether an entry keeps the nodes filed with Add: the TRANS parses'
// entries can be read only once the per-zone store holds runs.
TEST(ZoneParse, TransPatternsGiveTheirNodes)
{
    onZoneOfPool(kTrans, [](UINT32 zone) {
        ZoneParseProbe trans(kTrans);
        const UINT32 cpz = clustersPerZone();
        // The node limit checked below is a sixteenth of the zone, which comes out even only if
        // the zone divides by 16.
        ASSERT_EQ(cpz % 16, 0U);
        for (const Pattern& pattern : patterns()) {
            SCOPED_TRACE(pattern.name);
            writeBitmap(zone, [&](UINT32 byte) { return pattern.byteOf(byte, cpz); });
            const UINT64 poolClusters = trans.poolClusters();
            CmZoneBucketEntry* entry = nullptr;
            UINT64 found = 0;
            ASSERT_EQ(trans.pool().ParseTransClusterBitmap(zone, false, entry, found).value, StatusCode::Success);
            const Runs expected = pattern.runs(zone, cpz);
            EXPECT_EQ(found, freeClusters(expected));
            EXPECT_TRUE(trans.parseIdle());
            // A full zone yields no entry at all. Leaving here also keeps expected[0] below from
            // reading an empty vector.
            if (expected.empty()) {
                EXPECT_EQ(entry, nullptr);
                continue;
            }
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->mZone, zone);
            Runs nodes;
            for (const auto& bucket : entry->mBuckets) {
                for (const ClusterRunNode& node : bucket) {
                    // A long free run is cut into nodes of at most a sixteenth of the zone;
                    // joined() puts them together again for the comparison with the pattern.
                    EXPECT_LE(node.numberOfClusters, cpz / 16);
                    nodes.push_back(node);
                }
            }
            // The whole zone: 16 nodes of a sixteenth each.
            EXPECT_EQ(nodes.size(), expected[0].numberOfClusters == cpz ? 16U : 1U);
            EXPECT_EQ(entry->mNumRuns, nodes.size());
            EXPECT_EQ(ZoneParseProbe::joined(nodes), expected);
            EXPECT_EQ(entry->mNumClusters, freeClusters(expected));
            EXPECT_EQ(trans.poolClusters(), poolClusters + freeClusters(expected));
            // The parse hands the entry over through the reference, and here no store takes it, so
            // the test frees it.
            delete entry;
        }
    });
}

TEST(ZoneParse, ATransZoneOfManyFragmentsGives1001Nodes)
{
    onZoneOfPool(kTrans, [](UINT32 zone) {
        ZoneParseProbe trans(kTrans);
        const UINT32 cpz = clustersPerZone();
        // 0x55 sets bits 0, 2, 4 and 6, so each byte has four free clusters that do not touch, cpz
        // / 2 in the whole zone.
        writeBitmap(zone, [](UINT32) -> UINT8 { return 0x55; }); // every odd cluster free
        // A top-up parse stops at the 1,001st node; the initial scan counts on.
        for (const bool initialScan : {false, true}) {
            SCOPED_TRACE(initialScan ? "initial scan" : "top-up scan");
            const UINT64 unallocated = trans.unallocated();
            CmZoneBucketEntry* entry = nullptr;
            UINT64 found = 0;
            ASSERT_EQ(trans.pool().ParseTransClusterBitmap(zone, initialScan, entry, found).value, StatusCode::Success);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->mNumRuns, 1001U);
            EXPECT_EQ(entry->mNumClusters, 1001U);
            EXPECT_EQ(entry->mBuckets[1].size(), 1001U);
            // Both scans file 1001 nodes, but found differs: the top-up scan reports the clusters
            // it filed, the initial scan all the free ones. The pool's unallocated total grows in
            // the initial scan only.
            EXPECT_EQ(found, initialScan ? cpz / 2 : 1001U);
            EXPECT_EQ(trans.unallocated(), unallocated + (initialScan ? cpz / 2 : 0));
            delete entry;
        }
    });
}

TEST(ZoneParse, RefusedZonesLeaveBothLocksFree)
{
    clusterpack::onLoadedPack([] {
        const UINT32 bulkZone = addZone(kBulk);
        const UINT32 transZone = addZone(kTrans);
        struct Refusal {
            const char* name;
            ClusterManager::CM_POOL pool;
            UINT32 zone;
            // 0 means that no zone is being trimmed.
            UINT32 trimming;
            StatusCode::Code status;
        };
        const Refusal refusals[] = {
            {"BULK, another pool's zone", kBulk, transZone, 0, StatusCode::InternalError},
            {"TRANS, another pool's zone", kTrans, bulkZone, 0, StatusCode::InternalError},
            {"BULK, the zone being trimmed", kBulk, bulkZone, bulkZone, StatusCode::CM_ZeroClusters},
            {"TRANS, the zone being trimmed", kTrans, transZone, transZone, StatusCode::CM_ZeroClusters},
        };
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(r.name);
            ZoneParseProbe probe(r.pool);
            probe.setTrimmingZone(r.trimming);
            UINT64 found = 0;
            CmZoneBucketEntry* entry = nullptr;
            const StatusCode status = r.pool == kBulk
                                          ? probe.pool().ParseBulkClusterBitmap(r.zone, false, found)
                                          : probe.pool().ParseTransClusterBitmap(r.zone, false, entry, found);
            // Cleared before the checks, so that the next case starts with no zone marked.
            probe.setTrimmingZone(0);
            EXPECT_EQ(status.value, r.status);
            EXPECT_EQ(entry, nullptr);
            EXPECT_EQ(found, 0U);
            // A refusal has to release the locks and clear the parsing zone just as a finished
            // parse does, or later parses of the pool would be held up.
            EXPECT_TRUE(probe.parseIdle());
        }
        // The BULK zone being trimmed kept its runs.
        EXPECT_EQ(ZoneParseProbe(kBulk).heldRuns(bulkZone), (Runs{run(bulkZone, 0, clustersPerZone())}));
    });
}

TEST(ZoneParse, TheInitialScanCountsTheZoneAndRepairsItsSpaceBit)
{
    onZoneOfPool(kBulk, [](UINT32 zone) {
        ZoneParseProbe bulk(kBulk);
        const UINT32 cpz = clustersPerZone();
        struct Case {
            const char* name;
            UINT8 low;  // each byte of the bitmap's first half
            UINT8 high; // ... and of its second
            bool spaceBitBefore;
            UINT32 free;
        };
        const Case cases[] = {
            {"a full zone marked with space", 0xFF, 0xFF, true, 0},
            {"a zone with space marked full", 0xFF, 0x00, false, cpz / 2},
            {"a free zone marked with space", 0x00, 0x00, true, cpz},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The bitmap has cpz / 8 bytes, so byte cpz / 16 begins the second half. The middle
            // case is thus half full, with cpz / 2 clusters free.
            writeBitmap(zone, [&](UINT32 byte) { return byte < cpz / 16 ? c.low : c.high; });
            bulk.setSpaceBit(zone, c.spaceBitBefore);
            bulk.setEmptyZones(5); // never a reason to free in an initial scan
            // Taken anew in each case: an initial scan adds its counts to the pool's totals even
            // if the same zone was scanned before.
            const UINT64 allocated = bulk.allocated();
            const UINT64 unallocated = bulk.unallocated();
            UINT64 found = 0;
            ASSERT_EQ(bulk.pool().ParseBulkClusterBitmap(zone, true, found).value, StatusCode::Success);
            EXPECT_EQ(found, c.free);
            EXPECT_EQ(bulk.allocated(), allocated + (cpz - c.free));
            EXPECT_EQ(bulk.unallocated(), unallocated + c.free);
            // The initial scan corrects the space bit in both directions: it is cleared for the
            // full zone and set for the half-full one that was marked full.
            EXPECT_EQ(bulk.pool().GetSpaceBitmapState(zone), c.free > 0);
            EXPECT_TRUE(owns(kBulk, zone));
            EXPECT_EQ(freeClusters(bulk.heldRuns(zone)), c.free);
        }
    });
}

struct GiveBack {
    const char* name;
    bool initialScan;
    Defragmenter::DefragmenterPolicy policy;
    // The zones are parsed in order, so a count is enough to say which of them stay.
    unsigned kept; // of the three empty zones, the first ones
};

// A case a test: each plays its pack in a child of its own.
class ZoneParseGiveBack : public ::testing::TestWithParam<GiveBack> {};

TEST_P(ZoneParseGiveBack, ATopUpScanGivesBackEveryEmptyZoneButTheFirst)
{
    const GiveBack& c = GetParam();
    clusterpack::onLoadedPack([&] {
        ZoneParseProbe bulk(kBulk);
        const UINT32 zones[] = {addZone(kBulk), addZone(kBulk), addZone(kBulk)};
        clusterpack::takeFreeZones();
        Defragmenter::GetInstance()->mCurrentPolicy = c.policy;
        bulk.setEmptyZones(0);
        // Read after the three zones were added, so the counts include them and each zone given
        // back lowers them.
        const UINT32 inUse = bulk.zonesInUse();
        const UINT64 unallocated = bulk.unallocated();
        for (unsigned i = 0; i < 3; ++i) {
            UINT64 found = 0;
            ASSERT_EQ(bulk.pool().ParseBulkClusterBitmap(zones[i], c.initialScan, found).value, StatusCode::Success);
            // A zone that is given back still reports its clusters as found, so found alone does
            // not tell whether the pool kept the zone.
            EXPECT_EQ(found, clustersPerZone());
            const bool kept = i < c.kept;
            EXPECT_EQ(owns(kBulk, zones[i]), kept) << i;
            EXPECT_EQ(zoneInUse(zones[i]), kept) << i;
            EXPECT_EQ(bulk.heldRuns(zones[i]).size(), kept ? 1U : 0U) << i;
        }
        const unsigned freed = 3 - c.kept;
        EXPECT_EQ(bulk.zonesInUse(), inUse - freed);
        // Only the empty zones that stay are counted: one after a plain top-up, none in forced
        // compaction, three after the initial scan.
        EXPECT_EQ(bulk.emptyZones(), c.kept);
        // A plain top-up frees two zones and so lowers the total by two zones' clusters. The
        // initial scan frees none and adds three zones' worth, as it counts what it finds.
        EXPECT_EQ(bulk.unallocated(), unallocated - UINT64{freed} * clustersPerZone() +
                                          (c.initialScan ? UINT64{3} * clustersPerZone() : 0));
        // The policy belongs to the shared Defragmenter, so it is put back once the case is done.
        Defragmenter::GetInstance()->mCurrentPolicy = Defragmenter::PolicyNone;
    });
}

// The name of each case becomes part of its test name, so the names must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(Scans, ZoneParseGiveBack,
                         ::testing::Values(GiveBack{"TopUp", false, Defragmenter::PolicyNone, 1},
                                           GiveBack{"TopUpInForcedCompaction", false,
                                                    Defragmenter::PolicyForcedCompaction, 0},
                                           GiveBack{"Initial", true, Defragmenter::PolicyNone, 3}),
                         [](const ::testing::TestParamInfo<GiveBack>& info) { return info.param.name; });

// Every copy of the zone table fails its writes: the zone manager can
// give no zone back.
void failZoneTableWrites(bool on)
{
    ErrorInjection& points = ZoneManager::GetInstance()->GetZoneTable().GetErrorInjection();
    // Both copies have to fail, since a write that reached one of them could be enough for the
    // zone to be given back.
    for (const char* point : {"ZoneTable0.WriteRangeFail", "ZoneTable1.WriteRangeFail"}) {
        std::string words[] = {on ? "enable" : "disable", point};
        // The call takes its arguments as char*, so they point into the strings in words, which
        // must live until it returns.
        char* argv[] = {words[0].data(), words[1].data()};
        std::ostringstream out;
        ASSERT_EQ(points.enableAPIInjectionPoint("zm", 2, argv, out).value, StatusCode::Success) << out.str();
    }
}

TEST(ZoneParse, AZoneTheZoneManagerRefusesIsKeptForALaterScan)
{
    onZoneOfPool(kBulk, [](UINT32 zone) {
        ZoneParseProbe bulk(kBulk);
        bulk.setEmptyZones(1); // a zone found empty already: this one goes
        // Taken before the first parse and used for both: the refused attempt must leave them as
        // they are, the second must lower them.
        const UINT32 inUse = bulk.zonesInUse();
        const UINT64 unallocated = bulk.unallocated();
        failZoneTableWrites(true);
        UINT64 found = 0;
        const StatusCode parsed = bulk.pool().ParseBulkClusterBitmap(zone, false, found);
        // Turned off before the result is asserted, because a failing ASSERT would leave the
        // lambda with the injection still on.
        failZoneTableWrites(false);
        ASSERT_EQ(parsed.value, StatusCode::Success);
        // The pool's still, free and marked with space; its run waits for the next scan.
        EXPECT_TRUE(owns(kBulk, zone));
        EXPECT_TRUE(zoneInUse(zone));
        EXPECT_TRUE(bulk.pool().GetSpaceBitmapState(zone));
        EXPECT_EQ(bulk.zonesInUse(), inUse);
        EXPECT_EQ(bulk.unallocated(), unallocated);
        // The refused zone joins the one counted before, so the pool again knows of two empty
        // zones.
        EXPECT_EQ(bulk.emptyZones(), 2U);
        // Although the zone stays with the pool, its run is not filed, so nothing can be allocated
        // from it until another scan.
        EXPECT_TRUE(bulk.heldRuns(zone).empty());
        EXPECT_TRUE(bulk.parseIdle());

        // The next scan tries again, and the zone manager takes it back.
        bulk.setEmptyZones(1);
        ASSERT_EQ(bulk.pool().ParseBulkClusterBitmap(zone, false, found).value, StatusCode::Success);
        EXPECT_FALSE(owns(kBulk, zone));
        EXPECT_FALSE(zoneInUse(zone));
        EXPECT_EQ(bulk.zonesInUse(), inUse - 1);
        EXPECT_EQ(bulk.unallocated(), unallocated - clustersPerZone());
    });
}

} // namespace
