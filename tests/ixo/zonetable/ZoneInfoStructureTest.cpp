// The zone information structure's writers and the loader on copies laid
// down by hand (older layouts, chosen generations), on the region stack's
// real disks.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/RegionMetaDataTracker.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneInfoLayouts.h"
#include "ixo/zonetable/ZoneTable.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"
#include "tests/support/ZoneTableLoad.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;
using Header = ZoneTable::ZoneInfoStructureHeader;
using regionstack::RegionStack;
using regionstack::Stages;

ZoneTable& table() { return ZoneManager::GetInstance()->GetZoneTable(); }
RegionManager* rm() { return RegionManager::GetInstance(); }
RegionMetaDataTracker* rmdt() { return SystemManager::GetInstance()->pRegionMetaDataTracker; }

void onProcessThread(const std::function<void()>& body) { threadtest::runOnThread("tZISTest", 100, body); }

void requestClearDisk(bool on) { SystemManager::GetInstance()->setClearDiskRequested(on); }

// Each test plays its pack in a child process of its own, on a thread the
// process made: the region manager's locks raise its code-path priority.
// A test's cases each take a stage of their own number: a stage's child
// plays the first stage of its number it meets.
void inStage(const std::function<void()>& body, int stage = 1)
{
    Stages stages;
    // A body thus runs on a thread already; the helpers it calls start further threads of their
    // own through onProcessThread.
    stages.run(stage, [&] { onProcessThread(body); });
}

// Runs `step` on a process thread in one transaction, holding the zone
// table lock exclusively as the table's writers' callers do.
StatusCode underTableLock(const std::function<StatusCode(IOTracker&)>& step)
{
    // Starts as a failure, so a step that never ran cannot pass for a success.
    StatusCode status = StatusCode::InternalError;
    onProcessThread([&] {
        IOTracker iot(IOTracker::WRITE);
        {
            // The inner block ends the lock instance before the commit, while the step itself runs
            // with the lock held.
            ExtendingLockObject::ExtendingExclusiveLockInstance hold(&table().m_zone_table_lock, iot);
            status = step(iot);
        }
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    });
    return status;
}

// The load's status and the text it printed, kept together because several tests tell the chosen
// or repaired copies by the messages.
struct Loaded {
    StatusCode status;
    std::string console;
};

Loaded loadTable()
{
    Loaded loaded{StatusCode::InternalError, {}};
    // The capture encloses the whole thread, so everything the load prints up to its end is in the
    // text.
    loaded.console = testconsole::consoleOf(
        [&] { onProcessThread([&] { loaded.status = zonetabletest::loadAsThePackLoadDoes(table()); }); });
    return loaded;
}

// Starts the stack and has the load create a new table. A failed ASSERT leaves just this function,
// so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
void createTable(RegionStack& stack)
{
    stack.start();
    // The request is on for this one load and off again before the status is checked, so that
    // neither a failure nor a later load meets it still set.
    requestClearDisk(true);
    Loaded loaded = loadTable();
    requestClearDisk(false);
    ASSERT_EQ(loaded.status.value, StatusCode::Success) << loaded.console;
}

// Reads through the region cache into a window and from there into the vector. Callers here pass
// offsets and lengths in multiples of 512. After a failed read the vector's zeros come back and
// the failure is recorded.
std::vector<UINT8> readRegion(UINT16 ld, UINT32 region, UINT32 offset, UINT32 length)
{
    std::vector<UINT8> bytes(length);
    onProcessThread([&] {
        IOTracker iot(IOTracker::READ);
        DataWindow window(length, 0, length);
        ASSERT_EQ(rmdt()->ReadThroughCache(ld, region, offset, window, iot).value, StatusCode::Success);
        DataBuffer target{length, bytes.data()};
        ASSERT_EQ(window.Read(target).value, StatusCode::Success);
    });
    return bytes;
}

