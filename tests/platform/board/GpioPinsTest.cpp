#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

#include "platform/board/gpioPins.h"
#include "platform/board/regBus.h"
#include "platform/board/socIntConnect.h"
#include "platform/vx/intLib.h"
#include "tests/support/BoardTestSupport.h"

namespace {

constexpr int kOverTemp = 57; // group 1, bit 25
constexpr UINT32 kOverTempBit = 1u << 25;

std::atomic<int> gFired{0};

// One-shot, as the firmware's routines are: it disables its own cause (so
// that a test seeing the count finds the cause disabled).
void oneShot(_Vx_usr_arg_t, int cause)
{
    vx::vxGppIntDisable(cause);
    gFired.fetch_add(1);
}

// The interrupt thread delivers lower vectors first: held in a SoC line's
// routine, it reaches a pin's vector only once let go.
constexpr int kHoldingLine = 200;
// Raised last, delivered after any pin vector that is pending by then.
constexpr int kLaterLine = 500;

std::atomic<bool> gHeld{false};
std::atomic<bool> gLetGo{false};
std::atomic<int> gLater{0};

void holdThread(_Vx_usr_arg_t)
{
    gHeld = true;
    while (!gLetGo) {
        std::this_thread::yield();
    }
}

void countLater(_Vx_usr_arg_t) { gLater.fetch_add(1); }

VOIDFUNCPTR plain(void (*routine)(_Vx_usr_arg_t)) { return reinterpret_cast<VOIDFUNCPTR>(routine); }

class HeldInterruptThread {
public:
    HeldInterruptThread()
    {
        gHeld = false;
        gLetGo = false;
        EXPECT_EQ(vx::intConnect(INUM_TO_IVEC(kHoldingLine), plain(holdThread), 0), OK);
        vx::intEnable(kHoldingLine);
        vx::intRaise(kHoldingLine);
        EXPECT_TRUE(boardtest::eventually([] { return gHeld.load(); }));
    }
    ~HeldInterruptThread()
    {
        gLetGo = true;
        vx::intDisable(kHoldingLine);
        vx::intDisconnect(INUM_TO_IVEC(kHoldingLine), plain(holdThread), 0);
    }
    HeldInterruptThread(const HeldInterruptThread&) = delete;
    HeldInterruptThread& operator=(const HeldInterruptThread&) = delete;
};

// Every routine of a vector pending now has run once this returns.
void drainInterrupts()
{
    int before = gLater.load();
    ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(kLaterLine), plain(countLater), 0), OK);
    vx::intEnable(kLaterLine);
    vx::intRaise(kLaterLine);
    ASSERT_TRUE(boardtest::eventually([before] { return gLater.load() > before; }));
    vx::intDisable(kLaterLine);
    vx::intDisconnect(INUM_TO_IVEC(kLaterLine), plain(countLater), 0);
}

class GpioPins : public ::testing::Test {
protected:
    void SetUp() override
    {
        vx::gpioPinsReset();
        gFired = 0;
    }
    void TearDown() override
    {
        vx::vxGppIntDisable(kOverTemp);
        vx::gpioPinsReset();
    }
};

TEST_F(GpioPins, DataInReadsInputsAtRestAndOutputsAsDriven)
{
    EXPECT_EQ(vx::read32(vx::gpioRegister(0, vx::kGpioDataIn)), 0x20000000u);
    EXPECT_EQ(vx::read32(vx::gpioRegister(1, vx::kGpioDataIn)), 0x41000001u);
    EXPECT_EQ(vx::read32(vx::gpioRegister(2, vx::kGpioDataIn)), 0x00000002u);

    // GPIO 66: the data-out bit drives the pin only once it is an output.
    vx::write32(vx::gpioDataOutSet(2), 0x4);
    EXPECT_FALSE(vx::gpioOutputGet(66));
    vx::write32(vx::gpioOutputEnableClear(2), 0x4);
    EXPECT_TRUE(vx::gpioOutputGet(66));
    EXPECT_EQ(vx::read32(vx::gpioRegister(2, vx::kGpioDataIn)), 0x6u);
    vx::write32(vx::gpioDataOutClear(2), 0x4);
    EXPECT_FALSE(vx::gpioOutputGet(66));
    EXPECT_EQ(vx::read32(vx::gpioRegister(2, vx::kGpioDataOut)), 0u);
    EXPECT_EQ(vx::read32(vx::gpioRegister(2, vx::kGpioOutputEnable)), 0xFFFFFFFBu);
}

