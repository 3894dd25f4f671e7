#include "kernel/disk/diskDataCommands.h"

#include "kernel/base/oxaPrintf.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskBoardGlue.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskRequest.h"
#include "kernel/disk/diskScsiCommands.h"

namespace {

enum class Transfer { read, write };

DiskInterfaceReturnCode unknownDeviceType(const char* caller)
{
    OxaPrintf("%s: Unknown device type\n", caller);
    return DISK_ERROR_CHANNEL_MEDIA;
}

int slotTrace(UINT32 slot, int trace) { return trace || diskCheckAnyDiskFlags(slot, DISK_FLAG_DBG_TRACE); }

// Scales a transfer in 512-byte units to the drive's sectors and hands it to
// the command of the drive's type.
DiskInterfaceReturnCode dataBySlot(Transfer transfer, const char* caller, UINT32 slot, UINT64 startLBA,
                                   UINT32 dataLenInLBA, UINT32 sglCount, DiskSglElement* sgl, UINT32 txNumber,
                                   int trace, DiskQueueId queueId, DiskIOSeqno seqNo)
{
    UINT32 sectorSize = 0;
    if (!diskSlotSectorSize(slot, caller, &sectorSize)) {
        return DISK_ERROR_COMMAND_BAD_PARAMS;
    }
    UINT32 factor = sectorSize / kDiskSglUnitBytes;
    bool aligned = true;
    if (startLBA % factor != 0) {
        OxaPrintf("%s: realStartLBA %lld not correctly aligned to %d alignment\n", caller,
                  static_cast<long long>(startLBA), int(factor));
        aligned = false;
    }
    if (dataLenInLBA % factor != 0) {
        if (transfer == Transfer::read) {
            OxaPrintf("%s: dataLenInLBA %ld not correctly aligned to %d alignment\n", caller, long(dataLenInLBA),
                      int(factor));
        } else {
            OxaPrintf("%s: dataLenInLBA %d not correctly aligned to %d alignment\n", caller, int(dataLenInLBA),
                      int(factor));
        }
        aligned = false;
    }
    if (!aligned) {
        return DISK_ERROR_COMMAND_BAD_LBA_ADDRESS;
    }
    UINT64 realStartLBA = startLBA / factor;
    UINT32 realDataLenInLBA = dataLenInLBA / factor;
    if (trace) {
        OxaPrintf("%s slot = %d startLBA = %lld dataLenInLBA = %ld realStartLBA = %lld realDataLenInLBA = %ld\n",
                  caller, int(slot), static_cast<long long>(startLBA), long(dataLenInLBA),
                  static_cast<long long>(realStartLBA), long(realDataLenInLBA));
    }
    bool read = transfer == Transfer::read;
    if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_SAS_MASK)) {
        return read ? diskScsiReadDataBySlot(slot, realStartLBA, realDataLenInLBA, sglCount, sgl, txNumber, trace,
                                             queueId, seqNo)
                    : diskScsiWriteDataBySlot(slot, realStartLBA, realDataLenInLBA, sglCount, sgl, txNumber, trace,
                                              queueId, seqNo);
    }
    if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_SATA_DRIVE)) {
        return read ? diskSATAReadDataBySlot(slot, realStartLBA, realDataLenInLBA, sglCount, sgl, txNumber, trace,
                                             queueId, seqNo)
                    : diskSATAWriteDataBySlot(slot, realStartLBA, realDataLenInLBA, sglCount, sgl, txNumber, trace,
                                              queueId, seqNo);
    }
    return unknownDeviceType(caller);
}

} // namespace

DiskInterfaceReturnCode diskReadDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA, UINT32 sglCount,
                                           DiskSglElement* sgl, UINT32 txNumber, int trace, DiskQueueId queueId,
                                           DiskIOSeqno seqNo)
{
    return diskTraceStatusIf(__func__,
                             dataBySlot(Transfer::read, __func__, slot, startLBA, dataLenInLBA, sglCount, sgl, txNumber,
                                        trace, queueId, seqNo),
                             trace);
}

DiskInterfaceReturnCode diskWriteDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA, UINT32 sglCount,
                                            DiskSglElement* sgl, UINT32 txNumber, int trace, DiskQueueId queueId,
                                            DiskIOSeqno seqNo)
{
    return diskTraceStatusIf(__func__,
                             dataBySlot(Transfer::write, __func__, slot, startLBA, dataLenInLBA, sglCount, sgl,
                                        txNumber, trace, queueId, seqNo),
                             trace);
}

