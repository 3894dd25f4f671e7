/*
 * Tests a list of block ranges, each a start and a block count, in two roles. As a set, insert
 * merges ranges and erase trims, drops or splits them; as a plain sequence, the ranges in stored
 * order number their blocks from 0 up, and the lookups turn positions into LBAs and back. Expected
 * lists are built by appending and mostly compared as text, so that a failure shows the ranges. A
 * count of slab nodes taken before and after an operation shows whether it gave its nodes back.
 * The fixture has to set up the pools before a list takes its first node.
 */
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/LbaRangesList.h"
#include "ixo/memory/BasePools.h"

namespace {

using Ranges = std::vector<LbaRange>;

// The answer of GetPositionOfLbaInOverallRange for an LBA it can place nowhere. It has 32 bits,
// unlike the 64-bit all-ones LBA that the opposite lookup answers.
constexpr UINT32 kNotInList = 0xFFFFFFFF;

// The container slab pools are set up with the base's pools.
class LbaRangesListTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeBasePools(); }
};

// Appends with push_back, which neither sorts, merges nor drops: duplicate, touching, empty and
// out-of-order ranges stay as given. Tests can so state lists that insert would not build.
LbaRangesList listOf(const Ranges& ranges)
{
    LbaRangesList list;
    for (const LbaRange& r : ranges) {
        list.push_back(r);
    }
    return list;
}

// Writes the fields in decimal, as the expectations state them; the list's own output operator
// writes hexadecimal.
std::string text(const LbaRangesList& list)
{
    std::ostringstream os;
    os << std::dec;
    for (const LbaRange& r : list) {
        os << "(" << r.start << ", " << r.numBlocks << ")";
    }
    return os.str();
}

// Sums the node counters over the cores, because the thread may run on another core at the next
// call. Nodes of other live lists are counted too, so callers use the difference between two
// calls.
UINT32 nodesInUse()
{
    UINT32 total = 0;
    for (unsigned c = 0; c < kNumCores; ++c) {
        total += qvAtomicGet32(&STLSlab<24>::Core(c).mAllocated);
    }
    return total;
}

enum class Op { Insert, Erase };

