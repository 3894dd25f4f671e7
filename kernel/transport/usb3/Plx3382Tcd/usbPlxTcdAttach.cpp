/*
 * Brings a PLX USB controller up and down as a bus driver: registration, PCI set-up, the
 * controller record, chip registers and the TCD instance. The bus layer calls the init phases and
 * then connect, which builds the record, programs the chip, hooks the interrupt, loads and enables
 * the instance and finally opens the master interrupt enable. Loading creates the semaphores,
 * interrupt records, target-layer record and interrupt task. Removal silences the interrupt first
 * and frees the controller record last. The record hangs on the device's pDrvCtrl, the instance on
 * the record's pTCDData and on gUsbPlxTcdList, which the reboot hook walks.
 */
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdAttach.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "kernel/base/oxaPrintf.h"
#include "kernel/board/bspPlatform.h"
#include "kernel/transport/usb3/Plx3382Tcd/oxUncached.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdConnect.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdIsr.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdLog.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdProcess.h"
#include "kernel/transport/usb3/Plx3382Tcd/usbPlxTcdRequest.h"
#include "kernel/transport/usb3/massStorage/usbMscFunction.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "platform/board/boardDescription.h"
#include "platform/vx/rebootLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

// --- Settings ---

namespace {
// Writable arrays, because the settings tables below hold plain char pointers and a string literal
// does not convert to one.
char kMfgText[] = "Zelko";
char kProdText[] = "Zelko";
char kSerialText[] = "000000000000001";
char kTcdNameText[] = "/usbTgt";
} // namespace

// Vendor id, product id and product string in entry 0 are start values only: usrUsbPlxTcdInit
// replaces them before it registers the driver.
UINT16 gUsbPlxTcdVid[gUsbPlxTcdCount] = {vx::kDefaultUsbVendorId};
UINT16 gUsbPlxTcdPid[gUsbPlxTcdCount] = {0};
UINT16 gUsbPlxTcdBcdDevice[gUsbPlxTcdCount] = {0x0200};
char* gUsbPlxTcdMfgString[gUsbPlxTcdCount] = {kMfgText};
char* gUsbPlxTcdProdString[gUsbPlxTcdCount] = {kProdText};
char* gUsbPlxTcdSerialString[gUsbPlxTcdCount] = {kSerialText};
char* gUsbPlxTcdName[gUsbPlxTcdCount] = {kTcdNameText};
UINT8 gUsbPlxTcdConfigNum[gUsbPlxTcdCount] = {1};
int gUsbPlxTcdIsrPriority[gUsbPlxTcdCount] = {50};
UINT8 gUsbPlxTcdDmaType[gUsbPlxTcdCount] = {USB_PLX_DMA_TYPE_SCATTER};
char gUsbZelkoProductString[USB_PLX_STRING_BUFFER_LEN] = {};

// Filled by position, so the order must match the members of usbtgt_tcd_funcs. tcdRegister hands
// the table to the target layer, and pipesDelete calls the delete entry through it.
usbtgt_tcd_funcs gUsbPlxTcdDriver = {
    usbPlxTcdCreatePipe,    usbPlxTcdDeletePipe,   usbPlxTcdSubmitErp,   usbPlxTcdCancelErp,   usbPlxTcdPipeStatusSet,
    usbPlxTcdPipeStatusGet, usbPlxTcdRemoteWakeUp, usbPlxTcdGetFrameNum, usbPlxTcdSoftConnect, usbPlxTcdIoctl,
};

// Nonzero from a successful registration to a successful deregistration; it makes a repeated call
// of either fail with ERROR.
int gUsbPlxTcdRegistered = 0;
// These four stay null until registration succeeds, and deregistration leaves them set, so a
// non-null pointer does not prove that the driver is registered.
STATUS (*gpUsbPlxTcdLoad)(usb_plx_ctrl* pPlxCtrl) = nullptr;
STATUS (*gpUsbPlxTcdUnLoad)(usb_plx_ctrl* pPlxCtrl) = nullptr;
STATUS (*gpUsbPlxTcdEnable)(usb_plx_ctrl* pPlxCtrl) = nullptr;
STATUS (*gpUsbPlxTcdDisable)(usb_plx_ctrl* pPlxCtrl) = nullptr;

