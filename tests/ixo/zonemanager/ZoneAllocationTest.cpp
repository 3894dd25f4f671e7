// Zone creation, allocation and release over the region stack's real
// disks: a new pack's zones 0 and 1 on the images, the console commands
// across restarts, allocation until the pack is full on disks of mixed
// sizes, the entry choices of AllocateZone, and what a refused entry
// write, a read-only table and a region that cannot be freed leave behind.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneTraces.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"
#include "tests/support/ZoneLayout.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;
using regionstack::RegionStack;
using regionstack::Stages;

// The singletons belong to the running process, so the helpers below act on whatever pack the
// current stage loaded and carry nothing over to the next stage by themselves.
ZoneManager& zm() { return *ZoneManager::GetInstance(); }
ZoneTable& table() { return zm().GetZoneTable(); }
RegionManager& rm() { return *RegionManager::GetInstance(); }

// Bodies capture the caller's locals by reference and the callers read the results straight after
// the call, so this must return only once the body has finished. An ASSERT inside a body leaves
// the lambda, not the function that called it.
void onProcessThread(const std::function<void()>& body) { threadtest::runOnThread("tZoneAllocTest", 100, body); }

// The stack started and the zone manager's load run on it: a new pack
// with `clearDisk`, the kept one without.
void startAndLoad(RegionStack& stack, bool clearDisk, bool readOnly = false)
{
    onProcessThread([&] { ASSERT_NO_FATAL_FAILURE(stack.start()); });
    // The request must stand before the load, which decides by it between making a new pack and
    // keeping the old one. It sits on a singleton and is lowered after the load so that nothing
    // later in the process still sees it.
    SystemManager::GetInstance()->setClearDiskRequested(clearDisk);
    onProcessThread([&] {
        ASSERT_EQ(zm().Initialize().value, StatusCode::Success);
        ASSERT_EQ((readOnly ? zm().LoadDiskPackReadOnly() : zm().LoadDiskPack()).value, StatusCode::Success);
    });
    SystemManager::GetInstance()->setClearDiskRequested(false);
}

// Any entry of the table, in use or not.
Entry rawEntry(unsigned long zone)
{
    // Takes the table lock itself; callers in these tests call it before taking a hold of their
    // own. The result is a copy, so it can serve as a snapshot to compare with after an operation.
    // A failed lookup is recorded by EXPECT, as ASSERT cannot be used in a function that returns a
    // value, and the entry comes back as constructed.
    Entry entry;
    IOTracker iot(IOTracker::READ);
    // Declared after the tracker it uses, so the lock is released before the tracker is destroyed.
    ExtendingLockObject::SharedLockInstance hold(&table().m_zone_table_lock, iot);
    EXPECT_EQ(table().RawLookupZone(zone, entry).value, StatusCode::Success) << zone;
    return entry;
}

// A refused query records a failure and gives 0, so a caller that compares counts still gets a
// number.
UINT32 freeRegions(UINT16 ld)
{
    UINT32 count = 0;
    IOTracker iot(IOTracker::READ);
    EXPECT_EQ(rm().GetFreeRegionCount(ld, count, iot).value, StatusCode::Success);
    return count;
}

// The index in the result is the logical disk number, from 0 to disks - 1. Tests compare whole
// vectors, so a region moved from one disk to another shows up even if the total is unchanged.
std::vector<UINT32> freeRegionsPerDisk(unsigned disks)
{
    std::vector<UINT32> counts;
    for (UINT16 ld = 0; ld < disks; ++ld) {
        counts.push_back(freeRegions(ld));
    }
    return counts;
}

// Gives false when the query itself fails; the recorded failure tells that apart from a region
// that is really free.
bool isAllocated(UINT16 ld, UINT32 region)
{
    bool allocated = false;
    IOTracker iot(IOTracker::READ);
    EXPECT_EQ(rm().IsAllocated(ld, region, allocated, iot).value, StatusCode::Success);
    return allocated;
}

// The zone's slots in use: {disk, region} of every slot.
std::vector<Region> regionsOf(const Entry& entry)
{
    std::vector<Region> regions;
    // Slot order is kept, so element 0 is slot 0. Slots are not filtered by content: a released
    // entry may list region 0 in some of them, which the caller has to skip.
    for (UINT32 slot = 0; slot < entry.GetRegionCount(); ++slot) {
        regions.push_back({entry.mLogicalDisk[slot], entry.mRegionNumber[slot]});
    }
    return regions;
}

