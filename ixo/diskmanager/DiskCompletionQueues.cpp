#include "ixo/diskmanager/DiskCompletionQueues.h"

#include <cstdio>

#include "abi/kernelRtpObjects.h"
#include "abi/objectNames.h"
#include "ixo/foundation/Assert.h"
#include "platform/vx/objLib.h"

namespace diskcompletion {

MSG_Q_ID DiskIOCompleteQ[kCompletionQueues] = {};

void OpenDiskCompletionQueues()
{
    for (unsigned slotNum = 0; slotNum < kCompletionQueues; ++slotNum) {
        char name[64];
        std::snprintf(name, sizeof(name), zelko::abi::kDiskIOCompleteQFormat, zelko::abi::kDiskIOCompleteQName,
                      slotNum);
        DiskIOCompleteQ[slotNum] =
            vx::msgQOpen(name, zelko::abi::kDiskIOCompleteQueueMessages, zelko::abi::kDiskIOCompleteMessageSize,
                         vx::MSG_Q_FIFO, vx::OM_CREATE | vx::OM_DELETE_ON_LAST_CLOSE, nullptr);
        IXO_ASSERT("DiskIOCompleteQ[slotNum] != (MSG_Q_ID)0", DiskIOCompleteQ[slotNum] != nullptr);
    }
}

} // namespace diskcompletion
