// The data commands by slot: read, write, flush, free, power mode and test
// unit ready, each choosing a SCSI or an ATA command by the slot's drive
// type. Reads and writes take their start and length in 512-byte units,
// whatever the drive's sector size.
#pragma once

#include "kernel/disk/diskTypes.h"

DiskInterfaceReturnCode diskReadDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA, UINT32 sglCount,
                                           DiskSglElement* sgl, UINT32 txNumber, int trace, DiskQueueId queueId,
                                           DiskIOSeqno seqNo);
DiskInterfaceReturnCode diskWriteDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA, UINT32 sglCount,
                                            DiskSglElement* sgl, UINT32 txNumber, int trace, DiskQueueId queueId,
                                            DiskIOSeqno seqNo);

DiskInterfaceReturnCode diskFlushCacheBySlot(UINT32 slot, UINT32 txNumber, int trace, DiskQueueId queueId,
                                             DiskIOSeqno seqNo);

// Frees (UNMAP or TRIM) a range in drive sectors; DISK_OK without a command
// for a drive that can do neither.
DiskInterfaceReturnCode diskFreeLbaBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA,
                                          const DiskDriveConfiguration* config, int trace);

DiskInterfaceReturnCode diskSetDrivePowerModeBySlot(UINT32 slot, DiskPowerState mode, UINT32 txNumber, int trace);

DiskInterfaceReturnCode diskTestUnitReadyBySlot(UINT32 slot, int useTimeout, int trace);
