// The AHCI driver's registration with the bus layer and the set-up of each
// controller: its record, the vendor PHY settings, the HBA reset, the
// command lists, received-FIS areas and command tables of every implemented
// port, the driver's three service tasks (once for all controllers) and the
// bring-up of the drives present at boot.
#include "kernel/disk/AhciSataController/diskOxaAhciSetup.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "kernel/base/osShims.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/board/bspDrives.h"
#include "kernel/board/sysDelay.h"
#include "kernel/disk/AhciSataController/ahciTraceLog.h"
#include "kernel/disk/AhciSataController/diskOxaAhciCommand.h"
#include "kernel/disk/AhciSataController/diskOxaAhciIntr.h"
#include "kernel/disk/AhciSataController/diskOxaAhciPort.h"
#include "kernel/disk/AhciSataController/diskOxaAhciXbd.h"
#include "kernel/disk/diskBoardGlue.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/services/fatalErrorPolicy.h"
#include "platform/vx/cacheLib.h"
#include "platform/vx/physMem.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

using namespace vx;

// --- The adapter table ---

namespace {

bool isAhciAdapter(UINT32 index) { return diskOxaAhciServesAdapter(diskAdapterTable[index]); }

// The controller whose registers sit at `bar`.
const diskOxaAhciDrvCtrl* controllerOfBar(const void* bar)
{
    for (UINT32 a = 0; a < MAX_POSSIBLE_SATA_ADAPTERS; ++a) {
        const auto* pCtrl = static_cast<const diskOxaAhciDrvCtrl*>(diskAdapterTable[a].controllerDataPointer);
        if (isAhciAdapter(a) && pCtrl != nullptr && pCtrl->diskOxaAhciBar == bar) {
            return pCtrl;
        }
    }
    return nullptr;
}

} // namespace

// --- Vendor PHY tables ---
// Only the vendor's rows known to this driver; the rest of the vendor's
// tuning is not available to it.

namespace {

// 88SE9120 and 88SE9122: PHY registers of port 0 (0x0xx) and port 1
// (0x1xx) through 0xB0/0xB4, vendor registers through 0xA8/0xAC and
// 0xA0/0xA4.
constexpr ahciConfigInfo ahciAdditionalConfig[] = {
    {0xB0, 0x8D},       {0xB4, 0xC962},     {0xB0, 0x18D},  {0xB4, 0xC962}, {0xA8, 0x03002008},
    {0xAC, 0x00080004}, {0xA8, 0x03000718}, {0xAC, 0x43AA}, {0xA0, 0x1C},   {0xA4, 0x05500308},
};
// Every other controller: port 0's pair 0x178/0x17C, vendor registers
// through 0xA0/0xA4.
constexpr ahciConfigInfo ahci9170AdditionalConfig[] = {
    {0x178, 0x8D},
    {0x17C, 0xC962},
    {0xA0, 0x08},
    {0xA4, 0x11888EAE},
};

constexpr int ahciAdditionalConfigCount = int(std::size(ahciAdditionalConfig));
constexpr int ahci9170AdditionalConfigCount = int(std::size(ahci9170AdditionalConfig));

// The C0 stepping's values for the two rows that follow these index writes.
constexpr ahciConfigInfo kC0PatchAfter1{0xA8, 0x03002008};
constexpr int kC0PatchValue1 = 0x00480004;
constexpr ahciConfigInfo kC0PatchAfter2{0xA8, 0x03000718};
constexpr int kC0PatchValue2 = 0x4000;
constexpr UINT8 kRevisionC0 = 0x20;
constexpr UINT16 kAhci9120DeviceId = 0x9120;
constexpr UINT16 kAhci9122DeviceId = 0x9122;

bool sameRow(const ahciConfigInfo& a, const ahciConfigInfo& b)
{
    return a.registerOffset == b.registerOffset && a.value == b.value;
}

// A C0 controller's table: the shared one with its two tuned rows changed,
// on a copy, so that a B2 controller set up later still gets B2 values.
std::array<ahciConfigInfo, ahciAdditionalConfigCount> c0Table()
{
    std::array<ahciConfigInfo, ahciAdditionalConfigCount> table{};
    std::copy(std::begin(ahciAdditionalConfig), std::end(ahciAdditionalConfig), table.begin());
    for (int i = 0; i + 1 < ahciAdditionalConfigCount; ++i) {
        if (sameRow(table[i], kC0PatchAfter1)) {
            table[i + 1].value = kC0PatchValue1;
        } else if (sameRow(table[i], kC0PatchAfter2)) {
            table[i + 1].value = kC0PatchValue2;
        }
    }
    return table;
}

} // namespace