namespace {

// Byte offsets in the standard PCI configuration header.
constexpr UINT32 kCfgCommand = 0x04;
constexpr UINT32 kCfgDeviceId = 0x02;
constexpr UINT32 kCfgRevision = 0x08;
// In the PCI command register 0x02 enables memory decoding and 0x04 bus mastering; without the
// second the controller could not do DMA.
constexpr UINT8 kCfgCommandMemBus = 0x06;
constexpr int kIsrStackSize = 16384;
constexpr int kIsrTaskEndSeconds = 2;
constexpr size_t kTaskNameSize = 20;
constexpr UINT8 kDmaChannelsCleared = 3;
constexpr UINT16 kEp0MaxPacket = 64;
constexpr UINT16 kDataEpMaxPacket = 1024;
constexpr UINT8 kSpeedCapability = 0x0D;

STATUS usbPlxTcdVxbUnlink(vx::VXB_DEVICE_ID pDev) { return usbPlxTcdVxbDeviceRemove(pDev); }

vx::drvBusFuncs gUsbPlxTcdBusFuncs = {
    .devInstanceInit = usbPlxTcdVxbPciInit,
    .devInstanceInit2 = usbPlxTcdVxbNullFunction,
    .devInstanceConnect = usbPlxTcdVxbDeviceConnect,
};

// The bus layer's way to usbPlxTcdVxbDeviceRemove. The entry with id 0 ends the table and must
// stay last.
vx::vxbDeviceMethod gUsbPlxTcdMethods[] = {
    {vx::VXB_METHOD_DRIVER_UNLINK, usbPlxTcdVxbUnlink},
    {0, nullptr},
};

// Each entry gives the device id first and then the vendor id; the 2282 carries a different vendor
// id from the PLX parts.
vx::vxbPciID gUsbPlxTcdIdList[] = {
    {vx::kNet2282DeviceId, vx::kNetChipVendorId},
    {vx::kPlx2380DeviceId, vx::kPlxVendorId},
    {vx::kPlx3380DeviceId, vx::kPlxVendorId},
    {vx::kPlx3382DeviceId, vx::kPlxVendorId},
};

// idListLen is computed from the array, so a new identity needs only its line in gUsbPlxTcdIdList.
vx::vxbPciRegister gUsbPlxTcdRegistration = {
    .b = {.pNext = nullptr,
          .devID = vx::VXB_DEVID_DEVICE,
          .busID = vx::VXB_BUSID_PCI,
          .vxbVersion = vx::VXB_VER_4_0_0,
          .drvName = "usbPlxTcdVxbPci",
          .pDrvBusFuncs = &gUsbPlxTcdBusFuncs,
          .pMethods = gUsbPlxTcdMethods,
          .devProbe = nullptr,
          .pParamDefaults = nullptr},
    .idListLen = int(std::size(gUsbPlxTcdIdList)),
    .idList = gUsbPlxTcdIdList,
};

// Null before usbPlxTcdCtrlDataInit has succeeded and again after usbPlxTcdCtrlDataUnInit, which
// the callers use to tell whether a record exists.
usb_plx_ctrl* ctrlOf(vx::VXB_DEVICE_ID pDev) { return static_cast<usb_plx_ctrl*>(pDev->pDrvCtrl); }

void pciConfigModify(vx::VXB_DEVICE_ID pDev, UINT32 offset, UINT32 width, UINT32 clear, UINT32 set)
{
    // Starts at zero because a read of width 1 fills just one byte of it.
    UINT32 value = 0;
    // Nothing is written after a failed read, since the bits to be kept would be unknown. `clear`
    // is applied before `set`, so a bit in both ends up set: value 0x10 with clear 0 and set 0x06
    // becomes 0x16.
    if (vx::vxbPciDevCfgRead(pDev, offset, width, &value) == OK) {
        (void)vx::vxbPciDevCfgWrite(pDev, offset, width, (value & ~clear) | set); // read succeeded: so does this
    }
}

// The hook and the reroute of the controller's interrupt 0, or their undoing.
VOIDFUNCPTR isrRoutine() { return reinterpret_cast<VOIDFUNCPTR>(usbPlxTcdIsr); }

void isrDisconnect(usb_plx_ctrl* pPlxCtrl)
{
    (void)vx::vxbIntDisconnect(pPlxCtrl->pDev, 0, isrRoutine(), pPlxCtrl); // connected before
}

void masterEnable(const usb_plx_ctrl* pPlxCtrl, bool on)
{
    // One bit is moved either way: on passes it as `set` with nothing to clear, off passes it as
    // `clear` with nothing to set. The other enables in the register keep their values.
    usbPlxTcdRegModify(pPlxCtrl, vx::kPlxPciIrqEnb1, on ? 0 : vx::kPlxIrq1MasterEnable,
                       on ? vx::kPlxIrq1MasterEnable : 0);
}

// The interrupt connected, rerouted to CPU 0, then the instance loaded,
// enabled, and the interrupt enabled; each failure undoes what came before.
bool connectSteps(vx::VXB_DEVICE_ID pDev, usb_plx_ctrl* pPlxCtrl)
{
    // The same routine and argument must be given to the later enable, disable and disconnect
    // calls; isrRoutine and pPlxCtrl keep them identical.
    if (vx::vxbIntConnect(pDev, 0, isrRoutine(), pPlxCtrl) != OK) {
        OxaPrintf("Error hooking the core ISR %p for pDev %p\n", reinterpret_cast<void*>(usbPlxTcdIsr),
                  static_cast<void*>(pDev));
        return false;
    }
    // The last argument is a set of CPUs and not an index: 1 has bit 0 set, which means CPU 0.
    if (vx::vxbIntReroute(pDev, 0, 1) != OK) {
        OxaPrintf("Error rerouting the core ISR %p for pDev %p to CPU 0\n", reinterpret_cast<void*>(usbPlxTcdIsr),
                  static_cast<void*>(pDev));
        isrDisconnect(pPlxCtrl);
        return false;
    }
    OxaPrintf("Rerouted core ISR %p for pDev %p to CPU 0\n", reinterpret_cast<void*>(usbPlxTcdIsr),
              static_cast<void*>(pDev));
    // Loading comes before the interrupt is enabled, because the interrupt routine needs the
    // instance with its record lists and its semaphore.
    if (usbPlxTcdInstanceLoad(pPlxCtrl) != OK) {
        OxaPrintf("usbPlxTcdInstanceLoad failed\n");
        (void)usbPlxTcdHardwareUnInit(pPlxCtrl); // the record has its device
        isrDisconnect(pPlxCtrl);
        return false;
    }
    if (usbPlxTcdInstanceEnable(pPlxCtrl) != OK) {
        OxaPrintf("usbPlxTcdInstanceEnable failed\n");
        (void)usbPlxTcdInstanceUnLoad(pPlxCtrl); // loaded above
        (void)usbPlxTcdHardwareUnInit(pPlxCtrl);
        isrDisconnect(pPlxCtrl);
        return false;
    }
    // The last step that can fail, so its error path has the most to take back: disable, unload,
    // quiet the chip, then unhook, the reverse of the set-up.
    if (vx::vxbIntEnable(pDev, 0, isrRoutine(), pPlxCtrl) != OK) {
        OxaPrintf("Enable ISR %p for pDev %p\n", reinterpret_cast<void*>(usbPlxTcdIsr), static_cast<void*>(pDev));
        (void)usbPlxTcdInstanceDisable(pPlxCtrl);
        (void)usbPlxTcdInstanceUnLoad(pPlxCtrl);
        (void)usbPlxTcdHardwareUnInit(pPlxCtrl);
        isrDisconnect(pPlxCtrl);
        return false;
    }
    return true;
}

// Expects a zeroed `info`: of endpoint 0 it fills just the transmit entry, and entries above
// uMaxEpNum are left untouched, thus not usable.
void deviceInfoFill(usbtgt_device_info& info, UINT8 uMaxEpNum)
{
    info.uDeviceFeature = 1; // self powered
    info.uDevSpeedCap = kSpeedCapability;
    info.txEpCaps[0] = {.uMaxPktSize = kEp0MaxPacket,
                        .uXferTypeBitMap = 1,
                        .uSyncTypeBitMap = 0,
                        .uUsageTypeBitMap = 0,
                        .uMaxTransactions = 0,
                        .bUsable = TRUE,
                        .bRxTxShared = FALSE};
    // Shared by the data endpoints in both directions. The transfer map 15 sets bits 0 to 3, where
    // endpoint 0 has bit 0 alone, and bRxTxShared marks the two directions as one physical
    // endpoint.
    const usbtgt_ep_caps data = {.uMaxPktSize = kDataEpMaxPacket,
                                 .uXferTypeBitMap = 15,
                                 .uSyncTypeBitMap = 15,
                                 .uUsageTypeBitMap = 7,
                                 .uMaxTransactions = 0,
                                 .bUsable = TRUE,
                                 .bRxTxShared = TRUE};
    // The bound is inclusive, as uMaxEpNum is the highest endpoint number and not a count: with 4,
    // entries 1 to 4 are filled.
    for (UINT8 n = 1; n <= uMaxEpNum; ++n) {
        info.txEpCaps[n] = data;
        info.rxEpCaps[n] = data;
    }
}

// The target layer's record of the controller: created and added.
STATUS tcdRegister(usb_plx_tcd_data* pTCDData)
{
    usb_plx_ctrl* pPlxCtrl = pTCDData->pPlxCtrl;
    int unit = pPlxCtrl->pDev->unitNumber;
    // A unit beyond the settings falls back to entry 0. With one entry, unit 3 reads setting 0 but
    // still reports itself as unit 3 in uTcdUnit.
    int setting = unit < gUsbPlxTcdCount ? unit : 0;
    usbtgt_tcd_info info{};
    info.pDev = pPlxCtrl->pDev;
    info.pTcdFuncs = &gUsbPlxTcdDriver;
    // The way back from the target layer's record to this instance.
    info.pTcdSpecific = pTCDData;
    deviceInfoFill(info.DeviceInfo, pPlxCtrl->uMaxEpNum);
    info.uVendorID = gUsbPlxTcdVid[setting];
    info.uProductID = gUsbPlxTcdPid[setting];
    info.uBcdDevice = gUsbPlxTcdBcdDevice[setting];
    info.pMfgString = gUsbPlxTcdMfgString[setting];
    info.pProdString = gUsbPlxTcdProdString[setting];
    // The serial number comes from the shared buffer, whatever the unit, and not from the
    // gUsbPlxTcdSerialString table.
    info.pSerialString = gUsbZelkoSerialString;
    info.pTcdName = gUsbPlxTcdName[setting];
    info.uTcdUnit = static_cast<UINT8>(unit);
    info.uConfigCount = gUsbPlxTcdConfigNum[setting];
    pTCDData->pTcd = usbTgtTcdCreate(&info);
    if (pTCDData->pTcd == nullptr) {
        OxaPrintf("usbTgtTcdCreate fail\n");
        return ERROR;
    }
    // When adding fails, pTcd stays set on purpose: usbPlxTcdDataInit then runs
    // usbPlxTcdDataUnInit, which destroys the record.
    if (usbTgtTcdAdd(pTCDData->pTcd) != OK) {
        OxaPrintf("Add to the TML fail\n");
        return ERROR;
    }
    return OK;
}

// Needs the semaphores, lists and target-layer record in place, since the new task may run before
// taskSpawn returns.
STATUS isrTaskSpawn(usb_plx_tcd_data* pTCDData)
{
    int unit = pTCDData->pPlxCtrl->pDev->unitNumber;
    auto* name = static_cast<char*>(oxUncachedCalloc(kTaskNameSize, "tPlxIsr name"));
    if (name == nullptr) {
        OxaPrintf("Interrupt handler thread is not created\n");
        return ERROR;
    }
    // Twenty bytes hold any unit: 7 letters, at most 11 characters for an int and the terminator
    // make 19. Unit 0 gives "tPlxIsr0".
    snprintf(name, kTaskNameSize, "tPlxIsr%d", unit);
    pTCDData->isrHandlerThread =
        vx::taskSpawn(name, gUsbPlxTcdIsrPriority[unit < gUsbPlxTcdCount ? unit : 0], 0, kIsrStackSize,
                      reinterpret_cast<FUNCPTR>(usbPlxTcdInterruptHandler), reinterpret_cast<_Vx_usr_arg_t>(pTCDData));
    oxUncachedFree(name, "tPlxIsr name");
    // After a failed spawn the id is TASK_ID_ERROR, the value isrTaskStop reads as "no task", so
    // teardown needs no special case.
    if (pTCDData->isrHandlerThread == TASK_ID_ERROR) {
        OxaPrintf("Interrupt handler thread is not created\n");
        return ERROR;
    }
    return OK;
}

// The interrupt task told to end (its id marked, then woken) and waited
// for: deleted where it stands it could keep a lock it holds (the console's,
// a pipe's) for good. Only a task that does not end in time is deleted.
void isrTaskStop(usb_plx_tcd_data* pTCDData)
{
    std::atomic_ref<int> id(pTCDData->isrHandlerThread);
    // The exchange takes the old id and leaves the stop mark in one step, so the task cannot miss
    // the mark once it is woken. The old id is kept in `task`, since the field no longer holds it.
    int task = id.exchange(USB_PLX_ISR_TASK_STOPPING);
    // Covers an instance whose task was never spawned and a task that has already gone; neither is
    // waited for, and the semaphore, which may not exist yet, is not touched.
    if (task == TASK_ID_ERROR || vx::taskIdVerify(task) != OK) {
        id.store(TASK_ID_ERROR);
        return;
    }
    (void)vx::semGive(pTCDData->isrEventId); // created with the task
    // The limit is counted in clock ticks, one per delay: at 60 ticks a second it is 120 waits. A
    // task that ends sooner ends the loop at its next check.
    int waits = vx::sysClkRateGet() * kIsrTaskEndSeconds;
    while (vx::taskIdVerify(task) == OK && waits-- > 0) {
        (void)vx::taskDelay(1);
    }
    if (vx::taskIdVerify(task) == OK) {
        OxaPrintf("%s: interrupt task %#x did not end; deleting it\n", "usbPlxTcdDataUnInit", task);
        (void)vx::taskDelete(task); // verified just now
    }
    id.store(TASK_ID_ERROR);
}

// The pipes the target layer leaves on the instance (its removal makes the
// control pipe afresh) go with it, their requests with them.
void pipesDelete(usb_plx_tcd_data* pTCDData)
{
    DL_NODE* node = nullptr;
    // Takes the first pipe afresh each round, because deletion unlinks it and a saved next pointer
    // could go stale. The loop ends with an empty list or at the first refused deletion, which
    // would otherwise repeat for ever on the same pipe.
    while ((node = vx::dllFirst(&pTCDData->tcdPipeList)) != nullptr &&
           gUsbPlxTcdDriver.pTcdDeletePipe(pTCDData->pTcd, usbPlxTcdPipeOf(node)) == OK) {}
}

// Frees every record of a list; those still pending that included a reset
// keep the mass-storage function's reset count balanced.
void irqBoxesFree(DL_LIST* list, bool pending)
{
    // dllGet unlinks the record before it is freed, so the list never points at released memory,
    // and an empty list does nothing.
    while (DL_NODE* node = vx::dllGet(list)) {
        usb_plx_irq_box* box = usbPlxIrqBoxOf(node);
        if (pending && box->includesReset != 0) {
            __usbMscClearReset(__FILE__, __LINE__);
        }
        oxUncachedFree(box, "usb_plx_irq_box");
    }
}

STATUS irqBoxesAllocate(usb_plx_tcd_data* pTCDData)
{
    for (int i = 0; i < USB_PLX_IRQ_BOX_COUNT; ++i) {
        auto* box = static_cast<usb_plx_irq_box*>(oxUncachedCalloc(sizeof(usb_plx_irq_box), "usb_plx_irq_box"));
        if (box == nullptr) {
            // Records allocated so far stay on the free list; the caller's teardown releases them
            // from there.
            return ERROR;
        }
        vx::dllAdd(&pTCDData->irqBoxFreeList, &box->irqNode);
    }
    return OK;
}

} // namespace

