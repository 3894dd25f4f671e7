// Connection, controller enable, VBUS, remote wake-up, frame number, pipe
// halts, device features, USB 2.0 test modes and the LGO_Ux workaround of
// the PLX controller driver.
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdConnect.h"

#include "kernel/base/oxaPrintf.h"
#include "kernel/board/sysDelay.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcd.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdAttach.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdBusEvents.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdLog.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdProcess.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdRequest.h"
#include "kernel/transport/usb3/target/usbTgtLock.h"
#include "platform/board/usb3382Regs.h"
#include "platform/vx/taskLib.h"

namespace {

// Standard request codes the target layer passes down.
constexpr int kClearFeature = 1;
constexpr int kSetFeature = 3;
constexpr int kSetSel = 48;
constexpr int kSetIsochDelay = 49;

// Recipients and features.
constexpr UINT8 kRecipientDevice = 0;
constexpr UINT8 kRecipientEndpoint = 2;
constexpr UINT16 kFeatureEndpointHalt = 0;
constexpr UINT16 kFeatureRemoteWakeup = 1;
constexpr UINT16 kFeatureTestMode = 2;
constexpr UINT16 kFeatureU1Enable = 48;
constexpr UINT16 kFeatureU2Enable = 49;
constexpr UINT16 kFeatureLtmEnable = 50;
// The test selector is the high byte of wIndex: 0x0400 shifted right by 8 gives 4, the test
// packet.
constexpr unsigned kTestSelectorShift = 8;
// bmRequestType's direction bit, the first byte of SETUP0123.
constexpr UINT32 kDeviceToHost = 0x80;
constexpr UINT8 kTestPacketSelector = 4;

// 500 polls of 1000 microseconds bound the wait for the status stage to about half a second.
constexpr UINT32 kStatusStagePolls = 500;
constexpr int kStatusStagePollMicroseconds = 1000;
// Each read is followed by taskDelay(0), which lets tasks of equal priority run but does not wait
// for a tick, so this bounds the number of reads and not a length of time.
constexpr int kLinkStateReads = 200;

// The USB 2.0 test packet a host asks for with TEST_MODE Test_Packet.
constexpr UINT8 kTestPacket[] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xEE,
    0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0x7F, 0xBF, 0xDF, 0xEF, 0xF7, 0xFB, 0xFD, 0xFC, 0x7E, 0xBF, 0xDF, 0xEF, 0xF7, 0xFB, 0xFD, 0x7E,
};
// usbPlxTcdTestMode sends the packet as 13 whole words and one last byte, 13 * 4 + 1 = 53. A table
// of another length would need that tail handled differently.
static_assert(sizeof kTestPacket == 53);

// A TCD record's controller record, or null after the message.
usb_plx_ctrl* controllerOf(const char* function, usbtgt_tcd* pTcd)
{
    usb_plx_tcd_data* data = usbPlxTcdInstanceGet(function, pTcd);
    return data != nullptr ? data->pPlxCtrl : nullptr;
}

// The host interface calls these with the controller it found by name,
// outside the function table: its record's instance is ours only when its
// table is.
usb_plx_ctrl* ownControllerOf(const char* function, usbtgt_tcd* pTcd)
{
    // A null pTcd skips this test and is left to the instance lookup. Another driver's record must
    // be turned away before its pTcdSpecific is read as this driver's instance.
    if (pTcd != nullptr && pTcd->pTcdFuncs != &gUsbPlxTcdDriver) {
        OxaPrintf("%s: pTcd %p is not a PLX controller's\n", function, static_cast<void*>(pTcd));
        return nullptr;
    }
    return controllerOf(function, pTcd);
}

// Swaps one of STALL and UNSTALL for the other in the pipe's status.
void markHalted(usb_plx_tcd_pipe* pipe, bool halted)
{
    // Both bits change under one hold of the pipe's mutex, so a reader that takes it never sees
    // the swap half done. The other status bits are kept.
    UsbTgtLock lock(pipe->pPipeSyncMutex);
    pipe->status &= ~(halted ? USBTGT_PIPE_STATUS_UNSTALL : USBTGT_PIPE_STATUS_STALL);
    pipe->status |= halted ? USBTGT_PIPE_STATUS_STALL : USBTGT_PIPE_STATUS_UNSTALL;
}

