// The kernel's start-up as the console shows it: the board's hardware
// set-up, the boot line, the root task's and the application's init steps
// and the launch of the storage process, then the USB device drivers,
// each in its place.
#include <gtest/gtest.h>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;

class StartupOrder : public teststate::TempFolderTest {};

// In the order start-up prints them; lines of start-up steps still to be
// built join the table, in their places, as those steps land. Lines of the
// deferred log (logMsg) keep their order only among themselves.
constexpr const char* kStartupLines[] = {
    "MPP33 Config (0xd0018010) == ",
    "Marvell Controller initialization Done.\n",
    "SPI Flash 8MB detected\n",
    "Checking Bootline.......0x00001100 [0x",
    "UBOOT Version Found in Bootline: ",
    "mvCtrlInit2......... done\n",
    "Attempting to register custom syscalls group",
    "<<<<Flash Upgrade Driver - version 1.0 - installed.\n",
    "Board Type ",
    "KERNEL BOOTUP: usrAppInit: INFO: bootup with backup battery ",
    " Init Compleat!\n",
    "j1Init: J1 [virt 0x",
    "journalValid: J1 & J2 are now protectable",
    "usrRtpAppInit: Setting nvram allocator base address to 0x",
    "Attempting to spawn RTP: /bd0/runixo.vxe \n",
    "USB: usbLunAndInterfaceInit: Initialised for 16 LUNs\n",
    // Once the process enables the host interfaces.
    "*** usb ENABLED\n",
};

TEST_F(StartupOrder, TheConsoleShowsTheStartUpStepsInTheirOrder)
{
    Appliance unit(root() + "/unit");
    std::string why;
    for (const char* line : kStartupLines) {
        ASSERT_TRUE(unit.expectInOrder({line}, &why)) << why;
    }
    // The power goes off once the process has started up: a press while its
    // image still loads is a case of its own.
    ASSERT_TRUE(unit.expectInOrder({systemtest::kStartupEnd}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
