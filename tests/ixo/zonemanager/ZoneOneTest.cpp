// Zone one and the clean-up of regions on the region stack's real disks:
// which regions of a zone another zone shares, zone one emptied after a
// relayout (its own write failing, the region manager refusing a free),
// and the pack load that finds zone one left holding a layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DataBufferPools.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"
#include "tests/support/ZoneLayout.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;
using Region = std::pair<UINT16, UINT32>;
using Regions = std::vector<Region>;
using regionstack::RegionStack;
using regionstack::Stages;

constexpr unsigned long kZoneOne = ZoneManager::kZoneOne;

ZoneManager& zm() { return *ZoneManager::GetInstance(); }
ZoneTable& table() { return ZoneLayout::Table(); }

// A stage in a child, on a thread the process made.
void stage(Stages& stages, int n, const std::function<void()>& body)
{
    stages.run(n, [&] {
        ASSERT_TRUE(databufferpools::poolsReady());
        threadtest::runOnThread("tZoneOneTest", 100, body);
    });
}

// A new pack, with the zones 0 and 1 its load makes.
void startNewPack(RegionStack& stack)
{
    ASSERT_NO_FATAL_FAILURE(stack.start());
    ASSERT_NO_FATAL_FAILURE(ZoneLayout::LoadZones(true));
    SystemManager::GetInstance()->setClearDiskRequested(false);
}

// `count` new regions, spread over disks 0 to 3 in turn.
Regions allocate(UINT32 count)
{
    Regions regions;
    IOTracker iot(IOTracker::WRITE);
    for (UINT32 i = 0; i < count; ++i) {
        UINT32 region = 0;
        const UINT16 ld = static_cast<UINT16>(i % 4);
        EXPECT_EQ(RegionManager::GetInstance()->AllocateRegions(ld, 1, &region, false, iot).value, StatusCode::Success);
        regions.emplace_back(ld, region);
    }
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
    return regions;
}

bool allocated(const Region& region)
{
    IOTracker iot(IOTracker::READ);
    bool is = false;
    EXPECT_EQ(RegionManager::GetInstance()->IsAllocated(region.first, region.second, is, iot).value,
              StatusCode::Success);
    return is;
}

UINT32 regionCount(Entry::RedundancyType type)
{
    Entry entry;
    entry.mRedundancyType = type;
    return entry.GetRegionCount();
}

Regions slotsOf(const Entry& entry)
{
    Regions regions;
    for (UINT32 slot = 0; slot < entry.GetRegionCount(); ++slot) {
        regions.emplace_back(entry.mLogicalDisk[slot], entry.mRegionNumber[slot]);
    }
    return regions;
}

Entry entryOf(Entry entry, Entry::RedundancyType type, const Regions& regions)
{
    entry.mRedundancyType = type;
    entry.mStripeBlockSize = Entry::GetDefaultStripeBlockSize(type);
    entry.mFlags |= ZoneLayout::kInUse;
    for (UINT32 slot = 0; slot < ZoneTable::kMaxRegionSlots; ++slot) {
        const Region r = slot < regions.size() ? regions[slot] : Region{0, 0};
        entry.mLogicalDisk[slot] = r.first;
        entry.mRegionNumber[slot] = r.second;
    }
    return entry;
}

// Writes the entry as `zone`, or as a new zone when `zone` is null, in a
// transaction of its own; the zone number.
unsigned long writeZone(Entry::RedundancyType type, const Regions& regions, const unsigned long* zone = nullptr)
{
    IOTracker iot(IOTracker::WRITE);
    unsigned long number = 0;
    {
        ExtendingLockObject::ExtendingExclusiveLockInstance hold(&table().m_zone_table_lock, iot);
        Entry stored;
        if (zone != nullptr) {
            EXPECT_EQ(table().LookupZone(*zone, stored).value, StatusCode::Success);
        }
        Entry entry = entryOf(stored, type, regions);
        if (zone == nullptr) {
            EXPECT_EQ(table().InsertEntry(entry, iot).value, StatusCode::Success);
        }
        number = entry.mZoneNumber;
        EXPECT_EQ(table().UpdateZoneTableEntry(number, entry, false, iot, nullptr).value, StatusCode::Success);
    }
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
    return number;
}

void writeZoneOne(Entry::RedundancyType type, const Regions& regions) { writeZone(type, regions, &kZoneOne); }

// Every copy on the disks holds the table in memory.
void expectCopiesAsInMemory()
{
    for (unsigned copy = 0; copy < 3; ++copy) {
        std::ostringstream out;
        ExtendingLockObject::SharedLockInstance hold(&table().m_zone_table_lock);
        EXPECT_EQ(table().ConsistencyCheck(copy, out, true).value, StatusCode::Success) << out.str();
    }
}

