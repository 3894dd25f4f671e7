/*
 * Checks message queues: the order of messages, cut and refused ones, waiting and time-outs, use
 * from interrupt level, deletion under waiting tasks, and queues shared by name. Text goes in and
 * out through sendText and receiveText, which do not wait unless told to. The fixture deletes
 * mQueue after the test, so a test that deletes it itself must reset it to null. Helper tasks use
 * the test's local variables by reference and are joined before those go away.
 */
#include <atomic>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/vx/IntContext.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/TestTask.h"

namespace {

using test::eventually;
using test::TestTask;

// Sends the characters without a terminator; the length alone marks the end of a message.
STATUS sendText(MSG_Q_ID q, const std::string& text, int timeout = NO_WAIT, int priority = vx::MSG_PRI_NORMAL)
{
    return vx::msgQSend(q, text.data(), text.size(), timeout, priority);
}

// Returns "<error>" on failure, so that an empty message, which comes back as "", can be told
// apart from it.
std::string receiveText(MSG_Q_ID q, size_t room = 64, int timeout = NO_WAIT)
{
    std::vector<char> buffer(room);
    ssize_t n = vx::msgQReceive(q, buffer.data(), buffer.size(), timeout);
    return n < 0 ? "<error>" : std::string(buffer.data(), static_cast<size_t>(n));
}

class MsgQLib : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (mQueue != nullptr) {
            vx::msgQDelete(mQueue);
        }
    }
    MSG_Q_ID mQueue = nullptr;
};

TEST_F(MsgQLib, UrgentMessagesGoToTheFront)
{
    mQueue = vx::msgQCreate(4, 16, vx::MSG_Q_FIFO);
    ASSERT_NE(mQueue, nullptr);
    ASSERT_EQ(sendText(mQueue, "first"), OK);
    ASSERT_EQ(sendText(mQueue, "second"), OK);
    ASSERT_EQ(sendText(mQueue, "urgent", NO_WAIT, vx::MSG_PRI_URGENT), OK);
    // An urgent message goes ahead of urgent ones already queued, so these two come out in reverse
    // order of sending, while the normal ones keep theirs.
    ASSERT_EQ(sendText(mQueue, "later urgent", NO_WAIT, vx::MSG_PRI_URGENT), OK);
    EXPECT_EQ(vx::msgQNumMsgs(mQueue), 4);
    EXPECT_EQ(receiveText(mQueue), "later urgent");
    EXPECT_EQ(receiveText(mQueue), "urgent");
    EXPECT_EQ(receiveText(mQueue), "first");
    EXPECT_EQ(receiveText(mQueue), "second");
    EXPECT_EQ(vx::msgQNumMsgs(mQueue), 0);
}

TEST_F(MsgQLib, LongMessageIsCutToTheBufferAndItsRestDiscarded)
{
    mQueue = vx::msgQCreate(4, 16, vx::MSG_Q_FIFO);
    ASSERT_EQ(sendText(mQueue, "0123456789"), OK);
    ASSERT_EQ(sendText(mQueue, "next"), OK);
    // Takes 4 of the 10 bytes. The other 6 are dropped and not left for the next receive, which
    // gets "next".
    EXPECT_EQ(receiveText(mQueue, 4), "0123");
    EXPECT_EQ(receiveText(mQueue), "next");
    // An empty message is a message.
    ASSERT_EQ(sendText(mQueue, ""), OK);
    EXPECT_EQ(vx::msgQNumMsgs(mQueue), 1);
    EXPECT_EQ(receiveText(mQueue), "");

    errno = 0;
    // One byte more than the 16 the queue was created for.
    EXPECT_EQ(sendText(mQueue, std::string(17, 'x')), ERROR);
    EXPECT_EQ(errno, vx::S_msgQLib_INVALID_MSG_LENGTH);
    EXPECT_EQ(sendText(mQueue, "x", NO_WAIT, 7), ERROR);
    // Neither the overlong message nor the one with the unknown priority 7 was queued.
    EXPECT_EQ(vx::msgQNumMsgs(mQueue), 0);
}

