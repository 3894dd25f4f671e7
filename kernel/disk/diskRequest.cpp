#include "kernel/disk/diskRequest.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "kernel/base/oxaPrintf.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskBoardGlue.h"
#include "kernel/disk/diskByteOrder.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskScsiCommands.h"
#include "kernel/disk/diskSense.h"
#include "kernel/services/fatalErrorPolicy.h"

namespace {

constexpr const char* kRequestFatalFile = "diskHWInterface";
constexpr UINT32 kSglUnitBytes = 512;
// A 48-bit command's count register holds 65536 as 0.
constexpr UINT32 kAtaExtChunkSectors = 65536;
constexpr size_t kTraceLineSize = 512;

enum class Transfer { read, write };

const char* statusName(DiskInterfaceReturnCode code) { return getDiskReturnStatusAsString(code); }

// A pending request's bookkeeping belongs to its completion: seeing it
// again here means the request would complete twice.
void pendingRequestFatal(const char* reason) { kernelFatalError(reason, kRequestFatalFile, kDiskFatalErrorId); }

// Appends printf-style text to a trace line, cut at its end.
template <typename... Args>
void lineAppend(char* line, size_t* used, const char* format, Args... args)
{
    if (*used >= kTraceLineSize) {
        return;
    }
    int n = snprintf(line + *used, kTraceLineSize - *used, format, args...);
    *used = n < 0 ? kTraceLineSize : std::min(kTraceLineSize, *used + size_t(n));
}

void traceRequestCdb(const DiskIoTransferPacket* txPacket)
{
    char line[kTraceLineSize];
    size_t used = 0;
    lineAppend(line, &used, "%s(%d):", "diskSendRequestToSlot", int(txPacket->slot));
    for (UINT32 i = 0; i < txPacket->cdbLength && i < kDiskCdbMax; ++i) {
        lineAppend(line, &used, "%lu = 0x%02X; ", static_cast<unsigned long>(i), txPacket->cdb[i]);
    }
    OxaPrintf("%s\n\n", line);
}

void traceDataCdb(const char* caller, const DiskIoTransferPacket* txPacket)
{
    char line[kTraceLineSize];
    size_t used = 0;
    lineAppend(line, &used, "%s: tx %lu - ", caller, static_cast<unsigned long>(txPacket->txNumber));
    for (UINT32 i = 0; i < txPacket->cdbLength; ++i) {
        lineAppend(line, &used, "CBD[%u]=0x%02X, ", unsigned(i), txPacket->cdb[i]);
    }
    OxaPrintf("%s\n", line);
}

DiskInterfaceReturnCode unknownDeviceType(const char* caller)
{
    OxaPrintf("%s: Unknown device type\n", caller);
    return DISK_ERROR_CHANNEL_MEDIA;
}

DiskInterfaceReturnCode traced(const char* caller, DiskInterfaceReturnCode code, int trace)
{
    if (trace) {
        diskTraceStatus(caller, code);
    }
    return code;
}

int slotTrace(UINT32 slot, int trace) { return trace || diskCheckAnyDiskFlags(slot, DISK_FLAG_DBG_TRACE); }

// The drive's logical sector size; false (printed) while it is not known
// or is no whole number of 512-byte units, which the scaling needs.
bool sectorSizeOf(UINT32 slot, const char* caller, UINT32* sectorSize)
{
    DiskDriveInformationStructure* info = diskGetDriveInfo(slot, 0);
    UINT32 size = info != nullptr ? info->driveConfig.sectorSize : 0;
    if (size == 0 || size % kSglUnitBytes != 0) {
        OxaPrintf("%s: slot %u has no usable sector size (%u)\n", caller, unsigned(slot), unsigned(size));
        return false;
    }
    *sectorSize = size;
    return true;
}

DiskCapabilities capabilitiesOf(UINT32 slot)
{
    DiskDriveInformationStructure* info = diskGetDriveInfo(slot, 0);
    return info != nullptr ? info->driveConfig.capable : 0;
}

// --- Read and write in 512-byte units ---

DiskInterfaceReturnCode dataBySlot(Transfer transfer, const char* caller, UINT32 slot, UINT64 startLBA,
                                   UINT32 dataLenInLBA, UINT32 sglCount, DiskSglElement* sgl, UINT32 txNumber,
                                   int trace, DiskQueueId queueId, DiskIOSeqno seqNo)
{
    UINT32 sectorSize = 0;
    if (!sectorSizeOf(slot, caller, &sectorSize)) {
        return DISK_ERROR_COMMAND_BAD_PARAMS;
    }
    UINT32 factor = sectorSize / kSglUnitBytes;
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
                    : diskScsiWriteDataBySlot(slot, realStartLBA, realDataLenInLBA, sglCount, sgl, txNumber,
                                              trace, queueId, seqNo);
    }
    if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_SATA_DRIVE)) {
        return read ? diskSATAReadDataBySlot(slot, realStartLBA, realDataLenInLBA, sglCount, sgl, txNumber, trace,
                                             queueId, seqNo)
                    : diskSATAWriteDataBySlot(slot, realStartLBA, realDataLenInLBA, sglCount, sgl, txNumber,
                                              trace, queueId, seqNo);
    }
    return unknownDeviceType(caller);
}

