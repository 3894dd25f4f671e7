// The tag core: its start-up settings, the flush reasons, emptying J1 and
// the hand-over queues to the write workers.
#include <gtest/gtest.h>

#include <atomic>

#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WriteJournal.h"
#include "tests/ixo/writejournal/J1TagFixture.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/ThreadRunner.h"

namespace {

using J1TagCore = J1TagTest;

// Every field first gets a value other than its start-up one, so a field that Initialize leaves
// alone is noticed. The fixture has already loaded a pack, so packLoaded must go back to false as
// well.
TEST_F(J1TagCore, InitializeRestoresTheSettingsAndClearsTheRunsCounts)
{
    tags->maxBulkSets = 3;
    tags->maxTransSets = 5;
    tags->mNumTags = 7;
    tags->mUsedBulkCapacity = 9;
    tags->bulkTagsDrained = 11;
    tags->stats.transPwes = 2;
    tags->stats.earlyCoalesced = 4;
    tags->SetFlushReason(Standby);
    ASSERT_EQ(tags->Initialize(false).value, StatusCode::Success);
    EXPECT_EQ(tags->maxBulkSets, 12u);
    EXPECT_EQ(tags->maxTransSets, 64u);
    EXPECT_EQ(tags->mNumTags, 0u);
    EXPECT_EQ(tags->mUsedBulkCapacity, 0u);
    EXPECT_EQ(tags->bulkTagsDrained, 0u);
    EXPECT_EQ(tags->stats.transPwes, 0u);
    EXPECT_EQ(tags->stats.earlyCoalesced, 4u); // reset only by the dump
    EXPECT_EQ(tags->GetFlushReasonCount(Standby), 0u);
    EXPECT_FALSE(tags->packLoaded());
    ASSERT_NE(tags->tagCountSem, nullptr);
    // A take without waiting fails only when the count is zero, which shows that no tag count is
    // carried over from before.
    EXPECT_NE(vx::semTake(tags->tagCountSem, NO_WAIT), OK); // made empty
}

TEST_F(J1TagCore, EachKnownFlushReasonIsCountedAndAnUnknownOneTraced)
{
    tags->SetFlushReason(LunDelete);
    tags->SetFlushReason(LunDelete);
    tags->SetFlushReason(SyncIO);
    EXPECT_EQ(tags->GetFlushReasonCount(LunDelete), 2u);
    EXPECT_EQ(tags->GetFlushReasonCount(SyncIO), 1u);
    EXPECT_EQ(tags->GetFlushReasonCount(J1Empty), 0u);
    // The cast forces in a value outside the reasons that are counted; it must end up in the
    // console trace.
    std::string out = testconsole::consoleOf([&] { tags->SetFlushReason(static_cast<J1_FLUSH_REASON>(6)); });
    EXPECT_NE(out.find("Unknown flushReason 6"), std::string::npos) << out;
}

TEST_F(J1TagCore, FlushDisksCountsItsReason)
{
    EXPECT_EQ(tags->FlushDisks(LxRequest).value, StatusCode::Success);
    EXPECT_EQ(tags->GetFlushReasonCount(LxRequest), 1u);
}

// Neither tag is freed in this test, so WaitForJ1Empty can return only because it does not wait
// for them while no pack is loaded.
TEST_F(J1TagCore, EmptyingJ1BeforePackLoadOnlyFlushes)
{
    allocateUpTo(2);
    ASSERT_EQ(tags->Initialize(false).value, StatusCode::Success); // the pack is not loaded
    // The journal's samples are not reset by the tag core's Initialize, so the check is for one
    // more than before.
    const UINT32 drainsBefore = WriteJournal::GetInstance()->j1FlushPerfAccumulator.mSamples;
    EXPECT_EQ(tags->WaitForJ1Empty(Standby).value, StatusCode::Success);
    EXPECT_EQ(tags->GetFlushReasonCount(Standby), 1u);
    EXPECT_EQ(tags->instantDrain, 0u);
    EXPECT_EQ(WriteJournal::GetInstance()->j1FlushPerfAccumulator.mSamples, drainsBefore + 1);
    // The attempt succeeds only if WaitForJ1Empty has left the lock free. It is released at once
    // for later users.
    EXPECT_EQ(tags->lInstantDrainLock.TryLockExclusive().value, StatusCode::Success);
    tags->lInstantDrainLock.LockRelease();
}

TEST_F(J1TagCore, EmptyingJ1WaitsForTheLastTagWithTheInstantDrainOn)
{
    WJTAG* first = tags->AllocateTagMaybeUseReserved(false);
    WJTAG* second = tags->AllocateTagMaybeUseReserved(false);
    std::atomic<bool> emptied{false};
    // The wait blocks until J1 is empty, so it needs a thread of its own while this one frees the
    // tags.
    threadtest::Runner waiter("tJ1Empty", kTestThreadPriority, [&] {
        (void)tags->WaitForJ1Empty(SyncIO);
        emptied = true;
    });
    // The first tag is freed only once the waiter has switched the instant drain on. Otherwise
    // both could be gone before the wait began, and the test would prove nothing.
    ASSERT_TRUE(testwait::eventually([&] { return tags->instantDrain.load() == 1; }));
    tags->FreeTag(first);
    EXPECT_FALSE(emptied.load());
    // The flush is counted only after the last tag has gone, so with one of two still held the
    // count is 0.
    EXPECT_EQ(tags->GetFlushReasonCount(SyncIO), 0u);
    tags->FreeTag(second);
    EXPECT_TRUE(testwait::eventually([&] { return emptied.load(); }));
    // The thread writes to a local of this test, so it must end before the test returns.
    waiter.Join();
    EXPECT_EQ(tags->GetFlushReasonCount(SyncIO), 1u);
    EXPECT_EQ(tags->instantDrain, 0u);
}

TEST_F(J1TagCore, EachHandOverQueueHoldsSixtyFourElementAddresses)
{
    for (MSG_Q_ID queue : {tags->drainMsgQBulk, tags->drainMsgQTrans}) {
        ASSERT_NE(queue, nullptr);
        UINT32 address = 0x1000;
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(vx::msgQSend(queue, reinterpret_cast<const char*>(&address), sizeof(address), NO_WAIT,
                                   vx::MSG_PRI_NORMAL),
                      OK);
        }
        // The 65th message is refused at once instead of blocking, so the queue holds exactly 64.
        EXPECT_NE(
            vx::msgQSend(queue, reinterpret_cast<const char*>(&address), sizeof(address), NO_WAIT, vx::MSG_PRI_NORMAL),
            OK);
        // The buffer is twice the message size and cleared before each receive, so bytes beyond
        // the first four would change the value. The loop also empties the queue, which belongs to
        // the shared tag core.
        UINT64 tooLong = 0;
        while (vx::msgQReceive(queue, reinterpret_cast<char*>(&tooLong), sizeof(tooLong), NO_WAIT) > 0) {
            EXPECT_EQ(tooLong, 0x1000u); // 4 bytes a message
            tooLong = 0;
        }
    }
}

} // namespace
