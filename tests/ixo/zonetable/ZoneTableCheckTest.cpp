// The consistency check of one copy against the table, the region manager
// and the regions' recovery blocks, on a real pack; the load's check of the
// copies beside the lock's other users; and the table's dump.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <string>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/zonetable/ZoneTable.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DataBufferPools.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"
#include "tests/support/ZoneLayout.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;

ZoneTable& table() { return ZoneLayout::Table(); }

// Status and report are kept apart because a check can write findings and still return Success, so
// tests have to look at both.
struct Checked {
    StatusCode status;
    std::string report;
};

// Holds the table's lock shared for the whole check, so a test calls this without taking the lock
// itself. The result is built from the stream before the lock instance goes out of scope.
Checked check(unsigned copy, bool skipRecoveryBlocks)
{
    std::ostringstream out;
    ExtendingLockObject::SharedLockInstance hold(&table().m_zone_table_lock);
    StatusCode status = table().ConsistencyCheck(copy, out, skipRecoveryBlocks);
    return {status, out.str()};
}

// A stage in a child, on a process thread.
void stage(regionstack::Stages& stages, int n, const std::function<void()>& body)
{
    stages.run(n, [&] {
        // The pools must be ready before the body's thread starts. A fatal failure here returns
        // from this lambda only, so the body is then not run.
        ASSERT_TRUE(databufferpools::poolsReady());
        threadtest::runOnThread("tZoneCheckTest", 100, body);
    });
}

// On a started stack: a new pack (zones 0 and 1 its load's) and `count` HStripe4
// zones on disks 0 to 3; the last of them.
void layPack(unsigned count, unsigned long& zone)
{
    // A fatal assertion inside a callee ends only that callee; the wrapper makes the failure end
    // this function too, so no zone is added to a pack that did not load.
    ASSERT_NO_FATAL_FAILURE(ZoneLayout::LoadZones(true));
    SystemManager::GetInstance()->setClearDiskRequested(false);
    ZoneLayout layout;
    for (unsigned i = 0; i < count; ++i) {
        // Each round overwrites the zone number, so the caller is left with the last one. New
        // zones follow 0 and 1: a count of 9 gives zones 2 to 10. With a count of 0 the caller's
        // value stays as it was.
        ASSERT_EQ(layout.AddZone(Entry::HStripe4, {0, 1, 2, 3}, zone).value, StatusCode::Success);
    }
}

// In a child: a new pack with zones 0, 1 and `zones` HStripe4 zones from
// zone 2; the body gets the last of them.
void onPackWithZones(const std::function<void(regionstack::RegionStack&, Entry&)>& body, unsigned zones = 1)
{
    regionstack::Stages stages;
    stage(stages, 1, [&] {
        regionstack::RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(stack.start());
        unsigned long zone = 0;
        ASSERT_NO_FATAL_FAILURE(layPack(zones, zone));
        // A local copy of the entry: a test can go on using its disks and region numbers after
        // changing the region manager, and nothing it does to the copy reaches the table.
        Entry entry = ZoneLayout::Lookup(zone);
        body(stack, entry);
    });
}

// Spoils the recovery block of the zone's slot 0, then runs the check four ways. Only copy 0 with
// recovery blocks not skipped may mention it, and even then the status stays Success and the
// closing line still says that the checks passed.
TEST(ZoneTableCheck, ABadRecoveryBlockIsReportedOnlyForTheFullCheckOfCopyZero)
{
    onPackWithZones([](regionstack::RegionStack&, Entry& zone) {
        // The expected finding comes from the recovery blocks, so the test means nothing unless
        // recovery regions are in use.
        ASSERT_TRUE(RegionManager::GetInstance()->RecoveryRegionsEnabled());
        const std::string finding = "RecoveryBlock for LD:" + std::to_string(zone.mLogicalDisk[0]) +
                                    " RN:" + std::to_string(zone.mRegionNumber[0]) + " Checksum validation FAILED";
        {
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(RegionManager::GetInstance()
                          ->InvalidateRecoveryBlock(zone.mLogicalDisk[0], zone.mRegionNumber[0], iot)
                          .value,
                      StatusCode::Success);
            // Committed, and the tracker gone, before the first check runs, so the checks meet the
            // spoiled block and no write still pending.
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        }
        Checked full = check(0, false);
        EXPECT_EQ(full.status.value, StatusCode::Success) << "findings do not fail the check";
        EXPECT_NE(full.report.find(finding), std::string::npos) << full.report;
        EXPECT_NE(full.report.find("All checks passed OK for copy #0 ZIS/ZoneTable"), std::string::npos);
        // Each case drops one of the two conditions: copy 0 with the blocks skipped, then copies 1
        // and 2 with the blocks asked for.
        for (const Checked& quick : {check(0, true), check(1, false), check(2, false)}) {
            EXPECT_EQ(quick.status.value, StatusCode::Success) << quick.report;
            EXPECT_EQ(quick.report.find("RecoveryBlock for"), std::string::npos) << quick.report;
        }
    });
}

