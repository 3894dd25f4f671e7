/*
 * Exercises the exchange of commands and responses with the storage process over the two
 * management queues, and the request ids that tie an answer to its command. A request sends the
 * command block, then the CDB and any payload, and waits for a response with the same id or for an
 * abort; the reply form also gathers data from the scatter list. FakeProcess supplies the answers,
 * stray and failed ones included. The queues outlive a test, so the fixture drains them before and
 * after each one.
 */
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kernel/services/kernelRtpInterface.h"
#include "kernel/services/managementExchange.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"

namespace {

using kstest::FakeProcess;
using kstest::Received;
using kstest::StoppableTask;

class ManagementExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        kstest::bootKernelChannel();
        kstest::drainManagementQueues();
    }
    void TearDown() override { kstest::drainManagementQueues(); }

    static qvCmdBlock command(UINT32 flags, UINT32 cdbBytes = 0, UINT32 payloadBytes = 0)
    {
        qvCmdBlock cmd{};
        cmd.flags = flags;
        // numBlks carries the CDB's length here, and dataLen the payload's.
        cmd.numBlks = cdbBytes;
        cmd.dataLen = payloadBytes;
        cmd.reqID = ixoGetNextRequestID();
        return cmd;
    }
};

TEST_F(ManagementExchange, CommandCdbAndPayloadTravelInOrderAndOnlyTheMatchingResponseEndsTheWait)
{
    FakeProcess process([](FakeProcess& p, const Received& r) {
        qvCmdBlock other = r.cmd;
        other.reqID += 1000;
        p.respondTo(other);    // another exchange's answer
        p.sendRaw("ready", 4); // a stray data-ready message
        p.respondTo(r.cmd, 0, 0);
    });
    qvCmdBlock cmd = command(QV_CMD_MGMT, 10, 6);
    _qvCmdResp resp{};
    _interfaceErrorDelayCondition delay{};
    // Turns on the delay accounting checked at the end: both kinds of wait are counted, and the
    // state returns to not waiting.
    delay.doDelayCalc = 1;
    EXPECT_EQ(ixoManagementCmdReq(&cmd, &resp, "0123456789", 0, "abcdef", &delay), kMgmtOk);
    EXPECT_EQ(resp.reqID, cmd.reqID);
    std::vector<Received> got = process.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].cmd.reqID, cmd.reqID);
    EXPECT_EQ(got[0].cdb, "0123456789");
    EXPECT_EQ(got[0].payload, "abcdef");
    EXPECT_EQ(delay.curRequestType, IF_NOT_WAITING);
    EXPECT_EQ(delay.msWaitingOnHRM, 0);
    EXPECT_GE(delay.totaNumWaits[IF_WAITING_RTP_HRM_REQ_RESPONSE], 1u);
    EXPECT_GE(delay.totaNumWaits[IF_WAITING_RTP_HRM_REQ_DATA_SEND], 1u);
}

TEST_F(ManagementExchange, AnAbortEndsTheWaitWhateverItsRequestId)
{
    FakeProcess process([](FakeProcess& p, const Received& r) {
        qvCmdBlock other = r.cmd;
        // Request ids skip 0, so this matches no command and the flag alone has to end the wait.
        other.reqID = 0;
        p.respondTo(other, 0, QV_CMD_RESET_RECV);
    });
    qvCmdBlock cmd = command(QV_CMD_MGMT | QV_CMD_NO_PAY, 4);
    _qvCmdResp resp{};
    EXPECT_EQ(ixoManagementCmdReq(&cmd, &resp, "cdb!", 0, nullptr, nullptr), kMgmtAborted);
    ASSERT_EQ(process.received().size(), 1u);
    EXPECT_TRUE(process.received()[0].payload.empty());
}

