/*
 * Keeps the tables that tie a slot to its device record, adapter and channel, and answers queries
 * about them. Flag and attribute operations go through diskGetDevice and then run under the
 * record's flag semaphore, so a slot without a record reads as zero. Adapter calls go from the
 * slot entry to its adapter's method table, after checking that the method exists. Time-out
 * records belong to the caller and must be started before they are checked or tested. A device
 * record is built with its three semaphores or not at all, and its release accepts a half-built
 * one.
 */
#include "kernel/disk/diskInterface.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "kernel/base/bitmapString.h"
#include "kernel/base/osShims.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/disk/diskDriver.h"
#include "kernel/disk/diskNewDisk.h"
#include "kernel/disk/diskSense.h"
#include "kernel/disk/diskShow.h"
#include "kernel/services/fatalErrorPolicy.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

DiskAdapterInstance diskAdapterTable[MAX_POSSIBLE_SATA_ADAPTERS] = {};
// An entry's instanceIndex is the index of its adapter in diskAdapterTable, and its channel is the
// port on that adapter.
DiskSlotData diskSlotTable[kDiskDeviceSlotsMax] = {};
UINT32 diskSlotTotalCount = 0;
// Bounds the slot lookups together with the array size. While it is 0, diskGetDevice gives null
// and the searches give -1.
UINT32 deviceSlotTotalCount = 0;
UINT32 diskAdapterTotalCount = 0;
int diskSystemInitialised = 0;

namespace {

constexpr UINT32 kDefaultTimeoutSeconds = 28;
constexpr UINT32 kDefaultGranularityMs = 250;
// Must stay a power of two: checkDiskIoTransferPacket uses this value minus 1 as a bit mask. It is
// also the alignment of the device records.
constexpr uintptr_t kCacheLineBytes = 32;

// A new flag needs a row here to have a name for getDiskFlagsAsString; the row count is taken from
// the array itself.
const BitNameRow kFlagNames[] = {
    {DISK_FLAG_DRIVE_PRESENT, "DISK_FLAG_DRIVE_PRESENT"},
    {DISK_FLAG_DRIVE_REMOVAL_PENDING, "DISK_FLAG_DRIVE_REMOVAL_PENDING"},
    {DISK_FLAG_DRIVE_STP_DRIVE, "DISK_FLAG_DRIVE_STP_DRIVE"},
    {DISK_FLAG_DRIVE_SAS_DRIVE, "DISK_FLAG_DRIVE_SAS_DRIVE"},
    {DISK_FLAG_DRIVE_READY_PENDING, "DISK_FLAG_DRIVE_READY_PENDING"},
    {DISK_FLAG_DRIVE_EXP_SES, "DISK_FLAG_DRIVE_EXP_SES"},
    {DISK_FLAG_DRIVE_READY, "DISK_FLAG_DRIVE_READY"},
    {DISK_FLAG_DRIVE_SATA_DRIVE, "DISK_FLAG_DRIVE_SATA_DRIVE"},
    {DISK_FLAG_DRIVE_SCSI_ATA, "DISK_FLAG_DRIVE_SCSI_ATA"},
    {DISK_FLAG_LINK_RATE_1_5G, "DISK_FLAG_LINK_RATE_1_5G"},
    {DISK_FLAG_LINK_RATE_3_0G, "DISK_FLAG_LINK_RATE_3_0G"},
    {DISK_FLAG_LINK_RATE_6_0G, "DISK_FLAG_LINK_RATE_6_0G"},
    {DISK_FLAG_DBG_TRACE, "DISK_FLAG_DBG_TRACE"},
    {DISK_FLAG_FLUSH_TEST_ACTIVE, "DISK_FLAG_FLUSH_TEST_ACTIVE"},
    {DISK_FLAG_ENUMERATED, "DISK_FLAG_ENUMERATED"},
    {DISK_FLAG_INIT_ERROR, "DISK_FLAG_INIT_ERROR"},
};

const BitNameRow kAttribNames[] = {
    {DISK_ATTRIB_CAPABLE_INSERT_ISSUE, "DISK_ATTRIB_CAPABLE_INSERT_ISSUE"},
    {DISK_ATTRIB_CAPABLE_WORKING_FLUSH, "DISK_ATTRIB_CAPABLE_WORKING_FLUSH"},
};

// The semaphore is never deleted: a wait without limit cannot fail.
void lockFlags(DiskDeviceStructure* device) { (void)vx::semTake(device->flags.flagSem, WAIT_FOREVER); }

void unlockFlags(DiskDeviceStructure* device) { vx::semGive(device->flags.flagSem); }

// Reads or changes a slot's word under its flag semaphore; 0 for a slot
// without a device record.
template <typename Access>
UINT32 underFlagSem(UINT32 slot, Access access)
{
    DiskDeviceStructure* device = diskGetDevice(slot);
    if (device == nullptr) {
        return 0;
    }
    // The semaphore is binary, so its holder would block forever on a second take. An access
    // function must therefore not call a flag or attribute operation for the same slot.
    lockFlags(device);
    UINT32 value = access(device);
    unlockFlags(device);
    return value;
}

// Clearing is applied after setting, so a bit in both masks ends up clear: word 0101 with set 0010
// and clear 0011 becomes 0111, then 0100. Returns the new word, not the old one.
UINT32 changeBits(UINT32* word, UINT32 setMask, UINT32 clearMask)
{
    *word = (*word | setMask) & ~clearMask;
    return *word;
}

UINT32 msToTicks(UINT32 milliseconds)
{
    // The product is formed in 64 bits so that it cannot overflow before the division. At 60 ticks
    // a second, 250 ms gives 15 ticks.
    UINT64 ticks = UINT64(milliseconds) * UINT64(vx::sysClkRateGet()) / 1000;
    // At least one tick: 10 ms at 60 ticks a second rounds down to 0, and a delay of 0 ticks would
    // let a polling loop spin without sleeping.
    return ticks == 0 ? 1 : UINT32(ticks);
}

// Unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFFF0 and a
// present count of 0x10 give 32 ticks.
UINT32 elapsedTicks(const DiskTimeout* timeout) { return UINT32(vx::tickGet()) - timeout->startTicks; }

// Needs elapsed below the limit, or the subtraction wraps. The added 1 keeps the result above 0,
// which callers take as expired: at 100 ticks a second, 50 ticks left give 0 + 1 = 1.
UINT32 secondsLeft(const DiskTimeout* timeout, UINT32 elapsed)
{
    return (timeout->diskTimeoutInTicks - elapsed) / UINT32(vx::sysClkRateGet()) + 1;
}

// The index is not checked here; both callers bound it first. An adapter without an update method
// gives 0, the same answer as one that needs no reboot.
int updateAdapterFirmware(UINT32 adapter, int force)
{
    const DiskAdapterInstance& a = diskAdapterTable[adapter];
    if (a.functions == nullptr || a.functions->diskUpdateAdapterFirmware == nullptr) {
        return 0;
    }
    return a.functions->diskUpdateAdapterFirmware(a.controllerDataPointer, force);
}

} // namespace

