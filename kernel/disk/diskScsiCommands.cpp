/*
 * Builds SCSI commands for a slot, sends them through diskSendRequestToSlot and decodes some of
 * the answers. Most builders check the length, fill a ScsiCommand and pass it to scsiSendBuffered,
 * which moves the data through an aligned bounce buffer. READ and WRITE instead put the caller's
 * own SGL into the packet. Lengths and addresses enter the CDB in big-endian order, whatever the
 * processor uses. Some functions build on others here: the page lookups use INQUIRY and LOG SENSE,
 * and the power condition display uses MODE SENSE.
 */
#include "kernel/disk/diskScsiCommands.h"

#include <cstdlib>
#include <cstring>

#include "kernel/base/memoryDump.h"
#include "kernel/base/osShims.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/base/textOut.h"
#include "kernel/disk/diskByteOrder.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskRequest.h"
#include "kernel/disk/diskShow.h"

namespace {

constexpr int kTraceLineSize = 512;

enum class Transfer { read, write };

// One SCSI command: its CDB and how its data moves.
struct ScsiCommand {
    UINT32 slot = 0;
    // Sixteen bytes hold the longest CDB built here, READ CAPACITY(16). The bytes start at zero,
    // so a builder sets just the fields it needs.
    UINT8 cdb[16] = {};
    UINT8 cdbLength = 0;
    DiskDmaDataDir dir = DMA_NONE;
    UINT32 eflags = DISK_EFLAG_NO_FLAGS_SET;
    UINT32 length = 0; // bytes of data
    // Default for the builders; sendTestUnitReady replaces it with the time left to its caller.
    UINT32 timeout = kDiskScsiTimeoutSeconds;
    UINT32 txNumber = 0;
};

// Sets what the commands have in common. The caller then fills in the remaining CDB fields,
// including the length: c.length sizes the buffer but does not reach the CDB by itself.
ScsiCommand scsiCommand(UINT32 slot, UINT8 opcode, UINT8 cdbLength, DiskDmaDataDir dir, UINT32 eflags, UINT32 length)
{
    ScsiCommand c;
    c.slot = slot;
    c.cdb[0] = opcode;
    c.cdbLength = cdbLength;
    c.dir = dir;
    c.eflags = eflags;
    c.length = length;
    return c;
}

// Sends the command with `buffer` (null for none) as its one element.
DiskInterfaceReturnCode scsiSend(const ScsiCommand& c, UINT8* buffer, int trace)
{
    DiskIoTransferPacket packet{};
    // Declared beside the packet because the packet points at it during the send.
    DiskSglElement element{};
    packet.slot = c.slot;
    packet.dir = c.dir;
    packet.cdbLength = c.cdbLength;
    memcpy(packet.cdb, c.cdb, c.cdbLength);
    packet.timeout = c.timeout;
    packet.txNumber = c.txNumber;
    // Without a buffer the packet keeps zero elements and a zero data length, which marks a
    // command that moves no data.
    if (buffer != nullptr) {
        diskPacketSetSingleElement(&packet, &element, buffer, c.length);
    }
    return diskSendRequestToSlot(&packet, c.eflags, trace);
}

// Sends through a bounce buffer: data-out commands copy the caller's data
// in; the caller's buffer gets the bounce buffer's bytes back.
DiskInterfaceReturnCode scsiSendBuffered(const char* caller, const ScsiCommand& c, void* dataBuf, int trace)
{
    // dataBuf must have room for c.length bytes in either direction. After a data-out command the
    // same bytes are copied back over it, so it must be writable even then.
    UINT8* bounce = diskBounceBufferAllocate(caller, c.length);
    if (bounce == nullptr) {
        return DISK_ERROR;
    }
    if (c.dir == DMA_TO_DEVICE) {
        memcpy(bounce, dataBuf, c.length);
    }
    DiskInterfaceReturnCode code = scsiSend(c, bounce, trace);
    return diskBounceBufferComplete(caller, code, bounce, dataBuf, c.length);
}

// A transfer length the CDB's length field cannot carry sends nothing.
bool lengthTooLong(const char* caller, UINT32 length, UINT32 limit)
{
    // The limit itself is still accepted. A true result means the caller must stop; the message
    // has been printed.
    if (length <= limit) {
        return false;
    }
    OxaPrintf("%s: length too long: 0x%08X exceeds 0x%X\n", caller, length, limit);
    return true;
}

// Page control goes into the top two bits and the page code into the lower six: control 1 with
// page 0x1A gives 0x5A. Higher bits of control are dropped here, so diskScsiModeSenseBySlot can
// use one of them for another purpose.
UINT8 pageControlByte(UINT8 control, UINT8 pageCode) { return UINT8((control & 3) << 6 | (pageCode & 0x3F)); }

// START STOP UNIT's byte 4 for a power mode; false for a mode it has none for.
bool startStopByte(DiskPowerState mode, UINT8* byte4)
{
    // Byte 4 has the START bit in bit 0 and the power condition in the high four bits: active is
    // 1, idle 2 and standby 3, hence 0x10, 0x20 and 0x30. For other modes byte4 is left alone.
    switch (mode) {
    case DISK_POWER_STATE_START:
        *byte4 = 0x01;
        return true;
    case DISK_POWER_STATE_STOP:
        *byte4 = 0x00;
        return true;
    case DISK_POWER_STATE_ACTIVE:
        *byte4 = 0x10;
        return true;
    case DISK_POWER_STATE_STANDBY:
        *byte4 = 0x30;
        return true;
    case DISK_POWER_STATE_IDLE:
        *byte4 = 0x20;
        return true;
    default:
        return false;
    }
}

DiskInterfaceReturnCode sendTestUnitReady(UINT32 slot, UINT32 seconds, int trace)
{
    ScsiCommand c = scsiCommand(slot, SCSI_CMD_TEST_UNIT_READY, 6, DMA_TO_DEVICE, DISK_EFLAG_NO_FLAGS_SET, 0);
    c.timeout = seconds;
    return scsiSend(c, nullptr, trace);
}

// The UNMAP parameter list: a header and one block descriptor.
constexpr UINT32 kUnmapParameterBytes = 24;
constexpr UINT32 kUnmapBufferBytes = 32;

// Lays out the big-endian list: bytes 0-1 hold the length of what follows them (24 - 2 = 22),
// bytes 2-3 the descriptor length (16), and the descriptor starts at byte 8 with an 8-byte LBA and
// a 4-byte count. The clearing above the fields leaves the reserved bytes zero.
void unmapParameterList(UINT8* list, UINT64 startLba, UINT32 count)
{
    memset(list, 0, kUnmapParameterBytes);
    putBe16(list, kUnmapParameterBytes - 2);
    putBe16(list + 2, 16);
    putBe64(list + 8, startLba);
    putBe32(list + 16, count);
}

void traceUnmapParameterList(const UINT8* list)
{
    // The values are read back out of the list instead of being passed in, so the trace shows what
    // is really sent.
    UINT64 start = getBe64(list + 8);
    UINT32 count = getBe32(list + 16);
    OxaPrintf("ParamList @ 0x%08lX\n", diskPrintAddress(list));
    OxaPrintf("Descriptor for range 0x%08X%08X length 0x%08X\n", UINT32(start >> 32), UINT32(start), count);
    OxaPrintf("paramList.header.dataLengthInBytes = 0x%02X\n", getBe16(list));
    OxaPrintf("paramList.header.descriptorDataLengthInBytes = 0x%02X\n", getBe16(list + 2));
    OxaPrintf("paramList.descriptor.startLba = 0x%08X%08X\n", UINT32(start >> 32), UINT32(start));
    OxaPrintf("paramList.descriptor.lbaCount = 0x%08X\n", count);
    hexDump("paramList", list, int(kUnmapParameterBytes));
}

// The blocks of the next UNMAP: within the drive's maximum, and a whole
// number of its granularity unless it is the last piece. A drive that gives
// no maximum (no block limits page) has the rest freed in one piece.
UINT32 unmapPieceBlocks(UINT32 remaining, const DiskDriveConfiguration* config)
{
    // With 10000 blocks to free, a maximum of 4096 and a granularity of 1000, the pieces are 4000,
    // 4000 and 2000: the first two are trimmed from 4096, and the last is the rest and is not
    // trimmed.
    UINT32 n = remaining;
    if (config->maxFreeSizeInLBA != 0 && config->maxFreeSizeInLBA < n) {
        n = config->maxFreeSizeInLBA;
    }
    UINT32 granularity = config->optimalFreeSizeInLBA;
    // The test against the granularity keeps n above zero. Trimming a piece smaller than one
    // granule would give 0, and the loop in diskScsiFreeLbaBySlot would never advance.
    if (n < remaining && granularity != 0 && n >= granularity) {
        n -= n % granularity;
    }
    return n;
}

DiskInterfaceReturnCode sendUnmap(const char* caller, UINT32 slot, UINT64 startLba, UINT32 count, int trace)
{
    UINT8 list[kUnmapParameterBytes];
    unmapParameterList(list, startLba, count);
    if (trace) {
        traceUnmapParameterList(list);
    }
    ScsiCommand c = scsiCommand(slot, SCSI_CMD_UNMAP, 10, DMA_TO_DEVICE, DISK_EFLAG_NO_FLAGS_SET, kUnmapParameterBytes);
    // Bytes 7-8 of the UNMAP CDB give the length of the parameter list.
    putBe16(c.cdb + 7, kUnmapParameterBytes);
    UINT8* bounce = diskBounceBufferAllocate(caller, kUnmapBufferBytes);
    if (bounce == nullptr) {
        return DISK_ERROR;
    }
    // The list is built on the stack for the trace and then copied, because the adapter transfers
    // from the aligned bounce buffer.
    memcpy(bounce, list, kUnmapParameterBytes);
    DiskInterfaceReturnCode code = scsiSend(c, bounce, trace);
    // The null data buffer means nothing is copied back; the call just frees or keeps the bounce
    // buffer.
    return diskBounceBufferComplete(caller, code, bounce, nullptr, kUnmapParameterBytes);
}

// A list of page codes in ascending order: DISK_OK when `wanted` is in it.
DiskInterfaceReturnCode findInPageList(const UINT8* list, UINT32 entries, UINT8 wanted, const char* found,
                                       const char* caller, bool traceOffsets, int trace)
{
    for (UINT32 i = 0; i < entries; ++i) {
        if (trace) {
            if (traceOffsets) {
                OxaPrintf("%s: offset(i) %u - 0x%02X\n", caller, i, list[i]);
            } else {
                OxaPrintf("VPD: 0x%02X\n", list[i]);
            }
        }
        if (list[i] == wanted) {
            if (trace) {
                OxaPrintf("%s", found);
            }
            return DISK_OK;
        }
        // Ascending order allows an early end: in 00 80 83 B0 the search for 82 stops at 83 with
        // DISK_ERROR. An empty list gives DISK_ERROR as well.
        if (list[i] > wanted) {
            break;
        }
    }
    return DISK_ERROR;
}

void traceDataCdb(const char* caller, const DiskIoTransferPacket* txPacket)
{
    char line[kTraceLineSize];
    TextOut text(line, sizeof line);
    text.add("%s: tx %lu - ", caller, static_cast<unsigned long>(txPacket->txNumber));
    for (UINT32 i = 0; i < txPacket->cdbLength; ++i) {
        text.add("CBD[%u]=0x%02X, ", unsigned(i), txPacket->cdb[i]);
    }
    OxaPrintf("%s\n", line);
}

// READ and WRITE in drive sectors.
DiskInterfaceReturnCode scsiDataBySlot(Transfer transfer, const char* caller, UINT32 slot, UINT64 startLBA,
                                       UINT32 dataLenInLBA, UINT32 sglCount, DiskSglElement* sgl, UINT32 txNumber,
                                       int trace, DiskQueueId queueId, DiskIOSeqno seqNo)
{
    // The sector size turns the length in drive sectors into bytes, so nothing is sent while it is
    // unknown.
    UINT32 sectorSize = 0;
    if (!diskSlotSectorSize(slot, caller, &sectorSize)) {
        return diskTraceStatusIf(caller, DISK_ERROR_COMMAND_BAD_PARAMS, trace);
    }
    bool read = transfer == Transfer::read;
    DiskIoTransferPacket txPacket{};
    txPacket.slot = slot;
    txPacket.dir = read ? DMA_FROM_DEVICE : DMA_TO_DEVICE;
    // Either value being too large for its field in the 10-byte CDB selects the 16-byte form,
    // which has 8 bytes for the LBA and 4 for the length.
    if (startLBA > kScsiRw10LbaMax || dataLenInLBA > kScsiRw10LengthMax) {
        txPacket.cdbLength = 16;
        txPacket.cdb[0] = read ? SCSI_CMD_READ_16 : SCSI_CMD_WRITE_16;
        putBigEndian(&txPacket.cdb[2], startLBA, 8);
        putBigEndian(&txPacket.cdb[10], dataLenInLBA, 4);
    } else {
        txPacket.cdbLength = 10;
        txPacket.cdb[0] = read ? SCSI_CMD_READ_10 : SCSI_CMD_WRITE_10;
        // LBA 0x12345678 with 8 sectors becomes 12 34 56 78 in bytes 2-5 and 00 08 in bytes 7-8.
        putBigEndian(&txPacket.cdb[2], startLBA, 4);
        putBigEndian(&txPacket.cdb[7], dataLenInLBA, 2);
    }
    txPacket.dataLengthInBytes = sectorSize * dataLenInLBA;
    txPacket.numSglElements = UINT16(sglCount);
    // The caller's list is used directly, without a bounce buffer. Its elements count 512-byte
    // units while dataLenInLBA counts drive sectors: with 4096-byte sectors, 8 sectors correspond
    // to 64 units.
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
    return diskTraceStatusIf(caller, diskSendRequestToSlot(&txPacket, DISK_EFLAG_NO_FLAGS_SET, trace), trace);
}

constexpr UINT32 kPageListHeaderBytes = 4;
// The number of page codes that fit behind the 4-byte header in a buffer of kScsiVpdListBytes.
constexpr UINT32 kPageListEntriesMax = kScsiVpdListBytes - kPageListHeaderBytes;

} // namespace

