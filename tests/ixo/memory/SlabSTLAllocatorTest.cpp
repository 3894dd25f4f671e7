/*
 * Checks that standard containers draw their nodes from slab pools chosen by node size, and that a
 * node can be traced back to the slab element around it. The tests compare a pool's in-use count
 * before and after each step, so objects held elsewhere in the process do not matter. Wrong
 * element counts are tried in child processes.
 */
#include <gtest/gtest.h>
#include <list>
#include <map>
#include <string>

#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/memory/BasePools.h"
#include "ixo/memory/SlabSTLAllocator.h"
#include "tests/support/DeathOutput.h"

namespace {

// The container slab pools are set up with the base's pools.
class SlabSTLAllocatorTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeBasePools(); }
};

// Sums over the cores because the count is kept per core and the calling core is not fixed here.
template <unsigned N>
UINT32 inUse()
{
    UINT32 total = 0;
    for (unsigned c = 0; c < kNumCores; ++c) {
        total += qvAtomicGet32(&STLSlab<N>::Core(c).mAllocated);
    }
    return total;
}

using RangeList = std::list<LbaRange, SlabSTLAllocator<LbaRange>>;
using PointerMap = std::map<int, void*, std::less<int>, SlabSTLAllocator<std::pair<const int, void*>>>;

TEST_F(SlabSTLAllocatorTest, ContainersWithNodesOfOneSizeShareAPool)
{
    const UINT32 before = inUse<24>();
    {
        RangeList ranges;
        PointerMap pointers;
        for (int i = 0; i < 300; ++i) {
            ranges.push_back(LbaRange(i, 1));
            pointers[i] = &ranges.back();
        }
        // 300 list nodes and 300 map nodes come from the same pool. Removing one of each leaves
        // 598, and copying the remaining 299 ranges gives 897.
        EXPECT_EQ(inUse<24>() - before, 600u);
        ranges.pop_front();
        pointers.erase(7);
        EXPECT_EQ(inUse<24>() - before, 598u);
        RangeList copy = ranges;
        EXPECT_EQ(inUse<24>() - before, 897u);
        EXPECT_EQ(copy.back(), LbaRange(299, 1));
    }
    EXPECT_EQ(inUse<24>(), before);
}

TEST_F(SlabSTLAllocatorTest, TheNodeLiesInsideItsElementWhichThePointerAfterItLeadsBackTo)
{
    SlabSTLAllocator<LbaRange> allocator;
    const UINT32 before = inUse<16>();
    LbaRange* node = allocator.allocate(1);
    EXPECT_EQ(inUse<16>(), before + 1);
    // The word right after the node holds the element's address, because the node itself does not
    // start where its element does.
    STLSlab<16>* element = *reinterpret_cast<STLSlab<16>**>(reinterpret_cast<char*>(node) + sizeof(LbaRange));
    EXPECT_NE(static_cast<void*>(element), static_cast<void*>(node));
    EXPECT_EQ(static_cast<void*>(element->mData), static_cast<void*>(node));
    EXPECT_LT(reinterpret_cast<char*>(element), reinterpret_cast<char*>(node));
    allocator.deallocate(node, 1);
    EXPECT_EQ(inUse<16>(), before);
}

class SlabSTLAllocatorDeathTest : public DeathTestFixture {
protected:
    void SetUp() override
    {
        DeathTestFixture::SetUp();
        InitializeBasePools();
    }
};

TEST_F(SlabSTLAllocatorDeathTest, ACountOtherThanOneIsReportedBeforeTheAssertion)
{
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            SlabSTLAllocator<LbaRange>().allocate(2);
        },
        "allocate: bad allocation count 2\n(.|\n)*Assertion failed: count \\(2\\) asserted to be  == 1 \\(1\\)");
    // The allocation with count 1 is valid, so only the release with count 0 can end the child.
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            SlabSTLAllocator<LbaRange> allocator;
            allocator.deallocate(allocator.allocate(1), 0);
        },
        "Bad deallocation count 0\n(.|\n)*Assertion failed: count \\(0\\) asserted to be  == 1 \\(1\\)");
}

} // namespace
