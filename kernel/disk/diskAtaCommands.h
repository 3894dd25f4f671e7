// The ATA commands: their operation codes, features and register bits, the
// one home every driver takes them from; and the ATA command builders by
// slot: the data commands in drive sectors, identify, SMART and its logs,
// the general-purpose logs, device statistics, trim, power modes and
// microcode. Each builder fills a packet's ATA task file and sends it with
// diskScsiSendSATABySlot, directly or through ATA PASS-THROUGH.
#pragma once

#include "kernel/disk/diskTypes.h"

// --- ATA commands ---

constexpr UINT8 ATA_CMD_DATA_SET_MANAGEMENT = 0x06;
constexpr UINT8 ATA_CMD_READ_DMA_EXT = 0x25;
constexpr UINT8 ATA_CMD_READ_LOG_EXT = 0x2F;
constexpr UINT8 ATA_CMD_WRITE_DMA_EXT = 0x35;
constexpr UINT8 ATA_CMD_READ_LOG_DMA_EXT = 0x47;
constexpr UINT8 ATA_CMD_READ_FPDMA_QUEUED = 0x60;
constexpr UINT8 ATA_CMD_WRITE_FPDMA_QUEUED = 0x61;
constexpr UINT8 ATA_CMD_EXECUTE_DEVICE_DIAGNOSTIC = 0x90;
constexpr UINT8 ATA_CMD_DOWNLOAD_MICROCODE = 0x92;
constexpr UINT8 ATA_CMD_DOWNLOAD_MICROCODE_DMA = 0x93;
constexpr UINT8 ATA_CMD_SMART = 0xB0;
constexpr UINT8 ATA_CMD_SET_MULTIPLE_MODE = 0xC6;
constexpr UINT8 ATA_CMD_READ_DMA = 0xC8;
constexpr UINT8 ATA_CMD_WRITE_DMA = 0xCA;
constexpr UINT8 ATA_CMD_STANDBY_IMMEDIATE = 0xE0;
constexpr UINT8 ATA_CMD_IDLE_IMMEDIATE = 0xE1;
constexpr UINT8 ATA_CMD_CHECK_POWER_MODE = 0xE5;
constexpr UINT8 ATA_CMD_SLEEP = 0xE6;
constexpr UINT8 ATA_CMD_FLUSH_CACHE = 0xE7;
constexpr UINT8 ATA_CMD_FLUSH_CACHE_EXT = 0xEA;
constexpr UINT8 ATA_CMD_IDENTIFY_DEVICE = 0xEC;
constexpr UINT8 ATA_CMD_SET_FEATURES = 0xEF;

// SMART features; every SMART command carries the signature LBA.
constexpr UINT8 SATA_FEATURE_SMART_READ_DATA = 0xD0;
constexpr UINT8 SATA_FEATURE_SMART_READ_THRESHOLDS = 0xD1;
constexpr UINT8 SATA_FEATURE_SMART_ATTRIBUTE_SAVE = 0xD2;
constexpr UINT8 SATA_FEATURE_SMART_SAVE_ATTRIBUTE_VALUES = 0xD3;
constexpr UINT8 SATA_FEATURE_SMART_EXECUTE_OFFLINE_IMMEDIATE = 0xD4;
constexpr UINT8 SATA_FEATURE_SMART_READ_LOG = 0xD5;
constexpr UINT8 SATA_FEATURE_SMART_WRITE_LOG = 0xD6;
constexpr UINT8 SATA_FEATURE_SMART_ENABLE_OPS = 0xD8;
constexpr UINT8 SATA_FEATURE_SMART_DISABLE_OPS = 0xD9;
constexpr UINT8 SATA_FEATURE_SMART_GET_STATUS = 0xDA;
constexpr UINT64 kAtaSmartSignatureLba = 0xC24F00;
// The signature's bytes in the LBA mid and high registers.
constexpr UINT8 kAtaSmartLbaMid = UINT8(kAtaSmartSignatureLba >> 8);
constexpr UINT8 kAtaSmartLbaHigh = UINT8(kAtaSmartSignatureLba >> 16);

