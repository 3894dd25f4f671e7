#include "kernel/transport/usb3/massStorage/usbMscBot.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "kernel/base/oxaPrintf.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"
#include "kernel/transport/usb3/massStorage/usbMscLog.h"
#include "kernel/transport/usb3/massStorage/usbMscMgmt.h"
#include "kernel/transport/usb3/massStorage/usbMscRead.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "kernel/transport/usb3/massStorage/usbMscScsi.h"
#include "kernel/transport/usb3/massStorage/usbMscWrite.h"

UINT32 lastSetCSWTag = 0;

namespace {

constexpr UINT8 kOpTestUnitReady = 0x00;
constexpr UINT8 kOpRequestSense = 0x03;
constexpr UINT8 kOpFormatUnit = 0x04;
constexpr UINT8 kOpRead6 = 0x08;
constexpr UINT8 kOpWrite6 = 0x0A;
constexpr UINT8 kOpInquiry = 0x12;
constexpr UINT8 kOpModeSelect6 = 0x15;
constexpr UINT8 kOpReserve6 = 0x16;
constexpr UINT8 kOpRelease6 = 0x17;
constexpr UINT8 kOpModeSense6 = 0x1A;
constexpr UINT8 kOpStartStopUnit = 0x1B;
constexpr UINT8 kOpPreventAllowRemoval = 0x1E;
constexpr UINT8 kOpFormatCapacities = 0x23;
constexpr UINT8 kOpReadCapacity10 = 0x25;
constexpr UINT8 kOpRead10 = 0x28;
constexpr UINT8 kOpWrite10 = 0x2A;
constexpr UINT8 kOpVerify10 = 0x2F;
constexpr UINT8 kOpSynchronizeCache10 = 0x35;
constexpr UINT8 kOpWriteBuffer = 0x3B;
constexpr UINT8 kOpModeSelect10 = 0x55;
constexpr UINT8 kOpModeSense10 = 0x5A;
constexpr UINT8 kOpPersistentReserveIn = 0x5E;
constexpr UINT8 kOpPersistentReserveOut = 0x5F;
constexpr UINT8 kOpRead16 = 0x88;
constexpr UINT8 kOpWrite16 = 0x8A;
constexpr UINT8 kOpVerify16 = 0x8F;
constexpr UINT8 kOpServiceActionIn16 = 0x9E;
constexpr UINT8 kOpRead12 = 0xA8;
constexpr UINT8 kOpWrite12 = 0xAA;
constexpr UINT8 kOpVendorOut = 0xEA;
constexpr UINT8 kOpVendorIn = 0xEB;

constexpr UINT32 kVendorCdbLength = 10;
constexpr UINT8 kVendorToHost = 0x80; // 0xEA: CDB byte 2

// What follows a handler's OK.
enum class CommandClass {
    NoData,
    DataIn,
    DataOut,
    SelfDriven,      // the handler submits its own data phase
    ServiceActionIn, // data-in, its size clamped to Hn
    VendorUnique,    // the direction is in the CDB
};

struct Command {
    UINT8 code;
    CommandClass kind;
    UsbMscHandler plain;
    UsbMscDataHandler data;
    UINT8 length;    // the CDB length expected; 0 any
    UINT8 altLength; // a second length accepted; 0 none
    const char* mismatch;
};

constexpr Command kCommands[] = {
    {kOpTestUnitReady, CommandClass::NoData, usbTgtRbcTestUnitReady, nullptr, 6, 0,
     "RBC_CMD_TESTUNITREADY size mismatch"},
    {kOpRequestSense, CommandClass::DataIn, nullptr, usbTgtRbcRequestSense, 0, 0, nullptr},
    {kOpFormatUnit, CommandClass::NoData, usbTgtRbcFormat, nullptr, 6, 0, "RBC_CMD_FORMAT size mismatch"},
    {kOpRead6, CommandClass::SelfDriven, usbTgtRbcRead6, nullptr, 6, 0, "RBC_CMD_READ6 size mismatch"},
    {kOpWrite6, CommandClass::SelfDriven, usbTgtRbcWrite6, nullptr, 6, 0, "RBC_CMD_WRITE6 size mismatch"},
    {kOpInquiry, CommandClass::DataIn, nullptr, usbTgtRbcInquiry, 0, 0, nullptr},
    {kOpModeSelect6, CommandClass::DataOut, nullptr, usbTgtRbcModeSelect, 6, 0, "RBC_CMD_MODESELECT6 size mismatch"},
    {kOpReserve6, CommandClass::NoData, usbTgtRbcReserve, nullptr, 6, 0, "RBC_CMD_RESERVE6 size mismatch"},
    {kOpRelease6, CommandClass::NoData, usbTgtRbcRelease, nullptr, 6, 0, "RBC_CMD_RELEASE6 size mismatch"},
    {kOpModeSense6, CommandClass::DataIn, nullptr, usbTgtRbcModeSense, 6, 0, "RBC_CMD_MODESENSE6 size mismatch"},
    {kOpStartStopUnit, CommandClass::NoData, usbTgtRbcStartStop, nullptr, 6, 0, "RBC_CMD_STARTSTOPUNIT size mismatch"},
    {kOpPreventAllowRemoval, CommandClass::NoData, usbTgtRbcPreventAllowRemoval, nullptr, 6, 0,
     "RBC_CMD_PRVENTALLOWMEDIUMREMOVAL size mismatch"},
    {kOpFormatCapacities, CommandClass::DataIn, nullptr, usbTgtRbcVendorSpecific, 10, 0,
     "RBC_CMD_VENDORSPECIFIC_23 size mismatch"},
    {kOpReadCapacity10, CommandClass::DataIn, nullptr, usbTgtRbcCapacityRead, 10, 0,
     "RBC_CMD_READCAPACITY size mismatch"},
    {kOpRead10, CommandClass::SelfDriven, usbTgtRbcRead, nullptr, 10, 0, "RBC_CMD_READ10 size mismatch"},
    {kOpWrite10, CommandClass::SelfDriven, usbTgtRbcWrite, nullptr, 10, 0, "RBC_CMD_WRITE10 size mismatch"},
    {kOpVerify10, CommandClass::NoData, usbTgtRbcVerify, nullptr, 10, 0, "RBC_CMD_VERIFY10 size mismatch"},
    {kOpSynchronizeCache10, CommandClass::NoData, usbTgtRbcCacheSync, nullptr, 10, 0,
     "RBC_CMD_SYNCCACHE size mismatch"},
    {kOpWriteBuffer, CommandClass::DataOut, nullptr, usbTgtRbcBufferWrite, 10, 0, "RBC_CMD_WRITEBUFFER size mismatch"},
    {kOpModeSelect10, CommandClass::DataOut, nullptr, usbTgtRbcModeSelect10, 10, 0,
     "RBC_CMD_MODESELECT10 size mismatch"},
    {kOpModeSense10, CommandClass::DataIn, nullptr, usbTgtRbcModeSense10, 10, 0, "RBC_CMD_MODESENSE10 size mismatch"},
    {kOpPersistentReserveIn, CommandClass::DataIn, nullptr, usbTgtRbcPersistentReserveIn, 10, 0,
     "RBC_CMD_PERSISTANTRESERVIN size mismatch"},
    {kOpPersistentReserveOut, CommandClass::DataOut, nullptr, usbTgtRbcPersistentReserveOut, 10, 0,
     "RBC_CMD_PERSISTANTRESERVOUT size mismatch"},
    {kOpRead16, CommandClass::SelfDriven, usbTgtRbcRead16, nullptr, 16, 0, nullptr},
    {kOpWrite16, CommandClass::SelfDriven, usbTgtRbcWrite16, nullptr, 16, 0, "RBC_CMD_WRITE16 size mismatch"},
    {kOpVerify16, CommandClass::NoData, usbTgtRbcVerify, nullptr, 16, 0, "RBC_CMD_VERIFY16 size mismatch"},
    {kOpServiceActionIn16, CommandClass::ServiceActionIn, nullptr, usbTargRbcServiceActionIn, 12, 16,
     "SPC_CMD_SERVICEACTIONIN size mismatch. Exit error."},
    {kOpRead12, CommandClass::SelfDriven, usbTgtRbcRead12, nullptr, 12, 0, "RBC_CMD_READ12 size mismatch"},
    {kOpWrite12, CommandClass::SelfDriven, usbTgtRbcWrite12, nullptr, 12, 0, "RBC_CMD_WRITE12 size mismatch"},
    {kOpVendorOut, CommandClass::VendorUnique, nullptr, usbRbcIxoVendorUnique, kVendorCdbLength, 0, nullptr},
    {kOpVendorIn, CommandClass::VendorUnique, nullptr, usbRbcIxoVendorUnique, kVendorCdbLength, 0, nullptr},
};

const Command* commandOf(UINT8 code)
{
    for (const Command& c : kCommands) {
        if (c.code == code) {
            return &c;
        }
    }
    return nullptr;
}

bool isRead(UINT8 code) { return code == kOpRead6 || code == kOpRead10 || code == kOpRead12 || code == kOpRead16; }

bool isWrite(UINT8 code) { return code == kOpWrite6 || code == kOpWrite10 || code == kOpWrite12 || code == kOpWrite16; }

usb_tgt_msc_dev* deviceOf(usb_erp* pErp)
{
    return pErp == nullptr ? nullptr : static_cast<usb_tgt_msc_dev*>(pErp->userPtr);
}

UINT32 hostLength(usb_tgt_msc_dev* dev) { return usbTgtMscCbw(dev)->dCBWDataTransferLength; }

UINT16 hostDirection(usb_tgt_msc_dev* dev)
{
    return (usbTgtMscCbw(dev)->bmCBWFlags & kUsbMscCbwFlagIn) != 0 ? kUsbMscPidIn : kUsbMscPidOut;
}

void setResidue(usb_tgt_msc_dev* dev, UINT32 residue) { usbTgtMscCsw(dev)->dCSWDataResidue = residue; }

void releaseDataBuffer(usb_tgt_msc_dev* dev)
{
    if (dev->uBufState == kUsbMscBufReserved) {
        usbTgtMscEmptyBufRelease(dev);
    }
}

// The diagnostics of a completion on the pipe, which is then free.
void noteOutCompletion(usb_tgt_msc_dev* dev, usb_erp* pErp, const char* caller)
{
    if (dev->bulkOutErpState != 1) {
        OxaPrintf("%s: bulkOutErpState %d upon entry\n", caller, dev->bulkOutErpState);
    }
    if (dev->bulkOutErpStartCounter != dev->uConfigCount) {
        OxaPrintf("%s: bulkOutErpStartCounter %u, uConfigCount %u\n", caller, dev->bulkOutErpStartCounter,
                  dev->uConfigCount);
    }
    if (pErp != &dev->bulkOutErp) {
        OxaPrintf("%s: pUsbErp %p, &bulkOutErp %p\n", caller, static_cast<void*>(pErp),
                  static_cast<void*>(&dev->bulkOutErp));
    }
    dev->bulkOutErpState = 0;
}

void noteInCompletion(usb_tgt_msc_dev* dev, const char* caller)
{
    if (dev->bulkInErpState != 1) {
        OxaPrintf("%s: bulkInErpState %d upon entry\n", caller, dev->bulkInErpState);
    }
    if (dev->bulkInErpStartCounter != dev->uConfigCount) {
        OxaPrintf("%s: bulkInErpStartCounter %u, uConfigCount %u\n", caller, dev->bulkInErpStartCounter,
                  dev->uConfigCount);
    }
    dev->bulkInErpState = 0;
}

STATUS submitCsw(usb_tgt_msc_dev* dev)
{
    return usbTgtMscBulkErpInit(dev, dev->pCSW, kUsbMscCswSize, kUsbMscPidIn, usbTgtMscBulkInErpCallbackCSW);
}

// The CSW of a command that ends without (the rest of) its data phase while
// the host still expects data: the pipe of the CBW's direction is halted
// first, so that the host neither reads the CSW as data nor has its data
// taken for the next CBW.
void endWithoutData(usb_tgt_msc_dev* dev, UINT8 status)
{
    releaseDataBuffer(dev);
    UINT32 hn = hostLength(dev);
    if (hn != 0) {
        usbTgtMscPipeHalt(dev, hostDirection(dev));
    }
    setResidue(dev, status == kUsbMscCswPhaseError ? 0 : hn);
    (void)usbTgtMscCswSend(dev, status); // a failed submission is reported there
}

void submissionFailed(usb_tgt_msc_dev* dev)
{
    releaseDataBuffer(dev);
    OxaPrintf("usbTgtMscBulkOutErpCallbackCBW - usbTgtMscBulkErpInit error\n");
    OxaPrintf("usbTgtMscBulkOutErpCallbackCBW - EXIT_ERROR!!!!!\n");
}

void dataIn(usb_tgt_msc_dev* dev, UINT8* data, UINT32 size)
{
    UINT32 hn = hostLength(dev);
    if (hn == 0 || hostDirection(dev) != kUsbMscPidIn || hn < size) {
        endWithoutData(dev, kUsbMscCswPhaseError);
        return;
    }
    setResidue(dev, hn - size);
    if (usbTgtMscBulkErpInit(dev, data, size, kUsbMscPidIn, usbTgtMscBulkInErpCallbackData) != OK) {
        submissionFailed(dev);
    }
}

// Where the command's bytes go when the host sends more than the command
// takes: all the host's bytes are received into the data buffer, so that
// none is left to be read as the next CBW, and the command's own are copied
// to its buffer once there. One device, one command at a time.
struct ExcessTaken {
    UINT8* target = nullptr;
    UINT32 size = 0;
};
ExcessTaken gExcess;

// The buffer to receive `hn` bytes into for a command taking `size` of them
// into `buffer`; the command's own buffer when the excess cannot be taken.
UINT8* receiveBuffer(usb_tgt_msc_dev* dev, UINT8* buffer, UINT32 size, UINT32 hn)
{
    if (hn == size || hn > kUsbMscBufSize || buffer == dev->pBuf) {
        return buffer;
    }
    if (usbTgtMscEmptyBufGet(dev) == nullptr) {
        return buffer;
    }
    gExcess = {buffer, size};
    return dev->pBuf;
}

void dataOut(usb_tgt_msc_dev* dev, UINT8* buffer, UINT32 size)
{
    UINT32 hn = hostLength(dev);
    if (hn == 0 || hostDirection(dev) != kUsbMscPidOut || hn < size) {
        endWithoutData(dev, kUsbMscCswPhaseError);
        return;
    }
    setResidue(dev, hn - size);
    UINT8* into = receiveBuffer(dev, buffer, size, hn);
    UINT32 bytes = into == dev->pBuf && hn <= kUsbMscBufSize ? hn : size;
    if (usbTgtMscBulkErpInit(dev, into, bytes, kUsbMscPidOut, usbTgtMscBulkOutErpCallbackData) != OK) {
        gExcess = {};
        submissionFailed(dev);
    }
}

void noData(usb_tgt_msc_dev* dev, STATUS result)
{
    endWithoutData(dev, result == OK ? kUsbMscCswPassed : kUsbMscCswFailed);
}

// Data-in or data-out by what the handler returned.
void runDataHandler(usb_tgt_msc_dev* dev, const Command& c, bool toHost)
{
    UINT8* data = nullptr;
    UINT32 size = 0;
    if (c.data(dev->pCurrentLun, &data, &size) != OK) {
        endWithoutData(dev, kUsbMscCswFailed);
        return;
    }
    if (toHost) {
        dataIn(dev, data, size);
    } else {
        dataOut(dev, data, size);
    }
}

void runSelfDriven(usb_tgt_msc_dev* dev, const Command& c)
{
    if (c.plain(dev->pCurrentLun) == OK) {
        return;
    }
    // The handler has halted its pipe and set the residue and the sense.
    OxaPrintf("usbTgtMscBulkOutErpCallbackCBW - command 0x%02x failed\n", c.code);
    (void)usbTgtMscCswSend(dev, kUsbMscCswFailed);
}

void runServiceActionIn(usb_tgt_msc_dev* dev, const Command& c)
{
    UINT8* data = nullptr;
    UINT32 size = 0;
    if (c.data(dev->pCurrentLun, &data, &size) != OK) {
        OxaPrintf("usbTargRbcServiceActionIn returned error\n");
        endWithoutData(dev, kUsbMscCswFailed);
        return;
    }
    dataIn(dev, data, std::min(size, hostLength(dev)));
}

void runVendorUnique(usb_tgt_msc_dev* dev, const Command& c)
{
    usb_tgt_msc_lun* lun = dev->pCurrentLun;
    if (dev->cmdLen != kVendorCdbLength) {
        OxaPrintf("SPC_CMD_VENDORSPECIFIC_EA size mismatch! (0x%x)\n", unsigned(dev->cmdLen));
        usbTgtMscSenseDataForm(lun->pSenseData, kSenseIllegalRequest, kAscInvalidFieldInCdb, 0);
        endWithoutData(dev, kUsbMscCswFailed);
        return;
    }
    UINT8* data = nullptr;
    UINT32 size = 0;
    if (c.data(lun, &data, &size) != OK) {
        OxaPrintf("usbRbcIxoVendorUnique returned error\n");
        endWithoutData(dev, kUsbMscCswFailed);
        return;
    }
    const UINT8* cdb = dev->cmd;
    if (cdb[7] == 0 && cdb[8] == 0) {
        noData(dev, OK);
    } else if (c.code == kOpVendorIn || (cdb[2] & kVendorToHost) != 0) {
        dataIn(dev, data, size);
    } else {
        dataOut(dev, data, size);
    }
}

void runUnlisted(usb_tgt_msc_dev* dev)
{
    OxaPrintf("USB: unknown CDB %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x\n",
              dev->cmd[0], dev->cmd[1], dev->cmd[2], dev->cmd[3], dev->cmd[4], dev->cmd[5], dev->cmd[6], dev->cmd[7],
              dev->cmd[8], dev->cmd[9], dev->cmd[10], dev->cmd[11], dev->cmd[12], dev->cmd[13], dev->cmd[14],
              dev->cmd[15]);
    OxaPrintf("Return error to the host\n");
    usbTgtMscSenseDataForm(dev->pCurrentLun->pSenseData, kSenseIllegalRequest, kAscInvalidOperationCode, 0);
    UINT32 hn = hostLength(dev);
    // The host's data is taken and discarded, so that none of it is read as
    // the next CBW; more than the data buffer holds is refused by a halt.
    if (hostDirection(dev) == kUsbMscPidOut && hn != 0 && hn <= kUsbMscBufSize) {
        UINT8* buffer = usbTgtMscEmptyBufGet(dev);
        if (buffer != nullptr) {
            dataOut(dev, buffer, hn);
            return;
        }
    }
    endWithoutData(dev, kUsbMscCswFailed);
}

void dispatch(usb_tgt_msc_dev* dev)
{
    const Command* c = commandOf(dev->cmd[0]);
    if (c == nullptr) {
        runUnlisted(dev);
        return;
    }
    bool lengthOk = c->length == 0 || dev->cmdLen == c->length || dev->cmdLen == c->altLength;
    if (!lengthOk && c->kind != CommandClass::VendorUnique && c->mismatch != nullptr) {
        OxaPrintf("%s\n", c->mismatch);
    }
    switch (c->kind) {
    case CommandClass::NoData:
        noData(dev, c->plain(dev->pCurrentLun));
        return;
    case CommandClass::DataIn:
        runDataHandler(dev, *c, true);
        return;
    case CommandClass::DataOut:
        runDataHandler(dev, *c, false);
        return;
    case CommandClass::SelfDriven:
        runSelfDriven(dev, *c);
        return;
    case CommandClass::ServiceActionIn:
        runServiceActionIn(dev, *c);
        return;
    case CommandClass::VendorUnique:
        runVendorUnique(dev, *c);
        return;
    }
}

// A CBW the transport refuses: both bulk pipes halt and nothing is armed,
// so the host's reset recovery restarts the transport.
void refuseCbw(usb_tgt_msc_dev* dev)
{
    usbMscSetReqState(kUsbMscReqResponse);
    usbTgtMscPipeHalt(dev, kUsbMscPidIn);
    usbTgtMscPipeHalt(dev, kUsbMscPidOut);
}

void printInvalidCbw(usb_erp* pErp)
{
    OxaPrintf("%s - not valid CBW... EXIT_ERROR (ERP %x, result %x), irqSeqno=%llu, uIrqStat0=%x, uIrqStat1=%x, "
              "prevIrqSeqno=%llu, prevIrqStat0=%x, prevIrqStat1=%x, handler=%s, prevHandler=%s\n",
              "usbTgtMscBulkOutErpCallbackCBW", unsigned(reinterpret_cast<uintptr_t>(pErp)), unsigned(pErp->result),
              (unsigned long long)getCurrentPlxTcdInterruptSeqno(), getCurrentPlxTcdInterruptStat0(),
              getCurrentPlxTcdInterruptStat1(), (unsigned long long)getPreviousPlxTcdInterruptSeqno(),
              getPreviousPlxTcdInterruptStat0(), getPreviousPlxTcdInterruptStat1(), getCurrentPlxTcdInterruptHandler(),
              getPreviousPlxTcdInterruptHandler());
    OxaPrintf("usbTgtMscBulkOutErpCallbackCBW - EXIT_ERROR!!!!!\n");
}

// The LUN of a well-formed CBW, or null (reported) when it is refused.
usb_tgt_msc_lun* acceptedLun(usb_tgt_msc_dev* dev, usb_erp* pErp)
{
    const usbMscCbw* cbw = usbTgtMscCbw(dev);
    UINT32 received = pErp->bfrList[0].actLen;
    if (received != kUsbMscCbwSize) {
        OxaPrintf("%s: unexpected CBW size %d (expected %d), cmd %d (ERP %p, result %x), irqSeqno %llu, handler %s\n",
                  "usbTgtMscBulkOutErpCallbackCBW", int(received), int(kUsbMscCbwSize), cbw->CBWCB[0],
                  static_cast<void*>(pErp), unsigned(pErp->result),
                  (unsigned long long)getCurrentPlxTcdInterruptSeqno(), getCurrentPlxTcdInterruptHandler());
        return nullptr;
    }
    if (cbw->dCBWSignature != kUsbMscCbwSignature) {
        OxaPrintf("pCbw->dCBWSignature is %08X\n", unsigned(cbw->dCBWSignature));
        printInvalidCbw(pErp);
        return nullptr;
    }
    if (cbw->bCBWLUN >= dev->nLuns) {
        OxaPrintf("pCbw->bCBWLUN is %d\n", cbw->bCBWLUN);
        return nullptr;
    }
    if (cbw->bCBWCBLength == 0 || cbw->bCBWCBLength > kUsbMscCdbMax) {
        OxaPrintf("pCbw->CBWCBLength is %u\n", unsigned(cbw->bCBWCBLength));
        printInvalidCbw(pErp);
        return nullptr;
    }
    usb_tgt_msc_lun* lun = dev->lunList[cbw->bCBWLUN];
    if (lun == nullptr) {
        OxaPrintf("Can't find the LUN structure of %d\n", cbw->bCBWLUN);
    }
    return lun;
}

// The command of the accepted CBW: its CDB (the bytes past its length
// cleared) and the CSW prepared with status 0 and residue 0.
void startCommand(usb_tgt_msc_dev* dev, usb_tgt_msc_lun* lun)
{
    const usbMscCbw* cbw = usbTgtMscCbw(dev);
    dev->pCurrentLun = lun;
    dev->uActLen = 0;
    usbMscCsw* csw = usbTgtMscCsw(dev);
    memset(csw, 0, sizeof(*csw));
    csw->dCSWSignature = kUsbMscCswSignature;
    csw->dCSWTag = cbw->dCBWTag;
    lastSetCSWTag = cbw->dCBWTag;
    dev->cmdLen = cbw->bCBWCBLength;
    memset(dev->cmd, 0, sizeof(dev->cmd));
    memcpy(dev->cmd, cbw->CBWCB, dev->cmdLen);
}

// The data-out command ended in error: the journal buffer it still holds
// goes back.
void dataOutFailed(usb_tgt_msc_dev* dev)
{
    usbMscSetReqState(kUsbMscReqDataOutError);
    usbMscReleaseJ1Buffer(dev->pCurrentLun, "usbTgtMscBulkOutErpCallbackData");
}

bool isModeSelect10Management(const UINT8* cdb) { return (cdb[1] & 0x10) == 0 && (cdb[1] & 0x01) != 0; }

// The command's work once its data has arrived; false when it ends without
// a CSW.
bool finishDataOut(usb_tgt_msc_dev* dev, usb_erp* pErp)
{
    usbMscCsw* csw = usbTgtMscCsw(dev);
    usb_tgt_msc_lun* lun = dev->pCurrentLun;
    UINT8 code = dev->cmd[0];
    if (isWrite(code)) {
        return usbMscWriteDataReceived(dev, pErp->bfrList[0].actLen);
    }
    if (commandOf(code) == nullptr) {
        csw->bCSWStatus = kUsbMscCswFailed;
        return true;
    }
    STATUS result = OK;
    if (code == kOpVendorOut) {
        result = usbVendorUniquePayloadToRtp(lun);
    } else if (code == kOpModeSelect10 && isModeSelect10Management(dev->cmd)) {
        result = usbModeSelect10PayloadToRtp(lun);
    }
    if (result != OK) {
        csw->bCSWStatus = kUsbMscCswFailed;
        usbTgtMscPipeHalt(dev, kUsbMscPidIn);
    }
    // The host sent more than could be taken: halted, so that the rest is
    // not read as the next CBW.
    if (pErp->bfrList[0].bfrLen < hostLength(dev)) {
        usbTgtMscPipeHalt(dev, kUsbMscPidOut);
    }
    return true;
}

} // namespace

