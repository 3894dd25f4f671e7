#include "kernel/disk/diskDriver.h"

int diskDriverIoctl(void*, int, DiskRawPacket* packet)
{
    packet->status = DISK_ERROR_DISK_NOT_PRESENT;
    return DISK_ERROR_DISK_NOT_PRESENT;
}
