// The hibernation task's watch: what it reports of a task that runs, one
// that waits in a message queue and one that waits for a mutex.
#include <atomic>
#include <gtest/gtest.h>
#include <string>

#include "kernel/services/diagReroute.h"
#include "kernel/services/monitorHib.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/shellLib.h"
#include "platform/vx/taskPendLib.h"
#include "tests/support/LaunchTestSupport.h"
#include "tests/support/TestTask.h"

namespace {

using launchtest::StdoutCapture;
using test::eventually;
using test::TestTask;

std::string reportOn(TASK_ID task)
{
    StdoutCapture out;
    monitorHibReport(task);
    return out.text();
}

// A new task needs a moment to reach its blocking call, so this polls until the task is seen
// waiting; a report taken earlier could find it still running. False means that it did not pend in
// time.
bool pended(TASK_ID task)
{
    return eventually([task] {
        vx::TASK_PEND_INFO pend{};
        return vx::taskPendInfoGet(task, &pend) == OK && pend.kind != vx::TASK_PEND_NONE;
    });
}

TEST(MonitorHib, ReportsARunningTask)
{
    std::atomic<bool> stop{false};
    // Spins without blocking, so the report finds it running at whatever moment it looks, and no
    // wait is needed first.
    TestTask busy("tBusy", 100, [&stop] {
        while (!stop) {}
    });
    std::string text = reportOn(busy.id());
    // The loop has no other end, so this comes before the checks and before the task object goes
    // out of scope.
    stop = true;
    EXPECT_NE(text.find("hibernate task running\n"), std::string::npos) << text;
    EXPECT_NE(text.find("tBusy"), std::string::npos) << text;
}

TEST(MonitorHib, ReportsTheQueueATaskWaitsIn)
{
    MSG_Q_ID queue = vx::msgQCreate(1, 4, vx::MSG_Q_FIFO);
    ASSERT_NE(queue, nullptr);
    TestTask waiter("tWaiter", 100, [queue] {
        char word[4];
        EXPECT_EQ(vx::msgQReceive(queue, word, sizeof(word), WAIT_FOREVER), 4);
    });
    ASSERT_TRUE(pended(waiter.id()));
    std::string text = reportOn(waiter.id());
    EXPECT_NE(text.find("hibernate task pended\n"), std::string::npos) << text;
    char wait[64];
    // Rebuilds the report's columns: the state padded to ten characters, the priority given to
    // TestTask in five, the wait kind in ten, then the queue's id cut to 32 bits, with 0x,
    // right-aligned in ten.
    snprintf(wait, sizeof(wait), "%-10.10s %5d %-10.10s %#10x", "PEND", 100, "MSG_Q(R)", unsigned(uintptr_t(queue)));
    EXPECT_NE(text.find(wait), std::string::npos) << text;
    // The receive waits forever, so the message has to be sent before the join, and the queue may
    // go only when its reader has ended.
    EXPECT_EQ(vx::msgQSend(queue, "word", 4, NO_WAIT, vx::MSG_PRI_NORMAL), OK);
    waiter.join();
    vx::msgQDelete(queue);
}

TEST(MonitorHib, ShowsTheOwnerAndWaitersOfAMutex)
{
    SEM_ID mutex = vx::semMCreate(vx::SEM_Q_PRIORITY);
    ASSERT_NE(mutex, nullptr);
    // Taken by the test's own task first, which makes it the owner that the report must name and
    // forces the waiter to pend.
    ASSERT_EQ(vx::semTake(mutex, WAIT_FOREVER), OK);
    TestTask waiter("tMutexWait", 90, [mutex] {
        EXPECT_EQ(vx::semTake(mutex, WAIT_FOREVER), OK);
        vx::semGive(mutex);
    });
    ASSERT_TRUE(pended(waiter.id()));
    std::string text = reportOn(waiter.id());
    char owner[64];
    snprintf(owner, sizeof(owner), "Owner               : 0x%-10x", unsigned(vx::taskIdSelf()));
    EXPECT_NE(text.find(owner), std::string::npos) << text;
    EXPECT_NE(text.find("   NAME      TID    PRI TIMEOUT\n"), std::string::npos) << text;
    EXPECT_NE(text.find("tMutexWait"), std::string::npos) << text;
    EXPECT_NE(text.find("SEM_M"), std::string::npos) << text;
    // The waiter can now take the mutex and give it back, after which it ends and the mutex has no
    // user left when it is deleted.
    vx::semGive(mutex);
    waiter.join();
    vx::semDelete(mutex);
}

// Once the console is polled a bring-down is under way: the watch lets go
// of the semaphore the task waits on, and only then.
TEST(MonitorHib, GivesTheSemaphoreTheTaskWaitsOnOnceTheConsoleIsPolled)
{
    SEM_ID sem = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY);
    ASSERT_NE(sem, nullptr);
    std::atomic<bool> taken{false};
    TestTask waiter("tSemWait", 100, [sem, &taken] {
        EXPECT_EQ(vx::semTake(sem, WAIT_FOREVER), OK);
        taken = true;
    });
    ASSERT_TRUE(pended(waiter.id()));
    (void)reportOn(waiter.id());
    // The report just taken ran with the console not polled, so the task must still be waiting on
    // its semaphore.
    vx::TASK_PEND_INFO pend{};
    EXPECT_EQ(vx::taskPendInfoGet(waiter.id(), &pend), OK);
    EXPECT_EQ(pend.kind, vx::TASK_PEND_SEM);
    // Set for this one report only: it is a global that the reports of other tests would see too.
    forcePollPrint = 1;
    std::string text = reportOn(waiter.id());
    forcePollPrint = 0;
    EXPECT_NE(text.find("SEM_B"), std::string::npos) << text;
    EXPECT_TRUE(eventually([&taken] { return taken.load(); }));
    // If the watch did not give the semaphore, the test gives it, so that the failure is reported
    // instead of the join hanging.
    if (!taken) {
        vx::semGive(sem);
    }
    waiter.join();
    vx::semDelete(sem);
}

TEST(MonitorHib, IsOnTheKernelShellWithTheOtherHibernationRoutines)
{
    FILE* out = tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(vx::shellHelpPrint(out, "hib"), OK);
    rewind(out);
    std::string text(4096, '\0');
    // Cut to the bytes really read; help text beyond 4096 bytes would not be searched.
    text.resize(fread(text.data(), 1, text.size(), out));
    fclose(out);
    for (const char* routine : {"monitorHib", "saveRebootReason", "restoreRebootReason", "bspHibernateTest"}) {
        EXPECT_NE(text.find(routine), std::string::npos) << text;
    }
}

} // namespace
