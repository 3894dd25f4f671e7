// The hibernation task `tHibernate`: once started it does the start-up's
// housekeeping (the boot loader's request file, the boot count) and then
// runs one bring-down for each request word its queue (hibernation.h)
// hands it.
#pragma once

#include "platform/vx/vxTypes.h"

constexpr const char* kHibTaskName = "tHibernate";
constexpr const char* kBootCountFile = "/bd0/bootCount";

// The task's body: housekeeping, then one bring-down per request.
int hibernateTask();
// Spawns `tHibernate`; its id, or TASK_ID_ERROR.
TASK_ID hibTaskSpawn();
// Counts this start-up in "/bd0/bootCount".
void doBootCount();
