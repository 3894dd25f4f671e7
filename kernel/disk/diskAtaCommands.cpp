#include "kernel/disk/diskAtaCommands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "kernel/base/memoryDump.h"
#include "kernel/base/osShims.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/disk/diskAtaPassThrough.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskRequest.h"
#include "kernel/disk/diskScsiCommands.h"
#include "kernel/disk/diskShow.h"
#include "platform/vx/edrLib.h"

namespace {

// One ATA command's task file and data direction.
struct AtaCommand {
    UINT32 slot = 0;
    UINT8 command = 0;
    UINT16 feature = 0;
    UINT16 count = 0;
    UINT64 lba = 0;
    UINT8 device = 0;
    DiskDmaDataDir dir = DMA_NONE;
    UINT32 txNumber = 0;
};

AtaCommand ataCommand(UINT32 slot, UINT8 command, UINT16 feature, DiskDmaDataDir dir)
{
    AtaCommand c;
    c.slot = slot;
    c.command = command;
    c.feature = feature;
    c.dir = dir;
    return c;
}

AtaCommand smartCommand(UINT32 slot, UINT8 feature, DiskDmaDataDir dir)
{
    AtaCommand c = ataCommand(slot, ATA_CMD_SMART, feature, dir);
    c.lba = kAtaSmartSignatureLba;
    return c;
}

void fillPacket(DiskIoTransferPacket* packet, const AtaCommand& c)
{
    packet->slot = c.slot;
    packet->cdbLength = 0;
    packet->command = c.command;
    packet->feature = c.feature;
    packet->count = c.count;
    packet->lba = c.lba;
    packet->device = c.device;
    packet->dir = c.dir;
    packet->timeout = kDiskAtaTimeoutSeconds;
    packet->txNumber = c.txNumber;
}

// Sends the command with `buffer` (null for none) of `bytes` as its one
// element.
DiskInterfaceReturnCode ataSend(const AtaCommand& c, void* buffer, UINT32 bytes, int trace)
{
    DiskIoTransferPacket packet{};
    DiskSglElement element{};
    fillPacket(&packet, c);
    if (buffer != nullptr) {
        diskPacketSetSingleElement(&packet, &element, buffer, bytes);
    }
    return diskScsiSendSATABySlot(&packet, DISK_EFLAG_NO_FLAGS_SET, trace);
}

// A data-in command through a bounce buffer, copied to `dataBuf`.
DiskInterfaceReturnCode ataReadBuffered(const char* caller, const AtaCommand& c, void* dataBuf, UINT32 bytes, int trace)
{
    UINT8* bounce = diskBounceBufferAllocate(caller, bytes);
    if (bounce == nullptr) {
        return DISK_ERROR;
    }
    DiskInterfaceReturnCode code = ataSend(c, bounce, bytes, trace);
    return diskBounceBufferComplete(caller, code, bounce, dataBuf, bytes);
}

UINT16 blocksOf(UINT32 bytes) { return UINT16((bytes + kAtaBlockBytes - 1) / kAtaBlockBytes); }

UINT32 le16At(const UINT8* at) { return UINT32(at[0]) | UINT32(at[1]) << 8; }

// A 48-bit command's count register holds 65536 as 0.
constexpr UINT32 kAtaExtChunkSectors = 65536;

enum class Transfer { read, write };

// --- READ and WRITE DMA in drive sectors ---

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
        slice[written++] = {UINT32(take), static_cast<UINT8*>(sgl[i].buffer) + offset * kDiskSglUnitBytes};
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
    UINT32 factor = sectorSize / kDiskSglUnitBytes;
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
    if (!diskSlotSectorSize(slot, caller, &sectorSize)) {
        return diskTraceStatusIf(caller, DISK_ERROR_COMMAND_BAD_PARAMS, trace);
    }
    bool read = transfer == Transfer::read;
    DiskIoTransferPacket txPacket{};
    txPacket.slot = slot;
    txPacket.dir = read ? DMA_FROM_DEVICE : DMA_TO_DEVICE;
    txPacket.device = kAtaDeviceLba;
    txPacket.timeout = kDiskAtaTimeoutSeconds;
    txPacket.txNumber = txNumber;
    DiskCapabilities capable = diskSlotCapabilities(slot);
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
        return diskTraceStatusIf(caller, diskSendRequestToSlot(&txPacket, DISK_EFLAG_NO_FLAGS_SET, trace), trace);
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
    return diskTraceStatusIf(caller,
                             ataChunkedBySlot(caller, slot, txPacket, startLBA, dataLenInLBA, sglCount, sgl,
                                              chunkSectors, countLimit, sectorSize, trace),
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
    case ATA_CMD_READ_LOG_DMA_EXT:
        return {kAtaPassThrough16Length, 0x0D, 0x06, true};
    case ATA_CMD_READ_LOG_EXT:
        return {kAtaPassThrough16Length, 0x09, 0x06, true};
    case ATA_CMD_SMART:
        switch (txPacket->feature) {
        case SATA_FEATURE_SMART_READ_DATA:
        case SATA_FEATURE_SMART_READ_LOG:
            return {kAtaPassThrough12Length, 0x08, 0x06, true};
        case SATA_FEATURE_SMART_ENABLE_OPS:
        case SATA_FEATURE_SMART_DISABLE_OPS:
            return {kAtaPassThrough12Length, 0x06, 0x00, false};
        default:
            return {kAtaPassThrough12Length, 0x00, 0x00, true};
        }
    case ATA_CMD_STANDBY_IMMEDIATE:
    case ATA_CMD_IDLE_IMMEDIATE:
    case ATA_CMD_FLUSH_CACHE_EXT:
        return {kAtaPassThrough12Length, 0x06, 0x00, false};
    case ATA_CMD_IDENTIFY_DEVICE:
        return {kAtaPassThrough12Length, 0x08, 0x05, true};
    case ATA_CMD_SET_FEATURES:
        return {kAtaPassThrough12Length, 0x0A, 0x05, true};
    default:
        return {0, 0, 0, false};
    }
}

