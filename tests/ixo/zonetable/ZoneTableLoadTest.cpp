// The zone table's copies on the region stack's real disks: created for a
// new pack, loaded, checked and repaired across restarts (each stage a new
// process on the same images, handed the same records).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/RegionMetaDataTracker.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneInfoLayouts.h"
#include "ixo/zonetable/ZoneTable.h"
#include "tests/ixo/zonemanager/ZoneDataTestSupport.h"
#include "tests/support/BayDiskImage.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DataBufferPools.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"
#include "tests/support/ZoneLayout.h"
#include "tests/support/ZoneTableLoad.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;
using Header = ZoneTable::ZoneInfoStructureHeader;
using regionstack::RegionStack;
using regionstack::Stages;

// Fetched through the singleton at each call. Each stage is a new process, so settings such as
// SetReadOnly have to be made again there, before the load.
ZoneTable& table() { return ZoneManager::GetInstance()->GetZoneTable(); }

// Callers read results that the body stored by reference as soon as this returns, so the helper
// relies on the thread having finished by then.
void onProcessThread(const std::function<void()>& body) { threadtest::runOnThread("tZoneTableTest", 100, body); }

// A stage of a test in a child process, on a thread the process made: the
// region manager's locks raise its code-path priority.
// The pools come first: a kept pack's stack takes the pack manager's locks
// before it starts.
void stage(Stages& stages, int n, const std::function<void()>& body)
{
    stages.run(n, [&] {
        // A failed assertion only leaves this lambda, which is enough to keep the body from
        // running without its pools.
        ASSERT_TRUE(databufferpools::poolsReady());
        onProcessThread(body);
    });
}

// The transactions' writes and the pack's disk caches on the images.
void flushPack()
{
    // The journal goes first: its spilled writes may land in the disks' caches, which the second
    // flush then empties. In the other order they could stay there, and a read of the images would
    // miss them.
    EXPECT_EQ(J2Manager::GetInstance()->forceFlush(false).value, StatusCode::Success);
    IOTracker iot(IOTracker::READ);
    std::vector<UINT16> present;
    ASSERT_EQ(DiskPackManager::GetInstance()->getPresentDiskList(present, iot).value, StatusCode::Success);
    UINT32 disks = 0;
    for (UINT16 ld : present) {
        // One bit for each logical disk, so disks 0 to 3 give 0xF. The shift holds only for
        // numbers below 32.
        disks |= 1u << ld;
    }
    EXPECT_EQ(DiskPackManager::GetInstance()->flushSpecificDisks(disks, iot).value, StatusCode::Success);
}

// Decides whether a load that finds no valid copy may create new ones. It has to be set before the
// load that is to see it.
void requestClearDisk(bool on) { SystemManager::GetInstance()->setClearDiskRequested(on); }

// What a load returned together with everything it printed, since several checks can only be told
// apart by their console lines.
struct Loaded {
    StatusCode status;
    std::string console;
};

// Zone 2's data: a piece across its first stripe lines.
constexpr unsigned long kDataOffset = 8192;
// 96 KiB from offset 8192 ends at 106496. With stripe blocks of 16 KiB the piece starts and ends
// halfway through a block and touches seven of them.
constexpr size_t kDataLength = 98304;
// Built anew from the same length and seed wherever it is needed, so a later process can compare
// what it reads without being handed the data.
zonedatatest::Bytes zoneData() { return zonedatatest::pattern(kDataLength, 23); }

// The zone manager's whole pack load, which loads the zone table.
Loaded loadPackWatched()
{
    // Starts as a failure, so a body that stops at the Initialize assertion can't be taken for a
    // successful load.
    Loaded loaded{StatusCode::InternalError, {}};
    loaded.console = testconsole::consoleOf([&] {
        onProcessThread([&] {
            ZoneManager* zm = ZoneManager::GetInstance();
            // The zeroed window serves as the sign that the manager is already initialized;
            // Initialize runs only while there is none.
            if (zm->GetZeroedWindow() == nullptr) {
                ASSERT_EQ(zm->Initialize().value, StatusCode::Success);
            }
            loaded.status = zm->LoadDiskPack();
        });
    });
    return loaded;
}

// The zone manager's pack load as far as the zone table goes.
StatusCode loadTable()
{
    // Overwritten on the worker thread; if the body never gets that far, the caller sees an error
    // and not a stale success.
    StatusCode status = StatusCode::InternalError;
    onProcessThread([&] { status = zonetabletest::loadAsThePackLoadDoes(table()); });
    return status;
}