// --- Data commands ---

DiskInterfaceReturnCode diskScsiReadDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA, UINT32 sglCount,
                                               DiskSglElement* sgl, UINT32 txNumber, int trace, DiskQueueId queueId,
                                               DiskIOSeqno seqNo)
{
    // Passing __func__ from here makes traces and messages carry the public function's name and
    // not that of the shared helper.
    return scsiDataBySlot(Transfer::read, __func__, slot, startLBA, dataLenInLBA, sglCount, sgl, txNumber, trace,
                          queueId, seqNo);
}

DiskInterfaceReturnCode diskScsiWriteDataBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA, UINT32 sglCount,
                                                DiskSglElement* sgl, UINT32 txNumber, int trace, DiskQueueId queueId,
                                                DiskIOSeqno seqNo)
{
    return scsiDataBySlot(Transfer::write, __func__, slot, startLBA, dataLenInLBA, sglCount, sgl, txNumber, trace,
                          queueId, seqNo);
}

DiskInterfaceReturnCode diskScsiFlushCacheBySlot(UINT32 slot, UINT32 txNumber, int trace, DiskQueueId queueId,
                                                 DiskIOSeqno seqNo)
{
    // The packet is filled directly because ScsiCommand has no queue id or sequence number. The
    // LBA and block count in the CDB stay zero, which for SYNCHRONIZE CACHE means the whole
    // medium.
    DiskIoTransferPacket txPacket{};
    txPacket.slot = slot;
    txPacket.dir = DMA_TO_DEVICE;
    txPacket.cdbLength = 10;
    txPacket.cdb[0] = SCSI_CMD_SYNCHRONIZE_CACHE_10;
    txPacket.timeout = kDiskScsiTimeoutSeconds;
    txPacket.txNumber = txNumber;
    txPacket.txPacket_queueId = queueId;
    txPacket.txPacket_seqNo = seqNo;
    return diskTraceStatusIf(__func__, diskSendRequestToSlot(&txPacket, DISK_EFLAG_NO_FLAGS_SET, trace), trace);
}

