// Where a task waits: the semaphore it blocks on, or the message queue it
// receives from or sends to, and nothing once the wait is over.
#include <gtest/gtest.h>

#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskPendLib.h"
#include "tests/support/TestTask.h"

namespace {

using test::eventually;
using test::TestTask;

// The fields are preset so that a call which fills nothing in still returns a known record rather
// than uninitialised memory.
vx::TASK_PEND_INFO pendOf(TASK_ID tid)
{
    vx::TASK_PEND_INFO info{-1, nullptr, nullptr};
    EXPECT_EQ(vx::taskPendInfoGet(tid, &info), OK);
    return info;
}

// Polls, because a task that was just started takes an unpredictable time to reach its blocking
// call. Each poll reads a new record and drops it, so the caller reads the semaphore or queue with
// another pendOf once this returns true.
bool pendedAs(TASK_ID tid, int kind)
{
    return eventually([&] { return pendOf(tid).kind == kind; });
}

TEST(TaskPendLib, NamesTheSemaphoreATaskWaitsOn)
{
    for (SEM_ID sem : {vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY), vx::semMCreate(vx::SEM_Q_PRIORITY)}) {
        ASSERT_NE(sem, nullptr);
        EXPECT_EQ(pendOf(0).kind, vx::TASK_PEND_NONE) << "the caller itself runs";
        // The test holds the mutex; the binary semaphore is empty already.
        (void)vx::semTake(sem, NO_WAIT);
        // Neither kind can be taken at this point, so the waiter stays blocked until the semGive
        // below and the checks in between see a stable state.
        TestTask waiter("tPendSem", 100, [sem] { EXPECT_EQ(vx::semTake(sem, WAIT_FOREVER), OK); });
        ASSERT_TRUE(pendedAs(waiter.id(), vx::TASK_PEND_SEM));
        EXPECT_EQ(pendOf(waiter.id()).semId, sem);
        // A VxWorks mutex may only be given by its owner, which here is the test itself.
        EXPECT_EQ(vx::semGive(sem), OK);
        ASSERT_TRUE(waiter.waitFinished());
        vx::semDelete(sem);
    }
}

TEST(TaskPendLib, NamesTheQueueATaskReceivesFromOrSendsTo)
{
    // Room for one message: a single send fills the queue and the next one has to wait.
    MSG_Q_ID queue = vx::msgQCreate(1, sizeof(int), vx::MSG_Q_FIFO);
    ASSERT_NE(queue, nullptr);
    int word = 7;
    {
        TestTask receiver("tPendRecv", 100, [queue] {
            int got = 0;
            EXPECT_EQ(vx::msgQReceive(queue, reinterpret_cast<char*>(&got), sizeof(got), WAIT_FOREVER),
                      ssize_t(sizeof(got)));
        });
        ASSERT_TRUE(pendedAs(receiver.id(), vx::TASK_PEND_MSGQ_RECEIVE));
        EXPECT_EQ(pendOf(receiver.id()).msgQId, queue);
        EXPECT_EQ(vx::msgQSend(queue, reinterpret_cast<char*>(&word), sizeof(word), NO_WAIT, vx::MSG_PRI_NORMAL), OK);
    }
    // The receiver has taken the first message, so this one fits without waiting and fills the
    // only slot for the sender to block on.
    ASSERT_EQ(vx::msgQSend(queue, reinterpret_cast<char*>(&word), sizeof(word), NO_WAIT, vx::MSG_PRI_NORMAL), OK);
    TestTask sender("tPendSend", 100, [queue, word] {
        EXPECT_EQ(
            vx::msgQSend(queue, reinterpret_cast<const char*>(&word), sizeof(word), WAIT_FOREVER, vx::MSG_PRI_NORMAL),
            OK);
    });
    ASSERT_TRUE(pendedAs(sender.id(), vx::TASK_PEND_MSGQ_SEND));
    EXPECT_EQ(pendOf(sender.id()).msgQId, queue);
    int got = 0;
    // Taking the waiting message frees the slot, which lets the blocked sender finish.
    EXPECT_EQ(vx::msgQReceive(queue, reinterpret_cast<char*>(&got), sizeof(got), NO_WAIT), ssize_t(sizeof(got)));
    ASSERT_TRUE(sender.waitFinished());
    vx::msgQDelete(queue);
}

TEST(TaskPendLib, RefusesATaskThatDoesNotExist)
{
    vx::TASK_PEND_INFO info{};
    EXPECT_EQ(vx::taskPendInfoGet(0x7FFFFFF0, &info), ERROR);
}

} // namespace