TEST_F(LbaRangesListTest, InsertMergesAndEraseTrimsAndSplits)
{
    struct Case {
        Ranges before;
        Op op;
        LbaRange range;
        Ranges after;
        // What erase must return: true when at least one block was removed. It stays false for
        // inserts, which do not set it.
        bool erased;
        int hint = -1; // index of the range an erase searches from; -1: none
    };
    const Ranges three = {{10, 5}, {20, 5}, {40, 5}};
    // Erasing (5, 30) with hint 1 begins at (20, 10), yet blocks 5 to 9 of the range before it
    // must go as well, which leaves (0, 5) and (40, 10).
    const Ranges wide = {{0, 10}, {20, 10}, {40, 10}};
    // A range ends just before start + numBlocks. Inserting (12, 20) into the three ranges covers
    // 12 to 31 and meets the first two, so they become one range from 10 up to 32, (10, 22).
    // Erasing (12, 30) covers 12 to 41: it trims the first to (10, 2), drops the second and trims
    // the third to (42, 3).
    const Case cases[] = {
        {{}, Op::Insert, {10, 5}, {{10, 5}}, false},
        {{{10, 5}}, Op::Insert, {15, 3}, {{10, 8}}, false}, // touching the end
        {{{10, 5}}, Op::Insert, {5, 5}, {{5, 10}}, false},  // touching the start
        {{{10, 5}}, Op::Insert, {16, 3}, {{10, 5}, {16, 3}}, false},
        {{{10, 5}}, Op::Insert, {2, 7}, {{2, 7}, {10, 5}}, false},
        {{{10, 5}}, Op::Insert, {11, 2}, {{10, 5}}, false},
        {three, Op::Insert, {12, 20}, {{10, 22}, {40, 5}}, false},
        {three, Op::Insert, {0, 100}, {{0, 100}}, false},
        {three, Op::Insert, {30, 2}, {{10, 5}, {20, 5}, {30, 2}, {40, 5}}, false},
        {three, Op::Insert, {15, 5}, {{10, 15}, {40, 5}}, false}, // filling a gap exactly
        {three, Op::Insert, {50, 1}, {{10, 5}, {20, 5}, {40, 5}, {50, 1}}, false},
        {{{10, 5}}, Op::Insert, {30, 0}, {{10, 5}, {30, 0}}, false}, // an empty range apart is kept
        {{{10, 5}}, Op::Insert, {15, 0}, {{10, 5}}, false},
        {{{30, 0}}, Op::Insert, {25, 5}, {{25, 5}}, false},
        {{{10, 5}}, Op::Erase, {10, 5}, {}, true},
        {{{10, 5}}, Op::Erase, {20, 5}, {{10, 5}}, false},
        {{{10, 5}}, Op::Erase, {5, 5}, {{10, 5}}, false}, // touching only
        {{{10, 10}}, Op::Erase, {12, 3}, {{10, 2}, {15, 5}}, true},
        {{{10, 10}}, Op::Erase, {10, 3}, {{13, 7}}, true},
        {{{10, 10}}, Op::Erase, {17, 3}, {{10, 7}}, true},
        {{{10, 10}}, Op::Erase, {5, 10}, {{15, 5}}, true},
        {{{10, 10}}, Op::Erase, {15, 10}, {{10, 5}}, true},
        {{{10, 10}}, Op::Erase, {0, 100}, {}, true},
        {three, Op::Erase, {12, 30}, {{10, 2}, {42, 3}}, true},
        {three, Op::Erase, {0, 42}, {{42, 3}}, true},
        {three, Op::Erase, {20, 5}, {{10, 5}, {40, 5}}, true},
        {three, Op::Erase, {26, 10}, three, false},
        {three, Op::Erase, {12, 10}, {{10, 2}, {22, 3}, {40, 5}}, true},
        {{{10, 5}, {20, 0}, {30, 5}}, Op::Erase, {12, 20}, {{10, 2}, {32, 3}}, true},
        // A hint says where the search begins; ranges before it still lose their blocks.
        {wide, Op::Erase, {5, 30}, {{0, 5}, {40, 10}}, true, 1},
        {wide, Op::Erase, {5, 20}, {{0, 5}, {25, 5}, {40, 10}}, true, 1},
        {wide, Op::Erase, {0, 45}, {{45, 5}}, true, 2},
        {wide, Op::Erase, {25, 20}, {{0, 10}, {20, 5}, {45, 5}}, true, 2},
        {wide, Op::Erase, {12, 5}, wide, false, 2},
        // Empty ranges erase nothing.
        {{{10, 10}}, Op::Erase, {15, 0}, {{10, 10}}, false},
        {{{10, 10}}, Op::Erase, {10, 0}, {{10, 10}}, false},
        {{{30, 0}}, Op::Erase, {30, 0}, {{30, 0}}, false},
    };
    for (const Case& c : cases) {
        LbaRangesList list = listOf(c.before);
        // Read once the list is built, so the later difference is due to the operation alone.
        const UINT32 nodesBefore = nodesInUse();
        bool erased = false;
        if (c.op == Op::Insert) {
            list.insert(c.range);
        } else {
            // A default-made iterator stands for no hint, and the search then begins at the first
            // range.
            erased = list.erase(c.range, c.hint < 0 ? LbaRangesList::iterator() : std::next(list.begin(), c.hint));
        }
        SCOPED_TRACE(::testing::Message() << (c.op == Op::Insert ? "insert (" : "erase (") << c.range.start << ", "
                                          << c.range.numBlocks << ") into " << text(listOf(c.before)));
        EXPECT_EQ(text(list), text(listOf(c.after)));
        EXPECT_EQ(list.size(), c.after.size());
        EXPECT_EQ(erased, c.erased);
        // The lists made for the messages are temporaries and are gone by now. When nodes are
        // freed both differences wrap, for one range erased to none to 0xFFFFFFFF, which matches
        // where size_t is as wide as UINT32.
        EXPECT_EQ(nodesInUse() - nodesBefore, c.after.size() - c.before.size()) << "nodes go back at once";
    }
}

