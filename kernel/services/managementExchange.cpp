#include "kernel/services/managementExchange.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kernel/services/kernelRtpInterface.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

// Larger than a response, so that a longer message shows its own size.
constexpr size_t kReceiveBufferSize = 64;

class ExchangeLock {
public:
    ExchangeLock() { (void)vx::semTake(toRtpQSem, WAIT_FOREVER); } // never deleted
    ~ExchangeLock() { vx::semGive(toRtpQSem); }
    ExchangeLock(const ExchangeLock&) = delete;
    ExchangeLock& operator=(const ExchangeLock&) = delete;
};

// One message of an exchange, sent while the wait state says so.
struct Message {
    const void* data;
    size_t bytes;
    _interfaceThreadCurrentWaitState state;
    const char* failure;
};

bool sendMessage(const void* data, size_t bytes)
{
    return vx::msgQSend(qvToRtpQ, static_cast<const char*>(data), bytes, WAIT_FOREVER, vx::MSG_PRI_NORMAL) == OK;
}

// Sends the messages in order, stopping at the first failure.
bool sendAll(const Message* messages, size_t count, _interfaceErrorDelayCondition* delay)
{
    for (const Message* m = messages; m != messages + count; ++m) {
        interfaceMarkWaitState(m->state, delay);
        if (!sendMessage(m->data, m->bytes)) {
            printf("%s\n", m->failure);
            return false;
        }
    }
    return true;
}

ssize_t receiveMessage(MgmtReceive receive, void* buffer, size_t bytes)
{
    if (receive != nullptr) {
        return receive(buffer, bytes);
    }
    return vx::msgQReceive(qvFromRtpQ, static_cast<char*>(buffer), bytes, WAIT_FOREVER);
}

// Waits for the response to cmd; an abort ends the wait whatever its id.
int awaitResponse(const qvCmdBlock* cmd, _qvCmdResp* resp, const char* failure, _interfaceErrorDelayCondition* delay,
                  MgmtReceive receive)
{
    interfaceMarkWaitState(IF_WAITING_RTP_HRM_REQ_RESPONSE, delay);
    for (;;) {
        char message[kReceiveBufferSize];
        ssize_t got = receiveMessage(receive, message, sizeof(message));
        if (got < 0) {
            printf("%s\n", failure);
            return kMgmtSendOrReceiveFailed;
        }
        if (size_t(got) != sizeof(_qvCmdResp)) {
            continue;
        }
        memcpy(resp, message, sizeof(*resp));
        if ((resp->flags & QV_CMD_RESET_RECV) != 0) {
            return kMgmtAborted;
        }
        if (resp->reqID == cmd->reqID) {
            return kMgmtOk;
        }
    }
}

// Copies the reply that the scatter list describes, end to end and never
// past the destination's end; the reply's length.
UINT32 copyReply(void* destination, UINT32 capacity, UINT32 resid)
{
    UINT32 count = std::min<UINT32>(qvSgListCount(gSGL), kQvSgListMaxElements);
    UINT32 copied = 0;
    for (UINT32 i = 0; i < count; ++i) {
        UINT32 now = std::min(qvSgListLength(gSGL, i), capacity - copied);
        if (now != 0) {
            memcpy(static_cast<char*>(destination) + copied, qvSgListBuffer(gSGL, i), now);
        }
        copied += now;
    }
    return std::min(ixoManagementReplyLength(resid), copied);
}

int finish(int result, _interfaceErrorDelayCondition* delay)
{
    interfaceMarkReadyState(delay);
    return result;
}

} // namespace

int ixoManagementCmd(qvCmdBlock* cmd, _qvCmdResp* resp, _interfaceErrorDelayCondition* delay, MgmtReceive receive)
{
    interfaceMarkWaitState(IF_WAITING_RTP_HRM_REQ_CMD_SEND, delay);
    ExchangeLock lock;
    ixoDrainQueue(qvFromRtpQ);
    const Message command = {cmd, sizeof(*cmd), IF_WAITING_RTP_HRM_REQ_CMD_SEND,
                             "Error on msgQSend in ixoManagementCmd"};
    if (!sendAll(&command, 1, delay)) {
        return finish(kMgmtSendOrReceiveFailed, delay);
    }
    return finish(awaitResponse(cmd, resp, "Error on msgQReceive in ixoManagementCmd", delay, receive), delay);
}

int ixoManagementCmdReq(qvCmdBlock* cmd, _qvCmdResp* resp, const void* cdb, UINT32, const void* payload,
                        _interfaceErrorDelayCondition* delay, MgmtReceive receive)
{
    interfaceMarkWaitState(IF_WAITING_RTP_HRM_REQ_CMD_SEND, delay);
    ExchangeLock lock;
    ixoDrainQueue(qvFromRtpQ);
    const Message messages[] = {
        {cmd, sizeof(*cmd), IF_WAITING_RTP_HRM_REQ_CMD_SEND,
         "Error on msgQSend of comand block in ixoManagementCmdReq"},
        {cdb, cmd->numBlks, IF_WAITING_RTP_HRM_REQ_CDB_SEND, "Error on msgQSend of CDB in ixoManagementCmdReq"},
        {payload, cmd->dataLen, IF_WAITING_RTP_HRM_REQ_DATA_SEND,
         "Error on msgQSend of payload in ixoManagementCmdReq"},
    };
    // The process expects no payload message when the command says so.
    size_t count = (cmd->flags & QV_CMD_NO_PAY) != 0 ? 2 : 3;
    if (!sendAll(messages, count, delay)) {
        return finish(kMgmtSendOrReceiveFailed, delay);
    }
    return finish(awaitResponse(cmd, resp, "Error on msgQReceive in ixoManagementCmdReq", delay, receive), delay);
}

