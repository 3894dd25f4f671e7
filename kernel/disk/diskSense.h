// Turning a drive's sense data into the disk interface's return codes, the
// post-processing every command result goes through, and the small log of
// the sense data seen.
#pragma once

#include <cstddef>

#include "kernel/disk/diskTypes.h"

// The intermediate results of the sense table.
enum DiskSenseResult : UINT32 {
    SENSE_RESULT_DISK_OK = 0,
    SENSE_RESULT_ADAPTER = 1,
    SENSE_RESULT_CHANNEL_FAILED = 2,
    SENSE_RESULT_CHANNEL_RECOVERED = 3,
    SENSE_RESULT_DISK_RECOVERED = 4,
    SENSE_RESULT_CHANNEL_TIMEOUT = 5,
    SENSE_RESULT_ACCESS_TIMEOUT = 6,
    SENSE_RESULT_DISK_START_FAILED = 7,
    SENSE_RESULT_CHANNEL_MEDIA = 8,
    SENSE_RESULT_COMMAND_BAD_BUFFER_ADDRESS = 9,
    SENSE_RESULT_COMMAND_BAD_LBA_ADDRESS = 10,
    SENSE_RESULT_COMMAND_BAD_PARAMS = 11,
    SENSE_RESULT_COMMAND_BAD_BUFFER_ALIGNMENT = 12,
    SENSE_RESULT_DISK_NOT_PRESENT = 13,
    SENSE_RESULT_ACCESS_TIMEOUT__RETRY = 14,
    SENSE_RESULT_DISK_START_FAILED__UA = 15,
    SENSE_RESULT_ACCESS_TIMEOUT__SPIN_UP = 16,
    SENSE_RESULT_OUT_OF_BLOCKS = 17,
    SENSE_RESULT_ABORT_RETRY = 18,
    SENSE_RESULT_UNIT_ATTENTION = 19,
    SENSE_RESULT_ACCESS_TIMEOUT__UA = 20,
    SENSE_RESULT_UNSUPPORTED_COMMAND = 21,
};

// The code the sense data stands for; sets `processType` to what the
// caller must do about it.
DiskInterfaceReturnCode diskConvertSenseCodeToDiskInterfaceReturnCode(ScsiSenseBuffer sense,
                                                                      DiskSensePostProcessType* processType, int trace);

// The error id the disk interface's fatal kernel errors are reported with.
constexpr int kDiskFatalErrorId = 17;

// Applied to every command result: drive-gone detection, underrun and
// unit-attention masking by `eflags` (DISK_EFLAG_*), and the reboot on a
// synchronous DISK_IO_TIMEOUT_NOTIFY.
DiskInterfaceReturnCode diskProcessErrors(UINT32 slot, DiskInterfaceReturnCode errorCode, UINT32 eflags);

// --- Sense log ---

constexpr int kDiskSenseLogEntries = 20;
constexpr const char* kDiskSenseLogName = "Sense Code Log";

struct DiskSenseLogEntry {
    UINT32 slot;
    ScsiSenseBuffer sense;
};
static_assert(sizeof(DiskSenseLogEntry) == 12 && offsetof(DiskSenseLogEntry, sense) == 4);

// Made once at start-up.
void diskInitSenseLog();
void diskAddToSenseLog(UINT32 slot, const ScsiSenseBuffer* sense);
// One entry's text (malloc'd), or null.
char* diskSenseLogFormat(const void* entry, int reserved);
// Writes the log into buf (at most len bytes) and empties it; the length
// written. `resid` receives the room left.
int diskDumpSenseLogCore(char* buf, int len, int* resid);
// Shell command: prints the log.
void diskDumpSenseLog();
