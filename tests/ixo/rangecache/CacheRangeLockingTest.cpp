/*
 * Exercises the locking of ranges, both alone and against other threads: which ranges a request
 * gets, what it is refused for, and how a locker gets through when a range it wants is held,
 * narrowed or deleted. Where a locker has to wait, one thread holds a range, a second runs into
 * it, and the CRO's waiter count is polled before the first lets go. A tracker that spans several
 * threads is flushed after those threads are joined. Where the outcome alone would not show which
 * path the locker took, the console text does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/ixo/rangecache/MemoryDiskTracker.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/ThreadRunner.h"

namespace {

using databuffertest::onProcessThread;
using rangecachetest::CRO;
using rangecachetest::kElement;
using rangecachetest::MemoryDiskTracker;
using rangecachetest::PoolCounts;
using Ranges = std::vector<std::pair<UINT64, UINT64>>;

constexpr unsigned long kSet = 4;

class CacheRangeLocking : public databuffertest::PoolsFixture {
protected:
    // The chunk size is a static that tests here change, and a leftover value would widen ranges
    // in later tests. TearDown also runs after an ASSERT has ended a body early.
    void TearDown() override { CacheRangeTracker::catChunkSectors = 1; }
};

// Counts the conflict and fragment hooks; bails out when asked to.
class HookTracker : public MemoryDiskTracker {
public:
    bool bailOutOnConflict(IOTracker&) override { return mBailOut; }
    void recordBailOutOnConflict(IOTracker&) override { ++mBailOuts; }
    void recordFragmentLimitExceeded(IOTracker&) override { ++mFragmentLimits; }

    bool mBailOut = false;
    std::atomic<int> mBailOuts{0};
    std::atomic<int> mFragmentLimits{0};
};

Ranges listed(CacheTrackerObject& cto)
{
    Ranges ranges;
    for (auto node = cto.mRangeList.begin(); node != cto.mRangeList.end(); ++node) {
        CRO& cro = cto.CroOf(*node);
        ranges.emplace_back(cro.GetRangeBase(), cro.GetRangeEnd());
    }
    return ranges;
}

// Locks a range on its own thread and holds it until told to let go.
class Holder {
public:
    // Returns once the range is held or the wait for that has failed, so a test can start a
    // competing locker straight after. The thread uses `tracker` by reference until it is joined,
    // so the tracker has to outlive the Holder.
    Holder(MemoryDiskTracker& tracker, UINT64 base, UINT32 count)
        : mRunner("tRangeHolder", 100, [this, &tracker, base, count] {
              IOTracker io(IOTracker::WRITE);
              CacheTrackerObject* cto = nullptr;
              EXPECT_EQ(tracker.LockRange(kSet, base, count, cto, io, 0, false, false, 0).value, StatusCode::Success);
              mHeld = true;
              // An EXPECT, not an ASSERT: after a timeout the thread still goes on to unlock, and
              // whoever waits for the range gets through.
              EXPECT_TRUE(testwait::eventually([this] { return mRelease.load(); }, std::chrono::minutes(2)));
              if (mWhileHeld) {
                  mWhileHeld(*cto);
              }
              tracker.UnlockRange(cto, false);
          })
    {
        EXPECT_TRUE(testwait::eventually([this] { return mHeld.load(); }));
    }
    ~Holder() { Release(); }

    void Release()
    {
        mRelease = true;
        mRunner.Join();
    }

    // Runs on the holder's thread after the release is signalled but before the unlock, while
    // lockers still wait. It is to be set before the release: the atomic mRelease is what makes
    // the plain write visible to the thread.
    std::function<void(CacheTrackerObject&)> mWhileHeld;

private:
    std::atomic<bool> mHeld{false};
    std::atomic<bool> mRelease{false};
    // Declared last because members are built in order of declaration: the thread starts with the
    // runner and uses the flags and mWhileHeld above.
    threadtest::Runner mRunner;
};

// The CRO at `base`, looked up on a process thread.
CRO* croAt(MemoryDiskTracker& tracker, UINT64 base)
{
    CRO* cro = nullptr;
    onProcessThread([&] { cro = tracker.CroAt(kSet, base); });
    EXPECT_NE(cro, nullptr);
    return cro;
}

// Tells that a locker has really met the held CRO. Releasing earlier could let it through without
// a conflict, and the test would pass for the wrong reason. Ask while the CRO is still held, as a
// hole may be gone after its unlock.
bool waitsFor(CRO* cro)
{
    return testwait::eventually([cro] { return cro->mLock.NumWaiters() != 0; });
}

TEST_F(CacheRangeLocking, InvalidRequestsAreRefusedBeforeAnythingIsMade)
{
    struct Case {
        UINT64 base;
        UINT32 count;
        StatusCode::Code expected;
    } cases[] = {
        {0, 0, StatusCode::CACHE_InvalidLength},
        {0, 0x80000000u, StatusCode::CACHE_InvalidRange},
        {~0ull, 1, StatusCode::CACHE_InvalidRange},
    };
    onProcessThread([&] {
        MemoryDiskTracker tracker;
        for (const Case& test : cases) {
            IOTracker io(IOTracker::READ);
            // A made-up address that is compared but never followed. Starting from null, a refused
            // call that reset the pointer would go unnoticed.
            auto* untouched = reinterpret_cast<CacheTrackerObject*>(0x1000);
            CacheTrackerObject* cto = untouched;
            EXPECT_EQ(tracker.LockRange(kSet, test.base, test.count, cto, io, 0, false, false, 0).value, test.expected);
            EXPECT_EQ(cto, untouched);
        }
        EXPECT_TRUE(tracker.mSetMap.empty());
    });
}

TEST_F(CacheRangeLocking, ANewRangeIsWidenedByAlignmentInsideItsChunksAndNeighbours)
{
    // How the widening works for the request [5, 9) and alignment 8: the start rounds down to 0
    // and the end up to 16. The result is then cut to the chunks the request touches. Chunks of 12
    // end the range at 12; chunks of 4 give [4, 12), since the request lies in [4, 8) and [8, 12);
    // chunks of 1 leave [5, 9).
    struct Case {
        const char* name;
        UINT32 chunk;
        unsigned long alignment;
        // Cached first, in this order. New ranges must not overlap these: [12, 20) stops the end
        // at 12, and [0, 3) stops the start at 3.
        Ranges before;
        UINT64 base;
        UINT32 count;
        // A request that meets a cached range gets it whole beside the new one. In the last case
        // the gap behind [0, 6) runs to the end of the request plus one alignment, 9 + 8 = 17, not
        // to the rounded 16.
        Ranges locked;
    } cases[] = {
        {"no alignment", 64, 0, {}, 5, 4, {{5, 9}}},
        {"alignment 8", 64, 8, {}, 5, 4, {{0, 16}}},
        {"chunk 12 cuts the end", 12, 8, {}, 5, 4, {{0, 12}}},
        {"chunk 4 keeps both ends in the request's chunks", 4, 8, {}, 5, 4, {{4, 12}}},
        {"no pack: every sector its own chunk", 1, 8, {}, 5, 4, {{5, 9}}},
        {"the following range bounds the end", 64, 8, {{12, 20}}, 5, 4, {{0, 12}}},
        {"the preceding range bounds the start", 64, 8, {{0, 3}}, 5, 4, {{3, 16}}},
        {"a gap in front ends at the range found", 64, 8, {{8, 12}}, 5, 6, {{0, 8}, {8, 12}}},
        {"the gap after reads one alignment ahead", 64, 8, {{0, 6}}, 4, 5, {{0, 6}, {6, 17}}},
    };
    for (const Case& test : cases) {
        CacheRangeTracker::catChunkSectors = test.chunk;
        onProcessThread([&] {
            MemoryDiskTracker tracker;
            for (auto [base, end] : test.before) {
                tracker.Cache(kSet, base, static_cast<UINT32>(end - base));
            }
            IOTracker io(IOTracker::READ);
            CacheTrackerObject* cto = nullptr;
            ASSERT_EQ(tracker.LockRange(kSet, test.base, test.count, cto, io, test.alignment, false, false, 0).value,
                      StatusCode::Success)
                << test.name;
            EXPECT_EQ(listed(*cto), test.locked) << test.name;
            cto->Check();
            tracker.UnlockRange(cto, false);
            tracker.Flush(false);
        });
    }
}

TEST_F(CacheRangeLocking, ARequestCoveredByDataIsAHitWhoseWindowIsExactlyTheRequest)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        tracker.Cache(kSet, 0, 4);
        tracker.Cache(kSet, 4, 4);
        tracker.Cache(kSet, 8, 4);
        const UINT64 hits = tracker.GetCacheHits();
        IOTracker io(IOTracker::READ);
        CacheTrackerObject* cto = nullptr;
        ASSERT_EQ(tracker.LockRange(kSet, 2, 8, cto, io, 0, false, false, 0).value, StatusCode::Success);
        EXPECT_EQ(tracker.GetCacheHits(), hits + 1);
        EXPECT_EQ(listed(*cto), (Ranges{{0, 4}, {4, 8}, {8, 12}}));
        // The window [2, 10) takes 2 sectors from the first range, 4 from the second and 2 from
        // the third.
        EXPECT_EQ(cto->mWindow.NumPanes(), 3u);
        std::vector<UINT8> bytes(cto->mWindow.GetLength());
        DataBuffer buffer{static_cast<UINT32>(bytes.size()), bytes.data()};
        ASSERT_EQ(cto->mWindow.Read(buffer).value, StatusCode::Success);
        EXPECT_EQ(bytes, tracker.ReadDisk(kSet, 2, 8));
        tracker.UnlockRange(cto, false);
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeLocking, TooManyFragmentsFailWithNothingLocked)
{
    onProcessThread([] {
        HookTracker tracker;
        tracker.Cache(kSet, 0, 4);
        // With [0, 4) and [8, 12) cached, the request [0, 12) needs the hole between them too:
        // three ranges. A limit of 2 is exceeded, a limit of 3 is just met.
        tracker.Cache(kSet, 8, 4);
        IOTracker io(IOTracker::READ);
        CacheTrackerObject* cto = nullptr;
        EXPECT_EQ(tracker.LockRange(kSet, 0, 12, cto, io, 0, false, false, 2).value,
                  StatusCode::CACHE_ReadaheadUninitOrFragment);
        EXPECT_EQ(cto, nullptr);
        EXPECT_EQ(tracker.mFragmentLimits.load(), 1);
        EXPECT_FALSE(tracker.Locked(kSet, 0, 12));
        EXPECT_TRUE(io.mLockObjectList->empty());
        ASSERT_EQ(tracker.LockRange(kSet, 0, 12, cto, io, 0, false, false, 3).value, StatusCode::Success);
        tracker.UnlockRange(cto, false);
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeLocking, ATrackerThatBailsOutGetsTheConflictBackAtOnce)
{
    HookTracker* tracker = nullptr;
    onProcessThread([&] {
        tracker = new HookTracker;
        tracker->mBailOut = true;
        tracker->Cache(kSet, 0, 8);
    });
    {
        // The block ends the holder, and with it the holder's use of the range, before the tracker
        // is flushed and deleted.
        Holder holder(*tracker, 0, 8);
        onProcessThread([&] {
            IOTracker io(IOTracker::READ);
            CacheTrackerObject* cto = nullptr;
            // The holder lets go after this body, so a call that waited here instead of bailing
            // out would not come back until the holder's own wait ran out.
            EXPECT_EQ(tracker->LockRange(kSet, 0, 8, cto, io, 0, true, false, 0).value, StatusCode::CACHE_LockInUse);
            EXPECT_EQ(tracker->mBailOuts.load(), 1);
            EXPECT_TRUE(io.mLockObjectList->empty());
        });
    }
    onProcessThread([&] {
        tracker->Flush(false);
        delete tracker;
    });
}

TEST_F(CacheRangeLocking, AWaitInsideThePassKeepsTheRangesLockedBeforeIt)
{
    MemoryDiskTracker* tracker = nullptr;
    onProcessThread([&] {
        tracker = new MemoryDiskTracker;
        tracker->Cache(kSet, 0, 4);
        tracker->Cache(kSet, 4, 4);
        tracker->Cache(kSet, 8, 4);
    });
    auto holder = std::make_unique<Holder>(*tracker, 4, 4);
    std::atomic<bool> done{false};
    threadtest::Runner waiter("tWaiter", 100, [&] {
        IOTracker io(IOTracker::READ);
        CacheTrackerObject* cto = nullptr;
        // False as the seventh argument makes the locker wait in place, keeping what it has; the
        // tests of repeated conflicts pass true and have it restart.
        EXPECT_EQ(tracker->LockRange(kSet, 0, 12, cto, io, 0, false, false, 0).value, StatusCode::Success);
        EXPECT_EQ(listed(*cto), (Ranges{{0, 4}, {4, 8}, {8, 12}}));
        tracker->UnlockRange(cto, false);
        done = true;
    });
    // Once it waits at 4, the pass has locked [0, 4) and not yet come to [8, 12).
    ASSERT_TRUE(waitsFor(croAt(*tracker, 4)));
    onProcessThread([&] {
        EXPECT_TRUE(tracker->Locked(kSet, 0, 4)) << "held by the waiting pass";
        EXPECT_FALSE(tracker->Locked(kSet, 8, 4)) << "not reached yet";
    });
    EXPECT_FALSE(done.load());
    holder.reset();
    waiter.Join();
    EXPECT_TRUE(done.load());
    onProcessThread([&] {
        EXPECT_FALSE(tracker->Locked(kSet, 0, 12));
        tracker->Flush(false);
        delete tracker;
    });
}

// The holder trims its CRO while the other transaction waits for it.
TEST_F(CacheRangeLocking, ARangeNarrowedWhileWaitedForIsFoundAgain)
{
    // The cache holds one CRO [0, 16). Holding [8, 16) and trimming leaves [0, 8) to the waiter,
    // who wants [0, 4); holding [0, 8) leaves [8, 16), and the waiter wants [8, 12). Either way it
    // gets the 8 sectors from wantedBase on. The trace tells the two recoveries apart.
    struct Case {
        const char* name;
        UINT64 heldBase;
        UINT64 wantedBase;
        std::string trace;
    } cases[] = {
        {"the left edge moves past the request", 8, 0, " first CRO modified - exiting"},
        {"the right edge moves to the request", 0, 8, " CRO modified on right edge - continuing without it"},
    };
    for (const Case& test : cases) {
        MemoryDiskTracker* tracker = nullptr;
        onProcessThread([&] {
            tracker = new MemoryDiskTracker;
            tracker->Cache(kSet, 0, 16);
        });
        auto holder = std::make_unique<Holder>(*tracker, test.heldBase, 8);
        holder->mWhileHeld = [&](CacheTrackerObject& cto) {
            EXPECT_EQ(tracker->TrimRange(cto).value, StatusCode::Success);
        };
        // Both halves belong to the CRO at 0 until the trim, and locks are per CRO, so this is
        // where the waiter stops in both cases.
        CRO* waited = croAt(*tracker, 0);
        std::string console = testconsole::consoleOf([&] {
            threadtest::Runner waiter("tWaiter", 100, [&] {
                IOTracker io(IOTracker::READ);
                CacheTrackerObject* cto = nullptr;
                EXPECT_EQ(tracker->LockRange(kSet, test.wantedBase, 4, cto, io, 0, false, false, 0).value,
                          StatusCode::Success);
                EXPECT_EQ(listed(*cto), (Ranges{{test.wantedBase, test.wantedBase + 8}})) << test.name;
                tracker->UnlockRange(cto, false);
            });
            ASSERT_TRUE(waitsFor(waited));
            holder.reset();
            waiter.Join();
        });
        EXPECT_NE(console.find(test.trace), std::string::npos) << test.name << console;
        onProcessThread([&] {
            EXPECT_EQ(tracker->Ranges(kSet), (Ranges{{0, 8}, {8, 16}})) << test.name;
            tracker->Flush(false);
            delete tracker;
        });
    }
}

// The holder's range is a hole, which leaves the cache with its handle.
TEST_F(CacheRangeLocking, ARangeDeletedWhileWaitedForIsMadeAgain)
{
    // With base 4 the deleted hole is the first range the locker wants, so it starts over. With
    // base 0 it already holds [0, 4) and goes on from there.
    struct Case {
        UINT64 base;
        UINT32 count;
        Ranges locked;
        std::string trace;
    } cases[] = {
        {4, 4, {{4, 8}}, " CRO lock deleted - exiting"},
        {0, 12, {{0, 4}, {4, 8}, {8, 12}}, " CRO lock deleted - recovering from previous lock"},
    };
    for (const Case& test : cases) {
        MemoryDiskTracker* tracker = nullptr;
        onProcessThread([&] {
            tracker = new MemoryDiskTracker;
            tracker->Cache(kSet, 0, 4);
            tracker->Cache(kSet, 8, 4);
        });
        auto holder = std::make_unique<Holder>(*tracker, 4, 4);
        // This pointer is good while the holder has its lock. After holder.reset() the hole is
        // deleted, so it is not touched again.
        CRO* hole = croAt(*tracker, 4);
        std::string console = testconsole::consoleOf([&] {
            threadtest::Runner waiter("tWaiter", 100, [&] {
                IOTracker io(IOTracker::READ);
                CacheTrackerObject* cto = nullptr;
                EXPECT_EQ(tracker->LockRange(kSet, test.base, test.count, cto, io, 0, false, false, 0).value,
                          StatusCode::Success);
                EXPECT_EQ(listed(*cto), test.locked);
                tracker->UnlockRange(cto, false);
            });
            ASSERT_TRUE(waitsFor(hole));
            holder.reset();
            waiter.Join();
        });
        EXPECT_NE(console.find(test.trace), std::string::npos) << console;
        onProcessThread([&] {
            EXPECT_EQ(tracker->Ranges(kSet), (Ranges{{0, 4}, {8, 12}})) << "the new hole went with its handle too";
            tracker->Flush(false);
            delete tracker;
        });
    }
}

// Each of 21 ranges is held by another transaction until the restarting
// locker waits for it: 21 conflicts, the 20th of which pauses.
TEST_F(CacheRangeLocking, TheTwentiethConflictPausesAndTheEscapeIsReported)
{
    constexpr UINT32 kRanges = 21;
    MemoryDiskTracker* tracker = nullptr;
    onProcessThread([&] {
        tracker = new MemoryDiskTracker;
        for (UINT32 i = 0; i < kRanges; ++i) {
            tracker->Cache(kSet, i, 1);
        }
    });
    std::atomic<bool> holding{false};
    threadtest::Runner holder("tHolder", 100, [&] {
        IOTracker io(IOTracker::WRITE);
        std::vector<CacheTrackerObject*> ctos(kRanges);
        for (UINT32 i = 0; i < kRanges; ++i) {
            EXPECT_EQ(tracker->LockRange(kSet, i, 1, ctos[i], io, 0, false, false, 0).value, StatusCode::Success);
        }
        holding = true;
        for (UINT32 i = 0; i < kRanges; ++i) {
            // Range i is let go only when the locker waits for it, which makes each range one
            // conflict, 21 in all.
            EXPECT_TRUE(waitsFor(&ctos[i]->CroOf(*ctos[i]->mRangeList.front())));
            tracker->UnlockRange(ctos[i], false);
        }
    });
    ASSERT_TRUE(testwait::eventually([&] { return holding.load(); }));
    std::string console = testconsole::consoleOf([&] {
        threadtest::Runner locker("tLocker", 100, [&] {
            IOTracker io(IOTracker::READ);
            CacheTrackerObject* cto = nullptr;
            EXPECT_EQ(tracker->LockRange(kSet, 0, kRanges, cto, io, 0, true, false, 0).value, StatusCode::Success);
            EXPECT_EQ(cto->mRangeList.size(), kRanges);
            tracker->UnlockRange(cto, false);
        });
        locker.Join();
    });
    holder.Join();
    std::vector<std::string> lines = testconsole::linesOf(console);
    auto count = [&](const std::string& text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    // One pause gives one LIVELOCK line, although a conflict follows it. The ESCAPE line comes
    // when the lock is had at last, and its count covers all 21.
    EXPECT_EQ(count("SyncOnCRO::LckRange LIVELOCK "), 1) << console;
    EXPECT_EQ(count("SyncOnCRO::LckRange ESCAPE "), 1) << console;
    EXPECT_EQ(count(" count # 21 total delay = "), 1) << console;
    onProcessThread([&] {
        EXPECT_FALSE(tracker->Locked(kSet, 0, kRanges));
        tracker->Flush(false);
        delete tracker;
    });
}

TEST_F(CacheRangeLocking, ASingleConflictAddsNoDelay)
{
    MemoryDiskTracker* tracker = nullptr;
    onProcessThread([&] {
        tracker = new MemoryDiskTracker;
        tracker->Cache(kSet, 0, 8);
    });
    auto holder = std::make_unique<Holder>(*tracker, 0, 8);
    CRO* waited = croAt(*tracker, 0);
    std::string console = testconsole::consoleOf([&] {
        threadtest::Runner locker("tLocker", 100, [&] {
            IOTracker io(IOTracker::READ);
            CacheTrackerObject* cto = nullptr;
            EXPECT_EQ(tracker->LockRange(kSet, 0, 8, cto, io, 0, true, false, 0).value, StatusCode::Success);
            // The unlock passes the lock to the waiter. If the restarted pass locked it again,
            // there would be a second entry here, or the single unlock below would leave it held.
            EXPECT_EQ(io.mLockObjectList->size(), 1u) << "the lock handed over is held once";
            tracker->UnlockRange(cto, false);
            EXPECT_TRUE(io.mLockObjectList->empty());
        });
        ASSERT_TRUE(waitsFor(waited));
        holder.reset();
        locker.Join();
    });
    EXPECT_EQ(console.find("ESCAPE"), std::string::npos) << console;
    onProcessThread([&] {
        EXPECT_FALSE(tracker->Locked(kSet, 0, 8));
        tracker->Flush(false);
        delete tracker;
    });
}

// A host read's range is locked on its handler thread and unlocked on the
// thread that answers it; ranges cached or not, the second thread's take-over
// lets it unlock what the first holds, and the range is free after.
TEST_F(CacheRangeLocking, ARangeTakenOverIsUnlockedOnTheOtherThread)
{
    for (const bool cached : {false, true}) {
        auto tracker = std::make_unique<MemoryDiskTracker>();
        CacheTrackerObject* cto = nullptr;
        IOTracker io(IOTracker::READ);
        threadtest::Runner locker("tRangeLocker", 100, [&] {
            if (cached) {
                tracker->Cache(kSet, 8, 8);
            }
            io.mThreadID = vx::taskIdSelf();
            // [0, 24) is one hole when nothing is cached. Otherwise there is a hole on either side
            // of [8, 16), and the take-over has three locks to move.
            EXPECT_EQ(tracker->LockRange(kSet, 0, 24, cto, io, 0, false, false, 0).value, StatusCode::Success);
        });
        locker.Join();
        ASSERT_NE(cto, nullptr);
        threadtest::Runner answerer("tRangeAnswer", 100, [&] {
            // The transaction is given this thread's ID, then the locks are moved, and so the
            // unlock finds them owned by the thread that calls it.
            io.mThreadID = vx::taskIdSelf();
            tracker->TakeOverRange(*cto);
            tracker->UnlockRange(cto, false);
        });
        answerer.Join();
        onProcessThread([&] {
            EXPECT_FALSE(tracker->Locked(kSet, 0, 24)) << "cached " << cached;
            tracker->Flush(false);
            tracker.reset();
        });
    }
}

class CacheRangeLockingDeathTest : public CacheRangeLocking {
protected:
    // The threadsafe style runs the test binary afresh for each death test instead of going on in
    // a forked copy, which matters where threads are running.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// With the order check on, a transaction may not lock a range below one it holds.
TEST_F(CacheRangeLockingDeathTest, LockingOutOfOrderStops)
{
    // Held is [4, 8). The first case asks for the uncached [0, 4), wholly below it. The second
    // asks for [0, 8), which includes the held range but needs the cached [0, 4) first. Each trips
    // its own assertion.
    struct Case {
        bool firstCached;
        UINT64 base;
        UINT32 count;
        const char* assertion;
    } cases[] = {
        {false, 0, 4, "lockOrderCorrectNonOverlappingCase"},
        {true, 0, 8, "lockOrderCorrectOverlappingCase"},
    };
    for (const Case& test : cases) {
        EXPECT_DEATH(
            {
                sendStdoutToStderr();
                onProcessThread([&] {
                    MemoryDiskTracker tracker;
                    if (test.firstCached) {
                        tracker.Cache(kSet, 0, 4);
                    }
                    tracker.Cache(kSet, 4, 4);
                    IOTracker io(IOTracker::WRITE);
                    io.mFlags |= IOTracker::kClusterRangeLocking;
                    CacheTrackerObject* held = nullptr;
                    CacheTrackerObject* cto = nullptr;
                    ASSERT_EQ(tracker.LockRange(kSet, 4, 4, held, io, 0, false, false, 0).value, StatusCode::Success);
                    static_cast<void>(tracker.LockRange(kSet, test.base, test.count, cto, io, 0, false, false, 0));
                });
            },
            test.assertion);
    }
}

} // namespace