// Console capture wraps the thread as well, so lines printed by the load on its own thread are
// included.
Loaded loadTableWatched()
{
    Loaded loaded{StatusCode::InternalError, {}};
    loaded.console = testconsole::consoleOf([&] { loaded.status = loadTable(); });
    return loaded;
}

// Where a copy's region starts on its disk's image.
struct CopyPlace {
    // The bay slot that names the image file, which is not the logical disk number the managers
    // use.
    unsigned slot;
    UINT64 offset;
};

// Asks the region manager for the sector where byte 0 of the region lies and turns it into a byte
// offset: sector 2048 becomes 1048576. The expectation doesn't stop the caller, so after a failed
// lookup the returned offset means nothing.
CopyPlace placeOf(RegionStack& stack, UINT16 ld, UINT32 region)
{
    UINT64 lba = 0;
    EXPECT_EQ(RegionManager::GetInstance()->GetLBA(lba, ld, region, 0).value, StatusCode::Success);
    return {stack.slotOf(ld), lba * 512};
}

// Uses the disk and region the table holds in memory now, so the table must be loaded, and after a
// repair this gives the new place and not the old one.
CopyPlace copyPlace(RegionStack& stack, unsigned copy)
{
    return placeOf(stack, table().GetCopyDisk(copy), table().GetCopyRegion(copy));
}

// The places of the three copies, kept for the test between stages.
void savePlaces(RegionStack& stack, const Stages& stages)
{
    // The stage's child writes this file and the test process reads it later, so it lives in the
    // folder both share. Each copy gets a line with slot and byte offset, in copy order, because
    // the reader goes by position alone.
    std::ofstream out(stages.folder() + "/copies.txt", std::ios::trunc);
    for (unsigned copy = 0; copy < 3; ++copy) {
        CopyPlace place = copyPlace(stack, copy);
        out << place.slot << " " << place.offset << "\n";
    }
}

// Reads the six numbers back in the order savePlaces wrote them. Stage 1 must have run, or there
// is no file to read.
std::array<CopyPlace, 3> loadPlaces(const Stages& stages)
{
    std::array<CopyPlace, 3> places{};
    std::ifstream in(stages.folder() + "/copies.txt");
    for (CopyPlace& place : places) {
        in >> place.slot >> place.offset;
    }
    // The newline after the last number keeps this true: without it, reading that number would
    // reach the end of the file, and the stream would no longer be good.
    EXPECT_TRUE(in.good());
    return places;
}

// Changes one byte of a disk image in place: reads it, lets the callback alter it and writes it
// back at the same offset. No stage may be running on the image meanwhile.
void patchImage(const Stages& stages, unsigned slot, UINT64 offset, const std::function<void(UINT8&)>& change)
{
    std::vector<UINT8> byte = stages.imageBytes(slot, offset, 1);
    change(byte[0]);
    // Opened for reading as well as writing, because opening for output alone would cut the image
    // to nothing.
    std::fstream image(teststate::bayImagePath(stages.folder(), int(slot)),
                       std::ios::in | std::ios::out | std::ios::binary);
    image.seekp(std::streamoff(offset));
    image.write(reinterpret_cast<const char*>(byte.data()), 1);
    ASSERT_TRUE(image.good());
}

// Copies the bytes out instead of casting the pointer, so the buffer's alignment doesn't matter.
// The block must hold at least a whole header.
Header headerOn(const std::vector<UINT8>& block)
{
    Header header;
    std::memcpy(&header, block.data(), sizeof header);
    return header;
}

// Counts through a tracker of its own, so that two calls around an operation show whether it took
// or gave back regions on that disk.
UINT32 freeRegions(UINT16 ld)
{
    IOTracker iot(IOTracker::READ);
    UINT32 count = 0;
    EXPECT_EQ(RegionManager::GetInstance()->GetFreeRegionCount(ld, count, iot).value, StatusCode::Success);
    return count;
}

