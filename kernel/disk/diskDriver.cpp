#include "kernel/disk/diskDriver.h"

UINT32 inCount[kDiskDeviceSlotsMax] = {};
UINT32 outCount[kDiskDeviceSlotsMax] = {};
UINT32 lastTxFailed[kDiskDeviceSlotsMax] = {};

// TODO(disk): the command set; until then every slot answers that no drive is present.
int diskDriverIoctl(void*, int, _Vx_ioctl_arg_t arg)
{
    reinterpret_cast<DiskRawPacket*>(arg)->status = DISK_ERROR_DISK_NOT_PRESENT;
    return DISK_ERROR_DISK_NOT_PRESENT;
}