// --- Trim ---

// How a trim is cut into commands. ATA counts the range table in 512-byte
// blocks whatever the sector size, and `maxTrimLbas` (IDENTIFY word 105)
// limits that count.
struct TrimPlan {
    UINT32 ranges;       // of at most 65535 sectors each
    UINT32 rangeBlocks;  // 512-byte blocks all ranges fill
    UINT32 bufferBlocks; // blocks sent per command
    UINT32 rangesPerBuffer;
};

// A drive that reports no limit (0) is sent one block per command, the
// least any drive with TRIM takes, so that every command makes progress.
TrimPlan trimPlan(UINT32 dataLenInLBA, UINT32 maxTrimLbas)
{
    TrimPlan plan{};
    plan.ranges = (dataLenInLBA + kAtaTrimRangeMaxLength - 1) / kAtaTrimRangeMaxLength;
    plan.rangeBlocks = (plan.ranges * kAtaTrimRangeBytes + kAtaBlockBytes - 1) / kAtaBlockBytes;
    UINT32 limit = maxTrimLbas == 0 ? 1 : maxTrimLbas;
    plan.bufferBlocks = limit < plan.rangeBlocks ? limit : plan.rangeBlocks;
    plan.rangesPerBuffer = plan.bufferBlocks * kAtaBlockBytes / kAtaTrimRangeBytes;
    return plan;
}

void putTrimRange(UINT8* at, UINT64 lba, UINT32 length)
{
    UINT64 entry = (lba & 0xFFFFFFFFFFFFull) | UINT64(length) << 48;
    for (int i = 0; i < 8; ++i) {
        at[i] = UINT8(entry >> (8 * i));
    }
}

// Fills the table with `n` ranges from `*lba`, advancing it and `*length`.
void buildTrimTable(const char* caller, UINT8* table, UINT32 bytes, UINT32 n, UINT64* lba, UINT32* length, int trace)
{
    memset(table, 0, bytes);
    for (UINT32 i = 0; i < n; ++i) {
        UINT32 piece = *length < kAtaTrimRangeMaxLength ? *length : kAtaTrimRangeMaxLength;
        putTrimRange(table + i * kAtaTrimRangeBytes, *lba, piece);
        if (trace) {
            UINT64 entry = UINT64(*lba & 0xFFFFFFFFFFFFull) | UINT64(piece) << 48;
            OxaPrintf("%s:\tRange %03u, startLBA = 0x%08X%08X, length = 0x%08X, startLBALE = 0x%08X%08X, range = "
                      "0x%08X%08X\n",
                      caller, i, UINT32(*lba >> 32), UINT32(*lba), piece, UINT32(*lba >> 32), UINT32(*lba),
                      UINT32(entry >> 32), UINT32(entry));
        }
        *lba += piece;
        *length -= piece;
    }
}