TEST_F(MsgQLib, CarriesLargeMessagesFromAWaitingSender)
{
    constexpr size_t kReply = 32780;
    constexpr int kMessages = 3;
    mQueue = vx::msgQCreate(1, kReply, vx::MSG_Q_FIFO);
    ASSERT_NE(mQueue, nullptr);
    // The queue holds one message, so the sender waits for each receive.
    TestTask sender("tBigSender", 100, [&] {
        std::vector<char> message(kReply);
        for (int m = 0; m < kMessages; ++m) {
            for (size_t i = 0; i < kReply; ++i) {
                // The pattern depends on position and message: byte 1 is 7 in message 0 and 9 in
                // message 2. A byte out of place or left over from the message before shows up in
                // the comparison.
                message[i] = static_cast<char>((i * 7 + static_cast<size_t>(m)) & 0xFF);
            }
            EXPECT_EQ(vx::msgQSend(mQueue, message.data(), kReply, WAIT_FOREVER, vx::MSG_PRI_NORMAL), OK);
        }
    });
    // Larger than a message, so the length returned must come from the message and not from the
    // buffer.
    std::vector<char> buffer(kReply + 100);
    for (int m = 0; m < kMessages; ++m) {
        // Ten seconds in ticks, so a lost message fails the test and does not hang it.
        ASSERT_EQ(vx::msgQReceive(mQueue, buffer.data(), buffer.size(), 10 * vx::sysClkRateGet()),
                  static_cast<ssize_t>(kReply));
        for (size_t i = 0; i < kReply; ++i) {
            ASSERT_EQ(buffer[i], static_cast<char>((i * 7 + static_cast<size_t>(m)) & 0xFF)) << m << " " << i;
        }
    }
    sender.join();
}

