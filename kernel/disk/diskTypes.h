// The disk interface's shared types: the slot and adapter tables, the slot's
// device record with its drive information, the transfer packet every disk
// command travels in, and the flag, capability and state values.
#pragma once

#include <atomic>

#include "abi/diskRawPacket.h"
#include "kernel/board/driveStates.h"
#include "platform/vx/iosLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/vxTypes.h"

using zelko::abi::DiskInterfaceReturnCode;
using zelko::abi::DiskIOSeqno;
using zelko::abi::DiskQueueId;
using zelko::abi::DiskSglElement;
using zelko::abi::kDiskSglUnitBytes;
using enum zelko::abi::DiskInterfaceReturnCode;
using enum zelko::abi::DiskQueueId;

// --- Table limits ---

constexpr UINT32 MAX_POSSIBLE_SATA_ADAPTERS = 5;
// The completion queues are an array of 12: no board has more disk slots.
constexpr UINT32 kDiskSlotsMax = 12;
// The per-slot counters cover the disk slots and two devices beyond them.
constexpr UINT32 kDiskDeviceSlotsMax = 14;

// --- Flags of a slot (DiskFlags) ---

using DiskFlags = UINT32;
constexpr DiskFlags DISK_FLAG_DRIVE_PRESENT = 0x1;
constexpr DiskFlags DISK_FLAG_DRIVE_REMOVAL_PENDING = 0x2;
constexpr DiskFlags DISK_FLAG_DRIVE_STP_DRIVE = 0x4;
constexpr DiskFlags DISK_FLAG_DRIVE_SAS_DRIVE = 0x8;
constexpr DiskFlags DISK_FLAG_DRIVE_READY_PENDING = 0x10;
constexpr DiskFlags DISK_FLAG_DRIVE_EXP_SES = 0x20;
constexpr DiskFlags DISK_FLAG_DRIVE_READY = 0x40;
constexpr DiskFlags DISK_FLAG_DRIVE_SATA_DRIVE = 0x80;
constexpr DiskFlags DISK_FLAG_DRIVE_SCSI_ATA = 0x100;
constexpr DiskFlags DISK_FLAG_LINK_RATE_1_5G = 0x10000;
constexpr DiskFlags DISK_FLAG_LINK_RATE_3_0G = 0x20000;
constexpr DiskFlags DISK_FLAG_LINK_RATE_6_0G = 0x40000;
constexpr DiskFlags DISK_FLAG_DBG_TRACE = 0x400000;
constexpr DiskFlags DISK_FLAG_FLUSH_TEST_ACTIVE = 0x1000000;
constexpr DiskFlags DISK_FLAG_ENUMERATED = 0x2000000;
constexpr DiskFlags DISK_FLAG_INIT_ERROR = 0x4000000;
constexpr DiskFlags DISK_FLAG_DRIVE_TYPE_MASK = 0xAC;
constexpr DiskFlags DISK_FLAG_DRIVE_SAS_MASK = 0x2C;
constexpr DiskFlags DISK_FLAG_DRIVE_ATA_MASK = 0x84;
constexpr DiskFlags DISK_FLAG_DRIVE_ALL = 0xFFFFFFFF;

// --- Capabilities of a drive (DiskCapabilities) ---

using DiskCapabilities = UINT32;
constexpr DiskCapabilities DISK_CAPABLE_ATA_SMART = 0x1;
constexpr DiskCapabilities DISK_CAPABLE_SCSI_LOG_SENSE = 0x2;
constexpr DiskCapabilities DISK_CAPABLE_ATA_SMART_LOGS = 0x4;
constexpr DiskCapabilities DISK_CAPABLE_ATA_GPL = 0x8;
constexpr DiskCapabilities DISK_CAPABLE_ATA_GPL_DMA = 0x10;
constexpr DiskCapabilities DISK_CAPABLE_ATA_48_BIT = 0x1000;
constexpr DiskCapabilities DISK_CAPABLE_ATA_64KIO = 0x2000;
constexpr DiskCapabilities DISK_CAPABLE_HAS_ATA_TRIM = 0x10000;
constexpr DiskCapabilities DISK_CAPABLE_ATA_TRIM_TO_ZERO = 0x20000;
constexpr DiskCapabilities DISK_CAPABLE_ATA_TRIM_DETERMINISTIC = 0x40000;
constexpr DiskCapabilities DISK_CAPABLE_HAS_SCSI_LBP = 0x100000;
constexpr DiskCapabilities DISK_CAPABLE_SCSI_UNMAP_TO_ZERO = 0x200000;
constexpr DiskCapabilities DISK_CAPABLE_HAS_SCSI_UNMAP = 0x400000;
constexpr DiskCapabilities DISK_CAPABLE_HAS_SCSI_WRSM_10 = 0x800000;
constexpr DiskCapabilities DISK_CAPABLE_HAS_SCSI_WRSM_16 = 0x1000000;
constexpr DiskCapabilities DISK_CAPABLE_IDLE_MODE = 0x2000000;
constexpr DiskCapabilities DISK_CAPABLE_STANDBY_MODE = 0x4000000;
constexpr DiskCapabilities DISK_CAPABLE_HAS_ATA_FLUSH_EXT = 0x10000000;
constexpr DiskCapabilities DISK_CAPABLE_ATA_MICROCODE_UPDATE = 0x40000000;
constexpr DiskCapabilities DISK_CAPABLE_ATA_MICROCODE_UPDATE_DMA = 0x80000000;

