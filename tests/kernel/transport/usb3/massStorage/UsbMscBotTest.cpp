// The bulk-only transport as a host sees it: commands by the host's length,
// the answer's size and the direction, malformed CBWs and their recovery,
// over the scripted controller with the process's rings answered in memory.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "kernel/transport/usb3/massStorage/usbMsc.h"
#include "kernel/transport/usb3/massStorage/usbMscScsi.h"
#include "tests/kernel/transport/usb3/massStorage/MscTestUnit.h"

namespace {

using host::BotCommand;
using host::BotDirection;
using host::BotFault;
using host::BotStatus;

constexpr UINT8 kLun = 0;

// Builds a six-byte command with just the operation code and bytes 2 and 4 filled in; a caller
// needing another byte, such as the PF bit in byte 1, sets it afterwards. The data pointer is
// kept, not the bytes, so the buffer must hold length bytes until the command has run.
BotCommand cdb6(UINT8 code, UINT8 byte2, UINT8 byte4, BotDirection direction, UINT32 length, UINT8* data)
{
    BotCommand c;
    c.lun = kLun;
    c.cdb[0] = code;
    c.cdb[2] = byte2;
    c.cdb[4] = byte4;
    c.cdbLength = 6;
    c.direction = direction;
    c.length = length;
    c.data = data;
    return c;
}

// Either leaves the halt unchecked, for an answer shorter than the host asked, where the row
// commits to neither outcome.
enum class Halt { No, Yes, Either };

struct BotCase {
    const char* name;
    BotCommand command;
    BotFault fault;
    UINT8 status;
    // What the CSW reports, which need not be length minus actual: data that is taken and dropped
    // counts as moved for the host, and may still be in the residue.
    UINT32 residue;
    UINT32 actual;
    Halt dataHalted;
};

class UsbMscBot : public ::testing::Test {
protected:
    void SetUp() override { mUnit = &msctest::unit(); }
    host::BotInitiator& bot() { return mUnit->bot(); }
    // Fetches the 18 bytes of fixed-format sense, in which byte 2 carries the sense key, byte 12
    // the additional code and byte 13 its qualifier.
    std::vector<UINT8> sense()
    {
        std::vector<UINT8> s(18);
        EXPECT_TRUE(bot().requestSense(kLun, s.data()).good());
        return s;
    }
    msctest::Unit* mUnit = nullptr;
};

TEST_F(UsbMscBot, EachCommandEndsAsTheHostsLengthAndDirectionSay)
{
    // One byte more than 0x40000, for the last row, whose data must be refused without a byte
    // moving.
    std::vector<UINT8> data(0x40001, 0xA5);
    UINT8* d = data.data();
    constexpr BotDirection In = BotDirection::In;
    constexpr BotDirection Out = BotDirection::Out;
    constexpr BotFault None = BotFault::None;
    constexpr BotFault Phase = BotFault::PhaseError;
    // The 36-byte inquiry answer to a 255-byte request leaves a residue of 219. An answer longer
    // than the host's length, or going the other way, is a phase error. A command with no data
    // leaves the whole 512 as residue and halts the pipe. The unlisted code fails with status 1,
    // yet its 4096 bytes from the host are drained with residue 0.
    const BotCase cases[] = {
        {"inquiry, as long as asked", cdb6(0x12, 0, 36, In, 36, d), None, 0, 0, 36, Halt::No},
        {"inquiry, shorter than asked", cdb6(0x12, 0, 36, In, 255, d), None, 0, 219, 36, Halt::Either},
        {"mode sense, longer than asked", cdb6(0x1A, 0x06, 0xFF, In, 8, d), Phase, 0, 0, 0, Halt::Yes},
        {"inquiry, host sending", cdb6(0x12, 0, 36, Out, 36, d), Phase, 0, 0, 0, Halt::Yes},
        {"test unit ready, host reading", cdb6(0x00, 0, 0, In, 512, d), None, 0, 512, 0, Halt::Yes},
        {"test unit ready, host sending", cdb6(0x00, 0, 0, Out, 512, d), None, 0, 512, 0, Halt::Yes},
        {"unlisted, host reading", cdb6(0xC1, 0, 0, In, 512, d), None, 1, 512, 0, Halt::Yes},
        {"unlisted, host sending 4096", cdb6(0xC1, 0, 0, Out, 4096, d), None, 1, 0, 4096, Halt::No},
        {"unlisted, beyond the data buffer", cdb6(0xC1, 0, 0, Out, 0x40001, d), None, 1, 0x40001, 0, Halt::Yes},
    };
    for (const BotCase& c : cases) {
        SCOPED_TRACE(c.name);
        BotStatus s = bot().command(c.command);
        EXPECT_EQ(s.fault, c.fault);
        // After a phase error the CSW's status and residue are not compared; the bytes moved and
        // the halt still are.
        if (c.fault == BotFault::None) {
            EXPECT_EQ(s.status, c.status);
            EXPECT_EQ(s.residue, c.residue);
        }
        EXPECT_EQ(s.actual, c.actual);
        if (c.dataHalted != Halt::Either) {
            EXPECT_EQ(s.dataHalted, c.dataHalted == Halt::Yes);
        }
        // Whatever the host's data was, the transport takes the next CBW.
        EXPECT_TRUE(bot().testUnitReady(kLun).good());
    }
}

TEST_F(UsbMscBot, AnUnlistedCommandLeavesInvalidOperationCodeInTheSense)
{
    std::vector<UINT8> data(4096, 0x55);
    EXPECT_EQ(bot().command(cdb6(0xC1, 0, 0, BotDirection::Out, 4096, data.data())).status, 1);
    std::vector<UINT8> s = sense();
    EXPECT_EQ(s[2], kSenseIllegalRequest);
    EXPECT_EQ(s[12], kAscInvalidOperationCode);
    EXPECT_EQ(s[13], 0);
}

// MODE SELECT(6) takes 14 bytes; the host sends them and, after them, the
// bytes of a CBW. They are taken and dropped, never run.
TEST_F(UsbMscBot, HostDataBeyondWhatACommandTakesIsNeverReadAsACbw)
{
    // 45 bytes are the 14 the command takes plus 31, the length of a CBW. The MODE SENSE first
    // fills the leading 14 with the current values, so that sending them back changes no setting.
    std::vector<UINT8> list(45, 0);
    BotCommand sense = cdb6(0x1A, 0x06, 14, BotDirection::In, 14, list.data());
    ASSERT_TRUE(bot().command(sense).good());
    // Signature, tag, a zero data length, flags, LUN 0, CDB length 6 and operation code 0x04,
    // which is FORMAT UNIT. The zeros already in the list complete the 31 bytes, so this would
    // pass for a well-formed command if it were read as one.
    const UINT8 cbw[] = {'U', 'S', 'B', 'C', 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 6, 0x04};
    memcpy(list.data() + 14, cbw, sizeof cbw);
    BotCommand select = cdb6(0x15, 0, 14, BotDirection::Out, UINT32(list.size()), list.data());
    select.cdb[1] = 0x10; // PF
    BotStatus s = bot().command(select);
    EXPECT_EQ(s.fault, BotFault::None);
    EXPECT_EQ(s.status, 0);
    // The residue counts the 31 bytes the command had no use for, while the host still sees its 45
    // bytes accepted.
    EXPECT_EQ(s.residue, 31u);
    EXPECT_EQ(s.actual, 45u);
    EXPECT_TRUE(bot().testUnitReady(kLun).good());
    std::vector<UINT8> after(14);
    ASSERT_TRUE(bot().command(cdb6(0x1A, 0x06, 14, BotDirection::In, 14, after.data())).good());
    EXPECT_EQ(after, std::vector<UINT8>(list.begin(), list.begin() + 14));
}

// The 32nd byte of a long CBW is never taken: the host's transfer does not
// end, and its recovery restarts the transport.
TEST_F(UsbMscBot, MalformedCbwsGetNoCswUntilResetRecovery)
{
    // A valid CBW to start from: signature, tag, no data, LUN 0. Byte 15, the operation code,
    // stays 0.
    std::vector<UINT8> good(31, 0);
    memcpy(good.data(), "USBC\x11\x22\x33\x44", 8);
    good[14] = 6; // TEST UNIT READY
    // Copies the valid CBW and changes one byte, so each such case has a single defect. Byte 13 is
    // the LUN, valid to 15, and byte 14 the CDB length, valid from 1 to 16; the values used lie
    // just outside.
    auto with = [&good](size_t at, UINT8 value) {
        std::vector<UINT8> b = good;
        b[at] = value;
        return b;
    };
    std::vector<UINT8> longer = good;
    longer.push_back(0);
    const struct {
        const char* name;
        std::vector<UINT8> bytes;
        BotFault fault;
    } cases[] = {
        {"30 bytes", std::vector<UINT8>(good.begin(), good.end() - 1), BotFault::NoCsw},
        {"32 bytes", longer, BotFault::CbwRefused},
        {"signature 0", with(0, 0), BotFault::NoCsw},
        {"LUN 16", with(13, 16), BotFault::NoCsw},
        {"CDB length 0", with(14, 0), BotFault::NoCsw},
        {"CDB length 17", with(14, 17), BotFault::NoCsw},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BotStatus s = bot().rawCbw(c.bytes.data(), UINT32(c.bytes.size()));
        EXPECT_EQ(s.fault, c.fault);
        EXPECT_TRUE(s.recovered);
        EXPECT_TRUE(bot().testUnitReady(kLun).good());
    }
}

// The process published LUNs 0 and 1. LUN 15 still fits the CBW's four-bit field, so the CBW must
// be answered with a CSW and without reset recovery; the command's status is left open.
TEST_F(UsbMscBot, Lun15IsAcceptedWhateverTheProcessPublished)
{
    BotStatus s = bot().testUnitReady(15);
    EXPECT_EQ(s.fault, BotFault::None);
    EXPECT_FALSE(s.recovered);
}

TEST_F(UsbMscBot, VendorUniqueCommandsWithoutATenByteCdbFailWithSense)
{
    // The CDB length is 12 here, and the sense must blame a field in the CDB, not the operation
    // code as for an unlisted command.
    for (UINT8 code : {UINT8(0xEA), UINT8(0xEB)}) {
        SCOPED_TRACE(code);
        BotCommand c;
        c.lun = kLun;
        c.cdb[0] = code;
        c.cdbLength = 12;
        BotStatus s = bot().command(c);
        EXPECT_EQ(s.fault, BotFault::None);
        EXPECT_EQ(s.status, 1);
        std::vector<UINT8> r = sense();
        EXPECT_EQ(r[2], kSenseIllegalRequest);
        EXPECT_EQ(r[12], kAscInvalidFieldInCdb);
    }
}

TEST_F(UsbMscBot, LongTransfersAreRefusedBeforeAnythingMoves)
{
    std::vector<UINT8> data(0x80001, 0x3C);
    // The number of messages the rings' far end has seen so far. Finding it unchanged at the end
    // shows that neither command was passed on to the process.
    size_t posted = mUnit->responder().received().size();

    // The CDB asks for one block while the host announces 0x80001 bytes. The refusal must come
    // before the data stage, hence no bytes moved and a halted pipe.
    BotCommand write;
    write.lun = kLun;
    write.cdb[0] = 0x2A;
    write.cdb[8] = 1;
    write.cdbLength = 10;
    write.direction = BotDirection::Out;
    write.length = UINT32(data.size());
    write.data = data.data();
    BotStatus w = bot().command(write);
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.actual, 0u);
    EXPECT_TRUE(w.dataHalted);

    // 0x800001 blocks: a 32-bit byte count would make this 512 bytes.
    BotCommand read;
    // Bytes 10 to 13 hold the block count, high byte first: 00 80 00 01. Times 512 that is
    // 0x100000200, whose low 32 bits are 0x200, exactly the host's length of 512, so a truncated
    // count would look consistent.
    read.lun = kLun;
    read.cdb[0] = 0x88;
    read.cdb[11] = 0x80;
    read.cdb[13] = 0x01;
    read.cdbLength = 16;
    read.direction = BotDirection::In;
    read.length = 512;
    read.data = data.data();
    BotStatus r = bot().command(read);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.actual, 0u);

    EXPECT_EQ(mUnit->responder().received().size(), posted);
    EXPECT_TRUE(bot().testUnitReady(kLun).good());
}

} // namespace
