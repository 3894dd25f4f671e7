// The management queue's intake as the kernel drives it: its messages on
// "/qvToRtpQ" (the kernel's notify for notifications), answers read on
// "/qvFromRtpQ", the transport started as the process starts it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi/kernelRtpRecords.h"
#include "ixo/hostapp/HAManager.h"
#include "ixo/hostrequest/HRMStatistics.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/reclaim/AbubContainer.h"
#include "ixo/transport/USBHostRequest.h"
#include "ixo/transport/USBTransport.h"
#include "ixo/transport/USBTransportLock.h"
#include "ixo/writejournal/J1Tag.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/services/managementExchange.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/DataBufferPools.h"

namespace {

constexpr UINT32 kSyncCache = QV_CMD_NO_PAY | QV_CMD_FUA;
// Generous: an intake that has not answered by then is stuck.
constexpr int kAnswerSeconds = 20;
// The reqID of an answer that never came.
constexpr UINT32 kNoAnswer = 0xFFFFFFFF;

// The process's start-up order over the kernel's channel (made before any
// test): the request manager, the management thread, then the transport
// with its intake threads.
void startChannel()
{
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    ASSERT_TRUE(databufferpools::poolsReady());
    HRManager& hrm = *HRManager::GetInstance();
    if (!hrm.hasInitialised()) {
        ASSERT_EQ(hrm.Initialize().value, StatusCode::Success);
    }
    ASSERT_EQ(HAManager::GetInstance()->Initialize().value, StatusCode::Success);
    // Another test of the program may have started the transport first.
    USBTransport& transport = *USBTransport::GetInstance();
    (void)transport.Initialize();
    ASSERT_TRUE(transport.hasInitialised());
}

qvCmdBlock block(UINT32 flags, UINT32 lun = 0, UINT32 reqID = 0)
{
    qvCmdBlock cmd{};
    cmd.flags = flags;
    cmd.lun = static_cast<UINT8>(lun);
    cmd.reqID = reqID;
    return cmd;
}

std::string bytesOf(const qvCmdBlock& cmd) { return {reinterpret_cast<const char*>(&cmd), sizeof cmd}; }

PackedStatusCode code(StatusCode status) { return static_cast<PackedStatusCode>(status.value); }

// Messages sent as they stand, as one exchange of the kernel's, then its
// answer (reqID kNoAnswer when none came in time).
_qvCmdResp sendExchange(const std::vector<std::string>& messages, UINT32 reqID)
{
    (void)vx::semTake(toRtpQSem, WAIT_FOREVER);
    ixoDrainQueue(qvFromRtpQ);
    for (const std::string& message : messages) {
        EXPECT_EQ(vx::msgQSend(qvToRtpQ, message.data(), message.size(), WAIT_FOREVER, vx::MSG_PRI_NORMAL), OK);
    }
    _qvCmdResp resp{};
    resp.reqID = kNoAnswer;
    const int limit = kAnswerSeconds * vx::sysClkRateGet();
    for (;;) {
        char received[64];
        const ssize_t got = vx::msgQReceive(qvFromRtpQ, received, sizeof received, limit);
        if (got < 0) {
            ADD_FAILURE() << "no answer to request " << reqID;
            resp.reqID = kNoAnswer;
            break;
        }
        if (got == static_cast<ssize_t>(sizeof resp)) {
            std::memcpy(&resp, received, sizeof resp);
            if (resp.reqID == reqID) {
                break;
            }
        }
    }
    vx::semGive(toRtpQSem);
    return resp;
}

// A cache synchronise answered: everything sent before it has been taken.
_qvCmdResp syncCache(UINT32 reqID) { return sendExchange({bytesOf(block(kSyncCache, 0, reqID))}, reqID); }

void notify(UINT32 flags, UINT32 lun)
{
    qvCmdBlock cmd = block(flags, lun);
    ASSERT_EQ(ixoManagementNotify(&cmd, nullptr), kMgmtOk);
}

class USBTransportMgmtTest : public ::testing::Test {
protected:
    void SetUp() override { startChannel(); }
};

TEST_F(USBTransportMgmtTest, CacheSynchroniseIsAnsweredWithItsOwnIdAtOnce)
{
    for (UINT32 reqID : {1u, 0x7FFFu, 0xDEADBEEFu}) {
        const _qvCmdResp resp = syncCache(reqID);
        EXPECT_EQ(resp.reqID, reqID);
        EXPECT_EQ(resp.status, 0);
        EXPECT_EQ(resp.flags, 0u);
        EXPECT_EQ(resp.errorCode, code(StatusCode::Success));
    }
}

// The management thread answers the command unknown; what matters here is
// that the intake read exactly the messages the command has: a message too
// many or too few would take the next exchange's block as this one's.
TEST_F(USBTransportMgmtTest, ManagementCommandsReadTheirFollowUpsAndNoMore)
{
    struct Case {
        const char* name;
        UINT32 flags;
        UINT32 cdbBytes;
        UINT32 payloadBytes;
    };
    const Case cases[] = {
        {"no payload: two messages", QV_CMD_MGMT | QV_CMD_NO_PAY, 10, 0},
        {"payload: three messages", QV_CMD_MGMT, 10, 24},
        {"44-byte CDB and a large payload", QV_CMD_MGMT, 44, 60000},
        {"empty payload message", QV_CMD_MGMT, 6, 0},
    };
    UINT32 reqID = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvCmdBlock cmd = block(c.flags, 0, ++reqID);
        cmd.numBlks = c.cdbBytes;
        cmd.dataLen = c.payloadBytes;
        std::string cdb(c.cdbBytes, '\0');
        cdb[0] = '\x5A';
        std::vector<std::string> messages = {bytesOf(cmd), cdb};
        if ((c.flags & QV_CMD_NO_PAY) == 0) {
            messages.emplace_back(c.payloadBytes, '\xA5');
        }
        const _qvCmdResp resp = sendExchange(messages, reqID);
        EXPECT_EQ(resp.reqID, reqID);
        EXPECT_EQ(resp.status, kQvCmdRespFailed);
        EXPECT_EQ(resp.errorCode, code(StatusCode::UnknownScsiRequest));
        EXPECT_EQ(syncCache(++reqID).reqID, reqID) << "the queue is still in step";
    }
}