// --- Start-up and registration ---

STATUS usrUsbPlxTcdInit()
{
    // The settings must be final before registration, because the bus layer may connect a
    // controller from within it and tcdRegister copies their values into the target layer's info.
    gUsbPlxTcdVid[0] = vx::boardUsbVendorId();
    bspUsbProductNameAndIDGet(&gUsbPlxTcdPid[0], gUsbZelkoProductString, sizeof(gUsbZelkoProductString));
    gUsbPlxTcdProdString[0] = gUsbZelkoProductString;
    (void)usbPlxTcdVxbRegister(); // reports its own failure
    return OK;
}

STATUS usrUsbPlxTcdUnInit()
{
    (void)usbPlxTcdVxbDeregister(); // reports its own failure
    return OK;
}

void usrUsbTgtParameterSet(UINT32, UINT8, UINT8, void*) {}

UINT16 usbPlxTcdVidGet(UINT8) { return gUsbPlxTcdVid[0]; }

UINT16 usbPlxTcdVidSet(UINT8) { return 0; }

STATUS usbPlxTcdVxbRegister()
{
    if (gUsbPlxTcdRegistered != 0) {
        OxaPrintf("The USB PLX TCD driver already registered\n");
        return ERROR;
    }
    usbPlxDebug = 1;
    (void)vx::dllInit(&gUsbPlxTcdList); // cannot fail for a list
    if (vx::vxbDevRegister(&gUsbPlxTcdRegistration.b) != OK) {
        OxaPrintf("Registering USB PLX TCD Driver over PCI Bus\n");
        return ERROR;
    }
    gUsbPlxTcdRegistered = 1;
    gpUsbPlxTcdLoad = usbPlxTcdInstanceLoad;
    gpUsbPlxTcdUnLoad = usbPlxTcdInstanceUnLoad;
    gpUsbPlxTcdEnable = usbPlxTcdInstanceEnable;
    gpUsbPlxTcdDisable = usbPlxTcdInstanceDisable;
    return OK;
}

