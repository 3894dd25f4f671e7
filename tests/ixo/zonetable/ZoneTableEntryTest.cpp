/*
 * Checks a zone table entry's own arithmetic and printing on entries built in memory, with no pack
 * loaded. The entry takes region and zone size from the global SystemDrivePackInfo, so the fixture
 * sets that geometry before a test body runs and clears it afterwards. Tests build a filled entry
 * for a redundancy type, then ask where offsets land, how a walk over the zone steps, or how a
 * changed entry compares and prints. Expected slots follow one layout: the 24 data regions and
 * their redundancy regions lie in groups, one column or copy after another.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/zonetable/ZoneTable.h"
#include "tests/support/DataBufferTestSupport.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;
using Type = Entry::RedundancyType;

constexpr UINT32 KiB = 1024;
// 1536 KiB holds a whole number of the 12, 16 and 32 KiB blocks used here (128, 96 and 48), so no
// block crosses the end of a region.
constexpr UINT32 kRegion = 1536 * KiB;
constexpr UINT32 kZone = 24 * kRegion;

// The pack geometry the entry reads, set for the test and cleared after.
class PackGeometry {
public:
    explicit PackGeometry(UINT32 regionSize)
    {
        // Cleared first because a geometry may already be set: the large-region test puts a second
        // one on top of the fixture's.
        SystemDrivePackInfo.ClearRegionSize();
        SystemDrivePackInfo.ClearZoneSize();
        SystemDrivePackInfo.SetRegionSize(regionSize);
        SystemDrivePackInfo.SetZoneSize(24 * regionSize);
    }
    // Clears the sizes and does not bring back earlier ones, so after an inner geometry ends
    // nothing more may be computed from the outer one.
    ~PackGeometry()
    {
        SystemDrivePackInfo.ClearRegionSize();
        SystemDrivePackInfo.ClearZoneSize();
    }
};

// An in-use entry of the type with its default block and every used slot
// given a distinct disk and a region number of slot + 100.
Entry MakeEntry(Type type, UINT32 zone = 2)
{
    Entry e;
    e.mZoneNumber = zone;
    e.mRedundancyType = type;
    // Type and block size come before the loop, whose bound, the region count, follows from the
    // type.
    e.mStripeBlockSize = Entry::GetDefaultStripeBlockSize(type);
    e.SetInUse(true);
    for (UINT32 slot = 0; slot < e.GetRegionCount(); ++slot) {
        // Disks wrap at 24: slot 8 is disk 8 region 108, and slot 24 is disk 0 again with region
        // 124. Region numbers start at 100 so that none is 0, the value that marks a region
        // unusable.
        e.mLogicalDisk[slot] = static_cast<UINT16>(slot % 24);
        e.mRegionNumber[slot] = slot + 100;
    }
    return e;
}

class ZoneTableEntryTest : public databuffertest::PoolsFixture {
protected:
    // Built before each test body and destroyed after it, so entries made in a test find the sizes
    // set.
    PackGeometry geometry{kRegion};
};

struct TypeCase {
    Type type;
    UINT32 width, dataWidth, regions, block, lineSize, boundary;
    bool dual;
    UINT8 rank;
};

TEST_F(ZoneTableEntryTest, TypesHaveTheirWidthsCountsBlocksAndBoundaries)
{
    // Striped types need 24 x width / data width regions: HStripe4 has 24 x 4 / 3 = 32, DRStripe10
    // has 24 x 10 / 8 = 30. The boundary is data width x region size, cut down to whole super
    // stripe lines where there are any: for DRStripe10, 12288 KiB holds nine lines of 1280 KiB, so
    // it is 11520 KiB. Type 4 is unsupported, with no regions, yet it still has a default block
    // size and a rank.
    const TypeCase cases[] = {
        {Entry::None, 0, 1, 24, 16 * KiB, 0, kRegion, false, 0},
        {Entry::SelfMirrored, 1, 1, 48, 16 * KiB, 0, kRegion, false, 1},
        {Entry::Mirrored, 2, 1, 48, 16 * KiB, 0, kRegion, false, 2},
        {static_cast<Type>(4), 0, 0, 0, 16 * KiB, 0, 0, false, 12},
        {Entry::HStripe4, 4, 3, 32, 16 * KiB, 0, 3 * kRegion, false, 16},
        {Entry::HStripe9, 9, 8, 27, 16 * KiB, 0, 8 * kRegion, false, 19},
        {Entry::Mirrored3, 3, 1, 72, 16 * KiB, 0, kRegion, true, 7},
        {Entry::DRStripe4, 4, 2, 48, 16 * KiB, 64 * KiB, 2 * kRegion, true, 25},
        {Entry::DRStripe5, 5, 3, 40, 12 * KiB, 144 * KiB, 3 * kRegion, true, 26},
        // 8 x 1536 KiB is not a whole number of 1280 KiB lines.
        {Entry::DRStripe10, 10, 8, 30, 16 * KiB, 1280 * KiB, 8 * kRegion - (8 * kRegion) % (1280 * KiB), true, 29},
        {Entry::MStripe6, 6, 3, 48, 16 * KiB, 0, 3 * kRegion, false, 4},
        {Entry::M3Stripe9, 9, 3, 72, 16 * KiB, 0, 3 * kRegion, true, 9},
        {Entry::PQStripe5, 5, 3, 40, 32 * KiB, 0, 3 * kRegion, true, 21},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(static_cast<UINT32>(c.type));
        const Entry e = MakeEntry(c.type);
        EXPECT_EQ(e.GetStripeWidth(), c.width);
        EXPECT_EQ(Entry::GetStripeWidth(c.type), c.width);
        EXPECT_EQ(e.GetStripeDataWidth(), c.dataWidth);
        EXPECT_EQ(e.GetRegionCount(), c.regions);
        EXPECT_EQ(Entry::GetDefaultStripeBlockSize(c.type), c.block);
        EXPECT_EQ(e.GetSuperStripeLineSize(), c.lineSize);
        EXPECT_EQ(e.UsesSuperStripe(), c.lineSize != 0);
        EXPECT_EQ(e.GetRegionBoundary(), c.boundary);
        EXPECT_EQ(e.DualRedundancy(), c.dual);
        // Indexed by the type's value, but the rank is a separate order: type 4 ranks 12.
        EXPECT_EQ(ZoneTable::RedundancyOrder[c.type], c.rank);
    }
    // Values that are no real type, even the largest, must give a plain false.
    EXPECT_FALSE(Entry::IsDualRedundancy(static_cast<Type>(30)));
    EXPECT_FALSE(Entry::IsDualRedundancy(static_cast<Type>(0xFFFFFFFF)));
}

struct PlaceCase {
    Type type;
    UINT32 zone;
    unsigned long offset;
    unsigned int data, first, second;
};

// Marks a type without a second redundancy region; real slots go no higher than 71.
constexpr unsigned int kNone = ~0u;

TEST_F(ZoneTableEntryTest, OffsetsLandInTheirSlots)
{
    // For stripes, the block number picks the column and the offset over the row size picks the
    // region in it. DRStripe10 at 24688 KiB: two rows of 12288 KiB leave 112 KiB, which is block
    // 7, so the data slot is 7 x 3 + 2 = 23, with redundancy at 24 + 2 and 27 + 2. Mirrors rotate
    // the copy that serves as data by zone number: Mirrored3 zone 5 starts at copy 5 % 3 = 2, slot
    // 48, then wraps to 0 and 24. SelfMirrored does not rotate, and None names its data slot as
    // its own redundancy.
    const PlaceCase cases[] = {
        {Entry::HStripe4, 2, 0, 0, 24, kNone},
        {Entry::HStripe4, 2, 16 * KiB, 8, 24, kNone},
        {Entry::HStripe4, 2, 32 * KiB, 16, 24, kNone},
        {Entry::HStripe4, 2, 48 * KiB, 0, 24, kNone},
        {Entry::HStripe4, 2, 4608 * KiB, 1, 25, kNone},
        {Entry::DRStripe10, 2, 24 * 1024 * KiB + 112 * KiB, 23, 26, 29},
        {Entry::DRStripe5, 2, 12 * KiB, 8, 24, 32},
        {Entry::DRStripe5, 2, 4608 * KiB, 1, 25, 33},
        {Entry::Mirrored3, 5, 0, 48, 0, 24},
        {Entry::Mirrored3, 4, 2 * kRegion, 26, 50, 2},
        {Entry::Mirrored, 7, 5 * kRegion + 1, 29, 5, kNone},
        {Entry::Mirrored, 6, 5 * kRegion + 1, 5, 29, kNone},
        {Entry::SelfMirrored, 3, kRegion, 1, 25, kNone},
        {Entry::None, 2, 3 * kRegion + 5, 3, 3, kNone},
        {Entry::MStripe4, 2, 16 * KiB + 2 * kRegion, 13, 37, kNone},
        {Entry::M3Stripe6, 2, 16 * KiB, 12, 36, 60},
        {Entry::PQStripe4, 2, 32 * KiB, 12, 24, 36},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " zone " << c.zone << " offset " << c.offset);
        const Entry e = MakeEntry(c.type, c.zone);
        unsigned int slot = 999;
        ASSERT_EQ(e.CalculateDataRegion(c.offset, slot).value, StatusCode::Success);
        EXPECT_EQ(slot, c.data);
        ASSERT_EQ(e.CalculatePrimaryRedundancyRegion(c.offset, slot).value, StatusCode::Success);
        EXPECT_EQ(slot, c.first);
        // Set again so that a failed call can be seen to leave the caller's slot alone.
        slot = 999;
        const StatusCode second = e.CalculateSecondaryRedundancyRegion(c.offset, slot);
        if (c.second == kNone) {
            EXPECT_EQ(second.value, StatusCode::BadMetadata);
            EXPECT_EQ(slot, 999u);
        } else {
            ASSERT_EQ(second.value, StatusCode::Success);
            EXPECT_EQ(slot, c.second);
        }
    }
}

TEST_F(ZoneTableEntryTest, RegionWalkStepsOverColumnsThenToTheNextRegionRow)
{
    const Entry hstripe = MakeEntry(Entry::HStripe4);
    EXPECT_EQ(hstripe.NextRegionDelta(0), 16 * KiB);
    EXPECT_EQ(hstripe.NextRegionDelta(16 * KiB), 16 * KiB);
    // From the last of three columns the step goes to the next row: 4608 - 32 = 4576 KiB.
    EXPECT_EQ(hstripe.NextRegionDelta(32 * KiB), 4576 * KiB);
    EXPECT_EQ(MakeEntry(Entry::DRStripe5).NextRegionDelta(24 * KiB), 4584 * KiB);
    // Without striping the step is one whole region, wherever in the region it starts. The
    // unsupported type below steps the same way, so a walk still moves forward.
    EXPECT_EQ(MakeEntry(Entry::Mirrored3).NextRegionDelta(7), kRegion);
    EXPECT_EQ(MakeEntry(static_cast<Type>(5)).NextRegionDelta(0), kRegion);
}

// Walking the zone meets every data region once; the data and redundancy
// regions met are all the zone's regions, and none is both.
TEST_F(ZoneTableEntryTest, RegionWalkMeetsEveryRegionOfEveryTypeOnce)
{
    // Types 3 to 6 are left out, as they have no regions to walk.
    for (UINT32 t = 0; t < ZoneTable::kNumRedundancyTypes; ++t) {
        if (t >= 3 && t <= 6) {
            continue;
        }
        SCOPED_TRACE(t);
        const Entry e = MakeEntry(static_cast<Type>(t));
        // A multiset, so that a data region met twice shows up. Redundancy goes into a plain set
        // because the columns of a row share the same redundancy regions.
        std::multiset<unsigned int> data;
        std::set<unsigned int> redundancy;
        // HStripe4 takes 24 steps: three columns in each of eight rows. The offset is 64 bits
        // wide, so adding the last step cannot wrap.
        for (UINT64 offset = 0; offset < kZone; offset += e.NextRegionDelta(static_cast<unsigned long>(offset))) {
            const unsigned long o = static_cast<unsigned long>(offset);
            unsigned int slot = 0;
            ASSERT_EQ(e.CalculateDataRegion(o, slot).value, StatusCode::Success);
            data.insert(slot);
            ASSERT_EQ(e.CalculatePrimaryRedundancyRegion(o, slot).value, StatusCode::Success);
            // For None the primary redundancy slot is the data slot itself, which would wrongly
            // count as a region that is both.
            if (t != Entry::None) {
                redundancy.insert(slot);
            }
            if (e.CalculateSecondaryRedundancyRegion(o, slot).ok()) {
                redundancy.insert(slot);
            }
        }
        std::set<unsigned int> all(redundancy);
        for (const unsigned int slot : data) {
            EXPECT_EQ(data.count(slot), 1u) << "slot " << slot;
            EXPECT_EQ(redundancy.count(slot), 0u) << "slot " << slot;
            all.insert(slot);
        }
        EXPECT_EQ(all.size(), e.GetRegionCount());
        // With as many different slots as regions and the highest at count - 1, the slots met are
        // 0 to count - 1 without a gap.
        EXPECT_EQ(*all.rbegin(), e.GetRegionCount() - 1);
    }
}

TEST_F(ZoneTableEntryTest, UnsupportedTypesLeaveTheSlotAndUnusableRegionsStillNameIt)
{
    for (const UINT32 t : {3u, 6u, 30u, 0xFFFFFFFFu}) {
        Entry e = MakeEntry(Entry::HStripe4);
        // Only the type is changed; the slots keep the HStripe4 regions, so the errors and zero
        // counts come from the type alone.
        e.mRedundancyType = t;
        unsigned int slot = 77;
        EXPECT_EQ(e.CalculateDataRegion(0, slot).value, StatusCode::BadMetadata);
        EXPECT_EQ(e.CalculatePrimaryRedundancyRegion(0, slot).value, StatusCode::BadMetadata);
        EXPECT_EQ(e.CalculateSecondaryRedundancyRegion(0, slot).value, StatusCode::BadMetadata);
        EXPECT_EQ(slot, 77u);
        EXPECT_EQ(e.GetRegionCount(), 0u);
        EXPECT_EQ(e.GetRegionBoundary(), 0u);
    }

    Entry e = MakeEntry(Entry::HStripe4);
    EXPECT_FALSE(e.HasUnusableRegions());
    // Region 0 means lost. Offset 16 KiB falls in column 1, slot 8, and the slot is still filled
    // in along with the error so that a caller can tell which region it is.
    e.mRegionNumber[8] = 0;
    unsigned int slot = 0;
    EXPECT_EQ(e.CalculateDataRegion(16 * KiB, slot).value, StatusCode::ZM_UnusableRegion);
    EXPECT_EQ(slot, 8u);
    EXPECT_TRUE(e.HasUnusableRegions());
    // The walk stops at the lost region without asking for missing disks.
    EXPECT_FALSE(e.UsesMissingDisk());
    // A stale slot beyond the region count is not a region of the zone.
    Entry stale = MakeEntry(Entry::None);
    stale.mRegionNumber[30] = 0;
    EXPECT_FALSE(stale.HasUnusableRegions());
}

TEST_F(ZoneTableEntryTest, LargeRegionsDoNotOverflowThePlacement)
{
    PackGeometry big(64 * 1024 * KiB);
    // The zone is 1536 MiB, which fits in 32 bits, but three times that does not, so intermediate
    // products must be kept in check. Zone 2 takes its data from copy 2, so its last byte is in
    // slot 48 + 23 = 71, with the first mirror in slot 23.
    const UINT32 zone = 24 * 64 * 1024 * KiB;
    const Entry e = MakeEntry(Entry::Mirrored3, 2);
    unsigned int slot = 0;
    ASSERT_EQ(e.CalculateDataRegion(zone - 1, slot).value, StatusCode::Success);
    EXPECT_EQ(slot, 71u);
    ASSERT_EQ(e.CalculatePrimaryRedundancyRegion(zone - 1, slot).value, StatusCode::Success);
    EXPECT_EQ(slot, 23u);
}

TEST_F(ZoneTableEntryTest, ANewEntryHasNoTypeNoRegionsAndPrintsTheUnknownType)
{
    Entry e;
    // Dirtied first, so that the assignment is seen to clear the flags.
    e.mFlags = 0xABCDEF00;
    e = Entry();
    EXPECT_EQ(e.GetRedundancyType(), Entry::NotSet);
    EXPECT_EQ(e.mFlags, 0u);
    EXPECT_FALSE(e.HasRegions());
    EXPECT_EQ(e.GetStripeWidth(), 0u);
    std::ostringstream os;
    Entry::DecodeRedundancyType(os, e.GetRedundancyType());
    EXPECT_EQ(os.str(), "*** ERROR - UNKNOWN REDUNDANCYTYPE (30) ***");
}

TEST_F(ZoneTableEntryTest, MatchesIgnoresTheStatisticsButNotTheFlags)
{
    const Entry a = MakeEntry(Entry::DRStripe5);
    Entry b = a;
    b.LastWrittenTimestamp = 99;
    b.SetSmallIOCount(1234);
    EXPECT_TRUE(a.Matches(b));
    b.mFlags |= 0x100;
    EXPECT_FALSE(a.Matches(b));
    b = a;
    // Slot 39 is the last of DRStripe5's 40 regions, so the comparison has to reach the end of the
    // used slots.
    b.mRegionNumber[39] = 1;
    EXPECT_FALSE(a.Matches(b));
}

TEST_F(ZoneTableEntryTest, OnlyMirroredAndStrongerZonesOtherThanZeroCanBePatched)
{
    // Zone 5 leaves the decision to the type; the last line then shows that zone 0 is refused even
    // with three copies.
    EXPECT_FALSE(MakeEntry(Entry::None, 5).CanPatch());
    EXPECT_FALSE(MakeEntry(Entry::SelfMirrored, 5).CanPatch());
    EXPECT_TRUE(MakeEntry(Entry::Mirrored, 5).CanPatch());
    EXPECT_TRUE(MakeEntry(Entry::HStripe3, 5).CanPatch());
    EXPECT_FALSE(MakeEntry(Entry::Mirrored3, 0).CanPatch());
}

TEST_F(ZoneTableEntryTest, RegionsPerDiskCountTheUsedSlots)
{
    Entry e = MakeEntry(Entry::Mirrored);
    // Left unset on purpose: the call has to write each count itself. The 48 slots wrap over 24
    // disks, so disk 3 holds slots 3 and 27.
    UINT32 counts[ZoneTable::kMaxLogicalDisks];
    e.GetRegionsPerLogicalDisk(counts);
    for (UINT32 ld = 0; ld < ZoneTable::kMaxLogicalDisks; ++ld) {
        EXPECT_EQ(counts[ld], 2u);
    }
}

TEST_F(ZoneTableEntryTest, PrintsFlagsStatisticsAndTwelvePairsALine)
{
    Entry e = MakeEntry(Entry::HStripe3, 7);
    e.mFlags = Entry::InUseFlag | Entry::MetadataFlag | Entry::TransactionalFlag;
    e.LastWrittenTimestamp = 42;
    e.SetSmallIOCount(3);
    e.mLogicalDisk[0] = 5;
    e.mRegionNumber[0] = 12;
    std::ostringstream os;
    // Hex is set to show that the entry picks its own number format: the zone, the statistics and
    // the regions must still come out in decimal.
    os << std::hex << e;
    const std::string out = os.str();
    EXPECT_EQ(out.substr(0, out.find('\n')),
              "TableEntry: Zone=  7 Redundancy:HStripe3 flags = 0x00000046 InitializationIncomplete Metadata "
              "Transactional");
    // Region numbers are padded to three digits, so 12 prints as 012; slot 1 keeps disk 1 and
    // region 101.
    EXPECT_NE(out.find("\n  LastWrittenTimestamp = 42, Small IOCount = 3, block size = 16384\n    "
                       "  5:012  1:101"),
              std::string::npos);
    // 36 regions: three lines of twelve.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5);
    EXPECT_EQ(out.back(), '\n');
    // The caller's stream format survives.
    EXPECT_TRUE(os.flags() & std::ios_base::hex);

    std::ostringstream empty;
    empty << Entry();
    // A new entry has no flags, so both words here stand for a flag that is absent.
    EXPECT_NE(empty.str().find("NotInUse InitializationIncomplete"), std::string::npos);
    EXPECT_NE(empty.str().find("\n     Has no Regions allocated\n"), std::string::npos);
}

} // namespace
