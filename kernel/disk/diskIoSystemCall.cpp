// The disk stack's routine of the custom system-call group: the storage
// process's raw disk I/O on a slot's device.
#include "kernel/base/rtpMemory.h"
#include "kernel/disk/diskDriver.h"
#include "kernel/services/customSystemCallRoutines.h"

// The slot is the process's: one beyond the table fails the request with
// its reason in the packet's status when the packet can take it. The
// driver checks the packet and everything it points at.
int diskIOSc(diskIOScArgs* args)
{
    if (args->diskIOdn >= deviceSlotTotalCount) {
        (void)rtpMemPutOut(&args->diskIOpkt->status, INT32(DISK_ERROR_COMMAND_BAD_PARAMS));
        return -1;
    }
    return diskDriverIoctl(diskSlotTable[args->diskIOdn].device, zelko::abi::kDiskRawRequest,
                           reinterpret_cast<_Vx_ioctl_arg_t>(args->diskIOpkt));
}