// The zone number comes back through the reference. The thread body both allocates and commits, so
// the new zone's change is complete when the status is read.
StatusCode allocateZone(UINT32& zone)
{
    // Starts as a failure, so a body that stopped before its first assignment could not pass as a
    // success.
    StatusCode status = StatusCode::InternalError;
    onProcessThread([&] {
        IOTracker iot(IOTracker::WRITE);
        status = zm().AllocateZone(zone, iot, true);
        // The commit runs even after a failed allocation, and the first failure wins: OutOfSpace
        // followed by a successful commit is still reported as OutOfSpace, while a successful
        // allocation with a failed commit reports the commit's status.
        const StatusCode committed = iot.commit();
        status = status.failed() ? status : committed;
    });
    return status;
}

StatusCode deallocateZone(UINT32 zone)
{
    StatusCode status = StatusCode::InternalError;
    onProcessThread([&] {
        IOTracker iot(IOTracker::WRITE);
        // Same rule as in allocateZone: commit in either case, and report the release's own
        // failure before the commit's.
        status = zm().DeallocateZone(zone, iot);
        const StatusCode committed = iot.commit();
        status = status.failed() ? status : committed;
    });
    return status;
}

// Tests write expected values by position, as in {0, 1, 0, 0, 1} for one metadata and one
// mirror-only zone, so reordering the members silently changes the meaning of those expectations.
struct CachedCounts {
    UINT32 selfMirrored, metadata, transactional, fastMetadata, mirrorOnly;
    bool operator==(const CachedCounts&) const = default;
};

// gtest finds this operator through the type's namespace and prints the counts by name when an
// EXPECT_EQ fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const CachedCounts& c)
{
    return os << "{selfMirrored " << c.selfMirrored << ", metadata " << c.metadata << ", transactional "
              << c.transactional << ", fastMetadata " << c.fastMetadata << ", mirrorOnly " << c.mirrorOnly << "}";
}

CachedCounts cachedCounts()
{
    // The order of the getters must follow the order of the members of CachedCounts, since all
    // five have the same type and a swap would compile.
    return {zm().GetCachedSelfMirroredZoneCount(), zm().GetCachedMetaDataZoneCount(),
            zm().GetCachedTransactionalZoneCount(), zm().GetCachedFastMetaDataZoneCount(),
            zm().GetCachedMirrorOnlyZoneCount()};
}

// A file in the stages' folder, from one stage to the next.
void saveText(const Stages& stages, const std::string& name, const std::string& text)
{
    // Replaces an earlier file of the same name. The whole string is written by its length, so the
    // zero bytes in an entry's image are kept.
    std::ofstream(stages.folder() + "/" + name) << text;
}

