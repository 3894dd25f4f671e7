// The cluster bitmaps' geometry (where a zone's bitmap lies, which sectors
// hold a run's bits, which clusters a window's sectors hold), the refusal
// of a stride that windows cannot keep to one zone, and on a real pack the
// segment zones and windows of bits through the zone-metadata cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/clustermanager/BitmapSegmentLoader.h"
#include "ixo/clustermanager/ClusterBitmaps.h"
#include "ixo/clustermanager/ClusterRun.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneMetaDataCache.h"
#include "tests/ixo/clustermanager/CmPackSupport.h"

namespace {

// The tests come in two groups that share one arithmetic: a bit per cluster, 4,096 clusters to a
// 512-byte sector, and windows of eight sectors. The first group needs no pack: a fixture sets the
// global pack geometry, loads a hand-made header into a bitmap manager and checks strides, segment
// indexes and sector ranges against worked numbers. The second runs inside onPack, where segment
// zones are allocated, the header is read back, and windows are loaded, changed, written back and
// committed before the stored bytes are compared. In both, the manager keeps working on the header
// it was initialised with, so that header has to outlive it.
constexpr UINT32 kBootedClusters = 262080; // 24 regions of 44,728,320 bytes
// The index cases below put this at 32,760 bitmaps a segment. At the booted stride of 32,768 bytes
// they take 1,073,479,680 bytes, exactly one zone of 262,080 clusters of 4 KiB, so a larger stride
// in a zone of that size would run past the segment zone's end.
constexpr UINT32 kZonesPerSegment = CMMetaData::kDefaultZoneBitmapCount;
// Differs from any segment number, so a test that mixes up a segment's number and its zone fails.
constexpr UINT32 kFirstSegmentZone = 100;

// The pack's zone of `clusters` 4 KiB clusters while the object lives.
class PackGeometry {
public:
    // The geometry is global state, so two of these must not overlap in time: whichever is
    // destroyed first clears the values the other relies on. Copying is deleted for the same
    // reason.
    explicit PackGeometry(UINT32 clusters)
    {
        clear();
        // Zone size is in bytes and cluster size is a power of two: 12 bits is the 4,096 used as
        // the factor here, and the two have to change together.
        SystemDrivePackInfo.SetZoneSize(static_cast<unsigned long>(clusters) * 4096);
        SystemDrivePackInfo.SetClusterSizeBits(12);
    }
    ~PackGeometry() { clear(); }
    PackGeometry(const PackGeometry&) = delete;
    PackGeometry& operator=(const PackGeometry&) = delete;

private:
    static void clear()
    {
        SystemDrivePackInfo.ClearZoneSize();
        SystemDrivePackInfo.ClearClusterSizeBits();
    }
};

// A loaded header recording four segment zones, 100 to 103.
CMMetaData headerOfFourSegments()
{
    CMMetaData header;
    // Marked as loaded with all four segments recorded, so that Initialize with create false finds
    // none to add. With fewer it would allocate zones, which needs a pack.
    header.mIsInitialized = true;
    header.mZoneBitmapCount = kZonesPerSegment;
    header.mCis.zoneBitmapSegmentCount = CMMetaData::NUM_CM_BITMAP_ZONES;
    for (UINT32 i = 0; i < CMMetaData::NUM_CM_BITMAP_ZONES; ++i) {
        header.mCis.zoneBitmapSegments[i] = {kFirstSegmentZone + i, 0, kZonesPerSegment};
    }
    return header;
}

// The header is declared before the manager because the manager holds a pointer to it, and members
// are destroyed in reverse order. Tests also use that link: they change the header after loading
// and expect the manager to follow.
class Geometry : public ::testing::Test {
protected:
    // A failed ASSERT only returns from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test itself.
    void load(UINT32 clusters)
    {
        // emplace destroys the earlier geometry before it builds the next one, so the old object's
        // clearing cannot wipe the new values.
        geometry.emplace(clusters);
        ASSERT_EQ(bitmaps.Initialize(&header, false).value, StatusCode::Success);
    }

