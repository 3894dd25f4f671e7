/*
 * Drives a USB mass-storage device from the host side over bulk-only transport, carrying SCSI
 * commands. A command goes out as a CBW, moves its data if it has any, and ends with a CSW that is
 * checked field by field. Whenever a step breaks the protocol, the fault is recorded and a reset
 * recovery is run before the status is returned. The SCSI calls build a CDB with the helpers below
 * and hand it to command(), so they share its error handling and the running tag.
 */
#include "platform/host/BotInitiator.h"

#include <cstring>
#include <vector>

#include "platform/host/SeededPattern.h"

namespace host {
namespace {

constexpr UINT8 kCbwFlagIn = 0x80;
constexpr UINT8 kToInterfaceClass = 0x21;
constexpr UINT8 kFromInterfaceClass = 0xA1;
// Also the highest CSW status accepted as defined; readCsw treats anything above it as a fault of
// its own.
constexpr UINT8 kPhaseError = 2;

constexpr UINT8 kTestUnitReady = 0x00;
constexpr UINT8 kRequestSense = 0x03;
constexpr UINT8 kSenseUnitAttention = 0x06;
constexpr UINT8 kAscNotReadyToReadyChange = 0x28;
constexpr UINT8 kInquiry = 0x12;
constexpr UINT8 kInquiryEvpd = 0x01;
constexpr UINT8 kReadCapacity10 = 0x25;
constexpr UINT8 kRead10 = 0x28;
constexpr UINT8 kWrite10 = 0x2A;
constexpr UINT8 kSynchronizeCache10 = 0x35;
constexpr UINT8 kRead16 = 0x88;
constexpr UINT8 kWrite16 = 0x8A;
constexpr UINT8 kServiceActionIn16 = 0x9E;
constexpr UINT8 kReadCapacity16Action = 0x10;
constexpr UINT32 kReadCapacity16Bytes = 32;

// CBW and CSW fields are little-endian, while numbers inside a CDB and in SCSI replies are
// big-endian, hence the two pairs of helpers.
void putLe32(UINT8* at, UINT32 value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = UINT8(value >> (8 * i));
    }
}

UINT32 getLe32(const UINT8* at)
{
    return UINT32(at[0]) | UINT32(at[1]) << 8 | UINT32(at[2]) << 16 | UINT32(at[3]) << 24;
}

// Stores the low bytes of value, most significant first, and drops what does not fit: 0x0124 in 2
// bytes shifts by 8, then 0, giving 01 24.
void putBe(UINT8* at, UINT64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        at[i] = UINT8(value >> (8 * (bytes - 1 - i)));
    }
}

UINT64 getBe(const UINT8* at, int bytes)
{
    UINT64 value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = value << 8 | at[i];
    }
    return value;
}

// Keeps the caller's data pointer, so the buffer must stay valid until command() returns. Callers
// fill in the CDB bytes beyond the opcode.
BotCommand scsi(UINT8 lun, UINT8 opcode, UINT8 cdbLength, BotDirection direction, UINT32 length, UINT8* data)
{
    BotCommand command;
    command.lun = lun;
    command.cdb[0] = opcode;
    command.cdbLength = cdbLength;
    command.direction = direction;
    command.length = length;
    command.data = data;
    return command;
}

// The block count appears twice, as bytes in the CBW length and as blocks in the CDB, and both
// come from the same argument so that they agree.
BotCommand transfer10(UINT8 lun, UINT8 opcode, UINT32 lba, UINT16 blocks, BotDirection direction, UINT8* data)
{
    BotCommand command = scsi(lun, opcode, 10, direction, UINT32(blocks) * kBotBlockBytes, data);
    putBe(command.cdb + 2, lba, 4);
    putBe(command.cdb + 7, blocks, 2);
    return command;
}

BotCommand transfer16(UINT8 lun, UINT8 opcode, UINT64 lba, UINT32 blocks, BotDirection direction, UINT8* data)
{
    // A count beyond 32 bits of bytes asks the device to refuse it, not us.
    BotCommand command = scsi(lun, opcode, 16, direction, UINT32(UINT64(blocks) * kBotBlockBytes), data);
    // The CDB keeps the full block count even where the byte length above wraps. With 512-byte
    // blocks, 0x800000 blocks wrap to length 0, and dataPhase then moves nothing.
    putBe(command.cdb + 2, lba, 8);
    putBe(command.cdb + 10, blocks, 4);
    return command;
}

} // namespace