STATUS usbPlxTcdVxbDeregister()
{
    if (gUsbPlxTcdRegistered == 0) {
        OxaPrintf("The USB PLX TCD driver already deregistered\n");
        return ERROR;
    }
    // Unregistering reaches the connected controllers through the unlink method. On failure the
    // flag stays set, so the call can be repeated.
    if (vx::vxbDriverUnregister(&gUsbPlxTcdRegistration.b) != OK) {
        OxaPrintf("Deregistering USB PLX TCD Driver over PCI Bus\n");
        return ERROR;
    }
    gUsbPlxTcdRegistered = 0;
    return OK;
}

// --- The bus layer's phases ---

void usbPlxTcdVxbPciInit(vx::VXB_DEVICE_ID pDev)
{
    if (pDev == nullptr) {
        OxaPrintf("usbPlxTcdVxbPciInit pDev NULL\n");
        return;
    }
    void* handle = nullptr;
    // Shows that BAR 0 can be mapped; the handle is dropped here, and usbPlxTcdCtrlDataInit maps
    // the BAR it chooses for the controller record.
    if (vx::vxbRegMap(pDev, 0, &handle) != OK) {
        OxaPrintf("usbPlxTcdVxbPciInit vxbRegMap error\n");
        printf("usbPlxTcdVxbPciInit vxbRegMap error\n");
        return;
    }
    // Width 1 confines the write to the low byte of the command register and keeps it off the
    // status register in the upper half of the same word, where writing ones clears bits.
    pciConfigModify(pDev, kCfgCommand, 1, 0, kCfgCommandMemBus);
    // The read request size is a field of several bits, so the old value is cleared first. In
    // PCIe's encoding 512 bytes is 010 and 4096 is 101; a mere OR would give 111.
    pciConfigModify(pDev, vx::kPlxCfgDevCtl, 4, vx::kPlxCfgMaxReadReqMask, vx::kPlxCfgMaxReadReq4096);
    UINT8 revision = 0;
    if (vx::vxbPciDevCfgRead(pDev, kCfgRevision, 1, &revision) == OK && revision == vx::kPlxRevisionAA) {
        pciConfigModify(pDev, vx::kPlxCfgAaTuning, 4, 0, vx::kPlxCfgAaTuningBits);
    }
}