// A device feature's flag and its register bit.
struct DeviceFeature {
    // A pointer to member lets one code path in feature() set whichever flag the table picks.
    int usb_plx_tcd_data::*flag;
    UINT32 reg;
    UINT32 bit;
};

// Returns false and leaves `out` unchanged for a feature with no flag of its own, such as the test
// mode, which the caller then tests for separately.
bool deviceFeatureOf(UINT16 feature, DeviceFeature& out)
{
    switch (feature) {
    case kFeatureRemoteWakeup:
        out = {&usb_plx_tcd_data::isRemoteWakeup, vx::kPlxUsbCtl, vx::kPlxUsbCtlRemoteWakeup};
        return true;
    case kFeatureU1Enable:
        out = {&usb_plx_tcd_data::isU1Enabled, vx::kPlxUsbCtl2, vx::kPlxUsbCtl2U1Enable};
        return true;
    case kFeatureU2Enable:
        out = {&usb_plx_tcd_data::isU2Enabled, vx::kPlxUsbCtl2, vx::kPlxUsbCtl2U2Enable};
        return true;
    case kFeatureLtmEnable:
        out = {&usb_plx_tcd_data::isLTMEnabled, vx::kPlxUsbCtl2, vx::kPlxUsbCtl2LtmEnable};
        return true;
    default:
        return false;
    }
}

// Halts (or clears the halt of) every data endpoint configured for the
// endpoint address, and the pipe that owns it.
void endpointHalt(usb_plx_tcd_data* data, UINT16 wIndex, bool halt)
{
    usb_plx_ctrl* ctrl = data->pPlxCtrl;
    // Endpoint 0 is left out, and uMaxEpNum is itself included. The loop goes on after a match,
    // because more than one physical endpoint may be configured for the same address.
    for (UINT8 ep = 1; ep <= ctrl->uMaxEpNum; ++ep) {
        if ((usbPlxTcdRegRead(ctrl, vx::plxEpReg(ep, vx::kPlxEpCfg)) & vx::kPlxEpCfgAddrMask) != wIndex) {
            continue;
        }
        // The chip is updated even if no pipe owns the endpoint; the pipe's status and sequence
        // number follow only when one is found.
        usbPlxTcdRegWrite(ctrl, vx::plxEpReg(ep, vx::kPlxEpRsp), halt ? vx::kPlxEpRspSetHalt : vx::kPlxEpRspClearHalt);
        const UsbPlxPipeHold pipe = usbPlxTcdPipeFind(data, ep);
        if (pipe) {
            markHalted(pipe.get(), halt);
            usbPlxTcdPipeSequNumReset(ctrl, pipe.get());
        }
    }
}

void feature(usb_plx_tcd_data* data, const usbtgt_feature_param& param, bool set)
{
    // The field is compared whole, so it must hold the bare recipient, 0 or 2. With a direction
    // bit added, as in 0x80, it would match neither and the request would be ignored.
    if (param.uRequestType == kRecipientEndpoint) {
        if (param.uFeature == kFeatureEndpointHalt) {
            endpointHalt(data, param.uIndex, set);
        }
        return;
    }
    if (param.uRequestType != kRecipientDevice) {
        return;
    }
    DeviceFeature device{};
    if (deviceFeatureOf(param.uFeature, device)) {
        // The flag and the register bit change together so that they agree. usbPlxTcdRegModify
        // takes the bits to clear and then the bits to set: setting U1 passes 0 and the bit,
        // clearing it passes the bit and 0.
        data->*device.flag = set ? 1 : 0;
        usbPlxTcdRegModify(data->pPlxCtrl, device.reg, set ? 0 : device.bit, set ? device.bit : 0);
    } else if (set && param.uFeature == kFeatureTestMode && data->pTcd->uSpeed == USB_SPEED_HIGH) {
        // Reached only for a set request at high speed. A clear request for the test mode does
        // nothing, and a wIndex of 0x0400 passes selector 4.
        usbPlxTcdTestMode(data->pPlxCtrl, UINT8(param.uIndex >> kTestSelectorShift));
    }
}

