// The entry update and the insert over a real pack: copies on the images'
// regions, the regions' recovery blocks, and the region manager's counts.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/zonetable/DiskSelection.h"
#include "ixo/zonetable/ZoneTable.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"
#include "tests/support/ZoneLayout.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;

// Each test plays its scenario in a child process on a new pack of four
// 2 TB disks with zones 0 and 1 laid out.
class ZoneTableOnPackTest : public ::testing::Test {
protected:
    // Starts the stack, lays out the zones and runs the body on a thread inside the child. If
    // either set-up step fails, the assertion returns and the body never sees a half-built pack.
    // The child has 300 seconds to pass.
    void OnPack(const std::function<void(regionstack::RegionStack&)>& body)
    {
        regionstack::RegionStack stack;
        childtest::passesInChild(
            [&] {
                threadtest::runOnThread("tZoneTableTest", 100, [&] {
                    ASSERT_NO_FATAL_FAILURE(stack.start());
                    ASSERT_NO_FATAL_FAILURE(ZoneLayout::LoadZones(true));
                    body(stack);
                });
            },
            std::chrono::seconds(300));
    }

    // The table that ZoneLayout filled, so a test's changes and its lookups meet in the same
    // object.
    static ZoneTable& table() { return ZoneLayout::Table(); }

    // Lays Mirrored zones on disks 1 and 2 until zone `last` exists.
    void LayZonesUpTo(unsigned long last)
    {
        // The count must exceed `last`: from zones 0 and 1, asking for 9 adds eight zones and ends
        // with ten entries. A failed AddZone returns at once, which keeps the loop from running
        // forever.
        unsigned long zone = 0;
        while (table().GetNumberEntries() <= last) {
            ASSERT_EQ(layout.AddZone(Entry::Mirrored, {1, 2}, zone).value, StatusCode::Success);
        }
    }

    // The 456 bytes of `zone`'s entry as copy `copy` holds them on disk,
    // once the journal has spilled.
    Entry OnDisk(unsigned int copy, unsigned long zone)
    {
        // Without the flush an update could still be in the journal only, and the read below would
        // show the older entry.
        EXPECT_EQ(J2Manager::GetInstance()->forceFlush(false).value, StatusCode::Success);
        const UINT32 place = table().GetTableOffset() + zone * ZoneTable::kEntrySize;
        // Rounds down to a 4 KiB boundary and reads two blocks, since an entry may cross from one
        // into the next. Entry 8 is at 7744, so the read starts at 4096 and the entry at 3648 in
        // the buffer; its 456 bytes end at 4104, eight past the first block.
        const UINT32 block = place - place % 4096;
        DataWindow window(8192, 0, 8192);
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(RegionManager::GetInstance()
                      ->ReadData(table().GetCopyDisk(copy), table().GetCopyRegion(copy), block, window, iot)
                      .value,
                  StatusCode::Success);
        std::array<UINT8, 8192> bytes{};
        DataBuffer buffer{8192, bytes.data()};
        static_cast<void>(window.Read(buffer));
        Entry entry;
        std::memcpy(static_cast<void*>(&entry), bytes.data() + (place - block), sizeof(Entry));
        return entry;
    }

    // Runs one entry update as a caller would: table lock held exclusively, then a commit. The
    // zone comes from the entry's own number, so a changed entry goes back where it was looked up.
    StatusCode Update(const Entry& entry, bool ownership = false)
    {
        IOTracker iot(IOTracker::WRITE);
        StatusCode status = StatusCode::Success;
        {
            // The inner braces release the table lock before the commit below.
            ExtendingLockObject::ExtendingExclusiveLockInstance hold(&table().m_zone_table_lock, iot);
            const unsigned long zone = entry.mZoneNumber;
            const RecoveryBlock::_ZISRecovery::_ZoneOwnership owner{};
            status = table().UpdateZoneTableEntry(zone, entry, ownership, iot, ownership ? &owner : nullptr);
        }
        // Committed even when the update failed, so the tracker is finished either way. The
        // update's own failure is the one reported; the commit's result counts only after a
        // successful update.
        const StatusCode committed = iot.commit();
        return status.failed() ? status : committed;
    }

