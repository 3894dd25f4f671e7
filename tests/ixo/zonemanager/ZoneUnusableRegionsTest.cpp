// Marking regions unusable on the region stack's real disks: the refusals
// (a copy the zone has not, a copy given up already, a stripe row that has
// lost all its redundancy, read-only mode, an exclusive hold with a read
// tracker), what a marking leaves (the entry, the recovery block, the bad
// region count, the critical-disk map, the scrub and patch asked of the
// layout), a marking whose entry write fails, and a media error under an
// HStripe4 zone across a restart.
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/layout/DataScrubber.h"
#include "tests/ixo/zonemanager/ZoneDataTestSupport.h"

namespace {

using namespace zonedatatest;
using regionstack::RegionStack;
using regionstack::Stages;

struct Marked {
    StatusCode::Code status;
    UINT16 ld;
    UINT32 region;
};

// MarkRegionUnusable as the read path calls it: the zone-table lock shared.
Marked mark(unsigned long zone, UINT32 offset, UINT32 dataCopy)
{
    Marked marked{StatusCode::Success, 0, 0};
    onProcessThread([&] {
        IOTracker iot(IOTracker::READ);
        ExtendingLockObject::SharedLockInstance hold(&zm().m_zone_table_lock, iot);
        marked.status = zm().MarkRegionUnusable(zone, offset, dataCopy, marked.ld, marked.region, iot).value;
    });
    return marked;
}

UINT32 unavailableRegions(UINT16 ld)
{
    UINT32 count = 0;
    onProcessThread([&] { count = RegionManager::GetInstance()->FindLogicalDisk(ld)->header->unavailRegions.Get(); });
    return count;
}

UINT32 recoveryBlockCrc(UINT16 ld, UINT32 region)
{
    RecoveryBlock block{};
    onProcessThread([&] {
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(RegionManager::GetInstance()->ReadRecoveryBlock(ld, region, block, iot).value, StatusCode::Success);
    });
    return block.crc.Get();
}

// The system event log's records not yet written, joined by line feeds.
std::string pendingEvents()
{
    std::string text;
    for (const EVENT_LOG_RECORD& record : SystemManager::GetInstance()->mEventLog->PendingRecords()) {
        text += std::string(record.text) + "\n";
    }
    return text;
}

void setZoneTablePoint(const char* action, const char* point)
{
    std::string verb = action;
    std::string name = point;
    char* argv[] = {verb.data(), name.data()};
    std::ostringstream out;
    onProcessThread([&] {
        ASSERT_EQ(zm().GetZoneTable().GetErrorInjection().enableAPIInjectionPoint("zt", 2, argv, out).value,
                  StatusCode::Success);
    });
}

TEST(ZoneUnusableRegions, RefusalsLeaveTheEntryAsItWas)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack(regionstack::disksInSlots(5));
        ParityZones zones;
        ASSERT_NO_FATAL_FAILURE(loadParityZones(stack, zones));
        struct Step {
            const char* what;
            unsigned long zone;
            UINT32 dataCopy;
            StatusCode::Code expected;
        };
        // In order: each step sees what the ones before it marked. All at
        // zone offset 0, one stripe row of each zone.
        const Step steps[] = {
            {"a copy no zone has", zones.hstripe, 3, StatusCode::InternalError},
            {"HStripe4 data", zones.hstripe, 0, StatusCode::Success},
            {"the same copy again", zones.hstripe, 0, StatusCode::InternalError},
            {"HStripe4 parity of a row that lost its data", zones.hstripe, 1, StatusCode::InternalError},
            {"DRStripe5 data", zones.drstripe, 0, StatusCode::Success},
            {"DRStripe5 P after one loss", zones.drstripe, 1, StatusCode::Success},
            {"DRStripe5 Q after two losses", zones.drstripe, 2, StatusCode::InternalError},
            {"a zone not in use", 99, 0, StatusCode::InvalidZoneNumber},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            const Entry before = lookup(step.zone);
            EXPECT_EQ(mark(step.zone, 0, step.dataCopy).status, step.expected);
            if (step.expected != StatusCode::Success) {
                EXPECT_TRUE(lookup(step.zone).Matches(before));
            }
        }

