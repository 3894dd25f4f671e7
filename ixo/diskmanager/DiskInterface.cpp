#include "ixo/diskmanager/DiskInterface.h"

#include "abi/systemCallArgs.h"
#include "platform/vx/vxTypes.h"

int rtpSetKernelDiagsMode(int mode)
{
    using namespace zelko::abi;
    INT32 value = mode;
    INT32 length = sizeof value;
    int rc = ixoSyscall(kKernelInfoScSlot, kKernelInfoWrite, ixoSyscallArg(kKernelDiagsSetModeName),
                        ixoSyscallArg(&value), ixoSyscallArg(&length));
    return rc == 0 ? 0 : -1;
}
