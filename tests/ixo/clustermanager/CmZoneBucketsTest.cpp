/*
 * Tests a store of free cluster runs from the inside out: pulls on a single zone's entry, then the
 * store's allocation, freeing, replacement, checks and dumps, and last its comparison with the
 * bitmaps of a loaded pack. Entries built by newEntry go to a store through fill or
 * AddZoneBuckets, and the results are read from the output array, the counts and the buckets.
 * CmZoneBucketsProbe shows the prefer lists and statistics besides. Zones and clusters are laid
 * out by fixed rules, so the expected runs follow from the lengths given.
 */
#include "ixo/clustermanager/CmZoneBuckets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/clustermanager/BitmapSegmentLoader.h"
#include "ixo/foundation/StatusCode.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"

// The store's prefer lists and statistics, as the dumps show them.
class CmZoneBucketsProbe {
public:
    // Holds a reference, so one probe follows the store through later changes and must not outlive
    // it.
    explicit CmZoneBucketsProbe(const CmZoneBuckets& store) : mStore(store) {}
    // The zones of prefer list 1 to 4, 0 for an empty slot.
    std::vector<UINT32> preferZones(unsigned list) const
    {
        // Lists count from 1 here and from 0 in the store, so list 0 would index before the array.
        // Empty slots stay in the result, which lets a test compare the unused tail too.
        std::vector<UINT32> zones;
        for (const CmZoneBucketEntry* entry : mStore.mCorePrefer[list - 1]) {
            zones.push_back(entry == nullptr ? 0 : entry->mZone);
        }
        return zones;
    }
    UINT32 replacePrefer() const { return mStore.mStatReplacePrefer.load(); }
    UINT32 replaceOther() const { return mStore.mStatReplaceOther.load(); }
    UINT32 multiZone() const { return mStore.mStatMultiZone.load(); }

private:
    const CmZoneBuckets& mStore;
};