void usbTgtMscPipeHalt(usb_tgt_msc_dev* pUsbTgtMscDev, UINT16 pid)
{
    bool in = pid == kUsbMscPidIn;
    usbtgt_pipe* pipe = in ? pUsbTgtMscDev->bulkInPipe : pUsbTgtMscDev->bulkOutPipe;
    if (pipe != nullptr) {
        (void)usbTgtSetPipeStatus(pipe, USBTGT_PIPE_STATUS_STALL); // reported by the target layer
    }
    (in ? pUsbTgtMscDev->bulkInPipeState : pUsbTgtMscDev->bulkOutPipeState) = 1;
}

STATUS usbTgtMscCswSend(usb_tgt_msc_dev* pUsbTgtMscDev, UINT8 status)
{
    if (status > kUsbMscCswPhaseError) {
        OxaPrintf("usbTgtMscCswSend - Invalid Parameter\n");
        return ERROR;
    }
    usbTgtMscCsw(pUsbTgtMscDev)->bCSWStatus = status;
    if (submitCsw(pUsbTgtMscDev) != OK) {
        OxaPrintf("usbTgtMscCswSend - usbTgtMscBulkErpInit error\n");
        return ERROR;
    }
    return OK;
}

int usbTgtMscCbwArm(usb_tgt_msc_dev* pUsbTgtMscDev)
{
    usbMscCbw* cbw = usbTgtMscCbw(pUsbTgtMscDev);
    memset(cbw, 0, sizeof(*cbw));
    cbw->dCBWSignature = kUsbMscCbwSignature;
    const usb_tgt_msc_lun* lun = pUsbTgtMscDev->pCurrentLun;
    cbw->bCBWLUN = lun == nullptr ? 0 : UINT8(lun->lunIndex);
    return usbTgtMscBulkErpInit(pUsbTgtMscDev, pUsbTgtMscDev->pCBW, kUsbMscCbwSize, kUsbMscPidOut,
                                usbTgtMscBulkOutErpCallbackCBW);
}

