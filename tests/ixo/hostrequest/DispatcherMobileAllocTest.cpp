#include "ixo/hostrequest/DispatcherMobileAlloc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ixo/rangecache/BulkClusterAllocator.h"
#include "platform/vx/taskLib.h"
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

} // namespace
