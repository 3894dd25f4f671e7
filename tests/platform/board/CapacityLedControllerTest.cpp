/*
 * Drives the capacity LED controller through the TWSI bus calls and checks which pins light and
 * which transfers are refused. Registers 0 and 1 read the pins, 2 and 3 set output levels, 4
 * inverts what is read, and 6 and 7 choose the direction, where a clear bit means output. A
 * two-byte write fills a register and its partner.
 */
#include <gtest/gtest.h>

#include <initializer_list>

#include "platform/board/capacityLedController.h"
#include "platform/board/twsiBus.h"

namespace {

MV_TWSI_SLAVE at(UINT32 reg, bool withOffset = true)
{
    return {{vx::kCapacityLedAddress, ADDR7_BIT}, withOffset ? TRUE : FALSE, reg, FALSE};
}

class CapacityLedController : public ::testing::Test {
protected:
    // The controller's state lives outside the fixture, so without this a test would start with
    // the pins the previous one left.
    void SetUp() override { vx::capacityLedReset(); }

    static MV_STATUS write(UINT32 reg, std::initializer_list<UINT8> bytes)
    {
        MV_TWSI_SLAVE slave = at(reg);
        return vx::mvTwsiWrite(vx::kCapacityLedChannel, &slave, bytes.begin(), UINT32(bytes.size()));
    }
    static UINT8 read(UINT32 reg)
    {
        MV_TWSI_SLAVE slave = at(reg);
        UINT8 byte = 0;
        EXPECT_EQ(vx::mvTwsiRead(vx::kCapacityLedChannel, &slave, &byte, 1), MV_OK);
        return byte;
    }
};

TEST_F(CapacityLedController, PinsLightOnlyAsOutputsDrivenHigh)
{
    EXPECT_EQ(vx::capacityLedPinsLit(), 0);     // power-up: every pin an input
    ASSERT_EQ(write(6, {0x00, 0xFC}), MV_OK);   // the pair: pins 0-9 outputs
    EXPECT_EQ(vx::capacityLedPinsLit(), 0x3FF); // outputs power up high
    // 0x21 goes to register 2 and 0x02 to register 3, which together make 0x221: pins 0, 5 and 9.
    ASSERT_EQ(write(2, {0x21, 0x02}), MV_OK);
    EXPECT_EQ(vx::capacityLedPinsLit(), 0x221);
    EXPECT_EQ(read(0), 0x21); // output pins read back as driven
    // Pins 10 to 15 are inputs and give 0xFC; pin 9 is driven high and adds 0x02, while pin 8 is
    // driven low.
    EXPECT_EQ(read(1), 0xFE); // input pins pulled high
    ASSERT_EQ(write(4, {0x01}), MV_OK);
    EXPECT_EQ(read(0), 0x20); // inverted as read
}

TEST_F(CapacityLedController, RefusesWhatThePartWouldNotAcknowledge)
{
    MV_TWSI_SLAVE noOffset = at(2, false);
    UINT8 byte = 0xFF;
    EXPECT_EQ(vx::mvTwsiWrite(vx::kCapacityLedChannel, &noOffset, &byte, 1), MV_FAIL);
    EXPECT_EQ(write(8, {0xFF}), MV_FAIL);
    // The count of one is used up by the next write, so the same write succeeds the second time.
    vx::capacityLedFailNext(1);
    EXPECT_EQ(write(6, {0x00}), MV_FAIL);
    EXPECT_EQ(write(6, {0x00}), MV_OK);
    EXPECT_EQ(write(0, {0x00}), MV_OK); // the input registers take no write
    // Port 0 is now all outputs, still at their power-up high level, so a write of 0x00 that had
    // taken effect would show here.
    EXPECT_EQ(read(0), 0xFF);
}

} // namespace