    CMMetaData header = headerOfFourSegments();
    CMClusterBitmapManager bitmaps;
    std::optional<PackGeometry> geometry;
};

// The stride is compared only when the status is Success; refused rows carry 0 as a filler.
struct StrideCase {
    UINT32 clustersPerZone;
    StatusCode::Code status;
    UINT32 stride;
};

class Stride : public Geometry, public ::testing::WithParamInterface<StrideCase> {};

TEST_P(Stride, IsWholeSectorsAndRefusedUnlessWholeWindows)
{
    const StrideCase& c = GetParam();
    geometry.emplace(c.clustersPerZone);
    // Creating a pack and loading one must apply the same check, or a pack could be created that
    // later fails to load.
    for (const bool create : {true, false}) {
        EXPECT_EQ(bitmaps.Initialize(&header, create).value, c.status) << "create " << create;
    }
    if (c.status == StatusCode::Success) {
        EXPECT_EQ(bitmaps.GetZoneBitmapStride(), c.stride);
        // The byte count is the bitmap's own size, before rounding up to the stride: 262,080
        // clusters give 32,760 bytes in a stride of 32,768.
        EXPECT_EQ(bitmaps.GetZoneBitmapBytes(), (c.clustersPerZone + 7) / 8);
    }
}

// A stride is accepted when it is a multiple of 4,096 bytes, the eight sectors of a window. 40,000
// clusters need 5,000 bytes, rounded up to ten sectors; a second window would then reach into the
// next zone's bitmap. 36,864 clusters give nine sectors and 266,240 give 65, refused for the same
// reason.
INSTANTIATE_TEST_SUITE_P(ClustersPerZone, Stride,
                         ::testing::Values(StrideCase{kBootedClusters, StatusCode::Success, 32768},
                                           StrideCase{65536, StatusCode::Success, 8192},
                                           StrideCase{32768, StatusCode::Success, 4096},
                                           StrideCase{40000, StatusCode::BadMetadata, 0},    // 5,120 bytes
                                           StrideCase{36864, StatusCode::BadMetadata, 0},    // 4,608 bytes
                                           StrideCase{266240, StatusCode::BadMetadata, 0})); // 33,280 bytes

struct IndexCase {
    UINT32 segments;
    UINT32 zone;
    StatusCode::Code status;
    UINT32 segment;
    UINT32 index;
};

// Segment is zone / 32,760 and index is the remainder: zone 40,000 lies in segment 1 at 40,000 -
// 32,760 = 7,240.
class Index : public Geometry, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(Index, PlacesTheZoneInItsSegment)
{
    const IndexCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(load(kBootedClusters));
    // Set after the load, because loading a header that records three segments would allocate the
    // fourth. The lookup has to use the header's present count.
    header.mCis.zoneBitmapSegmentCount = c.segments;
    // 99 is not expected by any row, so an output left unwritten on success shows up as a
    // mismatch.
    UINT32 segment = 99;
    UINT32 index = 99;
    ASSERT_EQ(bitmaps.FindIndex(c.zone, segment, index).value, c.status);
    if (c.status == StatusCode::Success) {
        EXPECT_EQ(segment, c.segment);
        EXPECT_EQ(index, c.index);
    }
}

// The rows sit on both sides of each limit: 4 * 32,760 = 131,040 is the first zone without a
// bitmap, and with three segments it is 98,280. The segment and index of the refused rows are not
// compared.
INSTANTIATE_TEST_SUITE_P(Zones, Index,
                         ::testing::Values(IndexCase{4, 0, StatusCode::Success, 0, 0},
                                           IndexCase{4, 32759, StatusCode::Success, 0, 32759},
                                           IndexCase{4, 32760, StatusCode::Success, 1, 0},
                                           IndexCase{4, 40000, StatusCode::Success, 1, 7240},
                                           IndexCase{4, 131039, StatusCode::Success, 3, 32759},
                                           IndexCase{4, 131040, StatusCode::InvalidZoneNumber, 0, 0},
                                           IndexCase{3, 98279, StatusCode::Success, 2, 32759},
                                           IndexCase{3, 98280, StatusCode::InvalidZoneNumber, 0, 0}));

struct RangeCase {
    UINT32 clustersPerZone;
    UINT32 zone;
    UINT32 first;
    UINT32 last;
    bool widen;
    UINT32 cbmZone;
    UINT32 startSector;
    UINT32 sectorCount;
};

// The start sector is index * sectors per stride + cluster / 4,096. Zone 1, clusters 4,095 to
// 4,096, touches sectors 64 and 65. Widening rounds outward to multiples of eight: zone 2,
// clusters 32,767 to 32,768, needs sectors 135 and 136 and gets 128 to 143.
class Range : public Geometry, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(Range, NamesTheSectorsThatHoldTheRunsBits)
{
    const RangeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(load(c.clustersPerZone));
    UINT32 cbmZone = 0;
    UINT32 start = 0;
    UINT32 count = 0;
    ASSERT_EQ(bitmaps.GetClusterBitmapRange(c.zone, c.first, c.last, cbmZone, start, count, c.widen).value,
              StatusCode::Success);
    EXPECT_EQ(cbmZone, c.cbmZone);
    EXPECT_EQ(start, c.startSector);
    EXPECT_EQ(count, c.sectorCount);
}

// The booted unit's bitmaps are 64 sectors apart; with 65,536 clusters a
// zone, 16.
INSTANTIATE_TEST_SUITE_P(Runs, Range,
                         ::testing::Values(RangeCase{kBootedClusters, 0, 0, 0, false, 100, 0, 1},
                                           RangeCase{kBootedClusters, 0, 0, 0, true, 100, 0, 8},
                                           RangeCase{kBootedClusters, 1, 4095, 4096, false, 100, 64, 2},
                                           RangeCase{kBootedClusters, 1, 4096, 4096, true, 100, 64, 8},
                                           RangeCase{kBootedClusters, 2, 32767, 32768, true, 100, 128, 16},
                                           RangeCase{kBootedClusters, 1, 0, kBootedClusters - 1, true, 100, 64, 64},
                                           RangeCase{kBootedClusters, 32759, 0, 0, false, 100, 32759 * 64, 1},
                                           RangeCase{kBootedClusters, 32760, 0, 0, false, 101, 0, 1},
                                           RangeCase{kBootedClusters, 131039, 262079, 262079, false, 103,
                                                     32759 * 64 + 63, 1},
                                           // The worked example: zone 40,000's bitmap from sector 115,840 of segment 1.
                                           RangeCase{65536, 40000, 5000, 5000, false, 101, 115841, 1},
                                           RangeCase{65536, 40000, 5000, 5100, true, 101, 115840, 8}));

// The inverse of the range lookup, with the end sector exclusive. The result follows the sectors,
// not the zone's size: sectors 64 to 128 hold 64 * 4,096 = 262,144 bits, so the last cluster named
// is 262,143 although the zone ends at 262,079. Callers must not take that last cluster as one
// that exists.
TEST_F(Geometry, AWindowsSectorsHoldTheClustersOfOneZone)
{
    struct Case {
        UINT32 clustersPerZone;
        UINT32 cbmZone;
        UINT32 start;
        UINT32 end;
        ClusterRun first;
        ClusterRun last;
    };
    const Case cases[] = {
        {65536, 101, 115840, 115848, {{40000, 0}, 1}, {{40000, 32767}, 1}},
        {65536, 101, 115848, 115856, {{40000, 32768}, 1}, {{40000, 65535}, 1}},
        {kBootedClusters, 100, 64, 128, {{1, 0}, 1}, {{1, 262143}, 1}},
        {kBootedClusters, 103, 32759 * 64, 32759 * 64 + 8, {{131039, 0}, 1}, {{131039, 32767}, 1}},
    };
    for (const Case& c : cases) {
        // One manager is initialised again for each geometry, so this also shows that no stride
        // from the previous case lingers.
        geometry.reset();
        ASSERT_NO_FATAL_FAILURE(load(c.clustersPerZone));
        ClusterRun first;
        ClusterRun last;
        bitmaps.GetClusterRange(c.cbmZone, c.start, c.end, first, last);
        EXPECT_EQ(first, c.first) << first;
        EXPECT_EQ(last, c.last) << last;
    }
}

// The offset is in bytes: index 7,240 * 8,192 = 59,310,080. A zone beyond the last segment writes
// the error into the stream instead of a location.
TEST_F(Geometry, TheBitmapLocationIsTheSegmentZoneAndTheIndexTimesTheStride)
{
    ASSERT_NO_FATAL_FAILURE(load(65536));
    std::ostringstream os;
    bitmaps.GetBitmapLocation(40000, os);
    bitmaps.GetBitmapLocation(131040, os);
    EXPECT_EQ(os.str(), "The cluster bitmap for zone 40000 resides at zone:offset 101:59310080\n"
                        "Unable to get cluster bitmap location: StatusCode::InvalidZoneNumber\n");
}

TEST_F(Geometry, AHeaderOfMoreThanFourSegmentsIsRefused)
{
    header.mCis.zoneBitmapSegmentCount = CMMetaData::NUM_CM_BITMAP_ZONES + 1;
    geometry.emplace(kBootedClusters);
    EXPECT_EQ(bitmaps.Initialize(&header, false).value, StatusCode::BadMetadata);
}

// The count goes into the header as well as the manager. This runs outside onPack, so there is no
// pack here to take zones from.
TEST_F(Geometry, AMinimalLoadCountsFourSegmentsAndAllocatesNone)
{
    geometry.emplace(kBootedClusters);
    header.mCis.zoneBitmapSegmentCount = 0;
    ASSERT_EQ(bitmaps.Initialize(&header, true).value, StatusCode::Success);
    ASSERT_EQ(bitmaps.InitialCreate(true).value, StatusCode::Success);
    EXPECT_EQ(bitmaps.GetSegmentCount(), CMMetaData::NUM_CM_BITMAP_ZONES);
    EXPECT_EQ(header.mCis.zoneBitmapSegmentCount, CMMetaData::NUM_CM_BITMAP_ZONES);
}

TEST_F(Geometry, ResetForgetsTheSegmentsForTheNextPack)
{
    ASSERT_NO_FATAL_FAILURE(load(kBootedClusters));
    ASSERT_EQ(bitmaps.GetSegmentCount(), 4u);
    // After a reset the segment accessor answers with zone 0 instead of the earlier zone 100, so a
    // stale segment zone cannot be carried over to another pack.
    bitmaps.Reset();
    EXPECT_EQ(bitmaps.GetSegmentCount(), 0u);
    EXPECT_EQ(bitmaps.GetZoneBitmapStride(), 0u);
    EXPECT_EQ(bitmaps.GetSegment(0).zone, 0u);
}

// ---- on a real pack

using cmpack::onPack;

// A new pack's header (no segment yet) and its bitmaps' geometry.
class NewPack {
public:
    // The order matters: Initialize works out the stride, the header takes it as its bitmap size,
    // and only then is the header created on the pack. With create true no segment is allocated,
    // which lets a test choose how many to add.
    NewPack()
    {
        header.mZoneBitmapCount = kZonesPerSegment;
        EXPECT_EQ(bitmaps.Initialize(&header, true).value, StatusCode::Success);
        header.SetClusterBitmapSize(bitmaps.GetZoneBitmapStride());
        EXPECT_EQ(header.InitialCreate(false).value, StatusCode::Success);
    }

