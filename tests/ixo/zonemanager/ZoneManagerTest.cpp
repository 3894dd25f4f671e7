// The zone manager over the region stack's real disks: the pack load and
// its refusals, zone reads of every kind of redundancy against data placed
// in the regions by the region manager, the request checks, and stripe
// locks taken in the region metadata cache. Each test runs in a child.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/RegionMetaDataTracker.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"
#include "tests/support/ZoneLayout.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;
using regionstack::RegionStack;
using regionstack::Stages;

ZoneManager& zm() { return *ZoneManager::GetInstance(); }

// Callers such as loadPack and readZone read the locals that body wrote by reference as soon as
// this call returns, so body must have finished by then.
void onProcessThread(const std::function<void()>& body) { threadtest::runOnThread("tZoneManagerTest", 100, body); }

// The stack's start takes range locks, which need a thread of the process.
void startStack(RegionStack& stack)
{
    onProcessThread([&] { stack.start(); });
}

// Sets the clear-disk request on every call, so that a false here also takes back a true from an
// earlier load. Initialize runs before the load, on the same thread.
StatusCode loadPack(bool clearDisk, bool readOnly = false)
{
    SystemManager::GetInstance()->setClearDiskRequested(clearDisk);
    // Starts as a failure, so that a body that never reached the load cannot pass for a success.
    StatusCode status = StatusCode::InternalError;
    onProcessThread([&] {
        EXPECT_EQ(zm().Initialize().value, StatusCode::Success);
        status = readOnly ? zm().LoadDiskPackReadOnly() : zm().LoadDiskPack();
    });
    return status;
}

// The i >> 9 term adds one for each 512-byte sector. Without it the bytes would repeat every 256,
// all sectors would be alike, and a read from the wrong sector would go unseen. With seed 1, byte
// 0 is 29 and byte 512 is 30. The whole pattern repeats after 128 KiB.
std::vector<UINT8> pattern(size_t length, UINT32 seed)
{
    std::vector<UINT8> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<UINT8>((i * 131 + seed * 29 + (i >> 9)) & 0xFF);
    }
    return bytes;
}

DataWindow windowOf(const std::vector<UINT8>& bytes)
{
    DataWindow window(bytes.size(), 0, bytes.size());
    // The buffer's pointer is not const, hence the cast; here the buffer serves only as the source
    // of the write.
    DataBuffer source{static_cast<UINT32>(bytes.size()), const_cast<UINT8*>(bytes.data())};
    EXPECT_EQ(window.Write(source).value, StatusCode::Success);
    return window;
}

std::vector<UINT8> bytesOf(DataWindow& window)
{
    std::vector<UINT8> bytes(window.GetLength());
    DataBuffer target{static_cast<UINT32>(bytes.size()), bytes.data()};
    EXPECT_EQ(window.Read(target).value, StatusCode::Success);
    return bytes;
}

// Where the data copy of zone offset o lies: the slot from the entry's
// geometry, the offset in its region by the stripe rule.
UINT32 regionOffsetOf(const Entry& entry, UINT64 o)
{
    const UINT64 regionSize = SystemDrivePackInfo.mRegionSize;
    // Without striping, or with plain mirrors, zone data runs straight through a region, so the
    // remainder by the region size is the place in it.
    if (entry.GetStripeWidth() <= 1 || entry.GetRedundancyType() == Entry::Mirrored ||
        entry.GetRedundancyType() == Entry::Mirrored3) {
        return static_cast<UINT32>(o % regionSize);
    }
    const UINT64 block = entry.mStripeBlockSize;
    const UINT64 line = entry.GetStripeDataWidth() * block;
    return static_cast<UINT32>(((o % entry.GetRegionBoundary()) / line) * block + o % block);
}

