// The request path to a slot: every disk command goes through
// diskSendRequestToSlot to the slot's adapter. Above it, the data commands
// by slot (read, write, flush, free, power mode, test unit ready), each
// choosing a SCSI or an ATA command by the slot's drive type, and the ATA
// PASS-THROUGH encoding for ATA drives behind a SCSI layer.
#pragma once

#include "kernel/disk/diskTypes.h"

// Every data command's time-out, seconds.
constexpr UINT32 kDiskCommandTimeout = 28;
// Device byte of the ATA data commands: LBA addressing.
constexpr UINT8 kAtaDeviceLba = 0x40;
// Sends of one command when its sense asks for a private retry.
constexpr int kDiskPrivateRetriesMax = 2;

// Hands the packet to the slot's adapter, maps sense data and
// post-processes the result; `eflags` is a set of DISK_EFLAG_* bits.
[[nodiscard]] DiskInterfaceReturnCode diskSendRequestToSlot(DiskIoTransferPacket* txPacket, UINT32 eflags,
                                                            int trace);

// Start and length in 512-byte units, whatever the drive's sector size.
[[nodiscard]] DiskInterfaceReturnCode diskReadDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA,
                                                         UINT32 sglCount, DiskSglElement* sgl, UINT32 txNumber,
                                                         int trace, DiskQueueId queueId, DiskIOSeqno seqNo);
[[nodiscard]] DiskInterfaceReturnCode diskWriteDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA,
                                                          UINT32 sglCount, DiskSglElement* sgl, UINT32 txNumber,
                                                          int trace, DiskQueueId queueId, DiskIOSeqno seqNo);

// Start and length in drive sectors.
[[nodiscard]] DiskInterfaceReturnCode diskScsiReadDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA,
                                                             UINT32 sglCount, DiskSglElement* sgl,
                                                             UINT32 txNumber, int trace, DiskQueueId queueId,
                                                             DiskIOSeqno seqNo);
[[nodiscard]] DiskInterfaceReturnCode diskScsiWriteDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA,
                                                              UINT32 sglCount, DiskSglElement* sgl,
                                                              UINT32 txNumber, int trace, DiskQueueId queueId,
                                                              DiskIOSeqno seqNo);
[[nodiscard]] DiskInterfaceReturnCode diskSATAReadDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA,
                                                             UINT32 sglCount, DiskSglElement* sgl,
                                                             UINT32 txNumber, int trace, DiskQueueId queueId,
                                                             DiskIOSeqno seqNo);
[[nodiscard]] DiskInterfaceReturnCode diskSATAWriteDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA,
                                                              UINT32 sglCount, DiskSglElement* sgl,
                                                              UINT32 txNumber, int trace, DiskQueueId queueId,
                                                              DiskIOSeqno seqNo);

// An ATA packet (cdbLength 0): as ATA PASS-THROUGH to a drive behind a
// SCSI layer (STP or SCSI_ATA flags), else directly.
[[nodiscard]] DiskInterfaceReturnCode diskScsiSendSATABySlot(DiskIoTransferPacket* txPacket, UINT32 eflags,
                                                             int trace);
// Encodes the packet's ATA task file as an ATA PASS-THROUGH CDB and sends it.
[[nodiscard]] DiskInterfaceReturnCode diskScsiSendSTPBySlot(DiskIoTransferPacket* txPacket, UINT32 eflags,
                                                            int trace);

[[nodiscard]] DiskInterfaceReturnCode diskFlushCacheBySlot(UINT32 slot, UINT32 txNumber, int trace,
                                                           DiskQueueId queueId, DiskIOSeqno seqNo);
[[nodiscard]] DiskInterfaceReturnCode diskScsiFlushCacheBySlot(UINT32 slot, UINT32 txNumber, int trace,
                                                               DiskQueueId queueId, DiskIOSeqno seqNo);
[[nodiscard]] DiskInterfaceReturnCode diskSATAFlushCacheBySlot(UINT32 slot, int trace, DiskQueueId queueId,
                                                               DiskIOSeqno seqNo);

// Frees (UNMAP or TRIM) a range in drive sectors; DISK_OK without a command
// for a drive that can do neither.
[[nodiscard]] DiskInterfaceReturnCode diskFreeLbaBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA,
                                                        const DiskDriveConfiguration* config, int trace);

[[nodiscard]] DiskInterfaceReturnCode diskSetDrivePowerModeBySlot(UINT32 slot, DiskPowerState mode,
                                                                  UINT32 txNumber, int trace);

[[nodiscard]] DiskInterfaceReturnCode diskTestUnitReadyBySlot(UINT32 slot, int useTimeout, int trace);
