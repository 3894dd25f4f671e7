#include "kernel/transport/usb3/massStorage/usbMscWrite.h"

#include "kernel/base/oxaPrintf.h"
#include "kernel/board/bspEventFlags.h"
#include "kernel/services/j1BufferPools.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdIsr.h"
#include "kernel/transport/usb3/massStorage/usbMsc.h"
#include "kernel/transport/usb3/massStorage/usbMscBot.h"
#include "kernel/transport/usb3/massStorage/usbMscHostInterface.h"
#include "kernel/transport/usb3/massStorage/usbMscMgmt.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "kernel/transport/usb3/massStorage/usbMscRtp.h"
#include "kernel/transport/usb3/massStorage/usbMscScsi.h"

int testUSBWriteJ1Fail = 0;

namespace {

constexpr UINT8 kWrite10 = 0x2A;
// A failed hand-over is printed the first time and then once in this many.
constexpr UINT32 kWriteErrorLogFrequency = 1000;

UINT32 writeErrorsSinceLastLog = 0;

void setSense(usb_tgt_msc_lun* pLun, UINT8 key, UINT8 asc) { usbTgtMscSenseDataForm(pLun->pSenseData, key, asc, 0); }

void forgetJ1Buffer(usb_tgt_msc_lun* pLun)
{
    pLun->j1Buffer = nullptr;
    pLun->j1BufferLen = 0;
}

// A refused write never reaches its data phase: bulk-OUT is halted so that
// the host's data cannot arrive as the next CBW.
STATUS refuse(usb_tgt_msc_lun* pLun, UINT8 key, UINT8 asc)
{
    setSense(pLun, key, asc);
    return usbMscRefuseTransfer(pLun->pUsbTgtMscDev, kUsbMscPidOut);
}

void noteManagementHint(usb_tgt_msc_lun* pLun, UINT64 startLBA, const char* handler)
{
    if (startLBA != IXOAtaMgmtCmdTypeMgmtBaseSector || pLun->lunIndex >= kUsbMscLunCount) {
        return;
    }
    usbLunInfo[pLun->lunIndex].possibleMgmt = 1;
    if (usbMgmtDebug != 0) {
        OxaPrintf("USB: %s: poss mgmt cmd on LUN %d\n", handler, int(pLun->lunIndex));
    }
}

STATUS writeHandler(usb_tgt_msc_lun* pLun, const char* name, const char* hintName)
{
    usb_tgt_msc_dev* dev = pLun->pUsbTgtMscDev;
    UINT64 startLBA = 0;
    UINT32 numBlks = 0;
    (void)usbMscDecodeBlockRange(dev->cmd, &startLBA, &numBlks); // dispatched by its operation code
    const UINT32 hn = usbTgtMscCbw(dev)->dCBWDataTransferLength;
    dev->uTotalLen = hn;
    if (hn > j1GetMaxBufferSize()) {
        OxaPrintf("%s - transferLen %d too long, max J1 buffer is %d\n", name, int(hn), int(j1GetMaxBufferSize()));
        return refuse(pLun, kSenseIllegalRequest, kAscInvalidFieldInCdb);
    }
    if (hn == 0) {
        OxaPrintf("%s - write len is zero\n", name);
        return refuse(pLun, kSenseIllegalRequest, kAscInvalidFieldInCdb);
    }
    // Refused before the data phase: the process must never be handed more
    // blocks than the journal buffer holds.
    const UINT64 blockBytes = UINT64(numBlks) * pLun->perBlockSize;
    if (blockBytes > hn) {
        OxaPrintf("%s - CBWtransLen %x < cmdTransLen %llx\n", name, hn, (unsigned long long)blockBytes);
        return refuse(pLun, kSenseIllegalRequest, kAscInvalidFieldInCdb);
    }
    if (hintName != nullptr) {
        noteManagementHint(pLun, startLBA, hintName);
    }
    if (usbTargRbcWriteRtp(pLun, startLBA, hn) != OK) {
        OxaPrintf("%s - j1 allocate failure\n", name);
        return refuse(pLun, kSenseNotReady, kAscLogicalUnitNotReady);
    }
    if (usbTgtMscBulkErpInit(dev, static_cast<UINT8*>(pLun->j1Buffer), hn, kUsbMscPidOut,
                             usbTgtMscBulkOutErpCallbackData) != OK) {
        OxaPrintf("%s - usbTgtMscBulkErpInit error\n", name);
        usbMscReleaseJ1Buffer(pLun, name);
        return refuse(pLun, kSenseNotReady, kAscLogicalUnitNotReady);
    }
    setSense(pLun, 0, 0);
    return OK;
}

// Only reported: data beginning with a CBW suggests the host's next
// command was taken for this write's data.
void reportSuspiciousData(usb_tgt_msc_lun* pLun, UINT64 startLBA)
{
    if (pLun->j1BufferLen < sizeof(UINT32)) {
        return;
    }
    const UINT8* first = static_cast<const UINT8*>(pLun->j1Buffer);
    const UINT32 word = abiLoadLe32(first);
    if (word != kUsbMscCbwSignature) {
        return;
    }
    OxaPrintf("%s: WARNING: writing suspicious data starting with USB_MSC_CBW_SIGNATURE (%x); buf=%x, pCBW=%x, "
              "lun=%u, startBlk=%llx\n",
              "usbWritePayloadToRtp", word, UINT32(uintptr_t(first)), UINT32(uintptr_t(pLun->pUsbTgtMscDev->pCBW)),
              pLun->lunIndex, (unsigned long long)startLBA);
    usbPlxTcdRxReport();
}

void countWriteError()
{
    if (writeErrorsSinceLastLog++ % kWriteErrorLogFrequency == 0) {
        OxaPrintf("writeToRtp returned ERROR\n");
    }
}

} // namespace