BotInitiator::BotInitiator(UsbTransferPort& port, UINT8 bulkOut, UINT8 bulkIn, UINT16 interface)
    : mPort(port), mBulkOut(bulkOut), mBulkIn(bulkIn), mInterface(interface)
{
}

// A SCSI failure (CSW status 1) is not a fault here: it comes back with fault None, and the caller
// has to look at status.
BotStatus BotInitiator::command(const BotCommand& command)
{
    UINT8 cbw[kCbwBytes] = {};
    // Advanced before use, so consecutive commands carry different tags and a CSW left over from
    // the previous one is caught.
    const UINT32 tag = ++mTag;
    putLe32(cbw, kCbwSignature);
    putLe32(cbw + 4, tag);
    putLe32(cbw + 8, command.length);
    cbw[12] = command.direction == BotDirection::In ? kCbwFlagIn : 0;
    cbw[13] = command.lun;
    cbw[14] = command.cdbLength;
    // The whole CDB field is copied whatever cdbLength says; byte 14 tells the device how much of
    // it counts.
    memcpy(cbw + 15, command.cdb, sizeof(command.cdb));
    const UsbTransfer sent = mPort.bulkOut(mBulkOut, cbw, kCbwBytes);
    if (sent.result != UsbResult::Ok || sent.actual != kCbwBytes) {
        return recover({}, BotFault::CbwRefused);
    }
    const BotStatus status = dataPhase(command, {});
    if (status.fault != BotFault::None) {
        return status;
    }
    return readCsw(tag, command.length, status);
}

// Sends the bytes exactly as given, valid or not, and goes straight to the CSW without a data
// phase.
BotStatus BotInitiator::rawCbw(const UINT8* bytes, UINT32 length)
{
    const UsbTransfer sent = mPort.bulkOut(mBulkOut, bytes, length);
    if (sent.result != UsbResult::Ok || sent.actual != length) {
        return recover({}, BotFault::CbwRefused);
    }
    // Tag and length are taken from the caller's bytes only if those are present. With 10 bytes
    // the tag is read but the length counts as 0, so any nonzero residue is a fault.
    return readCsw(length >= 8 ? getLe32(bytes + 4) : 0, length >= 12 ? getLe32(bytes + 8) : 0, {});
}

BotStatus BotInitiator::dataPhase(const BotCommand& command, BotStatus status)
{
    if (command.direction == BotDirection::None || command.length == 0) {
        return status;
    }
    const bool in = command.direction == BotDirection::In;
    const UINT8 endpoint = in ? mBulkIn : mBulkOut;
    const UsbTransfer moved = in ? mPort.bulkIn(endpoint, command.data, command.length)
                                 : mPort.bulkOut(endpoint, command.data, command.length);
    // Recorded before the result is judged, so a partial count survives a stall or a failure.
    status.actual = moved.actual;
    switch (moved.result) {
    case UsbResult::Ok:
        return status;
    case UsbResult::Stall:
        // A stall here is a legal early end of the data, not a fault. The halt must be cleared for
        // the exchange to go on to the CSW, which on a read uses this same endpoint.
        status.dataHalted = true;
        if (usbClearHalt(mPort, endpoint) != UsbResult::Ok) {
            return recover(status, BotFault::NoCsw);
        }
        return status;
    default:
        return recover(status, BotFault::NoCsw);
    }
}