void usbTgtMscBulkOutErpCallbackCBW(usb_erp* pErp)
{
    static constexpr const char* kName = "usbTgtMscBulkOutErpCallbackCBW";
    usb_tgt_msc_dev* dev = deviceOf(pErp);
    if (dev == nullptr) {
        OxaPrintf("usbTgtMscBulkOutErpCallbackCBW - Invalid erp\n");
        return;
    }
    noteOutCompletion(dev, pErp, kName);
    const usbMscCbw* cbw = usbTgtMscCbw(dev);
    if (dev->uCurConfig == 0) {
        OxaPrintf("%s: uCurConfig is 0; CBW size %d (expected %d), cmd %d ERP %p, result %x)\n", kName,
                  int(pErp->bfrList[0].actLen), int(kUsbMscCbwSize), cbw->CBWCB[0], static_cast<void*>(pErp),
                  unsigned(pErp->result));
        return;
    }
    // A cancelled reception is armed again by the reset path.
    if (!usbTgtErpSucceeded(pErp->result)) {
        OxaPrintf("usbTgtMscBulkOutErpCallbackCBW - pUsbErp->result %x\n", unsigned(pErp->result));
        return;
    }
    UINT16 state = usbMscGetReqState();
    if (state != kUsbMscReqResponse && state != kUsbMscReqCswSent && state != kUsbMscReqIdle) {
        OxaPrintf("%s: overwriting global request state %u with %u, cmd %d\n", kName, unsigned(state),
                  unsigned(kUsbMscReqNewCbw), cbw->CBWCB[0]);
    }
    usbMscSetReqState(kUsbMscReqNewCbw);
    usb_tgt_msc_lun* lun = acceptedLun(dev, pErp);
    if (lun == nullptr) {
        refuseCbw(dev);
        return;
    }
    startCommand(dev, lun);
    dispatch(dev);
}

