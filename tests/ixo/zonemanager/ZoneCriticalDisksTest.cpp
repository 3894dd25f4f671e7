// Critical disks over real zones on the region stack: SelfMirrored and
// degraded zones, the last reachable zone-table copy, zone one, the counts
// a counting walk saves, the cached set across single-disk queries, and the
// rules of a six-disk pack.
#include <gtest/gtest.h>

#include <vector>

#include "ixo/foundation/IOTracker.h"
#include "tests/ixo/zonemanager/ZoneDataTestSupport.h"

namespace {

using namespace zonedatatest;
using regionstack::RegionStack;
using regionstack::Stages;

constexpr UINT32 kAllDisks = 0xFFFFFF;

UINT32 bit(UINT16 ld) { return 1u << ld; }

// The critical subset of `disks`, by a complete walk (with the counts).
UINT32 walk(UINT32 disks, bool stopAtFirst = false, bool counts = false)
{
    UINT32 critical = 0;
    onProcessThread([&] {
        IOTracker iot(IOTracker::READ);
        critical = zm().AreDisksCritical(disks, stopAtFirst, false, counts, iot, nullptr);
    });
    return critical;
}

bool isCritical(UINT16 ld, bool useCache)
{
    bool critical = false;
    onProcessThread([&] {
        IOTracker iot(IOTracker::READ);
        critical = zm().IsCriticalDisk(ld, false, iot, useCache, nullptr);
    });
    return critical;
}

bool allOtherDisksCritical(UINT16 ld)
{
    bool answer = false;
    onProcessThread([&] {
        IOTracker iot(IOTracker::READ);
        answer = zm().AllOtherDisksCritical(ld, iot);
    });
    return answer;
}

bool allSlotsWouldBeCritical(unsigned long zone, UINT32 slot)
{
    const Entry entry = lookup(zone);
    bool answer = false;
    onProcessThread([&] {
        IOTracker iot(IOTracker::READ);
        answer = zm().AllSlotsWouldBeCritical(entry, slot, iot);
    });
    return answer;
}

// Zone 0 or 1 of the load laid out again as `type` on `disks`.
void replaceZone(unsigned long zone, Entry::RedundancyType type, const std::vector<UINT16>& disks, UINT32 flags = 0)
{
    onProcessThread([&] {
        ZoneLayout layout;
        ASSERT_EQ(layout.ReplaceZone(zone, type, disks, flags).value, StatusCode::Success) << type;
    });
}

unsigned long addFlaggedZone(Entry::RedundancyType type, const std::vector<UINT16>& disks, UINT32 flags)
{
    unsigned long zone = 0;
    onProcessThread([&] {
        ZoneLayout layout;
        ASSERT_EQ(layout.AddZone(type, disks, zone, flags).value, StatusCode::Success) << type;
    });
    return zone;
}

struct Counts {
    UINT32 transactional, metadata, fastMetadata, degraded, doubleDegraded, selfMirrored, mirrorOnly;
    bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Counts& c)
{
    return os << "{" << c.transactional << ", " << c.metadata << ", " << c.fastMetadata << ", " << c.degraded << ", "
              << c.doubleDegraded << ", " << c.selfMirrored << ", " << c.mirrorOnly << "}";
}

Counts cachedCounts()
{
    const ZoneManager& z = zm();
    return {z.GetCachedTransactionalZoneCount(),  z.GetCachedMetaDataZoneCount(),
            z.GetCachedFastMetaDataZoneCount(),   z.GetCachedDegradedZoneCount(),
            z.GetCachedDoubleDegradedZoneCount(), z.GetCachedSelfMirroredZoneCount(),
            z.GetCachedMirrorOnlyZoneCount()};
}

constexpr UINT32 kMetadataZone = Entry::MetadataFlag | Entry::MirrorOnlyFlag;

// Zone 0 Mirrored metadata on disks 0 and 1; zone one SelfMirrored on
// disk 3, which must not make that disk critical.
void layZonesZeroAndOne()
{
    ASSERT_NO_FATAL_FAILURE(loadPack());
    ASSERT_NO_FATAL_FAILURE(replaceZone(0, Entry::Mirrored, {0, 1}, kMetadataZone));
    ASSERT_NO_FATAL_FAILURE(replaceZone(1, Entry::SelfMirrored, {3}));
}

void selfMirroredZonesOnFourDisks()
{
    RegionStack stack;
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(layZonesZeroAndOne());
    addZone(Entry::HStripe4, {0, 1, 2, 3});
    addFlaggedZone(Entry::Mirrored, {2, 3}, kMetadataZone | Entry::TransactionalFlag);

    EXPECT_EQ(walk(kAllDisks, false, true), 0u) << "fully redundant zones, nothing missing";
    EXPECT_EQ(zm().GetCachedInUseDisks(), 0xFu);
    EXPECT_EQ(cachedCounts(), (Counts{1, 2, 1, 0, 0, 0, 2}));

    addZone(Entry::SelfMirrored, {2});
    EXPECT_EQ(walk(kAllDisks, false, true), bit(2));
    EXPECT_EQ(zm().GetCachedCriticalDisksForZones(), bit(2));
    EXPECT_EQ(cachedCounts(), (Counts{1, 2, 1, 0, 0, 1, 2}));
    EXPECT_EQ(walk(0xF, true), bit(2)) << "stopping at the first";

    // Queries on single disks judge only those disks: the set of the
    // complete walk keeps disk 2.
    EXPECT_TRUE(isCritical(2, false));
    EXPECT_FALSE(isCritical(1, false));
    EXPECT_FALSE(isCritical(3, false)) << "zone one makes no disk critical";
    EXPECT_EQ(zm().GetCachedCriticalDisksForZones(), bit(2));
    EXPECT_TRUE(isCritical(2, true));
    EXPECT_FALSE(isCritical(0, true));

    // Six-disk rules in a four-disk pack: disks 1 to 3 critical, 0 not.
    addZone(Entry::SelfMirrored, {1});
    addZone(Entry::SelfMirrored, {3});
    EXPECT_EQ(walk(kAllDisks), 0xEu);
    EXPECT_FALSE(allOtherDisksCritical(0));
    EXPECT_FALSE(allSlotsWouldBeCritical(0, 24)) << "zone 0's copy on disk 1";
}

TEST(ZoneCriticalDisks, SelfMirroredZonesMakeTheirDisksCriticalAndSingleDiskQueriesKeepTheCachedSet)
{
    Stages stages;
    stages.run(1, [&] { selfMirroredZonesOnFourDisks(); });
}

void pulledDiskUnderZones()
{
    RegionStack stack;
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(layZonesZeroAndOne());
    addZone(Entry::HStripe3, {0, 1, 2});
    addZone(Entry::Mirrored, {2, 3});
    pullAndRemove(stack, stack.slotOf(1));

    // Zones 0 and 2 lose disk 1: each of their other disks is now their
    // last; the lost disk itself is no longer anyone's.
    EXPECT_EQ(walk(kAllDisks, false, true), bit(0) | bit(2));
    EXPECT_EQ(walk(bit(3)), 0u) << "the Mirrored zone on disks 2 and 3 lost nothing";
    EXPECT_EQ(zm().GetCachedDegradedZoneCount(), 2u);
    EXPECT_EQ(zm().GetCachedDoubleDegradedZoneCount(), 0u);
    EXPECT_EQ(zm().GetCachedCriticalDisksForZones(), bit(0) | bit(2)) << "disk 3 judged again, not critical";
}

TEST(ZoneCriticalDisks, APulledDiskMakesTheOtherDisksOfItsZonesCritical)
{
    Stages stages;
    stages.run(1, [&] { pulledDiskUnderZones(); });
}

void lastZoneTableCopy()
{
    RegionStack stack;
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    ZoneTable& table = zm().GetZoneTable();
    const UINT16 kept = table.GetCopyDisk(2);
    const UINT16 lost[2] = {table.GetCopyDisk(0), table.GetCopyDisk(1)};
    UINT16 spare = 0;
    while (spare == kept || spare == lost[0] || spare == lost[1]) {
        ++spare;
    }
    // Every zone lies on the disks about to go.
    replaceZone(0, Entry::Mirrored, {lost[0], lost[1]}, kMetadataZone);
    addZone(Entry::Mirrored, {lost[0], lost[1]});
    pullAndRemove(stack, stack.slotOf(lost[0]));
    EXPECT_EQ(walk(bit(kept) | bit(spare)), 0u) << "two copies of the zone table left";
    // The zones' last disk: its removal would reboot the unit.
    const unsigned last = stack.slotOf(lost[1]);
    stack.disks().pull(last);
    regionstack::dropFromPackRecord(last);
    EXPECT_EQ(walk(bit(kept) | bit(spare)), bit(kept)) << "one copy left";
    EXPECT_TRUE(isCritical(kept, true));
    EXPECT_EQ(zm().GetCachedCriticalDisksForZones() & bit(kept), 0u) << "copies are not zone-critical";
}

TEST(ZoneCriticalDisks, TheDiskOfTheLastReachableZoneTableCopyIsCritical)
{
    Stages stages;
    stages.run(1, [&] { lastZoneTableCopy(); });
}

// Six disks: zones 0 and 1 Mirrored on disks 0 and 1, a SelfMirrored zone
// on each of disks 1 to 5.
void sixDiskRules()
{
    RegionStack stack(regionstack::disksInSlots(6));
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    ASSERT_NO_FATAL_FAILURE(replaceZone(0, Entry::Mirrored, {0, 1}, kMetadataZone));
    ASSERT_NO_FATAL_FAILURE(replaceZone(1, Entry::Mirrored, {0, 1}));
    std::vector<unsigned long> selfMirrored;
    for (UINT16 ld = 1; ld < 6; ++ld) {
        selfMirrored.push_back(addZone(Entry::SelfMirrored, {ld}));
    }
    ASSERT_EQ(walk(kAllDisks), 0x3Eu);

    struct Case {
        const char* what;
        bool answer;
        bool expected;
    };
    const Case cases[] = {
        {"disk 0 is the one disk left that is not critical", allOtherDisksCritical(0), true},
        {"disk 1 is critical itself", allOtherDisksCritical(1), false},
        {"disk 0 is neither critical nor used by the zone", allSlotsWouldBeCritical(selfMirrored[0], 0), false},
        {"zone 0's copy on disk 1: its other disk 0 is its own", allSlotsWouldBeCritical(0, 24), true},
        {"zone 0's copy on disk 0 is not critical", allSlotsWouldBeCritical(0, 0), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.answer, c.expected) << c.what;
    }
}

TEST(ZoneCriticalDisks, SixDiskPackRules)
{
    Stages stages;
    stages.run(1, [&] { sixDiskRules(); });
}

} // namespace