// --- Builders ---

DiskInterfaceReturnCode diskScsiStartStopUnitBySlot(UINT32 slot, DiskPowerState mode, UINT32 txNumber, int trace)
{
    UINT8 byte4 = 0;
    // A mode without a byte 4 value is an error and is turned away before the capabilities are
    // looked at.
    if (!startStopByte(mode, &byte4)) {
        return diskTraceStatusIf(__func__, DISK_ERROR, trace);
    }
    DiskCapabilities capable = diskSlotCapabilities(slot);
    // Asking for standby or idle on a drive without that mode counts as success and sends nothing.
    // Start, stop and active are sent whatever the capabilities say.
    if ((mode == DISK_POWER_STATE_STANDBY && (capable & DISK_CAPABLE_STANDBY_MODE) == 0) ||
        (mode == DISK_POWER_STATE_IDLE && (capable & DISK_CAPABLE_IDLE_MODE) == 0)) {
        return diskTraceStatusIf(__func__, DISK_OK, trace);
    }
    ScsiCommand c = scsiCommand(slot, SCSI_CMD_START_STOP_UNIT, 6, DMA_NONE, DISK_EFLAG_UNIT_ATTENTION_OK, 0);
    c.cdb[4] = byte4;
    c.txNumber = txNumber;
    DiskInterfaceReturnCode code = scsiSend(c, nullptr, trace);
    if (trace) {
        OxaPrintf("%s: tx %lu - status: %s(0x%02X)\n", __func__, static_cast<unsigned long>(txNumber),
                  getDiskReturnStatusAsString(code), unsigned(code));
    }
    return code;
}