STATUS usbTgtRbcWrite6(usb_tgt_msc_lun* pLun) { return writeHandler(pLun, "usbTgtRbcWrite6", "usbTargRbcWRite6"); }
STATUS usbTgtRbcWrite(usb_tgt_msc_lun* pLun) { return writeHandler(pLun, "usbTgtRbcWrite", nullptr); }
STATUS usbTgtRbcWrite12(usb_tgt_msc_lun* pLun) { return writeHandler(pLun, "usbTgtRbcWrite12", "usbTargRbcWRite12"); }
STATUS usbTgtRbcWrite16(usb_tgt_msc_lun* pLun) { return writeHandler(pLun, "usbTgtRbcWrite16", "usbTargRbcWRite16"); }

STATUS usbTargRbcWriteRtp(usb_tgt_msc_lun* pLun, UINT64, UINT32 length)
{
    if (pLun->j1Buffer != nullptr) {
        // Kept, not reused: the controller may still be writing into it.
        OxaPrintf("%s: j1Buffer non-NULL (0x%x) upon entry\n", __func__, UINT32(uintptr_t(pLun->j1Buffer)));
        forgetJ1Buffer(pLun);
    }
    if (globalRTPReady == 0) {
        setSense(pLun, kSenseNotReady, kAscLogicalUnitNotReady);
        return ERROR;
    }
    UsbMscActivity activity;
    usbMscSetReqState(kUsbMscReqJ1Allocating);
    void* buffer = nullptr;
    if (testUSBWriteJ1Fail != 0) {
        OxaPrintf("usbTargRbcWriteRtp: ERROR! Force J1 allocate fail\n");
        testUSBWriteJ1Fail = 0;
    } else {
        buffer = j1Allocate(length);
    }
    if (buffer == nullptr) {
        OxaPrintf("usbTargRbcWriteRtp: ERROR! Failed to allocate J1 buffer for %d bytes\n", int(length));
        usbMscPrintReqTimestamp();
        return ERROR;
    }
    usbMscSetReqState(kUsbMscReqJ1Allocated);
    pLun->j1Buffer = buffer;
    pLun->j1BufferLen = length;
    setSense(pLun, 0, 0);
    return OK;
}

STATUS usbGetWriteParamsRaw(const UINT8* cdb, UINT64* startLBA, UINT32* numBlks)
{
    switch (cdb[0]) {
    case 0x0A:
    case kWrite10:
    case 0xAA:
    case 0x8A:
        return usbMscDecodeBlockRange(cdb, startLBA, numBlks) ? OK : ERROR;
    default:
        return ERROR;
    }
}

STATUS usbGetWriteParams(usb_tgt_msc_lun* pLun, UINT64* startLBA, UINT32* numBlks)
{
    const UINT8* cdb = pLun->pUsbTgtMscDev->cmd;
    if (usbGetWriteParamsRaw(cdb, startLBA, numBlks) != OK) {
        OxaPrintf("%s: Unknown opcode = 0x%2.2x\n", __func__, cdb[0]);
        return ERROR;
    }
    return OK;
}