// SET_SEL's six bytes: U1SEL, U1PEL, then U2SEL and U2PEL of two bytes each.
void setSel(const usb_plx_ctrl* ctrl, const UINT8* sel)
{
    // The caller's buffer must hold all six bytes, the two-byte values low byte first. U1 takes
    // the register's low byte and U2 starts at bit 8: with sel[0] 0x0A and sel[2], sel[3] 0x34,
    // 0x12, the U2 value is 0x1234 and the register gets 0x12340A.
    UINT32 u2Sel = UINT32(sel[2]) | UINT32(sel[3]) << 8;
    UINT32 u2Pel = UINT32(sel[4]) | UINT32(sel[5]) << 8;
    usbPlxTcdRegWrite(ctrl, vx::kPlxSelU1U2, sel[0] | u2Sel << 8);
    usbPlxTcdRegWrite(ctrl, vx::kPlxPelU1U2, sel[1] | u2Pel << 8);
}

// The link speed after a connect, as the TCD record holds it.
UINT8 linkSpeed(UINT32 usbStat)
{
    if ((usbStat & vx::kPlxUsbStatHighSpeed) != 0) {
        USBPLX_INFO("SC: High speed detected");
        return USB_SPEED_HIGH;
    }
    if ((usbStat & vx::kPlxUsbStatFullSpeed) != 0) {
        USBPLX_INFO("SC: Full speed detected");
        return USB_SPEED_FULL;
    }
    // Both remaining cases return SuperSpeed; the test only chooses the message.
    if ((usbStat & vx::kPlxUsbStatSuperSpeed) == 0) {
        USBPLX_INFO("SC: Unknown speed of the hardware, with uUsbStat 0x%08X - default to Super speed", usbStat);
    } else {
        USBPLX_INFO("SC: Super speed detected");
    }
    return USB_SPEED_SUPER;
}

// The SCRATCH state the workaround leaves on this link.
UINT32 lgoUxState(const usb_plx_ctrl* ctrl, UINT32 usbStat)
{
    if ((usbStat & vx::kPlxUsbStatSuperSpeed) == 0) {
        USBPLX_VDBG("usbPlxTcdLgoUxWorkaround():Not super speed uUsbStat %x", usbStat);
        return vx::kPlxScratchNotSuper;
    }
    // Polls until the link state lies in the SuperSpeed range, both ends included. The return
    // inside the loop is the only success.
    for (int i = 0; i < kLinkStateReads; ++i) {
        UINT32 link = (usbPlxTcdRegRead(ctrl, vx::kPlxLinkState) & vx::kPlxLinkStateMask) >> vx::kPlxLinkStateShift;
        if (link >= vx::kPlxLinkStateSsFirst && link <= vx::kPlxLinkStateSsLast) {
            USBPLX_VDBG("usbPlxTcdLgoUxWorkaround(): workaround included");
            return vx::kPlxScratchIncluded;
        }
        (void)vx::taskDelay(0);
    }
    USBPLX_VDBG("usbPlxTcdLgoUxWorkaround(): include workaroundtime out");
    // The caller clears the state field before merging this value, so a timeout leaves that field
    // all zero.
    return 0;
}

} // namespace

// --- Connection ---

