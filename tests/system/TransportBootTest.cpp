// The single-issue transport on the booted unit: started by the request
// manager with its two intake threads, it reports the process ready once
// the loaded pack's media access is enabled, and from then on the end of
// console input (the power button) is the process's to handle.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"
#include "tests/system/ThreadPriorityLines.h"

namespace {

using systemtest::Appliance;
using systemtest::kStartupEnd;
using systemtest::priorityLineOf;

class TransportBoot : public teststate::TempFolderTest {
protected:
    std::string state() const { return (std::filesystem::path(root()) / "unit").string(); }
};

TEST_F(TransportBoot, TheReadyProcessRunsItsIntakeAndPowersOffAtTheEndOfInput)
{
    std::string why;
    Appliance unit(state());
    ASSERT_TRUE(unit.expectInOrder({"HRManager Initialize passed", "Enabling media access passed", kStartupEnd}, &why))
        << why;
    unit.searchFrom(0);
    ASSERT_TRUE(unit.expectInOrder({"IoSc: state = 3, serial = 0x0\n", "RtpReady = TRUE via syscall\n"}, &why)) << why;
    const size_t ready = unit.lastFound();

    unit.type("ixo dumpThreadPriorities verbose");
    ASSERT_TRUE(unit.expectInOrder({"Thread base priorities:", "Thread priority dump complete:"}, &why)) << why;
    const std::string console = unit.console();
    const std::string dump = console.substr(console.rfind("Thread base priorities:"));
    for (const char* thread : {"USBtxShim", "USBtxData"}) {
        EXPECT_NE(priorityLineOf(dump, thread).find("Base priority = 100 "), std::string::npos) << thread << dump;
    }

    unit.endInput();
    ASSERT_TRUE(unit.expectInOrder({"ISR: PMU PowerDownReq\n", "ISR: Reporting Power-Down Request to RTP\n"}, &why))
        << why;
    unit.searchFrom(ready);
    ASSERT_TRUE(unit.expectInOrder({"****++++++ RTP_EVENT_POWER_DOWN_REQUEST Called ++++++****\n",
                                    "Power switch shutdown request : SYSTEM SHUTTING DOWN\n"},
                                   &why))
        << why;
    unit.searchFrom(ready);
    ASSERT_TRUE(unit.expectInOrder({"zelko: power off\n"}, &why)) << why;
    EXPECT_EQ(unit.exitStatus(), 0) << unit.console();
    EXPECT_EQ(unit.console().find("RTP does not appear to be Active"), std::string::npos) << unit.console();
}

} // namespace