TEST_F(MsgQLib, BlockedReceiverIsWokenBySendFromAnotherTask)
{
    mQueue = vx::msgQCreate(2, 8, vx::MSG_Q_PRIORITY);
    std::atomic<bool> started{false};
    TestTask sender("tSender", 100, [&] {
        started = true;
        // Gives the test time to block in receive. Should the send come first all the same, the
        // message waits in the queue and the result is the same.
        vx::taskDelay(3);
        EXPECT_EQ(sendText(mQueue, "wake"), OK);
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    EXPECT_EQ(receiveText(mQueue, 8, WAIT_FOREVER), "wake");
    sender.join();
}

// A server task handles the message it took until it waits on a queue
// again, or ends.
TEST_F(MsgQLib, AMessageIsHandledOnceItsReceiverWaitsAgainOrEnds)
{
    mQueue = vx::msgQCreate(1, 8, vx::MSG_Q_FIFO);
    ASSERT_NE(mQueue, nullptr);
    // A queue that has not carried a message yet counts as handled.
    EXPECT_EQ(vx::msgQHandled(mQueue), TRUE);
    // Holds the server in the middle of handling a message until the test lets it go on.
    SEM_ID handlingDone = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    std::atomic<int> received{0};
    TestTask server("tServer", 100, [&] {
        for (int m = 0; m < 2; ++m) {
            EXPECT_NE(receiveText(mQueue, 8, WAIT_FOREVER), "<error>");
            // Counted before the semaphore is taken, so the test can catch the state in which the
            // message has left the queue but is not handled.
            ++received;
            EXPECT_EQ(vx::semTake(handlingDone, WAIT_FOREVER), OK);
        }
    });
    for (int m = 1; m <= 2; ++m) {
        SCOPED_TRACE(m);
        ASSERT_EQ(sendText(mQueue, "request"), OK);
        // True at either moment: the server may or may not have taken the message by now.
        EXPECT_EQ(vx::msgQHandled(mQueue), FALSE) << "queued or being handled";
        ASSERT_TRUE(eventually([&] { return received.load() == m; }));
        EXPECT_EQ(vx::msgQHandled(mQueue), FALSE) << "taken, not yet handled";
        vx::semGive(handlingDone);
        // The first waits in receive again; the second ends.
        EXPECT_TRUE(eventually([&] { return vx::msgQHandled(mQueue) == TRUE; }));
    }
    server.join();
    // Deleted after the join, because the server waits on it.
    vx::semDelete(handlingDone);
    EXPECT_EQ(vx::msgQHandled(nullptr), FALSE);
}

TEST_F(MsgQLib, TimeOutsAndNoWait)
{
    mQueue = vx::msgQCreate(1, 8, vx::MSG_Q_FIFO);
    errno = 0;
    // Without waiting, an empty queue reports OBJ_UNAVAILABLE; after a wait that ran out it
    // reports OBJ_TIMEOUT. A full queue makes the same distinction for senders below.
    EXPECT_EQ(receiveText(mQueue), "<error>");
    EXPECT_EQ(errno, vx::S_objLib_OBJ_UNAVAILABLE);
    _Vx_ticks_t start = vx::tickGet();
    EXPECT_EQ(receiveText(mQueue, 8, 10), "<error>");
    EXPECT_EQ(errno, vx::S_objLib_OBJ_TIMEOUT);
    EXPECT_GE(vx::tickGet() - start, 10u);

    ASSERT_EQ(sendText(mQueue, "full"), OK);
    errno = 0;
    EXPECT_EQ(sendText(mQueue, "more"), ERROR);
    EXPECT_EQ(errno, vx::S_objLib_OBJ_UNAVAILABLE);
    start = vx::tickGet();
    EXPECT_EQ(sendText(mQueue, "more", 10), ERROR);
    EXPECT_EQ(errno, vx::S_objLib_OBJ_TIMEOUT);
    EXPECT_GE(vx::tickGet() - start, 10u);
    // The refused sends left the queued message as it was.
    EXPECT_EQ(receiveText(mQueue), "full");
}

TEST_F(MsgQLib, InterruptHandlersSendWithoutWaiting)
{
    mQueue = vx::msgQCreate(1, 8, vx::MSG_Q_FIFO);
    {
        // The thread counts as running at interrupt level until this scope ends; the receive below
        // is back at task level.
        vx::detail::IntContextScope atInterrupt;
        errno = 0;
        // Refused for its timeout although the queue has room, since an interrupt handler must not
        // wait.
        EXPECT_EQ(sendText(mQueue, "isr", WAIT_FOREVER), ERROR);
        EXPECT_EQ(errno, vx::S_msgQLib_NON_ZERO_TIMEOUT_AT_INT_LEVEL);
        EXPECT_EQ(sendText(mQueue, "isr"), OK);
        // The queue holds one message, so the second send fails at once.
        EXPECT_EQ(sendText(mQueue, "dropped"), ERROR);
        EXPECT_EQ(errno, vx::S_objLib_OBJ_UNAVAILABLE);
    }
    EXPECT_EQ(receiveText(mQueue), "isr");
}

TEST_F(MsgQLib, DeleteWakesWaitingSendersAndReceivers)
{
    // Filled here so that its sender has to wait. The fixture does not know this queue, so the
    // test deletes it itself.
    MSG_Q_ID full = vx::msgQCreate(1, 8, vx::MSG_Q_FIFO);
    ASSERT_EQ(sendText(full, "x"), OK);
    mQueue = vx::msgQCreate(1, 8, vx::MSG_Q_PRIORITY);
    std::atomic<int> senderErrno{0};
    std::atomic<int> receiverErrno{0};
    std::atomic<int> waiting{0};
    TestTask sender("tBlockedSender", 100, [&] {
        ++waiting;
        EXPECT_EQ(sendText(full, "y", WAIT_FOREVER), ERROR);
        // errno belongs to the task that made the call, so it is copied to where the test can read
        // it.
        senderErrno = errno;
    });
    TestTask receiver("tBlockedReceiver", 100, [&] {
        ++waiting;
        EXPECT_EQ(receiveText(mQueue, 8, WAIT_FOREVER), "<error>");
        receiverErrno = errno;
    });
    ASSERT_TRUE(eventually([&] { return waiting == 2; }));
    // The tasks count themselves just before they block; the delay gives them time to be really
    // waiting when the queues are deleted.
    vx::taskDelay(2);
    EXPECT_EQ(vx::msgQDelete(full), OK);
    EXPECT_EQ(vx::msgQDelete(mQueue), OK);
    sender.join();
    receiver.join();
    EXPECT_EQ(senderErrno, vx::S_objLib_OBJ_DELETED);
    EXPECT_EQ(receiverErrno, vx::S_objLib_OBJ_DELETED);
    errno = 0;
    // The id of a deleted queue is recognised and reported as an error.
    EXPECT_EQ(vx::msgQNumMsgs(mQueue), ERROR);
    EXPECT_EQ(errno, vx::S_objLib_OBJ_ID_ERROR);
    // Already deleted, so TearDown must not do it again.
    mQueue = nullptr;
}

TEST_F(MsgQLib, NamedQueueOpenedTwiceIsTheSameQueue)
{
    const int mode = vx::OM_CREATE | vx::OM_DELETE_ON_LAST_CLOSE;
    // With OM_EXCL the open succeeds only if the name is new. The second open leaves the flag out
    // and gets the existing queue.
    MSG_Q_ID kernelSide = vx::msgQOpen("/msgQLibTest", 16, 44, vx::MSG_Q_PRIORITY, mode | vx::OM_EXCL, nullptr);
    ASSERT_NE(kernelSide, nullptr);
    MSG_Q_ID processSide = vx::msgQOpen("/msgQLibTest", 16, 44, vx::MSG_Q_PRIORITY, mode, nullptr);
    EXPECT_EQ(processSide, kernelSide);
    ASSERT_EQ(sendText(kernelSide, "hello"), OK);
    EXPECT_EQ(receiveText(processSide), "hello");

    errno = 0;
    EXPECT_EQ(vx::msgQOpen("/msgQLibTest", 1, 4, 0, mode | vx::OM_EXCL, nullptr), nullptr);
    EXPECT_EQ(errno, vx::S_objLib_OBJ_NAME_CLASH);
    // One registry of names: a semaphore cannot take a queue's name.
    EXPECT_EQ(vx::semOpen("/msgQLibTest", vx::SEM_TYPE_BINARY, 0, 0, vx::OM_CREATE, nullptr), nullptr);
    EXPECT_EQ(errno, vx::S_objLib_OBJ_NAME_CLASH);

    EXPECT_EQ(vx::msgQClose(processSide), OK);
    // One of two opens is still in place, so the queue lives on.
    EXPECT_EQ(sendText(kernelSide, "still"), OK);
    EXPECT_EQ(vx::msgQClose(kernelSide), OK);
    errno = 0;
    // The second close was the last and removed the queue. Without OM_CREATE the open cannot make
    // a new one, so the name is not found.
    EXPECT_EQ(vx::msgQOpen("/msgQLibTest", 16, 44, 0, 0, nullptr), nullptr);
    EXPECT_EQ(errno, vx::S_objLib_OBJ_NOT_FOUND);
}

TEST_F(MsgQLib, RejectsBadArguments)
{
    errno = 0;
    EXPECT_EQ(vx::msgQCreate(0, 8, vx::MSG_Q_FIFO), nullptr);
    // 0x80 is not an option that queues know.
    EXPECT_EQ(vx::msgQCreate(4, 8, 0x80), nullptr);
    EXPECT_EQ(errno, vx::S_msgQLib_ILLEGAL_OPTIONS);
    EXPECT_EQ(vx::msgQSend(nullptr, "x", 1, NO_WAIT, vx::MSG_PRI_NORMAL), ERROR);
    EXPECT_EQ(errno, vx::S_objLib_OBJ_ID_ERROR);
    EXPECT_EQ(vx::msgQOpen(nullptr, 1, 8, 0, vx::OM_CREATE, nullptr), nullptr);
}

} // namespace
