/*
 * Checks that drive presence and power agree between the drive bay calls, the I2C expander and the
 * GPIO pins. Presence starts from the image files in the state folder and shows as a low pin,
 * while a change of presence pulls GPIO 29 low. Power goes the other way: the test writes the
 * expander or GPIO registers and asks the bay what it sees. Power-up with drives already in needs
 * a new process, so that case runs in a child.
 */
#include <gtest/gtest.h>

#include "platform/board/driveBays.h"
#include "platform/board/gpioPins.h"
#include "platform/board/i2cExpander.h"
#include "platform/board/regBus.h"
#include "platform/board/twsiBus.h"
#include "tests/support/BoardTestSupport.h"

namespace {

using vx::kI2cExpanderDrives;

// A board powered up with drives in: they read present, and no presence
// change is pending on GPIO 29.
int powerUpRole()
{
    // The interrupt line is active low: a clear bit means a change is waiting.
    UINT32 dataIn = vx::read32(vx::gpioRegister(0, vx::kGpioDataIn));
    bool changePending = (dataIn & (1u << vx::kI2cExpanderIntGpio)) == 0;
    // The result becomes the child's exit status, so 0 stands for success.
    return vx::driveBayPresent(1) && !changePending ? 0 : 1;
}
const boardtest::ChildRole powerUp("drivesAtPowerUp", powerUpRole);

class DriveBays : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        // The base class goes first because it provides the state folder. The images are in place
        // before the pins are reset, so the board starts with drives 1 and 5 in. The files are
        // empty: presence does not depend on their content.
        TempStateFolderTest::SetUp();
        teststate::hostWrite(stateFolder() + "/disks/slot01.img", "");
        teststate::hostWrite(stateFolder() + "/disks/slot05.img", "");
        vx::boardPinsReset();
    }
    void TearDown() override
    {
        vx::boardPinsReset();
        TempStateFolderTest::TearDown();
    }

    static void writeDrives(UINT8 command, UINT8 value)
    {
        MV_TWSI_SLAVE slave{{kI2cExpanderDrives, ADDR7_BIT}, TRUE, command, FALSE};
        ASSERT_EQ(vx::mvTwsiWrite(vx::kI2cExpanderChannel, &slave, &value, 1), MV_OK);
    }
};

TEST_F(DriveBays, PresenceFollowsTheStateFolderOnTheFiveSlotBackplane)
{
    ASSERT_EQ(vx::driveBayCount(), 6);
    for (int slot = 0; slot < 6; ++slot) {
        EXPECT_EQ(vx::driveBayPresent(slot), slot == 1 || slot == 5 ? TRUE : FALSE) << slot;
    }
    EXPECT_FALSE(vx::i2cExpanderInputGet(kI2cExpanderDrives, 10)) << "slot 1: port 1 bit 2, low";
    EXPECT_FALSE(vx::gpioInputGet(56)) << "the mSATA module";
}

TEST_F(DriveBays, InsertingADriveChangesItsPresencePinAndRaisesGpio29)
{
    EXPECT_TRUE(vx::gpioInputGet(vx::kI2cExpanderIntGpio));
    ASSERT_EQ(vx::driveBayInsert(3), OK);
    EXPECT_TRUE(vx::driveBayPresent(3));
    // Slot 3's presence pin is number 8, port 1 bit 0, and it goes low when a drive is in.
    EXPECT_FALSE(vx::i2cExpanderInputGet(kI2cExpanderDrives, 8));
    EXPECT_FALSE(vx::gpioInputGet(vx::kI2cExpanderIntGpio));
    ASSERT_EQ(vx::driveBayPull(1), OK);
    EXPECT_FALSE(vx::driveBayPresent(1));
    // The bays are numbered 0 to 5, so 6 is the first one out of range.
    EXPECT_EQ(vx::driveBayInsert(6), ERROR);
}

TEST_F(DriveBays, PowerFollowsTheExpandersPowerPort)
{
    // A clear configuration bit makes the pin an output, and the power bits take effect only on
    // outputs.
    writeDrives(vx::kI2cExpanderConfig, 0x00);
    writeDrives(vx::kI2cExpanderOutput, 0x01); // slot 3's power bit
    for (int slot = 0; slot < 5; ++slot) {
        EXPECT_EQ(vx::driveBayPowered(slot), slot == 3 ? TRUE : FALSE) << slot;
    }
    EXPECT_FALSE(vx::driveBayPowered(5));
    // Group 2, bit 2 is GPIO 2 * 32 + 2 = 66. Clearing its output-enable bit makes it an output,
    // and the next write drives it high.
    vx::write32(vx::gpioOutputEnableClear(2), 0x4);
    vx::write32(vx::gpioDataOutSet(2), 0x4);
    EXPECT_TRUE(vx::driveBayPowered(5)) << "GPIO 66 powers the mSATA module";
}

TEST_F(DriveBays, APowerUpWithDrivesInHasNoChangeToReport)
{
    // The child gets this test's state folder, so it powers up with the same two drives in.
    EXPECT_EQ(boardtest::runChild("drivesAtPowerUp", {"ZELKO_STATE=" + stateFolder()}), 0);
}

} // namespace
