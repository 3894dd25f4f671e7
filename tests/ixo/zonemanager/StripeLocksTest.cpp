// Where stripe locks lie: the block range of the primary redundancy region
// that a request of each locked type covers, at a region size of 1536 KiB.
#include "ixo/zonemanager/StripeLocks.h"

#include <gtest/gtest.h>
#include <iterator>

#include "ixo/debug/SystemDrivePackInfo.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;

constexpr UINT32 KiB = 1024;
constexpr UINT32 kRegionSize = 1536 * KiB;

// Every slot on disk (slot mod 6), region 100 + slot.
Entry MakeEntry(Entry::RedundancyType type, UINT32 stripeBlock)
{
    Entry entry;
    entry.mRedundancyType = type;
    entry.mStripeBlockSize = stripeBlock;
    // Filling every slot lets one entry serve any stripe width under test. Disks repeat every six
    // slots but region numbers don't: slots 0 and 6 both lie on disk 0, in regions 100 and 106.
    for (unsigned slot = 0; slot < ZoneTable::kMaxRegionSlots; ++slot) {
        entry.mLogicalDisk[slot] = static_cast<UINT16>(slot % 6);
        entry.mRegionNumber[slot] = 100 + slot;
    }
    return entry;
}

StripeLockRange RangeOf(const Entry& entry, UINT32 offset, UINT32 length)
{
    StripeLockRange range{};
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns a range. After a failed calculation the caller still gets the range,
    // zeroed unless the call wrote to it.
    EXPECT_EQ(CalculateStripeLockRange(entry, offset, length, kRegionSize, range).value, StatusCode::Success);
    return range;
}

// The geometry reads the pack's region size.
class StripeLockRangeTest : public ::testing::Test {
protected:
    // RangeOf also passes kRegionSize as an argument, so both must stay the same value. The
    // setting is shared by the whole process, so TearDown clears it.
    void SetUp() override { SystemDrivePackInfo.SetRegionSize(kRegionSize); }
    void TearDown() override { SystemDrivePackInfo.ClearRegionSize(); }
};

bool Overlap(const StripeLockRange& a, const StripeLockRange& b)
{
    // Ranges are half open, so neighbours that merely touch do not overlap: blocks 0 to 31 and 32
    // to 63 fail the test at 32 < 32. Ranges in different sets can't collide, whatever their block
    // numbers.
    return a.set == b.set && a.firstBlock < b.firstBlock + b.blockCount && b.firstBlock < a.firstBlock + a.blockCount;
}

TEST_F(StripeLockRangeTest, HStripe5LocksTheParityBlocksOfItsLine)
{
    const Entry entry = MakeEntry(Entry::HStripe5, 16 * KiB);
    unsigned int slot = 0;
    // The slot comes from the entry's own parity calculation, so the expected disk and region
    // number follow the entry's rotation instead of being written into the test.
    ASSERT_EQ(entry.CalculatePrimaryRedundancyRegion(100 * KiB, slot).value, StatusCode::Success);
    const StripeLockRange range = RangeOf(entry, 100 * KiB, 4 * KiB);
    EXPECT_EQ(range.set, entry.mLogicalDisk[slot]);
    // The request at 100 KiB falls in the second line, so the lock covers the second 16 KiB block
    // of the region. That is 16 KiB / 512 = 32 blocks, starting at (100 + slot) * 3072 + 32. The
    // 64-bit cast keeps the product from wrapping for large region numbers.
    EXPECT_EQ(range.regionOffsetFirst, 16 * KiB);
    EXPECT_EQ(range.regionOffsetLast, 32 * KiB);
    EXPECT_EQ(range.blockCount, 32u);
    EXPECT_EQ(range.firstBlock, (static_cast<UINT64>(entry.mRegionNumber[slot]) * kRegionSize + 16 * KiB) / 512);
}

TEST_F(StripeLockRangeTest, ARequestEndingOnARegionBoundaryLocksToTheRegionsEnd)
{
    for (const Entry::RedundancyType type : {Entry::HStripe4, Entry::DRStripe6}) {
        SCOPED_TRACE(type);
        const Entry entry = MakeEntry(type, Entry::GetDefaultStripeBlockSize(type));
        const UINT32 boundary = entry.GetRegionBoundary();
        // The request's exclusive end equals the boundary, the first offset outside the region.
        // Rounding that end up must stop at kRegionSize and not reach into the next region.
        const StripeLockRange range = RangeOf(entry, boundary - 4 * KiB, 4 * KiB);
        EXPECT_EQ(range.regionOffsetLast, kRegionSize);
        EXPECT_LT(range.regionOffsetFirst, kRegionSize);
    }
}

