// The glue between the SoC's SATA core library and the operating system:
// finding and initialising the integrated SATA unit, its DMA queues and PRD
// pools, its interrupt, channel start and stop, drive presence, the core's
// completion of a waiting command, and the plug-and-play queues the kernel's
// drivers post to the storage process.
#pragma once

#include "kernel/disk/diskTypes.h"
#include "platform/board/mvSataCore.h"
#include "platform/vx/semLib.h"

constexpr UINT32 kMvSataUnitsMax = 3;
constexpr UINT32 kMvSataCommandInfoBlocks = 4;
constexpr UINT32 kMvSataPrdPoolBytes = 8464;
constexpr UINT32 kMvSataPrdPoolAlignment = 16;
constexpr UINT32 kMvSataVendorId = 0x11AB;
constexpr UINT32 kMvSataRegBase = kMvSataCoreIoBase;
constexpr int kMvSataIrq = kMvSataIntVector;
// The EDMA cause bits after which a command that completed is reported as
// recovered.
constexpr UINT32 kMvSataRecoveredEdmaCauses = 0x03E16020;
// A channel's error after an unrecoverable SATA error, for mvHandleError.
constexpr int kMvSataChannelErrorUnrecoverable = 3;

struct MvSataPciDev {
    UINT16 vendorId;
    UINT16 deviceId;
    UINT32 bus;
    UINT32 device;
    UINT32 function;
};

// One channel of a unit, beside the core's channel record.
struct MvSataChannelData {
    MV_SATA_CHANNEL mvSataChannel;
    void* osData;
    void* requestQueue;
    UINT32 requestQueuePciLowAddress;
    UINT32 requestQueuePciHighAddress;
    void* responseQueue;
    UINT32 responseQueuePciLowAddress;
    UINT32 responseQueuePciHighAddress;
    UINT64 diskSize;
    BOOL LBA48Supported;
    BOOL NCQSupported;
    BOOL connected;
    int ready;
    int error;
    int restartInProgress;
    int pwrMode;
    BOOL bMaxIO64KB;
};

// A command sent by the waiting send: its PRD table and the completion.
struct MvSataCommandInfo {
    void* prdPool;           // the allocation
    mvSataEdmaPRDEntry* prd; // aligned within it
    UINT32 prdPhysical;
    int returnCode; // 1 while the waiting send owns it
    MV_COMPLETION_TYPE completionType;
    MV_STORAGE_DEVICE_REGISTERS registers;
};

using MvSataAddressTranslate = UINT32 (*)(int unit, UINT32 address);

// One integrated SATA unit.
struct sata_info {
    MvSataPciDev pciDev;
    int vector;
    UINT32 regBase;
    SEM_ID mutualSem;
    SEM_ID hdActivityMutualSem;
    int hdActivityLightOnRefCount;
    int unit;
    int ready;
    MvSataAddressTranslate sysLocalToBus;
    MvSataAddressTranslate sysBusToLocal;
    int pwrMode;
    MV_SATA_ADAPTER mvSataAdapter;
    MvSataChannelData mvChannelData[MV_SATA_CHANNELS_NUM];
    MvSataCommandInfo commandsInfoBlocks[kMvSataCommandInfoBlocks];
    MvSataCommandInfo* commandsInfoArray[kMvSataCommandInfoBlocks];
    void* vmKernelContextID;
    SEM_ID eventSem;
};
extern sata_info sataDevices[kMvSataUnitsMax];
// Units found so far.
extern UINT32 mvSataUnits;

struct mvSataResource {
    UINT32 memBaseLow;
    UINT8 irq;
    UINT16 vendorId;
    UINT16 deviceId;
    UINT32 pciBus;
    UINT32 pciDevice;
    UINT32 pciFunc;
    BOOL integratedSataDetected;
};
extern mvSataResource mvSataResources[kMvSataUnitsMax];

struct MvSataPciDevTblEntry {
    UINT16 vendorId;
    UINT16 deviceId;
    UINT32 instance;
};
constexpr UINT32 kMvSataPciDevTblEntries = 6;
extern const MvSataPciDevTblEntry mvSataPciDevTbl[kMvSataPciDevTblEntries];

// --- Unit set-up ---

// 1 when the integrated unit was found and set up as `systemAdapter`;
// `internalAdapterCount` the number of units. The core's events about the
// unit go to `eventNotify`.
int mvEmbSataInitItegratedSata(UINT32 systemAdapter, UINT32* internalAdapterCount, mvSataEventNotify_t eventNotify);
// 0, or -1 with the failing step's source line printed.
int sysMvEmbSataDeviceInit(UINT32 unit, sata_info* pSataInfo, mvSataEventNotify_t eventNotify);
void mvEmbSataInitAdapter(sata_info* pSataInfo, mvSataEventNotify_t eventNotify);
int mvEmbSataDmaMemInitChannels(sata_info* pSataInfo);
int mvEmbSataPrdPoolAllocate(sata_info* pSataInfo);
void mvEmbSataIntr(sata_info* pSataInfo);
// The same, logged: the plain handler used while bringing a board up.
void diskMvSataInterruptHandler(sata_info* sataInfo);

// --- Channels ---

// 1 when a disk was started; *insertFail 1 when it would not initialise.
int StartChannel(sata_info* sc, UINT32 channel, int* insertFail);
// 1 when the channel exists: its commands withdrawn, EDMA off.
int StopChannel(sata_info* sc, UINT32 channel);
int IsDrivePresent(UINT32 adapter, UINT32 channel);
int IsDrivePresentAndReady(UINT32 adapter, UINT32 channel);
// 1 when the device's BSY is clear, else -1 after a millisecond.
int waitForFIS34(sata_info* sc, UINT32 channel, MV_STORAGE_DEVICE_REGISTERS* regs);
MV_BOOLEAN commandCallBack(MV_SATA_ADAPTER* adapter, MV_U8 channel, MV_COMPLETION_TYPE completionType,
                           void* commandInfo, MV_U32 edmaCause, MV_U32 timeStamp,
                           MV_STORAGE_DEVICE_REGISTERS* driveRegisters);
void processATAErrorRegister(MvSataCommandInfo* cmdInfo);
void vmBufPageAlign(UINT32 addr, UINT32 numBytes, UINT32* pageBase, UINT32* pageAlignedSize);
// Reports a channel's error event; it takes no recovery action.
void mvHandleError(UINT32 channel, int error, sata_info* pSata);

// Creates "/PNPMQ0" and "/PNPMQ1"; 0, or -1 when one cannot be created.
int usrSetupSata();