// The disk and region are asked of the table at each call, so after a repair or an upgrade this
// reads the copy's new place, not the old one.
Header headerOfCopy(unsigned copy)
{
    std::vector<UINT8> block = readRegion(table().GetCopyDisk(copy), table().GetCopyRegion(copy), 0, 512);
    Header header;
    std::memcpy(&header, block.data(), sizeof header);
    return header;
}

struct Selection {
    bool primary;
    bool secondary;
    bool tertiary;
    // The status names the copies that were left out, not the ones written.
    StatusCode::Code result;
};

TEST(ZoneInfoStructure, WriteZISReportsTheCopiesNotWritten)
{
    inStage([] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(createTable(stack));
        // Leaving out the primary alone gives ZM_BadPrimaryZIS; leaving out two copies gives the
        // status for that pair. Every combination of the three flags has its row.
        const Selection cases[] = {
            {true, true, true, StatusCode::Success},
            {false, true, true, StatusCode::ZM_BadPrimaryZIS},
            {true, false, true, StatusCode::ZM_BadSecondaryZIS},
            {true, true, false, StatusCode::ZM_BadTertiaryZIS},
            {false, false, true, StatusCode::ZM_BadPrimaryAndSecondaryZIS},
            {true, false, false, StatusCode::ZM_BadSecondaryAndTertiaryZIS},
            {false, true, false, StatusCode::ZM_BadPrimaryAndTertiaryZIS},
            // Nothing written is a failure, not a success without a value.
            {false, false, false, StatusCode::WriteError},
        };
        for (const Selection& c : cases) {
            const UINT32 before = table().GetGeneration();
            StatusCode status = underTableLock(
                [&](IOTracker& iot) { return table().WriteZIS(false, iot, c.primary, c.secondary, c.tertiary); });
            EXPECT_EQ(status.value, c.result) << c.primary << c.secondary << c.tertiary;
            // The generation also moves on when copies are left out, and even when none is
            // selected.
            EXPECT_EQ(table().GetGeneration(), before + 1) << "once per call";
            const bool selected[3] = {c.primary, c.secondary, c.tertiary};
            for (unsigned copy = 0; copy < 3; ++copy) {
                const UINT32 onDisk = headerOfCopy(copy).mGeneration.Get();
                // A copy left out keeps an older number: after the second row copy 0 is one behind
                // the table, which is how a later load can tell that it is stale.
                EXPECT_EQ(onDisk == table().GetGeneration(), selected[copy]) << copy;
            }
        }
    });
}

