#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/Trace.h"
#include "tests/ixo/rangecache/RangeInterlockSupport.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/SlabsInUse.h"

namespace {

using databuffertest::onProcessThread;
using interlocktest::becomes;
using interlocktest::Piece;
using interlocktest::RangeUser;
using interlocktest::State;
using interlocktest::stateOf;

// The name of the test's own thread (onProcessThread).
constexpr const char* kSelf = "tBufferTest";

using RangeInterlockTest = databuffertest::PoolsFixture;

TEST_F(RangeInterlockTest, AFreeRangeIsGrantedAsOnePieceAndAnEmptyOneAsNone)
{
    onProcessThread([] {
        RangeInterlock interlock("tTest");
        interlock.Lock({1, 10, 20});
        EXPECT_EQ(stateOf(interlock), (State{{{1, 10, 20}, kSelf, {}}}));
        EXPECT_TRUE(interlock.IsHeld({1, 10, 20}));
        interlock.Lock({1, 5, 0});
        EXPECT_EQ(stateOf(interlock).size(), 1u) << "an empty range grants nothing";
        EXPECT_EQ(interlock.mLockWallClock.mSamples, 2u) << "every lock adds a sample, an empty one too";
        EXPECT_EQ(interlock.mLockWallClock.mMax, 0u) << "neither waited";
        interlock.Unlock({1, 10, 20});
        EXPECT_TRUE(stateOf(interlock).empty());
    });
}

// [0, 100) against [50, 70) held by another task: 50 at once, 20 when it is
// handed over, then the free 30.
TEST_F(RangeInterlockTest, ARangePartlyHeldIsGrantedPieceByPieceFromItsStart)
{
    onProcessThread([] {
        RangeInterlock interlock("tTest");
        RangeUser other(interlock, "tOther", {1, 50, 20});
        ASSERT_TRUE(other.WaitHeld());
        RangeUser user(interlock, "tUser", {1, 0, 100});
        EXPECT_TRUE(becomes(interlock, {{{1, 0, 50}, "tUser", {}}, {{1, 50, 20}, "tOther", {{{1, 50, 20}, "tUser"}}}}));
        EXPECT_FALSE(user.Held());
        other.Finish();
        ASSERT_TRUE(user.WaitHeld());
        EXPECT_EQ(stateOf(interlock),
                  (State{{{1, 0, 50}, "tUser", {}}, {{1, 50, 20}, "tUser", {}}, {{1, 70, 30}, "tUser", {}}}));
        user.Finish();
        EXPECT_TRUE(stateOf(interlock).empty()) << "the unlock walks all three pieces";
        EXPECT_EQ(interlock.mLockWallClock.mSamples, 2u);
        EXPECT_GT(interlock.mLockWallClock.mMax, 0u) << "the sleep until the hand-over is timed";
    });
}

// The caller's GrantPartial without a wait, against [50, 70) of set 1 held
// by another task: the free start, or 0 with the caller queued, granted the
// piece when the other task unlocks.
TEST_F(RangeInterlockTest, AGrantWithoutWaitGivesTheFreeStartOrQueues)
{
    struct Case {
        RangeInterlockRange request;
        UINT64 granted;
        // The piece queued for while the other task holds its range.
        UINT64 queuedLength;
    } cases[] = {
        {{2, 50, 20}, 20, 0}, // another set never conflicts
        {{1, 0, 100}, 50, 0}, // up to the held piece
        {{1, 70, 10}, 10, 0}, // right after it
        {{1, 60, 20}, 0, 10}, // starts inside: queued for the rest of the piece
        {{1, 50, 5}, 0, 5},   // inside it: queued for the request
    };
    onProcessThread([&] {
        const int self = vx::taskIdSelf();
        for (const Case& test : cases) {
            SCOPED_TRACE(test.request);
            RangeInterlock interlock("tTest");
            RangeUser other(interlock, "tOther", {1, 50, 20});
            ASSERT_TRUE(other.WaitHeld());
            UINT64 granted = 0;
            {
                RangeInterlock::InternalHold hold(interlock);
                granted = interlock.GrantPartial(test.request, self, false, hold.Priority());
            }
            EXPECT_EQ(granted, test.granted);
            const RangeInterlockRange mine{test.request.set, test.request.offset,
                                           granted != 0 ? granted : test.queuedLength};
            State expected{{{1, 50, 20}, "tOther", {}}};
            if (granted != 0) {
                expected.insert(mine < expected[0].range ? expected.begin() : expected.end(), {mine, kSelf, {}});
            } else {
                expected[0].waiters.push_back({mine, kSelf});
            }
            EXPECT_EQ(stateOf(interlock), expected);
            other.Finish();
            if (granted == 0) {
                EXPECT_EQ(vxworks_event_receive(RangeInterlock::kHandOverEvent), OK) << "woken by the hand-over";
            }
            EXPECT_EQ(stateOf(interlock), (State{{mine, kSelf, {}}}));
            interlock.Unlock(mine);
        }
    });
}

// Waiters on one holder are served in arrival order: the first becomes the
// holder of its piece and the second queues on that piece without waking.
TEST_F(RangeInterlockTest, WaitersOfAHolderAreServedFirstComeFirstServed)
{
    onProcessThread([] {
        RangeInterlock interlock("tTest");
        RangeUser holder(interlock, "tHolder", {1, 0, 100});
        ASSERT_TRUE(holder.WaitHeld());
        RangeUser first(interlock, "tFirst", {1, 10, 30});
        ASSERT_TRUE(becomes(interlock, {{{1, 0, 100}, "tHolder", {{{1, 10, 30}, "tFirst"}}}}));
        RangeUser second(interlock, "tSecond", {1, 20, 40});
        ASSERT_TRUE(
            becomes(interlock, {{{1, 0, 100}, "tHolder", {{{1, 10, 30}, "tFirst"}, {{1, 20, 40}, "tSecond"}}}}));
        holder.Finish();
        ASSERT_TRUE(first.WaitHeld());
        EXPECT_EQ(stateOf(interlock), (State{{{1, 10, 30}, "tFirst", {{{1, 20, 20}, "tSecond"}}}}));
        EXPECT_FALSE(second.Held());
        first.Finish();
        ASSERT_TRUE(second.WaitHeld());
        EXPECT_EQ(stateOf(interlock), (State{{{1, 20, 20}, "tSecond", {}}, {{1, 40, 20}, "tSecond", {}}}));
        second.Finish();
        EXPECT_TRUE(stateOf(interlock).empty());
    });
}

// A waiter whose piece is only partly free after the unlock (an earlier
// waiter took the middle of it) is woken with the free start and queues
// again for the rest.
TEST_F(RangeInterlockTest, AWaiterGrantedLessThanItQueuedForQueuesAgain)
{
    onProcessThread([] {
        RangeInterlock interlock("tTest");
        RangeUser holder(interlock, "tHolder", {1, 0, 50});
        ASSERT_TRUE(holder.WaitHeld());
        RangeUser middle(interlock, "tMiddle", {1, 20, 10});
        ASSERT_TRUE(becomes(interlock, {{{1, 0, 50}, "tHolder", {{{1, 20, 10}, "tMiddle"}}}}));
        RangeUser whole(interlock, "tWhole", {1, 0, 100});
        ASSERT_TRUE(becomes(interlock, {{{1, 0, 50}, "tHolder", {{{1, 20, 10}, "tMiddle"}, {{1, 0, 50}, "tWhole"}}}}));
        holder.Finish();
        ASSERT_TRUE(middle.WaitHeld());
        EXPECT_TRUE(
            becomes(interlock, {{{1, 0, 20}, "tWhole", {}}, {{1, 20, 10}, "tMiddle", {{{1, 20, 10}, "tWhole"}}}}));
        middle.Finish();
        ASSERT_TRUE(whole.WaitHeld());
        EXPECT_EQ(stateOf(interlock),
                  (State{{{1, 0, 20}, "tWhole", {}}, {{1, 20, 10}, "tWhole", {}}, {{1, 30, 70}, "tWhole", {}}}));
        whole.Finish();
        EXPECT_TRUE(stateOf(interlock).empty());
    });
}

// A steal takes every piece of the range with its waiters; the new holder's
// unlock hands them over.
TEST_F(RangeInterlockTest, AStolenRangeIsTheStealersToUnlock)
{
    onProcessThread([] {
        RangeInterlock interlock("tTest");
        locktest::LockHolder locker(
            "tLocker", 100,
            [&] {
                interlock.Lock({1, 0, 10});
                interlock.Lock({1, 10, 10});
            },
            [] {});
        ASSERT_TRUE(locker.WaitHeld());
        RangeUser waiter(interlock, "tWaiter", {1, 5, 10});
        ASSERT_TRUE(
            becomes(interlock, {{{1, 0, 10}, "tLocker", {{{1, 5, 5}, "tWaiter"}}}, {{1, 10, 10}, "tLocker", {}}}));
        interlock.Steal({1, 0, 20});
        EXPECT_EQ(stateOf(interlock), (State{{{1, 0, 10}, kSelf, {{{1, 5, 5}, "tWaiter"}}}, {{1, 10, 10}, kSelf, {}}}));
        EXPECT_TRUE(interlock.IsHeld({1, 0, 20}));
        locker.Finish();
        interlock.Unlock({1, 0, 20});
        ASSERT_TRUE(waiter.WaitHeld());
        EXPECT_EQ(stateOf(interlock), (State{{{1, 5, 5}, "tWaiter", {}}, {{1, 10, 5}, "tWaiter", {}}}));
        waiter.Finish();
        EXPECT_TRUE(stateOf(interlock).empty());
    });
}

// The caller holds [0, 10) and [10, 20) of set 1 as two pieces; another
// task holds [30, 40).
TEST_F(RangeInterlockTest, IsHeldNeedsEveryUnitHeldByTheCaller)
{
    struct Case {
        RangeInterlockRange range;
        bool held;
    } cases[] = {
        {{1, 0, 0}, true},   {{1, 25, 0}, true},   {{1, 0, 20}, true},  {{1, 5, 10}, true},
        {{1, 0, 21}, false}, {{1, 15, 20}, false}, {{1, 30, 5}, false}, {{2, 0, 5}, false},
    };
    onProcessThread([&] {
        RangeInterlock interlock("tTest");
        RangeUser other(interlock, "tOther", {1, 30, 10});
        ASSERT_TRUE(other.WaitHeld());
        interlock.Lock({1, 0, 10});
        interlock.Lock({1, 10, 10});
        for (const Case& test : cases) {
            EXPECT_EQ(interlock.IsHeld(test.range), test.held) << test.range;
        }
        interlock.Unlock({1, 0, 20});
    });
}

TEST_F(RangeInterlockTest, TheDumpListsHoldersAndWaiters)
{
    onProcessThread([] {
        RangeInterlock interlock("tTest");
        std::ostringstream empty;
        interlock.Dump(empty);
        EXPECT_EQ(empty.str(), "Holders: \n(None)\n\n");
        RangeUser holder(interlock, "tHolder", {1, 0, 16});
        ASSERT_TRUE(holder.WaitHeld());
        RangeUser waiter(interlock, "tWaiter", {1, 8, 8});
        ASSERT_TRUE(becomes(interlock, {{{1, 0, 16}, "tHolder", {{{1, 8, 8}, "tWaiter"}}}}));
        std::ostringstream dump;
        interlock.Dump(dump);
        EXPECT_EQ(dump.str(), "Holders: \n"
                              "Held range Set 1 offset 0x0000000000000000 length 0x0000000000000010: \n"
                              "Holder: Thread ID " +
                                  std::to_string(holder.Tid()) +
                                  " (tHolder)\n"
                                  "Waiters: \n"
                                  "Range Set 1 offset 0x0000000000000008 length 0x0000000000000008; Waiter Thread ID " +
                                  std::to_string(waiter.Tid()) + " (tWaiter)\n\n\n");
        holder.Finish();
        waiter.Finish();
    });
}

TEST_F(RangeInterlockTest, ThePerformanceReportNamesTheInterlock)
{
    onProcessThread([] {
        RangeInterlock interlock("HLBAT");
        interlock.Lock({0, 0, 8});
        interlock.Unlock({0, 0, 8});
        std::ostringstream report;
        interlock.PerfInfo(report);
        const std::string text = report.str();
        const size_t wall = text.find("RangeInterlock 'HLBAT' lock wall clock timings:\n Samples=       1");
        const size_t processor = text.find("RangeInterlock 'HLBAT' total processor-use timings:\n");
        EXPECT_NE(wall, std::string::npos) << text;
        EXPECT_NE(processor, std::string::npos) << text;
        EXPECT_LT(wall, processor) << text;
    });
}

constexpr int kThreads = 4;
constexpr int kRounds = 1500;
constexpr UINT32 kSets = 2;
constexpr UINT64 kUnits = 64;
constexpr unsigned kSeed = 1160;

// Four threads lock random ranges of two sets over and over; each unit
// records its holder, so two holders of one unit at once show. The node an
// interlock keeps for its next grant goes back to the pool with it.
TEST_F(RangeInterlockTest, ContendingThreadsNeverShareAUnitAndLeaveNoHolder)
{
    onProcessThread([] {
        const UINT32 holderNodes = slabsInUse<STLSlab<56>>();
        const UINT32 waiterNodes = slabsInUse<STLSlab<36>>();
        auto interlock = std::make_unique<RangeInterlock>("tStress");
        std::atomic<int> owners[kSets][kUnits + 16] = {};
        std::atomic<int> overlaps{0};
        std::atomic<int> notHeld{0};
        std::vector<std::unique_ptr<threadtest::Runner>> threads;
        const char* names[kThreads] = {"tStress0", "tStress1", "tStress2", "tStress3"};
        for (int t = 0; t < kThreads; ++t) {
            threads.push_back(std::make_unique<threadtest::Runner>(names[t], 100, [&, t] {
                std::mt19937 random(kSeed + t);
                const int self = vx::taskIdSelf();
                for (int round = 0; round < kRounds; ++round) {
                    const RangeInterlockRange range{static_cast<UINT32>(random() % kSets), random() % kUnits,
                                                    1 + random() % 16};
                    interlock->Lock(range);
                    notHeld += interlock->IsHeld(range) ? 0 : 1;
                    for (UINT64 unit = range.offset; unit < range.end(); ++unit) {
                        overlaps += owners[range.set][unit].exchange(self) != 0 ? 1 : 0;
                    }
                    for (UINT64 unit = range.offset; unit < range.end(); ++unit) {
                        overlaps += owners[range.set][unit].exchange(0) != self ? 1 : 0;
                    }
                    interlock->Unlock(range);
                }
            }));
        }
        threads.clear();
        EXPECT_EQ(overlaps.load(), 0) << "seed " << kSeed;
        EXPECT_EQ(notHeld.load(), 0) << "seed " << kSeed;
        EXPECT_TRUE(stateOf(*interlock).empty()) << "seed " << kSeed;
        EXPECT_EQ(interlock->mLockWallClock.mSamples, UINT32{kThreads * kRounds});
        EXPECT_LE(slabsInUse<STLSlab<56>>(), holderNodes + 1) << "one node kept at most";
        interlock.reset();
        EXPECT_EQ(slabsInUse<STLSlab<56>>(), holderNodes);
        EXPECT_EQ(slabsInUse<STLSlab<36>>(), waiterNodes);
    });
}

// Every broken invariant stops the process with the interlock's own report.
class RangeInterlockDeathTest : public databuffertest::PoolsDeathFixture {};

TEST_F(RangeInterlockDeathTest, MisusesAreAssertionFailures)
{
    struct Case {
        const char* what;
        std::function<void(RangeInterlock&)> misuse;
        const char* report;
    } cases[] = {
        {"unlock of an empty range",
         [](RangeInterlock& il) {
             il.Unlock({1, 0, 0});
         },
         "r.length \\(0\\) asserted to be +!= 0(.|\n)*Function   : LoopInternal"},
        {"steal of an empty range",
         [](RangeInterlock& il) {
             il.Steal({1, 0, 0});
         },
         "r.length \\(0\\) asserted to be +!= 0(.|\n)*Function   : LoopInternal"},
        {"unlock of nothing held",
         [](RangeInterlock& il) {
             il.Unlock({1, 0, 5});
         },
         "Assertion failed: pr.isValid\\(\\)(.|\n)*Function   : LoopInternal"},
        {"unlock ending inside a piece",
         [](RangeInterlock& il) {
             il.Lock({1, 0, 10});
             il.Unlock({1, 0, 5});
         },
         "Assertion failed: pr.sub_range\\(r\\)(.|\n)*Function   : CallContained"},
        {"unlock starting inside a piece",
         [](RangeInterlock& il) {
             il.Lock({1, 0, 10});
             il.Unlock({1, 5, 5});
         },
         "Assertion failed: pr.sub_range\\(r\\)(.|\n)*Function   : CallContained"},
        {"unlock across a gap, traced",
         [](RangeInterlock& il) {
             Trace::SetEnabled(true);
             il.Lock({1, 0, 5});
             il.Lock({1, 10, 5});
             il.Unlock({1, 0, 15});
         },
         "\\[tBufferTest\\] FATAL: LoopInternal: _r = Set 1 offset 0x0000000000000000 length 0x000000000000000f; "
         "r = Set 1 offset 0x0000000000000005 length 0x000000000000000a; "
         "pr = Set 1 offset 0x000000000000000a length 0x0000000000000005\n"
         "(.|\n)*\\[tBufferTest\\] RangeInterlock state:\n(.|\n)*Holders: "
         "(.|\n)*pr->offset \\(10\\) asserted to be +== r.offset \\(5\\)"},
        {"unlock of another task's piece",
         [](RangeInterlock& il) {
             threadtest::runOnThread("tOther", 100, [&] { il.Lock({1, 0, 10}); });
             il.Unlock({1, 0, 10});
         },
         "Assertion failed: IsSelf\\(\\)(.|\n)*Function   : AssertSelf"},
        {"release of a piece not held",
         [](RangeInterlock& il) {
             RangeInterlock::InternalHold hold(il);
             il.UnlockOne({1, 0, 5});
         },
         "Assertion failed: it != holders.end\\(\\)(.|\n)*Function   : UnlockOne"},
        {"steal of a piece not held",
         [](RangeInterlock& il) {
             RangeInterlock::InternalHold hold(il);
             il.StealOne({1, 0, 5});
         },
         "Assertion failed: it != holders.end\\(\\)(.|\n)*Function   : StealOne"},
        {"steal of an own piece",
         [](RangeInterlock& il) {
             il.Lock({1, 0, 10});
             il.Steal({1, 0, 10});
         },
         "Assertion failed: !IsSelf\\(\\)(.|\n)*Function   : AssertNotSelf"},
        {"lock of an own piece",
         [](RangeInterlock& il) {
             il.Lock({1, 0, 10});
             il.Lock({1, 5, 10});
         },
         "Assertion failed: !o->second.IsHeldBy\\(tid\\)(.|\n)*File       : include/RangeInterlock\n"
         "  Line number: [0-9]+\n  Function   : GrantPartial"},
    };
    for (const Case& test : cases) {
        EXPECT_DEATH(
            {
                sendStdoutToStderr();
                onProcessThread([&] {
                    RangeInterlock interlock("tTest");
                    test.misuse(interlock);
                });
            },
            test.report)
            << test.what;
    }
}

// A holder destroyed with a task still queued on it.
TEST_F(RangeInterlockDeathTest, AnInterlockGoesOnlyWithoutWaiters)
{
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            onProcessThread([] {
                RangeInterlock interlock("tTest");
                threadtest::runOnThread("tOther", 100, [&] { interlock.Lock({1, 0, 10}); });
                RangeInterlock::InternalHold hold(interlock);
                (void)interlock.GrantPartial({1, 0, 10}, vx::taskIdSelf(), false, hold.Priority());
            });
        },
        "Assertion failed: waiters.empty\\(\\)(.|\n)*Function   : ~RangeHolder");
}

} // namespace