TEST_F(ManagementExchange, ReplyDataIsGatheredFromTheScatterListUpToTheDestinationsEnd)
{
    static char pieces[3][8] = {"AAAAAAA", "BBBBBBB", "CCCCCCC"};
    FakeProcess process([](FakeProcess& p, const Received& r) {
        // The list must be complete before the response goes out, since the kernel may read it
        // from then on.
        gSGL->numElem = 3;
        for (int i = 0; i < 3; ++i) {
            gSGL->sgElem[i] = {7, pieces[i]};
        }
        _qvCmdResp resp{};
        resp.flags = r.cmd.flags;
        resp.reqID = r.cmd.reqID;
        // Three pieces of 7 make 21 bytes; less the 2 of resid, the reported length is 19, though
        // all 21 are copied. With room for 10, the copy stops after 7 A's and 3 B's.
        resp.resid = 2;
        p.respond(resp);
        // The response alone does not finish a reply with data; this four-byte message tells the
        // kernel that the data is ready.
        UINT32 one = 1;
        p.sendRaw(&one, sizeof(one));
    });
    struct Case {
        UINT32 capacity;
        UINT32 length;
        const char* data;
    };
    for (const Case& c : {Case{64, 19, "AAAAAAABBBBBBBCCCCCCC"}, Case{10, 10, "AAAAAAABBB"}}) {
        qvCmdBlock cmd = command(QV_CMD_MGMT | QV_CMD_NO_PAY, 3);
        _qvCmdResp resp{};
        char destination[64] = {};
        UINT32 length = c.capacity;
        ASSERT_EQ(ixoManagementCmdResp(&cmd, &resp, "cdb", &length, destination, nullptr), kMgmtOk);
        EXPECT_EQ(length, c.length) << c.capacity;
        EXPECT_EQ(std::string(destination, strnlen(destination, sizeof(destination))), c.data);
    }
}

TEST_F(ManagementExchange, AFailedReplyEndsWithTheProcessesFailure)
{
    // No data-ready message follows, so the failed status alone must end the call.
    FakeProcess process([](FakeProcess& p, const Received& r) { p.respondTo(r.cmd, kQvCmdRespFailed); });
    qvCmdBlock cmd = command(QV_CMD_MGMT | QV_CMD_NO_PAY, 3);
    _qvCmdResp resp{};
    char destination[8];
    UINT32 length = sizeof(destination);
    EXPECT_EQ(ixoManagementCmdResp(&cmd, &resp, "cdb", &length, destination, nullptr), kMgmtProcessFailed);
}

TEST_F(ManagementExchange, NotifyDrainsStaleAnswersAndTheAsynchronousNotifyLeavesThem)
{
    UINT32 stale = 0xABCD;
    ASSERT_EQ(vx::msgQSend(qvFromRtpQ, reinterpret_cast<char*>(&stale), sizeof(stale), NO_WAIT, 0), OK);
    qvCmdBlock cmd = command(QV_CMD_NO_PAY | QV_CMD_FLUSH_DISKS);
    // No FakeProcess runs here, so both commands stay on the outgoing queue to be counted. The
    // asynchronous call comes first because the other one empties the answer queue.
    EXPECT_EQ(ixoManagementNotifyAsync(&cmd, nullptr), 0);
    EXPECT_EQ(vx::msgQNumMsgs(qvFromRtpQ), 1);
    EXPECT_EQ(ixoManagementNotify(&cmd, nullptr), 0);
    EXPECT_EQ(vx::msgQNumMsgs(qvFromRtpQ), 0);
    EXPECT_EQ(vx::msgQNumMsgs(qvToRtpQ), 2);
}

// Two kernel threads exchange with the process at once. Each exchange drains
// the answer queue before it sends; were the exchanges to overlap, one
// thread's drain would discard the other's answer and that thread would wait
// for ever.
TEST_F(ManagementExchange, TwoThreadsExchangingAtOnceLoseNoResponse)
{
    constexpr int kExchanges = 300;
    FakeProcess process;
    std::atomic<int> failures{0};
    auto exchange = [&] {
        for (int i = 0; i < kExchanges; ++i) {
            qvCmdBlock cmd = command(QV_CMD_MGMT | QV_CMD_NO_PAY, 1);
            _qvCmdResp resp{};
            // Comparing the ids also catches an answer handed to the wrong thread.
            if (ixoManagementCmdReq(&cmd, &resp, "x", 0, nullptr, nullptr) != kMgmtOk || resp.reqID != cmd.reqID) {
                ++failures;
            }
        }
    };
    StoppableTask first(exchange);
    StoppableTask second(exchange);
    EXPECT_TRUE(first.waitFinished()) << "an answer was lost";
    EXPECT_TRUE(second.waitFinished()) << "an answer was lost";
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(process.received().size(), size_t(2 * kExchanges));
}

TEST(RequestIds, CountUpSkippingZero)
{
    // Starts two steps below the wrap: the first id is 0xFFFFFFFF, and the next step gives 0,
    // which is passed over for 1.
    g_HostRequestID = 0xFFFFFFFE;
    EXPECT_EQ(ixoGetNextRequestID(), 0xFFFFFFFFu);
    EXPECT_EQ(ixoGetNextRequestID(), 1u);
    EXPECT_EQ(ixoGetNextRequestID(), 2u);
}

} // namespace
