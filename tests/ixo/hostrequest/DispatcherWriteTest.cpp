// The dispatcher's write threads: the throttle's decision and the status a
// request takes from a failed entry, as tables; then, on a loaded pack
// with the real journal and CAT, the threads' places, host writes of every
// size written back and read again, the mode counts, and a write-back that
// fails and is written again with its tag pending until then.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ixo/cat/CATManager.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WJMemoryPool.h"
#include "ixo/writejournal/WriteJournal.h"
#include "platform/vx/taskLib.h"
#include "tests/ixo/rangecache/HostLbaTrackerSupport.h"
#include "tests/support/CachedEventLog.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DataBufferPools.h"
#include "tests/support/Eventually.h"
#include "tests/support/J1HarnessHost.h"
#include "tests/support/J1HarnessStages.h"

namespace {

using j1harness::HostWrite;

TEST(DispatcherThrottle, TheModesTheFirstRequestAndNewClustersDecideCountsAndSleep)
{
    struct Case {
        const char* what;
        Dispatcher::ThrottleInput in;
        bool counted, sleeps, throttled;
    };
    const Case cases[] = {
        {"asynchronous", {false, false, 10, true, true}, false, false, false},
        {"synchronous, throttle ticks 10", {true, false, 10, true, true}, true, true, true},
        {"synchronous, throttle ticks 0", {true, false, 0, true, true}, false, false, false},
        {"synchronous, the first request failed", {true, false, 10, false, true}, true, false, false},
        {"synchronous, no new clusters", {true, false, 10, true, false}, true, false, false},
        {"one-at-a-time, throttle ticks 0", {false, true, 0, true, true}, true, true, false},
        {"one-at-a-time and synchronous", {true, true, 10, true, true}, true, true, false},
        {"one-at-a-time, no new clusters", {false, true, 10, true, false}, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Dispatcher::ThrottleDecision decision = Dispatcher::DecideThrottle(c.in);
        EXPECT_EQ(decision.counted, c.counted);
        EXPECT_EQ(decision.sleeps, c.sleeps);
        EXPECT_EQ(decision.throttledCount, c.throttled);
    }
}

TEST(DispatcherThrottle, AnElementSleepsWhatIsLeftOfTheLimitSinceItsOldestRequest)
{
    struct Case {
        UINT64 oldest, now;
        UINT32 limit, sleep;
    };
    const Case cases[] = {
        {1000, 1004, 10, 6}, {1000, 1012, 10, 0},
        {1000, 1010, 10, 0}, {1005, 1000, 10, 10}, // a request newer than the clock reads as just made
        {1000, 1004, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Dispatcher::ThrottleSleepTicks(c.oldest, c.now, c.limit), c.sleep)
            << "oldest " << c.oldest << " now " << c.now << " limit " << c.limit;
    }
}

TEST(DispatcherStatus, AFailedEntryGivesItsRequestOutOfSpaceOrWriteErrorUnlessItFailedAlready)
{
    struct Case {
        StatusCode::Code entry;
        StatusCode::Code before;
        StatusCode::Code after;
    };
    const Case cases[] = {
        {StatusCode::RM_NotEnoughFree, StatusCode::Success, StatusCode::OutOfSpace},
        {StatusCode::OutOfSpace, StatusCode::Success, StatusCode::OutOfSpace},
        {StatusCode::CM_ZeroClusters, StatusCode::Success, StatusCode::OutOfSpace},
        {StatusCode::DiskError, StatusCode::Success, StatusCode::WriteError},
        {StatusCode::CATM_LBAOutOfRange, StatusCode::Success, StatusCode::WriteError},
        {StatusCode::Success, StatusCode::Success, StatusCode::Success},
        {StatusCode::DiskError, StatusCode::OutOfSpace, StatusCode::OutOfSpace},
        {StatusCode::DiskError, StatusCode::LastStatusCode, StatusCode::LastStatusCode}, // not yet set
    };
    ASSERT_TRUE(databufferpools::poolsReady()); // a request's tracker is a pool's
    // One element with an entry per case, as the drains fill it.
    PostWriteElem pwe;
    std::vector<std::unique_ptr<ClientRequest>> requests;
    for (const Case& c : cases) {
        requests.push_back(std::make_unique<ClientRequest>(IOTracker::WRITE));
        requests.back()->status = c.before;
        PostWriteElem::Entry& entry = pwe.entries[pwe.numEntries++];
        entry.request = requests.back().get();
        entry.status = c.entry;
    }
    Dispatcher::MapEntryStatuses(pwe);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(requests[i]->status.value, cases[i].after) << "case " << i;
    }
}

class DispatcherLock : public hlbattest::TrackerFixture {};

// A LUN deleted while its writes wait in the journal: the lock takes the
// entry still inside the deleted LUN's margin and refuses the other. The
// range it took is let go with the failure, so that the next lock of it,
// by the element's next attempt or anyone, does not wait on it for ever.
TEST_F(DispatcherLock, AFailedLockLetsGoOfTheRangesItTook)
{
    hlbattest::onTrackerOfLuns([](HostLbaTracker& cache) {
        constexpr UINT32 kLun = 1;
        CATManager::GetInstance()->GetCATLookupTable().Header().SetMaxLba(kLun, 0); // as its deletion leaves it
        PostWriteElem pwe;
        for (const UINT64 lba : {0, 4096}) {
            pwe.entries[pwe.numEntries++] = {kLun, lba, 8, nullptr, nullptr, StatusCode::Success, nullptr};
        }
        IOTracker io(IOTracker::WRITE);
        pwe.setIot = &io;
        const StatusCode locked = cache.LockRangeMultiple(pwe, SystemDrivePackInfo.mClusterSectorBits, true, true);
        EXPECT_EQ(locked.value, StatusCode::CACHE_InvalidRange);
        EXPECT_NE(pwe.entries[0].cto, nullptr) << "inside the margin: taken";

        Dispatcher::AbandonLock(cache, pwe, locked);
        for (UINT32 i = 0; i < pwe.numEntries; ++i) {
            ASSERT_EQ(pwe.entries[i].cto, nullptr) << "entry " << i; // else the lock below waits for ever
            EXPECT_EQ(pwe.entries[i].status.value, StatusCode::CACHE_InvalidRange) << "entry " << i;
        }
        PostWriteElem next;
        next.entries[next.numEntries++] = pwe.entries[0];
        next.entries[0].status = StatusCode::Success;
        IOTracker again(IOTracker::WRITE);
        next.setIot = &again;
        ASSERT_EQ(cache.LockRangeMultiple(next, SystemDrivePackInfo.mClusterSectorBits, true, true).value,
                  StatusCode::Success);
        cache.UnlockRange(next.entries[0].cto, false);
        cache.UnlockPweInterlock(next);
    });
}

// ---- on a loaded pack ----

const std::vector<UINT32> kLuns{0, 1, 2, 3};

std::vector<std::vector<HostWrite>> oneHandler(UINT32 writes, UINT32 seed)
{
    return {j1harness::handlerWorkload(0, writes, seed, kLuns)};
}

// The cores a task may run on.
cpuset_t affinityOf(const char* name)
{
    const TASK_ID tid = vx::taskNameToId(name);
    cpuset_t mask = 0;
    EXPECT_NE(tid, TASK_ID_ERROR) << name;
    EXPECT_EQ(vx::taskCpuAffinityGet(tid, &mask), OK) << name;
    return mask;
}

void expectThreadsInPlace()
{
    for (const char cpu : {'1', '2', '3'}) {
        for (const std::string kind : {"tWPBulk", "tWPTran"}) {
            for (const char letter : {'A', 'B'}) {
                const std::string name = kind + cpu + letter;
                EXPECT_EQ(affinityOf(name.c_str()), cpuset_t{1} << (cpu - '0')) << name;
            }
        }
    }
    EXPECT_EQ(Dispatcher::GetInstance()->mWriteThreadIds.size(), 12u);
    EXPECT_EQ(&Registered<DiskWaitMarker>::Get(), Dispatcher::GetInstance()) << "disk waits show as disk-wait";
}

void submitAll(j1harness::HostPath& path, const std::vector<HostWrite>& writes, UINT32 first)
{
    for (UINT32 i = 0; i < writes.size(); ++i) {
        ASSERT_TRUE(path.submit(writes[i], j1harness::handlerSerial(0, first + i)));
    }
}

// Writes of 1 to 1024 sectors over four LUNs, half in asynchronous mode,
// half one-at-a-time, reach the disks through the dispatcher's own write
// threads: a new process reads every one back.
TEST(DispatcherWrite, HostWritesAreWrittenBackByTheWriteThreadsInEveryMode)
{
    constexpr UINT32 kWrites = 120;
    regionstack::Stages stages;
    const j1harness::WriteLog log(stages.folder() + "/acknowledged");
    const std::vector<std::vector<HostWrite>> handlers = oneHandler(kWrites, 0xD15);
    const std::vector<HostWrite> async(handlers[0].begin(), handlers[0].begin() + kWrites / 2);
    const std::vector<HostWrite> oneByOne(handlers[0].begin() + kWrites / 2, handlers[0].end());
    stages.run(1, [&] { systempack::layNewPack(stages); });
    ASSERT_FALSE(HasFailure()) << stages.output();

    stages.runKilled(2, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_NO_FATAL_FAILURE(j1harness::startNewPack(stages, pack, kLuns));
        expectThreadsInPlace();
        TopEnd& top = *TopEnd::GetInstance();
        top.clearSynchronous();
        j1harness::HostPath path(*WriteJournal::GetInstance()->pJ1MemoryPool, log);
        const UINT32 written = top.postJ1WriteCount;
        ASSERT_NO_FATAL_FAILURE(submitAll(path, async, 0));
        ASSERT_TRUE(j1harness::waitForJ1Empty());
        EXPECT_GT(top.postJ1WriteCount - written, 0u);
        EXPECT_EQ(top.oneAtATimeWriteCount, 0u) << "asynchronous writes are not counted as one-at-a-time";

        top.OneAtTimeMode = true;
        const UINT32 elements = top.postJ1WriteCount;
        ASSERT_NO_FATAL_FAILURE(submitAll(path, oneByOne, kWrites / 2));
        ASSERT_TRUE(j1harness::waitForJ1Empty());
        EXPECT_EQ(top.oneAtATimeWriteCount, top.postJ1WriteCount - elements) << "every element counted";
        EXPECT_EQ(top.throttledSyncWriteCount, 0u);
        top.OneAtTimeMode = false;
        // A write thread counts itself out just after its element's tags go.
        EXPECT_TRUE(testwait::eventually([] { return Dispatcher::GetInstance()->mActiveWriters == 0; }))
            << Dispatcher::GetInstance()->mActiveWriters;
        EXPECT_EQ(path.finished(), path.submitted());
    });
    ASSERT_FALSE(HasFailure()) << stages.output();
    ASSERT_EQ(log.read().size(), kWrites);

