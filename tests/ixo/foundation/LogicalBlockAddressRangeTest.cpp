/*
 * Pins down how a range of blocks, given as a first block and a count, behaves at its edges:
 * touching, nested and empty ranges, wrap-around at block 0, and the printed, packed and 32-bit
 * forms. Plain value checks come first. The death tests at the end cover narrowing, which must
 * abort when a field needs more than 32 bits.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "tests/support/DeathOutput.h"

namespace {

constexpr UINT64 kAllOnes = ~0ull;

TEST(LbaRange, OverlapAndOrderOfNeighbours)
{
    struct Case {
        LbaRange a;
        LbaRange b;
        bool overlaps;
        bool aBeforeB;
        bool bBeforeA;
    };
    const Case cases[] = {
        {{10, 5}, {15, 3}, false, true, false}, // touching
        {{10, 5}, {14, 3}, true, false, false}, // sharing block 14
        {{10, 5}, {10, 5}, true, false, false},
        {{10, 5}, {20, 1}, false, true, false}, // a gap between
        {{10, 5}, {11, 2}, true, false, false}, // nested
        // An empty range at s shares no block, so it sorts before a range starting at s, itself included.
        {{10, 5}, {10, 0}, true, false, true},
        {{10, 5}, {12, 0}, true, false, false},
        {{10, 5}, {15, 0}, false, true, false},
        {{10, 0}, {10, 0}, false, true, true},
        {{10, 0}, {11, 0}, false, true, false},
        {{0, 0}, {0, 1}, true, false, false},
        {{0, 0}, {5, 1}, false, false, false}, // the empty range at 0 is before nothing
        {{0, 0}, {kAllOnes - 1, 1}, false, false, false},
    };
    // Overlap must not depend on which range asks, so one column serves both calls. Order has a
    // column for each direction, since two ranges may be unordered or, when empty at the same
    // start, each before the other.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.a.start << ", " << c.a.numBlocks << ") against (" << c.b.start
                                          << ", " << c.b.numBlocks << ")");
        EXPECT_EQ(c.a.Overlaps(c.b), c.overlaps);
        EXPECT_EQ(c.b.Overlaps(c.a), c.overlaps);
        EXPECT_EQ(c.a < c.b, c.aBeforeB);
        EXPECT_EQ(c.b < c.a, c.bBeforeA);
    }
}

TEST(LbaRange, SubsetsAreProperAndCompareExclusiveEnds)
{
    // Covers blocks 10 to 14, so its exclusive end is 15. An empty range at 15 still counts as
    // inside because its end, 15, does not pass that; one at 16 does.
    const LbaRange outer(10, 5);
    EXPECT_FALSE(LbaRange(10, 5).IsSubset(outer));
    EXPECT_FALSE(outer.IsSuperset(LbaRange(10, 5)));
    EXPECT_TRUE(LbaRange(11, 2).IsSubset(outer));
    EXPECT_TRUE(LbaRange(10, 4).IsSubset(outer));
    EXPECT_TRUE(LbaRange(11, 4).IsSubset(outer));
    EXPECT_TRUE(LbaRange(15, 0).IsSubset(outer));
    EXPECT_TRUE(LbaRange(10, 0).IsSubset(outer));
    EXPECT_TRUE(outer.IsSuperset(LbaRange(11, 2)));
    EXPECT_FALSE(LbaRange(9, 2).IsSubset(outer));
    EXPECT_FALSE(LbaRange(14, 2).IsSubset(outer));
    EXPECT_FALSE(outer.IsSubset(LbaRange(11, 2)));
    EXPECT_FALSE(LbaRange(16, 0).IsSubset(outer));
}

TEST(LbaRange, MergeCoversBothRangesAndAnyGapBetween)
{
    LbaRange range(10, 5);
    // Ends are exclusive: 10 to 15 joined with 20 to 25 gives 10 to 25, hence 15 blocks with the
    // gap included.
    range.Merge(LbaRange(20, 5));
    EXPECT_EQ(range, LbaRange(10, 15));
    range.Merge(LbaRange(4, 8));
    EXPECT_EQ(range, LbaRange(4, 21));
    range.Merge(LbaRange(6, 2));
    EXPECT_EQ(range, LbaRange(4, 21));
    // An empty range still contributes its position: 25 to 27 joined with the bare point 30 gives
    // 25 to 30, five blocks.
    LbaRange empty(30, 0);
    empty.Merge(LbaRange(25, 2));
    EXPECT_EQ(empty, LbaRange(25, 5));
}

TEST(LbaRange, LastBlockAndReset)
{
    EXPECT_EQ(LbaRange(10, 5).GetLastBlock(), 14u);
    // The last block is start plus count minus one, so an empty range at 10 answers 9, and the
    // default range wraps below 0 to all ones.
    EXPECT_EQ(LbaRange(10, 0).GetLastBlock(), 9u);
    EXPECT_EQ(LbaRange().GetLastBlock(), kAllOnes);
    LbaRange range(7, 9);
    range.Reset();
    EXPECT_EQ(range, LbaRange());
    EXPECT_NE(range, LbaRange(0, 1));
    EXPECT_NE(range, LbaRange(1, 0));
}

TEST(LbaRange, DumpPrintsBothFieldsInHexadecimalAndLeavesTheStreamSo)
{
    std::ostringstream os;
    // The 255 comes out as ff because the stream stays in hexadecimal after the range was printed.
    os << LbaRange(0x100, 0x20) << 255;
    EXPECT_EQ(os.str(), "start block 100 num blocks 20\nff");
    std::ostringstream prefixed;
    prefixed << std::showbase << LbaRange(0xABCDEF0123ull, 0);
    EXPECT_EQ(prefixed.str(), "start block 0xabcdef0123 num blocks 0\n");
}

TEST(LbaRange, PackedFormIsLittleEndianAtAnyOffset)
{
    const LbaRange range(0x0102030405060708ull, 0x1112131415161718ull);
    // The extra leading byte shifts the packed form off its natural alignment.
    unsigned char buffer[1 + sizeof(PackedLbaRange)] = {};
    auto* packed = reinterpret_cast<PackedLbaRange*>(buffer + 1);
    *packed = range;
    const unsigned char expected[16] = {8, 7, 6, 5, 4, 3, 2, 1, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11};
    EXPECT_EQ(memcmp(buffer + 1, expected, sizeof(expected)), 0);
    EXPECT_EQ(LbaRange(*packed), range);
}

TEST(LbaRange, WidensAndNarrowsThe32BitForm)
{
    LbaRange32 narrow{};
    // The largest start that fits: its upper 32 bits are zero, while the death test below goes one
    // higher.
    narrow = LbaRange(0xFFFFFFFFull, 0x12345678ull);
    EXPECT_EQ(narrow.start, 0xFFFFFFFFu);
    EXPECT_EQ(narrow.numBlocks, 0x12345678u);
    EXPECT_EQ(LbaRange(narrow), LbaRange(0xFFFFFFFFull, 0x12345678ull));
    narrow.Reset();
    EXPECT_EQ(narrow.start, 0u);
    EXPECT_EQ(narrow.numBlocks, 0u);
}

class LbaRangeDeathTest : public DeathTestFixture {};

TEST_F(LbaRangeDeathTest, NarrowingA64BitFieldIsAnAssertionFailure)
{
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            LbaRange32 narrow{};
            narrow = LbaRange(1ull << 32, 1);
        },
        "Assertion failed: GetHlbaAsUintX\\(rhs.start >> 32\\) \\(1\\) asserted to be  == 0 \\(0\\)(.|\n)*"
        "LogicalBlockAddressRange(.|\n)*operator=");
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            LbaRange32 narrow{};
            narrow = LbaRange(5, 3ull << 32);
        },
        "Assertion failed: GetHlbaAsUintX\\(rhs.numBlocks >> 32\\) \\(3\\) asserted to be  == 0 \\(0\\)");
}

} // namespace