    // Switches on a named fault through the same call a console command would use, with the action
    // and the point as its two arguments. The fault stays on until Disarm names the same point.
    void Arm(const char* point)
    {
        std::string enable = "enable";
        std::string name = point;
        // The interface takes writable character pointers, so the words are held in local strings
        // that outlive the call.
        char* argv[] = {enable.data(), name.data()};
        std::ostringstream out;
        ASSERT_EQ(table().GetErrorInjection().enableAPIInjectionPoint("zonetable", 2, argv, out).value,
                  StatusCode::Success);
    }
    void Disarm(const char* point)
    {
        std::string disable = "disable";
        std::string name = point;
        char* argv[] = {disable.data(), name.data()};
        std::ostringstream out;
        static_cast<void>(table().GetErrorInjection().enableAPIInjectionPoint("zonetable", 2, argv, out));
    }

    ZoneLayout layout;
};

// Changes flags, a region number and statistics of one entry in a single update, then reads that
// entry and both neighbours back from all three copies.
TEST_F(ZoneTableOnPackTest, EveryCopyTakesTheEntryButKeepsItsOwnStatistics)
{
    OnPack([&](regionstack::RegionStack&) {
        // Entry 8 (4096 + 8 x 456 = 7744) crosses into the next 4 KiB block.
        ASSERT_NO_FATAL_FAILURE(LayZonesUpTo(9));
        Entry changed = ZoneLayout::Lookup(8);
        changed.SetRelayoutNeeded(true);
        changed.mFlags |= 0x300;
        // The last slot in use: a Mirrored zone has 24 regions on each of its two disks, 48 in
        // all.
        changed.mRegionNumber[47] = 0;
        changed.LastWrittenTimestamp = 77;
        changed.SetSmallIOCount(5);
        // The neighbours are read before the update because they share 4 KiB blocks with entry 8:
        // entry 7 ends at 7744 where it begins, and entry 9 starts at 8200, right after it. A
        // write that spilled over would show in them.
        const Entry before7 = OnDisk(0, 7);
        const Entry before9 = OnDisk(0, 9);
        ASSERT_EQ(Update(changed).value, StatusCode::Success);
        for (unsigned int copy = 0; copy < 3; ++copy) {
            SCOPED_TRACE(copy);
            const Entry stored = OnDisk(copy, 8);
            // On disk only the bits in DefinedFlags are kept, so the expected value is masked; the
            // entry in memory is compared unmasked further down.
            EXPECT_EQ(stored.mFlags, changed.mFlags & Entry::DefinedFlags);
            EXPECT_EQ(stored.mRegionNumber[47], 0u);
            EXPECT_EQ(std::memcmp(stored.mLogicalDisk, changed.mLogicalDisk, sizeof(stored.mLogicalDisk)), 0);
            // The 77 and the 5 set above must not reach the copies, which still hold the zeros
            // from when the zone was added.
            EXPECT_EQ(stored.LastWrittenTimestamp, 0u);
            EXPECT_EQ(stored.GetSmallIOCount(), 0u);
            EXPECT_TRUE(OnDisk(copy, 7).Matches(before7));
            EXPECT_TRUE(OnDisk(copy, 9).Matches(before9));
        }
        // The table keeps the whole flags word and its own statistics.
        const Entry held = ZoneLayout::Lookup(8);
        EXPECT_EQ(held.mFlags, changed.mFlags);
        EXPECT_EQ(held.LastWrittenTimestamp, 77u);
    });
}

// One copy that can't be written doesn't fail the update: the call succeeds, copy 0 keeps the old
// entry and the other two take the new one.
TEST_F(ZoneTableOnPackTest, AFailedPrimaryLeavesTheOtherCopiesUpdated)
{
    OnPack([&](regionstack::RegionStack&) {
        Entry changed = ZoneLayout::Lookup(1);
        changed.SetRelayoutNeeded(true);
        Arm("ZoneTable0.Bad");
        const StatusCode status = Update(changed);
        // Switched off before the status is asserted, so a failed assertion can't leave the fault
        // armed, and the reads below run without it.
        Disarm("ZoneTable0.Bad");
        ASSERT_EQ(status.value, StatusCode::Success);
        EXPECT_FALSE(OnDisk(0, 1).RelayoutNeeded());
        EXPECT_TRUE(OnDisk(1, 1).RelayoutNeeded());
        EXPECT_TRUE(OnDisk(2, 1).RelayoutNeeded());
    });
}

