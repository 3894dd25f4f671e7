#include <gtest/gtest.h>

#include "kernel/board/boardLeds.h"
#include "kernel/board/pmuLink.h"
#include "kernel/board/scuttle.h"
#include "platform/board/capacityLedController.h"
#include "platform/board/cpuWaitForInterrupt.h"
#include "platform/board/regBus.h"
#include "platform/vx/cpuReserveLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/wdLib.h"
#include "tests/kernel/board/PmuTestSupport.h"
#include "tests/support/Eventually.h"

namespace {

using testwait::eventually;

constexpr UINT32 kPowerMngCtrlBefore = 0xFFFFFFFF;

class Scuttle : public ::testing::Test {
protected:
    void SetUp() override
    {
        pmutest::pmuLineReady(); // the panel's brightness goes off through the PMU
        vx::write32(kPowerMngCtrlReg, kPowerMngCtrlBefore);
        vx::capacityLedReset();
        bspBlueLedI2CInit();
        bspSetHDActivity(0);
    }
};

TEST_F(Scuttle, ParksCpusOneToThreeAndLeavesTheCallerRunning)
{
    EXPECT_EQ(bspScuttle(0), 0);
    EXPECT_TRUE(eventually([] { return vx::cpusParked() == 0xE; }));
    for (const char* name : {"tWFI1", "tWFI2", "tWFI3"}) {
        TASK_ID task = vx::taskNameToId(name);
        int priority = 0;
        ASSERT_EQ(vx::taskPriorityGet(task, &priority), OK) << name;
        EXPECT_EQ(priority, kWfiTaskPriority) << name;
    }
    EXPECT_EQ(vx::vxCpuReservedGet(), 0xEu);

    EXPECT_EQ(vx::read32(kPowerMngCtrlReg), 0x81040000u);
    EXPECT_EQ(vx::read32(0xD001820C), 0x55u);
    EXPECT_EQ(vx::read32(0xD001821C), 0x2DB68B6Du);

    EXPECT_EQ(vx::capacityLedPinsLit(), 0x3FF);
    EXPECT_EQ(bspGetHDActivity(), 1);
    for (int slot = 0; slot < bspGetNumDiskLEDSlots(); ++slot) {
        EXPECT_EQ(driveLEDColor[slot], 3) << slot;
    }
}

TEST_F(Scuttle, ModeOneLeavesTheLedsAsTheyAre)
{
    EXPECT_EQ(bspScuttle(1), 0);
    EXPECT_EQ(vx::read32(kPowerMngCtrlReg), 0x81040000u);
    EXPECT_EQ(vx::capacityLedPinsLit(), 0);
    EXPECT_EQ(bspGetHDActivity(), 0);
}

int scuttleAtInterruptLevel(_Vx_usr_arg_t done)
{
    bspScuttle(0);
    reinterpret_cast<std::atomic<bool>*>(done)->store(true);
    return 0;
}

TEST_F(Scuttle, RefusedAtInterruptLevel)
{
    std::atomic<bool> done{false};
    WDOG_ID wd = vx::wdCreate();
    ASSERT_NE(wd, nullptr);
    ASSERT_EQ(
        vx::wdStart(wd, 0, reinterpret_cast<FUNCPTR>(scuttleAtInterruptLevel), reinterpret_cast<_Vx_usr_arg_t>(&done)),
        OK);
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    EXPECT_EQ(vx::read32(kPowerMngCtrlReg), kPowerMngCtrlBefore);
    vx::wdDelete(wd);
}

} // namespace