TEST(ZoneInfoStructure, WriteZoneTableKeepsEntriesWholeInTheirChunks)
{
    inStage([] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(createTable(stack));
        // The copies are numbered 0 to 2, so 3 is refused.
        EXPECT_EQ(underTableLock([](IOTracker& iot) { return table().WriteZoneTable(3, iot); }).value,
                  StatusCode::InternalError);
        EXPECT_EQ(underTableLock([](IOTracker& iot) { return table().WriteZoneTable(0, iot); }).value,
                  StatusCode::Success)
            << "an empty table only flushes";

        // The write-fail point fires after a chunk that is not the last: 71
        // entries from offset 4096 fit the first 32 KiB chunk, 72 do not.
        char enable[] = "enable";
        // The words are writable arrays because the injection call takes char* and not const
        // char*.
        char point[] = "ZoneTable0.WriteFail";
        char* words[] = {enable, point};
        std::ostringstream ignored;
        ASSERT_EQ(table().GetErrorInjection().enableAPIInjectionPoint("ZoneTable", 2, words, ignored).value,
                  StatusCode::Success);
        // The first chunk has 32768 - 4096 = 28672 bytes for entries. With 71 entries it is also
        // the last chunk and the point stays quiet; the 72nd entry needs a second chunk, so the
        // point fires after the first.
        for (UINT32 zone = 0; zone < 72; ++zone) {
            Entry entry;
            entry.mZoneNumber = zone;
            entry.mRedundancyType = Entry::Mirrored;
            entry.mRegionNumber[0] = 1000 + zone;
            // The bits from 8 upward are filled so that the check on the stored entry can show
            // them dropped.
            entry.mFlags = Entry::TransactionalFlag | (0xAB << 8);
            ASSERT_EQ(table().AddEntry(entry).value, StatusCode::Success);
            const StatusCode::Code expected = zone < 71 ? StatusCode::Success : StatusCode::WriteError;
            EXPECT_EQ(underTableLock([](IOTracker& iot) { return table().WriteZoneTable(0, iot); }).value, expected)
                << zone + 1 << " entries";
        }
        char disable[] = "disable";
        // The second word still names the same point; just the verb changes.
        words[0] = disable;
        ASSERT_EQ(table().GetErrorInjection().enableAPIInjectionPoint("ZoneTable", 2, words, ignored).value,
                  StatusCode::Success);
        // The failed write stopped short of the second chunk, so the table is written once more
        // before it is read back.
        ASSERT_EQ(underTableLock([](IOTracker& iot) { return table().WriteZoneTable(0, iot); }).value,
                  StatusCode::Success);
        // Zone 70 is the last entry of the first chunk and zone 71 the first of the second, the
        // two places where a split entry would show.
        for (UINT32 zone : {0u, 70u, 71u}) {
            const UINT32 at = ZoneTable::kDefaultTableOffset + zone * ZoneTable::kEntrySize;
            // The read starts at the 512-byte boundary at or below the entry. An entry is shorter
            // than 512 bytes, so 1024 bytes hold it whole wherever it begins in the first sector.
            std::vector<UINT8> bytes =
                readRegion(table().GetCopyDisk(0), table().GetCopyRegion(0), at / 512 * 512, 1024);
            Entry onDisk;
            std::memcpy(static_cast<void*>(&onDisk), bytes.data() + at % 512, sizeof onDisk);
            EXPECT_EQ(onDisk.mZoneNumber, zone);
            EXPECT_EQ(onDisk.mRegionNumber[0], 1000 + zone);
            EXPECT_EQ(onDisk.mFlags, Entry::TransactionalFlag) << "bits 8 to 31 are written as 0";
        }
    });
}

TEST(ZoneInfoStructure, PolicyBitsReachEveryHeader)
{
    inStage([] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(createTable(stack));
        onProcessThread([] { table().SetDualRedundancyMode(true); });
        // The second policy is added to the first; the headers below must carry both bits, not
        // just the latest.
        onProcessThread([] { table().SetUseSelfmirrored(true); });
        EXPECT_TRUE(table().dualRedundancyAllowed());
        for (unsigned copy = 0; copy < 3; ++copy) {
            EXPECT_EQ(headerOfCopy(copy).mFlags.Get(), ZoneTable::kDualRedundantZones | ZoneTable::kSelfMirroredZones)
                << copy;
        }
        // Turning one policy off must leave the other's bit in the stored flags.
        onProcessThread([] { table().SetDualRedundancyMode(false); });
        EXPECT_FALSE(table().dualRedundancyAllowed());
        EXPECT_EQ(headerOfCopy(1).mFlags.Get(), ZoneTable::kSelfMirroredZones);
    });
}

// Entries for zones 0 to count - 1, all free but zone `inUse`.
void addEntries(UINT32 count, UINT32 inUse = ~0u)
{
    // Adds the entries to the table in memory and writes nothing itself. The default for inUse,
    // ~0u, matches no zone added here, so without it every entry is free.
    for (UINT32 zone = 0; zone < count; ++zone) {
        Entry entry;
        entry.mZoneNumber = zone;
        entry.mFlags = zone == inUse ? UINT32(Entry::InUseFlag) : 0u;
        ASSERT_EQ(table().AddEntry(entry).value, StatusCode::Success);
    }
}

StatusCode trim()
{
    return underTableLock([](IOTracker& iot) { return table().TrimZoneTable(iot); });
}