// Clearing the in-use flag would also lower the count of zones in use. Checking both the entry and
// the count shows that the whole change was taken back, not just the entry's bytes.
TEST_F(ZoneTableOnPackTest, AnUpdateNoCopyTookIsUndoneInMemory)
{
    OnPack([&](regionstack::RegionStack&) {
        const Entry before = ZoneLayout::Lookup(1);
        const UINT32 inUse = table().GetZonesInUse();
        Entry freed = before;
        freed.SetInUse(false);
        Arm("ZoneTable0.WriteRangeFail");
        Arm("ZoneTable1.WriteRangeFail");
        const StatusCode status = Update(freed);
        Disarm("ZoneTable0.WriteRangeFail");
        Disarm("ZoneTable1.WriteRangeFail");
        EXPECT_EQ(status.value, StatusCode::WriteError);
        EXPECT_TRUE(ZoneLayout::Lookup(1).Matches(before));
        EXPECT_EQ(table().GetZonesInUse(), inUse);
    });
}

// Follows the entry to the regions it names: each region's recovery block must lead back to the
// zone and to the region's index in the entry. Three slots stand as samples for the rest.
TEST_F(ZoneTableOnPackTest, OwnershipGoesIntoEveryUsableRegionsRecoveryBlock)
{
    OnPack([&](regionstack::RegionStack&) {
        unsigned long zone = 0;
        ASSERT_EQ(layout.AddZone(Entry::HStripe4, {0, 1, 2, 3}, zone, Entry::MetadataFlag).value, StatusCode::Success);
        EXPECT_EQ(zone, 2u);
        const Entry entry = ZoneLayout::Lookup(zone);
        IOTracker iot(IOTracker::READ);
        for (const unsigned int slot : {0u, 9u, 31u}) {
            SCOPED_TRACE(slot);
            RecoveryBlock block{};
            ASSERT_EQ(RegionManager::GetInstance()
                          ->ReadRecoveryBlock(entry.mLogicalDisk[slot], entry.mRegionNumber[slot], block, iot)
                          .value,
                      StatusCode::Success);
            EXPECT_EQ(block.regionType.Get(), RecoveryBlock::ZONE);
            EXPECT_EQ(block.zis.zoneNumber.Get(), zone);
            EXPECT_EQ(block.zis.arrayIndex.Get(), slot);
            EXPECT_EQ(block.zis.zoneFlags.Get(), entry.mFlags);
            EXPECT_EQ(block.zis.redundancyType.Get(), static_cast<UINT32>(Entry::HStripe4));
            // In bytes, so 16384.
            EXPECT_EQ(block.zis.stripeBlockSize.Get(), 16u * 1024);
        }
    });
}

