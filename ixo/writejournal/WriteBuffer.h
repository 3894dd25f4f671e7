// The process's side of the data fast path that the kernel creates: the
// command and response semaphores and the disk completion queues
// (diskcompletion::DiskIOCompleteQ), opened once at start-up and kept for
// the life of the process.
#pragma once

#include "platform/vx/semLib.h"

namespace writebuffer {

extern SEM_ID SharedCommandSem;
extern SEM_ID SharedResponseSem;
extern SEM_ID SharedMultiResponseSem;

// Opens (creating them when absent) the fast path's semaphores and the
// slots' completion queues; 1 when everything was opened, 0 otherwise.
int CreateDataFastPathSemaphoresAndNativeQueues();

} // namespace writebuffer
