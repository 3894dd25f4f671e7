// The disk power manager's and the health history's console commands on
// the booted appliance: registered by the storage process and answering
// through the serial console.
#include <gtest/gtest.h>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;

class DiskPowerSystem : public teststate::TempFolderTest {};

TEST_F(DiskPowerSystem, HistoryAndLedCommandsAnswerOnTheConsole)
{
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({systemtest::kStartupEnd}, &why)) << why;

    unit.type("ixo temperatureHistory");
    ASSERT_TRUE(unit.expectInOrder(
        {"Executing command 'temperatureHistory' @ ", "Dumping max disk temperature history:\n\nMinimum=0  Maximum=0\n",
         "Max Disk Temperature Plot (C):\n", "        20|", "         1|", "      -600mins  -550mins"},
        &why))
        << why;
    unit.type("ixo utilizationHistory");
    ASSERT_TRUE(unit.expectInOrder({"Dumping disk utilization history for slot 0:", "       100|",
                                    "Dumping disk utilization history for slot 5:", "       -60mins   -55mins"},
                                   &why))
        << why;
    unit.type("ixo ledLevel");
    ASSERT_TRUE(unit.expectInOrder({"Usage: ledLevel <1-64>\n"}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