// The host's lengths reach the process through the kernel: a message that
// is not as long as they say is answered as an error, and the intake reads
// on.
TEST_F(USBTransportMgmtTest, HostLengthMismatchesAreAnsweredNeverHalt)
{
    struct Case {
        const char* name;
        UINT32 flags;
        UINT32 numBlks;
        UINT32 dataLen;
        size_t cdbSent;
        size_t payloadSent;
    };
    const Case cases[] = {
        {"short CDB", QV_CMD_MGMT | QV_CMD_NO_PAY, 12, 0, 8, 0},
        {"long CDB", QV_CMD_MGMT | QV_CMD_NO_PAY, 12, 0, 16, 0},
        {"CDB length past 44", QV_CMD_MGMT | QV_CMD_NO_PAY, 100, 0, 100, 0},
        {"no CDB", QV_CMD_MGMT | QV_CMD_NO_PAY, 0, 0, 0, 0},
        {"CDB length past 44 with a payload", QV_CMD_MGMT, 45, 8, 45, 8},
        {"short payload", QV_CMD_MGMT, 10, 512, 10, 100},
        {"long payload", QV_CMD_MGMT, 10, 16, 10, 4096},
        {"payload past the queue's largest message", QV_CMD_MGMT, 10, 0x20000, 10, 0x10000},
    };
    UINT32 reqID = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvCmdBlock cmd = block(c.flags, 0, ++reqID);
        cmd.numBlks = c.numBlks;
        cmd.dataLen = c.dataLen;
        std::vector<std::string> messages = {bytesOf(cmd), std::string(c.cdbSent, '\x5A')};
        if ((c.flags & QV_CMD_NO_PAY) == 0) {
            messages.emplace_back(c.payloadSent, 'p');
        }
        const _qvCmdResp resp = sendExchange(messages, reqID);
        EXPECT_EQ(resp.status, kQvCmdRespFailed);
        EXPECT_EQ(resp.errorCode, code(StatusCode::BadIOLength));
        EXPECT_EQ(syncCache(++reqID).reqID, reqID) << "the intake reads on";
    }
}

TEST_F(USBTransportMgmtTest, InterfaceStackStates)
{
    USBTransport& transport = *USBTransport::GetInstance();
    HRManager& hrm = *HRManager::GetInstance();
    struct Step {
        const char* name;
        UINT32 flags;
        UINT32 interfaceNum;
        int state3;   // interface 3's state afterwards
        int upChange; // transports up, against before the step
    };
    const Step steps[] = {
        {"interface 3 up", QV_CMD_CONTROL | QV_STACK_UP, 3, 0, 1},
        {"interface 3 up again: already", QV_CMD_CONTROL | QV_STACK_UP, 3, 0, 0},
        {"interface 3 update keeping the count", QV_CMD_CONTROL | QV_STACK_UP_NO_CHANGE, 3, 2, 0},
        {"interface 7 up: ignored", QV_CMD_CONTROL | QV_STACK_UP, 7, 2, 0},
        {"interface 7 down: ignored", QV_CMD_CONTROL | QV_STACK_DOWN, 7, 2, 0},
        {"interface 255 update: ignored", QV_CMD_CONTROL | QV_STACK_DOWN_NO_CHANGE, 255, 2, 0},
        {"interface 3 down", QV_CMD_CONTROL | QV_STACK_DOWN, 3, 1, -1},
        {"interface 3 down again: already", QV_CMD_CONTROL | QV_STACK_DOWN, 3, 1, 0},
    };
    UINT32 reqID = 900;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int before = static_cast<int>(hrm.numTransportsUp());
        const int others[] = {transport.interfaceState(0), transport.interfaceState(4)};
        notify(step.flags, step.interfaceNum);
        ASSERT_EQ(syncCache(++reqID).reqID, reqID);
        EXPECT_EQ(transport.interfaceState(3), step.state3);
        EXPECT_EQ(static_cast<int>(hrm.numTransportsUp()) - before, step.upChange);
        EXPECT_EQ(transport.interfaceState(0), others[0]);
        EXPECT_EQ(transport.interfaceState(4), others[1]);
    }
}

