/*
 * Checks how a list of cluster bitmap windows is sorted, merged and printed. A case gives the
 * windows in the order they are added; build hangs on each a run numbered by that order and adds
 * it, and windows flattens the resulting list into plain values that compare in one step. The run
 * numbers show which added windows ended up in which merged one. The buffer pools must be ready
 * before a test runs.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "ixo/clustermanager/BitmapRange.h"
#include "tests/support/DataBufferPools.h"

namespace {

// One window as found in the list. It leaves out the data zone, so a case shows that zone's effect
// only through which windows stayed apart.
struct Window {
    UINT32 cbmZone, start, count;
    std::vector<UINT32> allocRuns, deallocRuns;
    bool operator==(const Window&) const = default;
};

// gtest prints a failed comparison through this: zone 7, 16+8 with run 0 reads "(7, 16+8 alloc 0
// dealloc)".
std::ostream& operator<<(std::ostream& os, const Window& w)
{
    os << "(" << w.cbmZone << ", " << w.start << "+" << w.count << " alloc";
    for (UINT32 i : w.allocRuns) {
        os << " " << i;
    }
    os << " dealloc";
    for (UINT32 i : w.deallocRuns) {
        os << " " << i;
    }
    return os << ")";
}

// One run's window as a caller adds it: the run's number is its place in
// the case's list.
struct Added {
    UINT32 dataZone, cbmZone, start, count;
    bool dealloc = false;
};

// The list's own order is kept, so an expected {0, 2, 1} also checks how the run lists were
// joined.
std::vector<UINT32> indexes(const dList<ClusterRunIndex>& runs)
{
    std::vector<UINT32> all;
    for (const ClusterRunIndex& run : runs) {
        all.push_back(run.mIndex);
    }
    return all;
}

std::vector<Window> windows(const BitmapRangeList& list)
{
    std::vector<Window> all;
    for (const BitmapRange& r : list) {
        all.push_back({r.mCbmZone, r.mStartSector, r.mSectorCount, indexes(r.mAllocRuns), indexes(r.mDeallocRuns)});
    }
    return all;
}

void build(BitmapRangeList& list, const std::vector<Added>& added)
{
    for (UINT32 i = 0; i < added.size(); ++i) {
        const Added& a = added[i];
        auto* range = new BitmapRange(a.dataZone, a.cbmZone, a.start, a.count);
        (a.dealloc ? range->mDeallocRuns : range->mAllocRuns).push_back(new ClusterRunIndex(i));
        // The range is not touched after this call, as Add may have merged it into a neighbour.
        list.Add(range);
    }
}

class BitmapRangeListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(databufferpools::poolsReady()); }
};

TEST_F(BitmapRangeListTest, AddKeepsWindowsSortedAndMergesThoseOfOneDataZoneThatTouchOrOverlap)
{
    // 16+8 ends before sector 24, so a window starting at 24 touches it, while 0+8 and 9+8 leave
    // sector 8 between them. In the bridge case 8+8 touches both 0+8 and 16+8, and the three
    // become 0+24.
    const struct {
        const char* name;
        std::vector<Added> added;
        std::vector<Window> after;
    } cases[] = {
        {"touching, one data zone", {{3, 7, 16, 8}, {3, 7, 24, 8}}, {{7, 16, 16, {0, 1}, {}}}},
        {"touching, another data zone", {{3, 7, 16, 8}, {4, 7, 24, 8}}, {{7, 16, 8, {0}, {}}, {7, 24, 8, {1}, {}}}},
        {"another segment zone sorts after",
         {{3, 7, 16, 8}, {3, 7, 24, 8}, {5, 8, 0, 8}},
         {{7, 16, 16, {0, 1}, {}}, {8, 0, 8, {2}, {}}}},
        {"added in descending order",
         {{5, 8, 0, 8}, {4, 7, 24, 8}, {3, 7, 8, 8}},
         {{7, 8, 8, {2}, {}}, {7, 24, 8, {1}, {}}, {8, 0, 8, {0}, {}}}},
        {"merged into the following window", {{3, 7, 24, 8}, {3, 7, 16, 8}}, {{7, 16, 16, {0, 1}, {}}}},
        {"overlapping inside", {{3, 7, 16, 16}, {3, 7, 20, 4}}, {{7, 16, 16, {0, 1}, {}}}},
        {"overlapping beyond the end", {{3, 7, 16, 8}, {3, 7, 20, 12}}, {{7, 16, 16, {0, 1}, {}}}},
        {"a gap of one sector", {{3, 7, 0, 8}, {3, 7, 9, 8}}, {{7, 0, 8, {0}, {}}, {7, 9, 8, {1}, {}}}},
        {"one sector of two segment zones", {{3, 8, 0, 8}, {3, 7, 0, 8}}, {{7, 0, 8, {1}, {}}, {8, 0, 8, {0}, {}}}},
        {"a bridge merges three", {{3, 7, 0, 8}, {3, 7, 16, 8}, {3, 7, 8, 8}}, {{7, 0, 24, {0, 2, 1}, {}}}},
        {"a wide window swallows several",
         {{3, 7, 8, 1}, {3, 7, 12, 1}, {3, 7, 20, 1}, {3, 7, 0, 32}},
         {{7, 0, 32, {0, 3, 1, 2}, {}}}},
        {"runs to free keep their own list",
         {{3, 7, 0, 8, false}, {3, 7, 8, 8, true}, {3, 7, 4, 2, true}},
         {{7, 0, 16, {0}, {1, 2}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapRangeList list;
        build(list, c.added);
        EXPECT_EQ(windows(list), c.after);
        EXPECT_EQ(list.size(), c.after.size());
    }
}

TEST_F(BitmapRangeListTest, TheDumpNamesEachWindowWithItsSectorInHex)
{
    BitmapRangeList list;
    // The first two windows merge into 16 sectors at sector 16, which prints as hex 10 while the
    // count stays decimal.
    build(list, {{3, 7, 16, 8}, {3, 7, 24, 8, true}, {4, 9, 0x1f8, 8}});
    std::ostringstream dump;
    dump << list;
    EXPECT_EQ(dump.str(), "Dumping BitmapRangeList:\n"
                          "Cluster bitmap range is Zone 7 sector 10 num sectors 16 1 alloc runs, 1 dealloc runs\n"
                          "Cluster bitmap range is Zone 9 sector 1f8 num sectors 8 1 alloc runs, 0 dealloc runs\n");
}

} // namespace