DiskInterfaceReturnCode sendTrim(UINT32 slot, UINT8* table, UINT32 blocks, int trace)
{
    AtaCommand c = ataCommand(slot, ATA_CMD_DATA_SET_MANAGEMENT, kAtaDsmTrim, DMA_TO_DEVICE);
    c.count = UINT16(blocks);
    c.device = kAtaDeviceLba;
    DiskIoTransferPacket packet{};
    DiskSglElement element{};
    fillPacket(&packet, c);
    diskPacketSetSingleElement(&packet, &element, table, blocks * kAtaBlockBytes);
    DiskInterfaceReturnCode code = diskScsiSendSATABySlot(&packet, DISK_EFLAG_NO_FLAGS_SET, trace);
    if (trace) {
        OxaPrintf("%s: ", __func__);
        for (UINT32 i = 0; i < packet.cdbLength; ++i) {
            OxaPrintf("CBD[%u]=0x%02X, ", i, packet.cdb[i]);
        }
        OxaPrintf("\n");
    }
    return code;
}

// --- Log directories ---

constexpr UINT8 kLogDirectory = 0x00;
constexpr UINT32 kLogPageBytes = 512;

// Stops the calling task as a faulting one: a log read of part of a cache
// line breaks an invariant every caller keeps.
void assertCacheLineMultiple(const char* caller, UINT32 countInBytes)
{
    char text[vx::EDR_MSG_LEN];
    snprintf(text, sizeof text,
             "%s(%s:%u): ASSERTION FAILED (KESP-55): address or size %p not a multiple of cacheline; please 'tt' "
             "the faulting thread\n",
             caller, __FILE__, unsigned(__LINE__), reinterpret_cast<void*>(uintptr_t(countInBytes)));
    diskAssertionFault(text, nullptr);
}

// The pages a log set's directory gives `log`.
DiskInterfaceReturnCode checkLogSets(UINT32 slot, UINT32 logAndFlags, UINT32* countInPages, int trace)
{
    DiskCapabilities capable = diskSlotCapabilities(slot);
    UINT8 log = UINT8(logAndFlags & kAtaLogAddressMask);
    DiskInterfaceReturnCode code = DISK_ERROR;
    *countInPages = 0;
    if ((logAndFlags & kAtaLogTryGpl) != 0 && (capable & DISK_CAPABLE_ATA_GPL) != 0) {
        code = diskSATACheckSupportedGPLLogBySlot(slot, log, countInPages, trace);
    }
    if (*countInPages == 0 && code != DISK_OK && (logAndFlags & kAtaLogTrySmart) != 0 &&
        (capable & DISK_CAPABLE_ATA_SMART_LOGS) != 0) {
        code = diskSATACheckSupportedSmartLogBySlot(slot, log, countInPages, trace);
    }
    return code;
}

} // namespace

// --- Data commands ---

DiskInterfaceReturnCode diskSATAReadDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA, UINT32 sglCount,
                                               DiskSglElement* sgl, UINT32 txNumber, int trace, DiskQueueId queueId,
                                               DiskIOSeqno seqNo)
{
    return ataDataBySlot(Transfer::read, __func__, slot, startLBA, dataLenInLBA, sglCount, sgl, txNumber, trace,
                         queueId, seqNo);
}

DiskInterfaceReturnCode diskSATAWriteDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA, UINT32 sglCount,
                                                DiskSglElement* sgl, UINT32 txNumber, int trace, DiskQueueId queueId,
                                                DiskIOSeqno seqNo)
{
    return ataDataBySlot(Transfer::write, __func__, slot, startLBA, dataLenInLBA, sglCount, sgl, txNumber, trace,
                         queueId, seqNo);
}

