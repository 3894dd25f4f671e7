// The kernel's side of the management path to the storage process: whole
// messages on "/qvToRtpQ" (a command block, then a CDB message and a
// payload message as the command says) answered by a response on
// "/qvFromRtpQ" (and, for replies that carry data, a 4-byte data-ready
// message with the data described by the scatter list in "/usbSgList").
//
// Every exchange drains "/qvFromRtpQ" of stale answers before it sends, so
// an exchange holds toRtpQSem from that drain until its response has
// arrived: one exchange at a time across all kernel threads, so that no
// drain can discard another exchange's response.
#pragma once

#include <sys/types.h>

#include "abi/kernelRtpRecords.h"
#include "platform/vx/msgQLib.h"

enum _interfaceThreadCurrentWaitState {
    IF_NOT_WAITING = 0,
    IF_WAITING_RTP_HRM_REQ_CMD_SEND = 1,
    IF_WAITING_RTP_HRM_REQ_CDB_SEND = 2,
    IF_WAITING_RTP_HRM_REQ_DATA_SEND = 3,
    IF_WAITING_RTP_HRM_REQ_RESPONSE = 4,
    IF_WAITING_RTP_HRM_REQ_SGL_DATA = 5,
};

enum _interfaceThreadCurrentCmdState {
    IF_NO_COMMAND = 0,
    IF_WAITING_READ_REQ = 1,
    IF_WAITING_WRITE_JOURNAL_ALLOCATE = 2,
    IF_WAITING_MODE_SENSE10_VENDOR_SPECIFIC_REQ_CMD = 3,
    IF_WAITING_VENDOR_UNIQUE_REQ_CMD = 4,
    IF_WAITING_WRITE_REQ_SEND = 5,
    IF_WAITING_WRITE_REQ_RESPONSE = 6,
    IF_WAITING_WRITE_JOURNAL_SPACE = 7,
    IF_WAITING_MODE_SELECT10_VENDOR_SPECIFIC_REQ_CMD = 8,
    IF_WAITING_VENDOR_SPECIFIC_EA_REQ_CMD = 9,
    IF_WAITING_SYNC_CACHE_SEND = 10,
    IF_WAITING_SYNC_CACHE_RESPONSE = 11,
    IF_WAITING_DISK_FLUSH_SEND = 12,
    IF_WAITING_LUN_USAGE_SEND = 13,
};

constexpr int kInterfaceWaitStates = 256;

// Time a caller spends waiting on the process, per wait state; each
// transport thread keeps its own.
struct _interfaceErrorDelayCondition {
    UINT64 totalWaitTime[kInterfaceWaitStates]; // ticks
    UINT32 maxWaitTimeOnRTP[kInterfaceWaitStates];
    UINT32 totaNumWaits[kInterfaceWaitStates];
    UINT32 waitTimeStart; // tick
    UINT32 doDelayCalc;   // keep statistics
    int msWaitingOnHRM;   // a wait is in progress
    _interfaceThreadCurrentWaitState curRequestType;
    _interfaceThreadCurrentCmdState curCommandType;
};

// How an exchange receives a message from "/qvFromRtpQ": its length, or -1
// on a failure. Null: a receive without time-out.
using MgmtReceive = ssize_t (*)(void* buffer, size_t maxBytes);

// Results of the exchanges.
constexpr int kMgmtOk = 0;
constexpr int kMgmtSendOrReceiveFailed = -1;
constexpr int kMgmtAborted = -2;
constexpr int kMgmtProcessFailed = -3;

// The delay record may be null (no statistics).
// Command only; response awaited.
[[nodiscard]] int ixoManagementCmd(qvCmdBlock* cmd, _qvCmdResp* resp, _interfaceErrorDelayCondition* delay,
                                   MgmtReceive receive = nullptr);
// Command, CDB (numBlks bytes) and payload (dataLen bytes); response awaited.
[[nodiscard]] int ixoManagementCmdReq(qvCmdBlock* cmd, _qvCmdResp* resp, const void* cdb, UINT32 length,
                                      const void* payload, _interfaceErrorDelayCondition* delay,
                                      MgmtReceive receive = nullptr);
// Command and CDB; response and reply data awaited. *length holds the
// destination's capacity on entry and the reply's length on return.
[[nodiscard]] int ixoManagementCmdResp(qvCmdBlock* cmd, _qvCmdResp* resp, const void* cdb, UINT32* length,
                                       void* destination, _interfaceErrorDelayCondition* delay,
                                       MgmtReceive receive = nullptr);
// The length of the reply the scatter list describes, less `resid`, however
// much of it a destination held.
UINT32 ixoManagementReplyLength(UINT32 resid);
// Command only, no response; 0 or -1.
[[nodiscard]] int ixoManagementNotify(qvCmdBlock* cmd, _interfaceErrorDelayCondition* delay);
// Like ixoManagementNotify, but sends again until the send succeeds and
// leaves "/qvFromRtpQ" alone; 0.
int ixoManagementNotifyAsync(qvCmdBlock* cmd, _interfaceErrorDelayCondition* delay);

// Discards every waiting message.
void ixoDrainQueue(MSG_Q_ID queue);

void interfaceMarkWaitState(_interfaceThreadCurrentWaitState state, _interfaceErrorDelayCondition* delay);
void interfaceMarkReadyState(_interfaceErrorDelayCondition* delay);
void interfaceUpdateWaitStateTimes(_interfaceErrorDelayCondition* delay);
