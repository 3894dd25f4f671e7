// The states of a drive slot the board reports: whether it holds a drive
// and whether the drive has power, in the values the disk interface passes
// on.
#pragma once

#include "platform/vx/vxTypes.h"

enum DiskPowerState : UINT32 {
    DISK_POWER_STATE_START = 0,
    DISK_POWER_STATE_STOP = 1,
    DISK_POWER_STATE_ACTIVE = 2,
    DISK_POWER_STATE_STANDBY = 3,
    DISK_POWER_STATE_IDLE = 4,
    DISK_POWER_STATE_ON = 5,
    DISK_POWER_STATE_OFF = 6,
    DISK_POWER_STATE_CYCLE = 7,
};

enum DiskPresence : UINT32 {
    DRIVE_PRESENT = 0,
    DRIVE_NOT_PRESENT = 1,
    DRIVE_PRESENCE_UNKNOWN = 2,
};
