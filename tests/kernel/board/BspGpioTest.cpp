/*
 * Tests the board's GPIO layer against modelled pins and registers: the pin table check, the
 * battery switch, the decision to wipe the journal memory, and the input and standby lines. The
 * fixture resets the registers and pins so that each test starts from the same state. Outputs are
 * driven through the kernel call and read from the pin model, while inputs are set in the model
 * and read through the kernel call. The journal test uses the PMU board fixture instead, as its
 * answer comes over the serial line.
 */
#include <gtest/gtest.h>
#include <string>

#include "kernel/board/bspGpio.h"
#include "kernel/board/pmuStatus.h"
#include "platform/board/driveBays.h"
#include "platform/board/gpioPins.h"
#include "platform/board/regBus.h"
#include "platform/board/socHal.h"
#include "platform/board/socRegisterFile.h"
#include "platform/vx/nvram.h"
#include "tests/kernel/board/PmuTestSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/TempStateFolder.h"

namespace {

// GPIO numbers split into a group and a bit: 35 / 32 is group 1 and 35 % 32 is bit 3.
constexpr int kPowerLedBit1 = 35;

class BspGpio : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        vx::socRegisterFileReset();
        vx::boardPinsReset();
    }
    void TearDown() override
    {
        vx::boardPinsReset();
        TempStateFolderTest::TearDown();
    }
};

TEST_F(BspGpio, PinTableChecksOutAfterInitWithTheBatteryAndPowerLedOn)
{
    // Initialisation alone does not match the pin table; the battery and this power LED line must
    // be on before the check can pass.
    bspInitGpp();
    bspPsramBattery(1);
    bspSetGPIO(kPowerLedBit1 / 32, 1u << (kPowerLedBit1 % 32), 1);
    EXPECT_EQ(bspCheckGPIOPins(), 1);
    EXPECT_TRUE(vx::gpioOutputGet(49)) << "the one output whose default is high";
    EXPECT_FALSE(vx::gpioOutputGet(30));
}

TEST_F(BspGpio, EachKindOfPinMismatchFailsTheCheckAndIsNamed)
{
    struct Case {
        const char* name;
        void (*spoil)();
        const char* message;
    };
    // Pin functions take four bits each, eight pins to a register. Pin 33 is therefore in the
    // fifth register, at offset 0x10, in bits 4-7, which is what mask 0xF0 selects. The other two
    // rows turn GPIO 30 into an input and pull GPIO 49, bit 17 of group 1, low.
    const Case cases[] = {
        {"MPP function", [] { oxaRegWriteMask(0xD0018010, 0xF0, 0x10); }, "GPIO MPP 33 config (1) != expected (4)"},
        {"direction", [] { oxaRegWrite(0xD0018128, 1u << 30); }, "GPIO 30 polarity (1) != expected (0)"},
        {"level", [] { bspSetGPIO(1, 1u << (49 % 32), 0); }, "GPIO 49 output value (0) != expected (1)"},
    };
    for (const Case& c : cases) {
        // Everything is rebuilt for each case, so exactly one mismatch exists when the check runs
        // and an earlier one cannot cause the failure.
        vx::socRegisterFileReset();
        vx::gpioPinsReset();
        bspInitGpp();
        bspPsramBattery(1);
        bspSetGPIO(1, 1u << (kPowerLedBit1 % 32), 1);
        c.spoil();
        // Starts at neither 0 nor 1, so the failure result has to come from the check itself.
        int result = -1;
        std::string out = testconsole::consoleOf([&result] { result = bspCheckGPIOPins(); });
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
    }
}

TEST_F(BspGpio, TheBatterySwitchMakesGpio31AnOutputAndDrivesIt)
{
    // The line has to start low, or the switch-on below would prove nothing.
    ASSERT_FALSE(vx::gpioOutputGet(31));
    bspPsramBattery(1);
    EXPECT_TRUE(vx::gpioOutputGet(31));
    EXPECT_EQ(gBatteryBackupStatus, 1);
    bspPsramBattery(0);
    EXPECT_FALSE(vx::gpioOutputGet(31));
    EXPECT_EQ(gBatteryBackupStatus, 0);
}

TEST_F(BspGpio, TheJournalBatteryFollowsTheSwitch)
{
    bspPsramBattery(1);
    // The same switch also reaches the NVRAM model, which decides separately whether it has
    // battery power.
    EXPECT_TRUE(vx::nvramBatteryGet());
    bspPsramBattery(0);
    EXPECT_FALSE(vx::nvramBatteryGet());
}

