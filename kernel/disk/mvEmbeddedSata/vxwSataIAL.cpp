/*
 * Brings up the SoC's SATA unit on top of the core library and keeps the state of its channels.
 * mvEmbSataInitItegratedSata fills the resource record and calls sysMvEmbSataDeviceInit, which
 * builds the unit's entry in sataDevices: semaphores, interrupt, adapter record, DMA queues and
 * PRD pools, with the ready flag set last. StartChannel and StopChannel then maintain the
 * per-channel ready and connected flags that the presence checks rely on. A command's completion
 * becomes a return code in its MvSataCommandInfo through commandCallBack, which
 * processATAErrorRegister can refine from the saved drive registers.
 */
#include "kernel/disk/mvEmbeddedSata/vxwSataIAL.h"

#include <cstdint>
#include <cstring>

#include "abi/objectNames.h"
#include "abi/rtpEventRecords.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/board/bspCore.h"
#include "kernel/board/sysDelay.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/mvEmbeddedSata/mvSataBoardSupport.h"
#include "platform/board/socHal.h"
#include "platform/vx/intLib.h"
#include "platform/vx/logLib.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/physMem.h"
#include "platform/vx/tickLib.h"

sata_info sataDevices[kMvSataUnitsMax];
// Bounds the valid unit numbers; it has to be raised before sysMvEmbSataDeviceInit, which refuses
// a unit at or above it.
UINT32 mvSataUnits = 0;
mvSataResource mvSataResources[kMvSataUnitsMax];

// The model that mvCtrlModelGet reports must be listed here with the vendor id, or the device
// set-up stops before it creates anything.
const MvSataPciDevTblEntry mvSataPciDevTbl[kMvSataPciDevTblEntries] = {
    {kMvSataVendorId, 0x7042, 0}, {kMvSataVendorId, 0x7800, 0}, {kMvSataVendorId, 0x7810, 0},
    {kMvSataVendorId, 0x7820, 0}, {kMvSataVendorId, 0x7826, 0}, {kMvSataVendorId, 0x7846, 0},
};