// Makes an entry that is no longer in use but still lists its regions, then inserts a new one. The
// insert has to pick that entry and give its old regions back first, or nothing would refer to
// them any more.
TEST_F(ZoneTableOnPackTest, InsertFreesTheRegionsOfTheEntryItReuses)
{
    OnPack([&](regionstack::RegionStack&) {
        unsigned long zone = 0;
        ASSERT_EQ(layout.AddZone(Entry::Mirrored, {2, 3}, zone).value, StatusCode::Success);
        IOTracker iot(IOTracker::WRITE);
        UINT32 freeBefore = 0;
        // Counted while the zone still holds its regions, so whatever the insert frees appears as
        // a gain.
        ASSERT_EQ(RegionManager::GetInstance()->GetFreeRegionCount(2, freeBefore, iot).value, StatusCode::Success);
        // Released without its regions going back, as an interrupted release leaves it.
        Entry released = ZoneLayout::Lookup(zone);
        // Clears the in-use flag along with all the others but leaves the disk and region numbers,
        // which are what the insert needs to free them.
        released.mFlags = 0;
        ASSERT_EQ(Update(released).value, StatusCode::Success);
        Entry fresh;
        fresh.mRedundancyType = Entry::None;
        fresh.mFlags = ZoneLayout::kInUse;
        {
            // InsertEntry runs with the table lock held by its caller; the braces drop it before
            // the commit.
            ExtendingLockObject::ExtendingExclusiveLockInstance hold(&table().m_zone_table_lock, iot);
            ASSERT_EQ(table().InsertEntry(fresh, iot).value, StatusCode::Success);
        }
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
        // InsertEntry writes the chosen number into the caller's entry, and getting the old zone's
        // number back proves the reuse.
        EXPECT_EQ(fresh.mZoneNumber, zone);
        IOTracker check(IOTracker::READ);
        UINT32 freeAfter = 0;
        ASSERT_EQ(RegionManager::GetInstance()->GetFreeRegionCount(2, freeAfter, check).value, StatusCode::Success);
        // Disk 2 held one half of the mirror, 24 of the 48 regions. The new entry lists none, so
        // the gain isn't reduced.
        EXPECT_EQ(freeAfter, freeBefore + 24);
    });
}

// Puts one zone on the disk to be pulled and one on the other three, so the test shows both that
// the loss is noticed and that it stays confined to the zone concerned.
TEST_F(ZoneTableOnPackTest, AZoneOnAPulledDiskIsDegradedAndItsOtherDiskCritical)
{
    OnPack([&](regionstack::RegionStack& stack) {
        unsigned long mirrored = 0;
        unsigned long elsewhere = 0;
        ASSERT_EQ(layout.AddZone(Entry::Mirrored, {1, 2}, mirrored).value, StatusCode::Success);
        ASSERT_EQ(layout.AddZone(Entry::HStripe3, {0, 1, 3}, elsewhere).value, StatusCode::Success);
        // Copies taken before the pull. Their answers still change afterwards, because they depend
        // on the present state of the disks the entry lists and not on anything stored in the
        // entry.
        const Entry zone = ZoneLayout::Lookup(mirrored);
        const Entry other = ZoneLayout::Lookup(elsewhere);
        IOTracker iot(IOTracker::READ);
        EXPECT_FALSE(zone.IsDegraded());
        EXPECT_FALSE(zone.UsesMissingDisk());
        EXPECT_FALSE(zone.DiskIsCritical(1, iot));

        // Pulled, and the removal posted as the kernel's hot-plug event posts it.
        EventManager* events = EventManager::GetInstance();
        // Handling is enabled before the event is posted, as the test depends on its being
        // processed.
        events->EnableEventHandling();
        const unsigned slot = stack.slotOf(2);
        stack.disks().pull(slot);
        // The event's number carries logical disk 2 in its upper half and the bay slot in the
        // lower 16 bits: slot 5 would give 0x20005.
        ASSERT_TRUE(events->NewEvent(DISK_HOTPLUG_EVENT, false, (2ul << 16) | slot));
        // The event is handled apart from this thread, so the test waits for its effect; the
        // checks below hold only after that.
        ASSERT_TRUE(testwait::eventually([&] { return zone.UsesMissingDisk(); })) << "disk 2 never counted missing";
        EXPECT_TRUE(zone.IsDegraded());
        EXPECT_EQ(zone.IsDegradedRegion(0, 0), 1u);
        // Disk 1 now has the only half of the mirror left, so losing it would lose the zone. Disk
        // 3 isn't critical to this zone, which has no regions there.
        EXPECT_TRUE(zone.DiskIsCritical(1, iot));
        EXPECT_FALSE(zone.DiskIsCritical(3, iot));
        EXPECT_FALSE(other.UsesMissingDisk());
        EXPECT_FALSE(other.IsDegraded());
        EXPECT_TRUE(other.UsesDisk(3));
        EXPECT_FALSE(other.UsesDisk(2));
    });
}

} // namespace