void ahciConfigPhyRegs(void* bar, const ahciConfigInfo* table, int count)
{
    const diskOxaAhciDrvCtrl* pCtrl = controllerOfBar(bar);
    if (pCtrl == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        diskOxaAhciWrite(pCtrl, UINT32(table[i].registerOffset), UINT32(table[i].value));
        sysUsDelay(1);
    }
}

void ahciPerformPhyConfig(void* bar, UINT16 devId, UINT8 revisionId)
{
    if (devId != kAhci9122DeviceId && devId != kAhci9120DeviceId) {
        OxaPrintf("%s: Loading phy regs for 9170\n", __func__);
        ahciConfigPhyRegs(bar, ahci9170AdditionalConfig, ahci9170AdditionalConfigCount);
        return;
    }
    if (revisionId < kRevisionC0) {
        OxaPrintf("%s: Loading phy regs for %04x-%s (rev: 0x%02x)\n", __func__, devId, "B2", revisionId);
        ahciConfigPhyRegs(bar, ahciAdditionalConfig, ahciAdditionalConfigCount);
        return;
    }
    const auto table = c0Table();
    OxaPrintf("%s: Loading phy regs for %04x-%s (rev: 0x%02x)\n", __func__, devId, "C0", revisionId);
    ahciConfigPhyRegs(bar, table.data(), ahciAdditionalConfigCount);
}

// --- Registration ---

namespace {

constexpr UINT16 kAhci9170DeviceId = 0x9170;
constexpr UINT16 kMarvellVendorId = 0x1B4B;
constexpr cpuset_t kCpu0 = 1;
constexpr UINT16 kPciMemoryAndMaster = 6;
constexpr UINT32 kAhciPxIeEnabled = 0x0040004F;
constexpr UINT32 kAhciPxCmdStartAll = 0x10000017;
constexpr UINT32 kAhciGhcHr = 0x1;
constexpr UINT32 kAhciGhcIe = 0x2;
constexpr UINT32 kAhciGhcAe = 0x80000000;
constexpr UINT32 kAhciSstsDetMask = 0xF;
constexpr UINT32 kAhciSstsDetPresent = 0x3;
constexpr UINT32 kAhciSctlSpeedShift = 4;
constexpr UINT32 kAhciSctlSpeedMask = 0xF;
constexpr UINT32 kDmaBlockAlign = 1024;
constexpr UINT32 kDmaPortBytes = 2304;
constexpr STATUS kAhciSetupFailed = 1;

vx::drvBusFuncs oxaInitAhciFuncs = {
    .devInstanceInit = diskOxaAhciInstInit,
    .devInstanceInit2 = diskOxaAhciInstInit2,
    .devInstanceConnect = diskOxaAhciInstConnect,
};

vx::vxbPciID diskOxaAhciIdList[] = {
    {kAhci9122DeviceId, kMarvellVendorId},
    {kAhci9120DeviceId, kMarvellVendorId},
    {kAhci9170DeviceId, kMarvellVendorId},
};

} // namespace

vx::vxbPciRegister diskOxaAhciStorageRegistration = {
    .b = {.pNext = nullptr,
          .devID = VXB_DEVID_DEVICE,
          .busID = VXB_BUSID_PCI,
          .vxbVersion = VXB_VER_4_0_0,
          .drvName = "AhciSata",
          .pDrvBusFuncs = &oxaInitAhciFuncs,
          .pMethods = nullptr,
          .devProbe = nullptr,
          .pParamDefaults = nullptr},
    .idListLen = int(std::size(diskOxaAhciIdList)),
    .idList = diskOxaAhciIdList,
};