// The blocks are read several zones at a time: every zone's findings still
// come in zone order, before the line of a later zone that fails the check.
TEST(ZoneTableCheck, FindingsOfManyZonesComeInZoneOrderBeforeALaterFailure)
{
    // Nine zones are added, numbered 2 to 10. Zones 2 and 9 get a bad recovery block, which is
    // only a finding; zone 10 loses a region, which fails the check. The report must therefore
    // show zone 2, zone 9 and then the failure.
    onPackWithZones(
        [](regionstack::RegionStack&, Entry& last) {
            auto slotZero = [](unsigned long zone) {
                const Entry entry = ZoneLayout::Lookup(zone);
                return std::pair<UINT16, UINT32>{entry.mLogicalDisk[0], entry.mRegionNumber[0]};
            };
            auto finding = [](std::pair<UINT16, UINT32> region) {
                return "RecoveryBlock for LD:" + std::to_string(region.first) + " RN:" + std::to_string(region.second) +
                       " Checksum validation FAILED";
            };
            const auto early = slotZero(2);
            const auto late = slotZero(last.mZoneNumber - 1);
            const auto freed = slotZero(last.mZoneNumber);
            IOTracker iot(IOTracker::WRITE);
            RegionManager* rm = RegionManager::GetInstance();
            ASSERT_EQ(rm->InvalidateRecoveryBlock(early.first, early.second, iot).value, StatusCode::Success);
            ASSERT_EQ(rm->InvalidateRecoveryBlock(late.first, late.second, iot).value, StatusCode::Success);
            // Frees the region in the region manager only. The table entry of the last zone still
            // names it, and that disagreement is what the check must catch.
            ASSERT_EQ(rm->FreeRegions(freed.first, 1, &freed.second, iot).value, StatusCode::Success);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);

            const Checked checked = check(0, false);
            EXPECT_EQ(checked.status.value, StatusCode::BadMetadata);
            const size_t first = checked.report.find(finding(early));
            const size_t second = checked.report.find(finding(late));
            const size_t failure = checked.report.find("which RM reports as unallocated");
            // These must come before the order comparisons: npos is the largest size_t, so a
            // missing failure line would otherwise count as coming last and pass.
            ASSERT_NE(first, std::string::npos) << checked.report;
            ASSERT_NE(second, std::string::npos) << checked.report;
            ASSERT_NE(failure, std::string::npos) << checked.report;
            EXPECT_LT(first, second) << checked.report;
            EXPECT_LT(second, failure) << checked.report;
        },
        9);
}

TEST(ZoneTableCheck, AZoneRegionTheRegionManagerCallsFreeFailsTheCheck)
{
    // Slot 8 is the first region of an HStripe4 zone's second data column, so the check has to
    // look beyond slot 0. Copy 1 with recovery blocks skipped shows that this test of the regions
    // depends neither on copy 0 nor on the blocks.
    onPackWithZones([](regionstack::RegionStack&, Entry& zone) {
        IOTracker iot(IOTracker::WRITE);
        const UINT32 regions[1] = {zone.mRegionNumber[8]};
        ASSERT_EQ(RegionManager::GetInstance()->FreeRegions(zone.mLogicalDisk[8], 1, regions, iot).value,
                  StatusCode::Success);
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
        Checked checked = check(1, true);
        EXPECT_EQ(checked.status.value, StatusCode::BadMetadata);
        EXPECT_NE(checked.report.find("ZoneTableEntry using Region LD:" + std::to_string(zone.mLogicalDisk[8]) +
                                      " RN:" + std::to_string(regions[0]) + " which RM reports as unallocated"),
                  std::string::npos)
            << checked.report;
    });
}

TEST(ZoneTableCheck, ACopyOnAMissingDiskFailsBeforeAnyRead)
{
    onPackWithZones([](regionstack::RegionStack& stack, Entry&) {
        // The copy's place is a logical disk number, while pulling and removing work on slots,
        // hence the translation. The report is expected to name the logical disk.
        const UINT16 ld = table().GetCopyDisk(2);
        // Pulled, and the disk manager told as its hot-plug handler tells it.
        const unsigned slot = stack.slotOf(ld);
        stack.disks().pull(slot);
        ASSERT_EQ(DiskManager::GetInstance()->RemoveDisk(static_cast<unsigned short>(slot)).value, StatusCode::Success);
        Checked checked = check(2, true);
        EXPECT_EQ(checked.status.value, StatusCode::BadMetadata);
        EXPECT_NE(checked.report.find("Copy of the ZIS is on missing disk " + std::to_string(ld)), std::string::npos);
        // The line that opens the check of a copy must be absent, which shows that the missing
        // disk was noticed first.
        EXPECT_EQ(checked.report.find("Checking copy #"), std::string::npos) << checked.report;
    });
}

