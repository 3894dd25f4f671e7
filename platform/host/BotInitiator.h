// The host computer's bulk-only mass-storage initiator: a command goes out
// as a 31-byte CBW, its data moves in the direction and length the CBW
// names, and a 13-byte CSW closes it. Every CSW is checked (length,
// signature, tag, residue no larger than the length asked for, status 0 to
// 2); a CSW that fails a check, a phase error or a transport that stops
// answering ends in reset recovery (mass-storage reset, then the halts of
// both bulk endpoints cleared), as the class asks of a host. Halts in a data
// phase are cleared and the CSW read. On top sit the SCSI commands the
// tests and tools need and a seeded block pattern.
#pragma once

#include <cstddef>

#include "platform/host/UsbTransferPort.h"

namespace host {

constexpr UINT32 kCbwSignature = 0x43425355; // "USBC"
constexpr UINT32 kCswSignature = 0x53425355; // "USBS"
constexpr UINT32 kCbwBytes = 31;
constexpr UINT32 kCswBytes = 13;
constexpr UINT32 kBotBlockBytes = 512;

// Class requests to the interface.
constexpr UINT8 kBotResetRequest = 0xFF;
constexpr UINT8 kBotGetMaxLunRequest = 0xFE;

enum class BotDirection { None, In, Out };

struct BotCommand {
    UINT8 lun = 0;
    UINT8 cdb[16] = {};
    UINT8 cdbLength = 0;
    BotDirection direction = BotDirection::None;
    UINT32 length = 0;     // dCBWDataTransferLength
    UINT8* data = nullptr; // length bytes: sent (Out) or filled (In)
};

// What went wrong with a command's transport, if anything.
enum class BotFault {
    None,
    CbwRefused, // the CBW did not go out whole (halt or no answer)
    NoCsw,      // no CSW came (a time-out, or a second halt on bulk-IN)
    CswLength,  // the CSW was not 13 bytes
    CswSignature,
    CswTag,
    CswResidue, // residue above the length asked for
    CswStatus,  // status above 2
    PhaseError, // status 2
};

struct BotStatus {
    BotFault fault = BotFault::None;
    UINT8 status = 0;        // bCSWStatus (valid when fault is None)
    UINT32 residue = 0;      // dCSWDataResidue (valid when fault is None)
    UINT32 actual = 0;       // data bytes moved
    bool dataHalted = false; // the data phase ended on a halt
    bool recovered = false;  // reset recovery ran
    bool good() const { return fault == BotFault::None && status == 0; }
};

class BotInitiator {
public:
    explicit BotInitiator(UsbTransferPort& port, UINT8 bulkOut = 0x01, UINT8 bulkIn = 0x82, UINT16 interface = 0);

    BotStatus command(const BotCommand& command);
    // The CBW's bytes as given (malformed CBWs), then what command() does
    // after its CBW, with the tag read from the bytes and no data phase.
    BotStatus rawCbw(const UINT8* bytes, UINT32 length);

    // Mass-storage reset, then clear-halt of bulk-IN and bulk-OUT; false when
    // one of them fails.
    bool resetRecovery();
    // The device's maximum LUN, or -1 when the request fails.
    int getMaxLun();
    UINT32 lastTag() const { return mTag; }

    // SCSI.
    BotStatus testUnitReady(UINT8 lun);
    // As an operating system readies a disk it has just found: a LUN the
    // device has just attached reports its unit attention (06/28/00) once,
    // and the TEST UNIT READY after it is the one that counts.
    BotStatus testUnitReadyPastAttention(UINT8 lun);
    BotStatus requestSense(UINT8 lun, UINT8* sense, UINT8 allocation = 18);
    BotStatus inquiry(UINT8 lun, UINT8* data, UINT8 allocation = 36);
    // A vital product data page (INQUIRY with EVPD).
    BotStatus inquiryVpd(UINT8 lun, UINT8 page, UINT8* data, UINT8 allocation);
    BotStatus readCapacity10(UINT8 lun, UINT32* lastLba, UINT32* blockBytes);
    BotStatus readCapacity16(UINT8 lun, UINT64* lastLba, UINT32* blockBytes);
    BotStatus read10(UINT8 lun, UINT32 lba, UINT16 blocks, UINT8* data);
    BotStatus write10(UINT8 lun, UINT32 lba, UINT16 blocks, const UINT8* data);
    BotStatus read16(UINT8 lun, UINT64 lba, UINT32 blocks, UINT8* data);
    BotStatus write16(UINT8 lun, UINT64 lba, UINT32 blocks, const UINT8* data);
    BotStatus synchronizeCache10(UINT8 lun);

    // The seeded pattern over a range, by READ/WRITE(10) or (16).
    BotStatus writeSeeded(UINT32 seed, UINT8 lun, UINT64 lba, UINT32 blocks, bool sixteen);
    // The first block that reads back other than the pattern (blocks when
    // all match); *status gets the read's status.
    UINT32 verifySeeded(UINT32 seed, UINT8 lun, UINT64 lba, UINT32 blocks, bool sixteen, BotStatus* status);

private:
    BotStatus dataPhase(const BotCommand& command, BotStatus status);
    BotStatus readCsw(UINT32 tag, UINT32 length, BotStatus status);
    BotStatus recover(BotStatus status, BotFault fault);

    UsbTransferPort& mPort;
    UINT8 mBulkOut;
    UINT8 mBulkIn;
    UINT16 mInterface;
    UINT32 mTag = 0;
};

} // namespace host
