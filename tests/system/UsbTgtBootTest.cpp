// The USB target layer on the booted unit: start-up initialises it once,
// and says so on the deferred log whatever the debug level.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;
using systemtest::kStartupEnd;

class UsbTgtBoot : public teststate::TempFolderTest {
protected:
    std::string state() const { return (std::filesystem::path(root()) / "unit").string(); }
};

TEST_F(UsbTgtBoot, StartUpInitialisesTheTargetLayerOnce)
{
    std::string why;
    Appliance unit(state());
    ASSERT_TRUE(unit.expectInOrder({"INFO: usbTgt - USB Target initialized successfully"}, &why)) << why;
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
    std::string console = unit.console();
    size_t first = console.find("USB Target initialized successfully");
    EXPECT_EQ(console.find("USB Target initialized successfully", first + 1), std::string::npos) << console;
    EXPECT_EQ(unit.cutPower(), 0) << unit.console();
}

} // namespace