STATUS usbWritePayloadToRtp(usb_tgt_msc_lun* pLun, UINT64 startLBA, UINT32 numBlks)
{
    // Every failure but the process's own leaves the host "not ready".
    setSense(pLun, kSenseNotReady, kAscLogicalUnitNotReady);
    UsbMscActivity activity;
    qvCmdBlock cmd{};
    cmd.flags = QV_CMD_WRITE;
    cmd.dataLen = numBlks * pLun->perBlockSize; // within the journal buffer: checked before the data phase
    cmd.startBlk = startLBA;
    cmd.numBlks = numBlks;
    cmd.buf = pLun->j1Buffer;
    cmd.lun = UINT8(pLun->lunIndex);
    reportSuspiciousData(pLun, startLBA);
    const UsbMscRingAnswer answer = usbMscRingCommand(cmd, kUsbMscReqWritePosted);
    switch (answer.end) {
    case UsbMscRingEnd::NoSlot:
        OxaPrintf("usbWritePayloadToRtp: ERROR: Unable to get Request Q entry\n");
        return ERROR;
    case UsbMscRingEnd::InsertFailed:
        OxaPrintf("usbWritePayloadToRtp: ERROR: Q finalise failed\n");
        return ERROR;
    case UsbMscRingEnd::Aborted:
        forgetJ1Buffer(pLun); // the process has it
        OxaPrintf("USB Write: request aborted!\n");
        usbMscPrintReqTimestamp();
        return ERROR;
    case UsbMscRingEnd::Answered:
        break;
    }
    if (answer.size != sizeof(_qvCmdResp)) {
        OxaPrintf("usbWritePayloadToRtp: Unexpected response size %d\n", int(answer.size));
        return ERROR;
    }
    forgetJ1Buffer(pLun); // the process took it, even to fail the write
    if (answer.status == kQvCmdRespFailed) {
        setSense(pLun, kSenseMediumError, 0);
        return ERROR;
    }
    setSense(pLun, 0, 0);
    return OK;
}

bool usbMscWriteDataReceived(usb_tgt_msc_dev* pDev, UINT32 received)
{
    usb_tgt_msc_lun* lun = pDev->pCurrentLun;
    usbMscCsw* csw = usbTgtMscCsw(pDev);
    UINT64 startLBA = 0;
    UINT32 numBlks = 0;
    if (usbGetWriteParams(lun, &startLBA, &numBlks) != OK) {
        OxaPrintf("usbWritePayloadToRtp: can't decode CDB\n");
        csw->bCSWStatus = kUsbMscCswFailed;
        return true;
    }
    const UINT64 blockBytes = UINT64(numBlks) * lun->perBlockSize;
    if (blockBytes > received) {
        OxaPrintf("Finish write but CBWtransLen %x < cmdTransLen %llx numBlks %x perBlockSize %x\n", received,
                  (unsigned long long)blockBytes, numBlks, lun->perBlockSize);
        csw->bCSWStatus = kUsbMscCswFailed;
        return true;
    }
    if (usbWritePayloadToRtp(lun, startLBA, numBlks) != OK) {
        csw->bCSWStatus = kUsbMscCswFailed;
        countWriteError();
        return true;
    }
    pDev->uActLen += received;
    if (pDev->uTotalLen > pDev->uActLen) {
        OxaPrintf("USB: WRITE OVERRUNN! total = %d, done = %d\n", int(pDev->uTotalLen), int(pDev->uActLen));
        usbTgtMscPipeHalt(pDev, kUsbMscPidOut);
        OxaPrintf("bioBlkRW returned ERROR\n");
        return false;
    }
    csw->dCSWDataResidue = UINT32(pDev->uTotalLen - blockBytes);
    return true;
}

void usbMscReleaseJ1Buffer(usb_tgt_msc_lun* pLun, const char* caller)
{
    if (pLun->j1Buffer == nullptr) {
        return;
    }
    OxaPrintf("%s: releasing J1 buffer %p because of error\n", caller, pLun->j1Buffer);
    j1MarkReleased(pLun->j1Buffer, pLun->j1BufferLen);
    forgetJ1Buffer(pLun);
}