void diskOxaAhciStorageRegister()
{
    logprint("%s: \n", reinterpret_cast<AhciLogArg>(__func__));
    // Refused only when repeated, which matches nothing again.
    (void)vxbDevRegister(&diskOxaAhciStorageRegistration.b);
}

void diskOxaAhciInstInit(VXB_DEVICE_ID pDev)
{
    logprint("%s: \n", reinterpret_cast<AhciLogArg>(__func__));
    // A unit number is given to every matched device; this cannot fail for one.
    (void)vxbNextUnitGet(pDev);
}

namespace {

// The first AHCI entry of the adapter table without a controller yet.
void storeInAdapterTable(diskOxaAhciDrvCtrl* pCtrl)
{
    for (UINT32 a = 0; a < diskAdapterTotalCount; ++a) {
        if (isAhciAdapter(a) && diskAdapterTable[a].controllerDataPointer == nullptr) {
            logprint3("%s: Storing 0x%08X to adapter table entry %u\n",
                      reinterpret_cast<AhciLogArg>("diskOxaAhciInstInit2"), reinterpret_cast<AhciLogArg>(pCtrl), a);
            diskAdapterTable[a].controllerDataPointer = pCtrl;
            return;
        }
    }
}

// The first memory BAR, mapped.
void mapRegisters(diskOxaAhciDrvCtrl* pCtrl, VXB_DEVICE_ID pDev)
{
    for (int i = 0; i < VXB_MAXBARS; ++i) {
        if (pDev->regBaseFlags[i] != VXB_REG_MEM) {
            continue;
        }
        if (vxbRegMap(pDev, i, &pCtrl->regHandle) == OK) {
            pCtrl->diskOxaAhciBar = pDev->pRegBase[i];
        }
        return;
    }
}

} // namespace

void diskOxaAhciInstInit2(VXB_DEVICE_ID pDev)
{
    auto* pCtrl = static_cast<diskOxaAhciDrvCtrl*>(
        mallocAlignedERZ(sizeof(diskOxaAhciDrvCtrl), 0, __func__, "controller record"));
    if (pCtrl == nullptr) {
        return;
    }
    storeInAdapterTable(pCtrl);
    pCtrl->pDev = pDev;
    pDev->pDrvCtrl = pCtrl;
    UINT16 deviceId = 0;
    (void)vxbPciDevCfgRead(pDev, PCI_CFG_DEVICE_ID, 2, &deviceId); // an absent function reads all ones
    pCtrl->diskOxaAhciDevId = deviceId;
    mapRegisters(pCtrl, pDev);
    UINT16 status = 0;
    (void)vxbPciDevCfgRead(pDev, PCI_CFG_STATUS, 2, &status);
    // Writing the status back clears the error bits it holds.
    (void)vxbPciDevCfgWrite(pDev, PCI_CFG_STATUS, 2, status);
    (void)vxbPciDevCfgWrite(pDev, PCI_CFG_COMMAND, 2, kPciMemoryAndMaster);
}

// --- Controller set-up ---