// --- Flags and attributes ---

DiskDeviceStructure* diskGetDevice(UINT32 slot)
{
    // The slot number is used directly as the table index, whereas diskGetSlotTableIndexFromSlot
    // searches the entries' slot fields.
    return slot < deviceSlotTotalCount && slot < kDiskDeviceSlotsMax ? diskSlotTable[slot].device : nullptr;
}

DiskFlags diskGetDiskFlags(UINT32 slot)
{
    return underFlagSem(slot, [](DiskDeviceStructure* d) { return d->flags.flags; });
}

int diskClearDiskFlags(UINT32 slot)
{
    underFlagSem(slot, [](DiskDeviceStructure* d) { return d->flags.flags = 0; });
    return 0;
}

// A slot without a record has flags 0, so this is false for it unless the mask is 0, which is true
// for any slot.
bool diskCheckAllDiskFlags(UINT32 slot, DiskFlags mask) { return (diskGetDiskFlags(slot) & mask) == mask; }

bool diskCheckAnyDiskFlags(UINT32 slot, DiskFlags mask) { return (diskGetDiskFlags(slot) & mask) != 0; }

DiskFlags diskChangeDiskFlags(UINT32 slot, DiskFlags setMask, DiskFlags clearMask)
{
    return underFlagSem(slot, [&](DiskDeviceStructure* d) { return changeBits(&d->flags.flags, setMask, clearMask); });
}

DiskAttribCapabilities diskGetDiskAttributes(UINT32 slot)
{
    return underFlagSem(slot, [](DiskDeviceStructure* d) { return d->driveInfo.driveConfig.attribCapable; });
}

DiskAttribCapabilities diskChangeDiskAttributes(UINT32 slot, DiskAttribCapabilities setMask,
                                                DiskAttribCapabilities clearMask)
{
    // The read, change and write back all happen under one hold of the semaphore; otherwise two
    // tasks changing different attributes could lose one of the changes.
    return underFlagSem(slot, [&](DiskDeviceStructure* d) {
        UINT32 attribs = d->driveInfo.driveConfig.attribCapable; // packed: no reference to the field
        attribs = changeBits(&attribs, setMask, clearMask);
        d->driveInfo.driveConfig.attribCapable = attribs;
        return attribs;
    });
}

