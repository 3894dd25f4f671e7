#include "ixo/hostrequest/DispatcherMobileAlloc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ixo/foundation/Registration.h"
#include "ixo/rangecache/BulkClusterAllocator.h"
#include "ixo/rangecache/HostLbaNeighbours.h"
#include "ixo/rangecache/HostLbaWriteServices.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "platform/vx/taskLib.h"
#include "tests/ixo/rangecache/HostLbaTrackerSupport.h"
#include "tests/support/DataBufferPools.h"
#include "tests/support/ThreadRunner.h"

namespace {

ClusterRun run(UINT32 zone, UINT32 first, UINT32 clusters) { return ClusterRun{{zone, first}, clusters}; }

struct BulkCase {
    const char* what;
    std::vector<ClusterRun> runs;
    Dispatcher::BulkRun last;
    UINT32 skips;
};

// Each allocation's last run is the next one's hint; a last run that does
// not continue it counts as a skip, and an allocation without runs leaves
// the hint alone.
TEST(BulkAllocationRuns, OnlyARunThatDoesNotContinueTheLastCountsAsASkip)
{
    const BulkCase cases[] = {
        {"first allocation, from zone 3", {run(3, 0, 8)}, {3, 0, 8}, 1},
        {"continues it", {run(3, 8, 4)}, {3, 8, 4}, 1},
        {"no run", {}, {3, 8, 4}, 1},
        {"continues across the empty one", {run(3, 12, 8)}, {3, 12, 8}, 1},
        {"leaves a gap", {run(3, 24, 2)}, {3, 24, 2}, 2},
        {"another zone at the cluster that would follow", {run(4, 26, 1)}, {4, 26, 1}, 3},
        {"several runs: the last is kept and compared", {run(4, 27, 1), run(4, 30, 2)}, {4, 30, 2}, 4},
    };
    databufferpools::makeProcessPools(); // the dispatcher's orderers come from them
    Dispatcher& dispatcher = *Dispatcher::GetInstance();
    dispatcher.mLastBulkRun = {};
    dispatcher.mBulkRunSkips = 0;
    for (const BulkCase& c : cases) {
        SCOPED_TRACE(c.what);
        dispatcher.NoteBulkRun(c.runs.data(), static_cast<UINT32>(c.runs.size()));
        EXPECT_EQ(dispatcher.mLastBulkRun.zone, c.last.zone);
        EXPECT_EQ(dispatcher.mLastBulkRun.firstCluster, c.last.firstCluster);
        EXPECT_EQ(dispatcher.mLastBulkRun.clusters, c.last.clusters);
        EXPECT_EQ(dispatcher.mBulkRunSkips, c.skips);
    }
}

// The pool puts one thread on each of CPUs 1 to 3 and, while it runs,
// takes the write-backs' bulk allocations over; stopping it gives them back
// to the calling thread.
TEST(BulkAllocationPool, RunsOneThreadOnEachCpuButTheFirstWhileStarted)
{
    databufferpools::makeProcessPools();
    BulkClusterAllocator& onTheCaller = bulkClusterAllocator();
    threadtest::runOnThread("tBlkAlcTest", 100, [&] {
        Dispatcher& dispatcher = *Dispatcher::GetInstance();
        ASSERT_EQ(dispatcher.StartAllocationPool().value, StatusCode::Success);
        EXPECT_EQ(vx::taskNameToId("tWorktBlkAlc-0-0"), TASK_ID_ERROR);
        std::vector<TASK_ID> threads;
        for (int cpu = 1; cpu <= 3; ++cpu) {
            const std::string name = "tWorktBlkAlc-" + std::to_string(cpu) + "-0";
            threads.push_back(vx::taskNameToId(name.c_str()));
            EXPECT_NE(threads.back(), TASK_ID_ERROR) << name;
        }
        EXPECT_NE(&bulkClusterAllocator(), &onTheCaller);
        dispatcher.StopAllocationPool();
        EXPECT_EQ(&bulkClusterAllocator(), &onTheCaller);
        for (TASK_ID thread : threads) {
            EXPECT_TRUE(threadtest::eventually([&] { return vx::taskIdVerify(thread) != OK; }));
        }
    });
}

// Plays the CAT: each population answers the scripted run or failure and
// notes the thread it ran on.
class ScriptedPopulation : public Registration<HostLbaWriteServices> {
public:
    StatusCode ClusterRangePopulate(PostWriteElem&, UINT32& numClusters, ClusterRun* runs, UINT32& numberOfRuns,
                                    ClusterRun* extraRuns) override
    {
        threads.emplace_back(vx::taskName(vx::taskIdSelf()));
        hadRoom = hadRoom && extraRuns != nullptr;
        numClusters = answer.numberOfClusters;
        numberOfRuns = status.ok() ? 1 : 0;
        runs[0] = answer;
        return status;
    }

    ClusterRun answer{};
    StatusCode status = StatusCode::Success;
    std::vector<std::string> threads;
    bool hadRoom = true;
};

// The system's tracker, as the allocation threads look it up.
class TrackerOfTheSystem : public Registration<HostLbaNeighbours> {
public:
    explicit TrackerOfTheSystem(HostLbaTracker& tracker) : mTracker(tracker) {}
    HostLbaTracker* Tracker() override { return &mTracker; }

private:
    HostLbaTracker& mTracker;
};

class BulkAllocationThreads : public hlbattest::TrackerFixture {};

// A bulk allocation is made on an allocation thread with the thread's own
// room, and its status, runs and run count reach the waiting sender; the
// run becomes the next hint, and a failure leaves the hint alone.
TEST_F(BulkAllocationThreads, AnAllocationIsMadeOnAThreadAndAnsweredToTheSender)
{
    withTracker([](HostLbaTracker& tracker) {
        TrackerOfTheSystem system(tracker);
        ScriptedPopulation cat;
        Dispatcher& dispatcher = *Dispatcher::GetInstance();
        dispatcher.mLastBulkRun = {};
        ASSERT_EQ(dispatcher.StartAllocationPool().value, StatusCode::Success);
        PostWriteElem pwe;
        pwe.numEntries = 1;
        ClusterRun runs[2] = {};
        UINT32 numberOfRuns = 0;

        cat.answer = run(2, 40, 6);
        EXPECT_EQ(AllocClustersForPWEViaBulkAllocatorThread(pwe, runs, &numberOfRuns).value, StatusCode::Success);
        EXPECT_EQ(numberOfRuns, 1u);
        EXPECT_EQ(runs[0].startCluster.cluster, 40u);
        EXPECT_EQ(dispatcher.mLastBulkRun.firstCluster, 40u);

        cat.status = StatusCode::CM_ZeroClusters;
        numberOfRuns = 0;
        EXPECT_EQ(AllocClustersForPWEViaBulkAllocatorThread(pwe, runs, &numberOfRuns).value,
                  StatusCode::CM_ZeroClusters);
        EXPECT_EQ(dispatcher.mLastBulkRun.firstCluster, 40u);
        dispatcher.StopAllocationPool();

        ASSERT_EQ(cat.threads.size(), 2u);
        for (const std::string& thread : cat.threads) {
            EXPECT_EQ(thread.rfind("tWorktBlkAlc-", 0), 0u) << thread;
        }
        EXPECT_TRUE(cat.hadRoom);
    });
}

} // namespace