DiskInterfaceReturnCode diskSATAFlushCacheBySlot(UINT32 slot, int trace, DiskQueueId queueId, DiskIOSeqno seqNo)
{
    DiskIoTransferPacket txPacket{};
    txPacket.slot = slot;
    txPacket.dir = DMA_NONE;
    txPacket.command = (diskSlotCapabilities(slot) & DISK_CAPABLE_HAS_ATA_FLUSH_EXT) != 0 ? ATA_CMD_FLUSH_CACHE_EXT
                                                                                          : ATA_CMD_FLUSH_CACHE;
    txPacket.timeout = kDiskAtaTimeoutSeconds;
    txPacket.txPacket_queueId = queueId;
    txPacket.txPacket_seqNo = seqNo;
    return diskTraceStatusIf(__func__, diskScsiSendSATABySlot(&txPacket, DISK_EFLAG_NO_FLAGS_SET, trace), trace);
}

// --- ATA PASS-THROUGH ---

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
        const AtaPassThroughFields fields{.protocol = form.protocol,
                                          .flags = UINT8(tDir | form.flags),
                                          .feature = txPacket->feature,
                                          .count = txPacket->count,
                                          .lba = txPacket->lba,
                                          .device = txPacket->device,
                                          .command = txPacket->command};
        diskAtaPassThroughEncode(fields, form.cdbLength, txPacket->cdb);
        txPacket->cdbLength = form.cdbLength;
    }
    return diskSendRequestToSlot(txPacket, eflags, trace);
}

// --- Builders ---

DiskInterfaceReturnCode diskSATAPowerModeBySlot(UINT32 slot, DiskPowerState mode, UINT32 txNumber, int trace)
{
    UINT8 command = 0;
    if (mode == DISK_POWER_STATE_STANDBY) {
        command = ATA_CMD_STANDBY_IMMEDIATE;
    } else if (mode == DISK_POWER_STATE_IDLE) {
        command = ATA_CMD_IDLE_IMMEDIATE;
    } else {
        return diskTraceStatusIf(__func__, DISK_OK, trace);
    }
    AtaCommand c = ataCommand(slot, command, 0, DMA_NONE);
    c.txNumber = txNumber;
    return diskTraceStatusIf(__func__, ataSend(c, nullptr, 0, trace), trace);
}

DiskInterfaceReturnCode diskSATAEnableSmartBySlot(UINT32 slot, int enable, int trace)
{
    UINT8 feature = enable ? SATA_FEATURE_SMART_ENABLE_OPS : SATA_FEATURE_SMART_DISABLE_OPS;
    DiskInterfaceReturnCode code = ataSend(smartCommand(slot, feature, DMA_NONE), nullptr, 0, trace);
    if (trace) {
        OxaPrintf("SMART is %s\n", enable && code == DISK_OK ? "enabled" : "disabled");
    }
    return diskTraceStatusIf(__func__, code, trace);
}

DiskInterfaceReturnCode diskSATAReadSmartBySlot(UINT32 slot, void* buffer, int trace)
{
    memset(buffer, 0, kAtaBlockBytes);
    if (trace) {
        OxaPrintf("%s(%u): SATAcmd=0xB0 (SMART READ DATA)\n", __func__, slot);
    }
    AtaCommand c = smartCommand(slot, SATA_FEATURE_SMART_READ_DATA, DMA_FROM_DEVICE);
    c.count = 1;
    return diskTraceStatusIf(__func__, ataReadBuffered(__func__, c, buffer, kAtaBlockBytes, trace), trace);
}

DiskInterfaceReturnCode diskSATAInquiryBySlot(UINT32 slot, void* buffer, int trace)
{
    memset(buffer, 0, kAtaIdentifyBytes);
    if (trace) {
        OxaPrintf("%s, buffer@ 0x%08lX\n", __func__, diskPrintAddress(buffer));
    }
    AtaCommand c = ataCommand(slot, ATA_CMD_IDENTIFY_DEVICE, 0, DMA_FROM_DEVICE);
    DiskInterfaceReturnCode code = ataReadBuffered(__func__, c, buffer, kAtaIdentifyBytes, trace);
    if (trace && code == DISK_OK) {
        dumpMemoryBytesEx("Inq:", buffer, 32, 16);
    }
    return diskTraceStatusIf(__func__, code, trace);
}