namespace {

// Spawns a service task pinned to CPU 0; false (with no task left) on failure.
bool spawnPinned(const char* name, int priority, size_t stack, FUNCPTR entry)
{
    TASK_ID tid = taskSpawn(name, priority, 0, stack, entry);
    if (tid == TASK_ID_ERROR) {
        return false;
    }
    if (taskCpuAffinitySet(tid, kCpu0) != OK) {
        (void)taskDelete(tid);
        return false;
    }
    return true;
}

bool startMonitorAndCompletion()
{
    if (diskOxaAhciMonitorStarted == 0) {
        diskOxaAhciMonQueue = msgQCreate(kAhciMonQueueMessages, sizeof(vxbAhciMsg), MSG_Q_FIFO);
        if (diskOxaAhciMonQueue == nullptr || !spawnPinned("tAhciMon", kAhciMonTaskPriority, kAhciMonTaskStack,
                                                           reinterpret_cast<FUNCPTR>(diskOxaAhciMon))) {
            return false;
        }
        diskOxaAhciMonitorStarted = 1;
    }
    if (diskOxaAhciCompletionStarted == 0) {
        diskOxaAhciCompletionQueue =
            msgQCreate(kAhciCompletionQueueMessages, sizeof(ahciCommandCompletionMsg_s), MSG_Q_FIFO);
        if (diskOxaAhciCompletionQueue == nullptr ||
            !spawnPinned("tAhciCmp", kAhciServiceTaskPriority, kAhciServiceTaskStack,
                         reinterpret_cast<FUNCPTR>(diskOxaAhciCmp))) {
            return false;
        }
        diskOxaAhciCompletionStarted = 1;
    }
    return true;
}

bool startTimeout()
{
    if (diskOxaAhciTimeoutStarted != 0) {
        return true;
    }
    if (!spawnPinned("tAhciTmo", kAhciServiceTaskPriority, kAhciServiceTaskStack,
                     reinterpret_cast<FUNCPTR>(reinterpret_cast<void (*)()>(diskOxaAhciTmo)))) {
        return false;
    }
    diskOxaAhciTimeoutStarted = 1;
    return true;
}

void setDefaults(diskOxaAhciDrvCtrl* pCtrl)
{
    pCtrl->semTimeout = 20;
    pCtrl->wdgTimeout = 5 * sysClkRateGet();
    pCtrl->svcTaskCount = 1;
    pCtrl->wdgOkay = 1;
    pCtrl->configType = diskOxaAhciTypes;
    pCtrl->installed = 1;
}

void loadPhyTables(diskOxaAhciDrvCtrl* pCtrl)
{
    UINT8 revision = 0;
    (void)vxbPciDevCfgRead(pCtrl->pDev, PCI_CFG_REVISION, 1, &revision);
    ahciPerformPhyConfig(pCtrl->diskOxaAhciBar, pCtrl->diskOxaAhciDevId, revision);
}

bool resetHba(diskOxaAhciDrvCtrl* pCtrl)
{
    diskOxaAhciWrite(pCtrl, kAhciRegGhc, kAhciGhcHr);
    (void)taskDelay(1);
    if ((diskOxaAhciRead(pCtrl, kAhciRegGhc) & kAhciGhcHr) != 0) {
        OxaPrintf("%s: Reset AHCI Controller Failed\n", "diskOxaAhciDrv");
        return false;
    }
    return true;
}

bool connectInterrupt(diskOxaAhciDrvCtrl* pCtrl)
{
    VXB_DEVICE_ID pDev = pCtrl->pDev;
    auto isr = reinterpret_cast<VOIDFUNCPTR>(diskOxaAhciIntr);
    if (vxbIntConnect(pDev, 0, isr, pCtrl) != OK) {
        return false;
    }
    if (vxbIntReroute(pDev, 0, kCpu0) != OK) {
        OxaPrintf("Error rerouting the core for pDev %p to CPU 0\n", static_cast<void*>(pDev));
        return false;
    }
    return vxbIntEnable(pDev, 0, isr, pCtrl) == OK;
}

const char* interfaceSpeedName(UINT32 cap)
{
    switch ((cap >> 20) & 0xF) {
    case 1:
        return "Gen 1";
    case 2:
        return "Gen 1 and Gen 2";
    case 3:
        return "Gen 1 and Gen 2 and Gen 3";
    default:
        return "Unknown";
    }
}

UINT32 implementedPorts(const diskOxaAhciDrvCtrl* pCtrl)
{
    UINT32 pi = diskOxaAhciRead(pCtrl, kAhciRegPi);
    return pCtrl->numPorts >= 32 ? pi : pi & ((1u << pCtrl->numPorts) - 1);
}

void readCapabilities(diskOxaAhciDrvCtrl* pCtrl)
{
    diskOxaAhciWrite(pCtrl, kAhciRegGhc, kAhciGhcAe);
    UINT32 cap = diskOxaAhciRead(pCtrl, kAhciRegCap);
    pCtrl->numPorts = int(cap & 0x1F) + 1;
    pCtrl->numCommandSlots = int((cap >> 8) & 0x1F) + 1;
    pCtrl->okNcq = 0;
    OxaPrintf("Controller %p %s NCQ\n", static_cast<void*>(pCtrl), "does NOT support");
    OxaPrintf("Controller %p SATA speed: %s\n", static_cast<void*>(pCtrl), interfaceSpeedName(cap));
    pCtrl->numImpPorts = std::popcount(implementedPorts(pCtrl));
}

UINT32 busAddressOf(const void* p) { return diskOxaAhciVirtToPciAddr(p); }

bool createSemaphores(diskOxaAhciDrive* pDrive, int slots)
{
    constexpr int kMutexOptions = SEM_Q_PRIORITY | SEM_DELETE_SAFE | SEM_INVERSION_SAFE;
    for (int n = 0; n < slots; ++n) {
        pDrive->syncSem[n] = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    }
    pDrive->muteSem = semMCreate(kMutexOptions);
    pDrive->xbdMuteSem = semMCreate(kMutexOptions);
    pDrive->tagMuteSem = semMCreate(SEM_Q_FIFO | SEM_DELETE_SAFE);
    pDrive->queueSlotSem = semCCreate(SEM_Q_PRIORITY, 1);
    pDrive->monSyncSem = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY);
    pDrive->diskOxaAhciBioReadySem = semCCreate(SEM_Q_PRIORITY, 0);
    spinLockIsrInit(&pDrive->spinlock, 0);
    pDrive->wdgId = wdCreate();
    bool made = pDrive->muteSem != nullptr && pDrive->xbdMuteSem != nullptr && pDrive->tagMuteSem != nullptr &&
                pDrive->queueSlotSem != nullptr && pDrive->monSyncSem != nullptr &&
                pDrive->diskOxaAhciBioReadySem != nullptr && pDrive->wdgId != nullptr;
    for (int n = 0; n < slots; ++n) {
        made = made && pDrive->syncSem[n] != nullptr;
    }
    return made;
}

