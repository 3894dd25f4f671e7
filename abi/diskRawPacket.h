// The raw disk request the storage process hands to the kernel's disk
// driver for one command on one slot (through its system call); the driver
// answers in `status` and, for a pending command, later by message.
#pragma once

#include <cstddef>

#include "abi/abiTypes.h"

namespace zelko::abi {

// The driver's answer while the command is still running.
constexpr int DISK_IO_PENDING = 24;
// The request code of the slot devices' raw request.
constexpr int kDiskRawRequest = 40;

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
              offsetof(DiskRawPacket, status) == 24 && offsetof(DiskRawPacket, DiskRaw_seqno) == 36 &&
              offsetof(DiskRawPacket, pBuf) == 44);

} // namespace zelko::abi