// What can be monitored, through ATA SMART or SCSI LOG SENSE.
using DiskMonitoringFlags = UINT32;
constexpr DiskMonitoringFlags ZELKO_MONITOR_FLAG_TEMPERATURE = 0x1;
constexpr DiskMonitoringFlags ZELKO_MONITOR_FLAG_SSD_LIFE_REMAINING = 0x2;
constexpr DiskMonitoringFlags ZELKO_MONITOR_FLAG_SSD_LBAS_WRITTEN = 0x4;
constexpr DiskMonitoringFlags ZELKO_MONITOR_FLAG_CAPABILITES_FLAGS = 0x8;

// Attribute bits of a drive, guarded by the slot's flag semaphore.
using DiskAttribCapabilities = UINT32;
constexpr DiskAttribCapabilities DISK_ATTRIB_CAPABLE_INSERT_ISSUE = 0x1;
constexpr DiskAttribCapabilities DISK_ATTRIB_CAPABLE_WORKING_FLUSH = 0x2;

// --- States and small enumerations ---

enum DiskDmaDataDir : UINT32 {
    DMA_NONE = 0,
    DMA_TO_DEVICE = 1,
    DMA_FROM_DEVICE = 2,
    DMA_BIDIRECTIONAL = 3,
    PIO_TO_DEVICE = 4,
    PIO_FROM_DEVICE = 5,
};

// Error flags passed along a request.
constexpr UINT32 DISK_EFLAG_NO_FLAGS_SET = 0;
constexpr UINT32 DISK_EFLAG_UNDERRUN_OK = 1;
constexpr UINT32 DISK_EFLAG_UNIT_ATTENTION_OK = 2;

enum DiskSensePostProcessType : UINT32 {
    SENSE_POSTP_NONE = 0,
    SENSE_POSTP_RETRY = 1,
    SENSE_POSTP_UA = 2,
    SENSE_POSTP_SPINUP = 3,
    SENSE_POSTP_DUMP = 4,
    SENSE_POSTP_PRIVATE_RETRY = 5,
};

// The drive models whose SMART attributes the interface knows.
enum DiskModelId : UINT32 {
    DISK_MODEL_UNKNOWN = 0,
    DISK_MODEL_TALOS_SSD = 1,
    DISK_MODEL_INTEL_SSD = 2,
    DISK_MODEL_SAMSUNG = 3,
    DISK_MODEL_MICRON_SSD = 4,
    DISK_MODEL_DENEVA2_SSD = 5,
    DISK_MODEL_OCZ_AGILITY4_SSD = 6,
    DISK_MODEL_OCZ_VERTEX4_SSD = 7,
    DISK_MODEL_SMARTSTOR_SSD = 8,
    DISK_MODEL_CHRONOS_SSD = 9,
    DISK_MODEL_CRUCIAL_SSD = 10,
    DISK_MODEL_CRUCIAL = 11,
    DISK_MODEL_SANDISK = 12,
    DISK_MODEL_SANDISK_SSD = 13,
    DISK_MODEL_SANDISK_SSD2 = 14,
    DISK_MODEL_SAMSUNG_SSD = 15,
    DISK_MODEL_SAMSUNG_SSD2 = 16,
    DISK_MODEL_OWC_SSD = 17,
    DISK_MODEL_ATP_SSD = 18,
    DISK_MODEL_PATRIOT_SSD = 19,
    DISK_MODEL_OCZ_OCTANE_SSD = 20,
    DISK_MODEL_OCZ_SABER1000_SSD = 21,
    DISK_MODEL_TOSHIBA_SSD = 22,
    DISK_MODEL_BIWIN_SSD = 23,
    DISK_MODEL_ADATA_SSD = 24,
    DISK_MODEL_PHISON_SSD = 25,
    DISK_MODEL_UDINFO_SSD = 26,
    DISK_MODEL_MUSHKIN_SSD = 27,
};

// --- The transfer packet ---

struct ScsiSenseBuffer {
    int valid;
    UINT8 senseKey;
    UINT8 addSenseCode;
    UINT8 addSenseQualifier;
};

constexpr UINT32 kDiskCdbMax = 32;

