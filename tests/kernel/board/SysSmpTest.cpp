#include <atomic>
#include <gtest/gtest.h>
#include <string>

#include "kernel/board/sysSmp.h"
#include "platform/board/cpuTimer.h"
#include "platform/board/regBus.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/BoardTestSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using boardtest::eventually;

std::atomic<int> gEntered{0};

void secondaryEntry() { ++gEntered; }

class SysSmp : public ::testing::Test {
protected:
    void SetUp() override { vx::sysClkTimerStart(); }
};

TEST_F(SysSmp, EnabledCpuStartsJoinsTheFabricAndRunsItsEntry)
{
    EXPECT_EQ(sysCpuAlive(2), ERROR) << "not started yet";
    char stack[64];
    std::string said;
    ASSERT_NO_FATAL_FAILURE(said = testconsole::consoleOf([&] {
                                ASSERT_EQ(sysCpuEnable(2, secondaryEntry, stack + sizeof(stack)), OK);
                                ASSERT_TRUE(eventually([] { return sysCpuAlive(2) == OK && gEntered == 1; }));
                            }));
    EXPECT_NE(said.find("Waking up CPU 2\n"), std::string::npos) << said;
    EXPECT_NE(said.find("waking up CPU 2, sysMPCoreStartup="), std::string::npos) << said;
    EXPECT_NE(said.find(", sizeof(sysMPCoreStartup)=40, "), std::string::npos) << said;
    EXPECT_NE(said.find(", ROOT_STACK_SIZE=4000\n"), std::string::npos) << said;
    EXPECT_EQ(sysMPCoreStartup[2].newSp, static_cast<UINT32>(reinterpret_cast<uintptr_t>(stack + sizeof(stack))));
    EXPECT_EQ(vx::read32(0xD0020800 + 8 * 2), 0u) << "released from reset";
    EXPECT_NE(vx::read32(0xD0021020) & 1u, 0u) << "joined the coherency fabric";
    EXPECT_NE(vx::read32(0xD0020200) & (1u << 26), 0u);
    EXPECT_NE(vx::read32(0xD0020204) & (1u << 26), 0u);
}

TEST_F(SysSmp, OnlyCpusOneToThreeAreStarted)
{
    EXPECT_EQ(sysCpuEnable(0, secondaryEntry, nullptr), ERROR);
    EXPECT_EQ(sysCpuEnable(4, secondaryEntry, nullptr), ERROR);
    EXPECT_EQ(sysCpuAlive(4), ERROR);
    EXPECT_EQ(sysCpuAvailableGet(), 4);
    EXPECT_EQ(sysCpuMasterGet(), masterCpuNum);
}

TEST_F(SysSmp, SecondaryClocksCopyTheMasterDivider)
{
    vx::write32(0xD001870C, 0xC0FFEE05);
    vx::write32(0xD0018700, 0x00000123);
    UINT64 start = vx::timeBaseGet();
    setSecondaryCpuClock();
    EXPECT_GE(vx::timeBaseGet() - start, 200000u) << "two waits of 100 us";
    EXPECT_EQ(vx::read32(0xD001870C), 0xC5C5C505u);
    EXPECT_EQ(vx::read32(0xD0018700), 0x00000123u) << "reload mask and trigger cleared again";
}

TEST_F(SysSmp, IoCoherency)
{
    vx::write32(0xD0020280, 0x1);
    ioCoherencyEnable();
    EXPECT_EQ(vx::read32(0xD0020280), 0x70001u);
}

std::atomic<int> gRanOn{-1};
std::atomic<int> gArgSum{0};

int recordCpu(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j)
{
    gArgSum = a + b + c + d + e + f + g + h + i + j;
    gRanOn = static_cast<int>(vx::vxCpuIndexGet());
    return 0;
}

TEST_F(SysSmp, SpSmpRunsTheRoutineBoundToItsCpu)
{
    TASK_ID tid = spSmp(1, reinterpret_cast<FUNCPTR>(recordCpu), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
    ASSERT_NE(tid, TASK_ID_ERROR);
    ASSERT_TRUE(eventually([] { return gRanOn == 1; }));
    EXPECT_EQ(gArgSum, 55);

    EXPECT_EQ(testconsole::consoleOf([] { EXPECT_EQ(spSmp(7, reinterpret_cast<FUNCPTR>(recordCpu)), TASK_ID_ERROR); }),
              "Ooops, looks like we're running on a uniprocessor\n");
}

TEST_F(SysSmp, AffinityExampleStartsUdiIdleOnTheCpu)
{
    std::string said;
    ASSERT_NO_FATAL_FAILURE(said = testconsole::consoleOf([] {
                                TASK_ID tid = affinitySetExample(3);
                                ASSERT_NE(tid, TASK_ID_ERROR);
                                ASSERT_TRUE(eventually([tid] { return vx::taskIdVerify(tid) != OK; }));
                            }));
    EXPECT_EQ(said, "Start on 3\n");
}

} // namespace
