// The SCSI command builders by slot: the data commands of a SCSI drive (SAS,
// or SATA behind a translation layer) in drive sectors, and one builder per
// command such a drive is configured and monitored with. Each fills a
// transfer packet, moves its data through an aligned bounce buffer where it
// has any, and sends it with diskSendRequestToSlot.
#pragma once

#include "kernel/disk/diskTypes.h"

// --- SCSI operation codes ---

constexpr UINT8 SCSI_CMD_TEST_UNIT_READY = 0x00;
constexpr UINT8 SCSI_CMD_INQUIRY = 0x12;
constexpr UINT8 SCSI_CMD_MODE_SELECT_6 = 0x15;
constexpr UINT8 SCSI_CMD_MODE_SENSE_6 = 0x1A;
constexpr UINT8 SCSI_CMD_START_STOP_UNIT = 0x1B;
constexpr UINT8 SCSI_CMD_RECEIVE_DIAGNOSTIC = 0x1C;
constexpr UINT8 SCSI_CMD_SEND_DIAGNOSTIC = 0x1D;
constexpr UINT8 SCSI_CMD_READ_CAPACITY_10 = 0x25;
constexpr UINT8 SCSI_CMD_READ_10 = 0x28;
constexpr UINT8 SCSI_CMD_WRITE_10 = 0x2A;
constexpr UINT8 SCSI_CMD_SYNCHRONIZE_CACHE_10 = 0x35;
constexpr UINT8 SCSI_CMD_UNMAP = 0x42;
constexpr UINT8 SCSI_CMD_LOG_SENSE = 0x4D;
constexpr UINT8 SCSI_CMD_PERSISTENT_RESERVE_IN = 0x5E;
constexpr UINT8 SCSI_CMD_READ_16 = 0x88;
constexpr UINT8 SCSI_CMD_WRITE_16 = 0x8A;
constexpr UINT8 SCSI_CMD_SERVICE_ACTION_IN_16 = 0x9E;
constexpr UINT8 SCSI_CMD_MAINTENANCE_IN = 0xA3;
constexpr UINT8 SCSI_SAI_READ_CAPACITY_16 = 0x10;
constexpr UINT8 SCSI_MI_REPORT_SUPPORTED_OPCODES = 0x0C;

// Every SCSI builder's packet time-out, in seconds.
constexpr UINT32 kDiskScsiTimeoutSeconds = 28;
// INQUIRY's `vpd` for the standard data rather than a VPD page.
constexpr UINT32 kScsiInquiryStandardData = 0xFFFF;
// The largest transfer a 16-bit CDB length field carries.
constexpr UINT32 kScsiMaxTransferLength = 0xFFFF;
// MODE SENSE(6) and MODE SELECT(6) carry one byte of length.
constexpr UINT32 kScsiMaxModeLength = 255;
constexpr UINT32 kScsiReadCapacity10Bytes = 8;
constexpr UINT32 kScsiReadCapacity16Bytes = 32;
constexpr UINT32 kScsiReportOpcodeBytes = 48;
constexpr UINT32 kScsiPowerConditionPageBytes = 44;
constexpr UINT8 kScsiPowerConditionPage = 0x1A;

// Test unit ready polls for 100 seconds, every 250 ms.
constexpr UINT32 kScsiTestUnitReadySeconds = 100;
constexpr UINT32 kScsiTestUnitReadyIntervalMs = 250;

// The 10-byte READ and WRITE serve starts up to this LBA and lengths up to
// 0xFFFF sectors; beyond either the 16-byte form is used.
constexpr UINT64 kScsiRw10LbaMax = 0xFFFF0000;
constexpr UINT32 kScsiRw10LengthMax = 0xFFFF;

// --- Data commands (start and length in drive sectors) ---

DiskInterfaceReturnCode diskScsiReadDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA, UINT32 sglCount,
                                               DiskSglElement* sgl, UINT32 txNumber, int trace, DiskQueueId queueId,
                                               DiskIOSeqno seqNo);