// Logins and logouts count in the LUN's use count and mark the host
// application's cache; a LUN without a slot changes nothing and stops
// nothing.
TEST_F(USBTransportMgmtTest, LoginsAndLogoutsKeepTheLunBookkeeping)
{
    AbubContainer& uses = *AbubContainer::GetInstance();
    HAManager::HamCache& cache = HAManager::GetInstance()->mHamCache;
    constexpr UINT32 kLun = 5;
    struct Step {
        UINT32 flags;
        UINT32 lun;
        INT32 uses;
        bool loggedIn;
    };
    const Step steps[] = {
        {QV_CMD_RESET_RECV, kLun, 1, true},        {QV_CMD_RESET_RECV, kLun, 2, true},
        {QV_STACK_DOWN_NO_CHANGE, kLun, 1, false}, {QV_CMD_RESET_RECV, 200, 1, false},
        {QV_STACK_DOWN_NO_CHANGE, 16, 1, false},   {QV_STACK_UP_NO_CHANGE, 99, 1, false},
        {QV_STACK_UP_NO_CHANGE, kLun, 0, false},   {QV_STACK_DOWN_NO_CHANGE, kLun, 0, false},
    };
    UINT32 reqID = 1300;
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        notify(step.flags, step.lun);
        ASSERT_EQ(syncCache(++reqID).reqID, reqID);
        EXPECT_EQ(uses.LunUseCount(kLun), step.uses);
        EXPECT_EQ(cache.loggedIn(kLun), step.loggedIn);
    }
}

// A disconnect forgets the last read: one not answered yet is marked ABORT
// for whoever finishes it, one answered and still held is left to its
// holder; neither is deleted here (the test owns them).
TEST_F(USBTransportMgmtTest, DisconnectForgetsTheLastRead)
{
    USBTransport& transport = *USBTransport::GetInstance();
    struct Case {
        const char* name;
        UINT32 flags;
        bool aborted;
    };
    const Case cases[] = {
        {"unanswered read", ClientRequest::READER | ClientRequest::VALID, true},
        {"answered read still held", ClientRequest::READER | ClientRequest::ACKED | ClientRequest::HOLD, false},
    };
    UINT32 reqID = 1700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* read = new USBHostRequest;
        read->flags = c.flags;
        read->transportOwned = 1;
        {
            USBTransportLock lock;
            read->becomeLastRead();
        }
        notify(QV_CMD_CONTROL | QV_STACK_DOWN, 0);
        ASSERT_EQ(syncCache(++reqID).reqID, reqID);
        {
            USBTransportLock lock;
            EXPECT_EQ(transport.lastRead(), nullptr);
        }
        EXPECT_EQ((read->flags & ClientRequest::ABORT) != 0, c.aborted);
        EXPECT_EQ(read->transportOwned, 0);
        read->flags = 0;
        delete read;
    }
}

// The kernel's disk flush runs the journal's flush of the disks, counted
// as the kernel's request and as a host flush; it is not answered.
TEST_F(USBTransportMgmtTest, FlushDisksIsTheJournalsFlush)
{
    J1Tag& tags = *J1Tag::GetInstance();
    const UINT32 before = tags.GetFlushReasonCount(LxRequest);
    PerfLog::IOStat& flushes = HRManager::GetInstance()->statistics().hrmJ1Flush;
    (void)flushes.mOperations.tick(0);
    notify(QV_CMD_NO_PAY | QV_CMD_FLUSH_DISKS, 0);
    ASSERT_EQ(syncCache(1900).reqID, 1900u);
    EXPECT_EQ(tags.GetFlushReasonCount(LxRequest), before + 1);
    EXPECT_EQ(flushes.mOperations.tick(0), 1u) << "one host flush in the manager's statistics";
}

} // namespace