void armPoint(ErrorInjection& points, const char* module, std::vector<std::string> words)
{
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    std::ostringstream out;
    ASSERT_EQ(points.enableAPIInjectionPoint(module, int(argv.size()), argv.data(), out).value, StatusCode::Success)
        << out.str();
}

// No copy of the table takes the next entry writes.
void failEveryCopyWrite()
{
    armPoint(table().GetErrorInjection(), "zt", {"enable", "ZoneTable0.WriteRangeFail"});
    armPoint(table().GetErrorInjection(), "zt", {"enable", "ZoneTable1.WriteRangeFail"});
}

// Zone A against a zone B of `typeB` that lists `shared` of A's regions
// (A's first ones, at other slots of B) and, in one slot, an unshared
// region number of A on another disk; A has one empty slot. Exactly A's
// unshared regions are freed, whatever the two types' region counts.
TEST(ZoneOneMatching, FreesExactlyTheRegionsTheOtherZoneDoesNotList)
{
    struct Case {
        const char* name;
        Entry::RedundancyType typeA;
        Entry::RedundancyType typeB;
        UINT32 shared;
    };
    const Case cases[] = {
        {"same counts, three shared", Entry::HStripe4, Entry::HStripe4, 3},
        {"different counts, three shared", Entry::Mirrored, Entry::HStripe4, 3},
        {"same counts, all shared", Entry::HStripe4, Entry::HStripe4, 32},
        {"different counts, none shared", Entry::Mirrored, Entry::HStripe4, 0},
    };
    constexpr UINT32 kEmptySlot = 5;
    constexpr UINT32 kOtherDiskSlot = 10;
    // The four disks hold the same region numbers: the other disk is one
    // that A does not use.
    constexpr UINT16 kOtherDisk = 5;
    Stages stages;
    stage(stages, 1, [&] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(startNewPack(stack));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Regions a = allocate(regionCount(c.typeA));
            a[kEmptySlot].second = 0;
            const UINT32 countB = regionCount(c.typeB);
            Regions b = allocate(countB - c.shared);
            for (UINT32 i = 0; i < c.shared; ++i) {
                b.push_back(a[i]);
            }
            if (c.shared < countB) {
                b[0] = {kOtherDisk, a[kOtherDiskSlot].second};
            }
            unsigned long zoneA = writeZone(c.typeA, a);
            unsigned long zoneB = writeZone(c.typeB, b);

            IOTracker iot(IOTracker::WRITE);
            Entry unfreed;
            EXPECT_EQ(zm().FreeNonMatchingRegions(zoneA, zoneB, iot, &unfreed).value, StatusCode::Success);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);

            for (UINT32 slot = 0; slot < a.size(); ++slot) {
                if (slot != kEmptySlot) {
                    EXPECT_EQ(allocated(a[slot]), slot < c.shared) << "slot " << slot;
                }
            }
            EXPECT_EQ(slotsOf(ZoneLayout::Lookup(zoneA)), a) << "the entries stay as they are";
            EXPECT_FALSE(unfreed.HasRegions()) << "the region manager freed every region asked";
        }
    });
}

// Zone one left holding the old layout of a zone that a relayout moved:
// a Mirrored layout that shares its first three slots with the zone's
// HStripe4 one.
struct Relaid {
    unsigned long zone;
    Regions zoneOne;
    static constexpr UINT32 kShared = 3;

    static Relaid make()
    {
        Relaid relaid;
        const Regions moved = allocate(regionCount(Entry::HStripe4));
        relaid.zone = writeZone(Entry::HStripe4, moved);
        relaid.zoneOne = allocate(regionCount(Entry::Mirrored) - kShared);
        relaid.zoneOne.insert(relaid.zoneOne.begin(), moved.end() - kShared, moved.end());
        writeZoneOne(Entry::Mirrored, relaid.zoneOne);
        return relaid;
    }

    bool shared(UINT32 slot) const { return slot < kShared; }
};

void expectZoneOneEmpty()
{
    const Entry one = ZoneLayout::Lookup(kZoneOne);
    EXPECT_EQ(slotsOf(one), Regions(one.GetRegionCount(), Region{0, 0}));
    EXPECT_FALSE(table().ZoneOneHasRegions());
}

void onNewPack(const std::function<void()>& body)
{
    Stages stages;
    stage(stages, 1, [&] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(startNewPack(stack));
        body();
    });
}

StatusCode emptyZoneOne(unsigned long zone)
{
    IOTracker iot(IOTracker::WRITE);
    const StatusCode status = zm().EmptyZoneOne(zone, iot);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
    return status;
}

