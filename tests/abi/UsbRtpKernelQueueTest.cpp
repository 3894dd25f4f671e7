/*
 * Exercises the request and response rings between producers and a consumer: capacity,
 * wrap-around, locking, printing and exchange across tasks. Both rings have 80 slots and a packed
 * head with inIndex, outIndex and a returned flag. A producer reserves a slot, fills it and
 * publishes it, which moves inIndex; a consumer is lent an entry, and its next call gives that
 * entry back and moves outIndex. Two fixtures build a fresh ring for each test and wrap these
 * steps, and some tests write the head directly to reach rare states quickly.
 */
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "abi/usbRtpKernelQueue.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/TestTask.h"

namespace {

using test::StoppableTask;

// Unpacks a copy of the head, so looking at it leaves the ring unchanged.
UsbRtpKernelQueueHeadComponents headOf(const UsbRtpKernelQueueHead& head)
{
    UsbRtpKernelQueueHeadComponents c{};
    UsbRtpKernelGet(&head, &c);
    return c;
}

// Unlike the response fixture, this one creates no lock: queueSem is usable straight after the
// ring's initialisation, and TearDown deletes it.
class RequestRing : public ::testing::Test {
protected:
    void SetUp() override { UsbQueueInitRequestQueue(mRing.get()); }
    void TearDown() override { vx::semDelete(mRing->queueSem); }

    // Runs a whole insertion. False means that the ring was full, in which case the slot pointer
    // must have been set to null.
    bool post(UINT32 reqID)
    {
        qvCmdBlock* slot = nullptr;
        if (!UsbQueueGetNextRequestInsertPoint(mRing.get(), &slot)) {
            EXPECT_EQ(slot, nullptr);
            return false;
        }
        slot->flags = QV_CMD_WRITE;
        slot->reqID = reqID;
        return UsbQueueFinishRequestInsert(mRing.get());
    }

    // The id of the command handed out, or 0 when none.
    UINT32 take()
    {
        qvCmdBlock* slot = nullptr;
        // The entry stays lent to the caller after this returns, until the next take. Ids must
        // therefore start at 1, as 0 reports an empty ring.
        return UsbQueueGetNextRequest(mRing.get(), &slot) ? slot->reqID : 0;
    }

