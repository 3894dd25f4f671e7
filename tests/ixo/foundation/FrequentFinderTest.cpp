// The bounded frequency counter: exact counts while there is room, the
// most frequent key with ties to the first in key order, and, once full,
// the chance for a new key and the thinning of the held counts, driven by
// a scripted random source.
#include "ixo/foundation/FrequentFinder.h"

#include <gtest/gtest.h>

#include <compare>
#include <map>
#include <vector>

#include "ixo/memory/BasePools.h"
#include "tests/support/ScriptedRandom.h"

namespace {

// A key of a 32-bit and a 64-bit field, ordered by the first, then the second.
struct Key {
    UINT32 lun;
    UINT64 sector;
    auto operator<=>(const Key&) const = default;
};

using Finder = FrequentFinder<Key>;
using scriptedrandom::play;
using Expected = std::map<Key, UINT64>;

Expected held(const Finder& finder) { return Expected(finder.Held().begin(), finder.Held().end()); }

class FrequentFinderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitializeBasePools(); // the counts' nodes come from the container slabs
        play({});
    }
    void TearDown() override { scriptedrandom::expectAllDrawn(); }

    static void addAll(Finder& finder, const std::vector<Key>& keys)
    {
        for (const Key& key : keys) {
            finder.add(key);
        }
    }
};

const Key a{1, 0};
const Key b{1, 1};
const Key c{2, 0};
const Key d{0, 5};

TEST_F(FrequentFinderTest, CountsExactlyWithoutDrawingWhileThereIsRoom)
{
    Finder finder(3, scriptedrandom::draw);
    addAll(finder, {b, a, b, Key{1, 1ull << 40}, b, a});
    // Keys that differ only in their 64-bit field are distinct and ordered by it.
    EXPECT_EQ(held(finder), (Expected{{a, 2}, {b, 3}, {Key{1, 1ull << 40}, 1}}));
    EXPECT_EQ(finder.Held().begin()->first, a);
    // A held key is counted even when the counter is full.
    finder.add(a);
    EXPECT_EQ(finder.Held().at(a), 3u);
    EXPECT_EQ(finder.Divisor(), 1u);
}

TEST_F(FrequentFinderTest, MostFrequentTakesTheFirstInKeyOrderOfEqualCounts)
{
    struct Case {
        std::vector<Key> adds;
        const Key* best; // null: none
    };
    const Case cases[] = {
        {{}, nullptr},      {{c, b, a}, &a}, {{c, c, b, b}, &b}, {{c, a, c, b, b, a}, &a},
        {{d, c, c, d}, &d}, {{a, c, c}, &c},
    };
    for (const Case& test : cases) {
        Finder finder(32, scriptedrandom::draw);
        addAll(finder, test.adds);
        const auto* best = finder.mostFrequent();
        if (test.best == nullptr) {
            EXPECT_EQ(best, nullptr);
        } else {
            ASSERT_NE(best, nullptr);
            EXPECT_EQ(best->first, *test.best) << test.adds.size() << " adds";
        }
    }
}

TEST_F(FrequentFinderTest, AddToMapKeepsTheCountOfAHeldKey)
{
    Finder finder(4, scriptedrandom::draw);
    addAll(finder, {a, a});
    const auto position = finder.addToMap(a);
    EXPECT_EQ(position->second, 2u);
    EXPECT_EQ(finder.addToMap(b)->second, 1u);
}

TEST_F(FrequentFinderTest, AFullCounterThinsAndAdmitsTheNewKeyWhenAKeyDropsOut)
{
    Finder finder(2, scriptedrandom::draw);
    addAll(finder, {a, b, b, b});
    // Chance 1 in 1 (any draw), then per key in order: a odd, cut to 0;
    // b even, kept.
    play({7, 1, 2});
    finder.add(c);
    EXPECT_EQ(held(finder), (Expected{{b, 3}, {c, 1}}));
    EXPECT_EQ(finder.Divisor(), 2u);
}

TEST_F(FrequentFinderTest, AFullCounterDropsTheNewKeyWhenTheChanceFails)
{
    Finder finder(2, scriptedrandom::draw);
    addAll(finder, {a, b});
    play({0, 2, 2}); // the first chance taken, nothing cut: c dropped
    finder.add(c);
    EXPECT_EQ(held(finder), (Expected{{a, 1}, {b, 1}}));
    EXPECT_EQ(finder.Divisor(), 2u);
    play({3}); // 3 is no multiple of 2: no thinning draws
    finder.add(d);
    EXPECT_EQ(held(finder), (Expected{{a, 1}, {b, 1}}));
    EXPECT_EQ(finder.Divisor(), 2u);
}

TEST_F(FrequentFinderTest, ACutGoesOnWhileTheDrawsAreNoMultipleOfTheDivisor)
{
    Finder finder(2, scriptedrandom::draw);
    addAll(finder, {a, a, a, a, a, b, b});
    // Divisor 2 after the chance. a: odd, cut to 4; 1 and 3 not multiples,
    // cut to 3 and 2; 4 a multiple, stop. b: odd, cut to 1; 5 not a
    // multiple, cut to 0, removed without a further draw.
    play({0, 1, 1, 3, 4, 9, 5});
    finder.add(c);
    EXPECT_EQ(held(finder), (Expected{{a, 2}, {c, 1}}));
}

TEST_F(FrequentFinderTest, TheDivisorStopsDoublingBeforeItOverflows)
{
    Finder finder(2, scriptedrandom::draw);
    addAll(finder, {a, b});
    for (int round = 0; round < 40; ++round) {
        play({0, 0, 0}); // the chance taken, nothing cut
        finder.add(c);
    }
    EXPECT_EQ(finder.Divisor(), 1u << 31);
    EXPECT_EQ(held(finder), (Expected{{a, 1}, {b, 1}}));
}

} // namespace