DiskInterfaceReturnCode diskScsiWriteDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA, UINT32 sglCount,
                                                DiskSglElement* sgl, UINT32 txNumber, int trace, DiskQueueId queueId,
                                                DiskIOSeqno seqNo);
DiskInterfaceReturnCode diskScsiFlushCacheBySlot(UINT32 slot, UINT32 txNumber, int trace, DiskQueueId queueId,
                                                 DiskIOSeqno seqNo);

// --- Builders (each returns the command's result) ---

DiskInterfaceReturnCode diskScsiStartStopUnitBySlot(UINT32 slot, DiskPowerState mode, UINT32 txNumber, int trace);
// Retries, with `useTimeout`, until the drive is ready or 100 seconds pass.
DiskInterfaceReturnCode diskScsiTestUnitReadyBySlot(UINT32 slot, int useTimeout, int trace);
DiskInterfaceReturnCode diskReceiveDiagnosticBySlot(UINT32 slot, UINT8 pageCode, UINT32 dataLenInBytes, void* dataBuf,
                                                    int trace);
DiskInterfaceReturnCode diskSendDiagnosticBySlot(UINT32 slot, UINT32 dataLenInBytes, void* dataBuf, int trace);
DiskInterfaceReturnCode diskScsiLogSenseBySlot(UINT32 slot, UINT8 pageCode, UINT16 parameter, UINT8 control,
                                               UINT32 dataLenInBytes, void* dataBuf, int trace);
// `control` bits 0-1: current, changeable, default or saved values; bit 3:
// no block descriptors.
DiskInterfaceReturnCode diskScsiModeSenseBySlot(UINT32 slot, UINT8 pageCode, UINT8 subPageCode, UINT8 control,
                                                UINT32 dataLenInBytes, void* dataBuf, int trace);
DiskInterfaceReturnCode diskModeSelectBySlot(UINT32 slot, UINT32 dataLenInBytes, void* dataBuf, int trace);
DiskInterfaceReturnCode diskScsiReservationInBySlot(UINT32 slot, UINT8 action, UINT32 dataLenInBytes, void* dataBuf,
                                                    int trace);
// `vpd` kScsiInquiryStandardData asks for the standard data.
DiskInterfaceReturnCode diskScsiInquiryBySlot(UINT32 slot, UINT32 vpd, UINT32 dataLenInBytes, void* dataBuf, int trace);
// READ CAPACITY(10): the last LBA and the sector size.
DiskInterfaceReturnCode diskScsiCapacityBySlot(UINT32 slot, UINT32* capacity, UINT32* sectorSize, int trace);
// READ CAPACITY(16): the last LBA; `capable` gains the provisioning bits.
DiskInterfaceReturnCode diskScsiCapacity64BySlot(UINT32 slot, UINT64* capacity, DiskCapabilities* capable, int trace);
// Fills the caller's kScsiReportOpcodeBytes bytes.
DiskInterfaceReturnCode diskScsiReportOpcodeSupportBySlot(UINT32 slot, UINT8 opcode, UINT16 serviceAction,
                                                          int serviceActionValid, UINT8* buffer, int trace);
DiskInterfaceReturnCode diskScsiDownloadFirmwareBySlot(UINT32 slot, const void* firmware, UINT32 bufferSize);
// Frees the range by UNMAP, in pieces the drive's block limits allow.
DiskInterfaceReturnCode diskScsiFreeLbaBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA,
                                              const DiskDriveConfiguration* config, int trace);
// DISK_OK when the drive lists the VPD page, DISK_ERROR when it does not.
DiskInterfaceReturnCode diskScsiCheckSupportedVpdPageBySlot(UINT32 slot, UINT8 vpd, int trace);
// DISK_OK when the drive lists the log page, DISK_ERROR when it does not.
DiskInterfaceReturnCode diskScsiCheckSupportedLogSensePageBySlot(UINT32 slot, UINT8 pageCode, int trace);
// Console: shows the power condition page's four sets of values.
DiskInterfaceReturnCode diskScsiModeSensePowerConditionBySlot(UINT32 slot, int trace);
void diskScsiModeSensePowerConditionBySlotShow(const char* title, const UINT8* page, UINT32 length);
