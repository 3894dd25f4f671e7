// The hibernation header's marks in the running kernel: the battery
// switches, and callers that cannot get the header's mutex in time.
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "kernel/board/bspGpio.h"
#include "kernel/services/hibernation.h"
#include "kernel/services/hibernationHeader.h"
#include "kernel/services/hibernationRegions.h"
#include "platform/vx/nvram.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/TempStateFolder.h"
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
    hibHdrSemGive(0); // gives nothing: the holder still has it
    EXPECT_EQ(hibSetAllDirty(), -1);
    EXPECT_EQ(hibHdr.clean, 1);
    release = true;
    holder.join();
    EXPECT_EQ(hibSetAllDirty(), 0);
    EXPECT_EQ(hibHdr.clean, 0);
}

// After a restore a read-only process leaves the complete copies of J1, its
// tags and AMIT alone: only J2 is to be saved again.
TEST_F(HibernationHeader, AReadOnlyStartAfterARestoreMakesOnlyJ2ToBeSavedAgain)
{
    for (RegionInfo& r : hibHdr.regionInfo) {
        r.isComplete = 1;
    }
    setHibernationDone(1); // this boot's memory was not kept: it was restored
    EXPECT_EQ(hibSetForROMode(), 0);
    setHibernationDone(0);
    EXPECT_EQ(hibHdr.regionInfo[0].isComplete, 0);
    EXPECT_EQ(hibHdr.regionInfo[0].isDirty, 1);
    for (int i = 1; i < int(kHibSavedRegionCount); ++i) {
        EXPECT_EQ(hibHdr.regionInfo[i].isComplete, 1) << i;
    }
}

TEST_F(HibernationHeader, CleanUpKeepsTheRegionFilesWhileTheyHoldCompleteCopies)
{
    const std::string bd0 = kstest::stateFolder() + "/state/bd0/";
    auto writeFiles = [&] {
        for (const char* name : {"J2", "J1", "J1TAGS", "AMIT", "RebootReason"}) {
            teststate::hostWrite(bd0 + name, "copy");
        }
    };
    writeFiles();
    hibHdr.regionInfo[1].isComplete = 1;
    EXPECT_EQ(hibFilesCleanUp(0), 0);
    EXPECT_FALSE(std::filesystem::exists(bd0 + "RebootReason"));
    EXPECT_TRUE(std::filesystem::exists(bd0 + "J1"));

    writeFiles();
    EXPECT_EQ(hibFilesCleanUp(1), 0);
    for (const char* name : {"J2", "J1", "J1TAGS", "AMIT", "RebootReason"}) {
        EXPECT_FALSE(std::filesystem::exists(bd0 + name)) << name;
    }
}

TEST_F(HibernationHeader, TheTestHookFindsItsPatternInTheTagsUntilOneWordChanges)
{
    auto compare = [] { return testconsole::consoleOf([&] { bspHibernateTest(0); }); };
    testconsole::consoleOf([] { bspHibernateTest(1); });
    EXPECT_NE(compare().find("Number of Mismatches:     0\n"), std::string::npos);
    auto* tags = reinterpret_cast<UINT32*>(uintptr_t(hibHdr.regionInfo[kHibRegionJ1Tags].regionStartPointer));
    tags[1000] ^= 0x10;
    EXPECT_NE(compare().find("Number of Mismatches:     1\n"), std::string::npos);
}

} // namespace