void usbPlxTcdVxbNullFunction(vx::VXB_DEVICE_ID) {}

void usbPlxTcdVxbDeviceConnect(vx::VXB_DEVICE_ID pDev)
{
    USBPLX_DBG("usbPlxTcdVxbDeviceConnect(): in");
    if (pDev == nullptr) {
        OxaPrintf("Ivalid parameter, pDev is NULL\n");
        return;
    }
    // Set before the interrupt task exists, so that whatever the controller reports is discarded
    // until the host interface is enabled.
    gIgnoreInterrupts = 1;
    usb_plx_ctrl* pPlxCtrl = usbPlxTcdCtrlDataInit(pDev);
    if (pPlxCtrl == nullptr) {
        OxaPrintf("usbPlxTcdVxbConnect() init the pPlxCtrl fail\n");
        return;
    }
    // Keeps the controller quiet while the steps below are half done; it is opened again in the
    // last line, reached only if all of them succeeded.
    masterEnable(pPlxCtrl, false);
    if (usbPlxTcdHardwareInit(pPlxCtrl) != OK) {
        OxaPrintf("usbPlxTcdHardwareInit failed\n");
        (void)usbPlxTcdCtrlDataUnInit(pPlxCtrl); // the record is valid
        return;
    }
    if (!connectSteps(pDev, pPlxCtrl)) {
        (void)usbPlxTcdCtrlDataUnInit(pPlxCtrl);
        return;
    }
    masterEnable(pPlxCtrl, true);
}

STATUS usbPlxTcdVxbDeviceRemove(vx::VXB_DEVICE_ID pDev)
{
    usb_plx_ctrl* pPlxCtrl = pDev == nullptr ? nullptr : ctrlOf(pDev);
    if (pPlxCtrl == nullptr) {
        OxaPrintf("%s: Invalid Parameters, %s is NULL\n", "usbPlxTcdVxbDeviceRemove",
                  pDev == nullptr ? "pDev" : "pDrvCtrl");
        return ERROR;
    }
    (void)vx::vxbIntDisable(pDev, 0, isrRoutine(), pPlxCtrl); // enabled at connection
    masterEnable(pPlxCtrl, false);
    (void)usbPlxTcdInstanceDisable(pPlxCtrl);
    (void)usbPlxTcdInstanceUnLoad(pPlxCtrl);
    (void)usbPlxTcdHardwareUnInit(pPlxCtrl);
    isrDisconnect(pPlxCtrl);
    return usbPlxTcdCtrlDataUnInit(pPlxCtrl);
}

// --- The controller record and the chip ---