// Points the port at its command list and received-FIS area, gives every
// command header its table, and starts the port's command engine.
void setUpPort(diskOxaAhciDrvCtrl* pCtrl, diskOxaAhciDrive* pDrive)
{
    diskOxaAhciPortWrite(pDrive, kAhciRegPxClb, busAddressOf(pDrive->commandList));
    diskOxaAhciPortWrite(pDrive, kAhciRegPxClbu, 0);
    diskOxaAhciPortWrite(pDrive, kAhciRegPxFb, busAddressOf(pDrive->recvFis));
    diskOxaAhciPortWrite(pDrive, kAhciRegPxFbu, 0);
    for (int n = 0; n < pCtrl->numCommandSlots; ++n) {
        pDrive->commandList[n].cmdTableAddr = busAddressOf(&pDrive->commandTable[n]);
        pDrive->commandList[n].cmdTableAddrHigh = 0;
    }
    (void)cacheFlush(DATA_CACHE, pDrive->commandList, size_t(pCtrl->numCommandSlots) * sizeof(diskOxaAhciCmdList));
    pDrive->cmdStarted = pDrive->cmdAsync = pDrive->cmdCompleted = pDrive->cmdTimedout = 0;
    pDrive->queueDepth = pCtrl->numCommandSlots;
    pDrive->queuedMode = 0;
    diskOxaAhciPortWrite(pDrive, kAhciRegPxSerr, diskOxaAhciPortRead(pDrive, kAhciRegPxSerr));
    diskOxaAhciPortWrite(pDrive, kAhciRegPxIs, diskOxaAhciPortRead(pDrive, kAhciRegPxIs));
    diskOxaAhciPortWrite(pDrive, kAhciRegPxIe, kAhciPxIeEnabled);
    OxaPrintf("Initialization time: SATA speed mask for controller %p drive %p is 0x%x\n", static_cast<void*>(pCtrl),
              static_cast<void*>(pDrive),
              (diskOxaAhciPortRead(pDrive, kAhciRegPxSctl) >> kAhciSctlSpeedShift) & kAhciSctlSpeedMask);
    diskOxaAhciPortWrite(pDrive, kAhciRegPxCmd, kAhciPxCmdStartAll);
}

