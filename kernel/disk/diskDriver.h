// The per-slot disk devices ("/sata00", "/sata01", ...) and their raw
// request: the driver's entries, the command set of a DiskRawPacket, the
// per-slot request log and counters, the forced-failure switch and the
// forced reboot a failed adapter asks for.
#pragma once

#include <cstddef>

#include "kernel/disk/diskInterface.h"

using zelko::abi::DiskRawPacket;

// The ioctl functions the slot devices answer.
constexpr int kDiskDriverFioSync = 21;                                 // FIOSYNC
constexpr int kDiskDriverFioScsiCommand = zelko::abi::kDiskRawRequest; // FIOSCSICOMMAND

// Entries kept per disk slot in the request log.
constexpr int kDiskRequestLogEntries = 20;
// What a packet's `timeout` of 0 stands for, in seconds.
constexpr UINT32 kDiskRawDefaultTimeout = 28;

// One request as the slot's request log keeps it.
struct DiskRequestLogEntry {
    UINT32 command; // the DISK_*_CMD
    INT32 status;   // the ioctl's result
    UINT64 lba;     // reads and writes only
    UINT32 sectors; // reads and writes only
    UINT32 txCount; // the slot's request count
};
static_assert(sizeof(DiskRequestLogEntry) == 24 && offsetof(DiskRequestLogEntry, lba) == 8 &&
              offsetof(DiskRequestLogEntry, sectors) == 16 && offsetof(DiskRequestLogEntry, txCount) == 20);

// Per-slot counters: requests entered (also the transaction number handed
// to data commands), requests left, failures on exit since the last success.
extern UINT32 inCount[kDiskDeviceSlotsMax];
extern UINT32 outCount[kDiskDeviceSlotsMax];
extern UINT32 lastTxFailed[kDiskDeviceSlotsMax];

// --- The driver and its devices ---

// Installs the driver (open, close and ioctl only), the request log and the
// failure-dump mutex; the driver number, or -1.
int diskDriverInstall();
// Names the slot's device "/sataNN" and adds it, unless `isPrivate` is set
// or `device` is null; the record, or null (the record freed) on failure.
DiskDeviceStructure* diskVxDeviceCreate(int driverNumber, UINT32 slot, DiskDeviceStructure* device, int isPrivate);
// The device record itself.
void* diskDriverOpen(DEV_HDR* device, const char* name, int flags, int mode);
STATUS diskDriverClose(void* device);
// FIOSYNC answers 0; FIOSCSICOMMAND runs the DiskRawPacket at `arg` (a
// scatter-gather command's list follows it) and answers the driver's result:
// DISK_IO_PENDING when a completion message follows on the slot's queue,
// -1 when the request failed before it ran, else the command's status.
// Any other function answers -1.
int diskDriverIoctl(void* device, int function, _Vx_ioctl_arg_t arg);

// Whether a command's success may be turned into a completion message.
bool DiskPacketAsyncAllowed(UINT32 command);

// --- Forced failure and the forced reboot ---

// Every disk slot of the mask fails each request with `codeToSet`.
void diskSetForceFail(UINT32 slotMask, DiskInterfaceReturnCode codeToSet);
// Clears the forced failure of every disk slot of the mask.
void diskClearForceFail(UINT32 slotMask);
// An adapter has failed: every slot fails, the storage process is told of
// each removal, and the system restarts unless the process does it first.
// Never returns.
[[noreturn]] void diskForceSystemReboot(void* dataPointer);

// --- The request log ---

void diskRequestLogInit(UINT32 disks, UINT32 entriesPerDisk);
void diskAddToRequestLog(UINT32 disk, UINT32 command, INT32 status, UINT64 lba, UINT32 sectors, UINT32 txCount);
// The text of one entry (malloc'ed), for the quick log's dump.
char* diskRequestLogFormat(const void* entry, int reserved);
// Writes the disk's log into the buffer and empties it; the characters
// written, with the room left in *resid when it is not null.
int diskDumpRequestLog(UINT32 disk, char* buf, int len, int* resid);
// Prints the logs of all disk slots.
void diskDumpRequestLogs();
// Prints where the counter arrays are.
void disp();