usb_plx_ctrl* usbPlxTcdCtrlDataInit(vx::VXB_DEVICE_ID pDev)
{
    if (pDev == nullptr) {
        OxaPrintf("%s: pDev is invalid parameter\n", "usbPlxTcdCtrlDataInit");
        return nullptr;
    }
    // The test passes for all three magic codes, as each contains the bits of 0x17CC0000:
    // 0x17CC2280 and 0x17CCDEAD masked with it both give 0x17CC0000. A device that already has a
    // record gets that one back instead of a second.
    if (usb_plx_ctrl* existing = ctrlOf(pDev);
        existing != nullptr && (existing->uMagicCode & USB_PLX_MAGIC_CREATED) == USB_PLX_MAGIC_CREATED) {
        return existing;
    }
    auto* pPlxCtrl = static_cast<usb_plx_ctrl*>(oxUncachedCalloc(sizeof(usb_plx_ctrl), "usb_plx_ctrl"));
    if (pPlxCtrl == nullptr) {
        OxaPrintf("Malloc USB_PLX_CTRL failed\n");
        return nullptr;
    }
    int bar = 0;
    // Picks the first BAR that is present and can be mapped. With flags set for BARs 1 and 2 only,
    // bar 0 is skipped without a mapping attempt and BAR 1 is used if it maps; reaching 3 means
    // none was usable.
    while (bar < USB_PLX_BAR_COUNT &&
           (pDev->regBaseFlags[bar] == 0 || vx::vxbRegMap(pDev, bar, &pPlxCtrl->pRegAccessHandle) != OK)) {
        ++bar;
    }
    if (bar == USB_PLX_BAR_COUNT) {
        OxaPrintf("Unable to locate usable BAR\n");
        oxUncachedFree(pPlxCtrl, "usb_plx_ctrl");
        return nullptr;
    }
    // The other entries remain zero from the allocation, which marks the BAR in use.
    pPlxCtrl->uRegBase[bar] = reinterpret_cast<uintptr_t>(pDev->pRegBase[bar]);
    if (pDev->busID != vx::VXB_BUSID_PCI) {
        OxaPrintf("busID %p invalid\n", reinterpret_cast<void*>(static_cast<uintptr_t>(pDev->busID)));
        oxUncachedFree(pPlxCtrl, "usb_plx_ctrl");
        return nullptr;
    }
    (void)vx::vxbPciDevCfgRead(pDev, kCfgDeviceId, 2, &pPlxCtrl->uDeviceId); // the function exists
    (void)vx::vxbPciDevCfgRead(pDev, kCfgRevision, 1, &pPlxCtrl->uRevision);
    CurrentPciRevisionId = pPlxCtrl->uRevision;
    vx::spinLockIsrInit(&pPlxCtrl->spinLock, 0);
    (void)vx::vxbNextUnitGet(pDev); // the device has its driver
    pPlxCtrl->uMagicCode = USB_PLX_MAGIC_CREATED;
    bool netChip = pPlxCtrl->uDeviceId == vx::kNet2280DeviceId || pPlxCtrl->uDeviceId == vx::kNet2282DeviceId;
    // The highest physical endpoint number, not a count. Both 6 and 4 stay inside epReg, whose
    // USB_PLX_MAX_PHY_EPS entries run from 0 to 6.
    pPlxCtrl->uMaxEpNum = netChip ? 6 : 4;
    pPlxCtrl->pDev = pDev;
    // Published last, so a failure above leaves the device without a record instead of with a
    // freed one.
    pDev->pDrvCtrl = pPlxCtrl;
    return pPlxCtrl;
}

STATUS usbPlxTcdCtrlDataUnInit(usb_plx_ctrl* pPlxCtrl)
{
    if (pPlxCtrl == nullptr) {
        OxaPrintf("%s: pDev is invalid parameter\n", "usbPlxTcdCtrlDataUnInit");
        return ERROR;
    }
    // The device's pointer is cleared before the memory goes, so ctrlOf cannot return a freed
    // record.
    if (pPlxCtrl->pDev != nullptr) {
        pPlxCtrl->pDev->pDrvCtrl = nullptr;
    }
    oxUncachedFree(pPlxCtrl, "usb_plx_ctrl");
    return OK;
}

namespace {

void phyTune(const usb_plx_ctrl* pPlxCtrl, UINT32 offset, UINT32 clear, UINT32 set)
{
    // Done by hand instead of through usbPlxTcdRegModify because the value written is also
    // printed.
    UINT32 value = (usbPlxTcdRegRead(pPlxCtrl, offset) & ~clear) | set;
    usbPlxTcdRegWrite(pPlxCtrl, offset, value);
    OxaPrintf("USB offset 0x%8.8lx = 0x%8.8lx\n", static_cast<unsigned long>(offset),
              static_cast<unsigned long>(value));
}

// Every pending status of the endpoints and the first DMA channels
// acknowledged, the channels off.
void statusClear(const usb_plx_ctrl* pPlxCtrl)
{
    for (UINT8 n = 0; n <= pPlxCtrl->uMaxEpNum; ++n) {
        UINT32 stat = vx::plxEpReg(n, vx::kPlxEpStat);
        // Status bits are cleared by writing ones, so writing back what was read clears just the
        // conditions seen.
        usbPlxTcdRegWrite(pPlxCtrl, stat, usbPlxTcdRegRead(pPlxCtrl, stat));
    }
    for (UINT8 c = 1; c <= kDmaChannelsCleared; ++c) {
        // The channel is turned off before its status is read, so that it does not go on raising
        // new conditions after the acknowledgement.
        usbPlxTcdRegWrite(pPlxCtrl, vx::plxDmaReg(c, vx::kPlxDmaCtl), 0);
        UINT32 stat = vx::plxDmaReg(c, vx::kPlxDmaStat);
        usbPlxTcdRegWrite(pPlxCtrl, stat, usbPlxTcdRegRead(pPlxCtrl, stat));
    }
}

} // namespace