// With useTimeout zero there is a single attempt and its result is returned as it is. Otherwise
// the command is repeated until it succeeds, the disk turns out to be absent, or the time is used
// up, which returns DISK_ERROR_ACCESS_TIMEOUT in place of the drive's last answer.
DiskInterfaceReturnCode diskScsiTestUnitReadyBySlot(UINT32 slot, int useTimeout, int trace)
{
    DiskTimeout timeout{};
    UINT32 seconds = diskStartTimeout(&timeout, kScsiTestUnitReadySeconds, kScsiTestUnitReadyIntervalMs);
    for (;;) {
        DiskInterfaceReturnCode code = sendTestUnitReady(slot, seconds, trace);
        if (!useTimeout || code == DISK_OK || code == DISK_ERROR_DISK_NOT_PRESENT) {
            return diskTraceStatusIf(__func__, code, trace);
        }
        // The result serves twice: zero ends the loop, any other value becomes the timeout of the
        // next attempt.
        seconds = diskCheckTimeout(&timeout);
        if (seconds == 0) {
            return diskTraceStatusIf(__func__, DISK_ERROR_ACCESS_TIMEOUT, trace);
        }
    }
}

DiskInterfaceReturnCode diskReceiveDiagnosticBySlot(UINT32 slot, UINT8 pageCode, UINT32 dataLenInBytes, void* dataBuf,
                                                    int trace)
{
    // Checked here as well as in diskSendRequestToSlot, so that an uninitialised system is
    // reported before a bounce buffer is allocated.
    if (!diskInterfaceIsInitialised()) {
        return diskTraceStatusIf(__func__, DISK_SYSTEM_NOT_INITIALISED, trace);
    }
    if (lengthTooLong(__func__, dataLenInBytes, kScsiMaxTransferLength)) {
        return diskTraceStatusIf(__func__, DISK_ERROR_COMMAND_BAD_PARAMS, trace);
    }
    // The length is the most the caller can take, and a shorter answer is accepted through
    // DISK_EFLAG_UNDERRUN_OK. The bounce buffer starts zeroed, so the part the drive did not fill
    // arrives as zeros.
    ScsiCommand c =
        scsiCommand(slot, SCSI_CMD_RECEIVE_DIAGNOSTIC, 6, DMA_FROM_DEVICE, DISK_EFLAG_UNDERRUN_OK, dataLenInBytes);
    // Sets the bit that makes the page code in byte 2 valid; without it the drive would not select
    // the page by that code.
    c.cdb[1] = 0x01;
    c.cdb[2] = pageCode;
    putBe16(c.cdb + 3, dataLenInBytes);
    return diskTraceStatusIf(__func__, scsiSendBuffered(__func__, c, dataBuf, trace), trace);
}

