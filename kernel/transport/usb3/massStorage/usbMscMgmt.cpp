#include "kernel/transport/usb3/massStorage/usbMscMgmt.h"

#include <algorithm>
#include <cstring>

#include "kernel/base/oxaPrintf.h"
#include "kernel/board/serialNumber.h"
#include "kernel/disk/diskByteOrder.h"
#include "kernel/services/j1BufferPools.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/transport/usb3/massStorage/usbMsc.h"
#include "kernel/transport/usb3/massStorage/usbMscBot.h"
#include "kernel/transport/usb3/massStorage/usbMscHostInterface.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "kernel/transport/usb3/massStorage/usbMscRtp.h"
#include "kernel/transport/usb3/massStorage/usbMscScsi.h"
#include "kernel/transport/usb3/massStorage/usbMscWrite.h"

int usbMgmtDebug = 0;
_interfaceErrorDelayCondition usbErrStat{};

namespace {

UINT8 stagedAnswer[kUsbMscMgmtBufferBytes];

constexpr UINT8 kInquiry = 0x12;
constexpr UINT32 kTunnelInquiryMinimum = 512;
constexpr UINT32 kTunnelInquiryAnswerBytes = 96;
constexpr UINT32 kTunnelSerialOffset = 36;
constexpr UINT32 kTunnelSerialBytes = 20;
// A message on the management queues is at most this long.
constexpr UINT32 kMgmtMessageMax = 0x10000;
constexpr UINT32 kStagedDataMax = kUsbMscMgmtBufferBytes - sizeof(AtaMgmtRespHeader_);

// The texts of one kind of exchange.
struct Texts {
    const char* receiveFailed;
    const char* aborted;
    const char* refused;
};

constexpr Texts kVendorUnique = {"VendorUnique: Recieve from RTP failed", "USB VendorUnique: Request aborted",
                                 "VendorUnique: RTP returned error"};
constexpr Texts kModeSense10 = {"ModeSense(10): Response from RTP failed", "USB ModeSense(10): 1. Request aborted",
                                "ModeSense(10): RTP returned error failed"};
constexpr Texts kModeSelect10 = {"ModeSelect(10): Response from RTP failed", "USB ModeSelect(10): Request aborted",
                                 "VendorUnique: RTP returned error"};

// The allocation or parameter-list length of the CDB.
UINT32 cdbLength(const usb_tgt_msc_lun* pLun) { return getBe16(pLun->pUsbTgtMscDev->cmd + 7); }

void setSense(usb_tgt_msc_lun* pLun, UINT8 key, UINT8 asc) { usbTgtMscSenseDataForm(pLun->pSenseData, key, asc, 0); }

// The wait for the answer: the request state says so, and a reset-storm
// reboot is honoured between the steps.
ssize_t receiveAnswer(void* buffer, size_t maxBytes)
{
    usbMscSetReqState(kUsbMscReqMgmtSent);
    return usbMscRecvFromRtp(buffer, maxBytes);
}

qvCmdBlock managementBlock(UINT32 flags, UINT32 dataLen, UINT32 cdbBytes)
{
    qvCmdBlock cmd{};
    cmd.flags = flags;
    cmd.dataLen = dataLen;
    cmd.numBlks = cdbBytes;
    cmd.reqID = ixoGetNextRequestID();
    return cmd;
}

// The sense and console line of an exchange that did not succeed; ERROR.
STATUS failed(usb_tgt_msc_lun* pLun, int result, const Texts& texts, UINT32 reqID)
{
    usbMscSetReqState(kUsbMscReqResponse);
    switch (result) {
    case kMgmtAborted:
        if ((usbMscGetReqFlags() & kUsbMscReqFlagAbort) != 0) {
            (void)usbRbcSendAbortCommand(reqID); // the process may be gone: nothing more to do
        }
        OxaPrintf("%s\n", texts.aborted);
        usbMscPrintReqTimestamp();
        setSense(pLun, kSenseNotReady, kAscLogicalUnitNotReady);
        break;
    case kMgmtProcessFailed:
        OxaPrintf("%s\n", texts.refused);
        setSense(pLun, kSenseIllegalRequest, kAscInvalidFieldInCdb);
        break;
    default:
        OxaPrintf("%s\n", texts.receiveFailed);
        setSense(pLun, kSenseNotReady, kAscLogicalUnitNotReady);
        break;
    }
    return ERROR;
}

// A command that returns data, or none: its answer gathered into `pBuf`.
STATUS exchangeForData(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize, const Texts& texts)
{
    usb_tgt_msc_dev* dev = pLun->pUsbTgtMscDev;
    *ppData = nullptr;
    *pSize = 0;
    UINT8* buffer = usbTgtMscEmptyBufGet(dev);
    if (buffer == nullptr) {
        setSense(pLun, kSenseNotReady, kAscLogicalUnitNotReady);
        return ERROR;
    }
    qvCmdBlock cmd = managementBlock(QV_CMD_NO_PAY | QV_CMD_MGMT, 0, kUsbMscMgmtCdbBytes);
    _qvCmdResp resp{};
    UINT32 length = kUsbMscBufSize;
    usbMscSetReqState(kUsbMscReqMgmtSending);
    int result = ixoManagementCmdResp(&cmd, &resp, dev->cmd, &length, buffer, nullptr, receiveAnswer);
    if (result == kMgmtOk && resp.status == kQvCmdRespFailed) {
        result = kMgmtProcessFailed;
    }
    // An answer larger than the buffer would reach the host cut short.
    if (result == kMgmtOk && ixoManagementReplyLength(resp.resid) > kUsbMscBufSize) {
        OxaPrintf("%s: answer of %u bytes refused\n", __func__, ixoManagementReplyLength(resp.resid));
        result = kMgmtProcessFailed;
    }
    const UINT32 wanted = cdbLength(pLun);
    if (result != kMgmtOk || wanted == 0) {
        usbTgtMscEmptyBufRelease(dev); // no data phase will
    }
    if (result != kMgmtOk) {
        return failed(pLun, result, texts, cmd.reqID);
    }
    usbMscSetReqState(kUsbMscReqResponse);
    *ppData = wanted == 0 ? nullptr : buffer;
    *pSize = std::min(length, wanted);
    setSense(pLun, 0, 0);
    return OK;
}

// A command that carries a payload: `pBuf` receives it first.
STATUS reservePayload(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize)
{
    UINT8* buffer = usbTgtMscEmptyBufGet(pLun->pUsbTgtMscDev);
    if (buffer == nullptr) {
        setSense(pLun, kSenseNotReady, kAscLogicalUnitNotReady);
        return ERROR;
    }
    *ppData = buffer;
    *pSize = cdbLength(pLun); // at most 0xFFFF: within the buffer
    setSense(pLun, 0, 0);
    return OK;
}

STATUS sendPayload(usb_tgt_msc_lun* pLun, const Texts& texts)
{
    usb_tgt_msc_dev* dev = pLun->pUsbTgtMscDev;
    qvCmdBlock cmd = managementBlock(QV_CMD_MGMT, cdbLength(pLun), kUsbMscMgmtCdbBytes);
    _qvCmdResp resp{};
    usbMscSetReqState(kUsbMscReqMgmtSending);
    int result = ixoManagementCmdReq(&cmd, &resp, dev->cmd, 0, dev->pBuf, nullptr, receiveAnswer);
    if (result == kMgmtOk && resp.status == kQvCmdRespFailed) {
        result = kMgmtProcessFailed;
    }
    if (result != kMgmtOk) {
        return failed(pLun, result, texts, cmd.reqID);
    }
    usbMscSetReqState(kUsbMscReqResponse);
    setSense(pLun, 0, 0);
    return OK;
}

// --- The tunnel ---

struct TunnelCommand {
    AtaMgmtCmdHeader_ header;
    const UINT8* cdb;
    const UINT8* data;
};

// Data from the host goes with the command; anything else returns data.
bool carriesData(const AtaMgmtCmdHeader_& h) { return h.direction == IXOAtaMgmtCmdTypeCmdDataOut && h.dataLength != 0; }

// The header, CDB and data must lie in what the write delivered, and each
// must fit the message or buffer it goes to.
bool readTunnelCommand(const usb_tgt_msc_lun* pLun, TunnelCommand* command)
{
    const UINT8* held = static_cast<const UINT8*>(pLun->j1Buffer);
    const UINT64 bytes = pLun->j1BufferLen;
    if (held == nullptr || bytes < sizeof(AtaMgmtCmdHeader_)) {
        return false;
    }
    AtaMgmtCmdHeader_& h = command->header;
    h = {getBe32(held), getBe32(held + 4), getBe32(held + 8), getBe32(held + 12), getBe32(held + 16)};
    const UINT64 withCdb = UINT64(h.cdbLength) + sizeof(AtaMgmtCmdHeader_);
    if (h.cdbLength == 0 || h.cdbLength > kMgmtMessageMax || withCdb > bytes ||
        (carriesData(h) ? h.dataLength > kMgmtMessageMax || withCdb + h.dataLength > bytes
                        : h.dataLength > kStagedDataMax)) {
        OxaPrintf("%s: bad header: cdbLength=%x, dataLength=%x in %llu bytes\n", __func__, h.cdbLength, h.dataLength,
                  (unsigned long long)bytes);
        return false;
    }
    command->cdb = held + sizeof(AtaMgmtCmdHeader_);
    command->data = command->cdb + h.cdbLength;
    return true;
}

// INQUIRY is answered in the kernel: the unit's serial number.
int tunnelInquiry(const TunnelCommand& command, UINT32* readSize)
{
    OxaPrintf("USB: usbTunnel: processing mgmt INQUIRY cmd, len = %d\n", int(command.header.dataLength));
    if (command.header.dataLength < kTunnelInquiryMinimum) {
        OxaPrintf("USB: usbTunnel: bad length %d in mgmt INQUIRY cmd\n", int(command.header.dataLength));
        return kMgmtProcessFailed;
    }
    UINT8* answer = g_mgmtBfr + sizeof(AtaMgmtRespHeader_);
    memset(answer, 0, kTunnelInquiryAnswerBytes);
    char serial[kTunnelSerialBytes + 1] = {};
    (void)ixoReadSerial(serial, sizeof(serial));
    memcpy(answer + kTunnelSerialOffset, serial, strnlen(serial, kTunnelSerialBytes));
    *readSize = kTunnelInquiryMinimum;
    return kMgmtOk;
}

int tunnelExchange(const TunnelCommand& command, UINT32* readSize)
{
    const AtaMgmtCmdHeader_& h = command.header;
    OxaPrintf("%s: mgmt->direction=%x, mgmt->dataLength=%x\n", "usbTunneledMgmtCmd", h.direction, h.dataLength);
    _qvCmdResp resp{};
    int result = kMgmtOk;
    if (carriesData(h)) {
        qvCmdBlock cmd = managementBlock(QV_CMD_MGMT, h.dataLength, h.cdbLength);
        if (usbMgmtDebug != 0) {
            OxaPrintf("USB: usbTunnel: executing cmdresd, CDB addr = 0x%4.4x, datalength = %d, CDB len = %d\n",
                      UINT32(uintptr_t(command.cdb)), int(h.dataLength), int(h.cdbLength));
        }
        result = ixoManagementCmdReq(&cmd, &resp, command.cdb, 0, command.data, &usbErrStat, receiveAnswer);
        *readSize = 0;
    } else {
        qvCmdBlock cmd = managementBlock(QV_CMD_NO_PAY | QV_CMD_MGMT, 0, h.cdbLength);
        *readSize = kStagedDataMax;
        result = ixoManagementCmdResp(&cmd, &resp, command.cdb, readSize, g_mgmtBfr + sizeof(AtaMgmtRespHeader_),
                                      &usbErrStat, receiveAnswer);
        if (usbMgmtDebug != 0) {
            OxaPrintf("USB: usbTunnel: executing cmdresp, CDB addr = %4.4x, readsize = %d, cmd.numBlks = %d\n",
                      UINT32(uintptr_t(command.cdb)), int(*readSize), int(cmd.numBlks));
        }
    }
    if (result == kMgmtOk && resp.status == kQvCmdRespFailed) {
        result = kMgmtProcessFailed;
    }
    return result;
}

void stageAnswer(usb_tgt_msc_lun* pLun, UINT32 readSize)
{
    OxaPrintf("USB: usbTunnel: staging management response, readSize = %d\n", int(readSize));
    putBe32(g_mgmtBfr, IXOAtaMgmtCmdTypeRespSignature);
    putBe32(g_mgmtBfr + 4, IXOAtaMgmtCmdTypeVersion);
    putBe32(g_mgmtBfr + 8, readSize);
    usbLunInfo[pLun->lunIndex].mgmtPending = 1;
}

} // namespace

