// The hibernation header's marks in the running kernel: the battery
// switches, and callers that cannot get the header's mutex in time.
#include <atomic>
#include <gtest/gtest.h>

#include "kernel/board/bspGpio.h"
#include "kernel/services/hibernationHeader.h"
#include "platform/vx/nvram.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
#include "tests/support/TestTask.h"

namespace {

class HibernationHeader : public ::testing::Test {
protected:
    void SetUp() override
    {
        kstest::bootKernelChannel();
        ASSERT_EQ(hibHdrSemCreate(), 0);
        mBattery = vx::nvramBatteryGet();
        ASSERT_EQ(hibHdrInitialize(), 0);
    }
    void TearDown() override { bspPsramBattery(mBattery ? 1 : 0); }

    bool mBattery = false;
};

TEST_F(HibernationHeader, TheBatterySwitchesMarkTheRegionsDirtyOrClean)
{
    bspDisablePsramBattery();
    EXPECT_EQ(hibHdr.clean, 1);
    EXPECT_EQ(hibHdr.regionInfo[1].isDirty, 0);
    bspEnablePsramBattery();
    EXPECT_EQ(hibHdr.clean, 0);
    EXPECT_EQ(hibHdr.regionInfo[1].isDirty, 1);

    // Complete copies of live journals are kept through a switch-off.
    hibHdr.regionInfo[1].isComplete = 1;
    bspDisablePsramBattery();
    EXPECT_EQ(hibHdr.clean, 0);
    EXPECT_EQ(hibHdr.regionInfo[1].isComplete, 1);
}

TEST_F(HibernationHeader, AMarkLeavesTheHeaderAloneWhenItsMutexIsHeldPastASecond)
{
    ASSERT_EQ(hibForceAllClean(), 0);
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    test::TestTask holder("tHdrHolder", 100, [&] {
        int held = hibHdrSemTake(1);
        holding = held == 1;
        while (!release) {
            vx::taskDelay(1);
        }
        hibHdrSemGive(held);
    });
    ASSERT_TRUE(kstest::eventually([&] { return holding.load(); }));
    EXPECT_EQ(hibHdrSemTake(1), 0) << "timed out, not held";
    hibHdrSemGive(0);   // gives nothing: the holder still has it
    EXPECT_EQ(hibSetAllDirty(), -1);
    EXPECT_EQ(hibHdr.clean, 1);
    release = true;
    holder.join();
    EXPECT_EQ(hibSetAllDirty(), 0);
    EXPECT_EQ(hibHdr.clean, 0);
}

} // namespace
