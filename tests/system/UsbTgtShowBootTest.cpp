// The USB target layer's shows on the booted unit: kernel shell commands
// that report what start-up registered: the PLX controller and the
// mass-storage function bound to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;
using systemtest::kStartupEnd;

class UsbTgtShowBoot : public teststate::TempFolderTest {
protected:
    std::string state() const { return (std::filesystem::path(root()) / "unit").string(); }
};

TEST_F(UsbTgtShowBoot, TheShowReportsTheFunctionStartUpRegistered)
{
    std::string why;
    Appliance unit(state());
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;

    unit.type("usbTgtShow");
    EXPECT_TRUE(unit.expectInOrder({"Show the TCD list members", "gUsbTgtTcdList has 0x1 member",
                                    "Show the TCD member #1", "pMfgString = Zelko", "pTcdName = /usbTgt",
                                    "pTcd->funcList has 0x1 member", "Show the Function Driver list members",
                                    "gUsbTgtFuncDriverList has 0x1 member", "Show the Function Driver member #1",
                                    "pFuncName = usbTgtMsc", "pTcdName = /usbTgt", "pConfig = 0x"},
                                   &why))
        << why;
    EXPECT_EQ(unit.cutPower(), 0) << unit.console();
}

} // namespace
