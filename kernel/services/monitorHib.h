// A watch on the hibernation task from the kernel shell: once a second
// whether it runs or waits, and on what, with a mutex's owner and waiters.
#pragma once

#include "platform/vx/vxTypes.h"

// Starts the watch in the task "tMonitorHib"; 0 or -1.
int monitorHib();
// One report on the task (0 or a missing id reports it as missing).
void monitorHibReport(TASK_ID task);
