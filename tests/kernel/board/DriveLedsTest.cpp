// Drive LED colours from the register device to the pins of the drive-LED
// expander at 0x20, on the 5-slot wiring.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <utility>

#include "abi/objectNames.h"
#include "kernel/board/boardLeds.h"
#include "kernel/board/bspI2cExpander.h"
#include "kernel/board/bspI2cSetup.h"
#include "kernel/board/castellandroLeds.h"
#include "kernel/board/ixoRegisterDevice.h"
#include "platform/board/i2cExpander.h"
#include "platform/vx/ioLib.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using namespace zelko::abi;

struct Pins {
    int green;
    int red;
};
// The 5-slot wiring: slots 0-3 on port 0 (pins 6, 4, 2, 0), slot 4 on
// port 1; red one above green.
constexpr Pins kSlotPins[] = {{6, 7}, {4, 5}, {2, 3}, {0, 1}, {8, 9}};
constexpr int kSlots = 5;

int shownColour(int slot)
{
    const Pins& pins = kSlotPins[slot];
    return (vx::i2cExpanderOutputGet(vx::kI2cExpanderLeds, pins.green) ? 1 : 0) |
           (vx::i2cExpanderOutputGet(vx::kI2cExpanderLeds, pins.red) ? 2 : 0);
}

class DriveLeds : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ixoRegisterDriverEarlyInit();
        castellandroLEDInit();
        if (ixoRegisterDeviceGet() == nullptr) { // one device a boot: another suite may have made it
            ASSERT_EQ(ixoRegisterSetupDevice(0), 0);
        }
    }

    void SetUp() override
    {
        vx::i2cExpandersReset();
        bspConfigureI2CTable();
        bspConfigureI2CDevices();
        for (int& colour : driveLEDColor) {
            colour = -1;
        }
        mFd = vx::open(kIxoRegisterDeviceName, O_RDWR, 0);
        ASSERT_GE(mFd, 0);
    }

    void TearDown() override { vx::close(mFd); }

    int setColour(UINT32 slot, UINT32 colour)
    {
        IxoDriveLedRecord record{slot, colour};
        return vx::ioctl(mFd, IXO_REGISTER_SET_LED_COLOUR, reinterpret_cast<_Vx_ioctl_arg_t>(&record));
    }

    int mFd = -1;
};

TEST_F(DriveLeds, EveryColourOfTheRegisterCommandReachesTheSlotsPins)
{
    for (int slot = 0; slot < kSlots; ++slot) {
        for (UINT32 colour : {IXO_LED_RED, IXO_LED_GREEN, IXO_LED_AMBER, IXO_LED_OFF}) {
            ASSERT_EQ(setColour(UINT32(slot), colour), 0);
            EXPECT_EQ(shownColour(slot), int(colour)) << "slot " << slot << " colour " << colour;
        }
    }
    ASSERT_EQ(setColour(1, IXO_LED_FLASH), 0); // not a colour: off
    EXPECT_EQ(shownColour(1), IXO_LED_OFF);
}

TEST_F(DriveLeds, ASlotChangesOnlyItsOwnPins)
{
    ASSERT_EQ(bspI2cExpanderWrite(1, 0xF0), 0); // the port's other pins
    ASSERT_EQ(bspSetDriveLEDColor(4, IXO_LED_GREEN), 0);
    ASSERT_EQ(bspSetDriveLEDColor(0, IXO_LED_RED), 0);
    UINT8 port1 = 0;
    ASSERT_EQ(bspI2cExpanderRead(1, &port1), 0);
    EXPECT_EQ(port1, 0xF2);
    EXPECT_EQ(shownColour(0), IXO_LED_RED);
    for (int slot = 1; slot < 4; ++slot) {
        EXPECT_EQ(shownColour(slot), IXO_LED_OFF) << slot;
    }
    EXPECT_EQ(bspSetDriveLEDColor(kSlots, IXO_LED_RED), -1);
}

TEST_F(DriveLeds, AllSlotsAtOnceTwoBitsASlot)
{
    const int colours[kSlots] = {IXO_LED_GREEN, IXO_LED_RED, IXO_LED_AMBER, IXO_LED_OFF, IXO_LED_RED};
    UINT32 bits = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        bits |= UINT32(colours[slot]) << (2 * slot);
    }
    ASSERT_EQ(bspSetEachDriveLEDColors(bits), 0);
    for (int slot = 0; slot < kSlots; ++slot) {
        EXPECT_EQ(shownColour(slot), colours[slot]) << slot;
        EXPECT_EQ(driveLEDColor[slot], colours[slot]) << slot;
    }
    bspSetAllDriveLEDColors(IXO_LED_AMBER);
    for (int slot = 0; slot < kSlots; ++slot) {
        EXPECT_EQ(shownColour(slot), IXO_LED_AMBER) << slot;
    }
}

// A slot wired with its red pin below its green one, as the Pixol's back
// slot is: its colour is written swapped, and the state show reads it from
// the green pin up.
TEST_F(DriveLeds, TheStateShowReadsEachSlotFromItsGreenPin)
{
    SLOT_TO_I2C_EXPANDER_MAP& swapped = slotToI2CExpanderTable[0];
    std::swap(swapped.greenLed, swapped.redLed);
    constexpr int kGreenPinOnly = 1; // colour bit 0
    ASSERT_EQ(bspSetDriveLEDColor(0, kGreenPinOnly), 0);
    ASSERT_EQ(bspSetDriveLEDColor(1, IXO_LED_AMBER), 0);
    const std::string out = testconsole::consoleOf([] { bspShowDriveLEDState(); });
    EXPECT_TRUE(vx::i2cExpanderOutputGet(vx::kI2cExpanderLeds, swapped.greenLed.bitPosition));
    EXPECT_NE(out.find("Drive 0 LED: 1\nDrive 1 LED: 3\n"), std::string::npos) << out;
}

} // namespace
