#include "ixo/writejournal/WriteBuffer.h"

#include <cstdio>

#include "abi/kernelRtpObjects.h"
#include "abi/objectNames.h"
#include "ixo/foundation/Assert.h"
#include "platform/vx/objLib.h"

namespace writebuffer {

SEM_ID SharedCommandSem = nullptr;
SEM_ID SharedResponseSem = nullptr;
SEM_ID SharedMultiResponseSem = nullptr;
MSG_Q_ID DiskIOCompleteQ[kCompletionQueues] = {};

namespace {

SEM_ID openBinary(const char* name, vx::SEM_B_STATE state)
{
    return vx::semOpen(name, vx::SEM_TYPE_BINARY, state, vx::SEM_Q_PRIORITY, vx::OM_CREATE, nullptr);
}

void openCompletionQueues()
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

} // namespace

int CreateDataFastPathSemaphoresAndNativeQueues()
{
    SharedCommandSem = openBinary(zelko::abi::kCommandSemName, vx::SEM_FULL);
    if (SharedCommandSem == nullptr) {
        std::printf("!!!!!! ERROR opening COMMAND semaphore\n");
        return 0;
    }
    SharedResponseSem = openBinary(zelko::abi::kResponseSemName, vx::SEM_FULL);
    if (SharedResponseSem == nullptr) {
        std::printf("!!!!!! ERROR RESPONSE semaphore\n");
        return 0;
    }
    // TODO(transport): the native request queues "/multicommandNativeQ" and
    // "/multiResRelNativeQ".
    openCompletionQueues();
    SharedMultiResponseSem = openBinary(zelko::abi::kMultiResponseSemName, vx::SEM_EMPTY);
    if (SharedMultiResponseSem == nullptr) {
        std::printf("!!!!!! ERROR opening MULTI I/O RESPONSE semaphore\n");
        return 0;
    }
    return 1;
}

} // namespace writebuffer
