#include <cstddef>

#include "kernel/base/oxaPrintf.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdLog.h"
#include "platform/board/regBus.h"

DL_LIST gUsbPlxTcdList = {nullptr, nullptr};
int gIgnoreInterrupts = 0;
UINT8 CurrentPciRevisionId = 0;

UINT64 completingReqOriginSeqno = 0;
void* completingRequestBuffer = nullptr;
void* latestErpCallback = nullptr;
void* erpCallbackBeforeLatest = nullptr;
UINT64 lastCBWOutCompleteSeqno = 0;
UINT64 lastCBWOutOriginSeqno = 0;
UINT64 lastDataOutCompleteSeqno = 0;
UINT64 lastDataOutOriginSeqno = 0;
UINT64 lastCSWInCompleteSeqno = 0;
UINT64 lastCSWInOriginSeqno = 0;
UINT64 lastDataInCompleteSeqno = 0;
UINT64 lastDataInOriginSeqno = 0;

namespace {

// The window of the BAR in use, the only base set.
UINT32 busAddress(const usb_plx_ctrl* pPlxCtrl, UINT32 offset)
{
    const unsigned long* base = pPlxCtrl->uRegBase;
    return static_cast<UINT32>((base[0] != 0 ? base[0] : base[1] != 0 ? base[1] : base[2]) + offset);
}

UINT32* registerAt(const usb_plx_ctrl* pPlxCtrl, UINT32 offset)
{
    return reinterpret_cast<UINT32*>(static_cast<uintptr_t>(busAddress(pPlxCtrl, offset)));
}

void takeSem(SEM_ID sem)
{
    // A mutex of the driver's own records: taking it cannot fail.
    (void)vx::semTake(sem, WAIT_FOREVER);
}

} // namespace

UINT32 usbPlxTcdRegisterBase(const usb_plx_ctrl* pPlxCtrl) { return busAddress(pPlxCtrl, 0); }

UINT32 usbPlxTcdRegRead(const usb_plx_ctrl* pPlxCtrl, UINT32 offset)
{
    return vx::vxbRead32(pPlxCtrl->pRegAccessHandle, registerAt(pPlxCtrl, offset));
}

void usbPlxTcdRegWrite(const usb_plx_ctrl* pPlxCtrl, UINT32 offset, UINT32 value)
{
    vx::vxbWrite32(pPlxCtrl->pRegAccessHandle, registerAt(pPlxCtrl, offset), value);
}

void usbPlxTcdRegModify(const usb_plx_ctrl* pPlxCtrl, UINT32 offset, UINT32 clear, UINT32 set)
{
    usbPlxTcdRegWrite(pPlxCtrl, offset, (usbPlxTcdRegRead(pPlxCtrl, offset) & ~clear) | set);
}

void usbPlxTcdRegStore8(const usb_plx_ctrl* pPlxCtrl, UINT32 offset, UINT8 value)
{
    vx::write8(busAddress(pPlxCtrl, offset), value);
}

void usbPlxTcdRegStore16(const usb_plx_ctrl* pPlxCtrl, UINT32 offset, UINT16 value)
{
    vx::write16(busAddress(pPlxCtrl, offset), value);
}

UINT32 usbPlxTcdIdxRead(const usb_plx_ctrl* pPlxCtrl, UINT32 index)
{
    usbPlxTcdRegWrite(pPlxCtrl, vx::kPlxIdxAddr, index);
    return usbPlxTcdRegRead(pPlxCtrl, vx::kPlxIdxData);
}

void usbPlxTcdIdxWrite(const usb_plx_ctrl* pPlxCtrl, UINT32 index, UINT32 value)
{
    usbPlxTcdRegWrite(pPlxCtrl, vx::kPlxIdxAddr, index);
    usbPlxTcdRegWrite(pPlxCtrl, vx::kPlxIdxData, value);
}

void usbPlxTcdInvalidParam(const char* function, const char* item)
{
    OxaPrintf("%s: Invalid parameter %s is NULL\n", function, item);
}