// Loads on an empty pack with the clear requested, then compares three views of the copies: the
// table in memory, the pack manager's record and the headers on the images.
void createsThreeCopies()
{
    RegionStack stack;
    stack.start();
    requestClearDisk(true);
    Loaded loaded = loadTableWatched();
    ASSERT_EQ(loaded.status.value, StatusCode::Success) << loaded.console;
    EXPECT_NE(loaded.console.find("No valid ZIS found - creating"), std::string::npos) << loaded.console;
    EXPECT_TRUE(table().IsLoaded());
    // A zone spans 24 regions, a ratio the free-region counts of other tests also rest on.
    EXPECT_EQ(SystemDrivePackInfo.mZoneSize, 24 * SystemDrivePackInfo.mRegionSize);
    EXPECT_EQ(table().GetTableOffset(), ZoneTable::kDefaultTableOffset);

    // The pack manager's record is what a later process starts from to find the copies, so it must
    // name the same disk and region as the table for each of them.
    IOTracker iot(IOTracker::READ);
    for (unsigned copy = 0; copy < 3; ++copy) {
        UINT16 ld = 0;
        UINT32 region = 0;
        ASSERT_EQ(DiskPackManager::GetInstance()->getZMInfo(copy, ld, region, iot).value, StatusCode::Success);
        EXPECT_EQ(ld, table().GetCopyDisk(copy)) << copy;
        EXPECT_EQ(region, table().GetCopyRegion(copy)) << copy;
    }
    // All three pairs are compared, since one lost disk may take at most one copy with it.
    EXPECT_NE(table().GetCopyDisk(0), table().GetCopyDisk(1));
    EXPECT_NE(table().GetCopyDisk(0), table().GetCopyDisk(2));
    EXPECT_NE(table().GetCopyDisk(1), table().GetCopyDisk(2));

    // The headers are read from the image files below, past any cache, so everything pending has
    // to be written first.
    flushPack();
    for (unsigned copy = 0; copy < 3; ++copy) {
        CopyPlace place = copyPlace(stack, copy);
        Header header = headerOn(stack.disks().imageBytes(place.slot, place.offset, Header::kBlockSize));
        EXPECT_TRUE(table().ValidateZIS(&header)) << copy;
        EXPECT_NE(header.mCRC.Get(), 0u);
        EXPECT_EQ(header.mVersion.Get(), 9u);
        EXPECT_EQ(header.mGeneration.Get(), table().GetGeneration()) << copy;
        // Creating the copies lays out no zones; the table starts empty.
        EXPECT_EQ(header.mEntryCount.Get(), 0u);
        // Every copy's header names the third copy's region, so this is compared with copy 2 and
        // not with the copy being read.
        EXPECT_EQ(header.mTertiaryRegion.Get(), table().GetCopyRegion(2));
    }
}

TEST(ZoneTableLoad, ClearDiskCreatesThreeCopiesOfOneGenerationOnThreeDisks)
{
    Stages stages;
    stage(stages, 1, [&] { createsThreeCopies(); });
}

// The same empty pack without the clear request. The refusal must leave no trace, so region counts
// are taken before the load and compared after it, and the pack manager must still know of no
// copy.
void refusesPackWithoutCopies()
{
    RegionStack stack;
    stack.start();
    requestClearDisk(false);
    std::vector<UINT32> before;
    for (UINT16 ld = 0; ld < 4; ++ld) {
        before.push_back(freeRegions(ld));
    }
    Loaded loaded = loadTableWatched();
    EXPECT_EQ(loaded.status.value, StatusCode::BadMetadata);
    EXPECT_EQ(loaded.console.find("No valid ZIS found - creating"), std::string::npos) << loaded.console;
    EXPECT_FALSE(table().IsLoaded());
    IOTracker iot(IOTracker::READ);
    for (UINT16 ld = 0; ld < 4; ++ld) {
        EXPECT_EQ(freeRegions(ld), before[ld]) << ld;
    }
    for (unsigned copy = 0; copy < 3; ++copy) {
        UINT16 ld = 0;
        UINT32 region = 0;
        EXPECT_NE(DiskPackManager::GetInstance()->getZMInfo(copy, ld, region, iot).value, StatusCode::Success);
    }

    // Read-only, nothing can be created either.
    table().SetReadOnly(true);
    EXPECT_EQ(loadTable().value, StatusCode::BadMetadata);
}

TEST(ZoneTableLoad, PackWithoutCopiesOrClearDiskIsRefusedWritingNothing)
{
    Stages stages;
    stage(stages, 1, [&] { refusesPackWithoutCopies(); });
}

// Stage 1 of the restart tests: a new pack with zones 0 and 1 and one
// HStripe4 zone, its copies' places kept for the test.
void makePackWithZones(const Stages& stages)
{
    // The order matters to later stages: the zone's data is written before the flush, the places
    // are saved while the table is still loaded, and the images are kept last.
    RegionStack stack;
    stack.start();
    ASSERT_NO_FATAL_FAILURE(zonedatatest::loadPack());
    // Loading the pack lays out zones 0 and 1, so the next one added gets number 2, which the
    // later stages rely on.
    ASSERT_EQ(zonedatatest::addZone(Entry::HStripe4, {0, 1, 2, 3}), 2u);
    ASSERT_EQ(zonedatatest::writeZone(2, kDataOffset, zoneData()), StatusCode::Success);
    flushPack();
    for (const regionstack::Disk& disk : stack.diskList()) {
        // Nothing may be left in a disk's cache here, because a later stage sees only what reached
        // the images.
        EXPECT_EQ(stack.disks().cachedBytes(disk.slot), 0u) << "slot " << disk.slot;
    }
    savePlaces(stack, stages);
    stack.keep(stages);
}

