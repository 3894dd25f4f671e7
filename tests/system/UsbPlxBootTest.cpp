// The PLX USB controller driver on the booted unit: start-up attaches it
// to the board's USB 3382 between the target layer and the mass-storage
// function, with the chip's revision from board.conf.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;
using systemtest::kStartupEnd;

class UsbPlxBoot : public teststate::TempFolderTest {
protected:
    std::string state() const { return (std::filesystem::path(root()) / "unit").string(); }
};

TEST_F(UsbPlxBoot, StartUpAttachesTheDriverToTheBoardsController)
{
    std::string why;
    Appliance unit(state());
    ASSERT_TRUE(unit.expectInOrder({"Setting 9.23 SSTX errata", "USB offset 0x00001b80 = ", "Rerouted core ISR",
                                    "Starting Zelko USB3 Mass Storage layer. PCI rev AB", kStartupEnd},
                                   &why))
        << why;
    std::string console = unit.console();
    EXPECT_EQ(console.find("usbPlxTcdInstanceLoad failed"), std::string::npos) << console;
    EXPECT_EQ(console.find("already registered"), std::string::npos) << console;

    unit.type("usbPlxTcdRegShow 0");
    EXPECT_TRUE(
        unit.expectInOrder({"PHY Registers of interest:", "PCI Configure Registers:", "PCI Reg 00    = 0x338210B5",
                            "Main Control Registers:", "USB Control Registers:", "PCI Control Registers:",
                            "DMA Control Registers:", "Dedicated Endpoint Registers:",
                            "Configurable Endpoint / FIFO Registers:", "Indexed Registers:", "0x1FFC        = 0x"},
                           &why))
        << why;

    // The interrupt task's figures: shown on one line and cleared; with no
    // host on the cable none come after the clear.
    unit.type("usbPlxTcdIrqStatShow 1");
    EXPECT_TRUE(unit.expectInOrder({"usbPlx: ", " interrupts served, waited ", " ns at most"}, &why)) << why;
    unit.type("usbPlxTcdIrqStatShow 0");
    EXPECT_TRUE(unit.expectInOrder({"usbPlx: 0 interrupts served, waited 0 ns on average, 0 ns at most"}, &why)) << why;
    EXPECT_EQ(unit.cutPower(), 0) << unit.console();
}

} // namespace