STATUS usbPlxTcdEpRegReadStruct(usb_plx_ctrl* pPlxCtrl, UINT8 uEpIndex, usb_plx_ctrl_ep_reg* epReg)
{
    if (pPlxCtrl == nullptr || epReg == nullptr || uEpIndex > pPlxCtrl->uMaxEpNum) {
        usbPlxTcdInvalidParam("usbPlxTcdEpRegReadStruct", "pPlxCtrl");
        return ERROR;
    }
    usb_plx_ctrl_ep_reg& r = epReg[uEpIndex];
    r.uEpCfg = usbPlxTcdRegRead(pPlxCtrl, vx::plxEpReg(uEpIndex, vx::kPlxEpCfg));
    r.uEpRsp = usbPlxTcdRegRead(pPlxCtrl, vx::plxEpReg(uEpIndex, vx::kPlxEpRsp));
    r.uEpIrqEnb = usbPlxTcdRegRead(pPlxCtrl, vx::plxEpReg(uEpIndex, vx::kPlxEpIrqEnb));
    r.uEpStat = usbPlxTcdRegRead(pPlxCtrl, vx::plxEpReg(uEpIndex, vx::kPlxEpStat));
    r.uEpAvail = usbPlxTcdRegRead(pPlxCtrl, vx::plxEpReg(uEpIndex, vx::kPlxEpAvail));
    r.uEpDmaCount = usbPlxTcdRegRead(pPlxCtrl, vx::plxDmaReg(uEpIndex, vx::kPlxDmaCount));
    r.uEpDmaCtl = usbPlxTcdRegRead(pPlxCtrl, vx::plxDmaReg(uEpIndex, vx::kPlxDmaCtl));
    r.uEpDmaStat = usbPlxTcdRegRead(pPlxCtrl, vx::plxDmaReg(uEpIndex, vx::kPlxDmaStat));
    r.uSetup0123 = usbPlxTcdRegRead(pPlxCtrl, vx::kPlxSetup0123);
    r.uSetup4567 = usbPlxTcdRegRead(pPlxCtrl, vx::kPlxSetup4567);
    USBPLX_VDBG("usbPlxTcdEpRegRead(): uEpRsp 0x%X uEpStat 0x%X uEpAlail 0x%X uEpCfg %x of uEpIrqEnb %x uEpIndex %d",
                r.uEpRsp, r.uEpStat, r.uEpAvail, r.uEpCfg, r.uEpIrqEnb, uEpIndex);
    return OK;
}

STATUS usbPlxTcdEpRegRead(usb_plx_ctrl* pPlxCtrl, UINT8 uEpIndex)
{
    return usbPlxTcdEpRegReadStruct(pPlxCtrl, uEpIndex, pPlxCtrl == nullptr ? nullptr : pPlxCtrl->epReg);
}

UsbPlxPipeHold usbPlxTcdPipeFind(usb_plx_tcd_data* pTCDData, UINT8 uPhyEpIndex)
{
    if (pTCDData == nullptr) {
        OxaPrintf("Invalid Paramere: pTCDData is NULL\n");
        return {};
    }
    usb_plx_tcd_pipe* found = nullptr;
    takeSem(pTCDData->tcdSyncMutex);
    for (DL_NODE* node = vx::dllFirst(&pTCDData->tcdPipeList); node != nullptr && found == nullptr;
         node = vx::dllNext(node)) {
        usb_plx_tcd_pipe* pipe = usbPlxTcdPipeOf(node);
        if (pipe->uPhyEpAddr == uPhyEpIndex) {
            found = pipe;
            ++found->uFinderHolds;
        }
    }
    (void)vx::semGive(pTCDData->tcdSyncMutex);
    return found != nullptr ? UsbPlxPipeHold(pTCDData, found) : UsbPlxPipeHold();
}

UsbPlxPipeHold::~UsbPlxPipeHold()
{
    if (mPipe == nullptr) {
        return;
    }
    takeSem(mData->tcdSyncMutex);
    const bool last = --mPipe->uFinderHolds == 0 && mPipe->bUnlinked;
    (void)vx::semGive(mData->tcdSyncMutex);
    if (last) {
        usbPlxTcdPipeFree(mPipe);
    }
}

usb_plx_tcd_request* usbPlxTcdFirstPendingReqGet(usb_plx_tcd_pipe* pTCDPipe)
{
    if (pTCDPipe == nullptr) {
        usbPlxTcdInvalidParam("usbPlxTcdFirstPendingReqGet", "pTCDPipe");
        return nullptr;
    }
    takeSem(pTCDPipe->pPipeSyncMutex);
    usb_plx_tcd_request* first = usbPlxTcdRequestOf(vx::dllFirst(&pTCDPipe->pendingReqList));
    (void)vx::semGive(pTCDPipe->pPipeSyncMutex);
    return first;
}

UINT64 getCompletingReqOriginSeqno() { return completingReqOriginSeqno; }

usb_plx_tcd_data* usbPlxTcdDataByIndex(UINT8 uIndex)
{
    DL_NODE* node = vx::dllFirst(&gUsbPlxTcdList);
    for (UINT8 k = 0; k < uIndex && node != nullptr; ++k) {
        node = vx::dllNext(node);
    }
    return usbPlxTcdDataOf(node);
}