// Validates from the outside in: arrival, length, signature, tag, then status and residue, so no
// field is believed before the ones that identify the CSW.
BotStatus BotInitiator::readCsw(UINT32 tag, UINT32 length, BotStatus status)
{
    UINT8 csw[kCswBytes] = {};
    UsbTransfer got = mPort.bulkIn(mBulkIn, csw, kCswBytes);
    if (got.result == UsbResult::Stall) {
        // A halt before the CSW is cleared once; a second one means no CSW.
        if (usbClearHalt(mPort, mBulkIn) != UsbResult::Ok) {
            return recover(status, BotFault::NoCsw);
        }
        got = mPort.bulkIn(mBulkIn, csw, kCswBytes);
    }
    if (got.result == UsbResult::Stall || got.result == UsbResult::Timeout || got.result == UsbResult::NotConnected) {
        return recover(status, BotFault::NoCsw);
    }
    if (got.result != UsbResult::Ok || got.actual != kCswBytes) {
        return recover(status, BotFault::CswLength);
    }
    if (getLe32(csw) != kCswSignature) {
        return recover(status, BotFault::CswSignature);
    }
    if (getLe32(csw + 4) != tag) {
        return recover(status, BotFault::CswTag);
    }
    // Stored before the checks below, so the caller sees the reported values even when they cause
    // the fault.
    status.residue = getLe32(csw + 8);
    status.status = csw[12];
    if (status.status == kPhaseError) {
        return recover(status, BotFault::PhaseError);
    }
    if (status.status > kPhaseError) {
        return recover(status, BotFault::CswStatus);
    }
    // The residue is the part of the requested length left unprocessed. For 512 bytes, 512 means
    // nothing was processed, and 513 is impossible.
    if (status.residue > length) {
        return recover(status, BotFault::CswResidue);
    }
    return status;
}

// Keeps what the status already holds, such as the byte count. The fault stays set even when
// recovery succeeds; recovered only tells whether the reset and both halt clears went through.
BotStatus BotInitiator::recover(BotStatus status, BotFault fault)
{
    status.fault = fault;
    status.recovered = resetRecovery();
    return status;
}

// The class reset has to come first, then the halts on both bulk endpoints are cleared; if the
// reset is refused, the endpoints are left alone.
bool BotInitiator::resetRecovery()
{
    const UsbSetup reset = {kToInterfaceClass, kBotResetRequest, 0, mInterface, 0};
    if (mPort.control(reset, nullptr).result != UsbResult::Ok) {
        return false;
    }
    // Held in separate variables so that a failure on the IN endpoint does not skip the OUT
    // endpoint.
    const bool inCleared = usbClearHalt(mPort, mBulkIn) == UsbResult::Ok;
    const bool outCleared = usbClearHalt(mPort, mBulkOut) == UsbResult::Ok;
    return inCleared && outCleared;
}

// Returns the highest LUN number, so 0 means one unit. A stall, or a reply that is not exactly one
// byte, gives -1.
int BotInitiator::getMaxLun()
{
    UINT8 maxLun = 0;
    const UsbSetup setup = {kFromInterfaceClass, kBotGetMaxLunRequest, 0, mInterface, 1};
    const UsbTransfer got = mPort.control(setup, &maxLun);
    return got.result == UsbResult::Ok && got.actual == 1 ? maxLun : -1;
}

BotStatus BotInitiator::testUnitReady(UINT8 lun)
{
    return command(scsi(lun, kTestUnitReady, 6, BotDirection::None, 0, nullptr));
}

// Retries once, and only when the sense data names a unit attention for a medium change. In other
// cases the first result is returned, though the sense data has by then been fetched.
BotStatus BotInitiator::testUnitReadyPastAttention(UINT8 lun)
{
    const BotStatus first = testUnitReady(lun);
    if (first.fault != BotFault::None || first.status != 1) {
        return first;
    }
    UINT8 sense[18] = {};
    const BotStatus asked = requestSense(lun, sense);
    // In fixed-format sense data the key is the low nibble of byte 2, so flag bits above it are
    // masked off: 0x26 still yields key 6. Byte 12 is the additional sense code.
    if (!asked.good() || (sense[2] & 0x0F) != kSenseUnitAttention || sense[12] != kAscNotReadyToReadyChange) {
        return first;
    }
    return testUnitReady(lun);
}

// The sense buffer must hold allocation bytes, since the same value is the transfer length and the
// CDB's limit.
BotStatus BotInitiator::requestSense(UINT8 lun, UINT8* sense, UINT8 allocation)
{
    BotCommand c = scsi(lun, kRequestSense, 6, BotDirection::In, allocation, sense);
    c.cdb[4] = allocation;
    return command(c);
}

BotStatus BotInitiator::inquiry(UINT8 lun, UINT8* data, UINT8 allocation)
{
    BotCommand c = scsi(lun, kInquiry, 6, BotDirection::In, allocation, data);
    // The field is two bytes wide, so an 8-bit allocation leaves its high byte zero: 36 becomes 00
    // 24.
    putBe(c.cdb + 3, allocation, 2);
    return command(c);
}