TEST_F(GpioPins, WatchersHearEachChangeOfAnOutputOnce)
{
    // A watcher stays for the program's life: what it fills must too.
    auto heard = std::make_shared<std::vector<bool>>();
    vx::gpioOutputWatch(31, [heard](bool level) { heard->push_back(level); });
    vx::write32(vx::gpioDataOutSet(0), 1u << 31); // still an input
    vx::write32(vx::gpioOutputEnableClear(0), 1u << 31);
    vx::write32(vx::gpioDataOutSet(0), 1u << 31); // no change
    vx::write32(vx::gpioRegister(0, vx::kGpioDataOut), 0);
    EXPECT_EQ(*heard, (std::vector<bool>{true, false}));
}

TEST_F(GpioPins, CauseIsALevelAfterPolaritySoARearmedOneShotFiresOnlyWhileItHolds)
{
    ASSERT_EQ(vx::vxGppIntConnect(kOverTemp, reinterpret_cast<VOIDFUNCPTR>(oneShot), 0), OK);
    ASSERT_EQ(vx::vxGppIntEnable(kOverTemp), OK);
    EXPECT_EQ(vx::read32(vx::gpioRegister(1, vx::kGpioCause)) & kOverTempBit, 0u);

    vx::gpioInputSet(kOverTemp, true);
    ASSERT_TRUE(boardtest::eventually([] { return gFired.load() == 1; }));
    vx::vxGppIntEnable(kOverTemp); // re-armed while still hot
    ASSERT_TRUE(boardtest::eventually([] { return gFired.load() == 2; }));

    vx::gpioInputSet(kOverTemp, false);
    EXPECT_EQ(vx::read32(vx::gpioRegister(1, vx::kGpioCause)) & kOverTempBit, 0u);
    // Inverted polarity turns the cold level into the asserted one.
    vx::write32(vx::gpioRegister(1, vx::kGpioPolarity), kOverTempBit);
    EXPECT_NE(vx::read32(vx::gpioRegister(1, vx::kGpioCause)) & kOverTempBit, 0u);
    EXPECT_NE(vx::read32(vx::gpioRegister(1, vx::kGpioDataIn)) & kOverTempBit, 0u);
    vx::vxGppIntEnable(kOverTemp);
    ASSERT_TRUE(boardtest::eventually([] { return gFired.load() == 3; }));
}

// As an expander's interrupt output does when its port is read, the pin's
// assertion is gone before the interrupt thread gets to it: the cause still
// fires. A pulse while the routine has its cause disabled is not kept for
// the re-arm.
TEST_F(GpioPins, AnAssertionGoneBeforeDeliveryFiresOnceWhileEnabled)
{
    ASSERT_EQ(vx::vxGppIntConnect(kOverTemp, reinterpret_cast<VOIDFUNCPTR>(oneShot), 0), OK);
    ASSERT_EQ(vx::vxGppIntEnable(kOverTemp), OK);
    {
        HeldInterruptThread held;
        vx::gpioInputSet(kOverTemp, true);
        vx::gpioInputSet(kOverTemp, false);
    }
    ASSERT_TRUE(boardtest::eventually([] { return gFired.load() == 1; }));

    vx::gpioInputSet(kOverTemp, true);
    vx::gpioInputSet(kOverTemp, false);
    vx::vxGppIntEnable(kOverTemp);
    drainInterrupts();
    EXPECT_EQ(gFired.load(), 1);
}

} // namespace
