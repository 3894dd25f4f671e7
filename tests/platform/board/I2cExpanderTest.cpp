/*
 * Drives the board's I2C expanders over the two-wire bus, as a driver would, and checks the
 * effects on the board side. Register traffic goes through the read and write helpers, while pins
 * are set, read and watched with the i2cExpander and gpio calls, so the tests compare two views of
 * one chip. Pin numbers run on across the ports: pin 10 is bit 2 of port 1. The pins are state
 * outside the fixture, so they are reset before and after each test.
 */
#include <gtest/gtest.h>
#include <vector>

#include "platform/board/driveBays.h"
#include "platform/board/gpioPins.h"
#include "platform/board/i2cExpander.h"
#include "platform/board/twsiBus.h"
#include "tests/support/TempStateFolder.h"

namespace {

using vx::kI2cExpanderDrives;

// On a board with every bay empty.
class I2cExpander : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        vx::boardPinsReset();
    }
    void TearDown() override
    {
        vx::boardPinsReset();
        TempStateFolderTest::TearDown();
    }

    // command picks the first register; a longer read runs on into the next one, so two bytes from
    // kI2cExpanderInput are port 0, then port 1. The check is an EXPECT because gtest's fatal
    // ASSERT needs a function that returns void.
    static std::vector<UINT8> read(UINT32 address, UINT8 command, UINT32 size)
    {
        std::vector<UINT8> bytes(size);
        MV_TWSI_SLAVE slave{{address, ADDR7_BIT}, TRUE, command, FALSE};
        EXPECT_EQ(vx::mvTwsiRead(vx::kI2cExpanderChannel, &slave, bytes.data(), size), MV_OK);
        return bytes;
    }

    // A failed ASSERT leaves just this helper; the calling test goes on.
    static void write(UINT32 address, UINT8 command, std::vector<UINT8> bytes)
    {
        MV_TWSI_SLAVE slave{{address, ADDR7_BIT}, TRUE, command, FALSE};
        ASSERT_EQ(vx::mvTwsiWrite(vx::kI2cExpanderChannel, &slave, bytes.data(), static_cast<UINT32>(bytes.size())),
                  MV_OK);
    }
};

TEST_F(I2cExpander, PowersUpAsPulledUpInputsAndDrivesWhatIsConfiguredOut)
{
    // A set config bit makes its pin an input, and an input nobody drives reads high.
    EXPECT_EQ(read(vx::kI2cExpanderLeds, vx::kI2cExpanderConfig, 2), (std::vector<UINT8>{0xFF, 0xFF}));
    EXPECT_EQ(read(vx::kI2cExpanderLeds, vx::kI2cExpanderInput, 2), (std::vector<UINT8>{0xFF, 0xFF}));
    EXPECT_TRUE(vx::i2cExpanderOutputGet(vx::kI2cExpanderLeds, 9));

    std::vector<bool> heard;
    vx::i2cExpanderOutputWatch(vx::kI2cExpanderLeds, 9, [&heard](bool level) { heard.push_back(level); });
    write(vx::kI2cExpanderLeds, vx::kI2cExpanderOutput, {0x00, 0x00}); // both ports, in turn
    EXPECT_TRUE(heard.empty()) << "still inputs";
    // Pin 9 is bit 1 of port 1. Making the port an output lets out the 0 latched above, so the
    // watcher hears false; writing 0x02 then raises bit 1 and it hears true.
    write(vx::kI2cExpanderLeds, vx::kI2cExpanderConfig + 1, {0x00}); // port 1 out
    EXPECT_FALSE(vx::i2cExpanderOutputGet(vx::kI2cExpanderLeds, 9));
    write(vx::kI2cExpanderLeds, vx::kI2cExpanderOutput + 1, {0x02});
    EXPECT_EQ(heard, (std::vector<bool>{false, true}));
    // Port 0 is still an input and reads its pull-ups, whatever its output latch holds.
    EXPECT_EQ(read(vx::kI2cExpanderLeds, vx::kI2cExpanderInput, 2), (std::vector<UINT8>{0xFF, 0x02}));
}

TEST_F(I2cExpander, AnInputChangeHoldsGpio29LowUntilItsPortIsRead)
{
    EXPECT_TRUE(vx::gpioInputGet(vx::kI2cExpanderIntGpio));
    vx::i2cExpanderInputSet(kI2cExpanderDrives, 10, false); // a drive in slot 1
    EXPECT_FALSE(vx::gpioInputGet(vx::kI2cExpanderIntGpio));
    read(kI2cExpanderDrives, vx::kI2cExpanderInput, 1); // the other port
    EXPECT_FALSE(vx::gpioInputGet(vx::kI2cExpanderIntGpio));
    // Pin 10 is bit 2 here, so 0xFF without 0x04 is 0xFB. This read also releases the line.
    EXPECT_EQ(read(kI2cExpanderDrives, vx::kI2cExpanderInput + 1, 1), std::vector<UINT8>{0xFB});
    EXPECT_TRUE(vx::gpioInputGet(vx::kI2cExpanderIntGpio));

    // A change that goes back before anyone reads it clears the line too;
    // polarity inverts what the input register reads.
    vx::i2cExpanderInputSet(kI2cExpanderDrives, 11, false);
    vx::i2cExpanderInputSet(kI2cExpanderDrives, 11, true);
    EXPECT_TRUE(vx::gpioInputGet(vx::kI2cExpanderIntGpio));
    write(kI2cExpanderDrives, vx::kI2cExpanderPolarity + 1, {0xFF});
    // Pin 10 is still low and pin 11 is high again, so the pins stand at 0xFB, which reads as 0x04
    // when all eight bits are inverted.
    EXPECT_EQ(read(kI2cExpanderDrives, vx::kI2cExpanderInput + 1, 1), std::vector<UINT8>{0x04});
}

TEST_F(I2cExpander, OnlyTheBoardsAddressesAnswer)
{
    UINT8 byte = 0;
    MV_TWSI_SLAVE absent{{0x21, ADDR7_BIT}, TRUE, 0, FALSE};
    EXPECT_EQ(vx::mvTwsiRead(vx::kI2cExpanderChannel, &absent, &byte, 1), MV_FAIL);
    EXPECT_EQ(read(vx::kI2cExpanderBackSlot, vx::kI2cExpanderConfig, 1), std::vector<UINT8>{0xFF});
}

} // namespace
