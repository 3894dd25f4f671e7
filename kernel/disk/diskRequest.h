// The request path to a slot: every disk command goes through
// diskSendRequestToSlot to the slot's adapter. Above it, the data commands
// by slot (read, write, flush, free, power mode, test unit ready), each
// choosing a SCSI or an ATA command by the slot's drive type, and the ATA
// PASS-THROUGH encoding for ATA drives behind a SCSI layer.
#pragma once

#include "kernel/disk/diskTypes.h"

// --- The data commands' operation codes ---

constexpr UINT8 SCSI_CMD_READ_10 = 0x28;
constexpr UINT8 SCSI_CMD_WRITE_10 = 0x2A;
constexpr UINT8 SCSI_CMD_SYNCHRONIZE_CACHE_10 = 0x35;
constexpr UINT8 SCSI_CMD_READ_16 = 0x88;
constexpr UINT8 SCSI_CMD_WRITE_16 = 0x8A;
constexpr UINT8 ATA_CMD_READ_DMA_EXT = 0x25;
constexpr UINT8 ATA_CMD_WRITE_DMA_EXT = 0x35;
constexpr UINT8 ATA_CMD_READ_DMA = 0xC8;
constexpr UINT8 ATA_CMD_WRITE_DMA = 0xCA;
constexpr UINT8 ATA_CMD_FLUSH_CACHE = 0xE7;
constexpr UINT8 ATA_CMD_FLUSH_CACHE_EXT = 0xEA;

// ATA PASS-THROUGH: the CDBs an ATA task file travels in to a drive behind
// a SCSI layer. The 16-byte form carries the LBA as three big-endian 16-bit
// words, bits 15-0 first (bytes 7-8, 9-10, 11-12); the AHCI adapter decodes
// this same layout.
constexpr UINT8 SCSI_CMD_ATA_PASS_THROUGH_12 = 0xA1;
constexpr UINT8 SCSI_CMD_ATA_PASS_THROUGH_16 = 0x85;
constexpr UINT8 kAtaPassThroughTDir = 0x08;

// The 10-byte READ and WRITE serve starts up to this LBA and lengths up to
// 0xFFFF sectors; beyond either the 16-byte form is used.
constexpr UINT64 kScsiRw10LbaMax = 0xFFFF0000;
constexpr UINT32 kScsiRw10LengthMax = 0xFFFF;
// A non-48-bit ATA drive moves at most this many sectors per command (half
// for a drive limited to 64 KiB transfers); a count of 0 stands for 256.
constexpr UINT32 kAtaChunkSectors = 256;
constexpr UINT32 kAtaChunkSectors64k = 128;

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