STATUS usbPlxTcdSoftConnect(usbtgt_tcd* pTcd, BOOL isConnectUp)
{
    usb_plx_tcd_data* data = usbPlxTcdInstanceGet(__func__, pTcd);
    if (data == nullptr) {
        return ERROR;
    }
    usb_plx_ctrl* ctrl = data->pPlxCtrl;
    // Read once and used as the base of the write in either branch, so the register's other bits
    // are written back as they were found.
    UINT32 usbCtl = usbPlxTcdRegRead(ctrl, vx::kPlxUsbCtl);
    OxaPrintf("%s: uUsbCtrl = 0x%8.8X\n", __func__, usbCtl);
    if (isConnectUp != 0) {
        // The data endpoints are prepared before the detect bit is set, so they are ready by the
        // time the host can see the device.
        usbPlxTcdEnableDataEpsAsZero(ctrl);
        usbPlxTcdRegWrite(ctrl, vx::kPlxUsbCtl, usbCtl | vx::kPlxUsbCtlUsbDetect);
        (void)vx::taskDelay(1);
        UINT32 usbStat = usbPlxTcdRegRead(ctrl, vx::kPlxUsbStat);
        // One tick after connecting, the chip may not report a speed yet. SuperSpeed is then
        // assumed, the retry count is left alone, and usbPlxTcdResetEventHandler stores the speed
        // again at the bus reset.
        pTcd->uSpeed = linkSpeed(usbStat);
        if ((usbStat & vx::kPlxUsbStatBelowSuper) != 0) {
            // The count is shared with the reset handler, so a link that stays at high speed is
            // reconnected once in all with a limit of 1. The early return leaves isSoftConnected
            // as it was; the reset handler sets it once it accepts the speed.
            if (data->uSpeedRetries < maxSpeedRetries) {
                ++data->uSpeedRetries;
                USBPLX_INFO("%s: Not super speed so retrying (%u)", __func__, data->uSpeedRetries);
                // The bus reset of the new link completes the connection.
                usbPlxTcdRegModify(ctrl, vx::kPlxUsbCtl, 0, vx::kPlxUsbCtlReconnect);
                return OK;
            }
            USBPLX_INFO("%s: Maximum retries reached - giving up on Super Speed", __func__);
        } else if ((usbStat & vx::kPlxUsbStatSuperSpeed) != 0) {
            data->uSpeedRetries = 0;
        }
    } else {
        // Disconnecting leaves uSpeed and the retry count as they are.
        usbPlxTcdRegWrite(ctrl, vx::kPlxUsbCtl, usbCtl & ~vx::kPlxUsbCtlUsbDetect);
    }
    data->isSoftConnected = isConnectUp != 0 ? 1 : 0;
    USBPLX_VDBG("usbPlxTcdSoftConnect - %s", isConnectUp != 0 ? "CONNECT" : "DISCONNECT");
    return OK;
}

STATUS usbPlxTcdEnable(usbtgt_tcd* pTcd, int isEn)
{
    usb_plx_ctrl* ctrl = ownControllerOf(__func__, pTcd);
    if (ctrl == nullptr) {
        return ERROR;
    }
    if (isEn != 0) {
        // Enabling only opens the master interrupt; the detect bit is not touched, so the device
        // joins the bus through usbPlxTcdSoftConnect.
        usbPlxTcdRegModify(ctrl, vx::kPlxPciIrqEnb1, 0, vx::kPlxIrq1MasterEnable);
    } else {
        // Interrupts go off first, so dropping the link below raises none to the processor. The
        // final write of 0 also clears the other USBCTL settings, remote wake-up among them.
        usbPlxTcdRegModify(ctrl, vx::kPlxPciIrqEnb1, vx::kPlxIrq1MasterEnable, 0);
        usbPlxTcdRegModify(ctrl, vx::kPlxUsbCtl, vx::kPlxUsbCtlUsbDetect, 0);
        usbPlxTcdRegModify(ctrl, vx::kPlxDevInit, 0, vx::kPlxDevInitDisabled);
        usbPlxTcdRegWrite(ctrl, vx::kPlxUsbCtl, 0);
    }
    USBPLX_VDBG("usbPlxTcdEnable - %s", isEn != 0 ? "Enable" : "Disable");
    return OK;
}

int usbPlxTcdVbusPresent(usbtgt_tcd* pTcd)
{
    usb_plx_ctrl* ctrl = ownControllerOf(__func__, pTcd);
    if (ctrl == nullptr) {
        // ERROR is not zero either, so callers must compare the result with 1 and not just test it
        // for truth.
        return ERROR;
    }
    return (usbPlxTcdRegRead(ctrl, vx::kPlxUsbCtl) & vx::kPlxUsbCtlVbusPresent) != 0 ? 1 : 0;
}

