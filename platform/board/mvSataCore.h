// The SoC's embedded SATA core as the SoC vendor's SATA library presents it
// to the operating-system glue: the adapter and channel records the glue
// allocates and fills, and the library calls over them (adapter and channel
// set-up, connection test, BSY, soft reset, disk initialisation, EDMA on and
// off, queueing a command, the interrupt service routine with its command
// and event callbacks, staggered spin-up).
//
// Underneath is a command-level model of the core over the simulated disks
// in the drive bays: a queued command runs on the bay's disk (its PRD table
// and buffers read from memory at queue time, the data copied through the
// model's own buffer, so a command withdrawn by stopping the channel never
// touches the caller's memory again); its completion is reported by the
// core's interrupt (vector 55), whose service routine calls the command's
// callback. A drive pulled or inserted (bay power too) turns the channel's
// EDMA off and reports a cable event through the adapter's event callback;
// a command in flight on a drive that goes away is withdrawn without a
// completion. A disk's task-file error completes its command as an error
// with the drive's registers; a disk that never answers leaves its command
// outstanding until the channel is stopped.
//
// The SATA unit's registers (0xD00A0000, the PHY and port registers of
// interface n at 0xD00A2000 + n x 0x2000) are a logging register file: they
// hold what was last written, and every write is recorded.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/board/socHal.h"
#include "platform/vx/vxTypes.h"

using MV_U8 = UINT8;
using MV_U16 = UINT16;
using MV_U32 = UINT32;
using MV_U64 = UINT64;
using MV_BOOLEAN = BOOL;
constexpr MV_BOOLEAN MV_TRUE = TRUE;
constexpr MV_BOOLEAN MV_FALSE = FALSE;

constexpr unsigned MV_SATA_CHANNELS_NUM = 8;

// The register base the glue gives the adapter record, the SATA unit's
// register file and its interrupt.
constexpr MV_U32 kMvSataCoreIoBase = 0xD0080000;
constexpr MV_U32 kMvSataUnitRegBase = 0xD00A0000;
constexpr MV_U32 kMvSataPortRegBase = 0xD00A2000;
constexpr MV_U32 kMvSataPortRegStride = 0x2000;
constexpr MV_U32 kMvSataUnitRegSize = 0x6000; // the unit's block and two interfaces
constexpr int kMvSataIntVector = 55;
constexpr MV_U32 mvSataPortReg(unsigned interface, MV_U32 offset)
{
    return kMvSataPortRegBase + interface * kMvSataPortRegStride + offset;
}

enum MV_EVENT_TYPE : MV_U32 {
    MV_EVENT_TYPE_ADAPTER_ERROR = 0,
    MV_EVENT_TYPE_SATA_CABLE = 1,
    MV_EVENT_TYPE_SATA_ERROR = 2,
};
// param1 of a cable event.
constexpr MV_U32 MV_SATA_CABLE_EVENT_DISCONNECT = 0;
constexpr MV_U32 MV_SATA_CABLE_EVENT_CONNECT = 1;
constexpr MV_U32 MV_SATA_CABLE_EVENT_PM_HOT_PLUG = 2;
// param1 of a SATA error event.
constexpr MV_U32 MV_SATA_RECOVERABLE_COMMUNICATION_ERROR = 0;
constexpr MV_U32 MV_SATA_UNRECOVERABLE_COMMUNICATION_ERROR = 1;
constexpr MV_U32 MV_SATA_DEVICE_ERROR = 2;

enum MV_COMPLETION_TYPE : MV_U32 {
    MV_COMPLETION_TYPE_NORMAL = 0,
    MV_COMPLETION_TYPE_ERROR = 1,
    MV_COMPLETION_TYPE_ABORT = 2,
};

enum MV_QUEUE_COMMAND_RESULT : MV_U32 {
    MV_QUEUE_COMMAND_RESULT_OK = 0,
    MV_QUEUE_COMMAND_RESULT_QUEUED_MODE_DISABLED = 1,
    MV_QUEUE_COMMAND_RESULT_FULL = 2,
    MV_QUEUE_COMMAND_RESULT_BAD_LBA_ADDRESS = 3,
    MV_QUEUE_COMMAND_RESULT_BAD_PARAMS = 4,
};