std::string loadText(const Stages& stages, const std::string& name)
{
    // A file that cannot be opened reads as empty text, not as an error, so callers need a check
    // that fails on empty input, such as a comparison with real bytes or a count of the values
    // read.
    std::ifstream in(stages.folder() + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An entry's stored bytes but for its statistics, to compare across stages.
std::string entryBytes(Entry entry)
{
    // The entry was passed by value, so clearing the statistics leaves the caller's copy alone.
    // Without this, I/O between two stages could make an otherwise unchanged zone compare as
    // different.
    entry.LastWrittenTimestamp = 0;
    entry.SetSmallIOCount(0);
    return std::string(reinterpret_cast<const char*>(&entry), sizeof(entry));
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Zone 0 as a new pack's load makes it on four disks, in memory and in
// the recovery blocks of its regions; zone 1 empty.
void expectNewPackZones()
{
    const Entry zero = rawEntry(0);
    EXPECT_EQ(zero.mRedundancyType, static_cast<UINT32>(Entry::MStripe4));
    EXPECT_EQ(zero.mFlags, 0x17u);
    // Sized for the largest number of disks the table knows, because the call is given no length;
    // the checks below look at the first four.
    UINT32 perDisk[ZoneTable::kMaxLogicalDisks];
    zero.GetRegionsPerLogicalDisk(perDisk);
    for (UINT16 ld = 0; ld < 4; ++ld) {
        EXPECT_EQ(perDisk[ld], 12u) << "disk " << ld;
    }
    IOTracker iot(IOTracker::READ);
    for (UINT32 slot = 0; slot < zero.GetRegionCount(); ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_TRUE(isAllocated(zero.mLogicalDisk[slot], zero.mRegionNumber[slot]));
        // The recovery block names the zone and the slot that own the region. Comparing arrayIndex
        // with the slot proves the order of the regions as well as their membership: two swapped
        // regions of zone 0 would still be allocated to zone 0 but fail here.
        RecoveryBlock block{};
        ASSERT_EQ(rm().ReadRecoveryBlock(zero.mLogicalDisk[slot], zero.mRegionNumber[slot], block, iot).value,
                  StatusCode::Success);
        EXPECT_EQ(block.regionType.Get(), RecoveryBlock::ZONE);
        EXPECT_EQ(block.zis.zoneNumber.Get(), 0u);
        EXPECT_EQ(block.zis.arrayIndex.Get(), slot);
    }
    const Entry one = rawEntry(1);
    EXPECT_EQ(one.mRedundancyType, static_cast<UINT32>(Entry::HStripe4));
    EXPECT_EQ(one.mFlags, 0x14u);
    // Zone 1 has a type and flags like a laid out zone but holds no regions, so the type alone
    // does not tell whether an entry has space behind it.
    EXPECT_FALSE(one.HasRegions());
}

// Every copy on the disks holds what the table holds.
void expectCopiesMatchTheTable()
{
    std::ostringstream out;
    // The disks are compared with memory, so a caller that has just changed the table flushes the
    // stack first. The report goes into the failure message.
    EXPECT_EQ(zm().externalConsistencyCheck(out).value, StatusCode::Success) << out.str();
}

TEST(ZoneAllocationLoad, ANewPackGetsZonesZeroAndOneThatARestartKeeps)
{
    Stages stages;
    std::vector<Region> zoneOneRegions;
    stages.run(1, [&] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(startAndLoad(stack, true));
        onProcessThread([&] {
            expectNewPackZones();
            // The flush must come before the comparison of the copies, which reads what has
            // reached the disks.
            stack.flush();
            expectCopiesMatchTheTable();
        });
        // The statistics are already cleared by entryBytes, so the second stage can compare the
        // two images as plain strings.
        saveText(stages, "entries", entryBytes(rawEntry(0)) + entryBytes(rawEntry(1)));
        stack.keep(stages);
    });
    // The captured output of the stage is checked in the parent; a child process that passes this
    // point skips it.
    if (!childtest::isChild()) {
        const std::string made = stages.output();
        EXPECT_EQ(occurrences(made, "Creating ZoneZero"), 1u) << made;
        EXPECT_EQ(occurrences(made, "Creating ZoneOne"), 1u) << made;
        EXPECT_EQ(occurrences(made, "ZoneOne has regions - freeing "), 4u) << made;
        // The counts above do not show the order. Zone 0 has to be made before zone 1, and zone 1
        // made before its regions are given back.
        testconsole::expectInOrder(made, {"Creating ZoneZero", "Creating ZoneOne", "ZoneOne has regions - freeing "});
    }

    stages.run(2, [&] {
        RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(startAndLoad(stack, false));
        onProcessThread([&] { expectNewPackZones(); });
        EXPECT_EQ(entryBytes(rawEntry(0)) + entryBytes(rawEntry(1)), loadText(stages, "entries"));
        // The full count at the end of the load holds zone 0.
        EXPECT_EQ(cachedCounts(), (CachedCounts{0, 1, 0, 0, 1}));
    });
    const std::string loaded = stages.output();
    // None of the creation messages may appear on a restart: a load that quietly made the zones
    // again could produce equal entries and pass the byte comparison.
    for (const char* text : {"Creating ZoneZero", "Creating ZoneOne", "ZoneOne has regions - freeing "}) {
        EXPECT_EQ(loaded.find(text), std::string::npos) << text << "\n" << loaded;
    }
}

TEST(ZoneAllocationCommands, AllocateReleaseAndFlagZonesThroughTheConsole)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(startAndLoad(stack, true));
        consoletest::Run run;
        // The command runs on the process thread, and its result is copied out to be checked
        // afterwards.
        onProcessThread([&] { run = consoletest::run({"alloczones", "10"}); });
        EXPECT_EQ(run.result, 0);
        testconsole::expectInOrder(run.output, {"Request to allocate 10 Zones", "Allocated 10 Zones successfully"});
        onProcessThread([&] { stack.flush(); });
        stack.keep(stages);
    });
    stages.run(2, [&] {
        RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(startAndLoad(stack, false));
        // Zones 0 and 1 plus the ten just allocated make 12 entries, numbered 0 to 11. It is an
        // ASSERT because the loop below looks up numbers as high as 11.
        ASSERT_EQ(table().GetNumberEntries(), 12u);
        for (unsigned long zone = 2; zone <= 11; ++zone) {
            const Entry entry = rawEntry(zone);
            EXPECT_TRUE(entry.InUse()) << zone;
            EXPECT_EQ(entry.mRedundancyType, static_cast<UINT32>(Entry::HStripe4)) << zone;
        }
        std::ostringstream regions;
        // Written down before the release, because afterwards the entry no longer lists its
        // regions and the next stage could not know which ones to check.
        for (const Region& r : regionsOf(rawEntry(11))) {
            regions << r.ld << " " << r.region << "\n";
        }
        saveText(stages, "zone11", regions.str());
        consoletest::Run reserved;
        consoletest::Run last;
        consoletest::Run usage;
        onProcessThread([&] {
            // Zone 1 is one of the pack's own zones and its release is refused, while zone 11, the
            // last in the table, is released. The third command lacks its verb and flag and must
            // answer with the usage text.
            reserved = consoletest::run({"deallocateZone", "1"});
            last = consoletest::run({"deallocateZone", "11"});
            usage = consoletest::run({"changeZoneFlags", "2"});
        });
        EXPECT_NE(reserved.output.find("Zone deallocate failed"), std::string::npos) << reserved.output;
        EXPECT_NE(last.output.find("Zone deallocate passed"), std::string::npos) << last.output;
        EXPECT_NE(usage.output.find("Invalid args: usage: changeZoneFlags zoneNum <add|remove> "
                                    "<mirrorOnly|metadata|transactional>"),
                  std::string::npos)
            << usage.output;
        onProcessThread([&] { stack.flush(); });
        stack.keep(stages);
    });
    stages.run(3, [&] {
        RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(startAndLoad(stack, false));
        // Releasing the last entry shortens the table from 12 to 11 entries, and the shorter
        // length has to survive the restart.
        EXPECT_EQ(table().GetNumberEntries(), 11u) << "the table ends at zone 10";
        std::istringstream regions(loadText(stages, "zone11"));
        unsigned checked = 0;
        // Each turn reads one pair of disk and region, and the loop ends when no further pair can
        // be read.
        for (unsigned ld = 0, region = 0; regions >> ld >> region; ++checked) {
            EXPECT_FALSE(isAllocated(static_cast<UINT16>(ld), region)) << ld << ":" << region;
        }
        // Guards against a loop that checked nothing: an empty or missing file would otherwise
        // pass. The 32 are the slots of one HStripe4 zone, 8 on each of the four disks.
        EXPECT_EQ(checked, 32u);
    });
}

