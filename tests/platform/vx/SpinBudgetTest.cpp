// The busy-wait budget a platform object's waiters learn, driven by waits
// that end after a set number of looks: a budget that long waits shrank
// grows back once waits are short again, the longest spins stay rare
// while waits stay long, and no budget spins where it is not worth it.
#include <climits>
#include <gtest/gtest.h>

#include "platform/vx/Futex.h"

namespace {

using vx::detail::kSpinPausesMax;
using vx::detail::SpinBudget;

// A wait that ends at its `checks`-th look.
struct WaitEndingAt {
    int checks;
    int looks = 0;
    bool operator()() { return ++looks >= checks; }
};

constexpr int kNeverEnds = INT_MAX;
const auto kAlwaysWorthIt = [] { return true; };

// Spins `count` waits that never end; the looks they took in all.
long spinLongWaits(SpinBudget& budget, int count)
{
    long looks = 0;
    for (int i = 0; i < count; ++i) {
        WaitEndingAt wait{kNeverEnds};
        EXPECT_FALSE(budget.spin(wait, kAlwaysWorthIt));
        looks += wait.looks;
    }
    return looks;
}

bool caught(SpinBudget& budget, int checks)
{
    WaitEndingAt wait{checks};
    return budget.spin(wait, kAlwaysWorthIt);
}

TEST(SpinBudget, ShrunkBudgetCatchesShortWaitsAgain)
{
    // Waits well within the longest spin, but far beyond a shrunk budget.
    const int checks = kSpinPausesMax * 3 / 4;
    SpinBudget budget;
    (void)spinLongWaits(budget, 500);
    ASSERT_FALSE(caught(budget, checks)) << "a budget that shrank spins briefly";

    int waits = 1;
    while (waits < 500 && !caught(budget, checks)) {
        ++waits;
    }
    ASSERT_LT(waits, 500) << "the budget never grew back";
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(caught(budget, checks)) << "wait " << i << " after the budget grew back";
    }
}

// Waits in a repeating pattern: every `shortEvery`-th ends at its first
// few looks, the others never (0: none ends).
struct WaitPattern {
    const char* name;
    int shortEvery;
};

TEST(SpinBudget, LongWaitsKeepTheLongestSpinsRare)
{
    constexpr int kShortLooks = 4;
    const WaitPattern patterns[] = {{"all long", 0}, {"one short in five", 5}};
    for (const WaitPattern& pattern : patterns) {
        SpinBudget budget;
        const int waits = 2000;
        long looks = 0;
        // The first half past the first, frequent probes.
        for (int i = 0; i < waits + waits / 2; ++i) {
            const bool isShort = pattern.shortEvery != 0 && i % pattern.shortEvery == 0;
            WaitEndingAt wait{isShort ? kShortLooks : kNeverEnds};
            EXPECT_EQ(budget.spin(wait, kAlwaysWorthIt), isShort) << pattern.name << ", wait " << i;
            looks += i >= waits / 2 ? wait.looks : 0;
        }
        EXPECT_LT(looks, long{waits} * kSpinPausesMax / 8)
            << pattern.name << ": average looks per wait " << looks / waits;
    }
}

TEST(SpinBudget, NoSpinWhileNotWorthIt)
{
    // Budgets grown by short waits or fresh, then shrinking by long waits
    // through every stage, a longest spin due among them.
    SpinBudget fresh;
    SpinBudget grown;
    for (int i = 0; i < 20; ++i) {
        (void)caught(grown, kSpinPausesMax / 2);
    }
    for (SpinBudget* budget : {&fresh, &grown}) {
        for (int i = 0; i < 200; ++i) {
            WaitEndingAt wait{kNeverEnds};
            EXPECT_FALSE(budget->spin(wait, [] { return false; }));
            EXPECT_EQ(wait.looks, 1) << "after " << i << " long waits";
            (void)spinLongWaits(*budget, 1);
        }
    }
}

} // namespace