// --- SCSI READ and WRITE in drive sectors ---

DiskInterfaceReturnCode scsiDataBySlot(Transfer transfer, const char* caller, UINT32 slot, UINT64 startLBA,
                                       UINT32 dataLenInLBA, UINT32 sglCount, DiskSglElement* sgl, UINT32 txNumber,
                                       int trace, DiskQueueId queueId, DiskIOSeqno seqNo)
{
    UINT32 sectorSize = 0;
    if (!sectorSizeOf(slot, caller, &sectorSize)) {
        return traced(caller, DISK_ERROR_COMMAND_BAD_PARAMS, trace);
    }
    bool read = transfer == Transfer::read;
    DiskIoTransferPacket txPacket{};
    txPacket.slot = slot;
    txPacket.dir = read ? DMA_FROM_DEVICE : DMA_TO_DEVICE;
    if (startLBA > kScsiRw10LbaMax || dataLenInLBA > kScsiRw10LengthMax) {
        txPacket.cdbLength = 16;
        txPacket.cdb[0] = read ? SCSI_CMD_READ_16 : SCSI_CMD_WRITE_16;
        putBigEndian(&txPacket.cdb[2], startLBA, 8);
        putBigEndian(&txPacket.cdb[10], dataLenInLBA, 4);
    } else {
        txPacket.cdbLength = 10;
        txPacket.cdb[0] = read ? SCSI_CMD_READ_10 : SCSI_CMD_WRITE_10;
        putBigEndian(&txPacket.cdb[2], startLBA, 4);
        putBigEndian(&txPacket.cdb[7], dataLenInLBA, 2);
    }
    txPacket.dataLengthInBytes = sectorSize * dataLenInLBA;
    txPacket.numSglElements = UINT16(sglCount);
    txPacket.sglList = sgl;
    txPacket.txNumber = txNumber;
    txPacket.txPacket_queueId = queueId;
    txPacket.txPacket_seqNo = seqNo;
    txPacket.timeout = kDiskScsiTimeoutSeconds;
    if (trace) {
        traceDataCdb(caller, &txPacket);
        if (!read) {
            OxaPrintf("%s:  tx %lu - LBAs = 0x%08X, Bytes = 0x%08X\n", caller, static_cast<unsigned long>(txNumber),
                      unsigned(dataLenInLBA), unsigned(txPacket.dataLengthInBytes));
        }
    }
    return traced(caller, diskSendRequestToSlot(&txPacket, DISK_EFLAG_NO_FLAGS_SET, trace), trace);
}

// --- ATA READ and WRITE DMA in drive sectors ---

// The part of a list that covers `units` 512-byte units from `offset`,
// elements split where the part's edges fall inside them; the number of
// elements written, 0 when the list ends first.
UINT32 sglSlice(const DiskSglElement* sgl, UINT32 sglCount, UINT64 offset, UINT64 units, DiskSglElement* slice)
{
    UINT32 written = 0;
    for (UINT32 i = 0; i < sglCount && units > 0; ++i) {
        UINT64 count = sgl[i].count;
        if (offset >= count) {
            offset -= count;
            continue;
        }
        UINT64 take = std::min(count - offset, units);
        slice[written++] = {UINT32(take), static_cast<UINT8*>(sgl[i].buffer) + offset * kSglUnitBytes};
        units -= take;
        offset = 0;
    }
    return units == 0 ? written : 0;
}