TEST(ZoneAllocationCommands, ChangeZoneFlagsSetsAndClearsEachFlag)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(startAndLoad(stack, true));
        UINT32 zone = 0;
        ASSERT_EQ(allocateZone(zone).value, StatusCode::Success);
        const std::string number = std::to_string(zone);
        onProcessThread([&] {
            EXPECT_EQ(consoletest::run({"changeZoneFlags", number, "add", "transactional"}).result, 0);
            EXPECT_EQ(consoletest::run({"changeZoneFlags", number, "add", "mirrorOnly"}).result, 0);
        });
        // The mask picks out three flag bits. Adding transactional and mirrorOnly gives 0x41 with
        // 0x02 still clear; removing transactional below leaves 0x01, so 0x40 is the transactional
        // bit and 0x01 the mirrorOnly bit.
        EXPECT_EQ(rawEntry(zone).mFlags & 0x43u, 0x41u);
        EXPECT_EQ(zm().GetCachedMirrorOnlyZoneCount(), 2u) << "zone 0 and this one";
        onProcessThread([&] { consoletest::run({"changeZoneFlags", number, "remove", "transactional"}); });
        EXPECT_EQ(rawEntry(zone).mFlags & 0x43u, 0x01u);
        // "set" is not one of the two verbs, so the command has to answer with its usage text
        // although zone and flag are valid.
        const consoletest::Run wrong = consoletest::run({"changeZoneFlags", number, "set", "metadata"});
        EXPECT_NE(wrong.output.find("Invalid args: usage:"), std::string::npos) << wrong.output;
    });
}