DiskInterfaceReturnCode diskSendDiagnosticBySlot(UINT32 slot, UINT32 dataLenInBytes, void* dataBuf, int trace)
{
    if (!diskInterfaceIsInitialised()) {
        return diskTraceStatusIf(__func__, DISK_SYSTEM_NOT_INITIALISED, trace);
    }
    if (lengthTooLong(__func__, dataLenInBytes, kScsiMaxTransferLength)) {
        return diskTraceStatusIf(__func__, DISK_ERROR_COMMAND_BAD_PARAMS, trace);
    }
    ScsiCommand c =
        scsiCommand(slot, SCSI_CMD_SEND_DIAGNOSTIC, 6, DMA_TO_DEVICE, DISK_EFLAG_NO_FLAGS_SET, dataLenInBytes);
    // The page format bit: it tells the drive that the data sent is laid out as diagnostic pages.
    c.cdb[1] = 0x10;
    putBe16(c.cdb + 3, dataLenInBytes);
    return diskTraceStatusIf(__func__, scsiSendBuffered(__func__, c, dataBuf, trace), trace);
}

DiskInterfaceReturnCode diskScsiLogSenseBySlot(UINT32 slot, UINT8 pageCode, UINT16 parameter, UINT8 control,
                                               UINT32 dataLenInBytes, void* dataBuf, int trace)
{
    if (trace) {
        OxaPrintf("%s(%d): page=0x%x(%d) len=%d\n", __func__, int(slot), pageCode, pageCode, int(dataLenInBytes));
    }
    // Preset for the case where the length is refused, so the closing trace reports that path in
    // the same way as a command that was sent.
    DiskInterfaceReturnCode code = DISK_ERROR_COMMAND_BAD_PARAMS;
    if (!lengthTooLong(__func__, dataLenInBytes, kScsiMaxTransferLength)) {
        ScsiCommand c =
            scsiCommand(slot, SCSI_CMD_LOG_SENSE, 10, DMA_FROM_DEVICE, DISK_EFLAG_UNDERRUN_OK, dataLenInBytes);
        c.cdb[2] = pageControlByte(control, pageCode);
        // Bytes 5-6 name the parameter to start from, bytes 7-8 the room for the answer.
        putBe16(c.cdb + 5, parameter);
        putBe16(c.cdb + 7, dataLenInBytes);
        code = scsiSendBuffered(__func__, c, dataBuf, trace);
    }
    if (trace) {
        OxaPrintf("%s(%d): status: %s(0x%02X)\n", __func__, int(slot), getDiskReturnStatusAsString(code),
                  unsigned(code));
    }
    return code;
}

DiskInterfaceReturnCode diskScsiModeSenseBySlot(UINT32 slot, UINT8 pageCode, UINT8 subPageCode, UINT8 control,
                                                UINT32 dataLenInBytes, void* dataBuf, int trace)
{
    if (lengthTooLong(__func__, dataLenInBytes, kScsiMaxModeLength)) {
        return diskTraceStatusIf(__func__, DISK_ERROR_COMMAND_BAD_PARAMS, trace);
    }
    ScsiCommand c =
        scsiCommand(slot, SCSI_CMD_MODE_SENSE_6, 6, DMA_FROM_DEVICE, DISK_EFLAG_UNDERRUN_OK, dataLenInBytes);
    // One control argument feeds two fields: bit 3 lands here and asks for no block descriptors,
    // and bits 0-1 become the page control below. Control 9 therefore gives 0x08 here and page
    // control 1.
    c.cdb[1] = control & 0x08;
    c.cdb[2] = pageControlByte(control, pageCode);
    c.cdb[3] = subPageCode;
    // MODE SENSE(6) has a single length byte, which is why the limit tested above differs from
    // that of the commands with two-byte lengths.
    c.cdb[4] = UINT8(dataLenInBytes);
    return diskTraceStatusIf(__func__, scsiSendBuffered(__func__, c, dataBuf, trace), trace);
}

DiskInterfaceReturnCode diskModeSelectBySlot(UINT32 slot, UINT32 dataLenInBytes, void* dataBuf, int trace)
{
    if (lengthTooLong(__func__, dataLenInBytes, kScsiMaxModeLength)) {
        return diskTraceStatusIf(__func__, DISK_ERROR_COMMAND_BAD_PARAMS, trace);
    }
    ScsiCommand c = scsiCommand(slot, SCSI_CMD_MODE_SELECT_6, 6, DMA_TO_DEVICE, DISK_EFLAG_UNDERRUN_OK, dataLenInBytes);
    // The save-pages bit: the drive is asked to store the new values and not just to use them for
    // now.
    c.cdb[1] = 0x01;
    c.cdb[4] = UINT8(dataLenInBytes);
    return diskTraceStatusIf(__func__, scsiSendBuffered(__func__, c, dataBuf, trace), trace);
}