bool diskCheckDrivePresent(UINT32 slot)
{
    // Both bits are tested on one snapshot, so a change between two reads cannot mix old and new
    // state. A drive awaiting removal already counts as absent.
    DiskFlags flags = diskGetDiskFlags(slot);
    return (flags & DISK_FLAG_DRIVE_PRESENT) != 0 && (flags & DISK_FLAG_DRIVE_REMOVAL_PENDING) == 0;
}

bool diskCheckDriveReadyBySlot(UINT32 slot)
{
    // A drive whose initialisation failed also counts, so true means that the outcome is known,
    // not that the drive is usable. Test DISK_FLAG_INIT_ERROR to tell the two apart.
    return diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_READY | DISK_FLAG_INIT_ERROR);
}

bool diskCheckDriveEnumeratedBySlot(UINT32 slot) { return diskCheckAnyDiskFlags(slot, DISK_FLAG_ENUMERATED); }

const char* getDiskFlagsAsString(DiskFlags flags)
{
    static char* workspace = nullptr;
    return getBitmapAsString(&workspace, flags, kFlagNames, int(std::size(kFlagNames)));
}

const char* getDiskAttribAsString(DiskAttribCapabilities attribs)
{
    static char* workspace = nullptr;
    return getBitmapAsString(&workspace, attribs, kAttribNames, int(std::size(kAttribNames)));
}

const char* getDriveTypeAsString(UINT32 slot)
{
    DiskFlags flags = diskGetDiskFlags(slot);
    // The order decides when several type bits are set: SAS wins over the ATA mask, and both win
    // over the expander bit.
    if ((flags & DISK_FLAG_DRIVE_SAS_DRIVE) != 0) {
        return "SAS";
    }
    if ((flags & DISK_FLAG_DRIVE_ATA_MASK) != 0) {
        return "SATA";
    }
    return (flags & DISK_FLAG_DRIVE_EXP_SES) != 0 ? "Expander SES" : "Unknown";
}

// --- Slot lookups ---

int diskGetSlotTableIndexFromSlot(UINT32 slot, UINT32* index)
{
    for (UINT32 i = 0; i < deviceSlotTotalCount && i < kDiskDeviceSlotsMax; ++i) {
        if (diskSlotTable[i].slot == slot) {
            *index = i;
            return 0;
        }
    }
    return -1;
}

int diskGetAdapterDataAdapterNumberAndChannelFromSlot(UINT32 slot, void** adapterData, UINT32* adapter, UINT32* channel)
{
    UINT32 index = 0;
    if (diskGetSlotTableIndexFromSlot(slot, &index) != 0) {
        return -1;
    }
    const DiskSlotData& entry = diskSlotTable[index];
    *adapterData = diskAdapterTable[entry.instanceIndex].controllerDataPointer;
    *adapter = entry.instanceIndex;
    *channel = entry.channel;
    return 0;
}

int diskGetAdapterAndChannelFromSlot(UINT32 slot, DiskAdapterInstance** adapter, UINT32* channel)
{
    // Results go into locals first, so the caller's outputs stay untouched when the slot is not
    // found.
    void* data = nullptr;
    UINT32 number = 0;
    UINT32 port = 0;
    int status = diskGetAdapterDataAdapterNumberAndChannelFromSlot(slot, &data, &number, &port);
    if (status == 0) {
        *adapter = &diskAdapterTable[number];
        *channel = port;
    }
    return status;
}

int diskGetAdapterDataAndChannelFromSlot(UINT32 slot, void** adapterData, UINT32* channel)
{
    void* data = nullptr;
    UINT32 number = 0;
    UINT32 port = 0;
    int status = diskGetAdapterDataAdapterNumberAndChannelFromSlot(slot, &data, &number, &port);
    if (status == 0) {
        *adapterData = data;
        *channel = port;
    }
    return status;
}

int getSlotFromAdapterDataAndChannel(void* adapterData, UINT32 channel)
{
    for (UINT32 i = 0; i < deviceSlotTotalCount && i < kDiskDeviceSlotsMax; ++i) {
        const DiskSlotData& entry = diskSlotTable[i];
        // The adapter index is checked before it is used on the adapter table. The adapter is
        // recognised by its controller data pointer, and the first matching entry wins.
        if (entry.channel == channel && entry.instanceIndex < MAX_POSSIBLE_SATA_ADAPTERS &&
            diskAdapterTable[entry.instanceIndex].controllerDataPointer == adapterData) {
            return int(i);
        }
    }
    return -1;
}