    // Numbering starts at segment 0, so this is meant to be called once on a new pack. Each
    // segment commits in its own transaction, so the stored header counts it before the next
    // begins.
    void allocateSegments(UINT32 count)
    {
        for (UINT32 segment = 0; segment < count; ++segment) {
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(bitmaps.allocateClusterBitmapSegmentZone(segment, iot).value, StatusCode::Success);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        }
    }

    CMMetaData header;
    CMClusterBitmapManager bitmaps;
};

// Starts from an empty header that IsInitialized fills in, so the fields compared come from the
// pack and not from the manager's copy in memory.
CMMetaData storedHeader()
{
    CMMetaData header;
    bool initialized = false;
    EXPECT_EQ(header.IsInitialized(initialized).value, StatusCode::Success);
    EXPECT_TRUE(initialized);
    return header;
}

TEST(ClusterBitmaps, ANewPacksFourSegmentZonesAreOwnedAsSegmentsAndTransactional)
{
    onPack([] {
        NewPack pack;
        ASSERT_EQ(pack.bitmaps.InitialCreate(false).value, StatusCode::Success);
        ASSERT_EQ(pack.bitmaps.GetSegmentCount(), CMMetaData::NUM_CM_BITMAP_ZONES);
        const CMMetaData stored = storedHeader();
        ASSERT_EQ(stored.mCis.zoneBitmapSegmentCount, CMMetaData::NUM_CM_BITMAP_ZONES);
        std::vector<UINT32> zones;
        for (UINT32 i = 0; i < CMMetaData::NUM_CM_BITMAP_ZONES; ++i) {
            const CMMetaData::Segment& segment = stored.mCis.zoneBitmapSegments[i];
            EXPECT_EQ(segment.offset, 0u);
            EXPECT_EQ(segment.bitmapCount, kZonesPerSegment);
            EXPECT_EQ(pack.bitmaps.GetSegment(i).zone, segment.zone);
            // Counted before this zone is added to the list, so any hit means that two segments
            // share a zone.
            EXPECT_EQ(std::count(zones.begin(), zones.end(), segment.zone), 0) << "segment " << i;
            zones.push_back(segment.zone);
            const cmpack::ZoneOwner owner = cmpack::ownerOf(segment.zone);
            EXPECT_EQ(owner.kind, 5u) << "segment " << i;
            EXPECT_EQ(owner.number, i);
            EXPECT_TRUE(owner.transactional);
        }
        IOTracker iot(IOTracker::WRITE);
        // Index 4 is one past the last slot: the call has to fail and leave the count at four.
        EXPECT_EQ(pack.bitmaps.allocateClusterBitmapSegmentZone(4, iot).value, StatusCode::BadMetadata);
        EXPECT_EQ(pack.bitmaps.GetSegmentCount(), CMMetaData::NUM_CM_BITMAP_ZONES);
    });
}

TEST(ClusterBitmaps, APackOfTwoSegmentsGetsTheOtherTwoWhenItLoads)
{
    const std::string output = onPack([] {
        NewPack pack;
        ASSERT_NO_FATAL_FAILURE(pack.allocateSegments(2));
        // A second header and manager stand for the next load of the same pack. Segment 0 must
        // keep its zone, and the stored count must reach four, or the added zones would be lost at
        // the load after that.
        CMMetaData header = storedHeader();
        CMClusterBitmapManager bitmaps;
        ASSERT_EQ(bitmaps.Initialize(&header, false).value, StatusCode::Success);
        EXPECT_EQ(bitmaps.GetSegmentCount(), CMMetaData::NUM_CM_BITMAP_ZONES);
        EXPECT_EQ(bitmaps.GetSegment(0).zone, pack.bitmaps.GetSegment(0).zone);
        EXPECT_EQ(storedHeader().mCis.zoneBitmapSegmentCount, CMMetaData::NUM_CM_BITMAP_ZONES);
        EXPECT_EQ(cmpack::ownerOf(bitmaps.GetSegment(3).zone).number, 3u);
    });
    EXPECT_NE(output.find("Allocated segment 2 for CM bitmap"), std::string::npos) << output;
    EXPECT_NE(output.find("Allocated segment 3 for CM bitmap"), std::string::npos);
    EXPECT_NE(output.find("We now have 4 CM bitmap zones"), std::string::npos);
}

// The byte of a zone's bitmap as its segment zone holds it.
UINT8 storedBitmapByte(const CMClusterBitmapManager& bitmaps, UINT32 zone, UINT32 byte)
{
    UINT32 segment = 0;
    UINT32 index = 0;
    EXPECT_EQ(bitmaps.FindIndex(zone, segment, index).value, StatusCode::Success);
    // Fits in 32 bits: the largest, 32,759 * 32,768 + 32,767, is 1,073,479,679. The segment's own
    // offset is left out, which holds while new packs record it as 0.
    const UINT32 offset = index * bitmaps.GetZoneBitmapStride() + byte;
    // Reads the whole sector around the byte. For index 1 and byte 4,095 the offset is 36,863: the
    // sector starts at 36,352 and the byte is number 511 in it.
    return zonezero::readZone(bitmaps.GetSegment(segment).zone, offset / 512 * 512, 512)[offset % 512];
}

TEST(ClusterBitmaps, AWindowHoldsWholeUnitsOfOneBitmapAndWritesBackInItsTransaction)
{
    struct Case {
        UINT32 zone;
        UINT32 first;
        UINT32 last;
        ClusterRun windowFirst;
        ClusterRun windowLast;
    };
    // In order: two sectors of one window, two adjoining windows, the first bitmap of segment 1 at
    // its last window, and the last zone that has a bitmap. In the third, cluster 262,079 falls in
    // the window from 7 * 32,768 = 229,376, whose end lies past the zone's last cluster.
    const Case cases[] = {
        {1, 4095, 4096, {{1, 0}, 1}, {{1, 32767}, 1}},
        {1, 32767, 32768, {{1, 0}, 1}, {{1, 65535}, 1}},
        {32760, 262079, 262079, {{32760, 229376}, 1}, {{32760, 262143}, 1}},
        {131039, 0, 0, {{131039, 0}, 1}, {{131039, 32767}, 1}},
    };
    onPack([&] {
        NewPack pack;
        ASSERT_EQ(pack.bitmaps.InitialCreate(false).value, StatusCode::Success);
        for (const Case& c : cases) {
            IOTracker iot(IOTracker::WRITE);
            {
                BitmapSegmentLoader window(pack.bitmaps, iot);
                ASSERT_EQ(window.Load(c.zone, c.first, c.last).value, StatusCode::Success) << "zone " << c.zone;
                EXPECT_EQ(window.FirstCluster(), c.windowFirst) << window.FirstCluster();
                EXPECT_EQ(window.LastCluster(), c.windowLast) << window.LastCluster();
                // Where first and last are the same cluster the bit is set twice, which OR makes
                // harmless.
                for (const UINT32 cluster : {c.first, c.last}) {
                    UINT8* byte = window.GetAddress(c.zone, cluster);
                    ASSERT_NE(byte, nullptr);
                    *byte |= static_cast<UINT8>(1U << (cluster % 8));
                }
                // The bytes must lie in one unbroken stretch of memory even across sectors or
                // windows: clusters 4,095 and 4,096 are bytes 511 and 512, one apart.
                EXPECT_EQ(window.GetAddress(c.zone, c.last) - window.GetAddress(c.zone, c.first),
                          c.last / 8 - c.first / 8);
                ASSERT_EQ(window.WriteBack().value, StatusCode::Success);
            }
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
            for (const UINT32 cluster : {c.first, c.last}) {
                // The shift binds tighter than the mask, so this takes the one bit. It is read
                // from the segment zone only after the commit, since until then the change belongs
                // to the open transaction.
                EXPECT_EQ(storedBitmapByte(pack.bitmaps, c.zone, cluster / 8) >> (cluster % 8) & 1, 1)
                    << "zone " << c.zone << " cluster " << cluster;
            }
        }

        IOTracker iot(IOTracker::READ);
        // Zone 131,040 has no segment, so the load must fail without leaving a handle behind.
        BitmapSegmentLoader beyond(pack.bitmaps, iot);
        EXPECT_EQ(beyond.Load(131040, 0, 0).value, StatusCode::InvalidZoneNumber);
        EXPECT_EQ(beyond.Handle(), nullptr);
    });
}

TEST(ClusterBitmaps, AWindowLockedBeforehandIsReadByLoad)
{
    onPack([] {
        NewPack pack;
        ASSERT_EQ(pack.bitmaps.InitialCreate(false).value, StatusCode::Success);
        {
            // Stores a known byte first and commits it, so that the later load has something other
            // than zeros to find.
            IOTracker iot(IOTracker::WRITE);
            {
                BitmapSegmentLoader window(pack.bitmaps, iot);
                ASSERT_EQ(window.Load(2, 4096, 4096).value, StatusCode::Success);
                *window.GetAddress(2, 4096) = 0x01;
                ASSERT_EQ(window.WriteBack().value, StatusCode::Success);
            }
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        }
        UINT32 cbmZone = 0;
        UINT32 start = 0;
        UINT32 count = 0;
        // Widened, because the lock taken next has to cover whole windows: cluster 4,096 alone is
        // sector 1 of the bitmap, but the range starts at sector 0 and spans eight.
        ASSERT_EQ(pack.bitmaps.GetClusterBitmapRange(2, 4096, 4096, cbmZone, start, count, true).value,
                  StatusCode::Success);
        IOTracker iot(IOTracker::READ);
        CacheTrackerObject* handle = nullptr;
        ASSERT_EQ(zoneMetaDataCache().LockRange(cbmZone, start, count, handle, iot, 0, false, true, 0).value,
                  StatusCode::Success);
        // This constructor gets no zone or clusters, so the window's first cluster has to be
        // worked out from the locked range itself.
        BitmapSegmentLoader window(pack.bitmaps, handle, iot);
        ASSERT_EQ(window.Load().value, StatusCode::Success);
        EXPECT_EQ(window.FirstCluster(), (ClusterRun{{2, 0}, 1}));
        EXPECT_EQ(*window.GetAddress(2, 4096), 0x01);
        // Cluster 4,095 is the last bit of byte 511, just before the byte that was set. Still
        // zero, it shows that the read is not shifted by a byte.
        EXPECT_EQ(*window.GetAddress(2, 4095), 0x00);
    });
}

} // namespace