enum MV_EDMA_MODE : MV_U32 {
    MV_EDMA_MODE_QUEUED = 0,
    MV_EDMA_MODE_NOT_QUEUED = 1,
    MV_EDMA_MODE_NATIVE_QUEUING = 2,
};

enum MV_SATA_DEVICE_TYPE : MV_U32 {
    MV_SATA_DEVICE_TYPE_UNKNOWN = 0,
    MV_SATA_DEVICE_TYPE_ATA_DISK = 1,
    MV_SATA_DEVICE_TYPE_ATAPI_DEVICE = 2,
    MV_SATA_DEVICE_TYPE_PM = 3,
};

enum MV_UDMA_TYPE : MV_U32 {
    MV_UDMA_TYPE_READ = 0,
    MV_UDMA_TYPE_WRITE = 1,
};

enum MV_QUEUED_COMMAND_TYPE : MV_U32 {
    MV_QUEUED_COMMAND_TYPE_UDMA = 0,
    MV_QUEUED_COMMAND_TYPE_NONE_UDMA = 1,
};

enum MV_NON_UDMA_PROTOCOL : MV_U32 {
    MV_NON_UDMA_PROTOCOL_NON_DATA = 0,
    MV_NON_UDMA_PROTOCOL_PIO_DATA_IN = 1,
    MV_NON_UDMA_PROTOCOL_PIO_DATA_OUT = 2,
};

// EDMA error cause bits the core reports with a completion.
constexpr MV_U32 kMvEdmaCauseDeviceError = 0x04;
constexpr MV_U32 kMvEdmaCauseDeviceDisconnect = 0x08;

// The device's registers after a command (or a BSY check or soft reset).
// The 16-bit registers hold the current value in the low byte and the
// previous (48-bit) value in the high byte, little-endian.
struct MV_STORAGE_DEVICE_REGISTERS {
    MV_U16 errorRegister;
    MV_U16 sectorCountRegister;
    MV_U16 lbaLowRegister;
    MV_U16 lbaMidRegister;
    MV_U16 lbaHighRegister;
    MV_U8 deviceRegister;
    MV_U8 statusRegister;
    MV_U8 reserved[4];
};
static_assert(sizeof(MV_STORAGE_DEVICE_REGISTERS) == 16);
static_assert(offsetof(MV_STORAGE_DEVICE_REGISTERS, lbaHighRegister) == 8);
static_assert(offsetof(MV_STORAGE_DEVICE_REGISTERS, statusRegister) == 11);

// One entry of a command's PRD table, the core's little-endian format.
struct mvSataEdmaPRDEntry {
    MV_U32 lowBaseAddr;
    MV_U32 byteCount; // bits 0-15 byte count (0: 65,536); bit 31 last entry
    MV_U32 highBaseAddr;
    MV_U32 reserved;
};
static_assert(sizeof(mvSataEdmaPRDEntry) == 16);
static_assert(offsetof(mvSataEdmaPRDEntry, byteCount) == 4);
static_assert(offsetof(mvSataEdmaPRDEntry, highBaseAddr) == 8);
constexpr MV_U32 kMvPrdByteCountMask = 0xFFFF;
constexpr MV_U32 kMvPrdEndOfTable = 0x80000000;
constexpr MV_U32 kMvPrdMaxBytes = 65536;
constexpr MV_U32 kMvPrdMaxEntries = 512;

struct MV_SATA_ADAPTER;
struct MV_SATA_CHANNEL;

// A command's completion, called from the interrupt service routine (at
// interrupt level) with the command's id and, for an error, the device's
// registers.
using mvSataCommandCompletionCallBack_t = MV_BOOLEAN (*)(MV_SATA_ADAPTER* adapter, MV_U8 channel,
                                                         MV_COMPLETION_TYPE completionType, void* commandId,
                                                         MV_U32 eDmaErrorCause, MV_U32 timeStamp,
                                                         MV_STORAGE_DEVICE_REGISTERS* registerStruct);
// The adapter's event callback (param2 is the channel for cable and SATA
// error events), called from the interrupt service routine.
using mvSataEventNotify_t = MV_BOOLEAN (*)(MV_SATA_ADAPTER* adapter, MV_EVENT_TYPE eventType, MV_U32 param1,
                                           MV_U32 param2);

