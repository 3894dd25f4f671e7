// What a task is blocked on: a semaphore, or a message queue it receives
// from or sends to. The shell's monitors use it to show where a task waits.
#pragma once

#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/vxTypes.h"

namespace vx {

constexpr int TASK_PEND_NONE = 0;
constexpr int TASK_PEND_SEM = 1;
constexpr int TASK_PEND_MSGQ_RECEIVE = 2;
constexpr int TASK_PEND_MSGQ_SEND = 3;

struct TASK_PEND_INFO {
    int kind;        // TASK_PEND_*
    SEM_ID semId;    // the semaphore, for TASK_PEND_SEM
    MSG_Q_ID msgQId; // the queue, for the message queue kinds
};

// The task's wait as it stands now; ERROR for a task that does not exist.
[[nodiscard]] STATUS taskPendInfoGet(TASK_ID tid, TASK_PEND_INFO* info);

} // namespace vx
