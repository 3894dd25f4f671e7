// A pool's zone and space bitmaps on a real zone 0: created zeroed at each
// pool's offset, one sector written per change, the bits' places, the
// statistics, the range of the queries, and the bit kept as it was when
// its save fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ixo/clustermanager/CMMetaData.h"
#include "ixo/clustermanager/ZoneSpaceBitmap.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/IOTracker.h"
#include "tests/ixo/clustermanager/CmPackSupport.h"

namespace {

using cmpack::onPack;
using zonezero::readZone;
using zonezero::writeZone;

// The length of one bitmap in bytes. A pool has two of them, so its area takes 2 * kLength and the
// areas of both pools take 4 * kLength.
constexpr UINT32 kLength = ZoneSpaceBitmap::kNewBitmapLength;
constexpr UINT32 kBulk = 0;
constexpr UINT32 kTrans = 1;

// A header on the pack and the pools' bitmaps, created or loaded.
class Bitmaps {
public:
    // Initialize refuses a header that has not been created or loaded, as the last test shows, so
    // the header is created here before any bitmap uses it. The tests declare their bitmaps after
    // this object, which means the header and the lock outlive them.
    Bitmaps()
    {
        header.SetClusterBitmapSize(32768);
        EXPECT_EQ(header.InitialCreate(false).value, StatusCode::Success);
    }

    // With create true the bitmaps are written out as zeros; with false they are read from what an
    // earlier object stored.
    StatusCode::Code initialize(ZoneSpaceBitmap& bitmap, UINT32 pool, bool create)
    {
        return bitmap.Initialize(pool, &header, create, lock).value;
    }

    // Pool p's bitmaps as stored: zone bitmap, then space bitmap.
    std::vector<UINT8> stored(UINT32 pool)
    {
        // Pool 0 starts at base() and pool 1 at base() + 2 * kLength. In the returned bytes, index
        // kLength is the first byte of the space bitmap.
        return readZone(header.mMetaDataZone, base() + 2 * kLength * pool, 2 * kLength);
    }

    // The bitmaps begin right after the cisMaxSize bytes kept for the header.
    UINT32 base() const { return header.mMetaDataLocation + CMMetaData::cisMaxSize; }