DiskInterfaceReturnCode ataChunkedBySlot(const char* caller, UINT32 slot, const DiskIoTransferPacket& pattern,
                                         UINT64 startLBA, UINT32 dataLenInLBA, UINT32 sglCount,
                                         const DiskSglElement* sgl, UINT32 chunkSectors, UINT32 countLimit,
                                         UINT32 sectorSize, int trace)
{
    UINT32 factor = sectorSize / kSglUnitBytes;
    std::unique_ptr<DiskSglElement[]> slice(new (std::nothrow) DiskSglElement[std::max<UINT32>(sglCount, 1)]);
    if (slice == nullptr) {
        OxaPrintf("%s: failed to allocate a list of %u elements\n", caller, unsigned(sglCount));
        return DISK_ERROR;
    }
    DiskInterfaceReturnCode code = DISK_OK;
    for (UINT32 done = 0; done < dataLenInLBA && code == DISK_OK;) {
        UINT32 chunk = std::min(chunkSectors, dataLenInLBA - done);
        UINT32 elements = sglSlice(sgl, sglCount, UINT64(done) * factor, UINT64(chunk) * factor, slice.get());
        if (elements == 0) {
            OxaPrintf("%s: scatter-gather list shorter than the transfer\n", caller);
            return DISK_ERROR_COMMAND_BAD_PARAMS;
        }
        DiskIoTransferPacket txPacket = pattern;
        txPacket.slot = slot;
        txPacket.count = UINT16(chunk == countLimit ? 0 : chunk); // the most a count holds is written as 0
        txPacket.lba = startLBA + done;
        txPacket.dataLengthInBytes = sectorSize * chunk;
        txPacket.numSglElements = UINT16(elements);
        txPacket.sglList = slice.get();
        code = diskSendRequestToSlot(&txPacket, DISK_EFLAG_NO_FLAGS_SET, trace);
        done += chunk;
    }
    return code;
}

DiskInterfaceReturnCode ataDataBySlot(Transfer transfer, const char* caller, UINT32 slot, UINT64 startLBA,
                                      UINT32 dataLenInLBA, UINT32 sglCount, DiskSglElement* sgl, UINT32 txNumber,
                                      int trace, DiskQueueId queueId, DiskIOSeqno seqNo)
{
    UINT32 sectorSize = 0;
    if (!sectorSizeOf(slot, caller, &sectorSize)) {
        return traced(caller, DISK_ERROR_COMMAND_BAD_PARAMS, trace);
    }
    bool read = transfer == Transfer::read;
    DiskIoTransferPacket txPacket{};
    txPacket.slot = slot;
    txPacket.dir = read ? DMA_FROM_DEVICE : DMA_TO_DEVICE;
    txPacket.device = kAtaDeviceLba;
    txPacket.timeout = kDiskAtaTimeoutSeconds;
    txPacket.txNumber = txNumber;
    DiskCapabilities capable = capabilitiesOf(slot);
    bool ext = (capable & DISK_CAPABLE_ATA_48_BIT) != 0 && (capable & DISK_CAPABLE_ATA_64KIO) == 0;
    // A count of 0 would stand for the largest transfer: an empty one goes
    // the chunked way, which sends nothing.
    if (ext && dataLenInLBA > 0 && dataLenInLBA <= kAtaExtChunkSectors) {
        txPacket.command = read ? ATA_CMD_READ_DMA_EXT : ATA_CMD_WRITE_DMA_EXT;
        txPacket.count = UINT16(dataLenInLBA);
        txPacket.lba = startLBA;
        txPacket.dataLengthInBytes = sectorSize * dataLenInLBA;
        txPacket.numSglElements = UINT16(sglCount);
        txPacket.sglList = sgl;
        txPacket.txPacket_queueId = queueId;
        txPacket.txPacket_seqNo = seqNo;
        return traced(caller, diskSendRequestToSlot(&txPacket, DISK_EFLAG_NO_FLAGS_SET, trace), trace);
    }
    // Longer than one command carries: chunks, each with its own part of
    // the caller's list.
    UINT32 chunkSectors = kAtaExtChunkSectors;
    UINT32 countLimit = kAtaExtChunkSectors;
    txPacket.command = read ? ATA_CMD_READ_DMA_EXT : ATA_CMD_WRITE_DMA_EXT;
    if (!ext) {
        chunkSectors = (capable & DISK_CAPABLE_ATA_64KIO) != 0 ? kAtaChunkSectors64k : kAtaChunkSectors;
        countLimit = kAtaChunkSectors;
        txPacket.command = read ? ATA_CMD_READ_DMA : ATA_CMD_WRITE_DMA;
    }
    return traced(caller,
                  ataChunkedBySlot(caller, slot, txPacket, startLBA, dataLenInLBA, sglCount, sgl, chunkSectors,
                                   countLimit, sectorSize, trace),
                  trace);
}