UINT8* g_mgmtBfr = stagedAnswer;

STATUS usbRbcIxoVendorUnique(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize)
{
    const UINT8* cdb = pLun->pUsbTgtMscDev->cmd;
    const bool returnsData = cdb[0] == 0xEB || (cdb[2] & 0x80) != 0 || cdbLength(pLun) == 0;
    return returnsData ? exchangeForData(pLun, ppData, pSize, kVendorUnique) : reservePayload(pLun, ppData, pSize);
}

STATUS usbMscModeSense10Mgmt(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize)
{
    return exchangeForData(pLun, ppData, pSize, kModeSense10);
}

STATUS usbMscModeSelect10Mgmt(usb_tgt_msc_lun* pLun, UINT8** ppData, UINT32* pSize)
{
    return reservePayload(pLun, ppData, pSize);
}

STATUS usbVendorUniquePayloadToRtp(usb_tgt_msc_lun* pLun) { return sendPayload(pLun, kVendorUnique); }

STATUS usbModeSelect10PayloadToRtp(usb_tgt_msc_lun* pLun)
{
    const UINT8* cdb = pLun->pUsbTgtMscDev->cmd;
    OxaPrintf("%s:, allocLgth %x, cdb[0]=%x, cdb[2]=%x, cdb[3]=%x\n", __func__, cdbLength(pLun), cdb[0], cdb[2],
              cdb[3]);
    return sendPayload(pLun, kModeSelect10);
}