    CMMetaData header;
    ExtendingLockObject lock{"eCMZoneSpaceBitmapLock", 41};
};

// Zones up to `last` in use in the zone table, as the setters require.
void zonesInUseUpTo(UINT32 last)
{
    ZoneTable& table = ZoneManager::GetInstance()->GetZoneTable();
    // Starts at the table's present size, so existing entries are left alone. With 4 entries and
    // last at 4103, it adds zones 4 to 4103; with last already covered, it adds none.
    for (UINT32 zone = static_cast<UINT32>(table.GetNumberEntries()); zone <= last; ++zone) {
        ZoneTable::ZoneTableEntry entry;
        entry.mZoneNumber = zone;
        entry.mFlags = ZoneTable::ZoneTableEntry::InUseFlag | ZoneTable::ZoneTableEntry::InitCompleteFlag;
        ASSERT_EQ(table.AddEntry(entry).value, StatusCode::Success);
    }
}

// Returns the setter's own status. The commit is checked apart from it and must succeed even when
// the setter has failed.
StatusCode::Code setZone(ZoneSpaceBitmap& bitmap, UINT32 zone, bool owned)
{
    IOTracker iot(IOTracker::WRITE);
    const StatusCode status = bitmap.SetZoneBitmapState(zone, owned, iot);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
    return status.value;
}

StatusCode::Code setSpace(ZoneSpaceBitmap& bitmap, UINT32 zone, bool hasSpace)
{
    IOTracker iot(IOTracker::WRITE);
    const StatusCode status = bitmap.SetSpaceBitmapState(zone, hasSpace, iot);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
    return status.value;
}

TEST(ZoneSpaceBitmap, ANewPackGivesEachPoolTwoZeroedBitmapsAtItsOffset)
{
    onPack([] {
        Bitmaps pack;
        // Fills the areas of both pools with non-zero bytes first, so the zeros found later must
        // have been written by Initialize.
        writeZone(pack.header.mMetaDataZone, pack.base(), std::vector<UINT8>(4 * kLength, 0xA5));
        ZoneSpaceBitmap bulk;
        ZoneSpaceBitmap trans;
        ASSERT_EQ(pack.initialize(bulk, kBulk, true), StatusCode::Success);
        ASSERT_EQ(pack.initialize(trans, kTrans, true), StatusCode::Success);
        EXPECT_EQ(bulk.PoolOffset(), pack.base());
        EXPECT_EQ(trans.PoolOffset(), pack.base() + 2 * kLength);
        EXPECT_EQ(bulk.BitmapLength(), kLength);
        for (const UINT32 pool : {kBulk, kTrans}) {
            const std::vector<UINT8> stored = pack.stored(pool);
            EXPECT_EQ(std::count(stored.begin(), stored.end(), 0), 2 * kLength) << "pool " << pool;
        }
        // Creation counts as one write per bitmap, however many sectors the bitmap spans.
        EXPECT_EQ(bulk.m_zone_bitmap_writes, 1u);
        EXPECT_EQ(bulk.m_space_bitmap_writes, 1u);
    });
}

TEST(ZoneSpaceBitmap, AZoneBitIsItsBitOfItsByteAndOnlyItsSectorIsWritten)
{
    struct Case {
        UINT32 zone;
        UINT32 byte;
        UINT8 bit;
    };
    // The byte is zone / 8 and the bit is 1 << (zone % 8): zone 4103 gives byte 512 and bit 7,
    // which is 0x80. Zones 4095 and 4096 lie on the two sides of a sector boundary.
    const Case cases[] = {{1, 0, 0x02}, {7, 0, 0x80}, {4095, 511, 0x80}, {4096, 512, 0x01}, {4103, 512, 0x80}};
    onPack([&] {
        ASSERT_NO_FATAL_FAILURE(zonesInUseUpTo(4103));
        Bitmaps pack;
        ZoneSpaceBitmap bulk;
        ZoneSpaceBitmap trans;
        ASSERT_EQ(pack.initialize(bulk, kBulk, true), StatusCode::Success);
        ASSERT_EQ(pack.initialize(trans, kTrans, true), StatusCode::Success);
        for (const Case& c : cases) {
            // Other bytes on disk than in memory: a save of more than the
            // bit's sector would overwrite them.
            std::vector<UINT8> junk(2 * kLength, 0x5A);
            writeZone(pack.header.mMetaDataZone, pack.base(), junk);
            // Rounds the byte down to its sector: 511 gives 0 and 512 gives 512. The expected
            // image has that sector as it is in memory, zeros and the one bit, and junk everywhere
            // else.
            const UINT32 sector = c.byte / 512 * 512;
            std::fill_n(junk.begin() + sector, 512, 0);
            junk[c.byte] = c.bit;

            const UINT32 writes = bulk.m_zone_bitmap_writes;
            ASSERT_EQ(setZone(bulk, c.zone, true), StatusCode::Success) << "zone " << c.zone;
            EXPECT_EQ(bulk.m_zone_bitmap_writes, writes + 1);
            EXPECT_TRUE(pack.stored(kBulk) == junk) << "zone " << c.zone;
            EXPECT_TRUE(bulk.ZoneBit(c.zone));
            // Clears the bit again so the bitmap in memory is all zeros for the next case, as the
            // expected image assumes.
            ASSERT_EQ(setZone(bulk, c.zone, false), StatusCode::Success);
        }
        // A second object then loads the TRANS pool's area, which proves that the bit was stored
        // at that pool's offset and not just kept in memory.
        ASSERT_EQ(setZone(trans, 4096, true), StatusCode::Success);
        ZoneSpaceBitmap loaded;
        ASSERT_EQ(pack.initialize(loaded, kTrans, false), StatusCode::Success);
        EXPECT_TRUE(loaded.ZoneBit(4096));
        EXPECT_FALSE(loaded.ZoneBit(4095));
        EXPECT_EQ(loaded.m_zone_bitmap_reads, 1u);
        EXPECT_EQ(loaded.m_space_bitmap_reads, 1u);
    });
}

TEST(ZoneSpaceBitmap, SpaceBitsCountTheirChangesAndWriteNothingWhenUnchanged)
{
    onPack([] {
        Bitmaps pack;
        ZoneSpaceBitmap bulk;
        ASSERT_EQ(pack.initialize(bulk, kBulk, true), StatusCode::Success);
        // Creation has already counted a write, so later counts are compared with this value and
        // not with 0.
        const UINT32 created = bulk.m_space_bitmap_writes;
        ASSERT_EQ(setSpace(bulk, 1, true), StatusCode::Success);
        EXPECT_EQ(bulk.m_zones_from_zero, 1u);
        EXPECT_EQ(bulk.m_space_bitmap_writes, created + 1);
        ASSERT_EQ(setSpace(bulk, 1, true), StatusCode::Success);
        EXPECT_EQ(bulk.m_zones_from_zero, 1u);
        EXPECT_EQ(bulk.m_space_bitmap_writes, created + 1) << "an unchanged bit writes nothing";
        ASSERT_EQ(setSpace(bulk, 1, false), StatusCode::Success);
        EXPECT_EQ(bulk.m_zones_to_zero, 1u);
        ASSERT_EQ(setSpace(bulk, 1, true), StatusCode::Success);
        EXPECT_EQ(bulk.m_zones_from_zero, 2u);
        EXPECT_EQ(pack.stored(kBulk)[kLength], 0x02) << "the space bitmap follows the zone bitmap";
        // Zone 4096 lies well within the bitmap, but this test adds no entry for it to the zone
        // table, and the setter turns it down for that reason.
        EXPECT_EQ(setSpace(bulk, 4096, true), StatusCode::InvalidZoneNumber) << "a zone not in use";
    });
}

TEST(ZoneSpaceBitmap, QueriesReachTheBitmapsEnd)
{
    onPack([] {
        Bitmaps pack;
        ZoneSpaceBitmap bitmap;
        bool bit = true;
        EXPECT_EQ(bitmap.GetZoneBitmapState(0, bit).value, StatusCode::CM_InvalidZoneNumber) << "nothing loaded";
        EXPECT_EQ(bitmap.GetSpaceBitmapState(0, bit).value, StatusCode::CM_InvalidZoneNumber);
        ASSERT_EQ(pack.initialize(bitmap, kBulk, true), StatusCode::Success);
        // One bit per zone puts 262,144 zones in 32,768 bytes, so 262143 is the last valid number
        // and 262144 the first one past the end.
        EXPECT_EQ(bitmap.GetZoneBitmapState(262143, bit).value, StatusCode::Success);
        EXPECT_FALSE(bit);
        EXPECT_EQ(bitmap.GetZoneBitmapState(262144, bit).value, StatusCode::CM_InvalidZoneNumber);
        EXPECT_EQ(bitmap.GetSpaceBitmapState(262144, bit).value, StatusCode::CM_InvalidZoneNumber);
    });
}

TEST(ZoneSpaceBitmap, AFailedSaveOfAZoneBitLeavesTheBitAsItWas)
{
    onPack([] {
        Bitmaps pack;
        ZoneSpaceBitmap bulk;
        ASSERT_EQ(pack.initialize(bulk, kBulk, true), StatusCode::Success);
        const UINT32 zoneBitmap = pack.base();
        // Zone 1 is in the first sector of the zone bitmap, so its save is the write that starts
        // at this offset.
        zonezero::FailingZoneWrites failing(
            [&](unsigned long offset, const std::vector<UINT8>&) { return offset == zoneBitmap; });
        EXPECT_EQ(setZone(bulk, 1, true), StatusCode::WriteError);
        EXPECT_TRUE(failing.Fired());
        EXPECT_FALSE(bulk.ZoneBit(1));
        // The failing object is still alive and the same offset is written again, so the test
        // counts on it to refuse a single write.
        ASSERT_EQ(setZone(bulk, 1, true), StatusCode::Success) << "the bit can be set once the disk takes it";
    });
}

TEST(ZoneSpaceBitmap, AHeaderNotLoadedIsADiskPackNotLoaded)
{
    onPack([] {
        CMMetaData header;
        ExtendingLockObject lock("eCMZoneSpaceBitmapLock", 41);
        ZoneSpaceBitmap bitmap;
        EXPECT_EQ(bitmap.Initialize(kBulk, &header, true, lock).value, StatusCode::DiskPackNotLoaded);
        // The length stays 0 after the refusal, so the object is still in its unloaded state.
        EXPECT_EQ(bitmap.BitmapLength(), 0u);
    });
}

} // namespace