// Takes the bytes of all three copies between the stages, lets a new process load the table
// read-only, and compares the images again once that process is done.
TEST(ZoneTableLoad, ReadOnlyLoadLeavesTheCopiesByteIdentical)
{
    Stages stages;
    stage(stages, 1, [&] { makePackWithZones(stages); });
    const std::array<CopyPlace, 3> places = loadPlaces(stages);
    // Covers the header, the space up to the table and the entries of zones 0 to 2: 4096 + 3 x 456
    // = 5464 bytes.
    constexpr size_t kCopyBytes = ZoneTable::kDefaultTableOffset + 3 * ZoneTable::kEntrySize;
    std::vector<std::vector<UINT8>> before;
    for (const CopyPlace& place : places) {
        before.push_back(stages.imageBytes(place.slot, place.offset, kCopyBytes));
    }
    stage(stages, 2, [&] {
        RegionStack stack(stages);
        stack.start();
        // Must come before the load, which is the step that could write to the copies.
        table().SetReadOnly(true);
        Loaded loaded = loadTableWatched();
        ASSERT_EQ(loaded.status.value, StatusCode::Success) << loaded.console;
        EXPECT_EQ(table().GetNumberEntries(), 3u);
        EXPECT_EQ(ZoneLayout::Lookup(2).mRedundancyType, Entry::HStripe4);
        // Pushes out anything the load might have written after all; otherwise a stray write could
        // stay in a cache and the comparison below would miss it.
        flushPack();
    });
    for (size_t copy = 0; copy < places.size(); ++copy) {
        EXPECT_EQ(stages.imageBytes(places[copy].slot, places[copy].offset, kCopyBytes), before[copy]) << copy;
    }
}

// A corruption of one copy on the images between two restarts, and the
// line its check prints.
struct Corruption {
    // Becomes the last part of the test's name, so it may hold only letters and digits, with no
    // spaces or dashes.
    const char* name;
    unsigned copy;
    // Counted in bytes from the start of the copy's region, and added to the region's place on the
    // image.
    UINT64 offsetInRegion;
    const char* report;
};

class ZoneTableRepair : public testing::TestWithParam<Corruption> {};

// Stage 1 builds the pack, one byte of one copy is then flipped on its image, stage 2 must notice
// and replace that copy, and stage 3 must find nothing left to repair.
TEST_P(ZoneTableRepair, ANewProcessLoadsAGoodCopyAndRepairsTheBadOneOnce)
{
    const Corruption& corruption = GetParam();
    Stages stages;
    stage(stages, 1, [&] { makePackWithZones(stages); });
    const CopyPlace bad = loadPlaces(stages)[corruption.copy];
    // Every stage's child plays the test from the top: the images are
    // changed once, by the test itself.
    if (!childtest::isChild()) {
        // XOR with a value other than zero changes the byte whatever it held, but a second pass
        // would restore it. That is why the children have to skip this step.
        ASSERT_NO_FATAL_FAILURE(
            patchImage(stages, bad.slot, bad.offset + corruption.offsetInRegion, [](UINT8& byte) { byte ^= 0x5A; }));
    }

    stage(stages, 2, [&] {
        RegionStack stack(stages);
        stack.start();
        Loaded loaded = loadPackWatched();
        ASSERT_EQ(loaded.status.value, StatusCode::Success) << loaded.console;
        // The damage must be reported before the new copy is started. The expected text stops
        // before the disk and region numbers, which depend on where the table finds room.
        testconsole::expectInOrder(loaded.console, {corruption.report, std::string("Starting to copy the ") +
                                                                           zis::CopyNameLower(corruption.copy) +
                                                                           " ZoneTable to LD:RN "});
        // The replacement goes to a new region, not over the damaged one. A different region on
        // the same disk is accepted too, so slot and offset are tested together.
        CopyPlace moved = copyPlace(stack, corruption.copy);
        EXPECT_FALSE(moved.slot == bad.slot && moved.offset == bad.offset);
        IOTracker iot(IOTracker::READ);
        UINT16 ld = 0;
        UINT32 region = 0;
        // The move also has to reach the pack manager's record, or the next process would look for
        // the copy at its old place.
        ASSERT_EQ(DiskPackManager::GetInstance()->getZMInfo(corruption.copy, ld, region, iot).value,
                  StatusCode::Success);
        EXPECT_EQ(ld, table().GetCopyDisk(corruption.copy));
        EXPECT_EQ(region, table().GetCopyRegion(corruption.copy));
        Entry zone = ZoneLayout::Lookup(2);
        EXPECT_EQ(zone.mRedundancyType, Entry::HStripe4);
        EXPECT_EQ(zonedatatest::readZone(2, kDataOffset, kDataLength), zoneData());
        flushPack();
        // Hands the repaired images on; stage 3 starts from them.
        stack.keep(stages);
    });

    // Shows that the repair lasted: all three copies pass their checks in a new process, none is
    // reallocated again, and the zone's data still reads back.
    stage(stages, 3, [&] {
        RegionStack stack(stages);
        stack.start();
        Loaded loaded = loadPackWatched();
        ASSERT_EQ(loaded.status.value, StatusCode::Success) << loaded.console;
        testconsole::expectInOrder(loaded.console, {"All checks passed OK for copy #0 ZIS/ZoneTable",
                                                    "All checks passed OK for copy #1 ZIS/ZoneTable",
                                                    "All checks passed OK for copy #2 ZIS/ZoneTable"});
        EXPECT_EQ(loaded.console.find("reallocating"), std::string::npos) << loaded.console;
        EXPECT_EQ(zonedatatest::readZone(2, kDataOffset, kDataLength), zoneData());
    });
}