// Disks of 64, 64, 128 and 256 GiB: HStripe4 zones while the small disks
// last, then Mirrored zones on the two larger, the reserve kept on every
// disk; as many as the physically free count foretold.
TEST(ZoneAllocation, MixedDiskSizesFillWithTheWidestTypeThatFits)
{
    // Disk sizes are given in 512-byte sectors: 64 GiB is 2^36 bytes, or 134217728 sectors.
    constexpr UINT64 k64GiB = (64ull << 30) / 512;
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack({{0, k64GiB}, {1, k64GiB}, {2, 2 * k64GiB}, {3, 4 * k64GiB}});
        ASSERT_NO_FATAL_FAILURE(startAndLoad(stack, true));
        // Taken before the first allocation, so that releasing every zone at the end must bring
        // back exactly these counts on each disk.
        const std::vector<UINT32> before = freeRegionsPerDisk(4);
        UINT32 foretold = 0;
        onProcessThread([&] {
            IOTracker iot(IOTracker::READ);
            ASSERT_EQ(zm().GetPhysicalFreeOverallZoneCount(foretold, iot, ZoneManager::TotalPool, nullptr).value,
                      StatusCode::Success);
        });
        EXPECT_EQ(zm().GetCachedPhysicallyFreeZoneCount(), foretold);
        std::vector<UINT32> zones;
        unsigned mirrored = 0;
        StatusCode status = StatusCode::Success;
        // Allows one attempt more than foretold. With 5 foretold, the sixth attempt should fail
        // and leave 5 zones; if it succeeds, the list reaches 6 and the loop still ends, and the
        // checks on status and size below fail.
        while (status.ok() && zones.size() <= foretold) {
            if (zones.size() == foretold) {
                // The trace is switched on just for the attempt expected to fail, whose message is
                // looked for in the stage's output at the end, and is switched off after the loop.
                zoneTraceVRBMFlow.SetTracing(true); // the failing allocation's attempts
            }
            UINT32 zone = 0;
            status = allocateZone(zone);
            if (status.failed()) {
                break;
            }
            zones.push_back(zone);
            const Entry entry = rawEntry(zone);
            if (entry.mRedundancyType == Entry::HStripe4) {
                // Once a Mirrored zone has been handed out, the four-disk type no longer fits, so
                // a later HStripe4 zone would mean that the wider type was passed over too early.
                EXPECT_EQ(mirrored, 0u) << "HStripe4 after Mirrored, zone " << zone;
                continue;
            }
            ASSERT_EQ(entry.mRedundancyType, static_cast<UINT32>(Entry::Mirrored)) << zone;
            ++mirrored;
            for (const Region& r : regionsOf(entry)) {
                EXPECT_GE(r.ld, 2u) << "Mirrored on the larger disks, zone " << zone;
            }
        }
        zoneTraceVRBMFlow.SetTracing(false);
        EXPECT_EQ(status.value, StatusCode::OutOfSpace);
        EXPECT_GT(mirrored, 0u);
        // More zones than mirrored ones means that some were HStripe4. Together with the check
        // above, both types have to occur, or the change between them was never tested.
        EXPECT_GT(zones.size(), mirrored);
        EXPECT_EQ(zones.size(), foretold);
        for (UINT16 ld = 0; ld < 4; ++ld) {
            EXPECT_GE(freeRegions(ld), 24u) << "disk " << ld;
        }
        // Released from the highest number down, so that the last entry in use is the one that
        // goes each time and the table can shrink back to zones 0 and 1.
        for (auto zone = zones.rbegin(); zone != zones.rend(); ++zone) {
            ASSERT_EQ(deallocateZone(*zone).value, StatusCode::Success) << *zone;
        }
        EXPECT_EQ(freeRegionsPerDisk(4), before);
        EXPECT_EQ(table().GetNumberEntries(), 2u);
    });
    const std::string out = stages.output();
    EXPECT_NE(out.find("AllocateZone: Allocation failed after attempt number 3"), std::string::npos) << out;
}

TEST(ZoneAllocation, PreinitialisedEntriesComeFirstHighestFirstNeverZoneZero)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(startAndLoad(stack, true));
        ZoneLayout layout;
        unsigned long zones[4] = {};
        onProcessThread([&] {
            // Four entries to choose from: an ordinary one released below, two preinitialised
            // ones, and one that stays in use at the end of the table. A released entry with a
            // lower number must not be preferred to the preinitialised ones.
            ASSERT_EQ(layout.AddZone(Entry::Mirrored, {0, 1}, zones[0]).value, StatusCode::Success);
            ASSERT_EQ(layout.AddZone(Entry::Mirrored, {2, 3}, zones[1], Entry::PreinitializedFlag).value,
                      StatusCode::Success);
            ASSERT_EQ(layout.AddZone(Entry::HStripe4, {0, 1, 2, 3}, zones[2], Entry::PreinitializedFlag).value,
                      StatusCode::Success);
            ASSERT_EQ(layout.AddZone(Entry::Mirrored, {1, 2}, zones[3]).value, StatusCode::Success);
        });
        ASSERT_EQ(deallocateZone(static_cast<UINT32>(zones[0])).value, StatusCode::Success);
        // Zone 0 marked as preinitialised too: never handed out.
        onProcessThread([&] {
            // The copy is read before the exclusive hold is taken, as rawEntry takes the same lock
            // itself.
            Entry zero = rawEntry(0);
            zero.SetPreinitialized(true);
            IOTracker iot(IOTracker::WRITE);
            ExtendingLockObject::ExtendingExclusiveLockInstance hold(&table().m_zone_table_lock, iot);
            ASSERT_EQ(table().UpdateZoneTableEntry(0, zero, false, iot, nullptr).value, StatusCode::Success);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        });
        // Taken before the allocation, which changes the entry in place; afterwards there would be
        // nothing to compare the regions with.
        const Entry laid = rawEntry(zones[2]);
        UINT32 zone = 0;
        ASSERT_EQ(allocateZone(zone).value, StatusCode::Success);
        EXPECT_EQ(zone, zones[2]);
        const Entry taken = rawEntry(zone);
        // An exact comparison: the preinitialised flag must be gone once the zone is handed out,
        // or a later allocation could choose the same zone again.
        EXPECT_EQ(taken.mFlags, Entry::InUseFlag | Entry::InitCompleteFlag);
        EXPECT_EQ(regionsOf(taken).size(), regionsOf(laid).size());
        EXPECT_EQ(taken.mRegionNumber[0], laid.mRegionNumber[0]) << "its regions stay";
        ASSERT_EQ(allocateZone(zone).value, StatusCode::Success);
        EXPECT_EQ(zone, zones[1]);
        EXPECT_EQ(allocateZone(zone).value, StatusCode::InternalError) << "only zone 0 is left preinitialised";
        EXPECT_TRUE(rawEntry(0).Preinitialized());
    });
}

