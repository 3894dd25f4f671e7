// The hardware health pool: failure bits per unit, the health words of
// blades, expander blades and power supplies, the fault LED every change
// turns off, and the "ssp" console command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abi/ixoRegisterRecords.h"
#include "ixo/system/SystemManager.h"
#include "ixo/system/SystemStatusPool.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/KernelStandIn.h"

namespace {

using childtest::passesInChild;
using Pool = SystemStatusPool;

// Finds the row by its exact mask, so it takes the mask of one unit only. A combined mask such as
// 0x03000001 has no row of its own: that fails the test and returns 0.
UINT32 failureBits(UINT32 mask)
{
    for (const Pool::HardwareItem& item : Pool::hardwareMap) {
        if (item.mask == mask) {
            return item.failureBits.load();
        }
    }
    ADD_FAILURE() << "no row " << std::hex << mask;
    return 0;
}

TEST(SystemStatusPool, FailuresAccumulatePerRowAndHealthReturnsWhenTheLastBitClears)
{
    const std::string output = passesInChild([] {
        Pool* pool = Pool::GetInstance();
        EXPECT_EQ(pool->Initialize().value, StatusCode::Success);
        // The manager passes health reports on to the pool it holds. Initialize of the manager is
        // not run here, so the pool is attached by hand.
        SystemManager::GetInstance()->mSystemStatusPool = pool;
        // Both unit bits name both blades.
        SystemManager::GetInstance()->LogHardwareHealthStatus(0x03000001, 0x4);
        // 0x03000001 is 0x01000001 and 0x02000001 together: the high byte selects the units and
        // the low part the kind of hardware. One report therefore sets the bit in two rows.
        EXPECT_EQ(failureBits(0x01000001), 0x4u);
        EXPECT_EQ(failureBits(0x02000001), 0x4u);
        EXPECT_EQ(pool->GetHealth(Pool::HARDWARE_BLADE, 0), 0u);
        EXPECT_EQ(pool->GetHealth(Pool::HARDWARE_BLADE, 1), 0u);
        // Clearing a bit that was never set must change nothing. The row keeps 0x4, so blade 0
        // stays unhealthy (0).
        SystemManager::GetInstance()->ClearHardwareHealthStatus(0x01000001, 0x1);
        EXPECT_EQ(failureBits(0x01000001), 0x4u);
        EXPECT_EQ(pool->GetHealth(Pool::HARDWARE_BLADE, 0), 0u);
        // This removes the last bit of blade 0's row and its health returns to 1. Blade 1 has its
        // own row, which still holds 0x4, and stays at 0.
        SystemManager::GetInstance()->ClearHardwareHealthStatus(0x01000001, 0x4);
        EXPECT_EQ(failureBits(0x01000001), 0u);
        EXPECT_EQ(pool->GetHealth(Pool::HARDWARE_BLADE, 0), 1u);
        EXPECT_EQ(pool->GetHealth(Pool::HARDWARE_BLADE, 1), 0u);
        // Kinds with a health word, and one without.
        pool->LogHardwareHealthStatus(0x02000008, 0x10);
        // In 0x02000008 the high byte 2 means the second unit, index 1, and 8 means a power
        // supply.
        EXPECT_EQ(pool->GetHealth(Pool::HARDWARE_POWER_SUPPLY, 1), 0u);
        pool->LogHardwareHealthStatus(0x01000002, 0x1);
        EXPECT_EQ(pool->GetHealth(Pool::HARDWARE_EXPANDER_BLADE, 0), 0u);
        pool->LogHardwareHealthStatus(0x01000004, 0x8);
        // The kind 0x4 has no health word to read back, but its failure bits are kept all the
        // same.
        EXPECT_EQ(failureBits(0x01000004), 0x8u);
    });
    EXPECT_NE(output.find("LogHardwareHealthStatus: In hardwareId = 0x03000001;  failureBitmap = 0x00000004\n"
                          "LogHardwareHealthStatus: error = 0x00000004\n"
                          "bladeHealthSet: num = 0x00000000; value = 0x00000000\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("bladeHealthSet: num = 0x00000000; value = 0x00000001\n"), std::string::npos);
    EXPECT_NE(output.find("LogHardwareHealthStatus: HARDWARE_EXPANDER_BLADE\n"), std::string::npos);
    EXPECT_NE(output.find("SystemStatusPool: Init compleat"), std::string::npos);
}

TEST(SystemStatusPool, SspCommandSetsInRangeValuesAndShowsItsUsage)
{
    passesInChild([] {
        Pool* pool = Pool::GetInstance();
        EXPECT_EQ(pool->Initialize().value, StatusCode::Success);
        struct Case {
            std::vector<std::string> words;
            const char* printed;
        };
        const Case cases[] = {
            {{"ssp"},
             "ssp requires 2 arguments: <stat-name> [ <index> [ <num> ] ] <val>\n"
             "<stat-name> can be:      dump blade exp psu tray speed fan\n"},
            {{"ssp", "dump"}, "SystemStatusPool:\n SysFaultLED is OFF\n\n"},
            {{"ssp", "blade", "2", "1"}, "bladeHealthSet: num = 0x00000002; value = 0x00000001"},
            {{"ssp", "blade", "1"}, "No Index   required for: tray\n"},
            {{"ssp", "fan", "0", "1", "7"}, nullptr},
            {{"ssp", "nothing", "1"},
             " 2 Indices required for: speed fan\n<val>                is: value of the stat\n"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.words.size() > 1 ? c.words[1] : c.words[0]);
            consoletest::Run run;
            // The command's own output and the text the pool traces to the console arrive by
            // different ways, so both are joined before the search.
            const std::string console = testconsole::consoleOf([&] { run = consoletest::run(c.words); });
            const std::string printed = run.output + console;
            // The result is 0 in every case, also for a missing argument or an unknown name. Only
            // the printed usage tells a refusal from a success.
            EXPECT_EQ(run.result, 0);
            if (c.printed != nullptr) {
                EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
            }
        }
        EXPECT_EQ(pool->GetHealth(Pool::HARDWARE_BLADE, 1), 1u);
        // The command writes the health word directly. Supply 0 reads as unhealthy although no
        // failure was logged for it in this test.
        EXPECT_TRUE(consoletest::run({"ssp", "psu", "0", "0"}).result == 0);
        EXPECT_EQ(pool->GetHealth(Pool::HARDWARE_POWER_SUPPLY, 0), 0u);
    });
}

} // namespace