// Puts `bytes` at zone offset `start` straight into the data regions,
// stripe block by stripe block.
void placeData(const Entry& entry, UINT64 start, const std::vector<UINT8>& bytes)
{
    // A mirrored type's read takes whichever copy answers first: every copy
    // holds the bytes.
    using Family = Entry::Family;
    const Family family = Entry::FamilyOf(entry.GetRedundancyType());
    const bool twoCopies = family == Family::Mirrored || family == Family::MStripe;
    const bool threeCopies = family == Family::Mirrored3 || family == Family::M3Stripe;
    // An unstriped zone is cut into 4096-byte pieces. As the region size is a multiple of 12 KiB,
    // no such piece crosses from one region into the next.
    const UINT64 block = entry.GetStripeWidth() <= 1 ? 4096 : entry.mStripeBlockSize;
    IOTracker iot(IOTracker::WRITE);
    for (UINT64 at = start; at < start + bytes.size();) {
        // The piece ends at the end of its block or of the data, whichever comes first. The slots
        // and the region offset are worked out for its first byte alone, so it must not run into
        // another block. With 4096-byte blocks, a piece at 5000 ends at 8192 and is 3192 bytes
        // long.
        const UINT64 n = std::min<UINT64>((at / block + 1) * block, start + bytes.size()) - at;
        // One slot for the data copy, a second for both mirrored groups, a third for the
        // three-copy group. The redundancy regions of any other family are not written here, so
        // they need not agree with the data placed.
        std::vector<unsigned int> slots(1 + (twoCopies || threeCopies ? 1 : 0) + (threeCopies ? 1 : 0));
        ASSERT_EQ(entry.CalculateDataRegion(at, slots[0]).value, StatusCode::Success);
        if (slots.size() > 1) {
            ASSERT_EQ(entry.CalculatePrimaryRedundancyRegion(at, slots[1]).value, StatusCode::Success);
        }
        if (slots.size() > 2) {
            ASSERT_EQ(entry.CalculateSecondaryRedundancyRegion(at, slots[2]).value, StatusCode::Success);
        }
        std::vector<UINT8> piece(bytes.begin() + (at - start), bytes.begin() + (at - start + n));
        DataWindow window = windowOf(piece);
        // All copies lie at the same offset in their own regions; only the disk and the region
        // number differ from slot to slot.
        for (unsigned int slot : slots) {
            ASSERT_EQ(RegionManager::GetInstance()
                          ->WriteData(entry.mLogicalDisk[slot], entry.mRegionNumber[slot], regionOffsetOf(entry, at),
                                      window, iot)
                          .value,
                      StatusCode::Success);
        }
        at += n;
    }
    ASSERT_EQ(iot.commit().value, StatusCode::Success);
}

// The size of bytes on entry is the length asked for, so the caller must size the vector first.
StatusCode readZone(unsigned long zone, unsigned long offset, std::vector<UINT8>& bytes,
                    ZoneManager::ZMIOType type = ZoneManager::ZMIOUserData)
{
    DataWindow window(bytes.size(), 0, bytes.size());
    StatusCode status = StatusCode::InternalError;
    onProcessThread([&] {
        IOTracker iot(IOTracker::READ);
        status = zm().ReadData(zone, offset, window, iot, type);
    });
    // After a failed read the caller's vector keeps its old contents.
    if (status.ok()) {
        bytes = bytesOf(window);
    }
    return status;
}

// A new pack, loaded: zones 0 and 1 made by the load.
void startLaidOut(RegionStack& stack)
{
    startStack(stack);
    ASSERT_EQ(loadPack(true).value, StatusCode::Success);
}

TEST(ZoneManagerLoad, ANewPackLoadsWithClearDiskAndUnloadsClearingTheZoneSize)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack;
        startLaidOut(stack);
        EXPECT_TRUE(zm().IsPackLoaded());
        // The stripe lock test probes held ranges through this tracker, which works because the
        // locks are taken in this same cache.
        EXPECT_EQ(zm().GetStripeLockTracker(), SystemManager::GetInstance()->pRegionMetaDataTracker);
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(zm().CheckZoneValid(0, iot).value, StatusCode::Success);
        UINT32 allocated = 0;
        EXPECT_EQ(zm().GetAllocatedZoneCount(allocated, ZoneManager::TotalPool).value, StatusCode::Success);
        EXPECT_EQ(allocated, 1u) << "zone one holds no regions";
        ASSERT_NE(zm().GetZeroedWindow(), nullptr);
        EXPECT_EQ(zm().GetZeroedWindow()->GetLength(), ZoneManager::kZeroedWindowSize);

        onProcessThread([] { EXPECT_EQ(zm().UnloadDiskPack().value, StatusCode::Success); });
        EXPECT_FALSE(zm().IsPackLoaded());
        EXPECT_FALSE(SystemDrivePackInfo.mZoneSet);
    });
}