STATUS usbPlxTcdRemoteWakeUp(usbtgt_tcd* pTcd)
{
    usb_plx_tcd_data* data = usbPlxTcdInstanceGet(__func__, pTcd);
    if (data == nullptr) {
        return ERROR;
    }
    const usb_plx_ctrl* ctrl = data->pPlxCtrl;
    // The chip's bit decides, not the isRemoteWakeup flag. Both are set when the host enables the
    // feature through usbPlxTcdIoctl.
    if ((usbPlxTcdRegRead(ctrl, vx::kPlxUsbCtl) & vx::kPlxUsbCtlRemoteWakeup) == 0) {
        OxaPrintf("usbPlxTcdRemoteWakeUp(): Device remote wakeup disabled\n");
        return ERROR;
    }
    // A device that is not suspended gets a warning and still OK. The flag is not cleared here;
    // usbPlxTcdResumeEventHandler does that when the resume event arrives.
    if (data->isDeviceSuspend != 0) {
        usbPlxTcdRegModify(ctrl, vx::kPlxUsbStat, 0, vx::kPlxUsbStatSignalResume);
        USBPLX_DBG("usbPlxTcdWakeUp(): Device remote wakeup issued");
    } else {
        USBPLX_WARN("usbPlxTcdWakeUp(): Device already not suspend");
    }
    return OK;
}

STATUS usbPlxTcdGetFrameNum(usbtgt_tcd* pTcd, UINT16* pFrameNum)
{
    usb_plx_ctrl* ctrl = controllerOf(__func__, pTcd);
    if (ctrl == nullptr || !usbPlxTcdPresent(__func__, pFrameNum, "pFrameNum")) {
        return ERROR;
    }
    UINT16 frame = UINT16(usbPlxTcdIdxRead(ctrl, vx::kPlxIdxFrame) & vx::kPlxIdxFrameMask);
    *pFrameNum = frame;
    // The controller record keeps the last frame number handed out, in step with the caller's
    // copy.
    ctrl->uFrameNumRecord = frame;
    USBPLX_DBG("usbPlxTcdGetFrameNum() is 0x%X", frame);
    return OK;
}

// --- Pipe halts ---

STATUS usbPlxTcdPipeStatusSet(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE pipeHandle, UINT16 uStatus)
{
    usb_plx_ctrl* ctrl = controllerOf(__func__, pTcd);
    if (ctrl == nullptr || !usbPlxTcdPresent(__func__, pipeHandle, "pTCDPipe")) {
        return ERROR;
    }
    auto* pipe = static_cast<usb_plx_tcd_pipe*>(pipeHandle);
    USBPLX_VDBG("usbPlxTcdPipeStatusSet(): status %d", uStatus);
    UINT32 rspReg = vx::plxEpReg(pipe->uPhyEpAddr, vx::kPlxEpRsp);
    // The chip's own halt state decides whether a write is needed, so repeating a request writes
    // nothing. The pipe's status is marked in any case, which brings it into line if the two had
    // drifted apart.
    bool halted = (usbPlxTcdRegRead(ctrl, rspReg) & vx::kPlxEpRspHalted) != 0;
    if (uStatus == USBTGT_PIPE_STATUS_STALL) {
        if (!halted) {
            usbPlxTcdRegWrite(ctrl, rspReg, vx::kPlxEpRspSetHalt);
        }
        markHalted(pipe, true);
    } else if (uStatus == USBTGT_PIPE_STATUS_UNSTALL) {
        if (halted) {
            usbPlxTcdRegWrite(ctrl, rspReg, vx::kPlxEpRspClearHalt);
        }
        markHalted(pipe, false);
    } else {
        // Any other value is added to the status without clearing a bit or touching the chip. The
        // tests above compare the whole value, so STALL combined with another bit also ends here.
        UsbTgtLock lock(pipe->pPipeSyncMutex);
        pipe->status |= uStatus;
    }
    USBPLX_VDBG("usbPlxTcdPipeStatusSet(): Set status %d for pipe %p", uStatus, pipeHandle);
    return OK;
}

