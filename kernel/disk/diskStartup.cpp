#include "kernel/disk/diskStartup.h"

#include "kernel/base/oxaPrintf.h"
#include "kernel/base/rtpEvent.h"
#include "kernel/disk/diskBoardGlue.h"
#include "kernel/disk/diskDriver.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskNewDisk.h"
#include "kernel/disk/diskSense.h"
#include "kernel/disk/diskShow.h"
#include "kernel/disk/diskVx2.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

constexpr int kDiskShutdownDelaySeconds = 100;

// Every entry of the slot table gets its device record; false when one
// could not be made.
bool allocateDeviceRecords()
{
    bool ok = true;
    for (UINT32 i = 0; i < deviceSlotTotalCount; ++i) {
        DiskSlotData& entry = diskSlotTable[i];
        entry.device = diskInitDeviceHeader(entry.slot);
        if (entry.device == nullptr) {
            OxaPrintf("%s: Failed to allocate device header for slot %u\n", "diskInterfaceInitialise", entry.slot);
            ok = false;
        }
        OxaPrintf("%s: diskSlotTable[%u] = %p\n", "diskInterfaceInitialise", i, static_cast<void*>(entry.device));
    }
    return ok;
}

// The adapters take over their disk slots and every entry gets its device;
// stops at the first failure.
bool registerSlots(int driverNumber)
{
    for (UINT32 i = 0; i < deviceSlotTotalCount; ++i) {
        DiskSlotData& entry = diskSlotTable[i];
        // Entries beyond the disk slots need not name an adapter.
        DiskAdapterInstance* adapter =
            entry.instanceIndex < MAX_POSSIBLE_SATA_ADAPTERS ? &diskAdapterTable[entry.instanceIndex] : nullptr;
        if (entry.initialised != 0) {
            OxaPrintf("%s: Skipping init with adapter %u (0x%08lX) and slot %u (0x%08lX) - previously initialised.\n",
                      "diskInterfaceInitialise", entry.instanceIndex, diskPrintAddress(adapter), entry.slot,
                      diskPrintAddress(&entry));
            continue;
        }
        OxaPrintf("%s: Calling init with adapter %u (0x%08lX) and slot %u (0x%08lX)\n", "diskInterfaceInitialise",
                  entry.instanceIndex, diskPrintAddress(adapter), entry.slot, diskPrintAddress(&entry));
        bool isDisk = i < diskSlotTotalCount;
        bool ok = !isDisk || adapter->functions->diskControllerRegister(adapter, &entry) != 0;
        if (ok) {
            entry.device = diskVxDeviceCreate(driverNumber, entry.slot, entry.device, isDisk ? 0 : 1);
            ok = entry.device != nullptr;
        }
        if (!ok) {
            OxaPrintf("%s: Adapter %u Init Failed.\n", "diskInterfaceInitialise", entry.instanceIndex);
            return false;
        }
    }
    return true;
}

// The tables must stay within the arrays they fill and name existing
// adapters with a registration method.
bool tablesConsistent()
{
    if (diskSlotTotalCount > kDiskSlotsMax || deviceSlotTotalCount > kDiskDeviceSlotsMax ||
        diskSlotTotalCount > deviceSlotTotalCount || diskAdapterTotalCount > MAX_POSSIBLE_SATA_ADAPTERS) {
        return false;
    }
    for (UINT32 i = 0; i < diskSlotTotalCount; ++i) {
        UINT32 adapter = diskSlotTable[i].instanceIndex;
        if (adapter >= diskAdapterTotalCount || diskAdapterTable[adapter].functions == nullptr ||
            diskAdapterTable[adapter].functions->diskControllerRegister == nullptr) {
            return false;
        }
    }
    return true;
}

} // namespace

int diskInterfaceInitialise(DiskTableFill fill)
{
    OxaPrintf("%s: Starting Disk Driver(s) Initialisation.\n", __func__);
    fill();
    OxaPrintf("%s: System has %u slots\n", __func__, diskSlotTotalCount);
    if (diskSlotTotalCount == 0) {
        OxaPrintf("%s: This System, with %u slots, is not a very good Storage Array\n", __func__, diskSlotTotalCount);
        OxaPrintf("%s: ********Skipping Disk Initialization Altogether\n", __func__);
        return 1;
    }
    if (!tablesConsistent()) {
        OxaPrintf("%s: Inconsistent disk tables: %u slots, %u devices, %u adapters\n", __func__, diskSlotTotalCount,
                  deviceSlotTotalCount, diskAdapterTotalCount);
        OxaPrintf("%s: Completed Disk Driver Initialisation: %s\n", __func__, "FAILED");
        return 0;
    }
    bool ok = allocateDeviceRecords();
    diskInitSenseLog();
    ok = diskConfigureNewDiskThreadInit() != 0 && ok;
    int driverNumber = diskDriverInstall();
    showDiskTbs();
    if (driverNumber >= 0) {
        diskSystemInitialised = 1;
        ok = ok && registerSlots(driverNumber);
    } else {
        ok = false;
    }
    showDiskTbs();
    OxaPrintf("%s: Completed Disk Driver Initialisation: %s\n", __func__, ok ? "SUCCESS" : "FAILED");
    return ok ? 1 : 0;
}

void diskInterfacePostInit(int powerOnInterval, int spinupTime)
{
    diskInterfacePostInitWithTables(bspDiskConfigureDiskTable, powerOnInterval, spinupTime);
}

void diskInterfacePostInitWithTables(DiskTableFill fill, int powerOnInterval, int spinupTime)
{
    (void)powerOnInterval; // the stagger between slots is the board's
    if (diskInterfaceInitialise(fill) == 0) {
        OxaPrintf("%s: Disk Controller Failed to initialise: Forcing system shutdown...\n", "diskInterfacePostInit");
        (void)vx::taskDelay(kDiskShutdownDelaySeconds * vx::sysClkRateGet());
        diskForceShutdown();
        return;
    }
    (void)diskVx2InterfaceInitialise(); // it prints its own failure
    rtpEventInit();
    (void)diskEnumerateDrives(UINT32(spinupTime));
}