        const Entry before = lookup(zones.hstripe);
        onProcessThread([] { zm().GetZoneTable().SetReadOnly(true); });
        EXPECT_EQ(mark(zones.hstripe, 0x10000, 0).status, StatusCode::ReadOnlyMode);
        onProcessThread([] { zm().GetZoneTable().SetReadOnly(false); });
        onProcessThread([&] {
            IOTracker iot(IOTracker::READ);
            ExtendingLockObject::ExclusiveLockInstance hold(&zm().m_zone_table_lock);
            UINT16 ld = 0;
            UINT32 region = 0;
            EXPECT_EQ(zm().MarkRegionUnusable(zones.hstripe, 0x10000, 0, ld, region, iot).value,
                      StatusCode::InternalError)
                << "an exclusive hold with a read tracker";
        });
        EXPECT_TRUE(lookup(zones.hstripe).Matches(before));
    });
}

TEST(ZoneUnusableRegions, APatchGivesTheRegionUpAndAsksForItsScrub)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack;
        startStack(stack);
        ASSERT_NO_FATAL_FAILURE(loadPack());
        const unsigned long zone = addZone(Entry::HStripe4, {0, 1, 2, 3});
        const Entry before = lookup(zone);
        // Column 1's first block: slot 8 on disk 1.
        const UINT32 offset = before.mStripeBlockSize;
        const UINT16 ld = before.mLogicalDisk[8];
        const UINT32 region = before.mRegionNumber[8];
        const UINT32 unavailable = unavailableRegions(ld);
        const size_t patches = LayoutManager::GetInstance()->PatchRequests().size();
        StatusCode patched;
        onProcessThread([&] {
            IOTracker iot(IOTracker::READ);
            ExtendingLockObject::SharedLockInstance hold(&zm().m_zone_table_lock, iot);
            patched = LayoutManager::GetInstance()->InitiateBackgroundPatch(zone, offset, 0, iot);
        });
        ASSERT_EQ(patched.value, StatusCode::Success);

        const Entry after = lookup(zone);
        EXPECT_EQ(after.mRegionNumber[8], 0u);
        EXPECT_EQ(after.mLogicalDisk[8], ld) << "the disk stays in the slot";
        EXPECT_EQ(recoveryBlockCrc(ld, region), 0u) << "invalidated";
        EXPECT_EQ(unavailableRegions(ld), unavailable + 1);
        // Written, then the map refreshed: the zone can now lose none of
        // its other disks.
        EXPECT_EQ(DiskPackManager::GetInstance()->getCriticalDiskMap(), 0b1101u);
        EXPECT_EQ(DataScrubber::GetInstance()->RegionScrubRequests(),
                  (std::vector<DataScrubber::RegionScrub>{{ld, region}}));
        ASSERT_EQ(LayoutManager::GetInstance()->PatchRequests().size(), patches + 1);
        EXPECT_EQ(LayoutManager::GetInstance()->PatchRequests().back(), (LayoutManager::PatchRequest{zone, offset, 0}));
        EXPECT_EQ(LayoutManager::GetInstance()->mRelayoutInProgress, 0);

        // The same block again: refused, so neither a scrub nor a patch.
        onProcessThread([&] {
            IOTracker iot(IOTracker::READ);
            ExtendingLockObject::SharedLockInstance hold(&zm().m_zone_table_lock, iot);
            patched = LayoutManager::GetInstance()->InitiateBackgroundPatch(zone, offset, 0, iot);
        });
        EXPECT_EQ(patched.value, StatusCode::InternalError);
        EXPECT_EQ(DataScrubber::GetInstance()->RegionScrubRequests().size(), 1u);
        EXPECT_EQ(LayoutManager::GetInstance()->PatchRequests().size(), patches + 1);
        std::ostringstream event;
        event << "ZM: Marking region 8(1:" << region << ") unusable in zone " << zone
              << " (offset 0x00004000 copy #0\n";
        EXPECT_NE(pendingEvents().find(event.str()), std::string::npos) << pendingEvents();
    });
    EXPECT_NE(stages.output().find("Requesting restart of relayout due to InitiateBackgroundPatch()"),
              std::string::npos);
}

TEST(ZoneUnusableRegions, AnEntryWriteNoCopyTookIsReturnedAndMarksNothing)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack;
        startStack(stack);
        ASSERT_NO_FATAL_FAILURE(loadPack());
        const unsigned long zone = addZone(Entry::HStripe4, {0, 1, 2, 3});
        const Entry before = lookup(zone);
        const UINT32 unavailable = unavailableRegions(before.mLogicalDisk[0]);
        setZoneTablePoint("enable", "ZoneTable0.WriteRangeFail");
        setZoneTablePoint("enable", "ZoneTable1.WriteRangeFail");
        const Marked marked = mark(zone, 0, 0);
        setZoneTablePoint("disable", "ZoneTable0.WriteRangeFail");
        setZoneTablePoint("disable", "ZoneTable1.WriteRangeFail");
        EXPECT_EQ(marked.status, StatusCode::WriteError);
        EXPECT_TRUE(lookup(zone).Matches(before));
        EXPECT_NE(recoveryBlockCrc(before.mLogicalDisk[0], before.mRegionNumber[0]), 0u);
        EXPECT_EQ(unavailableRegions(before.mLogicalDisk[0]), unavailable);
        EXPECT_EQ(DiskPackManager::GetInstance()->getCriticalDiskMap(), 0u);
        // Nothing was given up, so the block can still be marked.
        EXPECT_EQ(mark(zone, 0, 0).status, StatusCode::Success);
    });
}