DiskInterfaceReturnCode diskScsiReservationInBySlot(UINT32 slot, UINT8 action, UINT32 dataLenInBytes, void* dataBuf,
                                                    int trace)
{
    if (lengthTooLong(__func__, dataLenInBytes, kScsiMaxTransferLength)) {
        return diskTraceStatusIf(__func__, DISK_ERROR_COMMAND_BAD_PARAMS, trace);
    }
    ScsiCommand c =
        scsiCommand(slot, SCSI_CMD_PERSISTENT_RESERVE_IN, 10, DMA_FROM_DEVICE, DISK_EFLAG_NO_FLAGS_SET, dataLenInBytes);
    // Only the low four bits of the action reach the CDB, so an action of 0x12 would be sent as 2.
    c.cdb[1] = action & 0x0F;
    putBe16(c.cdb + 7, dataLenInBytes);
    return diskTraceStatusIf(__func__, scsiSendBuffered(__func__, c, dataBuf, trace), trace);
}

DiskInterfaceReturnCode diskScsiInquiryBySlot(UINT32 slot, UINT32 vpd, UINT32 dataLenInBytes, void* dataBuf, int trace)
{
    if (lengthTooLong(__func__, dataLenInBytes, kScsiMaxTransferLength)) {
        return diskTraceStatusIf(__func__, DISK_ERROR_COMMAND_BAD_PARAMS, trace);
    }
    // Cleared after the length check, so a refused call leaves the buffer alone, while a command
    // that fails without copying anything back leaves zeros and no stale data.
    memset(dataBuf, 0, dataLenInBytes);
    ScsiCommand c = scsiCommand(slot, SCSI_CMD_INQUIRY, 6, DMA_FROM_DEVICE, DISK_EFLAG_UNDERRUN_OK, dataLenInBytes);
    // vpd is wider than a page code because page 0 is itself a valid request, the list of pages;
    // standard data needs a value of its own. A vpd of 0x80 gives 01 80 in bytes 1-2, standard
    // data leaves both zero.
    if (vpd != kScsiInquiryStandardData) {
        c.cdb[1] = 0x01;
        c.cdb[2] = UINT8(vpd);
    }
    putBe16(c.cdb + 3, dataLenInBytes);
    if (trace) {
        OxaPrintf("%s: 0 0x%02X, 1 0x%02X, 2 0x%02X, 3 0x%02X, 4 0x%02X, 5 0x%02X,n", __func__, c.cdb[0], c.cdb[1],
                  c.cdb[2], c.cdb[3], c.cdb[4], c.cdb[5]);
    }
    return diskTraceStatusIf(__func__, scsiSendBuffered(__func__, c, dataBuf, trace), trace);
}

// Both outputs are zeroed first, so they read 0 after any failure. READ CAPACITY(10) answers with
// the address of the last block, not the number of blocks, and that address is stored as it comes.
// Of the block length, the low 16 bits are kept.
DiskInterfaceReturnCode diskScsiCapacityBySlot(UINT32 slot, UINT32* capacity, UINT32* sectorSize, int trace)
{
    *capacity = 0;
    *sectorSize = 0;
    auto* bounce = static_cast<UINT8*>(mallocAlignedZ(kDiskBounceAlignment, kDiskBounceAlignment));
    if (bounce == nullptr) {
        OxaPrintf("%s: failed to allocate cap32\n", __func__);
        return diskTraceStatusIf(__func__, DISK_ERROR, trace);
    }
    ScsiCommand c = scsiCommand(slot, SCSI_CMD_READ_CAPACITY_10, 10, DMA_FROM_DEVICE, DISK_EFLAG_NO_FLAGS_SET,
                                kScsiReadCapacity10Bytes);
    DiskInterfaceReturnCode code = scsiSend(c, bounce, trace);
    // Stricter than diskBounceBufferReleasable: any result but DISK_OK keeps the buffer from being
    // freed.
    if (code != DISK_OK) {
        OxaPrintf("%s: diskScsiCapacityBySlot leak buffer (errorCode = %d)\n", __func__, int(code));
        mallocAlignedAbandon(bounce);
        return diskTraceStatusIf(__func__, code, trace);
    }
    *capacity = getBe32(bounce);
    *sectorSize = getBe32(bounce + 4) & 0xFFFF;
    free(bounce);
    return diskTraceStatusIf(__func__, code, trace);
}