TEST_F(StripeLockRangeTest, DRStripe6LocksOneSuperStripeAsFourBlocks)
{
    const UINT32 block = 12 * KiB;
    const Entry entry = MakeEntry(Entry::DRStripe6, block);
    ASSERT_EQ(entry.GetSuperStripeLineSize(), 16 * block);
    // A single byte at an uneven offset still locks its whole super stripe. With B = 12 KiB, 16B +
    // 5 lies in super stripe 1, which locks 4B to 8B, or 48 to 96 KiB.
    const StripeLockRange range = RangeOf(entry, 16 * block + 5, 1);
    EXPECT_EQ(range.regionOffsetFirst, 4 * block);
    EXPECT_EQ(range.regionOffsetLast, 8 * block);
}

// Super stripe s of DRStripe5 (three data columns, four rows) locks from
// floor(4s / 3) x 3B to floor(4(s + 1) / 3) x 3B of the region.
TEST_F(StripeLockRangeTest, DRStripe5SuperStripesShareARangeWithinAndNeverAcross)
{
    const UINT32 block = 12 * KiB;
    const Entry entry = MakeEntry(Entry::DRStripe5, block);
    const UINT32 superLine = entry.GetSuperStripeLineSize();
    ASSERT_EQ(superLine, 12 * block);
    for (UINT32 s = 0; s < 8; ++s) {
        SCOPED_TRACE(s);
        const StripeLockRange head = RangeOf(entry, s * superLine, 4 * KiB);
        const StripeLockRange tail = RangeOf(entry, (s + 1) * superLine - 4 * KiB, 4 * KiB);
        // Integer division rounds down before the multiplication by 3B. Super stripe 1 locks 3B to
        // 6B, super stripe 2 locks 6B to 12B, and super stripe 3 starts at 12B. Head and tail must
        // therefore conflict, while tail and next only touch.
        EXPECT_EQ(head.regionOffsetFirst, (4 * s / 3) * 3 * block);
        EXPECT_EQ(head.regionOffsetLast, (4 * (s + 1) / 3) * 3 * block);
        EXPECT_TRUE(Overlap(head, tail));
        const StripeLockRange next = RangeOf(entry, (s + 1) * superLine, 4 * KiB);
        EXPECT_FALSE(Overlap(tail, next));
    }
}

TEST(StripeLockKinds, EveryTypeValueHasTheLockOfItsFamily)
{
    constexpr StripeLockKind N = StripeLockKind::None;
    constexpr StripeLockKind L = StripeLockKind::Lines;
    constexpr StripeLockKind S = StripeLockKind::SuperStripes;
    constexpr StripeLockKind U = StripeLockKind::Unsupported;
    // Values 0 to 31: None to Mirrored, the unnamed 3 to 6, HStripe3 to 9,
    // Mirrored3, DRStripe4 to 10, MStripe4 to M3Stripe12, PQStripe4 to 10,
    // NotSet and one past it.
    const StripeLockKind expected[] = {N, N, N, U, U, U, U, L, L, L, L, L, N, S, S, S,
                                       S, S, N, N, N, N, N, N, N, L, L, L, L, L, U, U};
    // The index is the enum's numeric value, so renumbering or inserting a redundancy type means
    // editing the table at the same position.
    for (UINT32 type = 0; type < std::size(expected); ++type) {
        EXPECT_EQ(StripeLockKindOf(static_cast<Entry::RedundancyType>(type)), expected[type]) << type;
    }
}

TEST_F(StripeLockRangeTest, TypesWithoutParityAreNotLocked)
{
    for (const Entry::RedundancyType type :
         {Entry::None, Entry::SelfMirrored, Entry::Mirrored, Entry::Mirrored3, Entry::MStripe4, Entry::M3Stripe6}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(StripeLockKindOf(type), StripeLockKind::None);
        StripeLockRange range{};
        // Kind None makes the range calculation return an error status, so a caller has to look at
        // the kind or the status before using the range.
        EXPECT_EQ(CalculateStripeLockRange(MakeEntry(type, 16 * KiB), 0, 4 * KiB, kRegionSize, range).value,
                  StatusCode::UnsupportedZoneType);
    }
    EXPECT_EQ(StripeLockKindOf(static_cast<Entry::RedundancyType>(4)), StripeLockKind::Unsupported);
    EXPECT_EQ(StripeLockKindOf(Entry::NotSet), StripeLockKind::Unsupported);
}

} // namespace
