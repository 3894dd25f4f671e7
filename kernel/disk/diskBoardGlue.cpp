#include "kernel/disk/diskBoardGlue.h"

#include "kernel/base/oxaPrintf.h"
#include "kernel/board/boardIdentification.h"
#include "kernel/board/bspDrives.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/powerDown.h"
#include "kernel/board/sysHwInit.h"
#include "kernel/disk/AhciSataController/diskAhciInterface.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/mvEmbeddedSata/mvEmbSataInterface.h"
#include "kernel/disk/mvEmbeddedSata/mvSataAdapter.h"
#include "kernel/disk/mvEmbeddedSata/vxwSataIAL.h"
#include "kernel/disk/sataBist.h"
#include "platform/vx/taskLib.h"

UINT32 expSlotTotalCount = 0;

namespace {

constexpr UINT32 kPlatformSlotsMax = 9;
// Ticks a power cycle leaves the drive without power.
constexpr int kPowerCycleOffTicks = 60;

struct SlotPort {
    UINT32 adapter;
    UINT32 port;
};

// Which controller and port serve each slot of one platform.
struct PlatformDiskTable {
    const char* name;
    UINT32 adapterCount;
    const DiskFunctionMethods* adapters[MAX_POSSIBLE_SATA_ADAPTERS];
    UINT32 slotCount;
    SlotPort slots[kPlatformSlotsMax];
};

const DiskFunctionMethods* const kAhci = &diskAhciMethodTable;
const DiskFunctionMethods* const kSoc = &mvSataMethodTable;

const PlatformDiskTable kFiveSlot = {
    "5-Slot (ParvoLine, Glimmerto, Tolven)",          3, {kAhci, kAhci, kSoc}, 6,
    {{2, 0}, {1, 0}, {1, 1}, {0, 0}, {0, 1}, {2, 1}},
};
const PlatformDiskTable kNubo = {
    "Nubo (Durako)", 3, {kAhci, kAhci, kSoc}, 5, {{0, 1}, {1, 0}, {0, 0}, {1, 1}, {2, 1}},
};
const PlatformDiskTable kVarnett = {
    "Varnett (Mirosk)", 2, {kAhci, kSoc}, 4, {{0, 0}, {0, 1}, {1, 1}, {1, 0}},
};
const PlatformDiskTable kTul = {
    "5-Slot (Tul)", 3, {kSoc, kAhci, kAhci}, 5, {{0, 0}, {2, 0}, {2, 1}, {1, 0}, {1, 1}},
};
const PlatformDiskTable kEightSlot = {
    "8-slot (Balosk/Cindralo)",
    4,
    {kAhci, kAhci, kAhci, kAhci},
    8,
    {{0, 1}, {0, 0}, {1, 1}, {1, 0}, {2, 1}, {2, 0}, {3, 1}, {3, 0}},
};
const PlatformDiskTable kPixol = {
    "9-slot Pixol",
    5,
    {kAhci, kAhci, kAhci, kAhci, kAhci},
    9,
    {{0, 1}, {2, 1}, {3, 1}, {4, 1}, {0, 0}, {2, 0}, {3, 0}, {4, 0}, {1, 0}},
};

// The first platform whose predicate holds, or null for an unknown board.
const PlatformDiskTable* platformDiskTable()
{
    if (opTypeIsParvoLine() || opTypeIsGlimmerto() || opTypeIsTolven()) {
        return &kFiveSlot;
    }
    if (opTypeIsDurako()) {
        return &kNubo;
    }
    if (opTypeIsMirosk()) {
        return &kVarnett;
    }
    if (opTypeIsTul()) {
        return &kTul;
    }
    if (opTypeIsBalosk() || opTypeIsCindralo()) {
        return &kEightSlot;
    }
    if (opTypeIsPixol()) {
        return &kPixol;
    }
    return nullptr;
}

void copyPlatformTable(const PlatformDiskTable& table)
{
    for (UINT32 a = 0; a < table.adapterCount; ++a) {
        diskAdapterTable[a].functions = table.adapters[a];
    }
    for (UINT32 s = 0; s < table.slotCount; ++s) {
        diskSlotTable[s].instanceIndex = table.slots[s].adapter;
        diskSlotTable[s].slot = s;
        diskSlotTable[s].channel = table.slots[s].port;
    }
    diskAdapterTotalCount = table.adapterCount;
    diskSlotTotalCount = table.slotCount;
    deviceSlotTotalCount = table.slotCount;
    expSlotTotalCount = 0;
}

bool onSocSata(UINT32 slot)
{
    DiskAdapterInstance* adapter = nullptr;
    UINT32 channel = 0;
    return diskGetAdapterAndChannelFromSlot(slot, &adapter, &channel) == 0 && adapter->functions == &mvSataMethodTable;
}

// A drive powered up on the SoC's SATA unit is started by its event thread;
// the AHCI controllers notice a new drive by themselves.
void startDriveIfOnSocSata(UINT32 slot)
{
    if (onSocSata(slot)) {
        mvEmbSataPostEvent(MV_EMBED_SATA_EVENT_START_DRIVE, slot);
    }
}

bool drivePower(UINT32 slot, bool on) { return bspSetDrivePower(int(slot), on ? 1 : 0) == 0; }

DiskInterfaceReturnCode powerOff(UINT32 slot)
{
    if (!drivePower(slot, false)) {
        return DISK_ERROR;
    }
    diskChangeDiskFlags(slot, 0, DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_REMOVAL_PENDING);
    return DISK_OK;
}

DiskInterfaceReturnCode powerOn(UINT32 slot)
{
    if (!drivePower(slot, true)) {
        return DISK_ERROR;
    }
    startDriveIfOnSocSata(slot);
    return DISK_OK;
}

DiskInterfaceReturnCode powerCycle(UINT32 slot)
{
    OxaPrintf("%s: Drive slot power cycle.\n", "bspDiskSetDrivePowerModeBySlot");
    bool off = drivePower(slot, false);
    vx::taskDelay(kPowerCycleOffTicks);
    bool on = drivePower(slot, true);
    if (!off || !on) {
        return DISK_ERROR;
    }
    startDriveIfOnSocSata(slot);
    return DISK_OK;
}

} // namespace