TEST(ZoneAllocation, AReleasedEntryIsReusedLowestFirstWithItsNumberRepaired)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(startAndLoad(stack, true));
        UINT32 zones[3] = {};
        for (UINT32& zone : zones) {
            ASSERT_EQ(allocateZone(zone).value, StatusCode::Success);
        }
        // The higher number is released first, so a rule that reused the earliest released entry
        // would choose zones[1]. The third zone stays in use, which keeps both released entries
        // inside the table instead of being cut off its end.
        ASSERT_EQ(deallocateZone(zones[1]).value, StatusCode::Success);
        ASSERT_EQ(deallocateZone(zones[0]).value, StatusCode::Success);
        const Entry released = rawEntry(zones[0]);
        EXPECT_FALSE(released.InUse());
        EXPECT_FALSE(released.HasRegions());
        onProcessThread([&] {
            Entry wrong = released;
            wrong.mZoneNumber = 77;
            // The wrong number is put into the table in memory alone, with the exclusive lock held
            // for the update. The next allocation must notice it, report the 77 and store the
            // entry's real number.
            ExtendingLockObject::ExclusiveLockInstance hold(&table().m_zone_table_lock);
            ASSERT_EQ(table().UpdateZoneTableEntryInMemory(zones[0], wrong).value, StatusCode::Success);
        });
        UINT32 zone = 0;
        ASSERT_EQ(allocateZone(zone).value, StatusCode::Success);
        EXPECT_EQ(zone, zones[0]);
        EXPECT_EQ(rawEntry(zone).mZoneNumber, zones[0]);
        EXPECT_TRUE(rawEntry(zone).InUse());
    });
    EXPECT_NE(stages.output().find("AllocateZone: ZoneTableEntry contains bad ZoneNumber (77) expected"),
              std::string::npos)
        << stages.output();
}

// Both injection points together fail the entry's write to all three copies.
void refuseEntryWrites(bool refuse)
{
    for (const char* point : {"ZoneTable0.WriteRangeFail", "ZoneTable1.WriteRangeFail"}) {
        // The injection call takes an argv of writable characters, so the words are held in
        // strings that outlive the call. The points stay as they are set until the opposite call,
        // so each enabling needs its disabling.
        std::string verb = refuse ? "enable" : "disable";
        std::string name = point;
        char* argv[] = {verb.data(), name.data()};
        std::ostringstream out;
        ASSERT_EQ(table().GetErrorInjection().enableAPIInjectionPoint("zt", 2, argv, out).value, StatusCode::Success);
    }
}