// One disk command, built zeroed on the caller's stack. `cdbLength` 0 means
// the ATA task file below carries the command instead of a CDB.
struct DiskIoTransferPacket {
    UINT32 slot;
    UINT32 channel;
    DiskDmaDataDir dir;
    UINT8 cdbLength;
    UINT8 cdb[kDiskCdbMax];
    UINT16 feature;
    UINT16 count;
    UINT64 lba;
    UINT8 device;
    UINT8 command;
    UINT32 dataLengthInBytes;
    UINT16 numSglElements;
    DiskSglElement* sglList;
    UINT32 timeout; // seconds
    DiskQueueId txPacket_queueId;
    DiskIOSeqno txPacket_seqNo;
    ScsiSenseBuffer senseData;
    DiskSensePostProcessType processType;
    UINT32 txNumber;
};

// --- Drive information ---

struct DiskConfigIdentifyBuffer {
    char vendorId[41];
    char productId[41];
    char driveType[7];
    char fwRevision[9];
    char serialNumber[21];
    char wwName[18];
};

struct DiskCacheParameters {
    int readCacheEnabled;
    int readAheadEnabled;
    int writeCacheEnabled;
};

// The slot's configured view of its drive.
struct __attribute__((packed)) DiskDriveConfiguration {
    DiskConfigIdentifyBuffer identify;
    DiskCacheParameters cacheStatus;
    UINT64 capacity; // logical blocks
    UINT16 sectorSize;
    int emulated4k;
    UINT16 rpm; // 1: solid-state
    DiskModelId id;
    DiskCapabilities capable;
    DiskAttribCapabilities attribCapable;
    DiskMonitoringFlags ataSmart;
    DiskMonitoringFlags scsiSense;
    UINT32 maxTransferSizeInLBA;
    UINT32 optimalTransferSizeInLBA;
    UINT32 maxFreeSizeInLBA;
    UINT32 optimalFreeSizeInLBA;
    UINT32 maxFreeSizeInDescriptors;
    UINT32 freeAlignmentInLba;
    UINT32 maxTrimLbas;
};

constexpr UINT32 kAtaIdentifyBytes = 512;
constexpr UINT32 kScsiInquiryBytes = 96;
constexpr UINT32 kScsiVpdListBytes = 260;
constexpr UINT32 kScsiSerialPageBytes = 24;

// The ATA IDENTIFY DEVICE data, then the SCSI identify pages.
struct DiskIdentifyData {
    UINT16 ataIdentify[kAtaIdentifyBytes / 2];
    UINT8 scsiInquiry[kScsiInquiryBytes];
    UINT8 scsiVpdPages[kScsiVpdListBytes];
    UINT8 scsiSerialNumber[kScsiSerialPageBytes];
};

constexpr UINT32 kDiskFlushTestBytes = 64 * 1024;

// A running write-cache flush test: the drive under test and its buffers.
struct DiskFlushTestStore {
    int inProgress;
    DiskConfigIdentifyBuffer identify;
    UINT8* buffer;
    UINT8* localBuffer;
};

// The 512-byte SMART READ DATA page.
struct DiskSataSmartData {
    UINT8 data[512];
};

struct DiskDriveInformationStructure {
    DiskDriveConfiguration driveConfig;
    DiskIdentifyData driveIdentity;
    DiskFlushTestStore flush;
    DiskSataSmartData smart;
};

struct DiskFlagsSafe {
    DiskFlags flags;
    SEM_ID flagSem;
};

// One per slot, allocated at start-up and never freed.
struct DiskDeviceStructure {
    DEV_HDR devHdr;
    UINT32 slot;
    DiskInterfaceReturnCode forceFail;
    SEM_ID devSem;
    SEM_ID slotMutex;
    DiskFlagsSafe flags;
    DiskDriveInformationStructure driveInfo;
    std::atomic<UINT32> lastInsertionSequenceNumber;
    std::atomic<UINT32> lastInsertionResponseNumber;
};

// --- The adapter and slot tables ---

struct DiskAdapterInstance;
struct DiskSlotData;

// What a controller driver offers the interface, in this order.
struct DiskFunctionMethods {
    int (*diskControllerRegister)(DiskAdapterInstance* adapter, DiskSlotData* slotInstance);
    DiskInterfaceReturnCode (*diskSendScsiCommand)(void* data, DiskIoTransferPacket* txPacket, int trace);
    DiskInterfaceReturnCode (*diskSetSectorSize)(void* data, UINT32 channel, UINT32 sectorSize, int trace);
    int (*diskUpdateAdapterFirmware)(void* data, int force);
};

struct DiskAdapterInstance {
    const DiskFunctionMethods* functions;
    void* controllerDataPointer;
};

struct DiskSlotData {
    UINT32 instanceIndex;
    UINT32 slot;
    UINT32 channel;
    int initialised;
    DiskDeviceStructure* device;
};

// Polling loops' time-out record, in ticks of the system clock.
struct DiskTimeout {
    UINT32 diskTimeoutInSeconds;
    UINT32 diskTimeoutInTicks;
    UINT32 granularityInTicks;
    UINT32 startTicks;
    UINT32 ticksSoFar;
    int expired;
};