void bspDiskConfigureDiskTable()
{
    sataBistInit();
    if (bspRunningOnBattery()) {
        OxaPrintf("%s: Running on ****[DC Power]****, so We're declaring our Disk Slot Count to be ZERO\n", __func__);
        diskAdapterTotalCount = 0;
        diskSlotTotalCount = 0;
        deviceSlotTotalCount = 0;
        expSlotTotalCount = 0;
        return;
    }
    const PlatformDiskTable* table = platformDiskTable();
    if (table == nullptr) {
        OxaPrintf("%s: Unknown board version: Skipping drive table configuration\n", __func__);
        return;
    }
    OxaPrintf("%s: Configuring drive tables for %s\n", __func__, table->name);
    copyPlatformTable(*table);
}

void diskForceShutdown()
{
    if (bspRunningOnBattery()) {
        OxaPrintf("%s: Not Shutting Down (Running on DC Power, so boot up without Disk Array)\n", __func__);
        return;
    }
    bspSystemShutdown(1);
}

int bspDiskGetDrivePowerModeBySlot(UINT32 slot) { return bspGetDrivePower(int(slot)); }

DiskInterfaceReturnCode bspDiskSetDrivePowerModeBySlot(UINT32 slot, DiskPowerState mode)
{
    OxaPrintf("%s: slot: %d  mode: %s\n", __func__, int(slot), getDiskPowerModeAsString(mode));
    switch (mode) {
    case DISK_POWER_STATE_OFF:
        return powerOff(slot);
    case DISK_POWER_STATE_CYCLE:
        return powerCycle(slot);
    case DISK_POWER_STATE_ON:
        return powerOn(slot);
    default:
        return DISK_OK;
    }
}

BOOL bspDiskBoardType(DiskBoardType type)
{
    int version = getOXBoardVersionNumber();
    switch (type) {
    case EVT:
        return version == 0 ? TRUE : FALSE;
    case DVT:
        return version == 1 ? TRUE : FALSE;
    case MVT:
        return version >= 2 ? TRUE : FALSE;
    default:
        return FALSE;
    }
}

UINT32 driveSlotsInUse() { return diskSlotTotalCount; }

int diskEventQueuesCreate() { return usrSetupSata(); }
