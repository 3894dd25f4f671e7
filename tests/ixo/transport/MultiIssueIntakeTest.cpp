#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ixo/cat/CATManager.h"
#include "ixo/hostrequest/HRMStatistics.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/memory/DataStore.h"
#include "ixo/transport/MultiHostRequest.h"
#include "ixo/transport/MultiIssueTransport.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "platform/vx/msgQLib.h"
#include "tests/ixo/rangecache/HostLbaTrackerSupport.h"
#include "tests/ixo/transport/JournalNotSetUp.h"
#include "tests/ixo/transport/MultiIssueChannel.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/Eventually.h"

namespace {

using multiissuetest::Answers;
using multiissuetest::channel;
using multiissuetest::command;
using multiissuetest::live;
using multiissuetest::postCommand;

constexpr UINT64 kLunMaxLba = (1ull << 21) - 1;
// LUNs 0 and 1 exist; the others were never made.
constexpr UINT32 kLuns = 2;

UINT32 requestsInUse() { return ObjectPool<MultiHostRequest>::Allocated(); }

// Between tests no request lives but the one the intake waits in.
constexpr UINT32 kIntakeRequest = 1;

// The intake's thread running over the channel, the media ready, LUNs 0
// and 1 in the CAT. The intake always holds one fresh request, waiting in
// it for the next block.
class MultiIssueIntake : public hlbattest::TrackerFixture {
protected:
    void SetUp() override
    {
        hlbattest::TrackerFixture::SetUp();
        databuffertest::onProcessThread([] { channel(); });
        mAnswers.drain();
    }

    // Runs body with the pack's LUNs in the CAT and admission open; the
    // media is ready unless `ready` is false.
    void withLuns(const std::function<void(HRManager&)>& body, bool ready = true)
    {
        databuffertest::onProcessThread([&] {
            const hlbattest::LunsInTheCat luns(kLunMaxLba, kLuns);
            HRManager& hrm = *HRManager::GetInstance();
            hrm.mPackReady = true;
            hrm.mediaReady = ready;
            // The intake thread, started with the channel, waits in its first request.
            ASSERT_TRUE(testwait::eventually([] { return requestsInUse() == kIntakeRequest; }));
            body(hrm);
            // The intake is back waiting for its next block.
            EXPECT_TRUE(testwait::eventually(
                [&] { return vx::msgQNumMsgs(writebuffer::SharedMultiCommandNativeQ) == 0 && hrm.hrmPaused.load(); }));
            hrm.mPackReady = false;
            hrm.mediaReady = false;
        });
    }

    Answers mAnswers;
};

// What the host may ask that admission refuses: each answered once with
// -1, its status and its id, and its request destroyed.
TEST_F(MultiIssueIntake, RefusedCommandsAreAnsweredOnceAndReleased)
{
    struct Case {
        const char* name;
        UINT32 lun;
        UINT64 lba;
        UINT32 blocks;
        StatusCode::Code status;
    };
    const Case cases[] = {
        {"LUN never made", 5, 0, 8, StatusCode::InvalidLun},
        {"LUN past the table", 200, 0, 8, StatusCode::InvalidLun},
        {"range past the end", 0, kLunMaxLba, 2, StatusCode::CATM_LBAOutOfRange},
        {"start past the end", 1, kLunMaxLba + 1, 1, StatusCode::CATM_LBAOutOfRange},
        {"range wrapping 64 bits", 0, ~0ull - 3, 8, StatusCode::CATM_LBAOutOfRange},
        {"2,049 blocks", 0, 0, 2049, StatusCode::InternalError},
        {"all 32 bits of blocks", 0, 0, 0xFFFFFFFF, StatusCode::CATM_LBAOutOfRange},
    };
    withLuns([&](HRManager&) {
        UINT32 reqID = 500;
        for (const Case& c : cases) {
            postCommand(command(QV_CMD_READ, ++reqID, c.lun, c.lba, c.blocks));
        }
        const std::vector<_qvCmdResp> seen = mAnswers.take(std::size(cases));
        ASSERT_EQ(seen.size(), std::size(cases));
        for (size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            EXPECT_EQ(seen[i].flags, QV_CMD_READ);
            EXPECT_EQ(seen[i].status, -1);
            EXPECT_EQ(seen[i].errorCode, static_cast<UINT32>(cases[i].status));
            EXPECT_EQ(seen[i].reqID, 501 + i);
            EXPECT_EQ(seen[i].resourceTag, 0u);
        }
        EXPECT_TRUE(testwait::eventually([&] { return requestsInUse() == kIntakeRequest; }));
        EXPECT_GE(MultiIssueTransport::GetInstance()->maxReqId, 500u + std::size(cases));
    });
}

// A host may write while no pack's journal is set up (the link is up before
// a pack loads, or its journal's second stage failed): admission refuses
// the write, and it is answered without a buffer release that has no
// descriptor to mark.
TEST_F(MultiIssueIntake, AWriteRefusedBeforeTheJournalIsSetUpIsAnswered)
{
    withLuns([&](HRManager& hrm) {
        hrm.mPackReady = false;
        UINT32 reqID = 40;
        for (const bool partitionMapped : {false, true}) {
            SCOPED_TRACE(partitionMapped ? "first stage only" : "no partition");
            const transporttest::JournalNotSetUp journal(partitionMapped);
            qvCmdBlock write = command(QV_CMD_WRITE, ++reqID, 0, 0, 8);
            write.buf = channel().journal;
            postCommand(write);
            const std::vector<_qvCmdResp> seen = mAnswers.take(1);
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].flags, 0x41u);
            EXPECT_EQ(seen[0].status, -1);
            EXPECT_EQ(seen[0].errorCode, static_cast<UINT32>(StatusCode::DiskNotReady));
            EXPECT_EQ(seen[0].reqID, reqID);
            EXPECT_TRUE(testwait::eventually([] { return requestsInUse() == kIntakeRequest; }));
        }
    });
}