// A media error under one data region of an HStripe4 zone: the read is
// rebuilt and gives the region up; after a restart the zone's three
// on-disk copies hold the slot empty and the zone still reads back.
constexpr unsigned long kZone = 2;
constexpr unsigned kFailedSlot = 16; // column 2's first region, on disk 2

Bytes written() { return pattern(96 * 1024, 6); }

Entry onDiskEntry(unsigned int copy, unsigned long zone)
{
    ZoneTable& table = zm().GetZoneTable();
    const UINT32 place = table.GetTableOffset() + static_cast<UINT32>(zone) * ZoneTable::kEntrySize;
    const UINT32 block = place - place % 4096;
    DataWindow window(8192, 0, 8192);
    IOTracker iot(IOTracker::READ);
    EXPECT_EQ(RegionManager::GetInstance()
                  ->ReadData(table.GetCopyDisk(copy), table.GetCopyRegion(copy), block, window, iot)
                  .value,
              StatusCode::Success);
    std::vector<UINT8> bytes(8192);
    DataBuffer buffer{8192, bytes.data()};
    (void)window.Read(buffer); // a window of that size: cannot fail
    Entry entry;
    std::memcpy(static_cast<void*>(&entry), bytes.data() + (place - block), sizeof(Entry));
    return entry;
}

void readThroughAMediaError(Stages& stages)
{
    RegionStack stack;
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    ASSERT_EQ(addZone(Entry::HStripe4, {0, 1, 2, 3}), kZone);
    ASSERT_EQ(writeZone(kZone, 0, written()), StatusCode::Success);
    stack.flush();
    const Entry entry = lookup(kZone);
    const UINT16 ld = entry.mLogicalDisk[kFailedSlot];
    UINT64 lba = 0;
    onProcessThread([&] {
        ASSERT_EQ(RegionManager::GetInstance()->GetLBA(lba, ld, entry.mRegionNumber[kFailedSlot], 0).value,
                  StatusCode::Success);
    });
    const UINT32 unavailable = unavailableRegions(ld);
    stack.disks().mediaError(stack.slotOf(ld), lba, lba + 7);
    EXPECT_EQ(readZone(kZone, 0, written().size()), written());
    EXPECT_NE(pendingEvents().find("ZM: Marking region 16(2:"), std::string::npos) << pendingEvents();
    EXPECT_EQ(lookup(kZone).mRegionNumber[kFailedSlot], 0u);
    EXPECT_EQ(unavailableRegions(ld), unavailable + 1);
    std::ofstream(stages.folder() + "/unavailable") << unavailable;
    stack.flush();
    stack.keep(stages);
}

void restartAfterTheMediaError(Stages& stages)
{
    RegionStack stack(stages);
    startStack(stack);
    onProcessThread([] {
        ASSERT_EQ(zm().Initialize().value, StatusCode::Success);
        ASSERT_NO_FATAL_FAILURE(ZoneLayout::LoadZones(false));
    });
    const Entry entry = lookup(kZone);
    onProcessThread([&] {
        for (unsigned int copy = 0; copy < 3; ++copy) {
            SCOPED_TRACE(copy);
            const Entry stored = onDiskEntry(copy, kZone);
            EXPECT_EQ(stored.mRegionNumber[kFailedSlot], 0u);
            EXPECT_EQ(stored.mLogicalDisk[kFailedSlot], 2u);
        }
    });
    EXPECT_EQ(entry.mRegionNumber[kFailedSlot], 0u);
    EXPECT_EQ(readZone(kZone, 0, written().size()), written());
    UINT32 before = 0;
    std::ifstream(stages.folder() + "/unavailable") >> before;
    EXPECT_EQ(unavailableRegions(2), before + 1);
}

TEST(ZoneUnusableRegions, AMediaErrorGivesTheRegionUpForGood)
{
    Stages stages;
    stages.run(1, [&] { readThroughAMediaError(stages); });
    stages.run(2, [&] { restartAfterTheMediaError(stages); });
}

} // namespace
