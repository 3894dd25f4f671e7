#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <memory>
#include <vector>

#include "abi/objectNames.h"
#include "kernel/base/rtpEvent.h"
#include "platform/vx/msgQLib.h"
#include "tests/support/TestTask.h"

namespace {

using zelko::abi::RtpEventMessage;

class RtpEvent : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rtpEventInit(); }

    void SetUp() override
    {
        mQueue = vx::msgQOpen(zelko::abi::kPnpMsgQName, 0, 0, 0, 0, nullptr);
        ASSERT_NE(mQueue, nullptr);
        drain();
    }

    std::vector<RtpEventMessage> drain()
    {
        std::vector<RtpEventMessage> messages;
        RtpEventMessage m{};
        while (vx::msgQReceive(mQueue, reinterpret_cast<char*>(&m), sizeof(m), NO_WAIT) == ssize_t(sizeof(m))) {
            messages.push_back(m);
        }
        return messages;
    }

    MSG_Q_ID mQueue = nullptr;
};

TEST_F(RtpEvent, EachSlotsInsertsAndRemovesAlternate)
{
    UINT32 inserts = rtpEventInsertsGet();
    EXPECT_EQ(rtpEventNotifyDiskInsert(1, 3, 7), 1);
    EXPECT_EQ(rtpEventNotifyDiskInsert(1, 3, 8), 0);
    EXPECT_EQ(rtpEventOrderGet() & 0x8, 0x8u);
    EXPECT_EQ(rtpEventNotifyDiskRemove(1, 3), 1);
    EXPECT_EQ(rtpEventNotifyDiskRemove(1, 3), 0);
    EXPECT_EQ(rtpEventNotifyDiskRemove(1, 4), 0) << "never inserted";
    EXPECT_EQ(rtpEventInsertsGet() - inserts, 2u) << "every call counts";

    std::vector<RtpEventMessage> messages = drain();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].eventID, UINT32(zelko::abi::RTP_EVENT_DRIVE_INSERT));
    EXPECT_EQ(messages[0].adapterID, 1u);
    EXPECT_EQ(messages[0].driveID, 3u);
    EXPECT_EQ(messages[0].seqno, 7);
    EXPECT_EQ(messages[1].eventID, UINT32(zelko::abi::RTP_EVENT_DRIVE_REMOVE));
    EXPECT_EQ(messages[1].seqno, 0);
}

TEST_F(RtpEvent, SlotsBeyondTheBitmapAreAlwaysInsertedAndNeverRemoved)
{
    EXPECT_EQ(rtpEventNotifyDiskInsert(0, 40, 1), 1);
    EXPECT_EQ(rtpEventNotifyDiskInsert(0, 40, 2), 1);
    EXPECT_EQ(rtpEventNotifyDiskRemove(0, 40), 0);
    EXPECT_EQ(drain().size(), 2u);
}

TEST_F(RtpEvent, AFullQueueLosesTheInsertAndALaterOneIsSentAgain)
{
    for (int i = 0; i < zelko::abi::kRtpEventQueueMessages; ++i) {
        ASSERT_EQ(rtpEventNotifySimple(RTP_EVENT_DRIVE_ENUMERATE_DONE), 1);
    }
    EXPECT_EQ(rtpEventNotifyDiskInsert(0, 5, 1), 0);
    EXPECT_EQ(rtpEventOrderGet() & 0x20, 0u) << "the claim is rolled back";
    drain();
    EXPECT_EQ(rtpEventNotifyDiskInsert(0, 5, 2), 1);

    for (int i = 1; i < zelko::abi::kRtpEventQueueMessages; ++i) { // after the insert
        ASSERT_EQ(rtpEventNotifyOneParam(RTP_EVENT_DRIVE_ENUMERATE_DONE, UINT32(i)), 1);
    }
    EXPECT_EQ(rtpEventNotifyDiskRemove(0, 5), 0);
    EXPECT_EQ(rtpEventOrderGet() & 0x20, 0x20u) << "still reported as inserted";
    drain();
    EXPECT_EQ(rtpEventNotifyDiskRemove(0, 5), 1);
    drain();
}

TEST_F(RtpEvent, HardwareEventsCarryTheUnitAndItsBitmap)
{
    EXPECT_EQ(rtpEventNotifyHardwareFailure(zelko::abi::HARDWARE_POWER_SUPPLY_1, 0x5), 1);
    EXPECT_EQ(rtpEventNotifyHardwareRecovery(zelko::abi::HARDWARE_FAN_UNIT_0, 0x1), 1);
    std::vector<RtpEventMessage> messages = drain();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].eventID, UINT32(zelko::abi::RTP_EVENT_SET_HARDWARE_UNIT_FAILURE));
    EXPECT_EQ(messages[0].adapterID, 0x02000008u);
    EXPECT_EQ(messages[0].driveID, 0x5u);
    EXPECT_EQ(messages[1].eventID, UINT32(zelko::abi::RTP_EVENT_CLEAR_HARDWARE_UNIT_FAILURE));
}

// Posters on different slots race on the shared bitmap and counters; every
// claim and release must land, so each slot's events alternate, nothing is
// lost and the counters add up.
TEST_F(RtpEvent, ConcurrentPostersLoseNoEvent)
{
    constexpr int kPosters = 8;
    constexpr int kPairs = 7; // a round's messages fit the queue
    constexpr int kRounds = 30;
    UINT32 inserts = rtpEventInsertsGet();
    UINT32 removes = rtpEventRemovesGet();
    for (int round = 0; round < kRounds; ++round) {
        std::latch start(kPosters);
        std::atomic<int> sent{0};
        {
            std::vector<std::unique_ptr<test::TestTask>> posters;
            for (int p = 0; p < kPosters; ++p) {
                UINT32 slot = UINT32(10 + p);
                posters.push_back(std::make_unique<test::TestTask>("tPoster", 100, [&start, &sent, slot] {
                    start.arrive_and_wait();
                    for (int i = 0; i < kPairs; ++i) {
                        sent += rtpEventNotifyDiskInsert(0, slot, i + 1);
                        sent += rtpEventNotifyDiskRemove(0, slot);
                    }
                }));
            }
        }
        ASSERT_EQ(sent.load(), kPosters * kPairs * 2) << "round " << round;
        std::vector<RtpEventMessage> messages = drain();
        ASSERT_EQ(messages.size(), size_t(kPosters * kPairs * 2));
        std::vector<UINT32> expected(kPosters, zelko::abi::RTP_EVENT_DRIVE_INSERT);
        for (const RtpEventMessage& m : messages) {
            UINT32& next = expected[m.driveID - 10];
            ASSERT_EQ(m.eventID, next) << "slot " << m.driveID;
            next ^= 1; // insert, remove, insert...
        }
        ASSERT_EQ(rtpEventOrderGet(), 0u);
    }
    EXPECT_EQ(rtpEventInsertsGet() - inserts, UINT32(kRounds * kPosters * kPairs));
    EXPECT_EQ(rtpEventRemovesGet() - removes, UINT32(kRounds * kPosters * kPairs));
}

} // namespace