// Each refusal leaves the pack unloaded.
TEST(ZoneManagerLoad, RefusesAPackItCannotLoad)
{
    struct Case {
        const char* name;
        bool clearDisk;
        bool readOnly;
        UINT32 regionSizeChange;
    };
    // 32 KiB is two times 12 KiB and 8 KiB over, so adding it to a size that is a multiple of 12
    // KiB leaves one that is not.
    const Case cases[] = {
        {"no copy and no clear-disk request", false, false, 0},
        {"new pack read-only", true, true, 0},
        {"region size not a multiple of 12 KiB", true, false, 32 * 1024},
    };
    int stage = 0; // numbered apart: a stage's child plays the first of its number
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stages stages;
        stages.run(++stage, [&] {
            RegionStack stack;
            startStack(stack);
            const UINT32 regionSize = SystemDrivePackInfo.mRegionSize;
            // The size is changed for the load alone: the stack has started with the real one, and
            // it is put back before the stack goes away.
            SystemDrivePackInfo.mRegionSize += c.regionSizeChange;
            const StatusCode status = loadPack(c.clearDisk, c.readOnly);
            SystemDrivePackInfo.mRegionSize = regionSize;
            EXPECT_EQ(status.value, StatusCode::BadMetadata);
            EXPECT_FALSE(zm().IsPackLoaded());
            EXPECT_FALSE(zm().GetZoneTable().IsLoaded());
        });
    }
}

// Known data in the regions reads back through the zone, over a range of
// an odd number of sectors that starts and ends inside stripe blocks and
// crosses stripe lines and a region boundary.
TEST(ZoneRead, EveryKindOfRedundancyReadsTheDataInItsRegions)
{
    struct Case {
        Entry::RedundancyType type;
        std::vector<UINT16> disks;
    };
    const Case cases[] = {
        {Entry::None, {2}},
        {Entry::SelfMirrored, {3}},
        {Entry::Mirrored, {0, 1}},
        {Entry::Mirrored3, {0, 1, 2}},
        {Entry::MStripe4, {0, 1, 2, 3}},
        {Entry::HStripe3, {0, 1, 2}},
        {Entry::HStripe4, {0, 1, 2, 3}},
        {Entry::HStripe5, {0, 1, 2, 3, 4}},
        {Entry::DRStripe4, {0, 1, 2, 3}},
        {Entry::DRStripe5, {0, 1, 2, 3, 4}},
    };
    Stages stages;
    stages.run(1, [&] {
        // The five-disk types below name disks 0 to 4.
        RegionStack stack(regionstack::disksInSlots(5));
        startLaidOut(stack);
        UINT32 seed = 1;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.type);
            ZoneLayout layout;
            unsigned long zone = 0;
            onProcessThread([&] { ASSERT_EQ(layout.AddZone(c.type, c.disks, zone).value, StatusCode::Success); });
            const Entry entry = ZoneLayout::Lookup(zone);
            const UINT64 block = std::max<UINT64>(entry.mStripeBlockSize, 4096);
            // With 4096-byte blocks, the range starts 13824 bytes before the region boundary and
            // ends 13312 bytes after it. Its length is 27136 bytes, or 53 sectors. The odd 3
            // sectors here and 5 in the length keep both ends off the block edges.
            const UINT64 start = entry.GetRegionBoundary() - 3 * block - 3 * 512;
            // Each case has its own seed, so bytes placed for an earlier zone cannot pass for this
            // one's.
            const std::vector<UINT8> expected = pattern(6 * block + 5 * 512, seed++);
            placeData(entry, start, expected);
            std::vector<UINT8> read(expected.size());
            ASSERT_EQ(readZone(zone, static_cast<unsigned long>(start), read).value, StatusCode::Success);
            EXPECT_TRUE(read == expected);
        }
    });
}