DiskInterfaceReturnCode diskFlushCacheBySlot(UINT32 slot, UINT32 txNumber, int trace, DiskQueueId queueId,
                                             DiskIOSeqno seqNo)
{
    trace = slotTrace(slot, trace);
    if (trace) {
        OxaPrintf("%s: slot %u\n", __func__, unsigned(slot));
    }
    DiskInterfaceReturnCode code;
    if (!diskCheckDrivePresent(slot)) {
        code = DISK_ERROR_DISK_NOT_PRESENT;
    } else if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_STP_DRIVE | DISK_FLAG_DRIVE_SAS_DRIVE)) {
        code = diskScsiFlushCacheBySlot(slot, txNumber, trace, queueId, seqNo);
    } else if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_SATA_DRIVE)) {
        code = diskSATAFlushCacheBySlot(slot, trace, queueId, seqNo);
    } else {
        code = unknownDeviceType(__func__);
    }
    return diskTraceStatusIf(__func__, code, trace);
}

DiskInterfaceReturnCode diskFreeLbaBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA,
                                          const DiskDriveConfiguration* config, int trace)
{
    if (trace) {
        OxaPrintf("%s: start = 0x%08X%08X, length = 0x%08X\n", __func__, unsigned(startLBA >> 32), unsigned(startLBA),
                  unsigned(dataLenInLBA));
    }
    if (config == nullptr) {
        return diskTraceStatusIf(__func__, DISK_ERROR_COMMAND_BAD_PARAMS, trace);
    }
    DiskCapabilities capable = config->capable;
    if ((capable & DISK_CAPABLE_HAS_SCSI_UNMAP) != 0) {
        return diskScsiFreeLbaBySlot(slot, startLBA, dataLenInLBA, config, trace);
    }
    if ((capable & DISK_CAPABLE_HAS_ATA_TRIM) != 0) {
        return diskSATAFreeLbaBySlot(slot, startLBA, dataLenInLBA, config, trace);
    }
    return diskTraceStatusIf(__func__, DISK_OK, trace);
}

DiskInterfaceReturnCode diskSetDrivePowerModeBySlot(UINT32 slot, DiskPowerState mode, UINT32 txNumber, int trace)
{
    trace = slotTrace(slot, trace);
    if (trace) {
        OxaPrintf("%s: Setting power mode to %s for slot %d\n", __func__, getDiskPowerModeAsString(mode), int(slot));
    }
    DiskInterfaceReturnCode code = DISK_OK;
    switch (mode) {
    case DISK_POWER_STATE_START:
    case DISK_POWER_STATE_STANDBY:
    case DISK_POWER_STATE_IDLE:
        if (!diskCheckDrivePresent(slot)) {
            code = DISK_ERROR_DISK_NOT_PRESENT;
        } else if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_SAS_DRIVE)) {
            code = diskScsiStartStopUnitBySlot(slot, mode, txNumber, trace);
        } else if (mode == DISK_POWER_STATE_START) {
            code = DISK_OK; // an ATA drive spins up by itself
        } else if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_ATA_MASK)) {
            code = diskSATAPowerModeBySlot(slot, mode, txNumber, trace);
        } else {
            code = unknownDeviceType(__func__);
        }
        break;
    case DISK_POWER_STATE_ON:
    case DISK_POWER_STATE_OFF:
    case DISK_POWER_STATE_CYCLE:
        code = bspDiskSetDrivePowerModeBySlot(slot, mode);
        break;
    default:
        break;
    }
    return diskTraceStatusIf(__func__, code, trace);
}

DiskInterfaceReturnCode diskTestUnitReadyBySlot(UINT32 slot, int useTimeout, int trace)
{
    DiskInterfaceReturnCode code;
    if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_SAS_MASK)) {
        code = diskScsiTestUnitReadyBySlot(slot, useTimeout, trace);
    } else if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_SATA_DRIVE)) {
        if (trace) {
            OxaPrintf("%s: Does nothing but return DISK_OK\n", __func__);
        }
        code = DISK_OK;
    } else {
        code = unknownDeviceType(__func__);
    }
    return diskTraceStatusIf(__func__, code, trace);
}
