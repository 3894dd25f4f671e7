// The slots' disk completion queues: the kernel's disk driver posts the
// completion message of each asynchronous disk request to its slot's queue,
// and the slot's completion thread takes it from there. The data fast
// path's start-up opens them (writebuffer::
// CreateDataFastPathSemaphoresAndNativeQueues) before the first completion
// thread starts; they stay open for the life of the process.
#pragma once

#include "platform/vx/msgQLib.h"

// A namespace of its own: the kernel's side holds its handles under the same
// name.
namespace diskcompletion {

constexpr unsigned kCompletionQueues = 6;

// One per slot.
extern MSG_Q_ID DiskIOCompleteQ[kCompletionQueues];

// Opens (creating them when absent) the six queues, named as the kernel
// names them; a queue that cannot be opened is a broken invariant.
void OpenDiskCompletionQueues();

} // namespace diskcompletion
