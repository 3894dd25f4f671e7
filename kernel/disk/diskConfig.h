// Drive configuration: fills a slot's drive configuration from the drive's
// identify data, puts its caches into effect, sets up its power modes and
// passes its sector size to the adapter.
#pragma once

#include "kernel/disk/diskTypes.h"

// Product ids (prefixes) of drives that move at most 64 KiB per command.
extern const char* const modelsWith64KIO[];
extern const UINT32 modelsWith64KIOCount;

DiskInterfaceReturnCode diskLoadDriveConfig(UINT32 slot, DiskDriveInformationStructure* driveInfo, int trace);
DiskInterfaceReturnCode diskSetCacheParametersBySlot(UINT32 slot, const DiskCacheParameters* params, int trace);
// DISK_CAPABLE_IDLE_MODE and DISK_CAPABLE_STANDBY_MODE as the drive offers them.
DiskCapabilities diskConfigurePowerModes(UINT32 slot, int trace);
// Shell command: 1 when the power condition page was written.
int diskScsiEnableDisablePowerModes(UINT32 slot, int idle, int standby, int trace);
int diskCheckFor64kIO(const char* model);
DiskInterfaceReturnCode diskSendSectorSizeToDrivers(UINT32 slot, UINT32 sectorSize, int trace);
// Shell command: the byte-order constants and the identify-string copies.
void showEndian();
