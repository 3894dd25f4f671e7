// The AHCI driver's state that all its parts share: the driver-wide
// switches and queues, the per-drive configuration words, register access,
// the fatal-error report, the status of the drives, bus addresses and the
// port monitor's queue.
#include "kernel/disk/AhciSataController/diskOxaAhciStorage.h"

#include <cerrno>

#include "kernel/base/osShims.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/board/bspDrives.h"
#include "kernel/board/sysDelay.h"
#include "kernel/disk/AhciSataController/ahciTraceLog.h"
#include "kernel/disk/AhciSataController/diskAhciInterface.h"
#include "kernel/disk/AhciSataController/diskOxaAhciCommand.h"
#include "kernel/disk/AhciSataController/diskOxaAhciIntr.h"
#include "kernel/disk/AhciSataController/diskOxaAhciPort.h"
#include "kernel/disk/AhciSataController/diskOxaAhciXbd.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/services/fatalErrorPolicy.h"
#include "platform/vx/cacheLib.h"
#include "platform/vx/physMem.h"

using namespace vx;

// --- Driver-wide state ---

diskOxaAhciDrive* ahciDrvStruct[kAhciDrvStructSlots];
int diskOxaAhciDrvInstalled = 0;
int diskOxaAhciMonitorStarted = 0;
int diskOxaAhciCompletionStarted = 0;
int diskOxaAhciTimeoutStarted = 0;
int useVmXlate = 0;
int diskOxaAhciLimitToGen1 = 0;
int diskOxaAhciLimitToGen2 = 1;
int diskOxaAhciNoLimit = 0;
int readVerifyEnabled = 0;
MSG_Q_ID diskOxaAhciMonQueue = nullptr;
MSG_Q_ID diskOxaAhciCompletionQueue = nullptr;

namespace {
constexpr UINT32 kConfigWord = kAhciConfigNcq + kAhciConfigUltraDma + kAhciConfigAutoDma;
static_assert(kConfigWord == 7191);
} // namespace

const UINT32 diskOxaAhciBitMask[kAhciMaxCommandSlots] = {
#define M(n) 1u << (n)
    M(0),  M(1),  M(2),  M(3),  M(4),  M(5),  M(6),  M(7),  M(8),  M(9),  M(10), M(11), M(12), M(13), M(14), M(15),
    M(16), M(17), M(18), M(19), M(20), M(21), M(22), M(23), M(24), M(25), M(26), M(27), M(28), M(29), M(30), M(31),
#undef M
};

const UINT32 diskOxaAhciTypes[kAhciMaxDrivesPerController] = {
    kConfigWord, kConfigWord, kConfigWord, kConfigWord, kConfigWord, kConfigWord, kConfigWord, kConfigWord,
    kConfigWord, kConfigWord, kConfigWord, kConfigWord, kConfigWord, kConfigWord, kConfigWord, kConfigWord,
    kConfigWord, kConfigWord, kConfigWord, kConfigWord, kConfigWord, kConfigWord, kConfigWord, kConfigWord,
    kConfigWord, kConfigWord, kConfigWord, kConfigWord, kConfigWord, kConfigWord, kConfigWord, kConfigWord,
};

// --- Register access ---

namespace {

UINT32* registerAt(const void* base, UINT32 offset)
{
    return reinterpret_cast<UINT32*>(static_cast<char*>(const_cast<void*>(base)) + offset);
}

} // namespace

UINT32 diskOxaAhciRead(const diskOxaAhciDrvCtrl* pCtrl, UINT32 offset)
{
    return vxbRead32(pCtrl->regHandle, registerAt(pCtrl->diskOxaAhciBar, offset));
}

void diskOxaAhciWrite(const diskOxaAhciDrvCtrl* pCtrl, UINT32 offset, UINT32 value)
{
    vxbWrite32(pCtrl->regHandle, registerAt(pCtrl->diskOxaAhciBar, offset), value);
}

UINT32 diskOxaAhciPortRead(const diskOxaAhciDrive* pDrive, UINT32 offset)
{
    return vxbRead32(pDrive->pCtrl->regHandle, registerAt(pDrive->regsAddr, offset));
}

void diskOxaAhciPortWrite(const diskOxaAhciDrive* pDrive, UINT32 offset, UINT32 value)
{
    vxbWrite32(pDrive->pCtrl->regHandle, registerAt(pDrive->regsAddr, offset), value);
}

void diskOxaAhciFatal(const char* text, int line) { kernelFatalError(text, "diskOxaAhciStorage", line); }

// --- Status and addresses ---

void getAhciDrvStatus(int* numDrives, UINT32* drvBitmask)
{
    constexpr UINT32 kStatusSlots = 4;
    int count = 0;
    UINT32 mask = 0;
    for (UINT32 slot = 0; slot < kStatusSlots; ++slot) {
        if (ahciDrvStruct[slot] != nullptr && ahciDrvStruct[slot]->state == kAhciStateReady) {
            ++count;
            mask |= 1u << slot;
        }
    }
    *numDrives = count;
    *drvBitmask = mask;
    OxaPrintf("getAhciDrvStatus() numDrives: 0x%x  bitmask: 0x%x\n", count, mask);
}

UINT32 diskOxaAhciVirtToPciAddr(const void* addr)
{
    const auto virt = UINT32(reinterpret_cast<uintptr_t>(addr));
    if (useVmXlate == 0) {
        return virt;
    }
    PHYS_ADDR phys = 0;
    STATUS status = vmTranslate(nullptr, VIRT_ADDR(virt), &phys);
    if (status != OK) {
        OxaPrintf("diskOxaAhciVirtToPciAddr() addr: 0x%x  phyAddr: 0x%x%08x  error: %d errno %x\n", virt,
                  UINT32(phys >> 32), UINT32(phys), status, errno);
        return 0;
    }
    return UINT32(phys);
}

// --- The port monitor's queue ---

void diskOxaAhciMonPost(diskOxaAhciDrvCtrl* pCtrl, int drive, UINT8 msgId)
{
    vxbAhciMsg message{pCtrl, UINT8(drive), msgId};
    // A full queue drops the message: the monitor is already behind on this port's events.
    (void)vx::msgQSend(diskOxaAhciMonQueue, reinterpret_cast<const char*>(&message), sizeof message, NO_WAIT,
                       vx::MSG_PRI_NORMAL);
}