TEST(ZoneOneEmpty, FreesTheRegionsTheMovedZoneDoesNotListAndEmptiesZoneOne)
{
    onNewPack([] {
        const Relaid relaid = Relaid::make();
        ASSERT_EQ(emptyZoneOne(relaid.zone).value, StatusCode::Success);
        for (UINT32 slot = 0; slot < relaid.zoneOne.size(); ++slot) {
            EXPECT_EQ(allocated(relaid.zoneOne[slot]), relaid.shared(slot)) << "slot " << slot;
        }
        expectZoneOneEmpty();
        expectCopiesAsInMemory();
    });
}

TEST(ZoneOneEmpty, GivenZoneOneItselfFreesEveryRegionOfIt)
{
    onNewPack([] {
        const Regions regions = allocate(regionCount(Entry::Mirrored));
        writeZoneOne(Entry::Mirrored, regions);
        ASSERT_EQ(emptyZoneOne(kZoneOne).value, StatusCode::Success);
        for (const Region& region : regions) {
            EXPECT_FALSE(allocated(region)) << region.first << ":" << region.second;
        }
        expectZoneOneEmpty();
    });
}

TEST(ZoneOneEmpty, AWriteNoCopyTakesIsReturnedAndFreesNothing)
{
    onNewPack([] {
        const Relaid relaid = Relaid::make();
        failEveryCopyWrite();
        EXPECT_EQ(emptyZoneOne(relaid.zone).value, StatusCode::WriteError);
        EXPECT_EQ(slotsOf(ZoneLayout::Lookup(kZoneOne)), relaid.zoneOne);
        for (const Region& region : relaid.zoneOne) {
            EXPECT_TRUE(allocated(region)) << region.first << ":" << region.second;
        }
    });
}

// The first disk's free is refused: its regions stay allocated and listed
// in zone one, at their slots, in every copy; the next emptying frees them.
TEST(ZoneOneEmpty, RegionsTheRegionManagerRefusesStayListedInZoneOne)
{
    onNewPack([] {
        const Relaid relaid = Relaid::make();
        armPoint(RegionManager::GetInstance()->GetErrorInjection(), "rm", {"enable", "rm.FreeRegions_1", "until", "1"});
        ASSERT_EQ(emptyZoneOne(relaid.zone).value, StatusCode::Success);
        Regions kept(relaid.zoneOne.size(), Region{0, 0});
        for (UINT32 slot = 0; slot < relaid.zoneOne.size(); ++slot) {
            const bool refused = !relaid.shared(slot) && relaid.zoneOne[slot].first == 0;
            if (refused) {
                kept[slot] = relaid.zoneOne[slot];
            }
            EXPECT_EQ(allocated(relaid.zoneOne[slot]), relaid.shared(slot) || refused) << "slot " << slot;
        }
        EXPECT_EQ(slotsOf(ZoneLayout::Lookup(kZoneOne)), kept);
        expectCopiesAsInMemory();

        ASSERT_EQ(emptyZoneOne(relaid.zone).value, StatusCode::Success);
        for (UINT32 slot = 0; slot < relaid.zoneOne.size(); ++slot) {
            EXPECT_EQ(allocated(relaid.zoneOne[slot]), relaid.shared(slot)) << "slot " << slot;
        }
        expectZoneOneEmpty();
    });
}

// The relaid pack a stopped relayout leaves: zone one's regions and zone
// 5, the zone being moved, written for the next stages to read.
void layInterruptedRelayout(Stages& stages)
{
    RegionStack stack;
    ASSERT_NO_FATAL_FAILURE(startNewPack(stack));
    while (table().GetNumberEntries() < 5) {
        writeZone(Entry::HStripe4, allocate(regionCount(Entry::HStripe4)));
    }
    const Relaid relaid = Relaid::make();
    ASSERT_EQ(relaid.zone, 5u);
    std::ofstream out(stages.folder() + "/zoneone.txt", std::ios::trunc);
    for (const Region& region : relaid.zoneOne) {
        out << region.first << " " << region.second << "\n";
    }
    stack.flush();
    stack.keep(stages);
}

// After the load: a type's region count follows the pack's zone size.
Regions keptZoneOne(const Stages& stages)
{
    Regions regions;
    std::ifstream in(stages.folder() + "/zoneone.txt");
    for (Region region; in >> region.first >> region.second;) {
        regions.push_back(region);
    }
    EXPECT_EQ(regions.size(), regionCount(Entry::Mirrored));
    return regions;
}