void usbTgtMscBulkInErpCallbackData(usb_erp* pErp)
{
    static constexpr const char* kName = "usbTgtMscBulkInErpCallbackData";
    usb_tgt_msc_dev* dev = deviceOf(pErp);
    if (dev == nullptr) {
        OxaPrintf("usbTgtMscBulkInErpCallbackData - Invalid erp\n");
        return;
    }
    noteInCompletion(dev, kName);
    if (pErp->bfrList[0].pBfr == dev->pBuf) {
        usbTgtMscEmptyBufRelease(dev);
    }
    if (dev->uCurConfig == 0) {
        OxaPrintf("usbTgtMscBulkInErpCallbackData - uCurConfig is 0\n");
        return;
    }
    if (!usbTgtErpSucceeded(pErp->result)) {
        OxaPrintf("usbTgtMscBulkInErpCallbackData %p\n", static_cast<void*>(pErp));
        return;
    }
    UINT8 code = dev->cmd[0];
    if (isRead(code) && dev->uTotalLen > dev->uActLen) {
        OxaPrintf("USB: SHORT READ! expected = %d, done = %d\n", int(dev->uTotalLen), int(dev->uActLen));
        usbTgtMscPipeHalt(dev, kUsbMscPidIn);
        return;
    }
    usbMscCsw* csw = usbTgtMscCsw(dev);
    if (code == kOpReadCapacity10 && dev->pCurrentLun->mediaRemoved == 1) {
        USBMSC_ERR("mediaRemoved fail 3");
        csw->bCSWStatus = kUsbMscCswFailed;
    }
    // Less than the host asked for went out: the halt tells the host the
    // data ended even when it ended on a packet boundary.
    if (csw->dCSWDataResidue != 0) {
        usbTgtMscPipeHalt(dev, kUsbMscPidIn);
    }
    if (submitCsw(dev) != OK) {
        OxaPrintf("usbTgtMscBulkInErpCallbackData - submit bulk in CSW fail\n");
        usbTgtMscPipeHalt(dev, kUsbMscPidIn);
    }
}