STATUS usbPlxTcdPipeStatusGet(usbtgt_tcd* pTcd, USBTGT_PIPE_HANDLE pipeHandle, UINT16* pStatus)
{
    usb_plx_ctrl* ctrl = controllerOf(__func__, pTcd);
    if (ctrl == nullptr || !usbPlxTcdPresent(__func__, pipeHandle, "pTCDPipe") ||
        !usbPlxTcdPresent(__func__, pStatus, "pStatus")) {
        return ERROR;
    }
    auto* pipe = static_cast<usb_plx_tcd_pipe*>(pipeHandle);
    // The answer comes from the chip and not from pipe->status, and it is a plain 1 or 0, not one
    // of the USBTGT_PIPE_STATUS values.
    UINT32 rsp = usbPlxTcdRegRead(ctrl, vx::plxEpReg(pipe->uPhyEpAddr, vx::kPlxEpRsp));
    *pStatus = (rsp & vx::kPlxEpRspHalted) != 0 ? 1 : 0;
    USBPLX_VDBG("usbPlxTcdPipeStatusGet(): Get status %d for pipe %p", *pStatus, pipeHandle);
    return OK;
}

// --- Features ---

STATUS usbPlxTcdIoctl(usbtgt_tcd* pTcd, int command, void* pContext)
{
    usb_plx_tcd_data* data = usbPlxTcdInstanceGet(__func__, pTcd);
    if (data == nullptr) {
        return ERROR;
    }
    // These four commands dereference pContext, so null is refused for them. Any other command may
    // pass null; it does nothing and returns OK.
    bool carriesContext =
        command == kClearFeature || command == kSetFeature || command == kSetSel || command == kSetIsochDelay;
    if (carriesContext && !usbPlxTcdPresent(__func__, pContext, "pContext")) {
        return ERROR;
    }
    switch (command) {
    case kClearFeature:
    case kSetFeature:
        // The command fixes what pContext must point to: a feature record here, six bytes for
        // kSetSel and a UINT16 for kSetIsochDelay. Nothing checks the type, so the caller has to
        // match them.
        feature(data, *static_cast<const usbtgt_feature_param*>(pContext), command == kSetFeature);
        break;
    case kSetSel:
        setSel(data->pPlxCtrl, static_cast<const UINT8*>(pContext));
        break;
    case kSetIsochDelay:
        usbPlxTcdRegWrite(data->pPlxCtrl, vx::kPlxIsochDelay, *static_cast<const UINT16*>(pContext));
        break;
    default:
        break;
    }
    return OK;
}

// --- Test mode ---

void usbPlxTcdTestMode(usb_plx_ctrl* pPlxCtrl, UINT8 uTestSelector)
{
    if (!usbPlxTcdPresent(__func__, pPlxCtrl, "pPlxCtrl")) {
        return;
    }
    // Both interrupt enables are cleared first, so that the interrupt routine does not act on
    // endpoint 0 while it is driven by hand below. This function does not turn them on again.
    usbPlxTcdRegWrite(pPlxCtrl, vx::kPlxPciIrqEnb1, 0);
    usbPlxTcdRegWrite(pPlxCtrl, vx::kPlxPciIrqEnb0, 0);
    // The SET_FEATURE's status stage goes out before the test begins.
    UINT32 ep0Stat = vx::plxEpReg(0, vx::kPlxEpStat);
    // Writing the bit clears an earlier transmission's mark. It must come before the release on
    // the next line; otherwise the poll could stop at once on the old mark.
    usbPlxTcdRegWrite(pPlxCtrl, ep0Stat, vx::kPlxEpStatTransmitted);
    usbPlxTcdRegWrite(pPlxCtrl, vx::plxEpReg(0, vx::kPlxEpRsp), vx::kPlxEpRspTestModeRelease);
    // Running out of polls is not an error: the test mode is entered all the same.
    for (UINT32 i = 0; i < kStatusStagePolls; ++i) {
        if ((usbPlxTcdRegRead(pPlxCtrl, ep0Stat) & vx::kPlxEpStatTransmitted) != 0) {
            break;
        }
        sysUsDelay(kStatusStagePollMicroseconds);
    }
    usbPlxTcdRegWrite(pPlxCtrl, vx::plxEpReg(0, vx::kPlxEpCfg), vx::kPlxEpCfgDirIn);
    usbPlxTcdRegWrite(pPlxCtrl, vx::kPlxXcvrDiag, UINT32(uTestSelector) << vx::kPlxXcvrTestModeShift);
    // The flush removes leftovers from endpoint 0's FIFO, so that the test packet loaded below
    // starts at its first byte.
    usbPlxTcdRegWrite(pPlxCtrl, ep0Stat, vx::kPlxEpStatFifoFlush);
    // Only the test packet needs data; for the other selectors, the write to the diagnostic
    // register is enough.
    if (uTestSelector != kTestPacketSelector) {
        return;
    }
    UINT32 ep0Data = vx::plxEpReg(0, vx::kPlxEpData);
    constexpr size_t kWholeWords = sizeof kTestPacket / 4;
    // Packs four bytes to a word with the first in the low bits: 0x01, 0x02, 0x03, 0x04 become
    // 0x04030201. The 13 rounds cover bytes 0 to 52 with the last one left out.
    for (size_t w = 0; w < kWholeWords; ++w) {
        const UINT8* bytes = &kTestPacket[4 * w];
        usbPlxTcdRegWrite(pPlxCtrl, ep0Data,
                          UINT32(bytes[0]) | UINT32(bytes[1]) << 8 | UINT32(bytes[2]) << 16 | UINT32(bytes[3]) << 24);
    }
    // One valid byte in the last word.
    usbPlxTcdRegStore16(pPlxCtrl, vx::kPlxEp0ByteCountHalf, 1);
    // Sends byte 52, the table's last. The byte count has to be set before this write; otherwise
    // it would count as a full word.
    usbPlxTcdRegWrite(pPlxCtrl, ep0Data, kTestPacket[4 * kWholeWords]);
}