// A pack of several zones whose primary copy missed the last entry write,
// so that the next load repairs it; then that load, with a reader taking
// the lock shared over and over. It gets the lock while the entries are
// loaded and the table is not yet: while the load checks the copies.
TEST(ZoneTableCheck, TheLoadsCheckLeavesTheLockToReadersBetweenZonesAndStillRepairs)
{
    constexpr unsigned kZones = 12;
    regionstack::Stages stages;
    stage(stages, 1, [&] {
        regionstack::RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(stack.start());
        unsigned long zone = 0;
        ASSERT_NO_FATAL_FAILURE(layPack(kZones, zone));
        // The injection call takes writable char pointers, so the words live in named strings that
        // outlast the call.
        std::string enable = "enable";
        std::string point = "ZoneTable0.WriteRangeFail";
        char* argv[] = {enable.data(), point.data()};
        std::ostringstream out;
        // Enabled only after the zones are laid out, so that the writes made for them are not the
        // ones to fail.
        ASSERT_EQ(table().GetErrorInjection().enableAPIInjectionPoint("zt", 2, argv, out).value, StatusCode::Success);
        Entry changed = ZoneLayout::Lookup(zone);
        changed.SetRelayoutNeeded(true);
        // Declared outside the block because the lock instance is given the tracker: it must
        // outlive that instance, and it is committed after the block.
        IOTracker iot(IOTracker::WRITE);
        {
            ExtendingLockObject::ExtendingExclusiveLockInstance hold(&table().m_zone_table_lock, iot);
            ASSERT_EQ(table().UpdateZoneTableEntry(zone, changed, false, iot, nullptr).value, StatusCode::Success);
        }
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
        // Flushed before the disks are kept, since the second stage builds its stack from what
        // this stage leaves behind.
        stack.flush();
        stack.keep(stages);
    });
    stage(stages, 2, [&] {
        regionstack::RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(stack.start());
        // Written by this thread while the reader polls it, so it is atomic. The plain flag below
        // is written by the reader alone and read here only after Join.
        std::atomic<bool> loaded{false};
        bool readDuringCheck = false;
        threadtest::Runner reader("tZoneReader", 100, [&] {
            while (!loaded && !readDuringCheck) {
                // Taken and released on every pass, so the reader competes for the lock again each
                // time and does not hold the load up.
                ExtendingLockObject::SharedLockInstance hold(&table().m_zone_table_lock);
                readDuringCheck = table().GetNumberEntries() > 0 && !table().IsLoaded();
            }
        });
        const std::string console = testconsole::consoleOf([] { ZoneLayout::LoadZones(false); });
        // Must be set before Join: a reader that never saw the half-loaded state would otherwise
        // loop for ever.
        loaded = true;
        reader.Join();
        EXPECT_TRUE(readDuringCheck);
        EXPECT_NE(console.find("Primary ZIS bad, reallocating"), std::string::npos) << console;
        // After the repair, each of the three copies must pass, the primary included.
        for (unsigned copy = 0; copy < 3; ++copy) {
            const Checked checked = check(copy, false);
            EXPECT_EQ(checked.status.value, StatusCode::Success) << checked.report;
        }
    });
}

class ZoneTableDump : public databuffertest::PoolsFixture {};

TEST_F(ZoneTableDump, PrintsTheTableSizeReadablyAndEntriesOnlyWhenAsked)
{
    struct Case {
        UINT32 entries;
        const char* size;
    };
    // Both sizes come to 456 bytes an entry: 14 x 456 = 6384, which is 6.23 KiB, and 2 x 456 =
    // 912, which is below 1024 and so is shown in bytes.
    for (const Case& c : {Case{14, "6384 (6.23KiB)"}, Case{2, "912 (912B)"}}) {
        ZoneTable dumped;
        for (UINT32 zone = 0; zone < c.entries; ++zone) {
            Entry entry;
            entry.mZoneNumber = zone;
            ASSERT_EQ(dumped.AddEntry(entry).value, StatusCode::Success);
        }
        std::ostringstream out;
        dumped.Dump(out, false);
        const std::string text = out.str();
        EXPECT_NE(text.find(" Total table size (disk)   : " + std::string(c.size)), std::string::npos) << text;
        EXPECT_NE(text.find(" Number of Entries created : " + std::to_string(c.entries)), std::string::npos);
        EXPECT_EQ(text.find("Zone owner"), std::string::npos);
    }
}

} // namespace