// The drive records of the implemented ports, in port order, with their
// share of one DMA block: the command lists first, then per port its
// received-FIS area and command tables.
bool setUpDrives(diskOxaAhciDrvCtrl* pCtrl)
{
    const int ports = pCtrl->numImpPorts;
    pCtrl->drives = static_cast<diskOxaAhciDrive*>(calloc(size_t(ports > 0 ? ports : 1), sizeof(diskOxaAhciDrive)));
    if (pCtrl->drives == nullptr) {
        return false;
    }
    const size_t perPort = kAhciRecvFisBytes + size_t(pCtrl->numCommandSlots) * kAhciCommandTableBytes;
    const size_t bytes = (kDmaPortBytes + size_t(pCtrl->numCommandSlots) * kAhciCommandTableBytes) * size_t(ports);
    auto* block = static_cast<char*>(vx::cacheDmaMalloc(bytes));
    if (block == nullptr) {
        return false;
    }
    char* base = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(block) + kDmaBlockAlign - 1) &
                                         ~uintptr_t(kDmaBlockAlign - 1));
    char* perPortArea = base + size_t(ports) * kAhciCommandListBytes;
    const UINT32 pi = implementedPorts(pCtrl);
    int index = 0;
    for (UINT32 port = 0; port < UINT32(pCtrl->numPorts) && index < ports; ++port) {
        if ((pi & (1u << port)) == 0) {
            continue;
        }
        diskOxaAhciDrive* pDrive = &pCtrl->drives[index];
        pDrive->pCtrl = pCtrl;
        pDrive->portNum = port;
        pDrive->regsAddr = static_cast<char*>(pCtrl->diskOxaAhciBar) + kAhciPortRegsOffset + port * kAhciPortRegsStride;
        pDrive->commandList = reinterpret_cast<diskOxaAhciCmdList*>(base + size_t(index) * kAhciCommandListBytes);
        char* area = perPortArea + size_t(index) * perPort;
        pDrive->recvFis = reinterpret_cast<diskOxaAhciRecvFis*>(area);
        pDrive->commandTable = reinterpret_cast<diskOxaAhciCmdTable*>(area + kAhciRecvFisBytes);
        if (!createSemaphores(pDrive, pCtrl->numCommandSlots)) {
            return false;
        }
        setUpPort(pCtrl, pDrive);
        ++index;
    }
    return true;
}

// Brings up the drives the ports show; the others wait for the monitor.
void bringUpDrives(diskOxaAhciDrvCtrl* pCtrl)
{
    for (int drive = 0; drive < pCtrl->numImpPorts; ++drive) {
        diskOxaAhciDrive* pDrive = &pCtrl->drives[drive];
        pDrive->pAhciDev = nullptr;
        pDrive->state = kAhciStateUndecided;
        pDrive->type = kAhciTypeNone;
        pDrive->okNcq = 0;
        pDrive->portError = DISK_OK;
        logprint2("CRITICAL [%d] diskOxaAhciDrv() clearing initActive for drive %d\n", AhciLogArg(tickGet()),
                  AhciLogArg(ahciDriveRemap(pCtrl->pDev->unitNumber, drive)));
        pDrive->initActive = 0;
        if ((diskOxaAhciPortRead(pDrive, kAhciRegPxSsts) & kAhciSstsDetMask) != kAhciSstsDetPresent) {
            pDrive->state = kAhciStateNoDrive;
            continue;
        }
        // A drive that fails here keeps its state for the monitor and the console to see.
        (void)diskOxaAhciInit(pCtrl, drive, kAhciInitFromSetup);
        (void)diskOxaAhciDriveInit(pCtrl, drive, kAhciDriveInitFromSetup);
    }
}

} // namespace

