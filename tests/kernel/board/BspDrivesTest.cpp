/*
 * Checks drive presence and drive power on a board where slots 0-4 hang on I2C expanders and slot
 * 5, the mSATA module, on GPIO lines. The fixture puts drives into two bays, resets the pins and
 * brings the board up in start-up order. Tests then insert, pull or power drives and compare the
 * bit masks from the kernel calls with the modelled pins. In both masks bit n stands for slot n.
 */
#include <gtest/gtest.h>

#include "kernel/board/bspDrives.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/bspI2cExpander.h"
#include "kernel/board/bspI2cSetup.h"
#include "kernel/disk/diskInterface.h"
#include "platform/board/driveBays.h"
#include "platform/board/gpioPins.h"
#include "platform/board/i2cExpander.h"
#include "tests/support/TempStateFolder.h"

namespace {

using vx::kI2cExpanderDrives;

// The 5-slot board with drives in bays 1 and 5 (the mSATA module).
class BspDrives : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        // An image file in the disks folder is what fills a bay; the files are in place before the
        // pins are reset and the board is initialised.
        teststate::hostWrite(stateFolder() + "/disks/slot01.img", "");
        teststate::hostWrite(stateFolder() + "/disks/slot05.img", "");
        vx::boardPinsReset();
        bspInitGpp(); // as at start-up: the mSATA power line an output
        ASSERT_EQ(bspInitIO(), 0);
        // Five bays plus the mSATA module; bspSetDrivePower refuses slots at or above this count.
        diskSlotTotalCount = 6;
    }
    void TearDown() override
    {
        // The count is global, so it goes back to 0 for the tests that follow.
        diskSlotTotalCount = 0;
        vx::boardPinsReset();
        TempStateFolderTest::TearDown();
    }

    static UINT32 detected()
    {
        UINT32 bits = 0;
        EXPECT_EQ(bspGetDrivesDetected(&bits), 0);
        return bits;
    }
    static UINT32 powered()
    {
        UINT32 bits = 0;
        EXPECT_EQ(bspGetDrivesPowered(&bits), 0);
        return bits;
    }
};

TEST_F(BspDrives, TheExpandersStartWithPresenceInAndEverythingElseOutAndOff)
{
    UINT8 config[4] = {};
    for (int e = 0; e < 4; ++e) {
        ASSERT_EQ(bspI2cExpanderReadConfig(e, &config[e]), 0);
    }
    EXPECT_EQ(config[0], 0x00);
    EXPECT_EQ(config[1], 0x00);
    EXPECT_EQ(config[2], 0x00) << "drive power";
    // Set bits are inputs: 0x1F makes the five presence lines inputs, while the zeros on the other
    // ports make outputs.
    EXPECT_EQ(config[3], 0x1F) << "presence of slots 0-4";
    EXPECT_EQ(powered(), 0u);
}

TEST_F(BspDrives, PresenceFollowsTheBaysWithTheMsataModuleAsSlot5)
{
    // Bits 1 and 5 give 0x22; inserting drive 3 adds 0x08 for 0x2A, and pulling drive 5 takes away
    // 0x20 for 0x0A.
    EXPECT_EQ(detected(), 0x22u);
    ASSERT_EQ(vx::driveBayInsert(3), OK);
    EXPECT_EQ(detected(), 0x2Au);
    ASSERT_EQ(vx::driveBayPull(5), OK);
    EXPECT_EQ(detected(), 0x0Au);
}

TEST_F(BspDrives, TheDiskStackSeesEachSlotsPresence)
{
    EXPECT_EQ(diskCheckPhysicalPresence(1), DRIVE_PRESENT);
    EXPECT_EQ(diskCheckPhysicalPresence(5), DRIVE_PRESENT);
    EXPECT_EQ(diskCheckPhysicalPresence(0), DRIVE_NOT_PRESENT);
    // A slot number far outside the board must read as not present instead of failing or wrapping
    // round to a real slot.
    EXPECT_EQ(diskCheckPhysicalPresence(40), DRIVE_NOT_PRESENT);
    ASSERT_EQ(vx::driveBayPull(5), OK);
    EXPECT_EQ(diskCheckPhysicalPresence(5), DRIVE_NOT_PRESENT);
    ASSERT_EQ(vx::driveBayInsert(0), OK);
    EXPECT_EQ(diskCheckPhysicalPresence(0), DRIVE_PRESENT);
}

TEST_F(BspDrives, OneSlotsPowerChangesOnlyItsOwnPin)
{
    for (int slot = 0; slot < 6; ++slot) {
        ASSERT_EQ(bspSetDrivePower(slot, 1), 0);
    }
    EXPECT_EQ(powered(), 0x3Fu);
    for (int slot = 0; slot < 6; ++slot) {
        EXPECT_TRUE(vx::driveBayPowered(slot)) << slot;
    }

    ASSERT_EQ(bspSetDrivePower(3, 0), 0);
    // Slot numbers and power pins do not run in parallel, so the pins themselves are checked as
    // well as the mask.
    EXPECT_FALSE(vx::i2cExpanderOutputGet(kI2cExpanderDrives, 0)) << "slot 3: bit 0 of the power port";
    for (int pin = 1; pin < 5; ++pin) {
        EXPECT_TRUE(vx::i2cExpanderOutputGet(kI2cExpanderDrives, pin)) << pin;
    }
    // Clearing bit 3 of 0x3F leaves 0x37; clearing bit 5 below leaves 0x17.
    EXPECT_EQ(powered(), 0x37u);
    EXPECT_EQ(bspGetDrivePower(3), DISK_POWER_STATE_OFF);
    EXPECT_EQ(bspGetDrivePower(2), DISK_POWER_STATE_ON);

    ASSERT_EQ(bspSetDrivePower(5, 0), 0);
    // Slot 5 takes a different path from the others: its power is a GPIO line and not an expander
    // pin.
    EXPECT_FALSE(vx::gpioOutputGet(66)) << "the mSATA power line";
    EXPECT_EQ(powered(), 0x17u);
}

TEST_F(BspDrives, ASlotBeyondTheSlotCountChangesNothing)
{
    // With four slots only 0 to 3 are valid, so slot 4 is the first one refused, although the
    // board has a pin for it.
    diskSlotTotalCount = 4;
    EXPECT_EQ(bspSetDrivePower(4, 1), -1);
    EXPECT_EQ(bspSetDrivePower(-1, 1), -1);
    EXPECT_EQ(powered(), 0u);
}

TEST_F(BspDrives, PowerDownByConsolePowersOffEveryPresentDrive)
{
    ASSERT_EQ(bspSetDrivePower(1, 1), 0);
    ASSERT_EQ(bspSetDrivePower(5, 1), 0);
    vpd();
    EXPECT_EQ(powered(), 0u);
}

TEST(BspDriveNumbers, AhciDriveNumbersFollowTheControllerAndPort)
{
    const struct {
        // Unit 0 gives drive 3 for port 0 and drive 4 for the other ports tried; units 1 and 3
        // give 1 and 2 in the same way.
        int unit, port, drive;
    } cases[] = {{0, 0, 3}, {0, 1, 4}, {0, 5, 4}, {1, 0, 1}, {1, 1, 2}, {3, 0, 1}, {3, 7, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(ahciDriveRemap(c.unit, c.port), c.drive) << c.unit << "/" << c.port;
    }
}

} // namespace