DiskDriveInformationStructure* diskGetDriveInfo(UINT32 slot, int clear)
{
    DiskDeviceStructure* device = diskGetDevice(slot);
    if (device == nullptr) {
        return nullptr;
    }
    // Only the configuration, with its attributes, and the identity are reset. The flush store
    // must survive: it owns the buffers of a test that spans a power cycle, and its saved identify
    // data is later compared with the drive's new data. The SMART data is kept too.
    if (clear != 0) {
        device->driveInfo.driveConfig = DiskDriveConfiguration{};
        device->driveInfo.driveIdentity = DiskIdentifyData{};
    }
    return &device->driveInfo;
}

DiskSataSmartData* diskGetSmartInfoStruct(UINT32 slot)
{
    DiskDeviceStructure* device = diskGetDevice(slot);
    return device != nullptr ? &device->driveInfo.smart : nullptr;
}

// --- Time-out record ---

UINT32 diskStartTimeout(DiskTimeout* timeout, UINT32 requestedTimeoutInSeconds, UINT32 timeoutGranularityInMilliSeconds)
{
    // A request of 0 selects the default, for the limit and the granularity alike; the return
    // value tells the caller which limit is in force.
    UINT32 seconds = requestedTimeoutInSeconds != 0 ? requestedTimeoutInSeconds : kDefaultTimeoutSeconds;
    UINT32 granularity =
        timeoutGranularityInMilliSeconds != 0 ? timeoutGranularityInMilliSeconds : kDefaultGranularityMs;
    timeout->diskTimeoutInSeconds = seconds;
    timeout->diskTimeoutInTicks = seconds * UINT32(vx::sysClkRateGet());
    timeout->granularityInTicks = msToTicks(granularity);
    timeout->startTicks = UINT32(vx::tickGet());
    timeout->ticksSoFar = 0;
    timeout->expired = 0;
    return seconds;
}

UINT32 diskCheckTimeout(DiskTimeout* timeout)
{
    if (timeout->expired != 0) {
        return 0;
    }
    // The coming delay is counted in advance, so the call does not start a sleep that would reach
    // the limit. With a limit of 100 ticks and a granularity of 25, a call at tick 74 counts 99
    // and sleeps, while one at tick 75 counts 100 and expires at once.
    UINT32 elapsed = elapsedTicks(timeout) + timeout->granularityInTicks;
    timeout->ticksSoFar = elapsed;
    if (elapsed < timeout->diskTimeoutInTicks) {
        vx::taskDelay(int(timeout->granularityInTicks));
        return secondsLeft(timeout, elapsed);
    }
    timeout->expired = 1;
    return 0;
}

// The variant without a delay: it compares the real elapsed time, so it can still report time left
// where diskCheckTimeout would expire. Expiry is final in both, since they share the expired field
// until the record is started again.
UINT32 diskTestTimeout(DiskTimeout* timeout)
{
    if (timeout->expired != 0) {
        return 0;
    }
    UINT32 elapsed = elapsedTicks(timeout);
    timeout->ticksSoFar = elapsed;
    if (elapsed < timeout->diskTimeoutInTicks) {
        return secondsLeft(timeout, elapsed);
    }
    timeout->expired = 1;
    return 0;
}

// --- Adapters ---

int diskCheckAdapterFirmwareUpdates(int force)
{
    int rebootNeeded = 0;
    for (UINT32 adapter = 0; adapter < diskAdapterTotalCount && adapter < MAX_POSSIBLE_SATA_ADAPTERS; ++adapter) {
        OxaPrintf("%s: Checking Adapter %u\n", __func__, adapter);
        // Once one adapter asks for a reboot, the later ones are still printed but no longer
        // updated in this call.
        if (rebootNeeded == 0 && updateAdapterFirmware(adapter, force) != 0) {
            rebootNeeded = 1;
        }
    }
    return rebootNeeded;
}

void flashAdapter(int adapterNumber)
{
    // A negative number means all adapters, with the update forced, and stops updating at the
    // first one that needs a reboot.
    if (adapterNumber < 0) {
        (void)diskCheckAdapterFirmwareUpdates(1);
    } else if (UINT32(adapterNumber) < diskAdapterTotalCount && UINT32(adapterNumber) < MAX_POSSIBLE_SATA_ADAPTERS) {
        (void)updateAdapterFirmware(UINT32(adapterNumber), 1);
    } else {
        OxaPrintf("%s: Adapter Number (%u) out of range; AN < 0: update all adapters; 0 <= AN < %u: update adapter "
                  "AN. \n",
                  __func__, unsigned(adapterNumber), diskAdapterTotalCount);
    }
}