DiskInterfaceReturnCode diskSATASetFeaturesBySlot(UINT32 slot, UINT8 subCommand, int trace)
{
    AtaCommand c = ataCommand(slot, ATA_CMD_SET_FEATURES, subCommand, DMA_TO_DEVICE);
    return diskTraceStatusIf(__func__, ataSend(c, nullptr, 0, trace), trace);
}

// The block count is the image's size in 512-byte blocks (count register
// bits 0-7, LBA low bits 8-15); a size the 16-bit count cannot carry whole
// is refused rather than cut short.
DiskInterfaceReturnCode diskSATADownloadMicrocodeBySlot(UINT32 slot, UINT32 sizeInBytes, UINT32 sglCount,
                                                        DiskSglElement* sgl, int trace)
{
    DiskCapabilities capable = diskSlotCapabilities(slot);
    UINT8 command = 0;
    if ((capable & DISK_CAPABLE_ATA_MICROCODE_UPDATE_DMA) != 0) {
        command = ATA_CMD_DOWNLOAD_MICROCODE_DMA;
    } else if ((capable & DISK_CAPABLE_ATA_MICROCODE_UPDATE) != 0) {
        command = ATA_CMD_DOWNLOAD_MICROCODE;
    } else {
        OxaPrintf("%s: Drive in slot %u does not support microcode update\n", __func__, slot);
        return diskTraceStatusIf(__func__, DISK_ERROR, trace);
    }
    UINT32 blocks = sizeInBytes / kAtaBlockBytes;
    if (sizeInBytes % kAtaBlockBytes != 0 || blocks == 0 || blocks > 0xFFFF) {
        OxaPrintf("%s: microcode of 0x%08X bytes is not 1 to 65535 whole blocks of 512 bytes\n", __func__, sizeInBytes);
        return diskTraceStatusIf(__func__, DISK_ERROR_COMMAND_BAD_PARAMS, trace);
    }
    AtaCommand c = ataCommand(slot, command, SATA_MICROCODE_DOWNLOAD_AND_ACTIVATE, DMA_TO_DEVICE);
    c.count = UINT16(blocks & 0xFF);
    c.lba = (blocks >> 8) & 0xFF;
    DiskIoTransferPacket packet{};
    fillPacket(&packet, c);
    packet.dataLengthInBytes = sizeInBytes;
    packet.numSglElements = UINT16(sglCount);
    packet.sglList = sgl;
    return diskTraceStatusIf(__func__, diskScsiSendSATABySlot(&packet, DISK_EFLAG_NO_FLAGS_SET, trace), trace);
}

DiskInterfaceReturnCode diskSATATestUnitReadyBySlot(UINT32 slot, int useTimeout, int trace)
{
    (void)slot;
    (void)useTimeout;
    return diskTraceStatusIf(__func__, DISK_OK, trace);
}

DiskInterfaceReturnCode diskSATAFreeLbaBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA,
                                              const DiskDriveConfiguration* config, int trace)
{
    if (trace) {
        OxaPrintf("%s: start = 0x%08X%08X, length = 0x%08X\n", __func__, UINT32(startLBA >> 32), UINT32(startLBA),
                  dataLenInLBA);
        OxaPrintf("%s: maxTrimLbas = %u\n", __func__, config->maxTrimLbas);
    }
    if (dataLenInLBA == 0) {
        return diskTraceStatusIf(__func__, DISK_OK, trace);
    }
    TrimPlan plan = trimPlan(dataLenInLBA, config->maxTrimLbas);
    UINT32 bufferBytes = plan.bufferBlocks * kAtaBlockBytes;
    if (trace) {
        OxaPrintf("%s: maxTrimLbas = %u, rangeSectors=%u, min = %u\n", __func__, config->maxTrimLbas, plan.rangeBlocks,
                  plan.bufferBlocks);
        OxaPrintf("%s: rangeCount = %u, rangeSectors = %u, rangesPerBuffer = %u, bufferSize in LBA = %u\n", __func__,
                  plan.ranges, plan.rangeBlocks, plan.rangesPerBuffer, plan.bufferBlocks);
    }
    auto* table = static_cast<UINT8*>(mallocAligned(bufferBytes, kDiskBounceAlignment));
    if (table == nullptr) {
        OxaPrintf("%s: Buffer Allocation Failed\n", __func__);
        return diskTraceStatusIf(__func__, DISK_ERROR, trace);
    }
    UINT64 lba = startLBA;
    UINT32 length = dataLenInLBA;
    for (UINT32 left = plan.ranges; left > 0;) {
        UINT32 n = left < plan.rangesPerBuffer ? left : plan.rangesPerBuffer;
        if (trace) {
            OxaPrintf("%s: Building range table for %u ranges out of %u\n", __func__, n, left);
        }
        buildTrimTable(__func__, table, bufferBytes, n, &lba, &length, trace);
        DiskInterfaceReturnCode code = sendTrim(slot, table, plan.bufferBlocks, trace);
        if (code != DISK_OK) {
            OxaPrintf("%s: diskSATAFreeLbaBySlot leak buffer (errorCode = %d)\n", __func__, int(code));
            mallocAlignedAbandon(table);
            return diskTraceStatusIf(__func__, code, trace);
        }
        if (trace) {
            OxaPrintf("%s:Success!\n\n\n", __func__);
        }
        left -= n;
    }
    free(table);
    return diskTraceStatusIf(__func__, DISK_OK, trace);
}