    stages.run(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(j1harness::startKeptPack(stages, pack));
        EXPECT_EQ(j1harness::expectLunsAsAcknowledgedOrLater(handlers, log.read(), kLuns), 0u);
    });
    EXPECT_FALSE(HasFailure()) << stages.output();
}

consoletest::Run userDataWrites(const char* verb)
{
    return consoletest::run({"apiError", "rm", verb, "rm.WriteUserData_1"});
}

// The host was told the write is done: while every user-data write of the
// region manager fails, its element goes round the write threads with its
// tag kept and the request unfinished; once writes succeed again it is
// written, and a new process reads it back.
TEST(DispatcherWrite, AFailedWriteBackIsWrittenAgainWithItsTagPendingUntilThen)
{
    regionstack::Stages stages;
    const j1harness::WriteLog log(stages.folder() + "/acknowledged");
    const std::vector<std::vector<HostWrite>> handlers{{{1, 64, 24}}};
    stages.run(1, [&] { systempack::layNewPack(stages); });
    ASSERT_FALSE(HasFailure()) << stages.output();

    stages.runKilled(2, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_NO_FATAL_FAILURE(j1harness::startNewPack(stages, pack, kLuns));
        TopEnd::GetInstance()->clearSynchronous();
        J1Tag& tags = *J1Tag::GetInstance();
        j1harness::HostPath path(*WriteJournal::GetInstance()->pJ1MemoryPool, log);
        ASSERT_EQ(userDataWrites("enable").result, 0);
        ASSERT_NO_FATAL_FAILURE(submitAll(path, handlers[0], 0));
        // The journal's event after its fifth failed attempt.
        ASSERT_TRUE(cachedlog::userEventPosted(104, {}));
        EXPECT_GT(tags.numTagsAllocated(), 0u) << "the tag is kept";
        EXPECT_EQ(path.finished(), 0u) << "nothing released the request";
        EXPECT_EQ(j1harness::tagsToReplay(), 1u) << "a start now would replay it";

        ASSERT_EQ(userDataWrites("disable").result, 0);
        ASSERT_TRUE(j1harness::waitForJ1Empty());
        EXPECT_EQ(path.finished(), 1u);
        EXPECT_EQ(j1harness::tagsToReplay(), 0u);
    });
    ASSERT_FALSE(HasFailure()) << stages.output();

    stages.run(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(j1harness::startKeptPack(stages, pack));
        EXPECT_EQ(j1harness::expectLunsAsAcknowledgedOrLater(handlers, log.read(), kLuns), 0u);
    });
    EXPECT_FALSE(HasFailure()) << stages.output();
}

} // namespace
