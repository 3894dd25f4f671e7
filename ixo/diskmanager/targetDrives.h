// The drive access functions: the storage process's one way to the kernel's
// per-slot disk devices "/sata00".."/sata05". Each function builds one raw
// disk packet for one slot and hands it over, either through the disk
// system call (scatter-gather read and write, write-cache flush: these may
// complete later by message) or through the slot device's raw request
// (every other command, always complete on return). The unit also keeps
// the table of open slot devices, reads the kernel's hot-plug queue and maps
// the two NVRAM regions for the write journal. It holds no policy: results
// are handed back unchanged for the disk object and the queues to judge.
#pragma once

#include "abi/diskRawPacket.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/vxTypes.h"

using zelko::abi::DiskIOSeqno;
using zelko::abi::DiskQueueId;
using zelko::abi::DiskSglPacket;

constexpr unsigned short kTargetDriveSlots = 6;
// "/sataNN" and its terminator.
constexpr unsigned kTargetDriveNameSize = 8;

struct SataDeviceMapEntry {
    int handle; // -1 while the slot's device is not open
    char name[kTargetDriveNameSize];
};
extern SataDeviceMapEntry sata_device_map[kTargetDriveSlots];

// The counts the kernel's controller configuration reported.
extern UINT32 targetNumberOfAdapters;
extern UINT32 targetNumberOfDrives;

using HotPlugCallback = void (*)();
// "/PNPMQ0" while the hot-plug queue is open, else null.
extern MSG_Q_ID HotPlugMsgQueue;
extern HotPlugCallback hplugcallback;

struct NVRamRegion {
    UINT32 id;
    void* base;
    UINT32 size;
};
constexpr unsigned kNVRamRegionEntries = 4;
// Entry 0 "/nvramDRAMSim", entry 1 "/nvramPSRAM"; 2 and 3 stay zero.
extern NVRamRegion NVRamRegions[kNVRamRegionEntries];

// --- Synchronous commands (the slot device's raw request) ---
// A slot with no open device has one opened and closed around the call;
// when that open fails the call sends nothing and returns its failure
// value. A raw request that fails before the kernel's driver has written a
// status counts as DISK_ERROR.

// The packet's status.
int ReadDrive(unsigned short slot, void* buffer, UINT64 lba, UINT32 count, UINT32 timeout);
// 0 when the drive reset, else -1.
int ResetDrive(unsigned short slot);
// Identify words 82 to 87 and 94; 0, or -1 when the identify failed.
int GetDriveFeatures(unsigned short slot, UINT16* word82, UINT16* word83, UINT16* word84, UINT16* word85,
                     UINT16* word86, UINT16* word87, UINT16* word94, UINT32 timeout);
// Model (40 characters), firmware revision (8) and serial number (20), each
// without a terminator when the field is full; 0, or -1.
int GetIdentityOfDrive(unsigned short slot, char* model, char* revision, char* serial, UINT32 timeout);
// The drive's sector size in bytes, or 65535.
UINT16 GetNativeSectorSize(unsigned short slot);
// The capacity in sectors; waits up to about 14 seconds (one reset) for a
// drive that reports none yet, then 0. All ones when the open fails.
UINT64 GetNativeSectors(unsigned short slot);
// 1 when a drive is connected, else 0.
int CheckDrivePresent(unsigned short slot);
// Bit n: a drive is present in slot n.
UINT32 getDrivesPresentBitmap();
int ReadSMARTStatus(unsigned short slot);
// The packet's status; `buffer` is 512 bytes.
int ReadSMARTAttributes(unsigned short slot, void* buffer);
int SetSMARTOps(unsigned short slot, UINT32 operation);
// DISK_SET_DRIVE_IDLE_CMD or DISK_SET_DRIVE_STANDBY_CMD; the packet's status.
int SetDrivePowerMode(unsigned short slot, UINT32 command);
// Non-zero `on` powers the slot, 0 removes its power; 0 or -1.
int SlotPowerSwitch(unsigned short slot, UINT32 on);
int probeAllDisks();
// The raw request's result (the kernel's code, or -1).
int AcknowledgeDriveInsertSeqno(unsigned short slot, UINT32 seqno);
// The raw request's result; *seqno the slot's latest insertion number when
// that is 0, else 0.
int GetLastDriveInsertSeqno(unsigned short slot, UINT32* seqno);
// The adapter count (0 when "/sata00" cannot be opened); names the slots.
UINT32 GetControllerConfig();
// Every handle to -1, then the controller configuration; the drive count.
UINT32 InitDrives();

// --- Data commands (the disk system call) ---
// Sequence number 0 asks for a synchronous answer; otherwise an accepted
// command returns DISK_IO_PENDING and its completion follows on the slot's
// completion queue. The caller fills the packet's list.
[[nodiscard]] int ReadSGLDrive(DiskQueueId queueId, DiskIOSeqno seqno, unsigned short slot, DiskSglPacket* packet,
                               UINT64 lba, UINT32 count, UINT32 timeout);
[[nodiscard]] int WriteSGLDrive(DiskQueueId queueId, DiskIOSeqno seqno, unsigned short slot, DiskSglPacket* packet,
                                UINT64 lba, UINT32 count, UINT32 timeout);
[[nodiscard]] int FlushDriveWriteCacheAsync(DiskQueueId queueId, DiskIOSeqno seqno, unsigned short slot,
                                            UINT32 timeout);
[[nodiscard]] int FlushDriveWriteCache(unsigned short slot, UINT32 timeout);

// --- The device table ---

// The slot's handle (also when it was open already), or the failed open's
// result (0 or negative).
int OpenDrive(unsigned short slot);
int CloseDrive(unsigned short slot);
// The slot's handle; negative when its device is not open.
int CheckDriveValid(unsigned short slot);
// Obsolete: prints a warning and fails.
int WriteDrive(unsigned short slot, void* buffer, UINT64 lba, UINT32 count, UINT32 unused1, UINT32 unused2);

// --- Hot plug ---

// Opens the kernel's "/PNPMQ0"; 0 also when it cannot be opened.
int SetupHotPlug(HotPlugCallback callback);
int ShutdownHotPlug();
// Waits for the next hot-plug message worth passing on and leaves it in the
// 16-byte `message` (an RtpEventMessage); calls the callback on every
// 50-tick quiet spell and at least once a second. Insert and remove events
// before the kernel's enumeration is done are dropped. Suspends the caller
// for good when the queue is not open.
void mvCheckHotPlug(void* message);

// --- NVRAM regions ---

// Maps "/nvramDRAMSim" and "/nvramPSRAM"; 0, or -1 when either cannot be read.
int NVRAMInitialize();
void NVRAMShutdown();
void* GetNVRAMRegionStart(int region);
UINT32 GetNVRAMRegionSize(int region);
