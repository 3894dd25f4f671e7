#include "ixo/writejournal/WriteBuffer.h"

#include <cstdio>

#include "abi/objectNames.h"
#include "ixo/diskmanager/DiskCompletionQueues.h"
#include "platform/vx/objLib.h"

namespace writebuffer {

SEM_ID SharedCommandSem = nullptr;
SEM_ID SharedResponseSem = nullptr;
SEM_ID SharedMultiResponseSem = nullptr;

namespace {

SEM_ID openBinary(const char* name, vx::SEM_B_STATE state)
{
    return vx::semOpen(name, vx::SEM_TYPE_BINARY, state, vx::SEM_Q_PRIORITY, vx::OM_CREATE, nullptr);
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
    diskcompletion::OpenDiskCompletionQueues();
    SharedMultiResponseSem = openBinary(zelko::abi::kMultiResponseSemName, vx::SEM_EMPTY);
    if (SharedMultiResponseSem == nullptr) {
        std::printf("!!!!!! ERROR opening MULTI I/O RESPONSE semaphore\n");
        return 0;
    }
    return 1;
}

} // namespace writebuffer