// --- ATA PASS-THROUGH ---

struct PassThroughForm {
    UINT8 cdbLength; // 0: not encoded, sent as a plain ATA command
    UINT8 protocol;  // byte 1
    UINT8 flags;     // byte 2, after T_DIR
    bool tDir;
};

PassThroughForm passThroughFormOf(const DiskIoTransferPacket* txPacket)
{
    switch (txPacket->command) {
    case ATA_CMD_DATA_SET_MANAGEMENT:
    case ATA_CMD_READ_LOG_DMA_EXT: return {16, 0x0D, 0x06, true};
    case ATA_CMD_READ_LOG_EXT: return {16, 0x09, 0x06, true};
    case ATA_CMD_SMART:
        switch (txPacket->feature) {
        case SATA_FEATURE_SMART_READ_DATA:
        case SATA_FEATURE_SMART_READ_LOG: return {12, 0x08, 0x06, true};
        case SATA_FEATURE_SMART_ENABLE_OPS:
        case SATA_FEATURE_SMART_DISABLE_OPS: return {12, 0x06, 0x00, false};
        default: return {12, 0x00, 0x00, true};
        }
    case ATA_CMD_STANDBY_IMMEDIATE:
    case ATA_CMD_IDLE_IMMEDIATE:
    case ATA_CMD_FLUSH_CACHE_EXT: return {12, 0x06, 0x00, false};
    case ATA_CMD_IDENTIFY_DEVICE: return {12, 0x08, 0x05, true};
    case ATA_CMD_SET_FEATURES: return {12, 0x0A, 0x05, true};
    default: return {0, 0, 0, false};
    }
}

void encodePassThrough12(DiskIoTransferPacket* txPacket)
{
    UINT8* cdb = txPacket->cdb;
    cdb[0] = SCSI_CMD_ATA_PASS_THROUGH_12;
    cdb[3] = UINT8(txPacket->feature);
    cdb[4] = UINT8(txPacket->count);
    cdb[5] = UINT8(txPacket->lba);
    cdb[6] = UINT8(txPacket->lba >> 8);
    cdb[7] = UINT8(txPacket->lba >> 16);
    cdb[8] = txPacket->device;
    cdb[9] = txPacket->command;
}

void encodePassThrough16(DiskIoTransferPacket* txPacket)
{
    UINT8* cdb = txPacket->cdb;
    cdb[0] = SCSI_CMD_ATA_PASS_THROUGH_16;
    putBigEndian(&cdb[3], txPacket->feature, 2);
    putBigEndian(&cdb[5], txPacket->count, 2);
    putBigEndian(&cdb[7], txPacket->lba & 0xFFFF, 2);
    putBigEndian(&cdb[9], (txPacket->lba >> 16) & 0xFFFF, 2);
    putBigEndian(&cdb[11], (txPacket->lba >> 32) & 0xFFFF, 2);
    cdb[13] = txPacket->device;
    cdb[14] = txPacket->command;
}

} // namespace