STATUS usbPlxTcdHardwareInit(usb_plx_ctrl* pPlxCtrl)
{
    if (pPlxCtrl == nullptr || pPlxCtrl->pDev == nullptr) {
        OxaPrintf("%s: pPlxCtrl is invalid parameter\n", "usbPlxTcdHardwareInit");
        return ERROR;
    }
    // Old conditions are acknowledged before the enables are written; otherwise a status left from
    // earlier could raise an interrupt at once.
    statusClear(pPlxCtrl);
    // The masks are kept in the record as well as written to the chip, so the record shows which
    // sources were enabled.
    pPlxCtrl->uIrqMask1 = vx::kPlxIrqMask1Initial;
    pPlxCtrl->uIrqMask0 = vx::kPlxIrqMask0Initial;
    usbPlxTcdRegWrite(pPlxCtrl, vx::kPlxPciIrqEnb1, pPlxCtrl->uIrqMask1);
    usbPlxTcdRegWrite(pPlxCtrl, vx::kPlxPciIrqEnb0, pPlxCtrl->uIrqMask0);
    USBPLX_DBG("usbPlxTcdHardwareInit(): Set interrupt mask PCIIRQENB0 %x PCIIRQENB1 %x", pPlxCtrl->uIrqMask0,
               pPlxCtrl->uIrqMask1);
    usbPlxTcdRegModify(pPlxCtrl, vx::kPlxUsbCtl, 0, vx::kPlxUsbCtlSuspendEnable);
    usbPlxTcdRegWrite(pPlxCtrl, vx::kPlxStdRsp, 0);
    if (pPlxCtrl->uRevision == vx::kPlxRevisionAA) {
        usbPlxTcdRegWrite(pPlxCtrl, vx::kPlxTuning718, vx::kPlxTuning718AaValue);
    }
    usbPlxTcdRegModify(pPlxCtrl, vx::kPlxTuning780, vx::kPlxTuning780Mask, vx::kPlxTuning780Value);
    OxaPrintf("Setting 9.23 SSTX errata\n");
    phyTune(pPlxCtrl, vx::kPlxFactoryTest, vx::kPlxPhyBits16And17, vx::kPlxPhyBits16And17);
    phyTune(pPlxCtrl, vx::kPlxPhyThreshold, vx::kPlxPhyBits16And17, vx::kPlxPhyThresholdBit23);
    phyTune(pPlxCtrl, vx::kPlxTuning718, 0, vx::kPlxTuning718Bit23);
    return OK;
}

STATUS usbPlxTcdHardwareUnInit(usb_plx_ctrl* pPlxCtrl)
{
    if (pPlxCtrl == nullptr || pPlxCtrl->pDev == nullptr) {
        OxaPrintf("%s: pPlxCtrl is invalid parameter\n", "usbPlxTcdHardwareUnInit");
        return ERROR;
    }
    // Sources are disabled before the acknowledgement, so that nothing cleared below can interrupt
    // again.
    usbPlxTcdRegWrite(pPlxCtrl, vx::kPlxPciIrqEnb1, 0);
    usbPlxTcdRegWrite(pPlxCtrl, vx::kPlxPciIrqEnb0, 0);
    statusClear(pPlxCtrl);
    return OK;
}

// --- The TCD instance ---

STATUS usbPlxTcdInstanceLoad(usb_plx_ctrl* pPlxCtrl)
{
    if (pPlxCtrl == nullptr) {
        OxaPrintf("%s: Invalid parameter\n", "usbPlxTcdInstanceLoad");
        return ERROR;
    }
    auto* pTCDData = static_cast<usb_plx_tcd_data*>(oxUncachedCalloc(sizeof(usb_plx_tcd_data), "usb_plx_tcd_data"));
    if (pTCDData == nullptr) {
        OxaPrintf("Memory not allocated for USB_PLX_DATA structure\n");
        return ERROR;
    }
    // The zero from the allocation would not mean "no task" to isrTaskStop, which may run before
    // the task has been spawned.
    pTCDData->isrHandlerThread = TASK_ID_ERROR;
    vx::dllAdd(&gUsbPlxTcdList, &pTCDData->tcdNode);
    pPlxCtrl->pTCDData = pTCDData;
    // Both links are needed before usbPlxTcdDataInit, which checks pPlxCtrl and reads the device
    // through it.
    pTCDData->pPlxCtrl = pPlxCtrl;
    if (usbPlxTcdDataInit(pTCDData) != OK) {
        OxaPrintf("usbPlxTcdDataInit failed\n");
        // The undo mirrors the steps above: the controller forgets the instance and the node
        // leaves the list before the memory that contains it is freed.
        pPlxCtrl->pTCDData = nullptr;
        vx::dllRemove(&gUsbPlxTcdList, &pTCDData->tcdNode);
        oxUncachedFree(pTCDData, "usb_plx_tcd_data");
        return ERROR;
    }
    return OK;
}