// A write the table refuses leaves the table, the regions and the counts
// as they were.
TEST(ZoneAllocation, ARefusedEntryWriteUndoesTheOperationsOwnChange)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(startAndLoad(stack, true));
        UINT32 kept = 0;
        // Released again at once, this zone leaves a free entry for the first case to reuse; the
        // zone in `kept` serves the release and the flag cases.
        UINT32 released = 0;
        ASSERT_EQ(allocateZone(kept).value, StatusCode::Success);
        ASSERT_EQ(allocateZone(released).value, StatusCode::Success);
        ASSERT_EQ(deallocateZone(released).value, StatusCode::Success);
        onProcessThread([&] {
            IOTracker setup(IOTracker::WRITE);
            // Sets the flag that the last case tries to clear. Without it, that case would ask for
            // no change and might not reach the refused write.
            ASSERT_EQ(zm().SetMetadata(kept, setup, true).value, StatusCode::Success);
            ASSERT_EQ(setup.commit().value, StatusCode::Success);
        });
        const std::vector<UINT32> free = freeRegionsPerDisk(4);
        const CachedCounts counts = cachedCounts();
        const UINT32 inUse = table().GetZonesInUse();
        const Entry keptEntry = rawEntry(kept);
        // Each operation gets the tracker from the loop, so the four cases share one way of
        // committing and one set of checks.
        struct Case {
            const char* what;
            std::function<StatusCode(IOTracker&)> operation;
        };
        const Case cases[] = {
            {"reuse of a released entry",
             [](IOTracker& iot) {
                 UINT32 zone = 0;
                 return zm().AllocateZone(zone, iot, true);
             }},
            {"a new entry",
             [](IOTracker& iot) {
                 UINT32 zone = 0;
                 // CreateZone is called here with the table lock already held by its caller,
                 // unlike AllocateZone in the case above. The hold ends with the lambda, before
                 // the loop commits the tracker.
                 ExtendingLockObject::ExtendingExclusiveLockInstance hold(&table().m_zone_table_lock, iot);
                 return zm().CreateZone(zone, iot, false, false, false, true);
             }},
            {"a release", [&](IOTracker& iot) { return zm().DeallocateZone(kept, iot); }},
            {"a flag", [&](IOTracker& iot) { return zm().SetMetadata(kept, iot, false); }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            StatusCode status = StatusCode::Success;
            onProcessThread([&] {
                // The refusal covers the operation and its commit, and is lifted on the same
                // thread before the checks, so it cannot reach into the next case.
                refuseEntryWrites(true);
                IOTracker iot(IOTracker::WRITE);
                status = c.operation(iot);
                (void)iot.commit(); // the operation's status is the answer
                refuseEntryWrites(false);
            });
            EXPECT_EQ(status.value, StatusCode::WriteError);
            // Regions taken for a zone whose entry could not be written must be free again, and
            // regions of a zone whose release was refused must still be taken. Both show up as
            // unchanged counts per disk.
            EXPECT_EQ(freeRegionsPerDisk(4), free);
            EXPECT_EQ(cachedCounts(), counts);
            EXPECT_EQ(table().GetZonesInUse(), inUse);
            EXPECT_TRUE(rawEntry(kept).Matches(keptEntry));
            EXPECT_FALSE(rawEntry(released).InUse());
            for (const Region& r : regionsOf(keptEntry)) {
                EXPECT_TRUE(isAllocated(r.ld, r.region));
            }
        }
        // Shows that the failures left neither the lock held nor the injection on.
        UINT32 zone = 0;
        EXPECT_EQ(allocateZone(zone).value, StatusCode::Success) << "the table takes zones again";
    });
}

TEST(ZoneAllocation, AReleaseOnAReadOnlyTableChangesNothing)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(startAndLoad(stack, true));
        UINT32 zone = 0;
        ASSERT_EQ(allocateZone(zone).value, StatusCode::Success);
        onProcessThread([&] { stack.flush(); });
        stack.keep(stages);
    });
    stages.run(2, [&] {
        RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(startAndLoad(stack, false, true));
        // Zone 2 is the first number given out after the pack's own zones 0 and 1, so it is the
        // one that stage 1 allocated.
        const Entry entry = rawEntry(2);
        const std::vector<UINT32> free = freeRegionsPerDisk(4);
        // The refusal has to come before any region is freed; the entry, the counts per disk and
        // the state of each region are checked separately for that.
        EXPECT_EQ(deallocateZone(2).value, StatusCode::ReadOnlyMode);
        EXPECT_TRUE(rawEntry(2).Matches(entry));
        EXPECT_EQ(freeRegionsPerDisk(4), free);
        for (const Region& r : regionsOf(entry)) {
            EXPECT_TRUE(isAllocated(r.ld, r.region));
        }
    });
}

// The counts start from the table at the load: a new process lowers them
// from there.
TEST(ZoneAllocation, ANewProcessChangesTheCountsOfZonesItLoaded)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(startAndLoad(stack, true));
        ZoneLayout layout;
        unsigned long zone = 0;
        onProcessThread([&] {
            // One zone with three flags moves four of the counts at once, which lets a single
            // release check them together.
            ASSERT_EQ(layout
                          .AddZone(Entry::Mirrored, {0, 1}, zone,
                                   Entry::MetadataFlag | Entry::MirrorOnlyFlag | Entry::TransactionalFlag)
                          .value,
                      StatusCode::Success);
            stack.flush();
        });
        stack.keep(stages);
    });
    stages.run(2, [&] {
        RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(startAndLoad(stack, false));
        // Zone 0 accounts for {0, 1, 0, 0, 1} and the laid zone adds {0, 1, 1, 1, 1}, as a
        // transactional metadata zone on mirrors also counts as fast metadata. The release must
        // take away exactly that second part.
        EXPECT_EQ(cachedCounts(), (CachedCounts{0, 2, 1, 1, 2}));
        ASSERT_EQ(deallocateZone(2).value, StatusCode::Success);
        EXPECT_EQ(cachedCounts(), (CachedCounts{0, 1, 0, 0, 1}));
    });
}