namespace {

using Runs = std::vector<ClusterRun>;

ClusterRun run(UINT32 zone, UINT32 first, UINT32 count) { return {{zone, first}, count}; }

// An entry of `zone` holding runs of the given lengths, in order, each two
// clusters after the previous one.
CmZoneBucketEntry* newEntry(UINT32 zone, const std::vector<UINT32>& lengths)
{
    // Lengths {20, 40, 3} give runs at clusters 0, 22 and 64. The raw pointer must end up with a
    // store or in a unique_ptr of the test.
    auto* entry = new CmZoneBucketEntry(zone);
    UINT32 cluster = 0;
    for (const UINT32 length : lengths) {
        entry->Add(new ClusterRunNode(run(zone, cluster, length)));
        cluster += length + 2;
    }
    return entry;
}

// The runs of one bucket in list order.
Runs bucketRuns(const CmZoneBucketEntry& entry, unsigned bucket)
{
    Runs runs;
    for (const ClusterRunNode& node : entry.mBuckets[bucket]) {
        runs.push_back(node);
    }
    return runs;
}

// A store of zones 11, 12, ... each holding one run of `length` clusters.
void fill(CmZoneBuckets& store, unsigned zones, UINT32 length = 100)
{
    for (unsigned i = 0; i < zones; ++i) {
        // A failed ASSERT leaves only this helper; the calling test goes on with the zones added
        // so far.
        unsigned long total = 0;
        ASSERT_TRUE(store.AddZoneBuckets(newEntry(11 + i, {length}), total).ok());
    }
}

std::vector<UINT32> listZones(CmZoneBuckets& store)
{
    CmZoneBuckets::ZoneEntries entries;
    unsigned long count = 0;
    EXPECT_TRUE(store.GetZoneEntries(entries, count).ok());
    std::vector<UINT32> zones;
    for (unsigned long i = 0; i < count; ++i) {
        zones.push_back(entries[i]->mZone);
    }
    return zones;
}

// ---- prefer lists ----

struct RotationCase {
    // list2 to list4 are the offsets into the list order at which those prefer lists start; list 1
    // starts at 0.
    unsigned zones;
    unsigned list2, list3, list4;
};

TEST(CmZoneBuckets, PreferListsAreRotationsOfTheListOrder)
{
    const RotationCase cases[] = {{1, 0, 0, 0}, {2, 1, 0, 1}, {3, 1, 2, 0}, {4, 1, 2, 3},
                                  {5, 2, 3, 4}, {6, 2, 4, 5}, {7, 2, 4, 6}, {8, 2, 4, 6}};
    for (const RotationCase& c : cases) {
        SCOPED_TRACE("zones " + std::to_string(c.zones));
        CmZoneBuckets store;
        fill(store, c.zones);
        CmZoneBucketsProbe probe(store);
        const unsigned rotations[] = {0, c.list2, c.list3, c.list4};
        for (unsigned list = 1; list <= 4; ++list) {
            std::vector<UINT32> expected(CmZoneBuckets::kMaxZones, 0);
            for (unsigned slot = 0; slot < c.zones; ++slot) {
                // Three zones with offset 2 give 13, 11, 12, as slot 1 is 11 + (1 + 2) % 3. Slots
                // past the last zone keep their 0.
                expected[slot] = 11 + (slot + rotations[list - 1]) % c.zones;
            }
            EXPECT_EQ(probe.preferZones(list), expected) << "list " << list;
        }
    }
}

struct FirstPreferenceCase {
    unsigned zones;
    std::array<UINT32, 4> zoneOfCore; // cores 0 to 3
};

// Each core's first allocation comes from its first preference; cores 4
// and up wrap round.
TEST(CmZoneBuckets, EachCoreAllocatesFromItsFirstPreference)
{
    // The zones match core 1 using list 1, core 2 list 2, core 0 list 3 and core 3 list 4. With
    // eight zones list 3 starts four zones in, so core 0 gets zone 15.
    const FirstPreferenceCase cases[] = {{4, {13, 11, 12, 14}}, {8, {15, 11, 13, 17}}};
    for (const FirstPreferenceCase& c : cases) {
        for (unsigned core = 0; core < 8; ++core) {
            SCOPED_TRACE("zones " + std::to_string(c.zones) + " core " + std::to_string(core));
            // A new store for each core, so that no earlier allocation has moved the front of a
            // run away from cluster 0.
            CmZoneBuckets store;
            fill(store, c.zones);
            ClusterRun out[4];
            unsigned long count = 0;
            unsigned long replace = 0;
            ASSERT_TRUE(store.Alloc(core, 5, out, count, replace).ok());
            ASSERT_EQ(count, 1u);
            EXPECT_EQ(out[0], run(c.zoneOfCore[core % 4], 0, 5));
        }
    }
}

TEST(CmZoneBuckets, PreferListsFollowEveryChangeOfTheList)
{
    CmZoneBuckets store;
    fill(store, 3);
    // With no zone named the first one, 11, goes. Of the remaining 12 and 13, list 2 starts at the
    // second.
    ASSERT_TRUE(store.EvictZoneBuckets(std::nullopt).ok());
    CmZoneBucketsProbe probe(store);
    EXPECT_EQ(probe.preferZones(2), (std::vector<UINT32>{13, 12, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(store.Reset().ok());
    EXPECT_EQ(probe.preferZones(1), std::vector<UINT32>(8, 0));
    std::ostringstream os;
    store.DumpCorePreferLists(os);
    EXPECT_EQ(os.str().substr(0, 50), "CreateCorePreferLists(0)\n   Core1={ NULL NULL NULL");
}

// ---- pulls on one entry ----

TEST(CmZoneBucketEntry, ThreeClustersPulledWholeOrCutFromTheFront)
{
    {
        // The 3-run starts at 22, behind the 20-run and the gap of two. It leaves whole, so the
        // run count drops as well.
        std::unique_ptr<CmZoneBucketEntry> entry(newEntry(7, {20, 3}));
        ClusterRun out[1];
        unsigned long count = 0;
        unsigned long replace = 0;
        ASSERT_TRUE(entry->PullFromLenBucket(3, out, count, replace).ok());
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(out[0], run(7, 22, 3));
        EXPECT_TRUE(entry->mBuckets[3].empty());
        EXPECT_EQ(entry->mNumClusters, 20u);
        EXPECT_EQ(entry->mNumRuns, 1u);
    }
    {
        std::unique_ptr<CmZoneBucketEntry> entry(newEntry(7, {20, 40, 3}));
        ClusterRun out[1];
        unsigned long count = 0;
        unsigned long replace = 0;
        // This pull passes over the run of exactly 3 and cuts clusters 0 to 2 off the first long
        // run. A cut lowers the clusters from 63 to 60 but leaves three runs.
        ASSERT_TRUE(entry->PullFromBiggerRun(3, out, count, replace).ok());
        EXPECT_EQ(out[0], run(7, 0, 3));
        // The cut run goes to the tail of the long runs; the 3-run stays.
        EXPECT_EQ(bucketRuns(*entry, 0), (Runs{run(7, 22, 40), run(7, 3, 17)}));
        EXPECT_EQ(bucketRuns(*entry, 3).size(), 1u);
        EXPECT_EQ(entry->mNumClusters, 60u);
        EXPECT_EQ(entry->mNumRuns, 3u);
    }
}

TEST(CmZoneBucketEntry, TwelveClustersFromTheFirstLongRunAndTheNext)
{
    std::unique_ptr<CmZoneBucketEntry> entry(newEntry(7, {10, 30}));
    ClusterRun out[12];
    unsigned long count = 0;
    unsigned long replace = 0;
    // Only the first long run is looked at.
    EXPECT_EQ(entry->PullFromBiggerRun(12, out, count, replace).value, StatusCode::NotFound);
    EXPECT_EQ(count, 0u);
    // Takes the 10-run whole and two clusters off the front of the next, which leaves 14 to 41.
    // With 28 clusters left the zone is not due for replacement, so replace stays 0.
    ASSERT_TRUE(entry->PullFromMultiBuckets(12, out, count, replace).ok());
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(out[0], run(7, 0, 10));
    EXPECT_EQ(out[1], run(7, 12, 2));
    EXPECT_EQ(bucketRuns(*entry, 0), (Runs{run(7, 14, 28)}));
    EXPECT_EQ(entry->mNumClusters, 28u);
    EXPECT_EQ(entry->mNumRuns, 1u);
    EXPECT_EQ(replace, 0u);
}

TEST(CmZoneBucketEntry, BiggerRunChoosesTheSmallestBucketThatHolds)
{
    // The runs start at 0, 4 and 12. For 5 clusters the 6-run is the tightest fit: 4 to 8 go out
    // and cluster 9 is filed again as a run of one. Nothing left is longer than 8, so the request
    // for 9 fails.
    std::unique_ptr<CmZoneBucketEntry> entry(newEntry(7, {2, 6, 8}));
    ClusterRun out[1];
    unsigned long count = 0;
    unsigned long replace = 0;
    ASSERT_TRUE(entry->PullFromBiggerRun(5, out, count, replace).ok());
    EXPECT_EQ(out[0], run(7, 4, 5));
    EXPECT_EQ(bucketRuns(*entry, 1), (Runs{run(7, 9, 1)}));
    EXPECT_EQ(entry->PullFromBiggerRun(9, out, count, replace).value, StatusCode::NotFound);
}

TEST(CmZoneBucketEntry, MultiRunRefusesAnEntryHoldingExactlyTheRequest)
{
    std::unique_ptr<CmZoneBucketEntry> entry(newEntry(7, {5, 4, 3}));
    ClusterRun out[12];
    unsigned long count = 0;
    unsigned long replace = 0;
    // A multi-run pull wants the entry to hold more than the request: 12 of 12 is refused, 11 of
    // 12 goes through as 5 + 4 + 2.
    EXPECT_EQ(entry->PullFromMultiBuckets(12, out, count, replace).value, StatusCode::NotFound);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(entry->mNumClusters, 12u);
    ASSERT_TRUE(entry->PullFromMultiBuckets(11, out, count, replace).ok());
    EXPECT_EQ((Runs{out, out + count}), (Runs{run(7, 0, 5), run(7, 7, 4), run(7, 13, 2)}));
    EXPECT_EQ(entry->mNumClusters, 1u);
    // One cluster is left, few enough for the pull to name zone 7 for replacement.
    EXPECT_EQ(replace, 7u);
}

// A pull that the array cannot hold is undone: the clusters stay.
TEST(CmZoneBucketEntry, UndoneMultiRunPullKeepsTheClusters)
{
    std::unique_ptr<CmZoneBucketEntry> entry(newEntry(7, {6, 5, 4}));
    // The counter is static and earlier tests may have raised it, so the test compares the
    // difference.
    const UINT32 returnsBefore = CmZoneBucketEntry::m_statNumClusterReturn.load();
    ClusterRun out[3] = {};
    const ClusterRun guard = run(99, 99, 99);
    // Fourteen clusters need three runs, 6 + 5 + 3, but the span has two slots. The guard in the
    // third slot would show a write past the span.
    out[2] = guard;
    unsigned long count = 0;
    unsigned long replace = 0;
    EXPECT_EQ(entry->PullFromMultiBuckets(14, std::span<ClusterRun>(out, 2), count, replace).value,
              StatusCode::CM_TooManyRuns);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(out[2], guard);
    EXPECT_EQ(entry->mNumClusters, 15u);
    EXPECT_EQ(entry->mNumRuns, 3u);
    EXPECT_EQ(CmZoneBucketEntry::m_statNumClusterReturn.load(), returnsBefore + 1);
    // The undo has to restore the original lengths, not just the total: a 4-run left split would
    // show as an empty bucket 4.
    for (const unsigned bucket : {4u, 5u, 6u}) {
        EXPECT_EQ(entry->mBuckets[bucket].size(), 1u) << "bucket " << bucket;
    }
}

struct ReplacementCase {
    const char* name;
    std::vector<UINT32> lengths;
    unsigned oneClusterRuns;
    bool due;
};

TEST(CmZoneBucketEntry, ReplacementReportedWhenNearlyEmptyOrWornIntoSingles)
{
    // Each limit is tried on both sides: 8 clusters are few enough and 9 are not, 1501 single runs
    // are too many and 1500 are not. The last two zones hold at least 1600 clusters, so there the
    // single runs decide.
    const ReplacementCase cases[] = {
        {"8 clusters", {5, 3}, 0, true},
        {"9 clusters", {5, 4}, 0, false},
        {"1501 single runs", {100}, 1501, true},
        {"1500 single runs", {100}, 1500, false},
    };
    for (const ReplacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CmZoneBucketEntry> entry(newEntry(7, c.lengths));
        for (unsigned i = 0; i < c.oneClusterRuns; ++i) {
            // Every second cluster from 1000 on, clear of the 100-run at 0 to 99, so that no two
            // of the runs touch.
            entry->Add(new ClusterRunNode(run(7, 1000 + 2 * i, 1)));
        }
        EXPECT_EQ(entry->ShouldReplaceZone(), c.due);
        // A pull reports the zone whether it found a run or not.
        ClusterRun out[1];
        unsigned long count = 0;
        unsigned long replace = 0;
        // No case has a run of 2, so each of these pulls fails and replace is the result that
        // matters.
        EXPECT_FALSE(entry->PullFromLenBucket(2, out, count, replace).ok());
        EXPECT_EQ(replace, c.due ? 7u : 0u);
        // An earlier report stands.
        replace = 5;
        EXPECT_FALSE(entry->PullFromLenBucket(2, out, count, replace).ok());
        EXPECT_EQ(replace, 5u);
    }
}

// ---- the store ----

TEST(CmZoneBuckets, AllocGathersRunsAcrossZonesWhenNoZoneHoldsTheRequest)
{
    CmZoneBuckets store;
    fill(store, 3, 10);
    CmZoneBucketsProbe probe(store);
    ClusterRun out[25];
    unsigned long count = 0;
    unsigned long replace = 0;
    ASSERT_TRUE(store.Alloc(1, 25, out, count, replace).ok());
    UINT32 total = 0;
    for (unsigned long i = 0; i < count; ++i) {
        total += out[i].numberOfClusters;
    }
    // Which zone gives how much is left open; the sum is fixed. Three zones of 10 hold 30, so 5
    // remain, and at least one zone is low enough to be named in replace.
    EXPECT_EQ(total, 25u);
    EXPECT_EQ(store.GetNumClusters(), 5u);
    EXPECT_EQ(probe.multiZone(), 1u);
    EXPECT_NE(replace, 0u);

    // Six is more than the 5 left in all zones together, so the request fails as a whole and
    // nothing is handed out in part.
    EXPECT_EQ(store.Alloc(1, 6, out, count, replace).value, StatusCode::CM_ZeroClusters);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(store.GetNumClusters(), 5u);
}

// The caller's array bounds the runs: a request that would need more runs
// fails and leaves every cluster in the store.
TEST(CmZoneBuckets, AllocNeverWritesPastTheCallersArray)
{
    CmZoneBuckets store;
    unsigned long total = 0;
    // Six single clusters per zone: one zone alone has enough for the request of 5, but only as
    // five runs. The room in the array is therefore what decides.
    ASSERT_TRUE(store.AddZoneBuckets(newEntry(11, {1, 1, 1, 1, 1, 1}), total).ok());
    ASSERT_TRUE(store.AddZoneBuckets(newEntry(12, {1, 1, 1, 1, 1, 1}), total).ok());
    ClusterRun out[8] = {};
    const ClusterRun guard = run(99, 99, 99);
    for (unsigned limit : {1u, 3u, 4u}) {
        SCOPED_TRACE("room for " + std::to_string(limit));
        std::fill(std::begin(out), std::end(out), guard);
        // Starts at 7, so the 0 expected below must have been written by Alloc.
        unsigned long count = 7;
        unsigned long replace = 0;
        EXPECT_EQ(store.Alloc(2, 5, std::span<ClusterRun>(out, limit), count, replace).value,
                  StatusCode::CM_TooManyRuns);
        EXPECT_EQ(count, 0u);
        for (unsigned i = limit; i < 8; ++i) {
            EXPECT_EQ(out[i], guard) << "slot " << i;
        }
        // The next pass and the final allocation use the same store, so each failed request must
        // have put back what it took.
        EXPECT_EQ(store.GetNumClusters(), 12u);
        EXPECT_EQ(store.GetNumRuns(), 12u);
    }
    unsigned long count = 0;
    unsigned long replace = 0;
    ASSERT_TRUE(store.Alloc(2, 5, std::span<ClusterRun>(out, 5), count, replace).ok());
    EXPECT_EQ(count, 5u);
}

TEST(CmZoneBuckets, DeallocFilesRunsOfHeldZonesOnly)
{
    CmZoneBuckets store;
    fill(store, 2, 50);
    ASSERT_TRUE(store.Dealloc(run(12, 200, 4)).ok());
    ASSERT_TRUE(store.Dealloc(run(12, 204, 4)).ok());
    // Adjacent runs stay two nodes.
    EXPECT_EQ(store.GetZoneNumRuns(12), 3u);
    EXPECT_EQ(store.GetZoneNumClusters(12), 58u);
    EXPECT_EQ(store.Dealloc(run(40, 0, 4)).value, StatusCode::NotFound);
    const ClusterRun runs[] = {run(40, 0, 1), run(11, 300, 2), run(41, 0, 1), run(11, 400, 3)};
    // Zones 40 and 41 cause the NotFound, yet both runs of zone 11 are filed: 50 + 2 + 3 = 55. An
    // unknown zone does not end the work early.
    EXPECT_EQ(store.Dealloc(runs, 4).value, StatusCode::NotFound);
    EXPECT_EQ(store.GetZoneNumClusters(11), 55u);
    EXPECT_EQ(store.GetNumClusters(), 113u);
    EXPECT_FALSE(store.IsZoneInUse(40));
    EXPECT_TRUE(store.IsZoneInUse(11));
}

TEST(CmZoneBuckets, FullStoreRefusesANinthZone)
{
    CmZoneBuckets store;
    fill(store, 8);
    CmZoneBucketsProbe probe(store);
    const std::vector<UINT32> before = probe.preferZones(3);
    // A refused entry stays with the caller, so the unique_ptr keeps it and passes the bare
    // pointer. The total still reports the eight zones' 800 clusters.
    std::unique_ptr<CmZoneBucketEntry> ninth(newEntry(30, {7}));
    unsigned long total = 0;
    EXPECT_EQ(store.AddZoneBuckets(ninth.get(), total).value, StatusCode::NotFound);
    EXPECT_EQ(total, 800u);
    EXPECT_EQ(listZones(store), (std::vector<UINT32>{11, 12, 13, 14, 15, 16, 17, 18}));
    EXPECT_EQ(probe.preferZones(3), before);
}

TEST(CmZoneBuckets, EvictDropsTheNamedZoneOrTheFirst)
{
    CmZoneBuckets store;
    EXPECT_EQ(store.EvictZoneBuckets(std::nullopt).value, StatusCode::NotFound);
    fill(store, 4);
    EXPECT_EQ(store.EvictZoneBuckets(20).value, StatusCode::NotFound);
    ASSERT_TRUE(store.EvictZoneBuckets(13).ok());
    // After 13 has gone the list is 11, 12, 14, and the unnamed eviction drops 11.
    ASSERT_TRUE(store.EvictZoneBuckets(std::nullopt).ok());
    EXPECT_EQ(listZones(store), (std::vector<UINT32>{12, 14}));
    EXPECT_EQ(store.GetNumClusters(), 200u);
}

struct ReplaceCase {
    const char* name;
    unsigned zones;
    unsigned core;
    // 0 means that no zone is suggested.
    unsigned long suggestZ;
    std::vector<UINT32> order;
    bool preferVictim;
};

// If the victim is the core's first preference, the new zone goes behind the victim's successor:
// core 1 losing 11 gives 12, 30, 13. Core 3 of eight zones starts at 17, so there 30 follows 18.
// Another victim simply yields its place. Without a usable suggestion a store with room appends,
// and a full one gives up the zone with fewest clusters.
TEST(CmZoneBuckets, ReplacementPlacesTheNewZone)
{
    // Zone 30 replaces or joins zones 11 to 18; in the full store zone 16
    // holds fewest clusters, like 18.
    const ReplaceCase cases[] = {
        {"victim is the core's first preference", 8, 1, 11, {12, 30, 13, 14, 15, 16, 17, 18}, true},
        {"another victim takes its place", 8, 1, 14, {11, 12, 13, 30, 15, 16, 17, 18}, false},
        {"preferred victim whose successor is last", 8, 3, 17, {11, 12, 13, 14, 15, 16, 18, 30}, true},
        {"preferred victim last", 4, 3, 14, {11, 12, 13, 30}, true},
        {"no suggestion on a full store: fewest, latest", 8, 1, 0, {11, 12, 13, 14, 15, 16, 17, 30}, false},
        {"suggestion unknown on a full store", 8, 0, 25, {11, 12, 13, 14, 15, 16, 17, 30}, false},
        {"suggestion unknown, room left", 3, 1, 25, {11, 12, 13, 30}, false},
        {"no suggestion, room left", 3, 1, 0, {11, 12, 13, 30}, false},
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        CmZoneBuckets store;
        for (unsigned i = 0; i < c.zones; ++i) {
            unsigned long total = 0;
            // Zones 16 and 18 tie at 40 clusters in the full store, which tests that the later of
            // the two is chosen.
            const UINT32 length = i == 5 || i == 7 ? 40 : 100;
            ASSERT_TRUE(store.AddZoneBuckets(newEntry(11 + i, {length}), total).ok());
        }
        CmZoneBucketsProbe probe(store);
        ASSERT_TRUE(store.ReplaceZoneBuckets(c.core, c.suggestZ, *newEntry(30, {9})).ok());
        EXPECT_EQ(listZones(store), c.order);
        // An unchanged list length means a zone was replaced. If zone 30 merely joins, neither
        // counter may move.
        const bool replaced = c.order.size() == c.zones;
        EXPECT_EQ(probe.replacePrefer(), c.preferVictim ? 1u : 0u);
        EXPECT_EQ(probe.replaceOther(), replaced && !c.preferVictim ? 1u : 0u);
    }
}

TEST(CmZoneBuckets, ReplacingTheFirstPreferenceMovesTheCoreOn)
{
    CmZoneBuckets store;
    fill(store, 8);
    CmZoneBucketsProbe probe(store);
    ASSERT_TRUE(store.ReplaceZoneBuckets(1, 11, *newEntry(30, {9})).ok());
    // The core moves on to zone 12, which was already next in its list, and comes to the new zone
    // after that.
    EXPECT_EQ(probe.preferZones(1)[0], 12u);
    EXPECT_EQ(probe.preferZones(1)[1], 30u);
}

TEST(CmZoneBuckets, CheckZonesReportsEveryMismatch)
{
    CmZoneBuckets store;
    fill(store, 2);
    std::ostringstream ok;
    // The return value is true on a mismatch, so false is the good result. The expected zones are
    // padded with 0 to the eight slots.
    EXPECT_FALSE(store.CheckZones(ok, "t", {11, 12, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ok.str(), "CheckZones-t:expectedZones= 11 12 0 0 0 0 0 0 \n"
                        "CheckZones-t:      dbZones= 11 12 0 0 0 0 0 0 \n");
    std::ostringstream bad;
    EXPECT_TRUE(store.CheckZones(bad, "t", {11, 13, 14, 0, 0, 0, 0, 0}));
    EXPECT_NE(bad.str().find("CheckZones-t:ERROR, Expect zone=13 at pos=1 in DB, got zone=12\n"), std::string::npos);
    EXPECT_NE(bad.str().find("CheckZones-t:ERROR, Expect zone=14 at pos=2 in DB, got NO zone\n"), std::string::npos);
}

TEST(CmZoneBuckets, DumpShowsEntriesStatisticsAndTotals)
{
    CmZoneBuckets store;
    unsigned long total = 0;
    ASSERT_TRUE(store.AddZoneBuckets(newEntry(11, {3, 3, 40}), total).ok());
    ASSERT_TRUE(store.AddZoneBuckets(newEntry(12, {9}), total).ok());
    ClusterRun out[3];
    unsigned long count = 0;
    unsigned long replace = 0;
    // Core 1 prefers zone 11, whose run of 3 at cluster 0 goes out whole: one Direct and one
    // Prefer. The 3-run at 5 and the 40-run at 10 stay, 43 clusters, or 52 with the 9 of zone 12.
    ASSERT_TRUE(store.Alloc(1, 3, out, count, replace).ok());
    std::ostringstream os;
    store.Dump(os, true);
    const std::string text = os.str();
    for (const char* line :
         {"------ CmPreparseDB: numZones=2 -------------\n", "ZoneBuckets: zone=11 NumClusters=43 NumRuns=2\n",
          "   Len=3:   numRuns=1\n", "      zone 11, cluster 5 numClusters=3\n", "   Len=Big: numRuns=1\n",
          "      zone 11, cluster 10 numClusters=40\n", "Stats: SearchUsedByAlloc  Direct=1 Split=0 MultiRun=0\n",
          "Stats: ZoneUsedByAlloc    Prefer=1 Prefer2=0 Other=0 (MultiZone=0)\n",
          "Stats: ReplacementOfZones Prefer=0 Other=0\n", "Total Clusters = 52\n", "Total Runs     = 3\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // The times differ from run to run, so the labels alone are checked.
    EXPECT_NE(text.find("Parse time = "), std::string::npos);
    EXPECT_NE(text.find("Alloc time = "), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 43), std::string(42, '-') + "\n");
}

// ---- checks against the cluster bitmaps, on a loaded pack ----

TEST(CmZoneBucketsOnPack, ChecksFindHeldRunsWhoseClustersAreAllocated)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = clusterpack::shapedZone(bulk);
        ClusterManager& manager = *ClusterManager::GetInstance();
        {
            // Cluster 5 is marked allocated and committed before the checks, so the store's run 5
            // to 24 contradicts the bitmap while the parsed run 0 to 3 does not.
            IOTracker iot(IOTracker::WRITE);
            ASSERT_TRUE(manager.SetClusterState(run(zone, 5, 1), true, iot).ok());
            ASSERT_TRUE(iot.commit().ok());
        }
        CmZoneBuckets store;
        unsigned long total = 0;
        ASSERT_TRUE(store.AddZoneBuckets(newEntry(zone, {3, 20}), total).ok()); // clusters 0-2 and 5-24
        dList<CmZoneBucketEntry> parsed;
        parsed.push_back(newEntry(zone, {4})); // clusters 0-3
        {
            std::ostringstream os;
            EXPECT_TRUE(store.CheckAllZonesClusterBitmap(&parsed, os, false).ok()) << os.str();
            EXPECT_EQ(os.str(),
                      "CheckConsistency: TRANS Parser\nCheckConsistency: zone=" + std::to_string(zone) + "\n");
        }
        std::ostringstream os;
        // With nullptr the store's own entries are checked instead of a list passed in, as the
        // different heading shows.
        EXPECT_FALSE(store.CheckAllZonesClusterBitmap(nullptr, os, false).ok());
        const std::string text = os.str();
        EXPECT_EQ(text.rfind("CheckConsistency: TRANS PreparseDB\n", 0), 0u) << text;
        EXPECT_NE(text.find("CheckAllZonesClusterBitmap: Failed CheckRunInClusterBitmap() on zone=" +
                            std::to_string(zone) + " run=zone " + std::to_string(zone) + ", cluster 5 for 20 clusters"),
                  std::string::npos)
            << text;

        IOTracker iot(IOTracker::READ);
        BitmapSegmentLoader loader(manager.ClusterBitmaps(), iot);
        // CheckClusterBitmap reads through the caller's loader, so the whole zone is loaded first,
        // up to its last cluster.
        ASSERT_TRUE(loader.Load(zone, 0, static_cast<UINT32>(manager.GetClustersPerZone()) - 1).ok());
        std::ostringstream one;
        EXPECT_TRUE(store.CheckClusterBitmap(&parsed, one, zone, loader, false).ok());
        EXPECT_FALSE(store.CheckClusterBitmap(nullptr, one, zone, loader, false).ok());
        EXPECT_EQ(store.CheckClusterBitmap(nullptr, one, zone + 1, loader, false).value, StatusCode::NotFound);
        // The parsed entry came from newEntry and was not given to a store, so the test frees it
        // after the last check that reads it.
        parsed.clearAndDelete();
    });
}

} // namespace