// The regions only zone one lists are free, the moved zone's allocated.
void expectOnlyUniqueFreed(const Regions& zoneOne)
{
    for (UINT32 slot = 0; slot < zoneOne.size(); ++slot) {
        EXPECT_EQ(allocated(zoneOne[slot]), slot < Relaid::kShared) << "slot " << slot;
    }
}

std::string loadWatched()
{
    return testconsole::consoleOf([] { ZoneLayout::LoadZones(false); });
}

TEST(ZoneOneAtLoad, AnInterruptedRelayoutIsTidiedOnceAndZoneOneWrittenBackEmpty)
{
    Stages stages;
    stage(stages, 1, [&] { layInterruptedRelayout(stages); });
    stage(stages, 2, [&] {
        RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(stack.start());
        const std::string console = loadWatched();
        const Regions zoneOne = keptZoneOne(stages);
        UINT32 unique[4] = {};
        for (UINT32 slot = Relaid::kShared; slot < zoneOne.size(); ++slot) {
            ++unique[zoneOne[slot].first];
        }
        for (UINT16 ld = 0; ld < 4; ++ld) {
            EXPECT_NE(console.find("ZoneOne has regions - freeing " + std::to_string(unique[ld]) + " regions on LD " +
                                   std::to_string(ld) + "\n"),
                      std::string::npos)
                << console;
        }
        expectOnlyUniqueFreed(zoneOne);
        expectZoneOneEmpty();
        stack.flush();
        expectCopiesAsInMemory();
        std::ofstream(stages.folder() + "/generation.txt") << table().GetGeneration();
        stack.keep(stages);
    });
    stage(stages, 3, [&] {
        RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(stack.start());
        const std::string console = loadWatched();
        EXPECT_EQ(console.find("ZoneOne has regions"), std::string::npos) << console;
        UINT32 generation = 0;
        std::ifstream(stages.folder() + "/generation.txt") >> generation;
        EXPECT_EQ(table().GetGeneration(), generation) << "the load wrote no entry";
        expectOnlyUniqueFreed(keptZoneOne(stages));
        expectZoneOneEmpty();
    });
}

TEST(ZoneOneAtLoad, AWriteNoCopyTakesFailsTheLoadAndFreesNothing)
{
    Stages stages;
    stage(stages, 1, [&] { layInterruptedRelayout(stages); });
    stage(stages, 2, [&] {
        RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(stack.start());
        failEveryCopyWrite();
        EXPECT_EQ(zm().LoadDiskPack().value, StatusCode::WriteError);
        const Regions zoneOne = keptZoneOne(stages);
        EXPECT_EQ(slotsOf(ZoneLayout::Lookup(kZoneOne)), zoneOne);
        for (const Region& region : zoneOne) {
            EXPECT_TRUE(allocated(region)) << region.first << ":" << region.second;
        }
    });
}

// The owner goes into every region of the zone; the regions of a pulled
// disk keep what they had, and the call still succeeds.
TEST(ZoneOwnership, EveryRegionOnAPresentDiskTakesTheRecord)
{
    Stages stages;
    stage(stages, 1, [&] {
        RegionStack stack;
        ASSERT_NO_FATAL_FAILURE(startNewPack(stack));
        ASSERT_TRUE(RegionManager::GetInstance()->RecoveryRegionsEnabled());
        const unsigned long zone = writeZone(Entry::HStripe4, allocate(regionCount(Entry::HStripe4)));
        constexpr UINT16 kPulled = 3;
        const unsigned slot = stack.slotOf(kPulled);
        stack.disks().pull(slot);
        ASSERT_EQ(DiskManager::GetInstance()->RemoveDisk(static_cast<unsigned short>(slot)).value, StatusCode::Success);

        RecoveryBlock::_ZISRecovery::_ZoneOwnership owner{};
        owner.owner.Set(RecoveryBlock::_ZISRecovery::_ZoneOwnership::CATM);
        IOTracker iot(IOTracker::WRITE);
        EXPECT_EQ(zm().SetZoneOwnership(zone, owner, iot).value, StatusCode::Success);
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
        for (const Region& region : slotsOf(ZoneLayout::Lookup(zone))) {
            if (region.first == kPulled) {
                continue;
            }
            RecoveryBlock::_ZISRecovery::_ZoneOwnership read{};
            IOTracker reading(IOTracker::READ);
            ASSERT_EQ(RegionManager::GetInstance()->GetZoneOwnership(region.first, region.second, read, reading).value,
                      StatusCode::Success);
            EXPECT_EQ(read.owner.Get(), UINT32(RecoveryBlock::_ZISRecovery::_ZoneOwnership::CATM))
                << region.first << ":" << region.second;
        }
    });
}

} // namespace
