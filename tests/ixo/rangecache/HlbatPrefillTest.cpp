// The prefill worker groups: the scheduling of a prefill stream's reads on
// its group's queue, the claim and take-over of a group, and the twelve
// workers with their names and cores.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "ixo/rangecache/HostLbaTracker.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/ixo/rangecache/HostLbaTrackerSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/ThreadRunner.h"

namespace {

using hlbattest::TrackerFixture;
using uberStream = HostLbaTracker::uberStream;

using hlbattest::liveUberStream;
using hlbattest::takeQueuedPrefills;

class HlbatPrefill : public TrackerFixture {};

TEST_F(HlbatPrefill, ElementsRunFromTheLaterStartToAWholeGranule)
{
    struct Case {
        UINT64 nextHostLBA;
        UINT64 lastIOEnd;
        UINT64 lba;
        UINT32 length;
    } cases[] = {
        {0, 0, 0, 9216},          {100, 0, 100, 9116},      {1152, 0, 1152, 10368 - 1152},
        {5000, 0, 5000, 8824},    {5000, 1152, 5000, 8824}, // the reader is ahead of the last read
        {1152, 5000, 5000, 8824},                           // the last read is ahead of the reader
    };
    withTracker([&](HostLbaTracker& tracker) {
        for (const Case& test : cases) {
            const UINT32 lun = 2;
            uberStream& uber = liveUberStream(tracker, lun, test.nextHostLBA);
            uber.lastIOEnd = test.lastIOEnd;
            uber.endLBA = 1u << 20;
            uber.outstandingIOs = 0;
            uber.cltUnreadPresent = false;
            uber.totalIOs = 0;
            tracker.readaheadStats.uberStreamsExtended = 0;
            {
                HostLbaTracker::StreamHold hold(tracker, lun);
                EXPECT_TRUE(uber.ScheduleOnePrefillIO());
                // The CAT part of the first is not settled yet: no second.
                EXPECT_FALSE(uber.ScheduleOnePrefillIO());
            }
            const std::vector<_readahead_element> sent = takeQueuedPrefills(tracker, lun);
            ASSERT_EQ(sent.size(), 1u) << test.nextHostLBA;
            EXPECT_EQ(sent[0].lun, lun);
            EXPECT_EQ(sent[0].lba, test.lba) << test.nextHostLBA << " " << test.lastIOEnd;
            EXPECT_EQ(sent[0].length, test.length) << test.nextHostLBA << " " << test.lastIOEnd;
            EXPECT_TRUE(sent[0].isUber);
            EXPECT_EQ(sent[0].uber.cltRead, 0u);
            EXPECT_EQ(sent[0].uber.firstRunLength, 0u);
            EXPECT_EQ(uber.lastIOStart, test.lba);
            EXPECT_EQ(uber.lastIOEnd, test.lba + test.length);
            EXPECT_EQ(uber.outstandingIOs, 1u);
            EXPECT_EQ(uber.totalIOs, 1u);
            EXPECT_TRUE(uber.cltUnreadPresent);
            EXPECT_EQ(tracker.readaheadStats.uberStreamsExtended, 1u);
        }
    });
}

TEST_F(HlbatPrefill, NothingIsScheduledThatMayNotGoNow)
{
    struct Case {
        const char* name;
        bool valid;
        bool cltUnreadPresent;
        UINT32 outstandingIOs;
        UINT64 endLBA;
    } cases[] = {
        {"ended stream", false, false, 0, 1u << 20},
        {"CAT part unsettled", true, true, 1, 1u << 20},
        {"six in flight", true, false, 6, 1u << 20},
        {"next element past the stream's end", true, false, 0, 9216 + 1152 - 1},
        {"next element to the stream's end goes", true, false, 5, 9216 + 1152},
    };
    withTracker([&](HostLbaTracker& tracker) {
        for (const Case& test : cases) {
            const UINT32 lun = 6;
            uberStream& uber = liveUberStream(tracker, lun, 1152);
            uber.valid = test.valid;
            uber.cltUnreadPresent = test.cltUnreadPresent;
            uber.outstandingIOs = test.outstandingIOs;
            uber.endLBA = test.endLBA;
            uber.lastIOEnd = 0;
            const bool goes = test.valid && !test.cltUnreadPresent && test.outstandingIOs < 6 && test.endLBA >= 10368;
            {
                HostLbaTracker::StreamHold hold(tracker, lun);
                EXPECT_EQ(uber.ScheduleOnePrefillIO(), goes) << test.name;
            }
            EXPECT_EQ(takeQueuedPrefills(tracker, lun).size(), goes ? 1u : 0u) << test.name;
            EXPECT_EQ(uber.outstandingIOs, test.outstandingIOs + (goes ? 1 : 0)) << test.name;
        }
    });
}

// A claim as stream creation makes it, under the LUN's stream locks.
bool claim(HostLbaTracker& tracker, UINT32 lun)
{
    const HostLbaTracker::StreamHold hold(tracker, lun);
    return tracker.ClaimPrefillWorkerGroup(lun);
}

// LUNs 1 and 5 share group 1.
TEST_F(HlbatPrefill, AGroupIsTakenFromALunIdleForFiveSeconds)
{
    withTracker([&](HostLbaTracker& tracker) {
        PerWorkerGroupPrefillState& group = tracker.PrefillGroupOf(5);
        EXPECT_TRUE(claim(tracker, 1));
        EXPECT_EQ(qvAtomicGet32(&group.preFillLun), 1u);
        uberStream& one = liveUberStream(tracker, 1, 4096);
        one.outstandingIOs = 1;
        vx::clockScaleSet(50);
        // In flight: never taken, however long ago the last hit was.
        one.lastHitTick = vx::tickGet() - 10 * static_cast<UINT32>(vx::sysClkRateGet());
        EXPECT_FALSE(claim(tracker, 5));
        EXPECT_EQ(qvAtomicGet32(&group.preFillLun), 1u);
        // Idle, but hit just now: taken only once five seconds have passed.
        one.outstandingIOs = 0;
        one.lastHitTick = vx::tickGet();
        EXPECT_FALSE(claim(tracker, 5));
        EXPECT_EQ(qvAtomicGet32(&group.preFillLun), 1u);
        EXPECT_TRUE(one.valid);
        {
            // Idle long enough, but its stream lock held elsewhere: the
            // claim does not wait for it.
            std::atomic<bool> held = false;
            std::atomic<bool> release = false;
            threadtest::Runner holder("tStreamHolder", 100, [&] {
                const HostLbaTracker::StreamHold hold(tracker, 1);
                held = true;
                EXPECT_TRUE(testwait::eventually([&] { return release.load(); }));
            });
            ASSERT_TRUE(testwait::eventually([&] { return held.load(); }));
            const UINT32 idleTicks = 5u * static_cast<UINT32>(vx::sysClkRateGet());
            ASSERT_TRUE(testwait::eventually([&] { return vx::tickGet() - one.lastHitTick >= idleTicks; }));
            EXPECT_FALSE(claim(tracker, 5));
            EXPECT_EQ(qvAtomicGet32(&group.preFillLun), 1u);
            release = true;
        }
        EXPECT_TRUE(testwait::eventually([&] {
            EXPECT_FALSE(claim(tracker, 5));
            return qvAtomicGet32(&group.preFillLun) == 5u;
        }));
        vx::clockScaleSet(1);
        EXPECT_GE(vx::tickGet() - one.lastHitTick, 5u * static_cast<UINT32>(vx::sysClkRateGet()));
        EXPECT_FALSE(one.valid);
        EXPECT_TRUE(claim(tracker, 5));
        // LUN 1 now claims a group that is not its own.
        EXPECT_FALSE(claim(tracker, 1));
    });
}

TEST_F(HlbatPrefill, TwelveWorkersRunOnCoresOneToThree)
{
    withTracker([&](HostLbaTracker& tracker) {
        tracker.createPrefillThreads();
        for (UINT32 w = 0; w < HostLbaTracker::kPrefillWorkers; ++w) {
            const std::string name = std::string("tCachePre") + static_cast<char>('A' + w / 3) + std::to_string(w % 3);
            const int tid = tracker.prefillState[w / 3].workerTids[w % 3];
            EXPECT_EQ(vx::taskNameToId(name.c_str()), tid) << name;
            // Each binds itself to its core once started.
            EXPECT_TRUE(testwait::eventually([&] {
                cpuset_t mask = 0;
                return vx::taskCpuAffinityGet(tid, &mask) == OK && mask == (1u << HostLbaTracker::PrefillWorkerCore(w));
            })) << name;
        }
        EXPECT_STREQ(vx::taskName(tracker.prefillState[2].workerTids[1]), "tCachePreC1");
        EXPECT_EQ(HostLbaTracker::PrefillWorkerCore(7), 2u);
    });
    // The tracker's end deleted the queues: the workers ended with it.
    EXPECT_EQ(vx::taskNameToId("tCachePreA0"), ERROR);
}

// Workers that have not reached their queue yet when the tracker ends, or
// are still leaving it, would run on a tracker that is gone.
TEST_F(HlbatPrefill, NoWorkerOutlivesATrackerEndedAtOnce)
{
    std::vector<int> workers;
    withTracker([&](HostLbaTracker& tracker) {
        tracker.createPrefillThreads();
        for (const auto& group : tracker.prefillState) {
            workers.insert(workers.end(), std::begin(group.workerTids), std::end(group.workerTids));
        }
    });
    ASSERT_EQ(workers.size(), HostLbaTracker::kPrefillWorkers);
    for (int tid : workers) {
        EXPECT_EQ(vx::taskIdVerify(tid), ERROR) << tid;
    }
}

} // namespace
