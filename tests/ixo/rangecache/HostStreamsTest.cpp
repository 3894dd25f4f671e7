/*
 * Checks how a LUN's reads are sorted into streams and when its prefill stream starts, extends or
 * takes over. Tests shape the slots or the prefill stream directly, make one call on the tracker,
 * then compare slots, counters and the elements sent to the prefill queue. Most calls are made
 * under a StreamHold, the lock that guards a LUN's streams, and the last two tests check that hold
 * itself. Slots are reordered as they are reassigned, so a place in the list names a slot only
 * until the next call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "tests/ixo/rangecache/HostLbaTrackerSupport.h"
#include "tests/support/ThreadRunner.h"

namespace {

using hlbattest::occupyAll;
using hlbattest::shape;
using hlbattest::slotsOf;
using hlbattest::takeQueuedPrefills;

class HostStreams : public hlbattest::TrackerFixture {};

// The span is 73,728 and the granule 1,152. From 100,000 the sum is 173,728, which is aligned down
// to 150 granules, 172,800. From 1,000 it is 74,728, which falls back to 64 granules, the same end
// as from 0.
TEST(HostUberStreamEnd, IsPositionPlusTheSpanAlignedDownToTheGranule)
{
    struct Case {
        UINT64 position;
        UINT64 end;
    } cases[] = {{0, 73728}, {1000, 73728}, {1152, 74880}, {100000, 172800}};
    for (const Case& test : cases) {
        EXPECT_EQ(HostUberStream::StreamEnd(test.position), test.end) << test.position;
    }
}

// One stream of LUN 0 whose last read ended at 2,000 and whose read-ahead
// reaches 3,000, among streams far away.
TEST_F(HostStreams, AReadMatchesFromTheLastReadsEndUpToTheReadAheadEnd)
{
    struct Case {
        UINT64 lba;
        // Written into a slot of LUN 0's list. The last case has a matching position but LUN 1 in
        // the slot, so the LUN must agree too.
        UINT32 streamLun;
        bool matches;
    } cases[] = {
        {2000, 0, true}, {3000, 0, true}, {2500, 0, true}, {1999, 0, false}, {3001, 0, false}, {2000, 1, false},
    };
    withTracker([&](HostLbaTracker& tracker) {
        const HostLbaTracker::StreamHold hold(tracker, 0);
        for (const Case& test : cases) {
            // Every call rewrites a slot and may move it, so each case starts from ten fresh
            // streams and looks up the fifth one again.
            occupyAll(tracker, 0);
            CacheAccessInfo& stream = *slotsOf(tracker, 0)[4];
            shape(stream, {test.streamLun, 1500, 2000, 3000, 5000});
            const HostLbaTracker::StreamIterator found = tracker.matchOrReplaceStream(0, test.lba, 8);
            EXPECT_EQ(found.get() == &stream, test.matches) << test.lba;
            EXPECT_EQ(found->lun, 0u);
            EXPECT_EQ(found->rangeStart, test.lba);
            EXPECT_EQ(found->rangeEnd, test.lba + 8);
            // shape leaves two accesses: a match makes three, while a slot taken for a new stream
            // starts again at one.
            EXPECT_EQ(found->accesses, test.matches ? 3u : 1u) << test.lba;
        }
    });
}

// A read that matches no stream: which slot it takes.
TEST_F(HostStreams, ANewStreamTakesTheLeastRecentlyUsedOrALaterIdleSlot)
{
    struct Setting {
        UINT32 index;
        UINT64 transId;
        bool idle;
    };
    struct Case {
        const char* what;
        std::vector<Setting> settings;
        // The slots are judged in list order, and the candidate gives way to a later slot that is
        // idle or has a lower id. In the second case slot 5, idle with id 100, displaces slot 2
        // with id 10. In the third it gives way itself to slot 7 with id 50. Slots not named keep
        // ids from 1000 up.
        UINT32 taken;
    } cases[] = {
        {"the lowest transaction id, first of equals", {{3, 5, false}, {6, 5, false}}, 3},
        {"an idle slot over every slot before it", {{2, 10, false}, {5, 100, true}}, 5},
        {"a later slot with a lower id over an idle one", {{5, 100, true}, {7, 50, false}}, 7},
    };
    withTracker([&](HostLbaTracker& tracker) {
        const HostLbaTracker::StreamHold hold(tracker, 0);
        for (const Case& test : cases) {
            occupyAll(tracker, 0);
            const std::vector<CacheAccessInfo*> slots = slotsOf(tracker, 0);
            for (const Setting& setting : test.settings) {
                slots[setting.index]->transId = setting.transId;
                if (setting.idle) {
                    // A start of 0 is what marks a slot as idle.
                    slots[setting.index]->absStart = 0;
                }
            }
            const HostLbaTracker::StreamIterator taken = tracker.matchOrReplaceStream(0, 500, 8);
            EXPECT_EQ(taken.get(), slots[test.taken]) << test.what;
            // The read covers [500, 508), and the new stream's territory starts at its end, with
            // nothing read ahead yet.
            EXPECT_EQ(taken->absStart, 508u);
            EXPECT_EQ(taken->readAheadEnd, 508u);
            EXPECT_EQ(taken->windowStartLBA, 508u);
        }
    });
}

TEST_F(HostStreams, AReassignedSlotGoesAfterSlotsOfTheSameStart)
{
    withTracker([](HostLbaTracker& tracker) {
        const HostLbaTracker::StreamHold hold(tracker, 0);
        const std::vector<CacheAccessInfo*> slots = slotsOf(tracker, 0);
        for (UINT32 i = 0; i < slots.size(); ++i) {
            // Starts run from 10,000 to 100,000 and ids rise with them, so slot 0 is the one to be
            // replaced.
            const UINT64 start = 10000 * (i + 1);
            shape(*slots[i], {0, start, start + 8, start + 8, 1000 + i});
        }
        // Slot 0, the least recently used, becomes a stream starting where slot 2's does.
        EXPECT_EQ(tracker.matchOrReplaceStream(0, 29992, 8).get(), slots[0]);
        // The read ends at 29,992 + 8 = 30,000, which is slot 2's start. The slot moves behind its
        // equal and stays ahead of slot 3 at 40,000, so the list remains sorted by start.
        const std::vector<CacheAccessInfo*> order = slotsOf(tracker, 0);
        const std::vector<CacheAccessInfo*> expected = {slots[1], slots[2], slots[0], slots[3], slots[4],
                                                        slots[5], slots[6], slots[7], slots[8], slots[9]};
        EXPECT_EQ(order, expected);
    });
}

// The stream before the new one holds a window and reads ahead past the
// new read's start.
TEST_F(HostStreams, ANewStreamInsideTheReadAheadOfTheStreamBeforeIsDropped)
{
    withTracker([](HostLbaTracker& tracker) {
        occupyAll(tracker, 0);
        CacheAccessInfo& before = *slotsOf(tracker, 0)[0];
        // Id 2000 keeps this slot from being the least recently used, so the next one, with id
        // 1001, is taken. A read at 35,000 does not match here, being below the last read's end at
        // 36,008, yet it lies before the read-ahead end at 40,000.
        shape(before, {0, 30000, 36008, 40000, 2000});
        before.window = new DataWindow(4096, 0, 4096);
        // The window's 4,096 bytes are 8 sectors, so the count of committed read-ahead agrees with
        // the window placed in the slot by hand.
        qvAtomicSet32(&tracker.committedReadaheadSectors, 8);
        _readahead_element readahead{};
        // Dropping the new stream is no error: the call succeeds, and only the counter below tells
        // this case from a read that needs no read-ahead.
        EXPECT_EQ(tracker.CalculateRequiredReadahead(0, 35000, 8, readahead).value, StatusCode::Success);
        EXPECT_EQ(tracker.readaheadStats.skippedValidPreviousStreams, 1u);
        EXPECT_EQ(tracker.readaheadStats.noReadaheadRequired, 0u);
        const std::vector<CacheAccessInfo*> slots = slotsOf(tracker, 0);
        EXPECT_EQ(slots[0], &before);
        EXPECT_NE(before.window, nullptr);
        // The new stream's slot, the least recently used one, was dropped.
        EXPECT_EQ(slots[1]->rangeStart, 35000u);
        // With start and id both 0 the slot is idle again. Its range is left as it was, which is
        // how the test recognises it.
        EXPECT_EQ(slots[1]->absStart, 0u);
        EXPECT_EQ(slots[1]->readAheadEnd, 0u);
        EXPECT_EQ(slots[1]->transId, 0u);
    });
}

// A prefill stream from 100,000 to 172,800: its window is both ends.
TEST_F(HostStreams, AReadWhoseStartOrEndLiesInThePrefillWindowIsAHit)
{
    struct Case {
        UINT64 lba;
        UINT32 length;
        bool hit;
        // An extension is computed from the read's end: 150,008 + 73,728 is 223,736, aligned down
        // to 223,488. A read ending at 100,000 does not move the reader's position, so it hits
        // without extending.
        UINT64 endAfter;
    } cases[] = {
        {99000, 1000, true, 172800},  // only the end, at the window's start
        {98000, 1000, false, 172800}, // ends before it
        {171800, 1000, true, 246528}, // ends exactly at its end: extended from there
        {172800, 8, true, 246528},    // starts at its end
        {172801, 8, false, 172800},   // starts after it
        {150000, 8, true, 223488},    // inside: extended from its end
        {99992, 8, true, 172800},     // ends at nextHostLBA: not extended
    };
    withTracker([&](HostLbaTracker& tracker) {
        const HostLbaTracker::StreamHold hold(tracker, 0);
        UINT64 hits = 0;
        UINT64 misses = 0;
        for (const Case& test : cases) {
            HostUberStream& uber = hlbattest::liveUberStream(tracker, 0, 100000);
            // liveUberStream does not reset this count, so it would carry over from the case
            // before.
            uber.hits = 0;
            EXPECT_EQ(tracker.uberStreamHit(0, test.lba, test.length), test.hit) << test.lba;
            (test.hit ? hits : misses) += 1;
            EXPECT_EQ(uber.hits, test.hit ? 1u : 0u);
            EXPECT_EQ(uber.endLBA, test.endAfter) << test.lba;
            // The position only moves forward: a hit ending at 150,008 takes it there, and a miss
            // leaves it at 100,000.
            EXPECT_EQ(uber.nextHostLBA, std::max<UINT64>(100000, test.hit ? test.lba + test.length : 0));
            // An extended stream reads on from the reader's position.
            const std::vector<_readahead_element> sent = takeQueuedPrefills(tracker, 0);
            // Taking the elements also empties the queue, so each case sees only what it sent
            // itself.
            ASSERT_EQ(sent.size(), test.endAfter != 172800 ? 1u : 0u) << test.lba;
            if (!sent.empty()) {
                EXPECT_EQ(sent[0].lba, uber.nextHostLBA) << test.lba;
            }
        }
        EXPECT_EQ(tracker.readaheadStats.uberStreamTotalHits, hits);
        EXPECT_EQ(tracker.readaheadStats.uberStreamTotalMisses, misses);
        // The totals are compared before this, because the call below is not in the tallies.
        tracker.LunState(0).uber.valid = false;
        EXPECT_FALSE(tracker.uberStreamHit(0, 150000, 8)) << "no stream";
    });
}

// A live prefill stream from 100,000 to 172,800 on LUN 0.
TEST_F(HostStreams, ANewPrefillStreamKeepsItsDistanceFromALiveOne)
{
    struct Case {
        const char* what;
        // The nearest distance allowed is one more than 18,432 blocks, which is 16 granules,
        // measured from the end of the live stream that faces the new position.
        UINT64 position;
        UINT32 outstanding;
        UINT32 groupOwner;
        bool created;
    } cases[] = {
        {"18,432 past the end", 172800 + 18432, 0, 0, false},
        {"18,433 past the end", 172800 + 18433, 0, 0, true},
        {"18,432 before the start", 100000 - 18432, 0, 0, false},
        {"18,433 before the start", 100000 - 18433, 0, 0, true},
        {"far, but with reads in flight", 1000000, 1, 0, false},
        {"far, the group another LUN's", 1000000, 0, 4, false},
        {"far, the group free", 1000000, 0, PerWorkerGroupPrefillState::kNoOwner, true},
    };
    withTracker([&](HostLbaTracker& tracker) {
        // LUN 4 owns its group as a claim leaves it: with its stream lock
        // and a stream just hit.
        hlbattest::liveUberStream(tracker, 4, 0);
        {
            // Taken only so that LUN 4's lock gets made, and released before LUN 0's hold begins.
            const HostLbaTracker::StreamHold made(tracker, 4);
        }
        const HostLbaTracker::StreamHold hold(tracker, 0);
        UINT32 refused = 0;
        UINT32 started = 0;
        for (const Case& test : cases) {
            HostUberStream& uber = hlbattest::liveUberStream(tracker, 0, 100000);
            uber.outstandingIOs = test.outstanding;
            // Must follow liveUberStream, which has just made LUN 0 the group's owner.
            qvAtomicSet32(&tracker.PrefillGroupOf(0).preFillLun, test.groupOwner);
            EXPECT_EQ(uber.MaybeCreateStream(test.position), test.created) << test.what;
            (test.created ? started : refused) += 1;
            EXPECT_EQ(uber.orig, test.created ? test.position : 100000) << test.what;
            // A refusal leaves the old stream whole. When 191,233 is accepted, the end becomes
            // 191,233 + 73,728 = 264,961 aligned down to 264,960.
            EXPECT_EQ(uber.endLBA, HostUberStream::StreamEnd(uber.orig)) << test.what;
            const std::vector<_readahead_element> sent = takeQueuedPrefills(tracker, 0);
            ASSERT_EQ(sent.size(), test.created ? 1u : 0u) << test.what;
            if (test.created) {
                EXPECT_EQ(qvAtomicGet32(&tracker.PrefillGroupOf(0).preFillLun), 0u) << test.what;
                EXPECT_EQ(sent[0].lba, test.position) << test.what;
            }
        }
        // One counter takes all four refusals, those for reads in flight and for a foreign group
        // as well as the two for distance.
        EXPECT_EQ(tracker.readaheadStats.uberStreamsNotStartedOverlaps, refused);
        EXPECT_EQ(tracker.readaheadStats.uberStreamsStarted, started);
    });
}

// The prefill stream covers [100,000, 172,800].
TEST_F(HostStreams, ThePrefillStreamSupersedesTheReadStreamsItCovers)
{
    withTracker([](HostLbaTracker& tracker) {
        const HostLbaTracker::StreamHold hold(tracker, 0);
        occupyAll(tracker, 0);
        const std::vector<CacheAccessInfo*> slots = slotsOf(tracker, 0);
        shape(*slots[0], {0, 10000, 20008, 20000, 1});    // ends before the stream's start
        shape(*slots[1], {0, 110000, 110008, 120000, 1}); // up to the next stream
        shape(*slots[2], {0, 150000, 150008, 160000, 1}); // up to the stream's end
        shape(*slots[3], {0, 200000, 200008, 210000, 1}); // already past its end
        // Its read-ahead end is inside the prefill stream, so only the LUN keeps it from being
        // changed.
        shape(*slots[4], {1, 300000, 300008, 130000, 1}); // another LUN's
        hlbattest::liveUberStream(tracker, 0, 100000);
        tracker.UpdateSupersededStreams(0);
        struct Expected {
            UINT64 readAheadEnd;
            // A covered stream's read-ahead end is moved to the next stream's start or the prefill
            // stream's end, whichever is lower. Slot 1 gets 150,000 from slot 2, while slot 2 gets
            // 172,800 because slot 3 starts later, at 200,000. Both are also stopped from growing.
            bool dontGrow;
        } expected[] = {{20000, false}, {150000, true}, {172800, true}, {210000, false}, {130000, false}};
        for (UINT32 i = 0; i < 5; ++i) {
            EXPECT_EQ(slots[i]->readAheadEnd, expected[i].readAheadEnd) << i;
            EXPECT_EQ(slots[i]->dontGrow, expected[i].dontGrow) << i;
        }
    });
}

TEST_F(HostStreams, TheStreamLockIsMadeOnFirstUseAndReleasedWithTheHold)
{
    withTracker([](HostLbaTracker& tracker) {
        {
            const HostLbaTracker::StreamHold hold(tracker, 3);
            LockObject* lock = tracker.LunState(3).streamLock;
            ASSERT_NE(lock, nullptr);
            EXPECT_STREQ(lock->GetName(), "readStreamLock str 3");
            EXPECT_TRUE(lock->isExclusiveLocked());
            // The master lock is held for as long as the hold lives, not just while the LUN's lock
            // is being made.
            EXPECT_TRUE(HostLbaTracker::ReadStreamMasterLock().IsLocked());
        }
        // Releasing the hold unlocks the LUN's lock but keeps the object for later holds.
        EXPECT_FALSE(tracker.LunState(3).streamLock->IsLocked());
        EXPECT_FALSE(HostLbaTracker::ReadStreamMasterLock().IsLocked());
        EXPECT_EQ(tracker.LunState(2).streamLock, nullptr);
    });
}

// Threads racing for a LUN's first hold: one lock, and one holder at a time.
TEST_F(HostStreams, HoldsOfOneLunExcludeEachOtherFromTheFirstOn)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    withTracker([&](HostLbaTracker& tracker) {
        UINT32 counter = 0;
        {
            std::vector<std::unique_ptr<threadtest::Runner>> threads;
            for (int i = 0; i < kThreads; ++i) {
                threads.push_back(std::make_unique<threadtest::Runner>("tStream", 100, [&] {
                    for (int round = 0; round < kRounds; ++round) {
                        // No lock exists for LUN 5 yet, so the first rounds race to make it. If
                        // two were made, two threads could each hold one.
                        const HostLbaTracker::StreamHold hold(tracker, 5);
                        const UINT32 seen = counter;
                        // Yielding between the read and the write invites a switch. With two
                        // holders at once both would store the same value, and the total would
                        // fall short of 4 times 2,000.
                        std::this_thread::yield();
                        counter = seen + 1;
                    }
                }));
            }
        }
        EXPECT_EQ(counter, UINT32{kThreads * kRounds});
        EXPECT_FALSE(tracker.LunState(5).streamLock->IsLocked());
    });
}

} // namespace
