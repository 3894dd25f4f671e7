/*
 * Exercises how runs of clusters are marked allocated or free in the on-disk cluster bitmap, on
 * packs started for the purpose, and checks status codes, the bits left behind, log records and
 * error counts. Simple changes go through setState, which commits a tracker of its own, and bitsOf
 * then reads the result back. The later tests drive BitmapRangeList by hand in the order it needs:
 * add the runs, lock the windows, load them, change the bits and write them back, and only then
 * commit the tracker. Two scales recur in the numbers: 4,096 clusters to a bitmap sector and
 * 32,768 to a window.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/clustermanager/BitmapRange.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/zonetable/ZoneMetaDataCache.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/support/DiskTestAdapter.h"
#include "tests/support/Eventually.h"
#include "tests/support/SlabsInUse.h"

namespace {

using clusterpack::clusterAllocated;
using clusterpack::run;

ClusterManager& manager() { return *ClusterManager::GetInstance(); }

// The run's bits through the tracker form, committed.
StatusCode setState(const ClusterRun& r, bool allocate)
{
    // The tracker is committed even when the state change reports an error, because a double free
    // returns an error and still clears bits that have to reach the disks. The caller gets the
    // status of the change; a failed commit shows up as a test failure here.
    IOTracker iot(IOTracker::WRITE);
    const StatusCode status = manager().SetClusterState(r, allocate, iot);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
    return status;
}

std::vector<bool> bitsOf(UINT32 zone, UINT32 first, UINT32 count)
{
    // Element i stands for cluster first + i, so an expected vector is indexed relative to the
    // start of the run and not by cluster number.
    std::vector<bool> bits;
    for (UINT32 c = first; c < first + count; ++c) {
        bits.push_back(clusterAllocated(zone, c));
    }
    return bits;
}

// The disk log writes what is posted on its own thread.
bool diskLogHolds(const std::string& text)
{
    // Every try searches from slot 0 up to the current write index, so a record posted before this
    // call matches too. The text looked for should therefore name its zone or run, or an earlier
    // record could satisfy it.
    return testwait::eventually([&] {
        EventLogManager& log = *SystemManager::GetInstance()->mDiskLog;
        for (UINT32 slot = 0; slot < log.GetCachedLogWriteIndex(); ++slot) {
            if (std::string(log.GetCachedRecord(slot).text).find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    });
}

UINT32 doubleFrees()
{
    // The count grows with further double frees, so the double-free test takes a reading first and
    // compares later readings with it.
    return ErrorPolicy::GetInstance()->globalErrorCount(GlobalErrorTracker::CLUSTER_ALREADY_DEALLOCATED);
}

// A BULK zone of the pack, its bitmap all free.
UINT32 freshZone()
{
    ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
    return bulk.addZone();
}

TEST(ClusterState, ADoubleAllocationChangesNoBitAndIsReported)
{
    clusterpack::onLoadedPack([] {
        const UINT32 zone = freshZone();
        // A failed ASSERT returns from this lambda only; control goes back to onLoadedPack, not
        // straight out of the test.
        ASSERT_EQ(setState(run(zone, 102, 1), true).value, StatusCode::Success);

        // Clusters 100 to 104 with 102 already set. 102 is byte 12, bit 6, so the record below
        // shows the byte in decimal as 64 and the mask in hexadecimal as 40.
        EXPECT_EQ(setState(run(zone, 100, 5), true).value, StatusCode::CM_ClusterAlreadyAllocated);
        // Nothing of the run is left half allocated: only the earlier bit.
        EXPECT_EQ(bitsOf(zone, 100, 5), (std::vector<bool>{false, false, true, false, false}));
        std::ostringstream text;
        // As much as a record of the log holds (119 characters).
        text << " found bit in cluster bitmap already in target state, zone=" << zone
             << ", bitOffset=102, *address=64, bitmask=40";
        EXPECT_TRUE(diskLogHolds(text.str()));

        // The first allocated bit is found among whole bytes of the run too.
        ASSERT_EQ(setState(run(zone, 1077, 1), true).value, StatusCode::Success);
        // The run covers 1003 to 1202, so it starts and ends inside a byte with whole bytes
        // between. The bit already set, 1077, is byte 134, bit 5: decimal 32, hexadecimal 20. It
        // lies in the whole-byte part, which has to report the exact bit and not just the byte.
        EXPECT_EQ(setState(run(zone, 1003, 200), true).value, StatusCode::CM_ClusterAlreadyAllocated);
        std::vector<bool> only1077(200, false);
        only1077[1077 - 1003] = true;
        EXPECT_EQ(bitsOf(zone, 1003, 200), only1077);
        std::ostringstream whole;
        whole << " found bit in cluster bitmap already in target state, zone=" << zone
              << ", bitOffset=1077, *address=32, bitmask=20";
        EXPECT_TRUE(diskLogHolds(whole.str()));
        // A double allocation is reported by status and log alone; it must not move the counter
        // kept for double frees.
        EXPECT_EQ(doubleFrees(), 0u);
    });
}

TEST(ClusterState, ADoubleFreeClearsTheWholeRunCountsTheFreeBitsAndRaisesGlobalError6)
{
    clusterpack::onLoadedPack([] {
        // foundFree is the run length less the clusters allocated beforehand. For the fourth case,
        // 997 to 1296 is 300 clusters, of which 37 and 150 are allocated, leaving 113. For the
        // third, 4093 to 4096 has 4094 and 4095 allocated, leaving 4093 and 4096, one on either
        // side of the sector boundary.
        const struct {
            const char* name;
            std::vector<ClusterRun> allocatedBefore; // in the case's zone
            UINT32 first, length;
            UINT32 foundFree;
        } cases[] = {
            {"all five free", {}, 200, 5, 5},
            {"two of five free", {run(0, 301, 2), run(0, 304, 1)}, 300, 5, 2},
            {"across a sector of the bitmap", {run(0, 4094, 2)}, 4093, 4, 2},
            {"whole bytes, some free", {run(0, 1000, 37), run(0, 1100, 150)}, 997, 300, 113},
            {"whole bytes across a sector", {run(0, 4000, 100)}, 3990, 200, 100},
        };
        // The cases share one zone, and the last run, 3990 to 4189, covers the clusters of the
        // third case. Its count of 100 holds only because the third case left its whole run clear.
        const UINT32 zone = freshZone();
        UINT32 errors = doubleFrees();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // The table is written with zone 0 before the real zone exists, so each run is copied
            // and given the zone here.
            for (ClusterRun r : c.allocatedBefore) {
                r.startCluster.zone = zone;
                ASSERT_EQ(setState(r, true).value, StatusCode::Success);
            }
            const UINT32 length = c.length;
            EXPECT_EQ(setState(run(zone, c.first, length), false).value, StatusCode::CM_ClusterAlreadyDeallocated);
            EXPECT_EQ(bitsOf(zone, c.first, length), std::vector<bool>(length, false));
            std::ostringstream text;
            text << " found " << c.foundFree << " bit(s) in cluster bitmap already deallocated within run "
                 << run(zone, c.first, length);
            EXPECT_TRUE(diskLogHolds(text.str()));
            // The counter rises by one for a call that finds free bits, however many it finds: 113
            // free bits still count once.
            EXPECT_EQ(doubleFrees(), ++errors);
        }
        // A clean free neither reports nor counts.
        ASSERT_EQ(setState(run(zone, 400, 3), true).value, StatusCode::Success);
        EXPECT_EQ(setState(run(zone, 400, 3), false).value, StatusCode::Success);
        EXPECT_EQ(doubleFrees(), errors);
    });
}

TEST(ClusterState, NeighbourBitsAreReadOnlyInsideTheLoadedWindow)
{
    clusterpack::onLoadedPack([] {
        const UINT32 zone = freshZone();
        // The cases reach into the window that starts at 65,536, and three windows of 32,768
        // clusters make 98,304.
        ASSERT_GT(manager().GetClustersPerZone(), 98304u) << "three windows of a zone";
        // Allocated around the cases' runs; a window is 32,768 clusters.
        for (UINT32 c : {9u, 20u, 32760u, 32768u, 65535u, 65541u}) {
            ASSERT_EQ(setState(run(zone, c, 1), true).value, StatusCode::Success);
        }
        const struct {
            const char* name;
            ClusterRun freed; // allocated first, then freed through the loader
            bool prev, next;
        } cases[] = {
            {"both neighbours allocated", run(zone, 10, 10), true, true},
            {"both free", run(zone, 12, 4), false, false},
            {"at cluster 0 nothing is read before", run(zone, 0, 9), false, true},
            {"the window's last cluster has no next", run(zone, 32761, 7), true, false},
            {"the window's first cluster has no previous", run(zone, 65536, 5), false, true},
        };
        // The order of the cases matters. The second run, 12 to 15, lies inside the first, 10 to
        // 19, and sees free neighbours at 11 and 16 only because the first case has freed them
        // again.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(setState(c.freed, true).value, StatusCode::Success);
            IOTracker iot(IOTracker::WRITE);
            {
                BitmapSegmentLoader loader(manager().ClusterBitmaps(), iot);
                const ClusterRun& r = c.freed;
                // Load takes the last cluster inclusively, hence the minus one. For 32761 with
                // length 7 it is 32767, the end of the window: cluster 32768 is allocated, but
                // next must come back false. Likewise 65535 is allocated and must not show as prev
                // for the run at 65536.
                ASSERT_EQ(
                    loader.Load(zone, r.startCluster.cluster, r.startCluster.cluster + r.numberOfClusters - 1).value,
                    StatusCode::Success);
                // Both flags start as the opposite of what is expected, so the checks fail if the
                // call leaves either one unwritten.
                bool prev = !c.prev;
                bool next = !c.next;
                EXPECT_EQ(manager().SetClusterState(r, false, prev, next, loader).value, StatusCode::Success);
                EXPECT_EQ(prev, c.prev);
                EXPECT_EQ(next, c.next);
                // This overload changes bits through the loader, so the window is handed back
                // explicitly, before the loader goes out of scope and the tracker is committed.
                writeBackClusterBitmap(loader, zone);
            }
            EXPECT_EQ(iot.commit().value, StatusCode::Success);
        }
    });
}

TEST(ClusterState, AWholeBitmapIsSetAndClearedWithTheStridesSpareBits)
{
    clusterpack::onLoadedPack([] {
        const UINT32 zone = freshZone();
        const UINT32 clusters = static_cast<UINT32>(manager().GetClustersPerZone());
        // Despite its name this is the number of bits in the zone's whole stride, not just the
        // spare ones. The last bit checked, spareBits - 1, is the end of the stride, while
        // clusters - 1 is the last real cluster.
        const UINT32 spareBits = manager().ClusterBitmaps().GetZoneBitmapStride() * 8;
        // Setting comes first so that clearing starts from a full bitmap; on a fresh zone,
        // clearing alone would prove nothing.
        for (bool allocated : {true, false}) {
            IOTracker iot(IOTracker::WRITE);
            EXPECT_EQ(manager().SetCompleteClusterBitmap(zone, allocated, iot).value, StatusCode::Success);
            EXPECT_EQ(iot.commit().value, StatusCode::Success);
            for (UINT32 c : {0u, 4095u, 4096u, clusters - 1, spareBits - 1}) {
                EXPECT_EQ(clusterAllocated(zone, c), allocated) << "cluster " << c;
            }
        }
    });
}

TEST(ClusterState, APoolsFreeRunsAreCheckedAgainstTheBitmap)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = clusterpack::shapedZone(bulk);
        bulk.file({run(zone, 100, 20), run(zone, 500, 8)});
        IOTracker check(IOTracker::READ);
        std::ostringstream clean;
        // With the flag true, runs that agree with the bitmap are listed as well. Below it is
        // false, and the exact comparison shows that only the disagreeing run is printed, not 500
        // to 507.
        EXPECT_EQ(manager().CheckClusterBitmap(ClusterManager::CM_BULK_POOL, clean, zone, true, check).value,
                  StatusCode::Success);
        EXPECT_NE(clean.str().find("ClusterRun from Zone " + std::to_string(zone) +
                                   " from ClusterNumber 500 to 507 is all free in bitmap"),
                  std::string::npos);

        // setState changes the bitmap and leaves the pool's filed runs as they are, so 100 to 119
        // is still listed as free while 110, 111 and 112 are set: the three bits of the message.
        ASSERT_EQ(setState(run(zone, 110, 3), true).value, StatusCode::Success);
        std::ostringstream broken;
        EXPECT_EQ(manager().CheckClusterBitmap(ClusterManager::CM_BULK_POOL, broken, zone, false, check).value,
                  StatusCode::BadMetadata);
        EXPECT_EQ(broken.str(), "ClusterRun from Zone " + std::to_string(zone) +
                                    " from ClusterNumber 100 to 119 is NOT all free in bitmap **********\n"
                                    "There were 3 bits set\n");
        std::ostringstream trans;
        EXPECT_EQ(manager().CheckClusterBitmap(ClusterManager::CM_TRANS_POOL, trans, zone, false, check).value,
                  StatusCode::Success)
            << "a zone the TRANS pool does not know";
        EXPECT_EQ(check.commit().value, StatusCode::Success);
    });
}

// The pack's disks refuse every read while a case needs a window that is
// not in the cache.
std::optional<disktest::Answer> refuseReads(const DiskIoTransferPacket& packet)
{
    // DMA_TO_DEVICE marks a write, which gets no prepared answer; any other direction gets the
    // media error.
    if (packet.dir == DMA_TO_DEVICE) {
        return std::nullopt;
    }
    return disktest::Answer{DISK_ERROR_CHANNEL_MEDIA, {}, {}};
}

TEST(ClusterStateCommit, AWindowThatCannotBeReadLeavesEveryRunOfTheCallAsItWas)
{
    regionstack::Stages stages;
    stages.run(1, [&] { systempack::layNewPack(stages, clusterpack::smallDisks()); });
    stages.run(2, [&] {
        // As clusterpack::onLoadedPack, with the disks in reach.
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(pack.startUp(true, [] { SystemManager::GetInstance()->setClearDiskRequested(true); }));
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = clusterpack::shapedZone(bulk);
        // The last eight clusters of the zone lie in a different window from cluster 0, so the two
        // runs cannot share one.
        const UINT32 last = static_cast<UINT32>(manager().GetClustersPerZone()) - 8;
        const std::vector<ClusterRun> runs = {run(zone, 0, 8), run(zone, last, 8)};
        // Only the first run's window is in the cache when the reads fail.
        const auto refuseUncachedReads = [&](bool refuse) {
            // The order is essential. The cache is emptied first, then reading cluster 0 brings
            // its window back in, and only afterwards do the disks start refusing. Cluster 0 has
            // to be free whenever this is called with true.
            if (refuse) {
                clusterpack::emptyBitmapCache();
                EXPECT_FALSE(clusterAllocated(zone, 0));
            }
            for (unsigned slot = 0; slot < clusterpack::kDisks; ++slot) {
                pack.stack().disks().adapter().answer(slot, refuse ? refuseReads : nullptr);
            }
        };
        refuseUncachedReads(true);
        IOTracker iot(IOTracker::WRITE);
        {
            BitmapRangeList ranges;
            for (UINT32 i = 0; i < runs.size(); ++i) {
                ASSERT_EQ(ranges.AddRun(manager().ClusterBitmaps(), runs[i], i, false, true).value,
                          StatusCode::Success);
            }
            ASSERT_EQ(ranges.size(), 2u) << "two windows, the second not cached";
            ASSERT_EQ(ranges.LockAll(iot, false).value, StatusCode::Success);
            // The first window comes from the cache and the second fails, so the failure arrives
            // with one window already loaded. The call must then give up the locks on both,
            // without a separate unlock by the caller.
            EXPECT_NE(ranges.LoadAll(manager().ClusterBitmaps(), iot).value, StatusCode::Success);
            EXPECT_EQ(ranges.LockedCount(), 0u) << "every window released";
            for (const ClusterRun& r : runs) {
                EXPECT_EQ(manager().CheckBitmapRangeLock(r).value, StatusCode::Success);
            }
        }
        (void)iot.commit(); // as the failed call's caller does
        // Reads have to work again before the bits are checked, since the second window still has
        // to come from the disks.
        refuseUncachedReads(false);
        for (const ClusterRun& r : runs) {
            EXPECT_EQ(bitsOf(zone, r.startCluster.cluster, 8), std::vector<bool>(8, false));
        }

        // The same two windows through an allocation, which fails whole.
        bulk.file(runs);
        refuseUncachedReads(true);
        // 16 clusters is the sum of the two filed runs of 8, so one run alone cannot satisfy the
        // request.
        const clusterpack::Allocation failed = clusterpack::allocate(16);
        refuseUncachedReads(false);
        EXPECT_NE(failed.status.value, StatusCode::Success);
        for (const ClusterRun& r : runs) {
            EXPECT_EQ(bitsOf(zone, r.startCluster.cluster, 8), std::vector<bool>(8, false));
        }
    });
}

TEST(ClusterStateCommit, EveryWindowIsLockedLoadedAndWrittenBackInTheCallersTracker)
{
    clusterpack::onLoadedPack([] {
        const UINT32 zone = freshZone();
        const std::vector<ClusterRun> runs = {run(zone, 0, 8), run(zone, 4090, 12), run(zone, 70000, 3)};
        // Baselines are taken before the list exists and compared after its scope ends, so only
        // what this call takes and returns is measured.
        const UINT32 windowsInUse = slabsInUse<BitmapRange>();
        const UINT32 indexesInUse = slabsInUse<ClusterRunIndex>();
        IOTracker iot(IOTracker::WRITE);
        {
            BitmapRangeList ranges;
            for (UINT32 i = 0; i < runs.size(); ++i) {
                ASSERT_EQ(ranges.AddRun(manager().ClusterBitmaps(), runs[i], i, false, true).value,
                          StatusCode::Success);
            }
            // Three runs give two windows: 0 to 7 and 4090 to 4101 are both below 32,768, while
            // 70000 lies in the window from 65,536 to 98,303.
            EXPECT_EQ(ranges.size(), 2u) << "clusters 0 to 32,767 share one window";
            ASSERT_EQ(ranges.LockAll(iot, false).value, StatusCode::Success);
            for (const ClusterRun& r : runs) {
                EXPECT_NE(manager().CheckBitmapRangeLock(r).value, StatusCode::Success) << "held by the call";
            }
            ASSERT_EQ(ranges.LoadAll(manager().ClusterBitmaps(), iot).value, StatusCode::Success);
            // The callback works on one window and its loader at a time. mIndex is the number
            // given to AddRun, which leads back to the entry in runs. The locks are gone when
            // CommitAll returns, before the tracker itself is committed.
            ranges.CommitAll(iot, [&](BitmapRange& range, BitmapSegmentLoader& loader) {
                for (const ClusterRunIndex& index : range.mAllocRuns) {
                    EXPECT_EQ(manager().SetClusterState(runs[index.mIndex], true, loader).value, StatusCode::Success);
                }
            });
            EXPECT_EQ(ranges.LockedCount(), 0u);
        }
        // Windows and run indexes, kept in the list or taken from their pools, all go with it.
        EXPECT_EQ(slabsInUse<BitmapRange>(), windowsInUse);
        EXPECT_EQ(slabsInUse<ClusterRunIndex>(), indexesInUse);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
        for (const ClusterRun& r : runs) {
            EXPECT_EQ(bitsOf(zone, r.startCluster.cluster, r.numberOfClusters),
                      std::vector<bool>(r.numberOfClusters, true));
        }
        // Cluster 8 directly follows the first run, 0 to 7, so it shows that setting did not spill
        // past the end.
        EXPECT_FALSE(clusterAllocated(zone, 8));
    });
}

// One transaction changes the bits of one window again and again: every
// change reaches the disks at its commit, and the window is written once.
TEST(ClusterStateCommit, AWindowChangedManyTimesInOneTransactionReachesTheDisksWhole)
{
    clusterpack::onLoadedPack([] {
        const UINT32 zone = freshZone();
        IOTracker iot(IOTracker::WRITE);
        ASSERT_EQ(manager().SetClusterState(run(zone, 100, 8), true, iot).value, StatusCode::Success);
        // The test fixes no particular number of writes for a window, only that the first change
        // stages some and that later changes to the same window add none.
        const unsigned long firstWrites = qvAtomicGet32(&iot.cop->writeCount);
        EXPECT_NE(firstWrites, 0ul);
        ASSERT_EQ(manager().SetClusterState(run(zone, 200, 4), true, iot).value, StatusCode::Success);
        ASSERT_EQ(manager().SetClusterState(run(zone, 100, 8), false, iot).value, StatusCode::Success);
        // Changes overlap on purpose: 100 to 107 is set, then cleared, then 104 and 105 are set
        // again. Only the final state may reach the disks, which gives the pattern of four free,
        // two allocated, two free checked below.
        ASSERT_EQ(manager().SetClusterState(run(zone, 104, 2), true, iot).value, StatusCode::Success);
        EXPECT_EQ(qvAtomicGet32(&iot.cop->writeCount), firstWrites) << "the window is staged once";
        // A window of another 4 KiB unit is a write of its own.
        ASSERT_EQ(manager().SetClusterState(run(zone, 40000, 1), true, iot).value, StatusCode::Success);
        EXPECT_GT(qvAtomicGet32(&iot.cop->writeCount), firstWrites);
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
        // Emptying the cache makes the following checks read what was written to the disks and not
        // the copy in memory.
        clusterpack::emptyBitmapCache();
        EXPECT_EQ(bitsOf(zone, 100, 8), (std::vector<bool>{false, false, false, false, true, true, false, false}));
        EXPECT_EQ(bitsOf(zone, 200, 4), std::vector<bool>(4, true));
        EXPECT_TRUE(clusterAllocated(zone, 40000));
        // The next transaction writes the window again.
        EXPECT_EQ(setState(run(zone, 200, 4), false).value, StatusCode::Success);
        clusterpack::emptyBitmapCache();
        EXPECT_EQ(bitsOf(zone, 200, 4), std::vector<bool>(4, false));
    });
}

} // namespace