// --- Logs ---

DiskInterfaceReturnCode diskSATAReadGPLogBySlot(UINT32 slot, UINT8 logAddress, UINT16 page, void* returnBuffer,
                                                UINT32 countInBytes, int trace)
{
    if (trace) {
        OxaPrintf("%s: log = 0x%02X, page = 0x%04X, count = %lu\n", __func__, logAddress, page,
                  static_cast<unsigned long>(countInBytes));
    }
    if (countInBytes % kDiskBounceAlignment != 0) {
        assertCacheLineMultiple(__func__, countInBytes);
        return DISK_ERROR;
    }
    bool dma = (diskSlotCapabilities(slot) & DISK_CAPABLE_ATA_GPL_DMA) != 0;
    AtaCommand c = ataCommand(slot, dma ? ATA_CMD_READ_LOG_DMA_EXT : ATA_CMD_READ_LOG_EXT, 0, DMA_FROM_DEVICE);
    c.lba = UINT64(page) * 256 + logAddress;
    c.count = blocksOf(countInBytes);
    return diskTraceStatusIf(__func__, ataReadBuffered(__func__, c, returnBuffer, countInBytes, 0), trace);
}

DiskInterfaceReturnCode diskSATAReadSmartLogBySlot(UINT32 slot, UINT8 logAddress, void* returnBuffer,
                                                   UINT32 countInBytes, int trace)
{
    if (trace) {
        OxaPrintf("%s: log = 0x%02X, count = %lu\n", __func__, logAddress, static_cast<unsigned long>(countInBytes));
    }
    memset(returnBuffer, 0, countInBytes);
    AtaCommand c = smartCommand(slot, SATA_FEATURE_SMART_READ_LOG, DMA_FROM_DEVICE);
    c.lba |= logAddress;
    c.count = blocksOf(countInBytes);
    return diskTraceStatusIf(__func__, ataSend(c, returnBuffer, countInBytes, 0), trace);
}

DiskInterfaceReturnCode diskSATACheckSupportedGPLLogBySlot(UINT32 slot, UINT8 log, UINT32* countInPages, int trace)
{
    *countInPages = 0;
    if (trace) {
        OxaPrintf("%s: log adress = 0x%03X\n", __func__, log);
    }
    UINT8 directory[kLogPageBytes];
    memset(directory, 0x5A, sizeof directory);
    DiskInterfaceReturnCode code = diskSATAReadGPLogBySlot(slot, kLogDirectory, 0, directory, sizeof directory, trace);
    if (code != DISK_OK) {
        return diskTraceStatusIf(__func__, code, trace);
    }
    if (trace) {
        hexDump("GPL Supported Log(after)", directory, int(sizeof directory));
    }
    UINT32 version = le16At(directory);
    if (version != kAtaGplVersion) {
        OxaPrintf("%s: Invalid GPL Version number 0x%04X, expected 0x0001\n", __func__, version);
        return diskTraceStatusIf(__func__, DISK_ERROR, trace);
    }
    *countInPages = le16At(directory + 2 * log);
    if (trace) {
        OxaPrintf("%s: Exit with count = %u\n", __func__, *countInPages);
    }
    return diskTraceStatusIf(__func__, DISK_OK, trace);
}