namespace {

// Inversion safety works only with a priority-ordered queue, so those two options belong together.
// Delete safety keeps a task from being deleted while it holds the mutex.
constexpr int kMutexOptions = vx::SEM_Q_PRIORITY | vx::SEM_DELETE_SAFE | vx::SEM_INVERSION_SAFE;
constexpr UINT32 kIntCoalescingThreshold = 4;
constexpr UINT32 kIntTimeThreshold = 7500;
// The set-up steps' source lines, printed when one fails.
constexpr unsigned kLineUnknownDevice = 302;
constexpr unsigned kLineInitAdapter = 364;
constexpr unsigned kLineUnmaskInterrupt = 375;
constexpr unsigned kLineDmaQueues = 380;
constexpr unsigned kLinePrdPools = 385;
// The errors mvHandleError knows.
constexpr int kHandledErrors[] = {2, 3, 5};
constexpr const char* kPnpMsgQNames[] = {zelko::abi::kPnpMsgQName, zelko::abi::kPnpMsgQ1Name};

// Returns -1 every time, so that a failed step can report and return in one statement.
int lineFailure(unsigned line)
{
    OxaPrintf("%s: Line %u\n", "sysMvEmbSataDeviceInit", line);
    return -1;
}

bool knownDevice(UINT16 vendorId, UINT16 deviceId)
{
    for (const MvSataPciDevTblEntry& entry : mvSataPciDevTbl) {
        if (entry.vendorId == vendorId && entry.deviceId == deviceId) {
            return true;
        }
    }
    return false;
}

// The alignment must be a power of two: 0x12345 aligned to 0x1000 gives 0x13000, and a value
// already aligned stays as it is.
UINT32 alignUp(UINT32 value, UINT32 alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// Uncached memory aligned to `alignment` within an allocation of
// `allocation` bytes; the virtual address, or null.
void* alignedUncached(UINT32 alignment, UINT32 allocation, UINT32* physical)
{
    // The allocation has to include room for the shift, up to alignment - 1 bytes on top of what
    // the caller uses.
    UINT32 phys = 0;
    void* handle = nullptr;
    auto* raw = static_cast<UINT8*>(vx::mvOsIoUncachedMalloc(nullptr, allocation, &phys, &handle));
    if (raw == nullptr) {
        return nullptr;
    }
    *physical = alignUp(phys, alignment);
    // The virtual address moves by the same distance as the physical one. With a physical
    // 0x1234400 and an alignment of 0x1000, both move up by 0xC00, so they still name the same
    // byte.
    return raw + (*physical - phys);
}

// Gives one channel its request and response queues. A queue's size is also its alignment, so
// twice the size is allocated: the shift is below one size and a whole queue still fits behind it.
// The addresses are stored both in the channel data and in the core's own channel record, and the
// two must agree.
bool channelQueues(sata_info* info, UINT32 c, UINT32 requestSize, UINT32 responseSize)
{
    MvSataChannelData& data = info->mvChannelData[c];
    MV_SATA_CHANNEL& core = data.mvSataChannel;
    UINT32 requestPhys = 0;
    UINT32 responsePhys = 0;
    data.requestQueue = alignedUncached(requestSize, 2 * requestSize, &requestPhys);
    data.responseQueue = alignedUncached(responseSize, 2 * responseSize, &responsePhys);
    if (data.requestQueue == nullptr || data.responseQueue == nullptr) {
        return false;
    }
    data.requestQueuePciLowAddress = requestPhys;
    // The physical addresses are 32 bits wide, so the upper halves are zero.
    data.requestQueuePciHighAddress = 0;
    data.responseQueuePciLowAddress = responsePhys;
    data.responseQueuePciHighAddress = 0;
    core.requestQ = data.requestQueue;
    core.requestQPciLowAddress = requestPhys;
    core.requestQPciHighAddress = 0;
    core.responseQ = data.responseQueue;
    core.responseQPciLowAddress = responsePhys;
    core.responseQPciHighAddress = 0;
    OxaPrintf(" channel %d request q phy addr %x\n", int(c), unsigned(requestPhys));
    OxaPrintf(" channel %d response q phy addr %x\n", int(c), unsigned(responsePhys));
    return true;
}

// Passes the unit's record as the interrupt argument, which is how mvEmbSataIntr knows its
// adapter. The vector is enabled only once a handler is connected to it.
void connectInterrupt(sata_info* info)
{
    OxaPrintf("%s: Connecting SATA interrupt %u\n", "sysMvEmbSataDeviceInit", unsigned(info->vector));
    if (vx::intConnect(INUM_TO_IVEC(info->vector), reinterpret_cast<VOIDFUNCPTR>(mvEmbSataIntr),
                       reinterpret_cast<_Vx_usr_arg_t>(info)) == OK) {
        (void)vx::intEnable(info->vector); // a connected vector always enables
    }
}

// Has to run before mvEmbSataInitAdapter, which copies the register base, unit number and device
// id from this record into the core's.
void setUpUnitRecord(UINT32 unit, sata_info* info, const mvSataResource& resource)
{
    info->mutualSem = vx::semMCreate(kMutexOptions);
    // The count starts at 0, so a first take blocks until an event has been given.
    info->eventSem = vx::semCCreate(vx::SEM_Q_PRIORITY, 0);
    info->hdActivityMutualSem = vx::semMCreate(kMutexOptions);
    info->hdActivityLightOnRefCount = 0;
    info->pciDev = {resource.vendorId, resource.deviceId, resource.pciBus, resource.pciDevice, resource.pciFunc};
    if (resource.integratedSataDetected) {
        OxaPrintf("%s: INTEGRATED_SATA\n", "sysMvEmbSataDeviceInit");
        info->unit = int(unit);
        info->vector = resource.irq;
        info->regBase = resource.memBaseLow;
        info->sysLocalToBus = sysMvSataLocalToPciBusAdrs;
        info->sysBusToLocal = sysMvSataPciBusToLocalAdrs;
        connectInterrupt(info);
    }
}

bool channelInRange(const sata_info* sc, UINT32 channel)
{
    // A null channel pointer means that the core has no record for the channel. configureChannel
    // clears the pointer on failure, so later starts and stops are refused here until it is set
    // again.
    return sc != nullptr && channel < MV_SATA_CHANNELS_NUM && sc->mvSataAdapter.sataChannel[channel] != nullptr;
}

bool configureChannel(sata_info* sc, UINT32 channel)
{
    if (vx::mvSataConfigureChannel(&sc->mvSataAdapter, MV_U8(channel))) {
        return true;
    }
    OxaPrintf("Error in mvSataConfigureChannel on channel %d\n", int(channel));
    sc->mvSataAdapter.sataChannel[channel] = nullptr;
    return false;
}

// Brings the device out of reset when it has not answered yet; false when
// it will not.
bool deviceAnswers(sata_info* sc, UINT32 channel)
{
    MV_STORAGE_DEVICE_REGISTERS registers{};
    // The test is against 1 because the failure value is -1, which would also count as true.
    if (waitForFIS34(sc, channel, &registers) == 1) {
        return true;
    }
    OxaPrintf("Error - FIS34 not received from device on channel %d\n", int(channel));
    // A device that is still busy gets one soft reset; if that fails too, the start is given up.
    if (!vx::mvStorageDevATASoftResetDevice(&sc->mvSataAdapter, MV_U8(channel), 0, &registers)) {
        OxaPrintf("Error - Failed initializing(SRST) device on channel %d\n", int(channel));
        return false;
    }
    return true;
}

// Checks the ranges before indexing and the ready flag before the core is asked, so a unit whose
// set-up failed or has not run is never queried.
bool unitReady(UINT32 adapter, UINT32 channel)
{
    return adapter < kMvSataUnitsMax && channel < MV_SATA_CHANNELS_NUM && sataDevices[adapter].ready != 0;
}

bool knownError(int error)
{
    for (int known : kHandledErrors) {
        if (known == error) {
            return true;
        }
    }
    return false;
}

} // namespace

// Returns 1 on success and 0 on failure, the reverse of the 0 and -1 used by the steps it calls.
// The adapter count is already written when the device set-up fails, so a caller must go by the
// return value.
int mvEmbSataInitItegratedSata(UINT32 systemAdapter, UINT32* internalAdapterCount, mvSataEventNotify_t eventNotify)
{
    const char* caller = __func__;
    OxaPrintf("%s: Integrated Sata device found as legacy SATA adapter %u; system adapter %u\n", caller, 0u,
              systemAdapter);
    // The windows come first, since the unit's DMA cannot reach memory without them.
    if (mvEmbSataWinInit() != 0) {
        return 0;
    }
    mvSataResources[0] = {
        kMvSataRegBase, UINT8(kMvSataIrq), UINT16(kMvSataVendorId), vx::mvCtrlModelGet(), 0, 0, 0, TRUE};
    // Raised before the call below, which would otherwise refuse unit 0.
    mvSataUnits = 1;
    *internalAdapterCount = mvSataUnits;
    if (sysMvEmbSataDeviceInit(0, &sataDevices[0], eventNotify) != 0) {
        OxaPrintf("%s: Sata Device initialize core failed unit = %d\n", caller, 0);
        return 0;
    }
    mvEmbSataBspPatches();
    return 1;
}

// Builds a unit's record from its resource entry, starting from a cleared one; 0 on success, else
// -1. The steps depend on each other: the adapter record needs the unit's fields, the core needs
// the adapter record, and the queues need what the core has found out.
int sysMvEmbSataDeviceInit(UINT32 unit, sata_info* pSataInfo, mvSataEventNotify_t eventNotify)
{
    OxaPrintf("%s: unit  = %u; mvSataUnits = %u\n", __func__, unit, mvSataUnits);
    if (unit >= mvSataUnits) {
        return -1;
    }
    *pSataInfo = sata_info{};
    const mvSataResource& resource = mvSataResources[unit];
    if (!knownDevice(resource.vendorId, resource.deviceId)) {
        return lineFailure(kLineUnknownDevice);
    }
    setUpUnitRecord(unit, pSataInfo, resource);
    for (MV_SATA_CHANNEL*& channel : pSataInfo->mvSataAdapter.sataChannel) {
        channel = nullptr;
    }
    mvEmbSataInitAdapter(pSataInfo, eventNotify);
    // Must come before the queue allocation, which reads the adapter's generation and channel
    // count.
    if (!vx::mvSataInitAdapter(&pSataInfo->mvSataAdapter)) {
        OxaPrintf("[%d]: core failed to initialize the adapter\n", int(unit));
        return lineFailure(kLineInitAdapter);
    }
    if (!vx::mvSataUnmaskAdapterInterrupt(&pSataInfo->mvSataAdapter)) {
        OxaPrintf("[%d]: core failed to enable mvSataUnmaskAdapterInterrupt\n", int(unit));
        return lineFailure(kLineUnmaskInterrupt);
    }
    if (mvEmbSataDmaMemInitChannels(pSataInfo) != 0) {
        return lineFailure(kLineDmaQueues);
    }
    if (mvEmbSataPrdPoolAllocate(pSataInfo) != 0) {
        return lineFailure(kLinePrdPools);
    }
    // Set last, because the presence checks treat a non-zero value as a fully built unit; a
    // failure above leaves it 0.
    pSataInfo->ready = 1;
    return 0;
}

void mvEmbSataInitAdapter(sata_info* pSataInfo, mvSataEventNotify_t eventNotify)
{
    MV_SATA_ADAPTER& adapter = pSataInfo->mvSataAdapter;
    // Clearing the record also drops its channel pointers and the board's PCI words, so this
    // belongs before the core's initialization and before mvEmbSataBspInitAdapter.
    adapter = MV_SATA_ADAPTER{};
    adapter.adapterIoBaseAddress = pSataInfo->regBase;
    adapter.adapterId = UINT32(pSataInfo->unit);
    adapter.pciConfigRevisionId = 0; // the integrated unit has no PCI revision
    adapter.pciConfigDeviceId = pSataInfo->pciDev.deviceId;
    adapter.intCoalThre[0] = kIntCoalescingThreshold;
    adapter.intCoalThre[1] = kIntCoalescingThreshold;
    adapter.intTimeThre[0] = kIntTimeThreshold;
    adapter.intTimeThre[1] = kIntTimeThreshold;
    adapter.mvSataEventNotify = eventNotify;
    // The back pointer leads from the core's adapter record to the unit that contains it.
    adapter.IALData = pSataInfo;
    mvEmbSataBspInitAdapter(&adapter);
}

int mvEmbSataDmaMemInitChannels(sata_info* pSataInfo)
{
    // The generation decides the queue sizes. Below 2 a channel gets 1024 and 256 bytes, from 2 on
    // 4096 and 1024, and channelQueues uses the same numbers as alignments.
    bool firstGeneration = pSataInfo->mvSataAdapter.sataAdapterGeneration < 2;
    UINT32 requestSize = firstGeneration ? 1024 : 4096;
    UINT32 responseSize = firstGeneration ? 256 : 1024;
    OxaPrintf("requestQAlignment 0x%x responseQAlignment 0x%x\n", unsigned(requestSize), unsigned(responseSize));
    UINT32 channels = pSataInfo->mvSataAdapter.numberOfChannels;
    // The second bound protects the fixed channel array should the core report more channels than
    // it holds.
    for (UINT32 c = 0; c < channels && c < MV_SATA_CHANNELS_NUM; ++c) {
        if (!channelQueues(pSataInfo, c, requestSize, responseSize)) {
            return -1;
        }
    }
    return 0;
}

// Gives each command block a PRD table of its own, keeping the virtual address for the CPU to fill
// and the physical one for the DMA. The first failed allocation ends the loop with -1.
int mvEmbSataPrdPoolAllocate(sata_info* pSataInfo)
{
    for (UINT32 i = 0; i < kMvSataCommandInfoBlocks; ++i) {
        MvSataCommandInfo& block = pSataInfo->commandsInfoBlocks[i];
        UINT32 physical = 0;
        block.prdPool = alignedUncached(kMvSataPrdPoolAlignment, kMvSataPrdPoolBytes, &physical);
        if (block.prdPool == nullptr) {
            return -1;
        }
        block.prd = static_cast<mvSataEdmaPRDEntry*>(block.prdPool);
        block.prdPhysical = physical;
        // Entered only after the pool was obtained, so a pointer set here leads to a block with a
        // usable table.
        pSataInfo->commandsInfoArray[i] = &block;
    }
    return 0;
}

// Runs at interrupt level with the record that connectInterrupt registered, and leaves finding the
// cause to the core.
void mvEmbSataIntr(sata_info* pSataInfo)
{
    (void)vx::mvSataInterruptServiceRoutine(&pSataInfo->mvSataAdapter); // a shared line may have nothing for us
}

// Does the same service as mvEmbSataIntr but logs its argument first, through logMsg because that
// may be called from an interrupt.
void diskMvSataInterruptHandler(sata_info* sataInfo)
{
    vx::logMsg("%s: Param: 0x%08X\n", reinterpret_cast<_Vx_usr_arg_t>("diskMvSataInterruptHandler"),
               _Vx_usr_arg_t(reinterpret_cast<uintptr_t>(sataInfo)));
    (void)vx::mvSataInterruptServiceRoutine(&sataInfo->mvSataAdapter); // nothing pending is no fault
}

// Returns 1 when the channel was started and 0 when it was not. A disk that answers but fails its
// initialization still counts as started, and insertFail is then 1, so a caller has to look at
// both.
int StartChannel(sata_info* sc, UINT32 channel, int* insertFail)
{
    *insertFail = 0;
    if (!channelInRange(sc, channel)) {
        OxaPrintf("Error in StartChannel - Channel data structure is null\n");
        return 0;
    }
    // The order matters: a channel that could not be configured has lost its core record, and the
    // short circuit keeps the device from being polled or reset through it.
    if (!configureChannel(sc, channel) || !deviceAnswers(sc, channel)) {
        return 0;
    }
    MV_SATA_ADAPTER* adapter = &sc->mvSataAdapter;
    if (adapter->sataChannel[channel]->deviceType != MV_SATA_DEVICE_TYPE_ATA_DISK) {
        OxaPrintf("Device not identified on channel %d\n", int(channel));
        return 0;
    }
    MvSataChannelData& data = sc->mvChannelData[channel];
    MV_SATA_IDENTIFY_INFO identify{};
    // The size and feature flags are taken over only on success; after a failure the channel data
    // keeps its former values.
    if (vx::mvInitSataDisk(adapter, MV_U8(channel), 0, &identify, nullptr)) {
        data.diskSize = identify.sectors;
        data.LBA48Supported = identify.LBA48Supported;
        data.NCQSupported = identify.NCQSupported;
    } else {
        OxaPrintf("Error - Failed initializing drive on channel %d\n", int(channel));
        *insertFail = 1;
    }
    data.connected = TRUE;
    data.ready = 1;
    (void)vx::mvSataEnableChannelDma(adapter, MV_U8(channel)); // a channel that stays off fails its commands
    return 1;
}

int StopChannel(sata_info* sc, UINT32 channel)
{
    if (!channelInRange(sc, channel)) {
        OxaPrintf("Error in StopChannel - Channel data structure is null\n");
        return 0;
    }
    // A failed configuration does not stop the work: the flags below are cleared and 1 is returned
    // in both cases.
    if (configureChannel(sc, channel)) {
        (void)vx::mvSataDisableChannelDma(&sc->mvSataAdapter, MV_U8(channel)); // configuring already stopped it
    }
    sc->mvChannelData[channel].ready = 0;
    sc->mvChannelData[channel].connected = FALSE;
    return 1;
}

// Answers from the live link alone. The ready flag is merely compared with it, and a mismatch in
// either direction is printed with both values.
int IsDrivePresent(UINT32 adapter, UINT32 channel)
{
    if (!unitReady(adapter, channel)) {
        return 0;
    }
    int connected =
        vx::mvSataIsStorageDeviceConnected(&sataDevices[adapter].mvSataAdapter, MV_U8(channel), nullptr) ? 1 : 0;
    int ready = sataDevices[adapter].mvChannelData[channel].ready;
    if (ready != connected) {
        OxaPrintf("Device connected but not ready. adapter=%d channel=%d, ready=%d, bConnected=%d\n", int(adapter),
                  int(channel), ready, connected);
    }
    return connected;
}

// Stricter than IsDrivePresent: StartChannel must have marked the channel ready and the link must
// still be up. The flag is tested first, so the core is not asked about a stopped channel.
int IsDrivePresentAndReady(UINT32 adapter, UINT32 channel)
{
    if (!unitReady(adapter, channel) || sataDevices[adapter].mvChannelData[channel].ready != 1) {
        return 0;
    }
    return vx::mvSataIsStorageDeviceConnected(&sataDevices[adapter].mvSataAdapter, MV_U8(channel), nullptr) ? 1 : 0;
}

// Looks at the busy bit once, without looping: 1 when it is off, else -1 after a delay of 1 ms
// that gives the device some time before the caller's next step.
int waitForFIS34(sata_info* sc, UINT32 channel, MV_STORAGE_DEVICE_REGISTERS* regs)
{
    if (vx::mvStorageIsDeviceBsyBitOff(&sc->mvSataAdapter, MV_U8(channel), regs)) {
        return 1;
    }
    sysMsDelay(1);
    return -1;
}

MV_BOOLEAN commandCallBack(MV_SATA_ADAPTER* adapter, MV_U8 channel, MV_COMPLETION_TYPE completionType,
                           void* commandInfo, MV_U32 edmaCause, MV_U32, MV_STORAGE_DEVICE_REGISTERS* driveRegisters)
{
    auto* info = static_cast<MvSataCommandInfo*>(commandInfo);
    // A waiting command carries 1 in returnCode. Another value means that nobody marked this
    // command as waiting; that is printed, and the result is stored all the same.
    if (info->returnCode != 1) {
        OxaPrintf("commandCallBack called from somewhere other than sendWaitCommand: adapter %d channel %d, "
                  "completion type %d\n",
                  int(adapter->adapterId), int(channel), int(completionType));
    }
    info->completionType = completionType;
    // An abnormal completion outranks the cause bits. Recovered causes count only when the command
    // itself ended normally, so a retried but successful transfer can be told from a plain
    // success.
    if (completionType != MV_COMPLETION_TYPE_NORMAL) {
        OxaPrintf("commandCallBack: adapter %d channel %d, completionType=%d, edmaCause=0x%x, "
                  "returnCode=DISK_ERROR_CHANNEL_FAILED.\n",
                  int(adapter->adapterId), int(channel), int(completionType), unsigned(edmaCause));
        info->returnCode = DISK_ERROR_CHANNEL_FAILED;
    } else if (adapter->sataAdapterGeneration >= 1 && (edmaCause & kMvSataRecoveredEdmaCauses) != 0) {
        OxaPrintf("commandCallback: returnCode = DISK_ERROR_CHANNEL_RECOVERED.\n");
        info->returnCode = DISK_ERROR_CHANNEL_RECOVERED;
    } else {
        info->returnCode = DISK_OK;
    }
    // The registers are copied for error completions only; after the other kinds the block keeps
    // what it held before.
    if (completionType == MV_COMPLETION_TYPE_ERROR && driveRegisters != nullptr) {
        info->registers = *driveRegisters;
    }
    return MV_TRUE;
}

// Refines the return code from the drive's saved error register. It has to run after
// commandCallBack, which would overwrite the code. An error byte of 0, or one with none of the
// tested bits, leaves the code as it was.
void processATAErrorRegister(MvSataCommandInfo* cmdInfo)
{
    auto error = UINT16(cmdInfo->registers.errorRegister & 0xFF);
    if (error == 0) {
        return;
    }
    OxaPrintf("processATAErrorRegister: Command Completion with error %x \n", unsigned(error));
    // The first match wins: with a media bit and the ICRC bit both set, the result is
    // DISK_ERROR_CHANNEL_MEDIA.
    if ((error & kAtaErrorMediaBits) != 0) {
        cmdInfo->returnCode = DISK_ERROR_CHANNEL_MEDIA;
    } else if ((error & kAtaErrorIcrc) != 0) {
        cmdInfo->returnCode = DISK_ERROR_CHANNEL_FAILED;
    } else if ((error & kAtaErrorNm) != 0) {
        cmdInfo->returnCode = DISK_ERROR_DISK_NOT_PRESENT;
    }
}

// Widens a buffer to the whole pages it touches. With 4 KiB pages, 0x20 bytes at 0x1FF0 cross a
// boundary: the base is 0x1000 and the size 0x2000.
void vmBufPageAlign(UINT32 addr, UINT32 numBytes, UINT32* pageBase, UINT32* pageAlignedSize)
{
    constexpr UINT32 kPage = vx::kVmPageSize;
    *pageBase = addr & ~(kPage - 1);
    // The sum is taken in 64 bits, as a buffer near the top of the address space would wrap in 32.
    UINT64 end = UINT64(addr) + numBytes;
    // Zero bytes need their own case: for an unaligned address the formula would still count one
    // page.
    UINT64 pages = numBytes == 0 ? 0 : (end + kPage - 1) / kPage - addr / kPage;
    *pageAlignedSize = UINT32(pages * kPage);
}

// Reports an error event and changes no channel state. The ticks printed at the start and end show
// how long the handling took.
void mvHandleError(UINT32 channel, int error, sata_info* pSata)
{
    if (pSata == nullptr || channel >= MV_SATA_CHANNELS_NUM) {
        OxaPrintf("mvHandleError: wrong parameter. channel = %d, error = %d, pSata = 0x%x\n", int(channel), error,
                  unsigned(reinterpret_cast<uintptr_t>(pSata)));
        return;
    }
    OxaPrintf("mvHandleError: Received error event and channel sem.  tick = 0x%x, channel = %d, error = %d\n",
              unsigned(vx::tickGet()), int(channel), error);
    // With the drive gone the error number is not looked up, since it no longer matters.
    if (!vx::mvSataIsStorageDeviceConnected(&pSata->mvSataAdapter, MV_U8(channel), nullptr)) {
        OxaPrintf("mvHandleError: channel %d, drive not connected.  No need to handle error %d\n", int(channel), error);
    } else if (!knownError(error)) {
        OxaPrintf("mvHandleError: unknown error.\n");
    }
    OxaPrintf("mvHandleError: Finished handling error event.  tick = 0x%x, channel = %d, error = %d\n",
              unsigned(vx::tickGet()), int(channel), error);
}

// Creates the two named event queues, to be called once: the exclusive flag makes msgQOpen fail
// when a name already exists, and the result is then -1. A first queue stays in place when the
// second one fails.
int usrSetupSata()
{
    for (const char* name : kPnpMsgQNames) {
        // The handle is used only for the check; the queue remains reachable by its name.
        MSG_Q_ID queue = vx::msgQOpen(name, zelko::abi::kRtpEventQueueMessages, sizeof(zelko::abi::RtpEventMessage),
                                      vx::MSG_Q_FIFO, vx::OM_CREATE | vx::OM_EXCL, nullptr);
        if (queue == nullptr) {
            vx::logMsg("Failed create message queue %s\n", reinterpret_cast<_Vx_usr_arg_t>(name));
            return -1;
        }
    }
    return 0;
}