// SET FEATURES sub-commands.
constexpr UINT8 ATA_FEAT_ENABLE_WCACHE = 0x02;
constexpr UINT8 ATA_FEAT_SET_TRANSFER_MODE = 0x03;
constexpr UINT8 ATA_FEAT_ENABLE_APM = 0x05;
constexpr UINT8 ATA_FEAT_DISABLE_WCACHE = 0x82;
constexpr UINT8 ATA_FEAT_DISABLE_APM = 0x85;
constexpr UINT8 ATA_FEAT_ENABLE_LOOK = 0xAA;
constexpr UINT8 ATA_FEAT_DISABLE_LOOK = 0x55;

// Status register: the drive still holds the command while BSY or DRQ is set.
constexpr UINT8 kAtaStatusBsy = 0x80;
constexpr UINT8 kAtaStatusDrq = 0x08;
// Error register.
constexpr UINT8 kAtaErrorIcrc = 0x80;
constexpr UINT8 kAtaErrorUnc = 0x40;
constexpr UINT8 kAtaErrorIdnf = 0x10;
constexpr UINT8 kAtaErrorAbrt = 0x04;
constexpr UINT8 kAtaErrorNm = 0x02;
// The bits that say the medium failed the command (uncorrectable, ID not
// found, aborted); no media says the drive went away.
constexpr UINT8 kAtaErrorMediaBits = kAtaErrorUnc | kAtaErrorIdnf | kAtaErrorAbrt;

// DOWNLOAD MICROCODE modes.
constexpr UINT8 SATA_MICROCODE_DOWNLOAD_WITH_OFFSETS_AND_ACTIVATE = 3;
constexpr UINT8 SATA_MICROCODE_DOWNLOAD_AND_ACTIVATE = 7;

// DATA SET MANAGEMENT: the TRIM bit; 8-byte ranges of at most 65535 blocks.
constexpr UINT16 kAtaDsmTrim = 0x0001;
constexpr UINT32 kAtaTrimRangeBytes = 8;
constexpr UINT32 kAtaTrimRangeMaxLength = 65535;
// ATA counts logs, SMART data, trim ranges and microcode in 512-byte blocks,
// whatever the drive's sector size.
constexpr UINT32 kAtaBlockBytes = 512;
constexpr UINT8 kAtaDeviceLba = 0x40;
constexpr UINT32 kDiskAtaTimeoutSeconds = 28;

// Log selector of the log readers: the log address in bits 0-7, and which
// log sets to try.
constexpr UINT32 kAtaLogAddressMask = 0xFF;
constexpr UINT32 kAtaLogTryGpl = 0x100;
constexpr UINT32 kAtaLogTrySmart = 0x200;
constexpr UINT32 kAtaDeviceStatisticsLog = kAtaLogTryGpl | kAtaLogTrySmart | 0x04;
constexpr UINT32 kAtaGplVersion = 1;

// A non-48-bit drive moves at most this many sectors per command (half for a
// drive limited to 64 KiB transfers); a count of 0 stands for 256.
constexpr UINT32 kAtaChunkSectors = 256;
constexpr UINT32 kAtaChunkSectors64k = 128;

// --- Data commands (start and length in drive sectors) ---

DiskInterfaceReturnCode diskSATAReadDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA, UINT32 sglCount,
                                               DiskSglElement* sgl, UINT32 txNumber, int trace, DiskQueueId queueId,
                                               DiskIOSeqno seqNo);
DiskInterfaceReturnCode diskSATAWriteDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA, UINT32 sglCount,
                                                DiskSglElement* sgl, UINT32 txNumber, int trace, DiskQueueId queueId,
                                                DiskIOSeqno seqNo);
DiskInterfaceReturnCode diskSATAFlushCacheBySlot(UINT32 slot, int trace, DiskQueueId queueId, DiskIOSeqno seqNo);

// An ATA packet (cdbLength 0): as ATA PASS-THROUGH to a drive behind a
// SCSI layer (STP or SCSI_ATA flags), else directly.
DiskInterfaceReturnCode diskScsiSendSATABySlot(DiskIoTransferPacket* txPacket, UINT32 eflags, int trace);
// Encodes the packet's ATA task file as an ATA PASS-THROUGH CDB and sends it.
DiskInterfaceReturnCode diskScsiSendSTPBySlot(DiskIoTransferPacket* txPacket, UINT32 eflags, int trace);