// The two cases fail in different checks: one spoils the header of copy 0, the other leaves copy
// 1's header alone and makes an entry differ from the table in memory. The second byte lies at
// 4096 + 2 x 456 + 152 = 5160 in the region.
INSTANTIATE_TEST_SUITE_P(OneCopyDamaged, ZoneTableRepair,
                         testing::Values(Corruption{"PrimaryHeaderByte", 0, 33, "ZIS read from disk invalid"},
                                         // Zone 2's first region number in the secondary's entry array.
                                         Corruption{
                                             "SecondaryEntryRegion", 1,
                                             ZoneTable::kDefaultTableOffset + 2 * ZoneTable::kEntrySize + 152,
                                             "ZoneTableEntry read from disk different to memory copy for Zone 2"}),
                         [](const testing::TestParamInfo<Corruption>& info) { return std::string(info.param.name); });

TEST(ZoneTableLoad, CopyOnAPulledDiskMovesToAPresentOne)
{
    Stages stages;
    stage(stages, 1, [&] { makePackWithZones(stages); });
    stage(stages, 2, [&] {
        RegionStack stack(stages);
        stack.start();
        // The primary's disk leaves before the zone table loads.
        IOTracker iot(IOTracker::READ);
        // The table isn't loaded yet in this process, so only the pack manager can say where the
        // primary copy is.
        UINT16 primaryLd = 0;
        UINT32 primaryRegion = 0;
        ASSERT_EQ(DiskPackManager::GetInstance()->getZMInfo(0, primaryLd, primaryRegion, iot).value,
                  StatusCode::Success);
        // Pulled, and the disk manager told as its hot-plug handler tells it.
        const unsigned pulled = stack.slotOf(primaryLd);
        // The pull and RemoveDisk go by bay slot, whereas the pack manager answers with a logical
        // disk, hence the conversion above.
        stack.disks().pull(pulled);
        ASSERT_EQ(DiskManager::GetInstance()->RemoveDisk(static_cast<unsigned short>(pulled)).value,
                  StatusCode::Success);
        ASSERT_FALSE(DiskManager::GetInstance()->DriveIsPresent(pulled));
        Loaded loaded = loadTableWatched();
        ASSERT_EQ(loaded.status.value, StatusCode::Success) << loaded.console;
        testconsole::expectInOrder(
            loaded.console, {"Copy of the ZIS is on missing disk", "Starting to copy the primary ZoneTable to LD:RN "});
        // With four disks and three copies on different ones, losing the primary's leaves a single
        // disk without a copy, and the new primary has to land there.
        EXPECT_NE(table().GetCopyDisk(0), primaryLd);
        EXPECT_NE(table().GetCopyDisk(0), table().GetCopyDisk(1));
        EXPECT_NE(table().GetCopyDisk(0), table().GetCopyDisk(2));
        UINT16 ld = 0;
        UINT32 region = 0;
        ASSERT_EQ(DiskPackManager::GetInstance()->getZMInfo(0, ld, region, iot).value, StatusCode::Success);
        EXPECT_EQ(ld, table().GetCopyDisk(0));
        // The entry can only have come from one of the two copies still present.
        EXPECT_EQ(ZoneLayout::Lookup(2).mRedundancyType, Entry::HStripe4);
    });
}

} // namespace