STATUS usbTunneledMgmtCmd(usb_tgt_msc_lun* pLun)
{
    if (pLun->lunIndex >= kUsbMscLunCount) {
        return ERROR;
    }
    UINT64 startLBA = 0;
    UINT32 numBlks = 0;
    if (usbGetWriteParams(pLun, &startLBA, &numBlks) == OK && usbMgmtDebug != 0) {
        OxaPrintf("USB: usbTunnel: processing mgmt cmd numBlks = %4.4x\n", numBlks);
    }
    TunnelCommand command{};
    UINT32 readSize = 0;
    int result = kMgmtProcessFailed;
    bool returnsData = false;
    if (readTunnelCommand(pLun, &command)) {
        const bool inquiry = command.cdb[0] == kInquiry;
        returnsData = inquiry || !carriesData(command.header);
        result = inquiry ? tunnelInquiry(command, &readSize) : tunnelExchange(command, &readSize);
    }
    if (pLun->j1Buffer != nullptr) {
        j1MarkReleased(pLun->j1Buffer, pLun->j1BufferLen);
        pLun->j1Buffer = nullptr;
        pLun->j1BufferLen = 0;
    }
    usbLunInfo[pLun->lunIndex].possibleMgmt = 0;
    if (result != kMgmtOk) {
        OxaPrintf("usbTunnelMgmtCmd: FAIL, status = %d\n", result);
        return ERROR;
    }
    if (returnsData) {
        stageAnswer(pLun, readSize);
    }
    return OK;
}

STATUS usbMscSendStagedMgmt(usb_tgt_msc_lun* pLun)
{
    usb_tgt_msc_dev* dev = pLun->pUsbTgtMscDev;
    const UINT32 hn = usbTgtMscCbw(dev)->dCBWDataTransferLength;
    const UINT32 staged = UINT32(sizeof(AtaMgmtRespHeader_)) + std::min(getBe32(g_mgmtBfr + 8), kStagedDataMax);
    if (hn > staged) {
        memset(g_mgmtBfr + staged, 0, hn - staged); // hn is at most the buffer's size
    }
    usbLunInfo[pLun->lunIndex].mgmtPending = 0;
    if (usbTgtMscBulkErpInit(dev, g_mgmtBfr, hn, kUsbMscPidIn, usbTgtMscBulkInErpCallbackData) != OK) {
        return ERROR;
    }
    dev->uActLen += hn;
    usbTgtMscCsw(dev)->dCSWDataResidue = 0;
    return OK;
}