TEST(ZoneInfoStructure, TrimDropsFreeEntriesFromTheEndButNeverZonesZeroAndOne)
{
    inStage([] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(createTable(stack));
        // Zones 0 to 8 with zone 5 in use: the trim takes 8, 7 and 6 and stops at 5, which leaves
        // six entries. The free zones 0 to 4 stay, as they lie below a used one.
        ASSERT_NO_FATAL_FAILURE(addEntries(9, 5));
        UINT32 generation = table().GetGeneration();
        ASSERT_EQ(trim().value, StatusCode::Success);
        EXPECT_EQ(table().GetNumberEntries(), 6u);
        EXPECT_EQ(table().GetGeneration(), generation + 1) << "the headers are rewritten";
        EXPECT_EQ(headerOfCopy(2).mEntryCount.Get(), 6u);

        generation = table().GetGeneration();
        // The last entry is now in use, so there is nothing to trim; an unchanged generation shows
        // that the headers were not written again.
        ASSERT_EQ(trim().value, StatusCode::Success);
        EXPECT_EQ(table().GetNumberEntries(), 6u);
        EXPECT_EQ(table().GetGeneration(), generation) << "nothing removed, nothing written";
    });
}

TEST(ZoneInfoStructure, TrimLeavesATableOfTwoFreeEntries)
{
    inStage([] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(createTable(stack));
        // Both entries are free, so it is their zone numbers alone that keep them.
        ASSERT_NO_FATAL_FAILURE(addEntries(2));
        const UINT32 generation = table().GetGeneration();
        ASSERT_EQ(trim().value, StatusCode::Success);
        EXPECT_EQ(table().GetNumberEntries(), 2u);
        EXPECT_EQ(table().GetGeneration(), generation);
    });
}

// ---- Copies laid down by hand ----

UINT32 allocateOne(UINT16 ld, IOTracker& iot)
{
    // A failed allocation is recorded and gives region 0, as ASSERT cannot leave a function with a
    // return value. The region belongs to the caller's transaction.
    UINT32 region = 0;
    EXPECT_EQ(rm()->AllocateRegions(ld, 1, &region, true, iot).value, StatusCode::Success);
    return region;
}

// Takes the bytes by value because it pads them. The write joins the caller's transaction, which
// the caller has to commit.
void writeRegion(UINT16 ld, UINT32 region, UINT32 offset, std::vector<UINT8> bytes, IOTracker& iot)
{
    // Rounds the length up to whole 512-byte sectors and fills with zeros: a 56-byte header
    // becomes 512 bytes, and 512 stays 512.
    bytes.resize((bytes.size() + 511) / 512 * 512);
    DataWindow window(static_cast<unsigned long>(bytes.size()), 0, static_cast<unsigned long>(bytes.size()));
    DataBuffer source{static_cast<UINT32>(bytes.size()), bytes.data()};
    ASSERT_EQ(window.Write(source).value, StatusCode::Success);
    ASSERT_EQ(rmdt()->WriteThroughCache(ld, region, offset, window, iot).value, StatusCode::Success);
}

// Sets the length and checksum as a writer would. It must come last, since a field changed
// afterwards no longer matches the sum.
template <class Record>
void sealHeader(Record& header, UINT32 length)
{
    header.mHeaderLength.Set(length);
    // Zeroed first because the sum covers the CRC field too and the loader's check takes it as 0.
    header.mCRC.Set(0);
    InitCRC();
    header.mCRC.Set(GetCRC(&header, length));
}

