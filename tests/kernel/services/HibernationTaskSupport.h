// The hibernation task as start-up leaves it for a bring-down: its queue,
// the task, and the PMU's line that the bring-down talks to.
#pragma once

#include "kernel/services/hibernation.h"
#include "kernel/services/hibernationTask.h"
#include "tests/kernel/board/PmuTestSupport.h"

namespace hibtest {

inline bool taskStarted()
{
    pmutest::pmuLineReady();
    return hibTaskMsgQCreate() == 0 && hibTaskSpawn() != TASK_ID_ERROR;
}

} // namespace hibtest