STATUS usbPlxTcdDataInit(usb_plx_tcd_data* pTCDData)
{
    // The chain stops at the first null pointer, so each later test may follow the one before it,
    // and the message names the first missing link.
    const char* missing = pTCDData == nullptr                   ? "pTCDData"
                          : pTCDData->pPlxCtrl == nullptr       ? "pPlxCtrl"
                          : pTCDData->pPlxCtrl->pDev == nullptr ? "pDev"
                                                                : nullptr;
    if (missing != nullptr) {
        OxaPrintf("%s: Invalid parameter, %s is NULL\n", "usbPlxTcdDataInit", missing);
        return ERROR;
    }
    if (vx::rebootHookAdd(usbPlxTcdRebootHook) != OK) {
        OxaPrintf("Error in hooking the routine usbPlxTcdRebootHook\n");
        return ERROR;
    }
    (void)vx::dllInit(&pTCDData->tcdPipeList); // lists cannot fail
    (void)vx::dllInit(&pTCDData->irqBoxFreeList);
    (void)vx::dllInit(&pTCDData->irqBoxPendList);
    // Created full, so the first take returns at once, without waiting for an interrupt.
    pTCDData->isrEventId = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL);
    if (pTCDData->isrEventId == nullptr) {
        OxaPrintf("Create isrEventId fail\n");
        return ERROR;
    }
    pTCDData->tcdSyncMutex = vx::semMCreate(USBTGT_MUTEX_OPTIONS);
    // Stays ERROR unless every step below succeeds, which gives all these failures one common
    // cleanup. The task is spawned last because it uses everything made before it.
    STATUS status = ERROR;
    if (pTCDData->tcdSyncMutex == nullptr) {
        OxaPrintf("Create pTcdSyncMutex fail\n");
    } else if (irqBoxesAllocate(pTCDData) == OK) {
        pTCDData->uSpeedRetries = 0;
        status = tcdRegister(pTCDData) == OK ? isrTaskSpawn(pTCDData) : ERROR;
    }
    if (status != OK) {
        (void)usbPlxTcdDataUnInit(pTCDData); // the instance is there
        return ERROR;
    }
    pTCDData->uDmaType = gUsbPlxTcdDmaType[0];
    pTCDData->ep0Stage = USB_TCD_EP0_STAGE_IDLE;
    return OK;
}

STATUS usbPlxTcdDataUnInit(usb_plx_tcd_data* pTCDData)
{
    if (pTCDData == nullptr) {
        OxaPrintf("%s: Invalid parameter, pTCDData is NULL\n", "usbPlxTcdDataUnInit");
        return ERROR;
    }
    // The task goes first, as it uses the semaphore, pipes and records released below. This
    // routine also serves a half-built instance, hence the null tests; fields are reset to null so
    // that nothing is deleted twice.
    isrTaskStop(pTCDData);
    if (pTCDData->isrEventId != nullptr) {
        (void)vx::semDelete(pTCDData->isrEventId);
        pTCDData->isrEventId = nullptr;
    }
    if (pTCDData->pTcd != nullptr) {
        (void)usbTgtTcdRemove(pTCDData->pTcd); // a record not added is refused, and destroyed all the same
        // Must run between removal and destruction: deleting a pipe is handed pTcd, and the mutex
        // guarding the pipe list is deleted only afterwards.
        pipesDelete(pTCDData);
        (void)usbTgtTcdDestroy(pTCDData->pTcd);
        pTCDData->pTcd = nullptr;
    }
    if (pTCDData->tcdSyncMutex != nullptr) {
        (void)vx::semDelete(pTCDData->tcdSyncMutex);
        pTCDData->tcdSyncMutex = nullptr;
    }
    irqBoxesFree(&pTCDData->irqBoxFreeList, false);
    // Records can still be pending here, because the task may have been stopped before it took
    // them.
    irqBoxesFree(&pTCDData->irqBoxPendList, true);
    return OK;
}

STATUS usbPlxTcdInstanceUnLoad(usb_plx_ctrl* pPlxCtrl)
{
    usb_plx_tcd_data* pTCDData = pPlxCtrl == nullptr ? nullptr : pPlxCtrl->pTCDData;
    if (pTCDData == nullptr) {
        OxaPrintf("%s: Invalid Parameters, %s is NULL\n", "usbPlxTcdInstanceUnLoad",
                  pPlxCtrl == nullptr ? "pPlxCtrl" : "pTCDData");
        return ERROR;
    }
    (void)usbPlxTcdDataUnInit(pTCDData);
    pPlxCtrl->pTCDData = nullptr;
    // The list node lies inside the instance, so it is unlinked before the free. With pTCDData
    // already null, a second unload returns ERROR.
    vx::dllRemove(&gUsbPlxTcdList, &pTCDData->tcdNode);
    oxUncachedFree(pTCDData, "usb_plx_tcd_data");
    return OK;
}

STATUS usbPlxTcdInstanceEnable(usb_plx_ctrl* pPlxCtrl)
{
    pPlxCtrl->uMagicCode = USB_PLX_MAGIC_ENABLED;
    // Read before the endpoint call and written back after it, so USBCTL ends with the bits it had
    // on entry plus suspend enable, whatever the call did to that register.
    UINT32 usbCtl = usbPlxTcdRegRead(pPlxCtrl, vx::kPlxUsbCtl);
    usbPlxTcdEnableDataEpsAsZero(pPlxCtrl);
    usbPlxTcdRegWrite(pPlxCtrl, vx::kPlxUsbCtl, usbCtl | vx::kPlxUsbCtlSuspendEnable);
    return OK;
}

STATUS usbPlxTcdInstanceDisable(usb_plx_ctrl* pPlxCtrl)
{
    // Marked before the register is touched, so the interrupt routine stops serving first. Memory,
    // task and interrupt hook all remain; usbPlxTcdInstanceUnLoad and the callers deal with those.
    pPlxCtrl->uMagicCode = USB_PLX_MAGIC_DISABLED;
    usbPlxTcdRegModify(pPlxCtrl, vx::kPlxUsbCtl, vx::kPlxUsbCtlUsbDetect, 0);
    return OK;
}

STATUS usbPlxTcdRebootHook(int)
{
    // Disables and frees nothing, so the list does not change under the walk and dllNext stays
    // valid. The argument is ignored: every kind of reboot is treated alike.
    for (DL_NODE* node = vx::dllFirst(&gUsbPlxTcdList); node != nullptr; node = vx::dllNext(node)) {
        usb_plx_tcd_data* pTCDData = usbPlxTcdDataOf(node);
        if (pTCDData->pPlxCtrl != nullptr) {
            (void)usbPlxTcdInstanceDisable(pTCDData->pPlxCtrl);
        }
    }
    return OK;
}