TEST(ZoneRead, RequestChecksComeBeforeAnyDiskIO)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack;
        startLaidOut(stack);
        ZoneLayout layout;
        unsigned long zone = 0;
        onProcessThread([&] { ASSERT_EQ(layout.AddZone(Entry::Mirrored, {2, 3}, zone).value, StatusCode::Success); });
        const unsigned long zoneSize = SystemDrivePackInfo.mZoneSize;
        // The 4096 bytes that end exactly at the zone size are still inside the zone; one byte
        // more from the same offset is an overflow.
        std::vector<UINT8> last(4096);
        EXPECT_EQ(readZone(zone, zoneSize - 4096, last).value, StatusCode::Success);
        std::vector<UINT8> past(4097);
        EXPECT_EQ(readZone(zone, zoneSize - 4096, past).value, StatusCode::ZoneOverflow);

        ErrorPolicy* policy = ErrorPolicy::GetInstance();
        // The counters are named for writes, but the refused reads below raise them too. They are
        // compared with the values from before, not with fixed numbers.
        const UINT32 userToMeta = policy->globalErrorCount(GlobalErrorTracker::USER_WRITE_TO_METADATA_ZONE);
        const UINT32 metaToUser = policy->globalErrorCount(GlobalErrorTracker::META_WRITE_TO_USERDATA_ZONE);
        EXPECT_EQ(readZone(0, 0, last, ZoneManager::ZMIOUserData).value, StatusCode::InvalidZoneNumber);
        EXPECT_EQ(policy->globalErrorCount(GlobalErrorTracker::USER_WRITE_TO_METADATA_ZONE), userToMeta + 1);
        EXPECT_EQ(readZone(zone, 0, last, ZoneManager::ZMIOMetadata).value, StatusCode::InvalidZoneNumber);
        EXPECT_EQ(policy->globalErrorCount(GlobalErrorTracker::META_WRITE_TO_USERDATA_ZONE), metaToUser + 1);
        // The same zone and offset that were refused as user data are read as metadata, so it was
        // the type that caused the refusal.
        EXPECT_EQ(readZone(0, 0, last, ZoneManager::ZMIOMetadata).value, StatusCode::Success);
        EXPECT_EQ(readZone(9999, 0, last).value, StatusCode::InvalidZoneNumber);
    });
}

// LockStripes takes one lock per region-boundary piece in the region
// metadata cache and UnlockStripes gives them all back; mirrored zones
// take none.
TEST(StripeLocks, EachRegionBoundaryPieceHoldsItsOwnRange)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack;
        startLaidOut(stack);
        ZoneLayout layout;
        unsigned long striped = 0;
        unsigned long mirrored = 0;
        onProcessThread([&] {
            ASSERT_EQ(layout.AddZone(Entry::HStripe4, {0, 1, 2, 3}, striped).value, StatusCode::Success);
            ASSERT_EQ(layout.AddZone(Entry::Mirrored, {0, 1}, mirrored).value, StatusCode::Success);
        });
        const Entry entry = ZoneLayout::Lookup(striped);
        const unsigned long boundary = entry.GetRegionBoundary();
        // The range begins 8192 bytes before the first boundary and ends 8192 bytes after the
        // second. That makes three pieces: 8192 bytes, one whole boundary and 8192 bytes, hence
        // the three entries in locks.
        const unsigned long offset = boundary - 8192;
        const unsigned long length = boundary + 16384;
        onProcessThread([&] {
            IOTracker iot(IOTracker::WRITE);
            ZoneManager::StripeLockArray* locks[3] = {nullptr, nullptr, nullptr};
            ASSERT_EQ(zm().LockStripes(striped, offset, length, locks, iot).value, StatusCode::Success);
            CacheRangeTracker* tracker = zm().GetStripeLockTracker();
            for (unsigned j = 0; j < 3; ++j) {
                SCOPED_TRACE(j);
                ASSERT_NE(locks[j], nullptr);
                EXPECT_NE((*locks[j])[0], nullptr);
            }
            // The first piece's lines are held: a second lock on them would wait.
            unsigned int slot = 0;
            ASSERT_EQ(entry.CalculatePrimaryRedundancyRegion(offset, slot).value, StatusCode::Success);
            const UINT64 lastLine =
                (static_cast<UINT64>(entry.mRegionNumber[slot]) + 1) * SystemDrivePackInfo.mRegionSize / 512 - 1;
            EXPECT_NE(tracker->TestLockRange(entry.mLogicalDisk[slot], lastLine, 1).value, StatusCode::Success);
            // Unlocking is given the same zone, offset and length as the locking, and it sets each
            // entry of locks back to null.
            ASSERT_EQ(zm().UnlockStripes(striped, offset, length, locks, iot).value, StatusCode::Success);
            for (auto* lock : locks) {
                EXPECT_EQ(lock, nullptr);
            }
            // The same probe now succeeds, which shows that the earlier refusal came from the
            // stripe lock.
            EXPECT_EQ(tracker->TestLockRange(entry.mLogicalDisk[slot], lastLine, 1).value, StatusCode::Success);

            ZoneManager::StripeLockArray* none = nullptr;
            EXPECT_EQ(zm().LockStripe(mirrored, 0, 4096, none, iot).value, StatusCode::Success);
            EXPECT_EQ(none, nullptr);
            // The null that LockStripe left is accepted here, so a caller can pair the two calls
            // without asking first whether the zone is mirrored.
            EXPECT_EQ(zm().UnlockStripe(mirrored, none, iot).value, StatusCode::Success);
            EXPECT_EQ(iot.commit().value, StatusCode::Success);
        });
    });
}

} // namespace