STATUS diskOxaAhciDrv(diskOxaAhciDrvCtrl* pCtrl)
{
    diskOxaAhciDrvInstalled = 1;
    if (!startMonitorAndCompletion()) {
        return kAhciSetupFailed;
    }
    if (pCtrl->installed != 0) {
        return OK;
    }
    setDefaults(pCtrl);
    loadPhyTables(pCtrl);
    if (!resetHba(pCtrl) || !connectInterrupt(pCtrl)) {
        return kAhciSetupFailed;
    }
    readCapabilities(pCtrl);
    if (!setUpDrives(pCtrl) || !startTimeout()) {
        return kAhciSetupFailed;
    }
    diskOxaAhciWrite(pCtrl, kAhciRegGhc, diskOxaAhciRead(pCtrl, kAhciRegGhc) | kAhciGhcIe);
    bringUpDrives(pCtrl);
    return OK;
}

// --- Connect ---

namespace {

UINT32 adapterIndexOf(const diskOxaAhciDrvCtrl* pCtrl)
{
    UINT32 a = 0;
    while (a < diskAdapterTotalCount && diskAdapterTable[a].controllerDataPointer != pCtrl) {
        ++a;
    }
    if (a == diskAdapterTotalCount) {
        OxaPrintf("%s: Could not find adapter in adapter table\n", "diskOxaAhciInstConnect");
    }
    return a;
}

// The slot-table entry of the adapter's channel, or kAhciNoSlot.
UINT32 slotOf(UINT32 adapter, UINT32 channel)
{
    for (UINT32 s = 0; s < diskSlotTotalCount; ++s) {
        if (diskSlotTable[s].instanceIndex == adapter && diskSlotTable[s].channel == channel) {
            return diskSlotTable[s].slot;
        }
    }
    return kAhciNoSlot;
}

void connectDrive(diskOxaAhciDrvCtrl* pCtrl, UINT32 adapter, int drive)
{
    diskOxaAhciDrive* pDrive = &pCtrl->drives[drive];
    const UINT32 slot = slotOf(adapter, UINT32(drive));
    pDrive->slot = slot;
    if (slot != kAhciNoSlot) {
        OxaPrintf("%s: Initialising channel %u of %u on adapter %u as slot %u (queue depth %d)\n",
                  "diskOxaAhciInstConnect", UINT32(drive), UINT32(pCtrl->numImpPorts), adapter, slot,
                  pDrive->queueDepth);
        char name[16];
        snprintf(name, sizeof name, "/ahci%02d", int(slot));
        // A drive without a block device still serves the disk interface's commands.
        (void)diskOxaAhciConfig(pCtrl, drive, name);
        if (slot < kAhciDrvStructSlots) {
            ahciDrvStruct[slot] = pDrive;
        }
    }
    logprint2("[%d] diskOxaAhciInstConnect() complete for drive %d\n", AhciLogArg(tickGet()),
              AhciLogArg(ahciDriveRemap(pCtrl->pDev->unitNumber, drive)));
}

} // namespace

void diskOxaAhciInstConnect(VXB_DEVICE_ID pDev)
{
    auto* pCtrl = static_cast<diskOxaAhciDrvCtrl*>(pDev->pDrvCtrl);
    logprint("%s: \n", reinterpret_cast<AhciLogArg>(__func__));
    logprint("diskOxaAhciInstConnect() called for device: 0x%x\n", reinterpret_cast<AhciLogArg>(pDev));
    if (pCtrl == nullptr) {
        return;
    }
    const UINT32 adapter = adapterIndexOf(pCtrl);
    // A controller that fails its set-up keeps drive records the commands refuse.
    (void)diskOxaAhciDrv(pCtrl);
    for (int drive = 0; drive < pCtrl->numImpPorts; ++drive) {
        connectDrive(pCtrl, adapter, drive);
    }
    useVmXlate = 1;
    pCtrl->initialised = 1;
}