void usbTgtMscBulkOutErpCallbackData(usb_erp* pErp)
{
    static constexpr const char* kName = "usbTgtMscBulkOutErpCallbackData";
    usb_tgt_msc_dev* dev = deviceOf(pErp);
    if (dev == nullptr) {
        OxaPrintf("usbTgtMscBulkOutErpCallbackData - Invalid erp\n");
        return;
    }
    noteOutCompletion(dev, pErp, kName);
    bool online = dev->uCurConfig != 0 && usbTgtErpSucceeded(pErp->result);
    if (!online) {
        gExcess = {};
        releaseDataBuffer(dev);
        if (dev->uCurConfig == 0) {
            OxaPrintf("usbTgtMscBulkOutErpCallbackData - uCurConfig is 0%d\n", 0);
        } else {
            OxaPrintf("usbTgtMscBulkOutErpCallbackData - pUsbErp->result error\n");
        }
        dataOutFailed(dev);
        return;
    }
    ExcessTaken excess = std::exchange(gExcess, {});
    if (excess.target != nullptr) {
        memcpy(excess.target, dev->pBuf, excess.size);
    }
    usbMscCsw* csw = usbTgtMscCsw(dev);
    csw->bCSWStatus = kUsbMscCswPassed;
    bool sendCsw = finishDataOut(dev, pErp);
    if (pErp->bfrList[0].pBfr == dev->pBuf) {
        releaseDataBuffer(dev);
    }
    if (sendCsw && submitCsw(dev) != OK) {
        OxaPrintf("usbTgtMscBulkOutErpCallbackData - init CSW ERP ERROR, stalling BULK IN\n");
        usbTgtMscPipeHalt(dev, kUsbMscPidIn);
    }
    if (!sendCsw || csw->bCSWStatus != kUsbMscCswPassed) {
        dataOutFailed(dev);
    }
}