BotStatus BotInitiator::inquiryVpd(UINT8 lun, UINT8 page, UINT8* data, UINT8 allocation)
{
    BotCommand c = scsi(lun, kInquiry, 6, BotDirection::In, allocation, data);
    c.cdb[1] = kInquiryEvpd;
    c.cdb[2] = page;
    putBe(c.cdb + 3, allocation, 2);
    return command(c);
}

// Both outputs are written even on failure, as zeros if no data arrived, so check the status
// first. The address is that of the last block, one less than the block count.
BotStatus BotInitiator::readCapacity10(UINT8 lun, UINT32* lastLba, UINT32* blockBytes)
{
    UINT8 data[8] = {};
    const BotStatus status = command(scsi(lun, kReadCapacity10, 10, BotDirection::In, sizeof(data), data));
    *lastLba = UINT32(getBe(data, 4));
    *blockBytes = UINT32(getBe(data + 4, 4));
    return status;
}

BotStatus BotInitiator::readCapacity16(UINT8 lun, UINT64* lastLba, UINT32* blockBytes)
{
    UINT8 data[kReadCapacity16Bytes] = {};
    BotCommand c = scsi(lun, kServiceActionIn16, 16, BotDirection::In, sizeof(data), data);
    c.cdb[1] = kReadCapacity16Action;
    // The allocation length of this CDB sits in bytes 10 to 13 and must match the CBW length.
    putBe(c.cdb + 10, sizeof(data), 4);
    const BotStatus status = command(c);
    *lastLba = getBe(data, 8);
    *blockBytes = UINT32(getBe(data + 8, 4));
    return status;
}

BotStatus BotInitiator::read10(UINT8 lun, UINT32 lba, UINT16 blocks, UINT8* data)
{
    return command(transfer10(lun, kRead10, lba, blocks, BotDirection::In, data));
}

BotStatus BotInitiator::write10(UINT8 lun, UINT32 lba, UINT16 blocks, const UINT8* data)
{
    // BotCommand has one pointer for both directions; with direction Out the buffer is only handed
    // to bulkOut, so the cast does not lead to a write here.
    return command(transfer10(lun, kWrite10, lba, blocks, BotDirection::Out, const_cast<UINT8*>(data)));
}

BotStatus BotInitiator::read16(UINT8 lun, UINT64 lba, UINT32 blocks, UINT8* data)
{
    return command(transfer16(lun, kRead16, lba, blocks, BotDirection::In, data));
}

BotStatus BotInitiator::write16(UINT8 lun, UINT64 lba, UINT32 blocks, const UINT8* data)
{
    return command(transfer16(lun, kWrite16, lba, blocks, BotDirection::Out, const_cast<UINT8*>(data)));
}

BotStatus BotInitiator::synchronizeCache10(UINT8 lun)
{
    return command(scsi(lun, kSynchronizeCache10, 10, BotDirection::None, 0, nullptr));
}

// Without sixteen, lba must fit in 32 bits and blocks in 16, as the casts drop the rest: 65536
// blocks would become 0.
BotStatus BotInitiator::writeSeeded(UINT32 seed, UINT8 lun, UINT64 lba, UINT32 blocks, bool sixteen)
{
    std::vector<UINT8> data(size_t(blocks) * kBotBlockBytes);
    patternFill(seed, lba, blocks, data.data(), lun);
    return sixteen ? write16(lun, lba, blocks, data.data()) : write10(lun, UINT32(lba), UINT16(blocks), data.data());
}

// Needs the same seed, LUN and range as the write. The comparison runs even if the read failed,
// against a buffer that began as zeros, so the result means something only when *status is good.
UINT32 BotInitiator::verifySeeded(UINT32 seed, UINT8 lun, UINT64 lba, UINT32 blocks, bool sixteen, BotStatus* status)
{
    std::vector<UINT8> data(size_t(blocks) * kBotBlockBytes);
    *status = sixteen ? read16(lun, lba, blocks, data.data()) : read10(lun, UINT32(lba), UINT16(blocks), data.data());
    return patternFirstDiffering(seed, lba, blocks, data.data(), lun);
}

} // namespace host