TEST_F(LbaRangesListTest, EraseSearchesFromTheGivenRangeAndFallsBackToTheFirst)
{
    LbaRangesList list = listOf({{10, 5}, {20, 5}, {40, 5}, {60, 5}});
    auto third = std::next(list.begin(), 2);
    // Blocks 61 and 62 lie inside (60, 5), which runs up to 65, so it splits into (60, 1) and (63,
    // 2).
    EXPECT_TRUE(list.erase(LbaRange(61, 2), third));
    EXPECT_EQ(text(list), "(10, 5)(20, 5)(40, 5)(60, 1)(63, 2)");
    // Fetched again, so that the test does not depend on what the erase did to the old iterator's
    // node.
    third = std::next(list.begin(), 2);
    EXPECT_TRUE(list.erase(LbaRange(20, 5), third)) << "not found from the third range: searched again from the first";
    EXPECT_EQ(text(list), "(10, 5)(40, 5)(60, 1)(63, 2)");
    // Blocks 30 to 34 fall in the gap between (10, 5) and (40, 5), so the second search from the
    // first range finds nothing either.
    EXPECT_FALSE(list.erase(LbaRange(30, 5), std::next(list.begin())));
    EXPECT_EQ(list.size(), 4u);
}

// Random inserts and erases (searching from a random range) over a small
// space, against a plain bitmap of the blocks held: the list always holds
// exactly those blocks, sorted, with a gap between neighbours.
TEST_F(LbaRangesListTest, RandomInsertsAndErasesKeepExactlyTheBlocksInSortedSeparatedRanges)
{
    constexpr UINT64 kSpace = 400;
    std::vector<bool> held(kSpace, false);
    LbaRangesList list;
    // The fixed seed lets a failing step come up again in the next run.
    std::mt19937 random(77);
    for (int step = 0; step < 4000; ++step) {
        // The start is at most 359 and the count 1 to 40, so End() is at most 399 and the bitmap
        // is never indexed past its 400 entries.
        const LbaRange r(random() % (kSpace - 40), 1 + random() % 40);
        // True when the list holds at least one block of r, which is what erase has to report.
        bool shared = false;
        for (UINT64 b = r.start; b < r.End(); ++b) {
            shared = shared || held[b];
        }
        if (random() % 2 == 0) {
            list.insert(r);
            for (UINT64 b = r.start; b < r.End(); ++b) {
                held[b] = true;
            }
        } else {
            // Searching from any range, or from none, erases the same blocks.
            const UINT32 hint = random() % (list.size() + 1);
            const auto where = hint == list.size() ? LbaRangesList::iterator() : std::next(list.begin(), hint);
            ASSERT_EQ(list.erase(r, where), shared) << step;
            for (UINT64 b = r.start; b < r.End(); ++b) {
                held[b] = false;
            }
        }
        std::vector<bool> listed(kSpace, false);
        UINT64 lastEnd = 0;
        bool first = true;
        for (const LbaRange& stored : list) {
            ASSERT_GT(stored.numBlocks, 0u);
            // Strictly greater, because a range that starts where the last one ended should have
            // been merged with it. The first range is exempt: it may start at 0, where lastEnd
            // also begins.
            ASSERT_TRUE(first || stored.start > lastEnd) << step << ": " << text(list);
            for (UINT64 b = stored.start; b < stored.End(); ++b) {
                listed[b] = true;
            }
            lastEnd = stored.End();
            first = false;
        }
        ASSERT_EQ(listed, held) << step << ": " << text(list);
    }
}

TEST_F(LbaRangesListTest, PositionsMapToLbasAcrossTheConcatenatedRanges)
{
    // Positions follow the stored order, not the LBA: 0 to 9 are LBAs 100 to 109 and 10 to 13 are
    // 50 to 53. Position 14 is one past the fourteen blocks held.
    const LbaRangesList appended = listOf({{100, 10}, {50, 4}});
    struct Case {
        UINT32 position;
        UINT64 lba;
    };
    for (const Case& c : {Case{0, 100}, Case{9, 109}, Case{10, 50}, Case{13, 53}, Case{14, ~0ull}}) {
        EXPECT_EQ(appended.GetLBAFromPositionInRange(c.position), c.lba) << c.position;
    }
    EXPECT_EQ(LbaRangesList::BlockNotInThisRange, ~0ull);
    EXPECT_EQ(listOf({{7, 0}, {100, 2}}).GetLBAFromPositionInRange(0), 100u) << "empty ranges are passed over";
    EXPECT_EQ(LbaRangesList().GetLBAFromPositionInRange(0), LbaRangesList::BlockNotInThisRange);
}