DiskInterfaceReturnCode diskSetSectorSizeBySlot(UINT32 slot, UINT32 sectorSize, int trace)
{
    void* data = nullptr;
    UINT32 adapter = 0;
    UINT32 channel = 0;
    // An unknown slot is reported as bad parameters, while an adapter that lacks the method gives
    // DISK_ERROR_ADAPTER, so callers can tell the two apart.
    if (diskGetAdapterDataAdapterNumberAndChannelFromSlot(slot, &data, &adapter, &channel) != 0) {
        OxaPrintf("%s: slot %u is not in the slot table\n", __func__, slot);
        return DISK_ERROR_COMMAND_BAD_PARAMS;
    }
    const DiskFunctionMethods* methods = diskAdapterTable[adapter].functions;
    if (methods == nullptr || methods->diskSetSectorSize == nullptr) {
        return DISK_ERROR_ADAPTER;
    }
    return methods->diskSetSectorSize(data, channel, sectorSize, trace);
}

void diskAssertionFault(const char* text, void* address)
{
    // Printing and recording come before the policy handler, which stops the calling task.
    OxaPrintf("%s", text);
    edrErrorInjectStub(kEdrFatalKernelError, __FILE__, __LINE__, nullptr, nullptr, address, text);
    vx::EDR_TASK_INFO info{};
    info.isException = TRUE;
    info.msg = text;
    edrKernelFatalPolicyHandler(&info);
}

void checkDiskIoTransferPacket(const DiskIoTransferPacket* txPacket)
{
    for (UINT32 i = 0; txPacket->sglList != nullptr && i < txPacket->numSglElements; ++i) {
        void* buffer = txPacket->sglList[i].buffer;
        // The low five address bits must be 0: 0x1020 passes, 0x1010 leaves 0x10 and faults. Only
        // the start of each buffer is checked, not its length, and the first misaligned element
        // ends the check.
        if ((reinterpret_cast<uintptr_t>(buffer) & (kCacheLineBytes - 1)) == 0) {
            continue;
        }
        char text[vx::EDR_MSG_LEN];
        snprintf(text, sizeof text,
                 "%s: ASSERTION FAILED (KESP-55):  non-cacheline-aligned buffer %p in SGL element %u of txPacket %p; "
                 "please 'tt' the faulting thread\n",
                 __func__, buffer, i, static_cast<const void*>(txPacket));
        diskAssertionFault(text, buffer);
        return;
    }
}

// --- Start-up ---

DiskDeviceStructure* diskInitDeviceHeader(UINT32 slot)
{
    void* memory = mallocAlignedZ(sizeof(DiskDeviceStructure), kCacheLineBytes);
    if (memory == nullptr) {
        return nullptr;
    }
    // Constructed in place in aligned memory, so it cannot be released with delete;
    // diskFreeDeviceHeader runs the destructor and then frees the block.
    auto* device = new (memory) DiskDeviceStructure{};
    device->slot = slot;
    device->forceFail = DISK_OK;
    // Both binary semaphores are created full, so the first take succeeds without a prior give.
    device->devSem = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_FULL);
    // The mutex raises its owner's priority while a more urgent task waits, which requires the
    // priority queue, and protects the owner from deletion while it holds it.
    device->slotMutex = vx::semMCreate(vx::SEM_Q_PRIORITY | vx::SEM_DELETE_SAFE | vx::SEM_INVERSION_SAFE);
    if (device->slotMutex == nullptr) {
        OxaPrintf("%s: Error - slotMutex for slot %u not created.\n", __func__, slot);
    }
    device->flags.flagSem = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_FULL);
    device->flags.flags = 0;
    if (device->devSem != nullptr && device->slotMutex != nullptr && device->flags.flagSem != nullptr) {
        return device;
    }
    // A record without its semaphores would fail at its first use.
    diskFreeDeviceHeader(device);
    return nullptr;
}

void diskFreeDeviceHeader(DiskDeviceStructure* device)
{
    // Null entries are skipped because diskInitDeviceHeader also passes a record for which some
    // semaphores could not be made. The record itself must not be null, and the slot table is not
    // touched here.
    for (SEM_ID sem : {device->devSem, device->slotMutex, device->flags.flagSem}) {
        if (sem != nullptr) {
            vx::semDelete(sem);
        }
    }
    // A flush test under way keeps its buffers in the record.
    free(device->driveInfo.flush.buffer);
    free(device->driveInfo.flush.localBuffer);
    device->~DiskDeviceStructure();
    free(device);
}

int diskInterfaceIsInitialised() { return diskSystemInitialised; }