int ixoManagementCmdResp(qvCmdBlock* cmd, _qvCmdResp* resp, const void* cdb, UINT32* length, void* destination,
                         _interfaceErrorDelayCondition* delay, MgmtReceive receive)
{
    interfaceMarkWaitState(IF_WAITING_RTP_HRM_REQ_CMD_SEND, delay);
    ExchangeLock lock;
    ixoDrainQueue(qvFromRtpQ);
    const Message messages[] = {
        {cmd, sizeof(*cmd), IF_WAITING_RTP_HRM_REQ_CMD_SEND,
         "Error on msgQSend of command block in ixoManagementCmdResp"},
        {cdb, cmd->numBlks, IF_WAITING_RTP_HRM_REQ_CMD_SEND, "Error on msgQSend of CDB block in ixoManagementCmdResp"},
    };
    if (!sendAll(messages, 2, delay)) {
        return finish(kMgmtSendOrReceiveFailed, delay);
    }
    int result = awaitResponse(cmd, resp, "Error on msgQReceive of response in ixoManagementCmdResp", delay, receive);
    if (result != kMgmtOk) {
        return finish(result, delay);
    }
    if (resp->status == kQvCmdRespFailed) {
        return finish(kMgmtProcessFailed, delay);
    }
    interfaceMarkWaitState(IF_WAITING_RTP_HRM_REQ_SGL_DATA, delay);
    char ready[kReceiveBufferSize];
    if (receiveMessage(receive, ready, sizeof(ready)) < 0) {
        printf("Error on msgQReceive of SGL in ixoManagementCmdResp\n");
        return finish(kMgmtSendOrReceiveFailed, delay);
    }
    *length = copyReply(destination, *length, resp->resid);
    return finish(kMgmtOk, delay);
}

int ixoManagementNotify(qvCmdBlock* cmd, _interfaceErrorDelayCondition* delay)
{
    interfaceMarkWaitState(IF_WAITING_RTP_HRM_REQ_CMD_SEND, delay);
    ExchangeLock lock;
    ixoDrainQueue(qvFromRtpQ);
    const Message command = {cmd, sizeof(*cmd), IF_WAITING_RTP_HRM_REQ_CMD_SEND,
                             "Error on msgQSend in ixoManagementNotify"};
    bool sent = sendAll(&command, 1, delay);
    return finish(sent ? kMgmtOk : kMgmtSendOrReceiveFailed, delay);
}

int ixoManagementNotifyAsync(qvCmdBlock* cmd, _interfaceErrorDelayCondition* delay)
{
    interfaceMarkWaitState(IF_WAITING_RTP_HRM_REQ_CMD_SEND, delay);
    ExchangeLock lock;
    while (!sendMessage(cmd, sizeof(*cmd))) {
        printf("Error on msgQSend in ixoManagementNotifyAsync\n");
        vx::taskDelay(1);
    }
    return finish(kMgmtOk, delay);
}

UINT32 ixoManagementReplyLength(UINT32 resid)
{
    UINT32 count = std::min<UINT32>(qvSgListCount(gSGL), kQvSgListMaxElements);
    UINT64 total = 0;
    for (UINT32 i = 0; i < count; ++i) {
        total += qvSgListLength(gSGL, i);
    }
    UINT64 reply = total > resid ? total - resid : 0;
    return UINT32(std::min<UINT64>(reply, UINT32(-1)));
}

void ixoDrainQueue(MSG_Q_ID queue)
{
    char discard;
    while (vx::msgQReceive(queue, &discard, sizeof(discard), NO_WAIT) >= 0) {}
    if (errno != vx::S_objLib_OBJ_UNAVAILABLE) {
        printf("Mass Storage: WARN: Unexpected error while draining Receive from RTP queue\n");
    }
}

void interfaceUpdateWaitStateTimes(_interfaceErrorDelayCondition* delay)
{
    UINT32 now = vx::tickGet();
    UINT32 elapsed = now - delay->waitTimeStart;
    int state = delay->curRequestType;
    delay->maxWaitTimeOnRTP[state] = std::max(delay->maxWaitTimeOnRTP[state], elapsed);
    delay->totalWaitTime[state] += elapsed;
    delay->totaNumWaits[state] += 1;
    delay->waitTimeStart = now;
}

void interfaceMarkWaitState(_interfaceThreadCurrentWaitState state, _interfaceErrorDelayCondition* delay)
{
    if (delay == nullptr) {
        return;
    }
    if (delay->doDelayCalc != 0) {
        if (delay->curRequestType == IF_NOT_WAITING && delay->msWaitingOnHRM == 0) {
            delay->waitTimeStart = vx::tickGet();
        } else {
            interfaceUpdateWaitStateTimes(delay);
        }
    }
    delay->msWaitingOnHRM = 1;
    delay->curRequestType = state;
}

void interfaceMarkReadyState(_interfaceErrorDelayCondition* delay)
{
    if (delay == nullptr) {
        return;
    }
    if (delay->doDelayCalc != 0 && delay->curRequestType != IF_NOT_WAITING) {
        interfaceUpdateWaitStateTimes(delay);
    }
    delay->msWaitingOnHRM = 0;
    delay->curRequestType = IF_NOT_WAITING;
}