template <class Record>
std::vector<UINT8> bytesOf(const Record& record)
{
    std::vector<UINT8> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

// Where one copy lies: the logical disk and the region on it.
struct Place {
    UINT16 ld;
    UINT32 region;
};

// Three version-9 copies of `entries`, whose headers carry the given
// generations (a copy without one gets a header that does not validate).
std::array<Place, 3> layVersion9Copies(const std::array<std::optional<UINT32>, 3>& generations,
                                       const std::vector<Entry>& entries = {})
{
    std::array<Place, 3> places{};
    onProcessThread([&] {
        IOTracker iot(IOTracker::WRITE);
        // All three regions are allocated before the first header is built, because each header
        // names the places of all three copies.
        for (UINT16 copy = 0; copy < 3; ++copy) {
            places[copy] = {copy, allocateOne(copy, iot)};
        }
        for (UINT16 copy = 0; copy < 3; ++copy) {
            Header header{};
            // A first magic of 0 makes the signature check fail, so a copy without a generation is
            // rejected although its CRC is right.
            header.mMagic1.Set(generations[copy] ? Header::kMagic1 : 0);
            header.mMagic2.Set(Header::kMagic2);
            header.mVersion.Set(9);
            header.mGeneration.Set(generations[copy].value_or(0));
            header.mPrimaryLD.Set(places[0].ld);
            header.mSecondaryLD.Set(places[1].ld);
            header.mTertiaryLD.Set(places[2].ld);
            header.mPrimaryRegion.Set(places[0].region);
            header.mSecondaryRegion.Set(places[1].region);
            header.mTertiaryRegion.Set(places[2].region);
            header.mTableOffset.Set(ZoneTable::kDefaultTableOffset);
            header.mEntryCount.Set(static_cast<UINT32>(entries.size()));
            header.mZoneSize.Set(24 * SystemDrivePackInfo.mRegionSize);
            sealHeader(header, Header::kLength);
            writeRegion(places[copy].ld, places[copy].region, 0, bytesOf(header), iot);
            // The entry array goes behind the header at the offset the header gives; with no
            // entries the header alone is written.
            if (!entries.empty()) {
                std::vector<UINT8> array(entries.size() * sizeof(Entry));
                std::memcpy(array.data(), static_cast<const void*>(entries.data()), array.size());
                writeRegion(places[copy].ld, places[copy].region, ZoneTable::kDefaultTableOffset, array, iot);
            }
            // Records the copy's place with the disk pack manager; without it, nothing here would
            // tell the pack where the copy was put.
            ASSERT_EQ(DiskPackManager::GetInstance()->setZMInfo(copy, places[copy].ld, places[copy].region, iot).value,
                      StatusCode::Success);
        }
        // Regions, headers, entries and the recorded places are committed together, before the
        // caller starts the load.
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
    });
    return places;
}

struct GenerationCase {
    std::array<std::optional<UINT32>, 3> generations;
    // A piece of the console text that names the copy and disk the table was loaded from.
    const char* loads;
    std::vector<const char*> repaired;
};

TEST(ZoneInfoStructure, LoadsTheNewestCopyAndRepairsTheOthers)
{
    // Where two copies share the newest generation the first of them is loaded, and the other
    // needs no repair. In the second row 1 follows 0xFFFFFFFF, so the secondary is newest. In the
    // last, 0x80000005 is 6 past 0x7FFFFFFF.
    const GenerationCase cases[] = {
        {{5u, 5u, 4u}, "PrimaryZIS: Disk=0", {"Tertiary"}},
        {{0xFFFFFFFEu, 1u, 0xFFFFFFFFu}, "SecondaryZIS: Disk=1", {"Tertiary", "Primary"}},
        {{std::nullopt, 9u, 9u}, "SecondaryZIS: Disk=1", {"Primary"}},
        {{std::nullopt, 0x80000005u, 0x7FFFFFFFu}, "SecondaryZIS: Disk=1", {"Tertiary", "Primary"}},
    };
    int stage = 0;
    for (const GenerationCase& c : cases) {
        inStage(
            [&] {
                RegionStack stack;
                stack.start();
                layVersion9Copies(c.generations);
                Loaded loaded = loadTable();
                ASSERT_EQ(loaded.status.value, StatusCode::Success) << loaded.console;
                EXPECT_NE(loaded.console.find(c.loads), std::string::npos) << loaded.console;
                // All three names are looked for, so a repair of a copy that was good fails the
                // test as well as a missing one.
                for (const char* name : {"Primary", "Secondary", "Tertiary"}) {
                    const bool expected = std::find_if(c.repaired.begin(), c.repaired.end(), [&](const char* r) {
                                              return std::strcmp(r, name) == 0;
                                          }) != c.repaired.end();
                    EXPECT_EQ(loaded.console.find(std::string(name) + " ZIS bad, reallocating") != std::string::npos,
                              expected)
                        << name << "\n"
                        << loaded.console;
                }
            },
            ++stage);
    }
}

TEST(ZoneInfoStructure, GenerationAfterTheLargestIsOne)
{
    inStage([] {
        RegionStack stack;
        stack.start();
        // Equal generations in all copies keep the load from repairing anything, so the table
        // still holds 0xFFFFFFFF when the next write comes.
        layVersion9Copies({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});
        Loaded loaded = loadTable();
        ASSERT_EQ(loaded.status.value, StatusCode::Success) << loaded.console;
        EXPECT_NE(loaded.console.find("all generation numbers match"), std::string::npos) << loaded.console;
        EXPECT_EQ(table().GetGeneration(), 0xFFFFFFFFu);
        // Just the tertiary copy is written, so the status names the other two, and the primary
        // below still shows the generation from before the wrap.
        EXPECT_EQ(underTableLock([](IOTracker& iot) { return table().WriteZIS(false, iot, false, false, true); }).value,
                  StatusCode::ZM_BadPrimaryAndSecondaryZIS);
        // The step after 0xFFFFFFFF skips 0.
        EXPECT_EQ(table().GetGeneration(), 1u);
        EXPECT_EQ(headerOfCopy(2).mGeneration.Get(), 1u);
        EXPECT_EQ(headerOfCopy(0).mGeneration.Get(), 0xFFFFFFFFu);
    });
}

// Entries that a loader must refuse, or take with a mend, by case.
struct EntryCase {
    const char* name;
    // Applied to zone 2's entry alone; zones 0 and 1 are the same in each case.
    std::function<void(Entry&)> change;
    StatusCode::Code result;
};

TEST(ZoneInfoStructure, LoadChecksEveryEntry)
{
    // Redundancy type 30 is accepted and 31 is not; disk 24 is one above the highest accepted. The
    // last case names a region that was never allocated, which in zone 2 refuses the whole table.
    const EntryCase cases[] = {
        {"type 30 (not set)", [](Entry& e) { e.mRedundancyType = Entry::NotSet; }, StatusCode::Success},
        {"type 31", [](Entry& e) { e.mRedundancyType = 31; }, StatusCode::BadMetadata},
        {"type 5, no longer supported", [](Entry& e) { e.mRedundancyType = 5; }, StatusCode::BadMetadata},
        {"DRStripe10", [](Entry& e) { e.mRedundancyType = Entry::DRStripe10; }, StatusCode::BadMetadata},
        {"disk above 23", [](Entry& e) { e.mLogicalDisk[0] = 24; }, StatusCode::BadMetadata},
        {"unallocated region", [](Entry& e) { e.mRegionNumber[1] = 4000; }, StatusCode::BadMetadata},
    };
    int stage = 0;
    for (const EntryCase& c : cases) {
        inStage(
            [&] {
                RegionStack stack;
                stack.start();
                std::vector<Entry> entries(3);
                for (UINT32 zone = 0; zone < 3; ++zone) {
                    entries[zone].mZoneNumber = zone;
                    entries[zone].mRedundancyType = Entry::None;
                    entries[zone].mFlags = Entry::InUseFlag;
                }
                onProcessThread([&] {
                    IOTracker iot(IOTracker::WRITE);
                    for (Entry& entry : entries) {
                        // The 24 region numbers go straight into the entry. They lie on disk 3,
                        // apart from the table copies, which layVersion9Copies puts on disks 0 to
                        // 2.
                        ASSERT_EQ(rm()->AllocateRegions(3, 24, entry.mRegionNumber, false, iot).value,
                                  StatusCode::Success);
                        std::fill_n(entry.mLogicalDisk, 24, 3);
                    }
                    // Zone 1's slot 2 names a region nobody allocated.
                    entries[1].mRegionNumber[2] = 4001;
                    ASSERT_EQ(iot.commit().value, StatusCode::Success);
                });
                // Changes just the bytes about to be laid down; the regions allocated above stay
                // allocated under their true numbers.
                c.change(entries[2]);
                layVersion9Copies({3u, 3u, 3u}, entries);
                Loaded loaded = loadTable();
                EXPECT_EQ(loaded.status.value, c.result) << c.name << "\n" << loaded.console;
                // A refused load gives no table to look into, so the mended entry is checked in
                // the successful case alone.
                if (c.result == StatusCode::Success) {
                    Entry zoneOne;
                    ASSERT_EQ(table().RawLookupZone(1, zoneOne).value, StatusCode::Success);
                    EXPECT_EQ(zoneOne.mRegionNumber[2], 0u) << "zone 1's unallocated region is dropped";
                    // The neighbouring slot keeps its region, so the mend clears one slot and not
                    // the entry.
                    EXPECT_EQ(zoneOne.mRegionNumber[3], entries[1].mRegionNumber[3]);
                }
            },
            ++stage);
    }
}

TEST(ZoneInfoStructure, RepairOfGoodCopiesWritesNothing)
{
    inStage([] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(createTable(stack));
        const UINT32 generation = table().GetGeneration();
        bool good[3] = {true, true, true};
        EXPECT_EQ(underTableLock([&](IOTracker& iot) {
                      return table().RepairZoneTable(good[0], good[1], good[2], true, iot);
                  }).value,
                  StatusCode::Success);
        // Each WriteZIS call raises the generation, so an unchanged number shows that no header
        // was written.
        EXPECT_EQ(table().GetGeneration(), generation);
    });
}