TEST_F(LbaRangesListTest, LbasMapToPositionsAndAnLbaInNoRangeToNotInList)
{
    const LbaRangesList ascending = listOf({{100, 10}, {200, 4}});
    const LbaRangesList touching = listOf({{100, 10}, {110, 5}});
    const LbaRangesList appended = listOf({{100, 10}, {50, 4}});
    struct Case {
        const LbaRangesList& list;
        UINT64 lba;
        UINT32 position;
    };
    // An LBA equal to a range's end still gets a position: 110 is 10 past the start of (100, 10),
    // and 204 gives 10 + 4 = 14. One block further, 205 is in no range. A position is therefore no
    // proof that the list holds the LBA.
    const Case cases[] = {
        {ascending, 100, 0},          {ascending, 105, 5},          {ascending, 201, 11},
        {ascending, 205, kNotInList}, {ascending, 110, 10},         // the exclusive end of a range: just past it
        {ascending, 204, 14},         {ascending, 150, kNotInList}, // in the gap
        {ascending, 99, kNotInList},                                // before the first range
        {ascending, 0, kNotInList},   {touching, 110, 10},          {touching, 112, 12},
        {appended, 52, 12}, // ranges out of order: found in the second
        {appended, 49, kNotInList},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.list.GetPositionOfLbaInOverallRange(c.lba), c.position) << text(c.list) << " LBA " << c.lba;
    }
    // The round trip works for LBAs inside a range, hence the exclusive end of the loop: in the
    // first list 110 maps to position 10, but 10 maps back to 200.
    for (const LbaRangesList* list : {&ascending, &appended}) {
        for (const LbaRange& r : *list) {
            for (UINT64 lba = r.start; lba < r.End(); ++lba) {
                EXPECT_EQ(list->GetLBAFromPositionInRange(list->GetPositionOfLbaInOverallRange(lba)), lba);
            }
        }
    }
    EXPECT_EQ(LbaRangesList().GetPositionOfLbaInOverallRange(5), kNotInList);
}

TEST_F(LbaRangesListTest, TotalsComparisonsAndCopies)
{
    const LbaRangesList list = listOf({{100, 10}, {200, 4}});
    EXPECT_EQ(list.GetTotalLogicalBlocksInOverallRange(), 14u);
    EXPECT_EQ(LbaRangesList().GetTotalLogicalBlocksInOverallRange(), 0u);
    EXPECT_TRUE(LbaRangesList().empty());
    EXPECT_FALSE(list.empty());

    // The same blocks in another order make a different list. The first ranges that differ decide
    // the order, here 100 against 200.
    const LbaRangesList reversed = listOf({{200, 4}, {100, 10}});
    EXPECT_NE(list, reversed);
    EXPECT_FALSE(list == reversed);
    EXPECT_TRUE(list < reversed);
    EXPECT_TRUE(list <= reversed);
    EXPECT_TRUE(reversed > list);
    EXPECT_TRUE(reversed >= list);
    EXPECT_FALSE(list > reversed);
    EXPECT_TRUE(listOf({{100, 10}}) < list) << "a prefix comes first";
    EXPECT_TRUE(list <= list);
    EXPECT_TRUE(list >= list);

    const UINT32 before = nodesInUse();
    LbaRangesList copy = list;
    EXPECT_EQ(nodesInUse() - before, 2u) << "a copy has nodes of its own";
    EXPECT_EQ(copy, list);
    // If the copy shared nodes with its source, this write would change both and they would still
    // be equal.
    copy.begin()->numBlocks = 1;
    EXPECT_NE(copy, list);
    EXPECT_EQ(LbaRangesList(3, LbaRange(5, 1)), listOf({{5, 1}, {5, 1}, {5, 1}}));

    LbaRangesList four = listOf({{1, 1}, {3, 1}, {5, 1}, {7, 1}});
    // The end iterator is exclusive: the ranges at 3 and 5 go, and the last one stays.
    four.erase(std::next(four.begin()), std::prev(four.end()));
    EXPECT_EQ(text(four), "(1, 1)(7, 1)");
    four.clear();
    EXPECT_TRUE(four.empty());
}

TEST_F(LbaRangesListTest, PrintsOneHexadecimalLinePerRange)
{
    std::ostringstream os;
    // The stream is left in hexadecimal after a list, so the 10 written next comes out as a.
    os << listOf({{0x100, 0x20}, {0x200, 5}}) << 10;
    EXPECT_EQ(os.str(), "LBA 100 numBlocks 20\nLBA 200 numBlocks 5\na");
    std::ostringstream none;
    none << LbaRangesList();
    EXPECT_EQ(none.str(), "");
}

} // namespace