// Blocks that arrive while the media is not ready wait, in the intake, and
// are taken in arrival order once it is.
TEST_F(MultiIssueIntake, BlocksWaitForTheMediaAndKeepTheirOrder)
{
    withLuns(
        [&](HRManager& hrm) {
            for (UINT32 reqID : {31u, 32u, 33u}) {
                postCommand(command(QV_CMD_READ, reqID, 7, 0, 8));
            }
            // The first block taken, the intake waits with it.
            ASSERT_TRUE(
                testwait::eventually([] { return vx::msgQNumMsgs(writebuffer::SharedMultiCommandNativeQ) == 2; }));
            EXPECT_TRUE(hrm.hrmPaused.load());
            EXPECT_TRUE(mAnswers.take(0).empty());
            hrm.mediaReady = true;
            const std::vector<_qvCmdResp> seen = mAnswers.take(3);
            ASSERT_EQ(seen.size(), 3u);
            EXPECT_EQ(seen[0].reqID, 31u);
            EXPECT_EQ(seen[1].reqID, 32u);
            EXPECT_EQ(seen[2].reqID, 33u);
        },
        false);
}

// A resource release may come on the command queue too; it destroys the
// read and is not answered.
TEST_F(MultiIssueIntake, AReleaseOnTheCommandQueueDestroysItsRead)
{
    withLuns([&](HRManager&) {
        auto* read = new MultiHostRequest;
        read->flags |= ClientRequest::READER | ClientRequest::FASTPATH | ClientRequest::VALID;
        read->status = StatusCode::Success;
        auto* store = new DataStore(channel().journal, 4096, DataStore::Normal);
        read->readWindow.add(*store, 0, 4096);
        store->DecRef();
        read->protoResponse();
        const std::vector<_qvCmdResp> seen = mAnswers.take(1);
        ASSERT_EQ(seen.size(), 1u);
        ASSERT_TRUE(live(seen[0].resourceTag));
        qvCmdBlock release{};
        release.flags = QV_CMD_RES_RELEASE;
        release.reqID = seen[0].resourceTag;
        postCommand(release);
        // The intake's next request may take the released one's memory:
        // counted, not looked up.
        EXPECT_TRUE(testwait::eventually([] { return requestsInUse() == kIntakeRequest; }));
        EXPECT_TRUE(mAnswers.take(0).empty());
    });
}

// A flush of the kernel's drains the journal and is not answered.
TEST_F(MultiIssueIntake, AFlushIsCountedAndNotAnswered)
{
    withLuns([&](HRManager&) {
        const UINT32 flushes = J1Tag::GetInstance()->GetFlushReasonCount(LxRequest);
        PerfLog::IOStat& counted = HRManager::GetInstance()->statistics().hrmJ1Flush;
        (void)counted.mOperations.tick(0);
        postCommand(command(QV_CMD_FLUSH_DISKS | QV_CMD_NO_PAY, 0, 0, 0, 0));
        EXPECT_TRUE(
            testwait::eventually([&] { return J1Tag::GetInstance()->GetFlushReasonCount(LxRequest) == flushes + 1; }));
        UINT64 hostFlushes = 0;
        EXPECT_TRUE(testwait::eventually([&] { return (hostFlushes += counted.mOperations.tick(0)) == 1; }));
        EXPECT_TRUE(mAnswers.take(0).empty());
    });
}

// What only the kernel can get wrong stops the process, before anything
// of the block is used.
TEST_F(MultiIssueIntake, KernelContractBreachesStopTheProcess)
{
    struct Case {
        const char* name;
        qvCmdBlock block;
        bool journalBuffer; // buf inside the journal's buffer area
        const char* report;
    };
    const Case cases[] = {
        {"a bit outside the accepted set", command(QV_CMD_READ | QV_CMD_MGMT, 1, 0, 0, 8), false, "command flags"},
        {"no payload without a flush", command(QV_CMD_NO_PAY | QV_CMD_READ, 2, 0, 0, 8), false,
         "QV_CMD_NO_PAY only with QV_CMD_FLUSH_DISKS"},
        {"a write outside the journal", command(QV_CMD_WRITE, 3, 0, 0, 8), false,
         "write buffer in the journal's buffer area"},
        {"a write longer than its buffer", command(QV_CMD_WRITE, 4, 0, 0, 8), true,
         "write buffer in the journal's buffer area"},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                sendStdoutToStderr();
                static _J1SharedPartitionInfoStruct partition{};
                partition.SharedPartitionBufferRegionSize = multiissuetest::kJournalRegionBytes;
                writebuffer::SharedPartitionInfo = &partition;
                writebuffer::gDataRegionStart = channel().journal;
                qvCmdBlock block = c.block;
                block.buf = c.journalBuffer ? channel().journal : channel().readBuffer;
                if (c.journalBuffer) {
                    block.dataLen = 512;
                }
                withLuns([&](HRManager&) {
                    postCommand(block);
                    // The intake stops the process; nothing is answered.
                    (void)mAnswers.take(1);
                });
            },
            std::string("Assertion failed: ") + c.report);
    }
}

} // namespace
