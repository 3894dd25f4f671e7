// The kinds of event the process's event bus carries; the bus keeps one
// queue, thread and handler list per kind and hands the kind to every
// handler.
#pragma once

#include "platform/vx/vxTypes.h"

enum EVENT_TYPE : UINT32 {
    DISK_HOTPLUG_EVENT = 0,
    LAYOUT_LEDS_FLASHING_EVENT = 1,
    CAPACITY_STATUS_EVENT = 2,
    PHYS_DISK_EXPUNGE_EVENT = 3,
    LOG_DISK_EXPUNGE_EVENT = 4,
    DIS_REPAIR_NEEDED_EVENT = 5,
    EPM_DEFERRED_EVENT = 6,
    SYSTEM_MANAGER_INTERNAL = 7,
    QA_INSERT_DRIVE = 8,
    QA_REMOVE_DRIVE = 9,
    ELM_POST_EVENT = 10,
    CALENDAR_EVENT = 11,
    EPM_DEFERRED_GLOBAL_ERROR_EVENT = 12,
    HAM_OPERATION = 13,
    SPMM_OPERATION = 14,
    MAX_EVENT_TYPES = 15,
};
