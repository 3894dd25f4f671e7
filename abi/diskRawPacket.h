// The records the storage process and the kernel's disk interface share:
// the raw disk request (through the disk system call or a slot device's
// ioctl) with its scatter-gather list, the completion message of a pending
// request, the result codes and queue ids, and the identity answer.
#pragma once

#include <cstddef>

#include "abi/abiTypes.h"

namespace zelko::abi {

// Every operation of the disk interface answers one of these; it is also the
// status a request hands back to the storage process. An answer that can be
// a failure is never dropped unsaid.
enum [[nodiscard]] DiskInterfaceReturnCode : UINT32{
    DISK_OK = 0,
    DISK_ERROR = 1,
    DISK_ERROR_CHANNEL_MEDIA = 2,
    DISK_ERROR_CHANNEL_FAILED = 3,
    DISK_ERROR_CHANNEL_RECOVERED = 4,
    DISK_ERROR_CHANNEL_TIMEOUT = 5,
    DISK_ERROR_ACCESS_TIMEOUT = 6,
    DISK_ERROR_DISK_NOT_PRESENT = 7,
    DISK_ERROR_DISK_RECOVERED = 8,
    DISK_ERROR_ADAPTER = 9,
    DISK_ERROR_COMMAND_BAD_PARAMS = 10,
    DISK_ERROR_COMMAND_BAD_LBA_ADDRESS = 11,
    DISK_ERROR_COMMAND_BUFFER_BAD_ALIGNMENT = 12,
    DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS = 13,
    DISK_ERROR_DISK_START_FAILED = 14,
    DISK_ERROR_BUSY = 15,
    DISK_UNIT_ATTENTION = 16,
    DISK_RESTART_REQUIRED = 17,
    DISK_SYSTEM_NOT_INITIALISED = 18,
    DISK_SENSE_VALID = 19,
    DISK_ERROR_UNDERRUN = 20,
    DISK_ERROR_OUT_OF_BLOCKS = 21,
    DISK_ERROR_PARITY = 22,
    DISK_ERROR_UNSUPPORTED_COMMAND = 23,
    // Only for a request that completes later by message.
    DISK_IO_PENDING = 24,
    // Only ever inside a completion message: the request runs late.
    DISK_IO_TIMEOUT_NOTIFY = 25,
    DISK_RETURN_CODE_INVALID = 255,
};

// Which of the process's queues a request belongs to.
enum DiskQueueId : UINT32 {
    DISK_QUEUE_ID_INVALID = 0,
    DISK_QUEUE_ID_UNSPECIFIED = 1,
    DISK_QUEUE_ID_HOST = 2,
    DISK_QUEUE_ID_DEGRADED_RELAYOUT = 3,
    DISK_QUEUE_ID_NON_DEGRADED_RELAYOUT = 4,
    DISK_QUEUE_ID_OTHER_HIGH_PRIORITY_BACKGROUND = 5,
    DISK_QUEUE_ID_OTHER_LOW_PRIORITY_BACKGROUND = 6,
    DISK_QUEUE_ID_NUM_VALID_IDS = 7,
};

// A request's sequence number; 0 asks for a synchronous answer.
using DiskIOSeqno = UINT64;

// The request codes of a raw packet.
enum DiskRawCommand : UINT32 {
    DISK_READ_CMD = 0,
    DISK_WRITE_CMD = 1,
    DISK_DRIVE_SIZE_CMD = 2,
    DISK_NUMBER_OF_DRIVES_CMD = 3,
    DISK_DRIVE_AVAILABILITY_CMD = 4,
    DISK_CHECK_CONNECTED_CMD = 5,
    DISK_RESET_DISK_CMD = 6,
    DISK_SET_FEATURE_CMD = 7,
    DISK_IDENTIFY_DRIVE_CMD = 8,
    DISK_FLUSH_WRITE_CACHE_CMD = 9,
    DISK_SG_READ_CMD = 10,
    DISK_SG_WRITE_CMD = 11,
    DISK_RECYCLE_SLOT_POWER_CMD = 12,
    DISK_SET_DRIVE_IDLE_CMD = 13,
    DISK_SET_DRIVE_STANDBY_CMD = 14,
    DISK_CHECK_READY_CMD = 15,
    DISK_SMART_FEATURE_CMD = 16,
    DISK_READ_SMART_STATUS_CMD = 17,
    DISK_EXECUTE_SMART_OFFLINE_CMD = 18,
    DISK_READ_SMART_DATA_CMD = 19,
    DISK_READ_SMART_DATA_BUFFER_CMD = 20,
    DISK_SLOT_POWER_CONTROL_CMD = 21,
    DISK_PROBE_ALL_DISKS_CMD = 22,
    DISK_GET_CONTROLLER_CONFIG_CMD = 23,
    DISK_FREE_BLOCKS_CMD = 24,
    DISK_SET_INSERT_SEQNO_CMD = 25,
    DISK_GET_INSERT_SEQNO_CMD = 26,
    DISK_GET_SECTOR_SIZE_CMD = 27,
};

// The request code of the slot devices' raw request (FIOSCSICOMMAND).
constexpr int kDiskRawRequest = 40;
// The most scatter-gather elements one raw request may carry.
constexpr UINT32 kDiskRawSglMax = 512;

// One piece of a transfer: `count` in 512-byte units whatever the drive's
// sector size; every buffer starts on a 32-byte cache line.
constexpr UINT32 kDiskSglUnitBytes = 512;
struct DiskSglElement {
    UINT32 count;
    void* buffer;
};
static_assert(sizeof(DiskSglElement) == 8 && offsetof(DiskSglElement, buffer) == 4);

// 48 bytes; the two scatter-gather commands carry the element count in
// `pBuf` and their list right after the packet.
struct DiskRawPacket {
    UINT32 command;
    abi_u64 lba;
    UINT32 nSecs;
    UINT32 drivemap;
    UINT32 number_of_drives;
    INT32 status;
    UINT32 timeout;
    UINT32 DiskRaw_queueId;
    abi_u64 DiskRaw_seqno;
    void* pBuf;
};
static_assert(sizeof(DiskRawPacket) == 48 && offsetof(DiskRawPacket, lba) == 4 &&
              offsetof(DiskRawPacket, nSecs) == 12 && offsetof(DiskRawPacket, drivemap) == 16 &&
              offsetof(DiskRawPacket, number_of_drives) == 20 && offsetof(DiskRawPacket, status) == 24 &&
              offsetof(DiskRawPacket, timeout) == 28 && offsetof(DiskRawPacket, DiskRaw_queueId) == 32 &&
              offsetof(DiskRawPacket, DiskRaw_seqno) == 36 && offsetof(DiskRawPacket, pBuf) == 44);

// A scatter-gather request as it lies in the caller's memory.
struct DiskSglPacket {
    DiskRawPacket packet;
    DiskSglElement list[1]; // `packet.pBuf` elements in all
};
static_assert(offsetof(DiskSglPacket, list) == 48);

// Posted on the slot's "/diskIOCompleteQ-NN" for each pending request.
struct DiskIOCompleteMessage {
    UINT32 dicm_queueId;
    abi_u64 dicm_seqno;
    UINT32 dicm_status;
};
static_assert(sizeof(DiskIOCompleteMessage) == 16 && offsetof(DiskIOCompleteMessage, dicm_seqno) == 4 &&
              offsetof(DiskIOCompleteMessage, dicm_status) == 12);

// The answer of DISK_IDENTIFY_DRIVE_CMD: space-padded, not terminated.
struct DiskIdentifyBuffer {
    char vendorId[8];
    char productId[16];
    char driveType[4];
    char reserved1[12];
    char fwRev[8];
    char serialNumber[20];
};
static_assert(sizeof(DiskIdentifyBuffer) == 68 && offsetof(DiskIdentifyBuffer, fwRev) == 40 &&
              offsetof(DiskIdentifyBuffer, serialNumber) == 48);

} // namespace zelko::abi
