/*
 * Exercises findAndSplay, insertAfterSplay and eraseAndSplay on trees of CROs, without a tracker
 * around them. Each call takes the root by reference and may replace it, so the tests check both
 * the new root and the in-order walk, which no rotation may change. Small fixed trees cover the
 * edge cases and a long random run compares the tree with a sorted vector. The death tests check
 * that a wrong erase or an overlapping insert stops the program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "ixo/rangecache/CacheRangeSplay.h"
#include "ixo/rangecache/MemoryPool.h"
#include "tests/ixo/rangecache/MemoryDiskTracker.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DeathOutput.h"

namespace {

using CRO = CacheRangeTracker::CacheRangeObject;

// CROs of one set, kept in a sorted list beside the tree as the set does.
class SplayFixture : public databuffertest::PoolsFixture {
protected:
    // The tree only links CROs and an erase only unlinks them, so each one is freed here exactly
    // once, whether or not it is still in the tree. This body runs before the members are
    // destroyed, so mPool and mEntry outlive the CROs built on them.
    ~SplayFixture() override
    {
        for (CRO* cro : mAll) {
            delete cro;
        }
    }

    // Creates a CRO for [base, base + length) without linking it into the tree. A length of 0 is
    // allowed and gives an empty range.
    CRO* make(UINT64 base, unsigned long length)
    {
        CRO* cro = new CRO(mEntry, &mPool, base, length);
        mAll.push_back(cro);
        return cro;
    }
    CRO* insert(UINT64 base, unsigned long length) { return insertAfterSplay(mRoot, make(base, length)); }

    std::vector<CRO*> walk() const
    {
        std::vector<CRO*> out;
        rangecachetest::inOrderNodes(mRoot, out);
        return out;
    }

    MemoryPool mPool{"splayPool", 4, 512};
    CacheRangeTracker::SetMapEntry mEntry{3, CacheRangeTracker::CRTSet(nullptr, "splay set", 0)};
    CRO* mRoot = nullptr;
    std::vector<CRO*> mAll;
};

TEST_F(SplayFixture, AnEmptyTreeFindsNothingAndErasesNothing)
{
    EXPECT_EQ(findAndSplay(mRoot, 5, 6), nullptr);
    EXPECT_EQ(mRoot, nullptr);
    // With no root there is nothing to compare, so the erase simply returns. In a tree with nodes,
    // a range that is not found stops the program instead.
    eraseAndSplay(mRoot, 5, 6);
    EXPECT_EQ(mRoot, nullptr);
}

TEST_F(SplayFixture, AnInsertIntoAnEmptyTreeIsTheRootWithoutChildren)
{
    CRO* cro = make(8, 8);
    // Stale links pointing at the node itself: if the insert did not clear them, any walk of the
    // tree would loop.
    cro->mLeft = cro;
    cro->mRight = cro;
    EXPECT_EQ(insertAfterSplay(mRoot, cro), cro);
    EXPECT_EQ(mRoot, cro);
    EXPECT_EQ(cro->mLeft, nullptr);
    EXPECT_EQ(cro->mRight, nullptr);
}

TEST_F(SplayFixture, SearchesBringTheContainingOrNearestRangeToTheRoot)
{
    // [10,20) [20,30) [40,50) [60,70)
    CRO* a = insert(40, 10);
    CRO* b = insert(10, 10);
    CRO* c = insert(60, 10);
    CRO* d = insert(20, 10);
    // More than one expected node means the probe lies in a gap, where either neighbour counts as
    // nearest: 35 falls between [20, 30) and [40, 50). A probe at 20 must give d, since b ends
    // before 20. The tree is not rebuilt, so each search starts from the shape the last one left.
    struct Case {
        UINT64 start;
        std::vector<CRO*> expected;
    } cases[] = {
        {0, {b}}, {15, {b}}, {20, {d}}, {29, {d}}, {35, {d, a}}, {49, {a}}, {55, {a, c}}, {99, {c}},
    };
    for (const Case& test : cases) {
        CRO* found = findAndSplay(mRoot, test.start, test.start + 1);
        EXPECT_EQ(found, mRoot) << test.start;
        EXPECT_NE(std::find(test.expected.begin(), test.expected.end(), found), test.expected.end()) << test.start;
        EXPECT_EQ(walk(), (std::vector<CRO*>{b, d, a, c})) << test.start;
    }
}

TEST_F(SplayFixture, OnlyAnEmptySearchStopsAtAnEmptyRange)
{
    CRO* below = insert(0, 8);
    CRO* above = insert(16, 8);
    CRO* empty = insert(8, 0);
    ASSERT_EQ(mRoot, empty);
    // The empty range starts at 8 but contains no element, so a search for [8, 9) passes it and
    // ends at [16, 24), the next range up.
    EXPECT_EQ(findAndSplay(mRoot, 8, 9), above);
    EXPECT_EQ(findAndSplay(mRoot, 8, 8), empty);
    EXPECT_EQ(findAndSplay(mRoot, 0, 8), below);
    EXPECT_EQ(findAndSplay(mRoot, 8, 8), empty);
    EXPECT_EQ(walk(), (std::vector<CRO*>{below, empty, above}));
}

TEST_F(SplayFixture, ErasingTheRootWithoutALeftChildMakesItsRightChildTheRoot)
{
    CRO* right = insert(10, 10);
    insert(30, 10);
    CRO* root = insert(0, 10);
    // The case depends on this shape, which the insertion order 10, 30, 0 produces, so it is
    // checked before the erase.
    ASSERT_EQ(root->mLeft, nullptr);
    ASSERT_EQ(root->mRight, right);
    eraseAndSplay(mRoot, 0, 10);
    EXPECT_EQ(mRoot, right);
    EXPECT_EQ(walk().size(), 2u);
}

TEST_F(SplayFixture, ErasingTheRootWithALeftSubtreeKeepsTheOthersInOrder)
{
    CRO* a = insert(0, 10);
    CRO* b = insert(10, 10);
    CRO* c = insert(30, 10);
    CRO* d = insert(20, 10);
    ASSERT_EQ(mRoot, d);
    eraseAndSplay(mRoot, 20, 30);
    // The greatest node of the left subtree has nothing to its right, so the erased root's right
    // subtree, here c, can be attached there.
    EXPECT_EQ(mRoot, b) << "the greatest range below the erased one";
    EXPECT_EQ(walk(), (std::vector<CRO*>{a, b, c}));
}

// Random inserts and erases against a sorted list, as a set keeps mCroList.
TEST_F(SplayFixture, TheInOrderWalkAlwaysEqualsTheSortedList)
{
    std::mt19937 random(21);
    std::vector<CRO*> sorted;
    const auto byBase = [](const CRO* l, const CRO* r) { return l->GetRangeBase() < r->GetRangeBase(); };
    for (int step = 0; step < 2000; ++step) {
        // Each slot is 8 elements wide and a range takes 1 to 8 of them, so ranges may touch but
        // never overlap. A slot drawn while empty is filled, and one drawn while occupied is
        // erased.
        const UINT64 slot = random() % 300;
        const auto at =
            std::find_if(sorted.begin(), sorted.end(), [&](CRO* c) { return c->GetRangeBase() == slot * 8; });
        if (at == sorted.end()) {
            CRO* cro = make(slot * 8, 1 + random() % 8);
            ASSERT_EQ(insertAfterSplay(mRoot, cro), cro);
            ASSERT_EQ(mRoot, cro);
            sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), cro, byBase), cro);
        } else {
            eraseAndSplay(mRoot, (*at)->GetRangeBase(), (*at)->GetRangeEnd());
            sorted.erase(at);
        }
        if (step % 2 == 0) {
            // Probes go up to 2499, past the last possible end at 2400, so some of them lie beyond
            // every range.
            const UINT64 probe = random() % 2500;
            CRO* found = findAndSplay(mRoot, probe, probe + 1);
            ASSERT_EQ(found, mRoot);
            if (found != nullptr && found->GetRangeBase() <= probe) {
                // A root that starts at or below the probe must contain it, unless no range does.
                // Merely being the nearest is acceptable only for a probe in a gap.
                ASSERT_TRUE(probe < found->GetRangeEnd() || std::none_of(sorted.begin(), sorted.end(), [&](CRO* c) {
                                return c->GetRangeBase() <= probe && probe < c->GetRangeEnd();
                            }));
            }
        }
        ASSERT_EQ(walk(), sorted) << "step " << step;
    }
}

class SplayDeathTest : public SplayFixture {
protected:
    // In this style googletest runs the test program again for each death statement, so the child
    // repeats the inserts that come before it.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A narrowed CRO shares its base or its end with the range it came from:
// erasing by a range that is not exactly a node's must not take that node.
TEST_F(SplayDeathTest, AnEraseOfARangeThatIsNoNodeStops)
{
    insert(0, 8);
    insert(8, 8);
    // EXPECT_DEATH matches only what the child writes to stderr, hence the redirection. [0, 16)
    // shares its base with the node [0, 8), and [4, 16) below shares its end with [8, 16).
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            eraseAndSplay(mRoot, 0, 16);
        },
        "couldn't find range to delete \\[0x0000000000000000-0x0000000000000010\\) instead found [0-9a-f]{8} "
        "\\[0x0000000000000000-0x0000000000000008 IOT 0x0000000000000000\\)\n(.|\n)*Assertion failed");
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            eraseAndSplay(mRoot, 4, 16);
        },
        "couldn't find range to delete(.|\n)*Assertion failed");
}

TEST_F(SplayDeathTest, AnInsertOverlappingEitherNeighbourStops)
{
    insert(0, 4);
    insert(10, 10);
    // As ranges these are [2, 6), [4, 12), [8, 12), [12, 14) and [18, 28). The first runs into the
    // tail of [0, 4); the others meet [10, 20) at its front, inside it or at its tail. [4, 12)
    // only touches the lower neighbour, which is allowed.
    const std::pair<UINT64, unsigned long> overlapping[] = {{2, 4}, {4, 8}, {8, 4}, {12, 2}, {18, 10}};
    for (const auto& [base, length] : overlapping) {
        // The insert happens in the child process, so every pair meets the same two ranges.
        EXPECT_DEATH(
            {
                sendStdoutToStderr();
                insert(base, length);
            },
            "inserting range that already exists(.|\n)*Assertion failed")
            << base << "+" << length;
    }
}

} // namespace