// A version-4 pack: two copies, no generation, 308-byte entries.
TEST(ZoneInfoStructure, VersionFourTableBecomesVersionNineOnNewRegions)
{
    inStage([] {
        RegionStack stack;
        stack.start();
        // The places of the two old copies are kept outside the lambda, since the checks after the
        // load ask whether they were freed.
        Place old[2] = {};
        std::vector<UINT32> zoneRegions(24);
        UINT32 unavailableBefore[4] = {};
        onProcessThread([&] {
            IOTracker iot(IOTracker::WRITE);
            old[0] = {0, allocateOne(0, iot)};
            old[1] = {1, allocateOne(1, iot)};
            ASSERT_EQ(rm()->AllocateRegions(2, 24, zoneRegions.data(), false, iot).value, StatusCode::Success);
            zis::HeaderV2 header{};
            header.common.magic1.Set(Header::kMagic1);
            header.common.magic2.Set(Header::kMagic2);
            header.common.version.Set(4);
            header.copies.primaryDisk.Set(old[0].ld);
            header.copies.secondaryDisk.Set(old[1].ld);
            header.copies.primaryRegion.Set(old[0].region);
            header.copies.secondaryRegion.Set(old[1].region);
            header.copies.tableOffset.Set(ZoneTable::kDefaultTableOffset);
            header.copies.entryCount.Set(3);
            header.copies.zoneSize.Set(24 * SystemDrivePackInfo.mRegionSize);
            // The length is set before the sum is taken, and the CRC field is still 0 from the
            // initialization. sealHeader() does not fit here, because this layout keeps these
            // fields in `common`.
            header.common.headerLength.Set(sizeof header);
            InitCRC();
            header.common.crc.Set(GetCRC(&header, sizeof header));
            // Zone 0 a metadata zone without regions, zone 1 free, zone 2 a
            // None zone on disk 2.
            std::vector<zis::EntryV2> entries(3);
            // Bit 31 over zone number 0; after the load this entry must answer as metadata,
            // mirror-only and in use.
            entries[0].zoneWord.Set(0x80000000u);
            entries[0].inUse = 1;
            entries[0].type.Set(Entry::Mirrored);
            entries[1].zoneWord.Set(1);
            entries[1].type.Set(Entry::NotSet);
            entries[2].zoneWord.Set(2);
            entries[2].inUse = 1;
            entries[2].initComplete = 1;
            entries[2].type.Set(Entry::None);
            for (size_t slot = 0; slot < 24; ++slot) {
                entries[2].disks[slot].Set(2);
                entries[2].regions[slot].Set(zoneRegions[slot]);
            }
            // This local vector hides the function table() until the end of the lambda.
            std::vector<UINT8> table(sizeof(zis::EntryV2) * entries.size());
            std::memcpy(table.data(), entries.data(), table.size());
            for (const Place& place : old) {
                writeRegion(place.ld, place.region, 0, bytesOf(header), iot);
                writeRegion(place.ld, place.region, ZoneTable::kDefaultTableOffset, table, iot);
            }
            // Just copies 0 and 1 are recorded, as a version-4 pack has no third; the load has to
            // make one.
            ASSERT_EQ(DiskPackManager::GetInstance()->setZMInfo(0, old[0].ld, old[0].region, iot).value,
                      StatusCode::Success);
            ASSERT_EQ(DiskPackManager::GetInstance()->setZMInfo(1, old[1].ld, old[1].region, iot).value,
                      StatusCode::Success);
            // Counted after the allocations and before the load, so a later difference can come
            // from the load alone.
            for (UINT16 ld = 0; ld < 4; ++ld) {
                ASSERT_EQ(rm()->GetUnavailRegionCount(ld, unavailableBefore[ld], iot).value, StatusCode::Success);
            }
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        });

        Loaded loaded = loadTable();
        ASSERT_EQ(loaded.status.value, StatusCode::Success) << loaded.console;
        // The three messages must come in this order: the old layout is recognized, the new format
        // is written, and the third copy then passes its checks.
        testconsole::expectInOrder(loaded.console, {"Found ZIS layout version 4",
                                                    "ZoneTable format changed - writing out updated format",
                                                    "All checks passed OK for copy #2 ZIS/ZoneTable"});
        EXPECT_EQ(table().GetVersion(), 9u);
        ASSERT_EQ(table().GetNumberEntries(), 3u);
        onProcessThread([&] {
            IOTracker iot(IOTracker::READ);
            for (unsigned copy = 0; copy < 3; ++copy) {
                EXPECT_EQ(headerOfCopy(copy).mVersion.Get(), 9u) << copy;
                for (const Place& place : old) {
                    // Disk and region are compared together, since a new copy may well use the
                    // same disk as an old one.
                    EXPECT_FALSE(table().GetCopyDisk(copy) == place.ld && table().GetCopyRegion(copy) == place.region);
                }
            }
            for (const Place& place : old) {
                // Starts as true, so that a call which left it untouched could not pass for a
                // freed region.
                bool allocated = true;
                ASSERT_EQ(rm()->IsAllocated(place.ld, place.region, allocated, iot).value, StatusCode::Success);
                EXPECT_FALSE(allocated) << "the old copy's region is freed";
            }
            for (UINT16 ld = 0; ld < 4; ++ld) {
                UINT32 count = 0;
                ASSERT_EQ(rm()->GetUnavailRegionCount(ld, count, iot).value, StatusCode::Success);
                // Freeing a region as bad would raise this count; the old copies were sound and
                // must go back as usable regions.
                EXPECT_EQ(count, unavailableBefore[ld]) << "healthy old copies are not counted as bad";
            }
        });
        Entry zone;
        ASSERT_EQ(table().RawLookupZone(2, zone).value, StatusCode::Success);
        EXPECT_EQ(zone.mRedundancyType, Entry::None);
        // Slot 23 is the last of the zone's 24, so the conversion is seen to reach the end of its
        // region list.
        EXPECT_EQ(zone.mRegionNumber[23], zoneRegions[23]);
        // The version-4 entry was given no stripe size, so 4096 is filled in by the conversion.
        EXPECT_EQ(zone.mStripeBlockSize, 4096u);
        ASSERT_EQ(table().RawLookupZone(0, zone).value, StatusCode::Success);
        EXPECT_TRUE(zone.Metadata() && zone.MirrorOnly() && zone.InUse());
    });
}

} // namespace