// --- LGO_Ux workaround ---

void usbPlxTcdLgoUxWorkaround(usb_plx_ctrl* pPlxCtrl)
{
    if (pPlxCtrl == nullptr) {
        OxaPrintf("%s: Return with %s [%04X-%X]\n", __func__, "pPlxCtrl is NULL", 0, 0);
        return;
    }
    // Goes on only for an even device id at this one revision: 0x3380 passes the first test and
    // 0x3381 does not.
    if ((pPlxCtrl->uDeviceId & 1) != 0 || pPlxCtrl->uRevision != vx::kPlxRevisionAB) {
        OxaPrintf("%s: Return with %s [%04X-%X]\n", __func__, "Not USB 3380 series revision AB silicon",
                  pPlxCtrl->uDeviceId, pPlxCtrl->uRevision);
        return;
    }
    UINT32 setup0123 = usbPlxTcdRegRead(pPlxCtrl, vx::kPlxSetup0123);
    UINT32 usbStat = usbPlxTcdRegRead(pPlxCtrl, vx::kPlxUsbStat);
    // The link event is cleared before the tests below, so it is taken even when the workaround is
    // not applied. usbStat keeps the value as read for lgoUxState.
    if ((usbStat & vx::kPlxUsbStatLinkEvent) != 0) {
        usbPlxTcdRegWrite(pPlxCtrl, vx::kPlxUsbStat, vx::kPlxUsbStatLinkEvent);
    }
    UINT32 scratch = usbPlxTcdIdxRead(pPlxCtrl, vx::kPlxIdxScratch);
    // The state is the topmost field of SCRATCH, so a shift alone isolates it.
    bool wanted = (scratch >> vx::kPlxScratchStateShift) == vx::kPlxScratchWanted;
    bool deviceToHost = (setup0123 & kDeviceToHost) != 0;
    // Only a device-to-host request goes on, such as one whose first byte is 0x80. Returning here
    // leaves SCRATCH unchanged, so a later call can still find the state wanted.
    if (!wanted || !deviceToHost) {
        USBPLX_VDBG("usbPlxTcdLgoUxWorkaround():uFsmValue %x uSetup0123 %x", scratch, setup0123);
        return;
    }
    UINT32 state = lgoUxState(pPlxCtrl, usbStat);
    // The data endpoints are disabled whatever the outcome, a timeout included, and only after the
    // link has been polled.
    usbPlxTcdDisableDataEps(pPlxCtrl);
    // Only the state field is replaced; the rest of SCRATCH is written back as it was read.
    usbPlxTcdIdxWrite(pPlxCtrl, vx::kPlxIdxScratch,
                      (scratch & ~vx::kPlxScratchStateMask) | state << vx::kPlxScratchStateShift);
}