// Outputs are written on DISK_OK only, so the caller must give them their starting values.
// Capability bits are added to what *capable already holds and none is cleared. As in the 10-byte
// form, the capacity is the address of the last block.
DiskInterfaceReturnCode diskScsiCapacity64BySlot(UINT32 slot, UINT64* capacity, DiskCapabilities* capable, int trace)
{
    auto* bounce = static_cast<UINT8*>(mallocAlignedZ(kScsiReadCapacity16Bytes, kDiskBounceAlignment));
    if (bounce == nullptr) {
        OxaPrintf("%s: failed to allocate cap32\n", __func__);
        return diskTraceStatusIf(__func__, DISK_ERROR, trace);
    }
    ScsiCommand c = scsiCommand(slot, SCSI_CMD_SERVICE_ACTION_IN_16, 16, DMA_FROM_DEVICE, DISK_EFLAG_NO_FLAGS_SET,
                                kScsiReadCapacity16Bytes);
    c.cdb[1] = SCSI_SAI_READ_CAPACITY_16;
    // Bytes 10-13 give the room for the answer; the service action in byte 1 is what makes this
    // opcode READ CAPACITY(16).
    putBe32(c.cdb + 10, kScsiReadCapacity16Bytes);
    DiskInterfaceReturnCode code = scsiSend(c, bounce, trace);
    // A drive that does not know the command has finished with the buffer, so that case goes on to
    // the free below and returns its code with the outputs untouched.
    if (code != DISK_OK && code != DISK_ERROR_UNSUPPORTED_COMMAND) {
        OxaPrintf("%s: diskScsiCapacity64BySlot leak buffer (errorCode = %d)\n", __func__, int(code));
        mallocAlignedAbandon(bounce);
        return diskTraceStatusIf(__func__, code, trace);
    }
    if (code == DISK_OK) {
        *capacity = getBe64(bounce);
        // Bit 7 of byte 14 says that the drive manages provisioned blocks, bit 6 that unmapped
        // blocks read as zeros. The second counts only along with the first: 0xC0 sets both
        // capabilities, 0x80 one, and 0x40 none.
        if ((bounce[14] & 0x80) != 0) {
            *capable |= DISK_CAPABLE_HAS_SCSI_LBP;
            if ((bounce[14] & 0x40) != 0) {
                *capable |= DISK_CAPABLE_SCSI_UNMAP_TO_ZERO;
            }
        }
    }
    free(bounce);
    return diskTraceStatusIf(__func__, code, trace);
}

DiskInterfaceReturnCode diskScsiReportOpcodeSupportBySlot(UINT32 slot, UINT8 opcode, UINT16 serviceAction,
                                                          int serviceActionValid, UINT8* buffer, int trace)
{
    memset(buffer, 0, kScsiReportOpcodeBytes);
    ScsiCommand c =
        scsiCommand(slot, SCSI_CMD_MAINTENANCE_IN, 12, DMA_FROM_DEVICE, DISK_EFLAG_UNDERRUN_OK, kScsiReportOpcodeBytes);
    c.cdb[1] = SCSI_MI_REPORT_SUPPORTED_OPCODES;
    // The reporting option: 1 asks about the opcode alone, 2 about the opcode together with the
    // service action in bytes 4-5.
    c.cdb[2] = serviceActionValid ? 2 : 1;
    c.cdb[3] = opcode;
    putBe16(c.cdb + 4, serviceAction);
    putBe32(c.cdb + 6, kScsiReportOpcodeBytes);
    return diskTraceStatusIf(__func__, scsiSendBuffered(__func__, c, buffer, trace), trace);
}

DiskInterfaceReturnCode diskScsiDownloadFirmwareBySlot(UINT32 slot, const void* firmware, UINT32 bufferSize)
{
    (void)slot;
    (void)firmware;
    (void)bufferSize;
    return DISK_OK;
}

// Frees the range piece by piece and stops at the first error. Pieces sent before that stay freed,
// and the return value does not tell how far it got. A length of zero sends nothing and returns
// DISK_OK.
DiskInterfaceReturnCode diskScsiFreeLbaBySlot(UINT32 slot, UINT64 startLBA, UINT32 dataLenInLBA,
                                              const DiskDriveConfiguration* config, int trace)
{
    DiskInterfaceReturnCode code = DISK_OK;
    UINT64 start = startLBA;
    UINT32 remaining = dataLenInLBA;
    while (remaining > 0) {
        UINT32 n = unmapPieceBlocks(remaining, config);
        code = sendUnmap(__func__, slot, start, n, trace);
        if (code != DISK_OK) {
            break;
        }
        start += n;
        remaining -= n;
    }
    return diskTraceStatusIf(__func__, code, trace);
}

DiskInterfaceReturnCode diskScsiCheckSupportedVpdPageBySlot(UINT32 slot, UINT8 vpd, int trace)
{
    UINT8 pages[kScsiVpdListBytes];
    // VPD page 0 is the drive's list of the VPD pages it supports.
    DiskInterfaceReturnCode code = diskScsiInquiryBySlot(slot, 0x00, sizeof pages, pages, trace);
    if (code != DISK_OK) {
        // An absent disk is reported under another code here, so a caller cannot test this
        // function's result for DISK_ERROR_DISK_NOT_PRESENT.
        return code == DISK_ERROR_DISK_NOT_PRESENT ? DISK_ERROR_CHANNEL_MEDIA : code;
    }
    if (trace) {
        OxaPrintf("Looking for vpd = 0x%02X\n", vpd);
    }
    return findInPageList(pages + kPageListHeaderBytes, pages[3], vpd, "Gertcha\n", __func__, false, trace);
}