DiskInterfaceReturnCode diskSATACheckSupportedSmartLogBySlot(UINT32 slot, UINT8 log, UINT32* countInPages, int trace)
{
    *countInPages = 0;
    if (trace) {
        OxaPrintf("%s: log adress = 0x%02X\n", __func__, log);
    }
    auto* directory = static_cast<UINT8*>(mallocAligned(kLogPageBytes, kDiskBounceAlignment));
    if (directory == nullptr) {
        OxaPrintf("%s: failed to allocate aligned buffer of size 0x%08X; returning DISK_ERROR\n", __func__,
                  kLogPageBytes);
        return diskTraceStatusIf(__func__, DISK_ERROR, trace);
    }
    DiskInterfaceReturnCode code = diskSATAReadSmartLogBySlot(slot, kLogDirectory, directory, kLogPageBytes, trace);
    if (!diskBounceBufferReleasable(code)) {
        return diskTraceStatusIf(__func__, diskBounceBufferComplete(__func__, code, directory, nullptr, 0), trace);
    }
    if (code == DISK_OK) {
        if (trace) {
            hexDump("SL Supported Page", directory, int(kLogPageBytes));
        }
        // Without a version the directory lists nothing: only the summary
        // error log (one page) is assumed.
        if (le16At(directory) == 1) {
            *countInPages = directory[2 * log];
        } else {
            *countInPages = log == 1 ? 1 : 0;
        }
    }
    free(directory);
    return diskTraceStatusIf(__func__, code, trace);
}

DiskInterfaceReturnCode diskSATACheckSupportedLogBySlot(UINT32 slot, UINT32 logAndFlags, UINT32* countInPages,
                                                        int trace)
{
    if (trace) {
        OxaPrintf("%s: log/flags = 0x%03X, 0x%08lX\n", __func__, logAndFlags, diskPrintAddress(countInPages));
    }
    DiskInterfaceReturnCode code = checkLogSets(slot, logAndFlags, countInPages, trace);
    if (trace) {
        OxaPrintf("%s: Exit with page count %u\n", __func__, *countInPages);
    }
    return diskTraceStatusIf(__func__, code, trace);
}

DiskInterfaceReturnCode diskSATAReadGPLLogPageBySlot(UINT32 slot, UINT8 logAddress, UINT16 page, UINT32 pagePages,
                                                     UINT8** returnBuffer, int trace)
{
    UINT32 bytes = pagePages * kLogPageBytes;
    auto* data = static_cast<UINT8*>(mallocAligned(bytes, kDiskBounceAlignment));
    if (data == nullptr) {
        OxaPrintf("%s: Failed to allocate data buffer\n", __func__);
        return diskTraceStatusIf(__func__, DISK_ERROR, trace);
    }
    DiskInterfaceReturnCode code = diskSATAReadGPLogBySlot(slot, logAddress, page, data, bytes, trace);
    if (code == DISK_OK) {
        *returnBuffer = data;
    } else {
        free(data);
    }
    if (trace) {
        OxaPrintf("%s: Exit with errorCode = %s (0x%04X) \n", __func__, getDiskReturnStatusAsString(code),
                  unsigned(code));
    }
    return code;
}

// SMART READ LOG has no page offset: the log is read from its start and the
// wanted pages moved to the front.
DiskInterfaceReturnCode diskSATAReadSmartLogPageBySlot(UINT32 slot, UINT8 logAddress, UINT16 page, UINT32 pagePages,
                                                       UINT8** returnBuffer, int trace)
{
    UINT32 bytes = (UINT32(page) + pagePages) * kLogPageBytes;
    auto* data = static_cast<UINT8*>(mallocAligned(bytes, kDiskBounceAlignment));
    if (data == nullptr) {
        OxaPrintf("%s: Failed to allocate data buffer\n", __func__);
        return diskTraceStatusIf(__func__, DISK_ERROR, trace);
    }
    DiskInterfaceReturnCode code = diskSATAReadSmartLogBySlot(slot, logAddress, data, bytes, trace);
    if (!diskBounceBufferReleasable(code)) {
        return diskTraceStatusIf(__func__, diskBounceBufferComplete(__func__, code, data, nullptr, 0), trace);
    }
    if (code != DISK_OK) {
        free(data);
        return diskTraceStatusIf(__func__, code, trace);
    }
    // Shrunk into a new aligned buffer: the caller may hand it to a packet.
    auto* shrunk = static_cast<UINT8*>(mallocAligned(pagePages * kLogPageBytes, kDiskBounceAlignment));
    if (shrunk == nullptr) {
        OxaPrintf("%s: Failed to reallocate data buffer\n", __func__);
        free(data);
        return diskTraceStatusIf(__func__, DISK_ERROR, trace);
    }
    memcpy(shrunk, data + UINT32(page) * kLogPageBytes, pagePages * kLogPageBytes);
    free(data);
    *returnBuffer = shrunk;
    return diskTraceStatusIf(__func__, code, trace);
}

