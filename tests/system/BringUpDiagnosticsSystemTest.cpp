// The board bring-up checks run from the booted unit's kernel shell, on the
// board as start-up leaves it: I2C EEPROM, SPI flash, the Ethernet PHY and
// the XOR engines' copies of DRAM, the SPI flash window and PCIe memory.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;

class BringUpDiagnosticsSystem : public teststate::TempFolderTest {
protected:
    std::string state() const { return (std::filesystem::path(root()) / "unit").string(); }
};

TEST_F(BringUpDiagnosticsSystem, TheChecksPassOnTheBootedUnit)
{
    Appliance unit(state());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({systemtest::kStartupEnd}, &why)) << why;
    const size_t start = unit.lastFound();
    unit.type("mvAdvancedTests");
    unit.type("xorTest");
    ASSERT_TRUE(unit.expectInOrder({"value = ", "value = "}, &why)) << why;
    const std::string out = unit.console().substr(start);
    EXPECT_EQ(childtest::occurrences(out, "value = 0 = 0x0\n"), 2u) << out;
    EXPECT_EQ(out.find("ERR"), std::string::npos) << out;
    for (const char* pass : {"SMI: test pass", "XOR SPI to DRAM: test started.", "SPI: test pass",
                             "XOR DRAM to DRAM: test pass.", "TWSI: test pass"}) {
        EXPECT_NE(out.find(pass), std::string::npos) << pass << "\n" << out;
    }
    EXPECT_EQ(unit.powerOff(), 0);
}

} // namespace