// --- Builders (each returns the command's result) ---

// STANDBY or IDLE IMMEDIATE; any other mode needs no command.
DiskInterfaceReturnCode diskSATAPowerModeBySlot(UINT32 slot, DiskPowerState mode, UINT32 txNumber, int trace);
DiskInterfaceReturnCode diskSATAEnableSmartBySlot(UINT32 slot, int enable, int trace);
// SMART READ DATA into the caller's 512 bytes.
DiskInterfaceReturnCode diskSATAReadSmartBySlot(UINT32 slot, void* buffer, int trace);
// IDENTIFY DEVICE into the caller's 512 bytes.
DiskInterfaceReturnCode diskSATAInquiryBySlot(UINT32 slot, void* buffer, int trace);
DiskInterfaceReturnCode diskSATASetFeaturesBySlot(UINT32 slot, UINT8 subCommand, int trace);
// Downloads and activates the image in the caller's (aligned) list.
DiskInterfaceReturnCode diskSATADownloadMicrocodeBySlot(UINT32 slot, UINT32 sizeInBytes, UINT32 sglCount,
                                                        DiskSglElement* sgl, int trace);
// An ATA drive is always ready: DISK_OK.
DiskInterfaceReturnCode diskSATATestUnitReadyBySlot(UINT32 slot, int useTimeout, int trace);
// Trims the range with DATA SET MANAGEMENT, as many ranges per command as
// the drive's `maxTrimLbas` blocks of ranges hold.
DiskInterfaceReturnCode diskSATAFreeLbaBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA,
                                              const DiskDriveConfiguration* config, int trace);

// --- Logs ---

// `countInBytes` must be a whole number of cache lines.
DiskInterfaceReturnCode diskSATAReadGPLogBySlot(UINT32 slot, UINT8 logAddress, UINT16 page, void* returnBuffer,
                                                UINT32 countInBytes, int trace);
// Reads into the caller's buffer, which must be 32-byte aligned.
DiskInterfaceReturnCode diskSATAReadSmartLogBySlot(UINT32 slot, UINT8 logAddress, void* returnBuffer,
                                                   UINT32 countInBytes, int trace);
// The pages of a log, from the directory of its set.
DiskInterfaceReturnCode diskSATACheckSupportedGPLLogBySlot(UINT32 slot, UINT8 log, UINT32* countInPages, int trace);
DiskInterfaceReturnCode diskSATACheckSupportedSmartLogBySlot(UINT32 slot, UINT8 log, UINT32* countInPages, int trace);
// `logAndFlags`: a log selector (kAtaLogTryGpl, kAtaLogTrySmart).
DiskInterfaceReturnCode diskSATACheckSupportedLogBySlot(UINT32 slot, UINT32 logAndFlags, UINT32* countInPages,
                                                        int trace);
// Reads `pagePages` pages from `page` into a buffer allocated here, which
// the caller frees (free). `returnBuffer` stays as set when the log has too
// few pages: callers set it to null and test it.
DiskInterfaceReturnCode diskSATAReadLogPageBySlot(UINT32 slot, UINT32 logAndFlags, UINT16 page, UINT32 pagePages,
                                                  UINT8** returnBuffer, int trace);
DiskInterfaceReturnCode diskSATAReadGPLLogPageBySlot(UINT32 slot, UINT8 logAddress, UINT16 page, UINT32 pagePages,
                                                     UINT8** returnBuffer, int trace);
DiskInterfaceReturnCode diskSATAReadSmartLogPageBySlot(UINT32 slot, UINT8 logAddress, UINT16 page, UINT32 pagePages,
                                                       UINT8** returnBuffer, int trace);
// The number of pages of a Device Statistics page (0 when not offered).
DiskInterfaceReturnCode diskSATACheckSupportedDeviceStatisticsPageBySlot(UINT32 slot, UINT8 page, UINT32* pagePages,
                                                                         int trace);
// Copies `pagePages` pages of the Device Statistics log from `page` into the
// caller's buffer of pagePages * 512 bytes.
DiskInterfaceReturnCode diskSATAReadDeviceStatisticsPageBySlot(UINT32 slot, UINT8 page, UINT32 pagePages, void* buffer,
                                                               int trace);