void usbTgtMscBulkInErpCallbackCSW(usb_erp* pErp)
{
    usb_tgt_msc_dev* dev = deviceOf(pErp);
    if (dev == nullptr) {
        OxaPrintf("usbTgtMscBulkInErpCallbackCSW - Invalid erp\n");
        return;
    }
    noteInCompletion(dev, "usbTgtMscBulkInErpCallbackCSW");
    if (dev->uCurConfig == 0) {
        USBMSC_WARN("usbTgtMscBulkInErpCallbackCSW - uCurConfig is 0%d", 0);
        return;
    }
    if (!usbTgtErpSucceeded(pErp->result)) {
        OxaPrintf("usbTgtMscBulkInErpCallbackCSW ERROR bulk in callback %p\n", static_cast<void*>(pErp));
        return;
    }
    usbMscSetReqState(kUsbMscReqCswSent);
    if (usbTgtMscCbwArm(dev) != 0) {
        OxaPrintf("usbTgtMscBulkErpInit ERROR bulk in callback\n");
        if (dev->bulkOutPipe != nullptr) {
            (void)usbTgtSetPipeStatus(dev->bulkOutPipe, USBTGT_PIPE_STATUS_UNSTALL); // reported by the layer
        }
        dev->bulkOutPipeState = 0;
    }
}