DiskInterfaceReturnCode diskSATAReadLogPageBySlot(UINT32 slot, UINT32 logAndFlags, UINT16 page, UINT32 pagePages,
                                                  UINT8** returnBuffer, int trace)
{
    if (trace) {
        OxaPrintf("%s: log/flags = 0x%03X\n", __func__, logAndFlags);
    }
    DiskCapabilities capable = diskSlotCapabilities(slot);
    UINT8 log = UINT8(logAndFlags & kAtaLogAddressMask);
    DiskInterfaceReturnCode code = DISK_ERROR;
    UINT32 logPages = 0;
    bool read = false;
    if ((logAndFlags & kAtaLogTryGpl) != 0 && (capable & DISK_CAPABLE_ATA_GPL) != 0) {
        code = diskSATACheckSupportedGPLLogBySlot(slot, log, &logPages, trace);
        if (code == DISK_OK && logPages >= pagePages) {
            if (trace) {
                OxaPrintf("%s: logAddress = 0x%03X, logPages = %u,  page = 0x%04X, pagePages = %u\n", __func__,
                          logAndFlags, logPages, page, pagePages);
            }
            code = diskSATAReadGPLLogPageBySlot(slot, log, page, pagePages, returnBuffer, trace);
            read = code == DISK_OK;
        }
    }
    if (!read && (logAndFlags & kAtaLogTrySmart) != 0 && (capable & DISK_CAPABLE_ATA_SMART_LOGS) != 0) {
        code = diskSATACheckSupportedSmartLogBySlot(slot, log, &logPages, trace);
        if (code == DISK_OK && logPages >= pagePages) {
            code = diskSATAReadSmartLogPageBySlot(slot, log, page, pagePages, returnBuffer, trace);
        }
    }
    return diskTraceStatusIf(__func__, code, trace);
}

DiskInterfaceReturnCode diskSATACheckSupportedDeviceStatisticsPageBySlot(UINT32 slot, UINT8 page, UINT32* pagePages,
                                                                         int trace)
{
    *pagePages = 0;
    if (trace) {
        OxaPrintf("%s:\n", __func__);
    }
    UINT32 logPages = 0;
    DiskInterfaceReturnCode code = diskSATACheckSupportedLogBySlot(slot, kAtaDeviceStatisticsLog, &logPages, trace);
    if (code != DISK_OK || logPages == 0) {
        return diskTraceStatusIf(__func__, code, trace);
    }
    UINT8* list = nullptr;
    code = diskSATAReadLogPageBySlot(slot, kAtaDeviceStatisticsLog, 0, 1, &list, trace);
    if (list == nullptr) {
        return diskTraceStatusIf(__func__, code, trace);
    }
    if ((list[0] & 0x80) != 0) {
        *pagePages = list[9 + page];
    }
    free(list);
    return diskTraceStatusIf(__func__, code, trace);
}

DiskInterfaceReturnCode diskSATAReadDeviceStatisticsPageBySlot(UINT32 slot, UINT8 page, UINT32 pagePages, void* buffer,
                                                               int trace)
{
    UINT8* pages = nullptr;
    DiskInterfaceReturnCode code =
        diskSATAReadLogPageBySlot(slot, kAtaDeviceStatisticsLog, page, pagePages, &pages, trace);
    if (pages == nullptr) {
        return diskTraceStatusIf(__func__, code == DISK_OK ? DISK_ERROR : code, trace);
    }
    memcpy(buffer, pages, pagePages * kLogPageBytes);
    free(pages);
    return diskTraceStatusIf(__func__, code, trace);
}