DiskInterfaceReturnCode diskSendRequestToSlot(DiskIoTransferPacket* txPacket, UINT32 eflags, int trace)
{
    checkDiskIoTransferPacket(txPacket);
    UINT32 slot = txPacket->slot;
    if (!diskInterfaceIsInitialised()) {
        if (trace) {
            OxaPrintf("%s(%d): status: %s(0x%02X)\n", __func__, int(slot), statusName(DISK_SYSTEM_NOT_INITIALISED),
                      DISK_SYSTEM_NOT_INITIALISED);
        }
        return DISK_SYSTEM_NOT_INITIALISED;
    }
    DiskAdapterInstance* adapter = nullptr;
    UINT32 channel = 0;
    if (diskGetAdapterAndChannelFromSlot(slot, &adapter, &channel) != 0 || adapter == nullptr ||
        adapter->functions == nullptr || adapter->functions->diskSendScsiCommand == nullptr) {
        OxaPrintf("%s(%d): no adapter serves the slot\n", __func__, int(slot));
        return DISK_ERROR_ADAPTER;
    }
    txPacket->channel = channel;
    if (trace) {
        traceRequestCdb(txPacket);
    }
    DiskInterfaceReturnCode code = DISK_OK;
    for (int retries = 0;; ++retries) {
        if (retries > 0 && code == DISK_IO_PENDING) {
            pendingRequestFatal("Retried a pending I/O");
        }
        txPacket->processType = SENSE_POSTP_NONE;
        // Each send's sense is its own: an earlier attempt's must not stand
        // for a retry that succeeded.
        txPacket->senseData = {};
        code = adapter->functions->diskSendScsiCommand(adapter->controllerDataPointer, txPacket, trace);
        if (txPacket->senseData.valid) {
            if (code == DISK_IO_PENDING) {
                pendingRequestFatal("Sense data on pending I/O");
            } else {
                code = diskConvertSenseCodeToDiskInterfaceReturnCode(txPacket->senseData, &txPacket->processType,
                                                                     trace);
                if (code != DISK_OK) {
                    diskAddToSenseLog(slot, &txPacket->senseData);
                }
            }
        }
        code = diskProcessErrors(slot, code, eflags);
        if (txPacket->processType != SENSE_POSTP_PRIVATE_RETRY || retries >= kDiskPrivateRetriesMax) {
            break;
        }
    }
    if (trace) {
        OxaPrintf("%s(%d): status: %s(0x%02X)\n", __func__, int(slot), statusName(code), code);
    }
    return code;
}

DiskInterfaceReturnCode diskReadDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA, UINT32 sglCount,
                                           DiskSglElement* sgl, UINT32 txNumber, int trace, DiskQueueId queueId,
                                           DiskIOSeqno seqNo)
{
    return traced(__func__,
                  dataBySlot(Transfer::read, __func__, slot, startLBA, dataLenInLBA, sglCount, sgl, txNumber, trace,
                             queueId, seqNo),
                  trace);
}

DiskInterfaceReturnCode diskWriteDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA, UINT32 sglCount,
                                            DiskSglElement* sgl, UINT32 txNumber, int trace, DiskQueueId queueId,
                                            DiskIOSeqno seqNo)
{
    return traced(__func__,
                  dataBySlot(Transfer::write, __func__, slot, startLBA, dataLenInLBA, sglCount, sgl, txNumber, trace,
                             queueId, seqNo),
                  trace);
}

DiskInterfaceReturnCode diskScsiReadDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA, UINT32 sglCount,
                                               DiskSglElement* sgl, UINT32 txNumber, int trace, DiskQueueId queueId,
                                               DiskIOSeqno seqNo)
{
    return scsiDataBySlot(Transfer::read, __func__, slot, startLBA, dataLenInLBA, sglCount, sgl, txNumber, trace,
                          queueId, seqNo);
}

DiskInterfaceReturnCode diskScsiWriteDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA,
                                                UINT32 sglCount, DiskSglElement* sgl, UINT32 txNumber, int trace,
                                                DiskQueueId queueId, DiskIOSeqno seqNo)
{
    return scsiDataBySlot(Transfer::write, __func__, slot, startLBA, dataLenInLBA, sglCount, sgl, txNumber, trace,
                          queueId, seqNo);
}

DiskInterfaceReturnCode diskSATAReadDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA, UINT32 sglCount,
                                               DiskSglElement* sgl, UINT32 txNumber, int trace, DiskQueueId queueId,
                                               DiskIOSeqno seqNo)
{
    return ataDataBySlot(Transfer::read, __func__, slot, startLBA, dataLenInLBA, sglCount, sgl, txNumber, trace,
                         queueId, seqNo);
}

DiskInterfaceReturnCode diskSATAWriteDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA,
                                                UINT32 sglCount, DiskSglElement* sgl, UINT32 txNumber, int trace,
                                                DiskQueueId queueId, DiskIOSeqno seqNo)
{
    return ataDataBySlot(Transfer::write, __func__, slot, startLBA, dataLenInLBA, sglCount, sgl, txNumber, trace,
                         queueId, seqNo);
}

