// The worker display on the booted unit: "displayWorkers" shows the four
// cores' lists, "threadActivity" the active reader and writer threads out
// of twelve each.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;
using systemtest::kStartupEnd;

class WorkerDisplayBoot : public teststate::TempFolderTest {
protected:
    // The folder lies below the test's own temporary root, so the unit boots from state that no
    // other test has written.
    std::string state() const { return (std::filesystem::path(root()) / "unit").string(); }
};

TEST_F(WorkerDisplayBoot, TheWorkerDisplaysAnswerOnTheBootedUnit)
{
    std::string why;
    Appliance unit(state());
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;

    unit.type("ixo displayWorkers");
    // The texts must come in this order, so each core's heading counts only after the one before
    // it. A miss here is not fatal: the second display is still tried and the unit is still shut
    // down.
    EXPECT_TRUE(
        unit.expectInOrder({"writebackOrderer nextEnterIndex = 1", "readaheadOrderer nextLeaveIndex = 1",
                            "Active Worker Thread Priorities (core 0):", "Active Worker Thread Priorities (core 1):",
                            "Active Worker Thread Priorities (core 2):", "Active Worker Thread Priorities (core 3):"},
                           &why))
        << why;

    unit.type("ixo threadActivity");
    // " / 12" stands twice because each search goes on from the text found before it: the second
    // one has to follow the writer label.
    EXPECT_TRUE(unit.expectInOrder(
        {"Thread Activity:", "Active Reader threads = ", " / 12", "Active Writer threads = ", " / 12"}, &why))
        << why;
    EXPECT_EQ(unit.cutPower(), 0) << unit.console();
}

} // namespace