class BspGpioPmu : public pmutest::PmuBoardTest {};

// The journal memory is kept only when the PMU says it came through; a PMU
// that does not answer vouches for nothing.
TEST_F(BspGpioPmu, TheMemoryIsWipedUnlessThePmuVouchesForIt)
{
    vx::pmuModelMemoryValidSet(true);
    EXPECT_EQ(bspWipePSRAMOnBootup(), 0);
    vx::pmuModelMemoryValidSet(false);
    EXPECT_EQ(bspWipePSRAMOnBootup(), 1);
    // Memory is marked valid again, so the wipe asked for next can only come from the missing
    // answer.
    vx::pmuModelMemoryValidSet(true);
    SIO_CHAN* line = vx::sysSerialChanGet(vx::kPmuSerialChannel);
    // With the CPU's end of the line at 9600 baud the PMU model no longer understands it, which
    // stands for a PMU that stays silent.
    ASSERT_EQ(vx::sioIoctl(line, SIO_BAUD_SET, reinterpret_cast<void*>(intptr_t{9600})), OK);
    testconsole::consoleOf([] { EXPECT_EQ(bspWipePSRAMOnBootup(), 1); });
}

TEST_F(BspGpio, InputLinesReadThroughThePinModel)
{
    struct Case {
        int gpio;
        bool level;
        int (*read)();
        int expected;
    };
    // The rows cover both senses: GPIO 57 and 40 report 1 when high, while 65, 56 and 32 report 1
    // when low. GPIO 57 serves two readers, so it is tried with both.
    const Case cases[] = {
        {65, false, bspGetClearDiskButtonState, 1},
        {65, true, bspGetClearDiskButtonState, 0},
        {57, true, bspIsOverTemp, 1},
        {57, false, bspIsOverTemp, 0},
        {57, true, bspGetOverTempPanicState, 1},
        {40, true, bspIsPowerDownReq, 1},
        {40, false, bspIsPowerDownReq, 0},
        {56, false, bspIsMsataPresent, 1},
        {56, true, bspIsMsataPresent, 0},
        {32, false, bspIsBatteryPanicState, 1},
        {32, true, bspIsBatteryPanicState, 0},
    };
    for (const Case& c : cases) {
        vx::gpioInputSet(c.gpio, c.level);
        EXPECT_EQ(c.read(), c.expected) << "GPIO " << c.gpio << " at " << c.level;
    }
    // The USB line returns its state through a pointer and a status as the result, so it does not
    // fit the table's function type.
    int usb = -1;
    vx::gpioInputSet(53, true);
    EXPECT_EQ(bspGetUsbDetected(&usb), 0);
    EXPECT_EQ(usb, 1);
}

// The panic interrupt arms GPIO 32 inverted: the state still follows the
// line, low while the PMU signals panic.
TEST_F(BspGpio, BatteryPanicStateIsTheLowLineWhateverItsPolarity)
{
    constexpr UINT32 kPanicGroup = 1;
    // GPIO 32 is bit 0 of group 1.
    constexpr UINT32 kPanicMask = 1u << (32 % 32);
    // The polarity register inverts what the input register shows, so a reader that ignored it
    // would give the opposite answer in the second round.
    for (UINT32 polarity : {0u, kPanicMask}) {
        ASSERT_EQ(vx::mvGppPolaritySet(kPanicGroup, kPanicMask, polarity), MV_OK);
        for (bool level : {false, true}) {
            vx::gpioInputSet(32, level);
            EXPECT_EQ(bspIsBatteryPanicState(), level ? 0 : 1) << "polarity " << polarity << ", line " << level;
        }
    }
}

TEST_F(BspGpio, StandbyRequestDrivesGpio30)
{
    // Makes GPIO 30 an output first; both levels are then driven so that neither can be a
    // leftover.
    bspInitGpp();
    bspSBReq(1);
    EXPECT_TRUE(vx::gpioOutputGet(30));
    bspSBReq(0);
    EXPECT_FALSE(vx::gpioOutputGet(30));
}

TEST(BspGpioFixed, Usb3SpeedNames)
{
    EXPECT_STREQ(bspGetUsb3String(bspGetUsb3Speed()), "eSata");
    EXPECT_STREQ(bspGetUsb3String(1), "USB2");
    EXPECT_STREQ(bspGetUsb3String(2), "USB3");
    // A speed outside the known ones gives an empty string, not a null pointer.
    EXPECT_STREQ(bspGetUsb3String(3), "");
}

} // namespace