DiskInterfaceReturnCode diskScsiSendSATABySlot(DiskIoTransferPacket* txPacket, UINT32 eflags, int trace)
{
    if (diskCheckAnyDiskFlags(txPacket->slot, DISK_FLAG_DRIVE_STP_DRIVE | DISK_FLAG_DRIVE_SCSI_ATA)) {
        return diskScsiSendSTPBySlot(txPacket, eflags, trace);
    }
    return diskSendRequestToSlot(txPacket, eflags, trace);
}

DiskInterfaceReturnCode diskScsiSendSTPBySlot(DiskIoTransferPacket* txPacket, UINT32 eflags, int trace)
{
    if (txPacket->cdbLength != 0) {
        OxaPrintf("%s: Invalid CDB length, %u, in txPacket - Expected 0\n", __func__, unsigned(txPacket->cdbLength));
        return DISK_ERROR;
    }
    PassThroughForm form = passThroughFormOf(txPacket);
    if (form.cdbLength == 0) {
        OxaPrintf("%s: Unknown SATA command: 0x%02X\n", __func__, txPacket->command);
    } else {
        UINT8 tDir = form.tDir && txPacket->dir == DMA_FROM_DEVICE ? kAtaPassThroughTDir : 0;
        txPacket->cdb[1] = form.protocol;
        txPacket->cdb[2] = UINT8(tDir | form.flags);
        if (form.cdbLength == 16) {
            encodePassThrough16(txPacket);
        } else {
            encodePassThrough12(txPacket);
        }
        txPacket->cdbLength = form.cdbLength;
    }
    return diskSendRequestToSlot(txPacket, eflags, trace);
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
    return traced(__func__, code, trace);
}

DiskInterfaceReturnCode diskScsiFlushCacheBySlot(UINT32 slot, UINT32 txNumber, int trace, DiskQueueId queueId,
                                                 DiskIOSeqno seqNo)
{
    DiskIoTransferPacket txPacket{};
    txPacket.slot = slot;
    txPacket.dir = DMA_TO_DEVICE;
    txPacket.cdbLength = 10;
    txPacket.cdb[0] = SCSI_CMD_SYNCHRONIZE_CACHE_10;
    txPacket.timeout = kDiskScsiTimeoutSeconds;
    txPacket.txNumber = txNumber;
    txPacket.txPacket_queueId = queueId;
    txPacket.txPacket_seqNo = seqNo;
    return traced(__func__, diskSendRequestToSlot(&txPacket, DISK_EFLAG_NO_FLAGS_SET, trace), trace);
}

DiskInterfaceReturnCode diskSATAFlushCacheBySlot(UINT32 slot, int trace, DiskQueueId queueId, DiskIOSeqno seqNo)
{
    DiskIoTransferPacket txPacket{};
    txPacket.slot = slot;
    txPacket.dir = DMA_NONE;
    txPacket.command =
        (capabilitiesOf(slot) & DISK_CAPABLE_HAS_ATA_FLUSH_EXT) != 0 ? ATA_CMD_FLUSH_CACHE_EXT : ATA_CMD_FLUSH_CACHE;
    txPacket.timeout = kDiskAtaTimeoutSeconds;
    txPacket.txPacket_queueId = queueId;
    txPacket.txPacket_seqNo = seqNo;
    return traced(__func__, diskScsiSendSATABySlot(&txPacket, DISK_EFLAG_NO_FLAGS_SET, trace), trace);
}

DiskInterfaceReturnCode diskFreeLbaBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA,
                                          const DiskDriveConfiguration* config, int trace)
{
    if (trace) {
        OxaPrintf("%s: start = 0x%08X%08X, length = 0x%08X\n", __func__, unsigned(startLBA >> 32), unsigned(startLBA),
                  unsigned(dataLenInLBA));
    }
    if (config == nullptr) {
        return traced(__func__, DISK_ERROR_COMMAND_BAD_PARAMS, trace);
    }
    DiskCapabilities capable = config->capable;
    if ((capable & DISK_CAPABLE_HAS_SCSI_UNMAP) != 0) {
        return diskScsiFreeLbaBySlot(slot, startLBA, dataLenInLBA, config, trace);
    }
    if ((capable & DISK_CAPABLE_HAS_ATA_TRIM) != 0) {
        return diskSATAFreeLbaBySlot(slot, startLBA, dataLenInLBA, config, trace);
    }
    return traced(__func__, DISK_OK, trace);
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
    return traced(__func__, code, trace);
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
    return traced(__func__, code, trace);
}
