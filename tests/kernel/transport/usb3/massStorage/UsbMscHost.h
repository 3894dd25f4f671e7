// The read, write and management paths' tests as a host drives them: the
// shared unit (the function over the scripted controller, the ring
// responder in the process's place), REQUEST SENSE read back, and CDBs of
// the block commands.
#pragma once

#include <cstring>
#include <gtest/gtest.h>

#include "kernel/board/bspEventFlags.h"
#include "kernel/disk/diskByteOrder.h"
#include "kernel/transport/usb3/massStorage/usbMsc.h"
#include "platform/host/BotInitiator.h"
#include "tests/kernel/transport/usb3/massStorage/MscTestUnit.h"
#include "tests/support/transportstandin/TransportStandIn.h"
#include "tests/support/usb3/RingResponder.h"
#include "tests/support/usb3/ScriptedTcd.h"

namespace usb3test {

inline usb_tgt_msc_dev* mscDevice() { return usbTgtMscDevFind(kScriptedTcdName, kScriptedTcdUnit); }

// Journal buffers on the pools' free lists, both pools.
inline UINT32 freeJournalBuffers() { return standin::j1FreeBuffers(false) + standin::j1FreeBuffers(true); }

// The shared unit, configured afresh, with the journal pools checked whole
// at the end of each test.
class UsbMscHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(mscDevice(), nullptr);
        mFreeJ1 = freeJournalBuffers();
    }
    void TearDown() override
    {
        globalRTPReady = 1;
        EXPECT_EQ(freeJournalBuffers(), mFreeJ1) << "every journal buffer back";
    }

    host::BotInitiator& bot() { return mUnit->bot(); }
    RingResponder& responder() { return mUnit->responder(); }
    UINT32 freeJ1AtStart() const { return mFreeJ1; }
    usb_tgt_msc_lun* lun(UINT32 index) { return mscDevice()->lunList[index]; }
    // REQUEST SENSE's key, ASC and ASCQ as one number (0x020400).
    UINT32 sense(UINT8 lunIndex)
    {
        UINT8 data[18] = {};
        EXPECT_TRUE(bot().requestSense(lunIndex, data).good());
        return UINT32(data[2] & 0x0F) << 16 | UINT32(data[12]) << 8 | data[13];
    }

private:
    // Made (and configured afresh) first: the tests' members use it.
    msctest::Unit* mUnit = &msctest::unit();
    UINT32 mFreeJ1 = 0;
};

// CDBs of the block commands (big-endian fields).
struct Cdb {
    UINT8 bytes[16] = {};
    UINT8 length = 0;
};

// READ or WRITE of 6, 10, 12 or 16 bytes.
inline Cdb blockCdb(bool write, int size, UINT64 lba, UINT32 blocks)
{
    Cdb c;
    c.length = UINT8(size);
    switch (size) {
    case 6:
        c.bytes[0] = write ? 0x0A : 0x08;
        putBigEndian(c.bytes + 1, lba & 0x1FFFFF, 3);
        c.bytes[4] = UINT8(blocks);
        break;
    case 10:
        c.bytes[0] = write ? 0x2A : 0x28;
        putBigEndian(c.bytes + 2, lba, 4);
        putBigEndian(c.bytes + 7, blocks, 2);
        break;
    case 12:
        c.bytes[0] = write ? 0xAA : 0xA8;
        putBigEndian(c.bytes + 2, lba, 4);
        putBigEndian(c.bytes + 6, blocks, 4);
        break;
    default:
        c.bytes[0] = write ? 0x8A : 0x88;
        putBigEndian(c.bytes + 2, lba, 8);
        putBigEndian(c.bytes + 10, blocks, 4);
        break;
    }
    return c;
}

inline host::BotCommand botCommand(UINT8 lun, const Cdb& cdb, host::BotDirection direction, UINT32 length, UINT8* data)
{
    host::BotCommand command;
    command.lun = lun;
    memcpy(command.cdb, cdb.bytes, sizeof(cdb.bytes));
    command.cdbLength = cdb.length;
    command.direction = direction;
    command.length = length;
    command.data = data;
    return command;
}

} // namespace usb3test