    std::unique_ptr<_UsbRtpKernelRequestQueue> mRing = std::make_unique<_UsbRtpKernelRequestQueue>();
};

// One of the 80 slots stays free, because equal indices mean empty. After 79 posts inIndex is 79
// and outIndex 0, and one more step would wrap inIndex onto outIndex.
TEST_F(RequestRing, HoldsAtMost79AndAConsumedEntryFreesItsSlotOnlyAtTheNextCall)
{
    for (UINT32 id = 1; id <= 79; ++id) {
        ASSERT_TRUE(post(id)) << id;
    }
    EXPECT_FALSE(post(80));
    // The producer lock was given back on the refusal.
    EXPECT_EQ(vx::semTake(mRing->queueSem, NO_WAIT), OK);
    // Given back at once, since the posts below need the lock.
    vx::semGive(mRing->queueSem);

    EXPECT_EQ(take(), 1u);
    EXPECT_FALSE(post(80)) << "the handed-out entry still holds its slot";
    // The second take returns slot 0 and moves outIndex to 1. That makes room for exactly one
    // post, which wraps inIndex to 0, so the post of 81 is refused again.
    EXPECT_EQ(take(), 2u);
    EXPECT_TRUE(post(80));
    EXPECT_FALSE(post(81));
}

TEST_F(RequestRing, ConsumerOnAnEmptyRingReportsNothingAndFinishesTheLastEntry)
{
    UsbRtpKernelQueueHead before = mRing->head;
    EXPECT_EQ(take(), 0u);
    // Comparing the whole word shows that a take on an empty ring changes no field at all.
    EXPECT_EQ(mRing->head.word, before.word);

    ASSERT_TRUE(post(7));
    EXPECT_EQ(take(), 7u);
    EXPECT_EQ(headOf(mRing->head).returned, 1);
    // Nothing new is handed out, yet this call still finishes entry 7: outIndex goes from 0 to 1
    // and returned is cleared.
    EXPECT_EQ(take(), 0u);
    UsbRtpKernelQueueHeadComponents c = headOf(mRing->head);
    EXPECT_EQ(c.outIndex, 1);
    EXPECT_EQ(c.inIndex, 1);
    EXPECT_EQ(c.returned, 0);
}

TEST_F(RequestRing, IndicesWrapFrom79To0AndTheUnusedByteIsCarried)
{
    // The order is inIndex, outIndex, returned, unused. Starting empty at 79, the posts land in
    // slots 79 and 0 and leave inIndex at 1. The second take returns slot 79, so outIndex becomes
    // 0 while slot 0 is still lent out.
    UsbRtpKernelQueueHeadComponents start{79, 79, 0, 0xA5};
    UsbRtpKernelSet(&mRing->head, &start);
    ASSERT_TRUE(post(1));
    ASSERT_TRUE(post(2));
    EXPECT_EQ(headOf(mRing->head).inIndex, 1);
    EXPECT_EQ(mRing->requests[79].reqID, 1u);
    EXPECT_EQ(mRing->requests[0].reqID, 2u);
    EXPECT_EQ(take(), 1u);
    EXPECT_EQ(take(), 2u);
    EXPECT_EQ(headOf(mRing->head).outIndex, 0);
    EXPECT_EQ(headOf(mRing->head).unused, 0xA5);
}

// Producers (several, serialised by the ring's semaphore) and the one
// consumer exchange many commands: none lost, none doubled, each producer's
// order kept.
TEST_F(RequestRing, ProducersAndAConsumerOnTwoTasksLoseAndRepeatNothing)
{
    constexpr UINT32 kPerProducer = 20000;
    constexpr UINT32 kProducers = 2;
    std::atomic<bool> failed{false};
    auto produce = [&](UINT32 producer) {
        for (UINT32 n = 1; n <= kPerProducer; ++n) {
            // The producer number sits above bit 24 and the count below it; 20000 fits well within
            // 24 bits. Counting from 1 keeps producer 0 from posting an id of 0.
            while (!post(producer << 24 | n)) {
                vx::taskDelay(0);
            }
        }
    };
    // Plain variables are enough: the consumer task alone changes them, and the test reads the
    // count after that task has finished.
    std::vector<UINT32> lastSeen(kProducers, 0);
    UINT32 consumed = 0;
    StoppableTask consumer([&] {
        while (consumed < kProducers * kPerProducer) {
            UINT32 id = take();
            if (id == 0) {
                vx::taskDelay(0);
                continue;
            }
            UINT32 producer = id >> 24;
            // A lost command shows as a jump in its producer's count, a repeated or reordered one
            // as a number that is not the last plus one. The two producers may interleave freely.
            if (producer >= kProducers || (id & 0xFFFFFF) != lastSeen[producer] + 1) {
                failed = true;
                return;
            }
            lastSeen[producer] = id & 0xFFFFFF;
            ++consumed;
        }
    });
    StoppableTask first([&] { produce(0); });
    StoppableTask second([&] { produce(1); });
    ASSERT_TRUE(first.waitFinished());
    ASSERT_TRUE(second.waitFinished());
    ASSERT_TRUE(consumer.waitFinished());
    EXPECT_FALSE(failed);
    EXPECT_EQ(consumed, kProducers * kPerProducer);
    // Gives back the last lent entry and shows that nothing is left over.
    EXPECT_EQ(take(), 0u);
}

TEST_F(RequestRing, PublishingOntoTheOutIndexStopsTheCaller)
{
    // inIndex is 78 and outIndex 79, so the ring is full. One more step would make the indices
    // equal, and a full ring would read as empty.
    UsbRtpKernelQueueHeadComponents full{78, 79, 0, 0};
    UsbRtpKernelSet(&mRing->head, &full);
    // The call is expected not to return, so it runs on a task of its own. That inIndex is still
    // 78 shows that the stop comes before the head is written.
    StoppableTask producer([&] { UsbRtpKernelIncInIndex(&mRing->head); });
    EXPECT_TRUE(producer.waitStopped());
    EXPECT_FALSE(producer.finished());
    EXPECT_EQ(headOf(mRing->head).inIndex, 78);
}

TEST_F(RequestRing, ConsumingFromAnEmptyRingWhileAnEntryIsHeldStopsTheCaller)
{
    // The flag says an entry is lent out while equal indices say there is none. Giving it back
    // would push outIndex past inIndex, so the caller must stop with outIndex still 5.
    UsbRtpKernelQueueHeadComponents contradictory{5, 5, 1, 0};
    UsbRtpKernelSet(&mRing->head, &contradictory);
    StoppableTask consumer([&] { take(); });
    EXPECT_TRUE(consumer.waitStopped());
    EXPECT_EQ(headOf(mRing->head).outIndex, 5);
}

TEST_F(RequestRing, InfoShowPrintsTheHead)
{
    ASSERT_TRUE(post(1));
    // One take leaves the entry lent out, which is why the text shows returned = TRUE with
    // outIndex still 0.
    take();
    std::string text = testconsole::consoleOf([&] { UsbQueueInfoShow(&mRing->head, "USB request"); });
    EXPECT_NE(text.find("USB request queue\n"), std::string::npos);
    EXPECT_NE(text.find("USB request queue\n--------------------------------------------\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("size     = 80\ninIndex  = 1\noutIndex = 0\nreturned = TRUE\n\n"), std::string::npos) << text;
}

class ResponseRing : public ::testing::Test {
protected:
    // The process creates the producers' lock after the kernel's set-up.
    void SetUp() override
    {
        UsbQueueInitResponseQueue(mRing.get());
        mRing->queueSem = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL);
    }
    void TearDown() override
    {
        // One test deletes the lock itself and sets the pointer to null.
        if (mRing->queueSem != nullptr) {
            vx::semDelete(mRing->queueSem);
        }
    }

    int blockedProducers()
    {
        vx::SEM_INFO info{};
        // A failed query gives -1, which cannot be mistaken for a number of waiting tasks.
        return vx::semInfoGet(mRing->queueSem, &info) == OK ? info.numTasks : -1;
    }
    // Tries the lock without waiting and gives it straight back, so the check leaves it as found.
    bool lockFree()
    {
        if (vx::semTake(mRing->queueSem, NO_WAIT) != OK) {
            return false;
        }
        vx::semGive(mRing->queueSem);
        return true;
    }

    // Waits while another producer holds a reservation; false means that the reservation or the
    // publication was refused. The size is stored beside the response, not inside it.
    bool publish(UINT32 reqID, UINT32 size = sizeof(_qvCmdResp))
    {
        _qvCmdResp* slot = nullptr;
        if (!UsbQueueGetNextResponseInsertPoint(mRing.get(), &slot)) {
            return false;
        }
        slot->reqID = reqID;
        return UsbQueueFinishResponseInsert(mRing.get(), size);
    }

    std::unique_ptr<_UsbRtpKernelResponseQueue> mRing = std::make_unique<_UsbRtpKernelResponseQueue>();
};

TEST_F(ResponseRing, ResponsesComeBackWithTheirSizesAndAnAbortedInsertPublishesNothing)
{
    ASSERT_TRUE(publish(11, 44));
    _qvCmdResp* slot = nullptr;
    ASSERT_TRUE(UsbQueueGetNextResponseInsertPoint(mRing.get(), &slot));
    // Abandoning also releases the lock; without that the next publish would wait forever on this
    // same task.
    UsbQueueAbortResponseInsert(mRing.get());
    ASSERT_TRUE(publish(12, 40));

    _qvCmdResp* resp = nullptr;
    UINT32 size = 0;
    ASSERT_TRUE(UsbQueueGetNextResponse(mRing.get(), &resp, &size));
    EXPECT_EQ(resp->reqID, 11u);
    EXPECT_EQ(size, 44u);
    ASSERT_TRUE(UsbQueueGetNextResponse(mRing.get(), &resp, &size));
    EXPECT_EQ(resp->reqID, 12u);
    EXPECT_EQ(size, 40u);
    EXPECT_FALSE(UsbQueueGetNextResponse(mRing.get(), &resp, &size));
    // Both outputs still held values from response 12, so null and 0 prove that the refusal clears
    // them.
    EXPECT_EQ(resp, nullptr);
    EXPECT_EQ(size, 0u);
}

// A second producer waits while the first holds its reservation, and then
// gets the next slot (after a publication) or the same one (after an
// abandonment).
TEST_F(ResponseRing, AReservationKeepsTheOtherProducerOutUntilItIsPublishedOrAbandoned)
{
    struct Case {
        const char* name;
        bool publishFirst;
        UINT32 expectedSlotOfSecond;
        UINT32 responsesPending;
    };
    const Case cases[] = {
        {"published", true, 1, 2},
        {"abandoned", false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already set up a ring for the test, so its lock is deleted before a
        // fresh ring is made for the case.
        TearDown();
        SetUp();
        _qvCmdResp* first = nullptr;
        ASSERT_TRUE(UsbQueueGetNextResponseInsertPoint(mRing.get(), &first));
        first->reqID = 1;

        std::atomic<_qvCmdResp*> second{nullptr};
        test::TestTask producer("tSecond", 100, [&] {
            _qvCmdResp* slot = nullptr;
            if (UsbQueueGetNextResponseInsertPoint(mRing.get(), &slot)) {
                slot->reqID = 2;
                second = slot;
                (void)UsbQueueFinishResponseInsert(mRing.get(), sizeof(_qvCmdResp));
            }
        });
        // Waits until the second task is really blocked on the lock. Otherwise the null check
        // below could pass merely because that task had not started.
        ASSERT_TRUE(testwait::eventually([&] { return blockedProducers() == 1; }));
        EXPECT_EQ(second.load(), nullptr);
        // A reservation alone does not move inIndex; publishing does.
        EXPECT_EQ(headOf(mRing->head).inIndex, 0);

        if (c.publishFirst) {
            ASSERT_TRUE(UsbQueueFinishResponseInsert(mRing.get(), sizeof(_qvCmdResp)));
        } else {
            UsbQueueAbortResponseInsert(mRing.get());
        }
        // The second task must be done before its slot and the head are examined.
        producer.join();
        EXPECT_EQ(second.load(), &mRing->responses[c.expectedSlotOfSecond]);
        EXPECT_EQ(headOf(mRing->head).inIndex, c.responsesPending);
        EXPECT_TRUE(lockFree());

        _qvCmdResp* resp = nullptr;
        UINT32 size = 0;
        ASSERT_TRUE(UsbQueueGetNextResponse(mRing.get(), &resp, &size));
        // After an abandonment the second producer reuses slot 0 and overwrites id 1, so the
        // consumer sees 2 first.
        EXPECT_EQ(resp->reqID, c.publishFirst ? 1u : 2u);
    }
}

// A full ring and a lock that cannot be taken both refuse with a null slot
// and leave the lock as it was.
TEST_F(ResponseRing, AFullRingOrAMissingLockRefusesTheReservation)
{
    for (UINT32 id = 1; id <= 79; ++id) {
        ASSERT_TRUE(publish(id)) << id;
    }
    // Starts as a valid address, so a null afterwards can only have been written by the refused
    // call.
    _qvCmdResp* slot = &mRing->responses[0];
    EXPECT_FALSE(UsbQueueGetNextResponseInsertPoint(mRing.get(), &slot));
    EXPECT_EQ(slot, nullptr);
    EXPECT_TRUE(lockFree());

    vx::semDelete(mRing->queueSem);
    mRing->queueSem = nullptr;
    // Empties the ring, so that the refusal below comes from the missing lock and not from a lack
    // of room.
    UsbQueueDrainResponseQueue(mRing.get());
    slot = &mRing->responses[0];
    EXPECT_FALSE(UsbQueueGetNextResponseInsertPoint(mRing.get(), &slot));
    EXPECT_EQ(slot, nullptr);
}

TEST_F(ResponseRing, VerboseShowPrintsTheHeadAndEverySlot)
{
    ASSERT_TRUE(publish(0x2a, 44));
    std::string text = testconsole::consoleOf([&] { UsbResponseQueueInfoShowVerbose(mRing.get(), "USB response"); });
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the output begins with the text.
    EXPECT_EQ(text.rfind("USB response queue\n--------------------------------------------\nsize     = 80\n"
                         "inIndex  = 1\noutIndex = 0\nreturned = FALSE\n\nresponses[0] = ",
                         0),
              0u)
        << text;
    // The id is printed in hexadecimal without a prefix: 0x2a appears as 2a.
    EXPECT_NE(text.find(", responseSize=44, flags=0, status=0, resid=0, errorCode=0, reqID=2a, resourceTag=0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("responses[79] = "), std::string::npos);
}

TEST_F(ResponseRing, DrainEmptiesTheRingAndLeavesTheSlots)
{
    for (UINT32 id = 1; id <= 5; ++id) {
        ASSERT_TRUE(publish(id));
    }
    _qvCmdResp* resp = nullptr;
    UINT32 size = 0;
    ASSERT_TRUE(UsbQueueGetNextResponse(mRing.get(), &resp, &size));
    // Called with five published and the first still lent out. outIndex jumps to inIndex, 5,
    // rather than both returning to 0, and the loan is cancelled.
    UsbQueueDrainResponseQueue(mRing.get());
    UsbRtpKernelQueueHeadComponents c = headOf(mRing->head);
    EXPECT_EQ(c.inIndex, 5);
    EXPECT_EQ(c.outIndex, 5);
    EXPECT_EQ(c.returned, 0);
    // Slot 3 keeps the fourth id: draining moves indices and does not wipe the data.
    EXPECT_EQ(mRing->responses[3].reqID, 4u);
    EXPECT_FALSE(UsbQueueGetNextResponse(mRing.get(), &resp, &size));
}

TEST_F(ResponseRing, AProducerAndAConsumerOnTwoTasksKeepOrder)
{
    constexpr UINT32 kCount = 30000;
    std::atomic<bool> failed{false};
    StoppableTask producer([&] {
        for (UINT32 id = 1; id <= kCount; ++id) {
            // Sizes run through 0 to 96, for example 3 for id 100, so a size paired with the wrong
            // response is noticed.
            while (!publish(id, id % 97)) {
                vx::taskDelay(0);
            }
        }
    });
    StoppableTask consumer([&] {
        // The counter advances only after a match; an empty ring leads to another try for the same
        // id.
        for (UINT32 expected = 1; expected <= kCount;) {
            _qvCmdResp* resp = nullptr;
            UINT32 size = 0;
            if (!UsbQueueGetNextResponse(mRing.get(), &resp, &size)) {
                vx::taskDelay(0);
                continue;
            }
            if (resp->reqID != expected || size != expected % 97) {
                failed = true;
                return;
            }
            ++expected;
        }
    });
    ASSERT_TRUE(producer.waitFinished());
    ASSERT_TRUE(consumer.waitFinished());
    EXPECT_FALSE(failed);
}

} // namespace
