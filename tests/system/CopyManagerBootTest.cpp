// The copy manager on the booted unit: its thread at its priority and the
// idle status of the "copymanager" command.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;
using systemtest::kStartupEnd;

class CopyManagerBoot : public teststate::TempFolderTest {
protected:
    // The unit's state lives in a subfolder of the test's temporary root.
    std::string state() const { return (std::filesystem::path(root()) / "unit").string(); }
};

TEST_F(CopyManagerBoot, TheCopyThreadRunsAndTheIdleStatusPrints)
{
    std::string why;
    Appliance unit(state());
    // Commands are typed only once the start-up has ended; a failure here ends the test, since the
    // later replies would mean nothing.
    ASSERT_TRUE(unit.expectInOrder({"J1Tag LoadDiskPack passed", kStartupEnd}, &why)) << why;

    unit.type("ixo dumpThreadPriorities verbose");
    // The strings must appear in this order, so the thread's row counts only between the listing's
    // heading and its end. The space after 120 keeps a longer number such as 1200 from matching.
    EXPECT_TRUE(unit.expectInOrder(
        {"Thread base priorities:", "'tCPM' Base priority = 120 ", "Thread priority dump complete:"}, &why))
        << why;

    unit.type("ixo copymanager");
    // Zero messages, sectors and requests make up the idle state; the timing headings are matched
    // without their figures.
    EXPECT_TRUE(unit.expectInOrder(
        {"Advertised CPM Queue depth  : 32", "Actual CPM Queue depth      : 64", "Number of message queued    : 0",
         "UnprocessedCapacity = 0 sectors", "Currently processing: #Req=0x0 startLBA=0x0 numBlks=0x0 leftoverLen=0x0",
         "XCOPY HRM (->hostResponse) ClientRequest timings:", "XCOPY HRM (->meta) ClientRequest timings:",
         "XCOPY HRH timings:", "CopyManager Main loop timings: ",
         "CopyManager Individual cluster run ZM::WriteData OnProc timings:"},
        &why))
        << why;
    EXPECT_EQ(unit.cutPower(), 0) << unit.console();
}

} // namespace
