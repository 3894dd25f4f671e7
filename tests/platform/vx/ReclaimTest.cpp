// What a process leaves in the platform goes with it when it ends, however
// it ends; the kernel's objects stay.
#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "platform/vx/ioLib.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/rtpLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/wdLib.h"
#include "tests/platform/vx/ProcessFixture.h"

namespace {

using testproc::ProcessTest;
using testproc::Reports;

// Turns a reported number back into the handle it was. If the report does not come in time the
// result is a null handle, which the caller's assertion catches.
template <typename T>
T reported(const char* key)
{
    auto value = Reports::Instance().Wait(key);
    return value ? reinterpret_cast<T>(*value) : T{};
}

int idle(...) { return 0; }

// The parameter is the way the process ends. It goes to the process as its second argument, and
// "delete" also makes the test end it from the kernel side.
class ProcessReclaim : public ProcessTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        ProcessTest::SetUp();
        // Both objects are made before the process starts and belong to the kernel, so the
        // process's end must leave them alone.
        mFired = vx::semOpen("/reclaimFired", vx::SEM_TYPE_BINARY, vx::SEM_EMPTY, 0, vx::OM_CREATE, nullptr);
        mKernelQueue = vx::msgQOpen("/kernelQ", 2, 8, 0, vx::OM_CREATE, nullptr);
        ASSERT_NE(mFired, nullptr);
        ASSERT_NE(mKernelQueue, nullptr);
    }
    void TearDown() override
    {
        vx::semClose(mFired);
        vx::semUnlink("/reclaimFired");
        vx::msgQClose(mKernelQueue);
        vx::msgQUnlink("/kernelQ");
        ProcessTest::TearDown();
    }

    SEM_ID mFired = nullptr;
    MSG_Q_ID mKernelQueue = nullptr;
};

TEST_P(ProcessReclaim, EverythingTheProcessCreatedIsDeletedAndNoneOfItsCodeRunsAgain)
{
    std::string how = GetParam();
    RTP_ID id = Spawn({"leave", how});
    ASSERT_NE(id, RTP_ID_ERROR);
    auto binary = reported<SEM_ID>("leave.binary");
    auto mutex = reported<SEM_ID>("leave.mutex");
    auto queue = reported<MSG_Q_ID>("leave.queue");
    auto kernelQueue = reported<MSG_Q_ID>("leave.kernelQueue");
    auto wd = reported<WDOG_ID>("leave.wd");
    auto fd = Reports::Instance().Wait("leave.fd");
    ASSERT_TRUE(binary && mutex && queue && wd && fd);
    ASSERT_EQ(Reports::Instance().Wait("leave.armed"), 1) << "the process's watchdog, timer or message was refused";
    ASSERT_EQ(kernelQueue, mKernelQueue);

    // A kernel task waiting on the process's semaphore is let go with an error.
    STATUS waited = OK;
    // Errno belongs to the thread, so the waiter copies its own; the test reads both variables
    // only after the join.
    int waitError = 0;
    std::thread waiter([&] {
        waited = vx::semTake(binary, WAIT_FOREVER);
        waitError = errno;
    });
    // The process may end only once the waiter is really blocked. A semTake that came after the
    // deletion would fail with S_objLib_OBJ_ID_ERROR, not with the S_objLib_OBJ_DELETED expected
    // below.
    ASSERT_TRUE(testproc::eventually([&] {
        vx::SEM_INFO info{};
        return vx::semInfoGet(binary, &info) == OK && info.numTasks == 1;
    }));

    if (how == "delete") {
        ASSERT_EQ(vx::rtpDelete(id, 0, 4), OK);
    } else {
        // For "return" and "exit" the process waits at the gate and ends by itself, with the same
        // status 4 that rtpDelete passes.
        Reports::Instance().GateOpen();
    }
    EXPECT_EQ(WaitEnded(id), 4);
    waiter.join();
    EXPECT_EQ(waited, ERROR);
    EXPECT_EQ(waitError, vx::S_objLib_OBJ_DELETED);

    errno = 0;
    EXPECT_EQ(vx::semTake(binary, NO_WAIT), ERROR);
    EXPECT_EQ(errno, vx::S_objLib_OBJ_ID_ERROR);
    EXPECT_EQ(vx::semGive(mutex), ERROR);
    EXPECT_EQ(vx::msgQNumMsgs(queue), ERROR);
    EXPECT_EQ(vx::wdStart(wd, 1, idle, 0), ERROR);
    EXPECT_EQ(vx::close(static_cast<int>(*fd)), ERROR);
    errno = 0;
    // Without OM_CREATE the call only finds existing queues, so its failure shows that the name
    // went along with the object.
    EXPECT_EQ(vx::msgQOpen("/leftQ", 0, 0, 0, 0, nullptr), nullptr);
    EXPECT_EQ(errno, vx::S_objLib_OBJ_NOT_FOUND);

    // The kernel's objects the process used are still there.
    EXPECT_EQ(vx::msgQNumMsgs(mKernelQueue), 0);
    // Neither its watchdog, its timer nor its task hook fires any more
    // (what fired before the end is cleared first).
    (void)vx::semTake(mFired, NO_WAIT); // empty already is as good
    // A new task gives a task hook left behind its occasion to run. The semTake below then listens
    // for one second's worth of ticks and must time out.
    TASK_ID kernelTask = vx::taskSpawn("tAfter", 100, 0, 64 * 1024, idle);
    ASSERT_NE(kernelTask, TASK_ID_ERROR);
    EXPECT_EQ(vx::semTake(mFired, vx::sysClkRateGet()), ERROR);
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, ProcessReclaim, ::testing::Values("return", "exit", "delete"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
