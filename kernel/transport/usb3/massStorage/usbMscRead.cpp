#include "kernel/transport/usb3/massStorage/usbMscRead.h"

#include "kernel/base/oxaPrintf.h"
#include "kernel/board/bspEventFlags.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"
#include "kernel/transport/usb3/massStorage/usbMsc.h"
#include "kernel/transport/usb3/massStorage/usbMscBot.h"
#include "kernel/transport/usb3/massStorage/usbMscHostInterface.h"
#include "kernel/transport/usb3/massStorage/usbMscMgmt.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "kernel/transport/usb3/massStorage/usbMscRtp.h"
#include "kernel/transport/usb3/massStorage/usbMscScsi.h"

namespace {

constexpr const char* kReadFrom = "usbTargRbcReadFromRtp";

UINT32 hostLength(usb_tgt_msc_dev* dev) { return usbTgtMscCbw(dev)->dCBWDataTransferLength; }

// The process's list must describe the whole transfer, in memory the
// kernel shares with it: a list it never filled, or filled for another
// read, would send whatever lies at its addresses.
bool listIsSound(UINT32 hn)
{
    const UINT32 count = qvSgListCount(gSGL);
    if (count == 0 || count > kQvSgListMaxElements) {
        OxaPrintf("%s: ERROR: gSGL->numElem == %u\n", kReadFrom, count);
        return false;
    }
    UINT64 total = 0;
    for (UINT32 i = 0; i < count; ++i) {
        const UINT32 length = qvSgListLength(gSGL, i);
        void* buffer = qvSgListBuffer(gSGL, i);
        if (length == 0 || !smRegionHolds(buffer, length)) {
            OxaPrintf("%s: invalid sgElem #%u (buffer %p, length %x)\n", kReadFrom, i, buffer, length);
            return false;
        }
        total += length;
    }
    if (total != hn) {
        OxaPrintf("%s: ERROR: the list holds %llu bytes for a read of %u\n", kReadFrom, (unsigned long long)total, hn);
        return false;
    }
    return true;
}

// Only reported: a host that sees its own CBW come back as data has met a
// transport out of step.
void reportSuspiciousData(usb_tgt_msc_lun* pLun, UINT64 startBlk, UINT32 numBlks)
{
    if (qvSgListLength(gSGL, 0) < sizeof(UINT32)) {
        return;
    }
    const UINT8* first = static_cast<const UINT8*>(qvSgListBuffer(gSGL, 0));
    const UINT32 word = abiLoadLe32(first);
    if (word != kUsbMscCbwSignature) {
        return;
    }
    OxaPrintf("%s: WARNING: read suspicious data starting with USB_MSC_CBW_SIGNATURE (%x); buf=%x, pCBW=%x, lun=%u, "
              "startBlk=%llx, numBlks=%x, irqSeqno=%llu, originSeqno=%llu\n",
              kReadFrom, word, UINT32(uintptr_t(first)), UINT32(uintptr_t(pLun->pUsbTgtMscDev->pCBW)), pLun->lunIndex,
              (unsigned long long)startBlk, numBlks, (unsigned long long)getCurrentPlxTcdInterruptSeqno(),
              (unsigned long long)getCompletingReqOriginSeqno());
}

STATUS postAndSend(usb_tgt_msc_lun* pLun, UINT64 startBlk, UINT32 numBlks, UINT32 hn)
{
    usb_tgt_msc_dev* dev = pLun->pUsbTgtMscDev;
    UsbMscActivity activity;
    qvCmdBlock cmd{};
    cmd.flags = QV_CMD_READ;
    cmd.dataLen = hn;
    cmd.startBlk = startBlk;
    cmd.numBlks = numBlks;
    cmd.lun = UINT8(pLun->lunIndex);
    const UsbMscRingAnswer answer = usbMscRingCommand(cmd, kUsbMscReqReadPosted);
    switch (answer.end) {
    case UsbMscRingEnd::NoSlot:
        OxaPrintf("usbTargRbcCmd: usbTargRbcRead: ERROR: Unable to get Request Q entry\n");
        return ERROR;
    case UsbMscRingEnd::InsertFailed:
        OxaPrintf("usbTargRbcCmd: usbTargRbcRead: ERROR: Q finalise failed\n");
        return ERROR;
    case UsbMscRingEnd::Aborted:
        OxaPrintf("USB Read: request aborted!\n");
        usbMscPrintReqTimestamp();
        return ERROR;
    case UsbMscRingEnd::Answered:
        break;
    }
    if (answer.size != sizeof(_qvCmdResp)) {
        OxaPrintf("usbTargRbcCmd: usbTargRbcRead: Unexpected response size %d\n", int(answer.size));
        return ERROR;
    }
    if (answer.status == kQvCmdRespFailed || !listIsSound(hn)) {
        return ERROR;
    }
    reportSuspiciousData(pLun, startBlk, numBlks);
    if (usbTgtMscBulkErpInitSgl(dev, gSGL, hn, kUsbMscPidIn, usbTgtMscBulkInErpCallbackData) != OK) {
        OxaPrintf("usbTgtMscReadFromRtp - usbTgtMscBulkErpInit error\n");
        return ERROR;
    }
    dev->uActLen += hn;
    usbTgtMscCsw(dev)->dCSWDataResidue = 0;
    return OK;
}

// A READ(12) at the management base sector of a LUN with a staged tunnel
// answer reads that answer.
bool readsStagedAnswer(usb_tgt_msc_lun* pLun, UINT64 startBlk)
{
    if (pLun->pUsbTgtMscDev->cmd[0] != 0xA8 || startBlk != IXOAtaMgmtCmdTypeMgmtBaseSector ||
        pLun->lunIndex >= kUsbMscLunCount || usbLunInfo[pLun->lunIndex].mgmtPending == 0) {
        return false;
    }
    usbLunInfo[pLun->lunIndex].possibleMgmt = 1;
    return hostLength(pLun->pUsbTgtMscDev) <= kUsbMscMgmtBufferBytes;
}

STATUS readHandler(usb_tgt_msc_lun* pLun, const char* command)
{
    usb_tgt_msc_dev* dev = pLun->pUsbTgtMscDev;
    UINT64 startBlk = 0;
    UINT32 numBlks = 0;
    (void)usbMscDecodeBlockRange(dev->cmd, &startBlk, &numBlks); // dispatched by its operation code
    const UINT64 total = UINT64(numBlks) * pLun->perBlockSize;
    const UINT32 hn = hostLength(dev);
    if (total != hn) {
        OxaPrintf("CBW %s Transfer length %x, ReadLen from command %llx\n", command, hn, (unsigned long long)total);
        return usbMscRefuseTransfer(dev, kUsbMscPidIn);
    }
    dev->uTotalLen = hn;
    if (readsStagedAnswer(pLun, startBlk)) {
        return usbMscSendStagedMgmt(pLun) == OK ? OK : usbMscRefuseTransfer(dev, kUsbMscPidIn);
    }
    if (usbTargRbcReadFromRtp(pLun, startBlk, numBlks) != OK) {
        usbTgtMscSenseDataForm(pLun->pSenseData, kSenseNotReady, kAscLogicalUnitNotReady, 0);
        return usbMscRefuseTransfer(dev, kUsbMscPidIn);
    }
    usbTgtMscSenseDataForm(pLun->pSenseData, 0, 0, 0);
    return OK;
}

} // namespace

STATUS usbTgtRbcRead6(usb_tgt_msc_lun* pLun) { return readHandler(pLun, "READ(6)"); }
STATUS usbTgtRbcRead(usb_tgt_msc_lun* pLun) { return readHandler(pLun, "READ(10)"); }
STATUS usbTgtRbcRead12(usb_tgt_msc_lun* pLun) { return readHandler(pLun, "READ(12)"); }
STATUS usbTgtRbcRead16(usb_tgt_msc_lun* pLun) { return readHandler(pLun, "READ(16)"); }

STATUS usbTargRbcReadFromRtp(usb_tgt_msc_lun* pLun, UINT64 startBlk, UINT32 numBlks)
{
    // The process not ready answers nothing: no read may wait for it, nor
    // be answered with blocks it never read.
    if (globalRTPReady == 0) {
        return ERROR;
    }
    const UINT32 hn = hostLength(pLun->pUsbTgtMscDev);
    if (hn == 0) {
        OxaPrintf("Read length is zero\n");
        return ERROR;
    }
    return postAndSend(pLun, startBlk, numBlks, hn);
}