DiskInterfaceReturnCode diskScsiCheckSupportedLogSensePageBySlot(UINT32 slot, UINT8 pageCode, int trace)
{
    UINT8 pages[kScsiVpdListBytes];
    // Log page 0 lists the supported log pages; parameter and control are not needed for it.
    DiskInterfaceReturnCode code = diskScsiLogSenseBySlot(slot, 0x00, 0, 0, sizeof pages, pages, trace);
    if (code != DISK_OK) {
        return code;
    }
    UINT32 entries = getBe16(pages + 2);
    // The count comes from the drive as a 16-bit number and can exceed what was transferred, so it
    // is cut to the entries the local buffer holds.
    entries = entries < kPageListEntriesMax ? entries : kPageListEntriesMax;
    return findInPageList(pages + kPageListHeaderBytes, entries, pageCode, "Gertcha!\n", __func__, true, trace);
}

namespace {

// The power condition page after MODE SENSE(6)'s 4-byte header (no block
// descriptors): bytes 2-3 the condition bits, the timers from byte 4.
constexpr UINT32 kModeHeaderBytes = 4;

void showPowerConditionTimers(const UINT8* pc)
{
    OxaPrintf("idleAConditionTimer: 0x%04X\n", getBe32(pc + 4));
    OxaPrintf("standbyZConditionTimer: 0x%04X\n", getBe32(pc + 8));
    // pc[1] is the number of bytes after the page's first two. A length of 10 ends at byte 11, the
    // last byte of the standby Z timer, so the short page has nothing more to show. The longer
    // form is read up to pc[39].
    if (pc[1] <= 10) {
        return;
    }
    OxaPrintf("idleBConditionTimer: 0x%04X\n", getBe32(pc + 12));
    OxaPrintf("idleCConditionTimer: 0x%04X\n", getBe32(pc + 16));
    OxaPrintf("standbyYConditionTimer: 0x%04X\n", getBe32(pc + 20));
    // Byte 39 packs three two-bit fields from the top down: 0x94 prints as 2, 1 and 1.
    OxaPrintf("PCMP_CONTROLS_FIDCPC: %X\n", (pc[39] >> 6) & 3);
    OxaPrintf("PCMP_CONTROLS_FSBCPC: %X\n", (pc[39] >> 4) & 3);
    OxaPrintf("PCMP_CONTROLS_FSTCPC: %X\n", (pc[39] >> 2) & 3);
}

} // namespace

// Reads fixed offsets without checking them against length, which serves the dump alone. With a
// long page the last byte used is 4 + 39 = 43, so the buffer must hold at least 44 bytes.
void diskScsiModeSensePowerConditionBySlotShow(const char* title, const UINT8* page, UINT32 length)
{
    hexDump(title, page, int(length));
    // The first header byte does not count itself, so one is added: 0x2B means 44 bytes received.
    OxaPrintf("Received 0x%02X (%u) Bytes:\n", page[0] + 1u, page[0] + 1u);
    const UINT8* pc = page + kModeHeaderBytes;
    OxaPrintf("PCMP_PM_BG_PREF: %X\n", (pc[2] >> 6) & 3);
    OxaPrintf("PCMP_STANDBY_Y: %X\n", pc[2] & 1);
    OxaPrintf("PCMP_STANDBY_Z: %X\n", pc[3] & 1);
    OxaPrintf("PCMP_IDLE_A: %X\n", (pc[3] >> 1) & 1);
    OxaPrintf("PCMP_IDLE_B: %X\n", (pc[3] >> 2) & 1);
    OxaPrintf("PCMP_IDLE_C: %X\n", (pc[3] >> 3) & 1);
    showPowerConditionTimers(pc);
}

DiskInterfaceReturnCode diskScsiModeSensePowerConditionBySlot(UINT32 slot, int trace)
{
    struct Values {
        UINT8 control;
        const char* title;
    };
    // Each control value is 8, which suppresses block descriptors, plus the page control: 0
    // current, 1 changeable, 2 default, 3 saved. The display relies on the 8, because it expects
    // the page directly behind the 4-byte header.
    static constexpr Values kValues[] = {{9, "Power Condition Change"},
                                         {8, "Power Condition Current"},
                                         {10, "Power Condition Default"},
                                         {11, "Power Condition Saved"}};
    for (const Values& v : kValues) {
        UINT8 page[kScsiPowerConditionPageBytes];
        DiskInterfaceReturnCode code =
            diskScsiModeSenseBySlot(slot, kScsiPowerConditionPage, 0, v.control, sizeof page, page, trace);
        // The first failure ends the run, and views shown before it stay on the console. A drive
        // that refuses just the saved values therefore still shows the other three, since saved
        // comes last.
        if (code != DISK_OK) {
            diskTraceStatus(__func__, code);
            return code;
        }
        diskScsiModeSensePowerConditionBySlotShow(v.title, page, sizeof page);
    }
    return DISK_OK;
}