// A disk's regions that the region manager refuses to free stay listed in
// the released entry; its next use frees them.
TEST(ZoneAllocation, RegionsARefusedFreeingKeepsAreFreedWhenTheEntryIsReused)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(startAndLoad(stack, true));
        UINT32 zone = 0;
        ASSERT_EQ(allocateZone(zone).value, StatusCode::Success);
        const std::vector<UINT32> before = freeRegionsPerDisk(4);
        const Entry entry = rawEntry(zone);
        // One region of the first slot's disk freed behind the zone's back:
        // the release's list for that disk is refused.
        const UINT16 ld = entry.mLogicalDisk[0];
        const UINT32 stray = entry.mRegionNumber[0];
        onProcessThread([&] {
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(rm().FreeRegions(ld, 1, &stray, iot).value, StatusCode::Success);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        });
        // The release succeeds although one disk's list is refused: the zone is given up, and the
        // regions that could not be freed stay on record in its entry.
        ASSERT_EQ(deallocateZone(zone).value, StatusCode::Success);
        const Entry released = rawEntry(zone);
        EXPECT_FALSE(released.InUse());
        unsigned listed = 0;
        for (const Region& r : regionsOf(released)) {
            // Region 0 marks a slot whose region was given back, so the slots left over are those
            // of the refused disk.
            if (r.region != 0) {
                EXPECT_EQ(r.ld, ld);
                ++listed;
            }
        }
        // The zone is spread evenly over four disks: of its 32 slots, 8 belong to the refused disk
        // and must still be listed, including the stray one.
        EXPECT_EQ(listed, entry.GetRegionCount() / 4) << "the refused disk's regions";
        // The stray region back in place, as a repair would leave it.
        onProcessThread([&] {
            IOTracker iot(IOTracker::WRITE);
            // Must come before the reuse, which frees the kept list as a whole and would be
            // refused again while one of its regions is already free.
            ASSERT_EQ(rm().SetAsAllocated(ld, 1, &stray, iot).value, StatusCode::Success);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        });
        UINT32 reused = 0;
        ASSERT_EQ(allocateZone(reused).value, StatusCode::Success);
        EXPECT_EQ(reused, zone);
        // With F free regions on the refused disk at the start, the stray one makes F + 1 and its
        // return F again; the reuse frees the 8 kept ones and takes 8 new, which ends at F. The
        // other disks go to F + 8 and back.
        EXPECT_EQ(freeRegionsPerDisk(4), before) << "the kept regions freed, the new zone's taken";
    });
    EXPECT_NE(stages.output().find("Freeing current Regions for Zone before reusing"), std::string::npos);
}

// The allocation's and the release's records in the diagnostics, and a
// data record's entry read without the lock.
TEST(ZoneManagerContexts, RecordsPrintTheirOperationAndTheEntry)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(startAndLoad(stack, true));
        UINT32 zone = 0;
        ASSERT_EQ(allocateZone(zone).value, StatusCode::Success);
        // The second zone keeps zone 2 from being the last entry, so its release leaves the entry
        // in the table to be printed below.
        ASSERT_EQ(allocateZone(zone).value, StatusCode::Success);
        ASSERT_EQ(deallocateZone(2).value, StatusCode::Success);
        std::ostringstream allocation;
        ZMAllocateContext().DisplayContext(allocation);
        EXPECT_EQ(allocation.str(), "ZoneManager::AllocateZone() context\n");
        std::ostringstream release;
        ZMDeallocateContext(7).DisplayContext(release);
        EXPECT_EQ(release.str(), "ZoneManager::DeallocateZone() context\nZoneNumber = 7\n");

        std::ostringstream beyond;
        // Zone 99 lies beyond the table, so the record prints its own fields and then the failed
        // lookup's status in place of an entry.
        ZMReadDataContext(99, 4096, 512).DisplayContext(beyond);
        EXPECT_EQ(beyond.str(), "ZoneManager::ReadData() context\nZoneNumber = 99, ZoneOffset = 4096, Length = 512\n"
                                "ZoneLookup Failed: StatusCode::InvalidZoneNumber\n");
        std::ostringstream released;
        // A released zone is still a valid number, so the record prints its entry. The expected
        // text comes from the entry's own output operator and follows any change of that format.
        ZMWriteDataContext(2, 0, 4096).DisplayContext(released);
        std::ostringstream entry;
        entry << rawEntry(2);
        EXPECT_EQ(released.str(),
                  "ZoneManager::WriteData() context\nZoneNumber = 2, ZoneOffset = 0, Length = 4096\n" + entry.str());
    });
}

} // namespace