struct MV_UDMA_COMMAND_PARAMS {
    MV_UDMA_TYPE readWrite;
    MV_BOOLEAN isEXT;
    MV_BOOLEAN FUA;
    MV_U32 lowLBAAddress;
    MV_U16 highLBAAddress;
    MV_U32 numOfSectors; // 1 to 65,536 (EXT), 1 to 256 otherwise
    MV_U32 prdLowAddr;   // physical address of the PRD table, 16-byte aligned
    MV_U32 prdHighAddr;
    mvSataCommandCompletionCallBack_t callBack;
    void* commandId;
};

struct MV_NONE_UDMA_COMMAND_PARAMS {
    MV_NON_UDMA_PROTOCOL protocolType;
    MV_BOOLEAN isEXT;
    MV_U16* bufPtr; // the PIO data (none for a non-data command)
    MV_U32 count;   // 16-bit words of PIO data
    MV_U16 features;
    MV_U16 sectorCount;
    // LBA bits 0-15, 16-31 and 32-47.
    MV_U16 lbaLow;
    MV_U16 lbaMid;
    MV_U16 lbaHigh;
    MV_U8 device;
    MV_U8 command;
    mvSataCommandCompletionCallBack_t callBack;
    void* commandId;
};

struct MV_QUEUE_COMMAND_INFO {
    MV_QUEUED_COMMAND_TYPE type;
    MV_U8 PMPort;
    union {
        MV_UDMA_COMMAND_PARAMS udmaCommand;
        MV_NONE_UDMA_COMMAND_PARAMS NoneUdmaCommand;
    } commandParams;
};

// What disk initialisation learnt from the drive's identify data.
struct MV_SATA_IDENTIFY_INFO {
    MV_U64 sectors; // addressable sectors
    MV_BOOLEAN LBA48Supported;
    MV_BOOLEAN NCQSupported;
    MV_U32 maxQueueDepth;
    MV_U32 sectorSize;
};

// A channel record, allocated by the glue and linked into the adapter's
// sataChannel[] before the channel is configured.
struct MV_SATA_CHANNEL {
    MV_U8 channelNumber; // set by mvSataConfigureChannel
    MV_SATA_ADAPTER* mvSataAdapter;
    MV_SATA_DEVICE_TYPE deviceType; // from the device's signature
    MV_EDMA_MODE queuedDMA;
    MV_BOOLEAN queueCommandsEnabled; // EDMA on: commands may be queued
    MV_U32 sectorSize;               // bytes per sector, 512 until set
    MV_U32 outstandingCommands;
    // The EDMA request and response queues (the glue allocates them).
    void* requestQ;
    MV_U32 requestQPciLowAddress;
    MV_U32 requestQPciHighAddress;
    void* responseQ;
    MV_U32 responseQPciLowAddress;
    MV_U32 responseQPciHighAddress;
    // The board's additions: the disk interface's return code of the
    // command in progress and its ATA command (0 when idle).
    int diskOpReturnVal;
    MV_U32 cmdActive;
};

// The adapter record, allocated and filled by the glue, then initialised by
// mvSataInitAdapter.
struct MV_SATA_ADAPTER {
    MV_U32 adapterId;
    MV_U8 pciConfigRevisionId;
    MV_U16 pciConfigDeviceId;
    void* IALData;               // the glue's own record
    MV_U32 adapterIoBaseAddress; // the core whose registers this is
    MV_U32 intCoalThre[2];
    MV_U32 intTimeThre[2];
    mvSataEventNotify_t mvSataEventNotify;
    MV_SATA_CHANNEL* sataChannel[MV_SATA_CHANNELS_NUM];
    MV_U32 pciCommand;
    MV_U32 pciSerrMask;
    MV_U32 pciInterruptMask;
    // Set by mvSataInitAdapter.
    MV_U8 sataAdapterGeneration;
    MV_U8 numberOfChannels;
    void* core; // the library's own
};

// Register writes to the SATA unit's register file, in order.
struct MvSataRegWrite {
    MV_U32 address;
    MV_U32 value;
    bool operator==(const MvSataRegWrite&) const = default;
};

