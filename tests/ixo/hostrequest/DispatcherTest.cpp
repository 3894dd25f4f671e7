#include "ixo/hostrequest/Dispatcher.h"

#include <gtest/gtest.h>

#include "tests/support/DataBufferPools.h"
#include "tests/support/ThreadRunner.h"

namespace {

// The disk side's waits for its requests show in the waiting thread's worker
// state once the dispatcher is registered (as its Initialize does), and the
// state the thread had comes back when the wait ends.
TEST(Dispatcher, ADiskWaitShowsAsDiskWaitOnceRegistered)
{
    databufferpools::makeProcessPools(); // the dispatcher's orderers come from them
    threadtest::runOnThread("tDiskWaitTest", 100, [] {
        Dispatcher::SetCallerWorkerState(Dispatcher::WorkerActive);
        Registered<DiskWaitMarker>::Set(nullptr);
        {
            DiskWaitScope unregistered;
            EXPECT_EQ(Dispatcher::GetCallerWorkerState(), Dispatcher::WorkerActive);
        }
        Registered<DiskWaitMarker>::Set(Dispatcher::GetInstance());
        {
            DiskWaitScope waiting;
            EXPECT_EQ(Dispatcher::GetCallerWorkerState(), Dispatcher::WorkerDiskWait);
            EXPECT_EQ(Dispatcher::WorkerStateString(Dispatcher::GetCallerWorkerState()), "disk-wait");
        }
        EXPECT_EQ(Dispatcher::GetCallerWorkerState(), Dispatcher::WorkerActive);
    });
}

} // namespace