namespace vx {

// The SoC's SATA core library.

// Binds the record to the core at adapterIoBaseAddress and resets it (EDMA
// off on every channel, the PHYs off until staggered spin-up, the adapter
// interrupt masked). MV_FALSE when no core
// is there or it is bound to another record.
MV_BOOLEAN mvSataInitAdapter(MV_SATA_ADAPTER* adapter);
// Unbinds the record: EDMA off, commands withdrawn, the interrupt masked.
MV_BOOLEAN mvSataShutdownAdapter(MV_SATA_ADAPTER* adapter);
MV_BOOLEAN mvSataUnmaskAdapterInterrupt(MV_SATA_ADAPTER* adapter);
MV_BOOLEAN mvSataMaskAdapterInterrupt(MV_SATA_ADAPTER* adapter);
// Resets a linked channel: EDMA off, its outstanding commands withdrawn
// (their callbacks are never called), the device type read from the
// device's signature when it is there.
MV_BOOLEAN mvSataConfigureChannel(MV_SATA_ADAPTER* adapter, MV_U8 channel);
MV_BOOLEAN mvSataConfigEdmaMode(MV_SATA_ADAPTER* adapter, MV_U8 channel, MV_EDMA_MODE mode, MV_U8 maxQueueDepth);
// EDMA on (commands may be queued) and off (outstanding commands withdrawn).
MV_BOOLEAN mvSataEnableChannelDma(MV_SATA_ADAPTER* adapter, MV_U8 channel);
MV_BOOLEAN mvSataDisableChannelDma(MV_SATA_ADAPTER* adapter, MV_U8 channel);
// Whether a device is there with its PHY communication established; the
// channel's SStatus word (detection, speed, power state) in *SStatus when
// it is given.
MV_BOOLEAN mvSataIsStorageDeviceConnected(MV_SATA_ADAPTER* adapter, MV_U8 channel, MV_U32* SStatus);
// Staggered spin-up: the channel's PHY on and communication (re-)established
// with whatever device is there; MV_FALSE for a channel the core lacks.
MV_BOOLEAN mvSataEnableStaggeredSpinUp(MV_SATA_ADAPTER* adapter, MV_U8 channel);
MV_BOOLEAN mvSataEnableStaggeredSpinUpAll(MV_SATA_ADAPTER* adapter);
// One look at the device's status: MV_TRUE when BSY is clear; the device's
// registers in *registerStruct when it is given.
MV_BOOLEAN mvStorageIsDeviceBsyBitOff(MV_SATA_ADAPTER* adapter, MV_U8 channel,
                                      MV_STORAGE_DEVICE_REGISTERS* registerStruct);
// A soft reset (SRST) of the device, waiting for it to answer; sets the
// channel's device type from the signature. EDMA must be off.
MV_BOOLEAN mvStorageDevATASoftResetDevice(MV_SATA_ADAPTER* adapter, MV_U8 channel, MV_U8 PMPort,
                                          MV_STORAGE_DEVICE_REGISTERS* registerStruct);
// Identifies the disk (polled, EDMA off) and sets its transfer mode; the
// identify data (256 words) in identifyBuffer when it is given.
MV_BOOLEAN mvInitSataDisk(MV_SATA_ADAPTER* adapter, MV_U8 channel, MV_U8 PMPort, MV_SATA_IDENTIFY_INFO* identifyInfo,
                          MV_U16* identifyBuffer);
// Queues one command on a channel whose EDMA is on. In the not-queued EDMA
// mode one command is outstanding at a time (FULL otherwise).
MV_QUEUE_COMMAND_RESULT mvSataQueueCommand(MV_SATA_ADAPTER* adapter, MV_U8 channel, MV_QUEUE_COMMAND_INFO* commandInfo);
// The interrupt service routine: calls the callbacks of the completed
// commands and reports the pending events. MV_TRUE when there was anything.
MV_BOOLEAN mvSataInterruptServiceRoutine(MV_SATA_ADAPTER* adapter);

// The board's model of the core, attached with the board's other models.
// Its channels lead to the bays where the board type's disk tables put
// slots on the SoC core (types 0, 2 and 9: channel 0 to bay 0, channel 1 to
// bay 5); a board type with none has no core, and mvSataInitAdapter fails.

// The bay of a channel on this board (-1: none).
int mvSataCoreBayOfChannel(unsigned channel);
// The writes to the SATA unit's register file so far, and a fresh start.
std::vector<MvSataRegWrite> mvSataCoreRegLog();
void mvSataCoreRegLogClear();

namespace detail {
void mvSataCoreAttach();
} // namespace detail

} // namespace vx
